// arenk's Test > Probe and Test > Cavity and its load computation: a probe
// calibration by key script in the simulated cavities against the truth's
// source, a sixth cavity and an ear (hearing calibration) whose load
// impedance matches the truth's, the files read back by an independent
// Python reader; "probe.fnf" read as the program reads it; the load
// computation against a synthetic load; -r's recompute; the checkfit's
// skipped sweeps and "Compute for Checkfit".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "appshell/app_shell.h"
#include "appshell/panes.h"
#include "caldata/plot.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "tests/caldata/test_util.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"
#include "tests/support/truth.h"
#include "tests/threshold/script_log.h"
#include "thevenin/renk.h"
#include "thevenin/renk_load.h"
#include "thevenin/view.h"
#include "threshold/hearcal/hearcal.h"
#include "threshold/hearcal/ui/hearcal_ui.h"
#include "threshold/probe/renk_probe.h"
#include "threshold/probe/renk_probe_ui.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/renk_settings.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

// The words of the line of `out` that begins with `key` (without it).
std::vector<std::string> line_of(const std::string& out, const std::string& key) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string w;
        ls >> w;
        if (w != key) continue;
        std::vector<std::string> words;
        while (ls >> w) words.push_back(w);
        return words;
    }
    return {};
}

double number(const std::vector<std::string>& words, size_t i) {
    return i < words.size() ? std::atof(words[i].c_str()) : NAN;
}

std::string reader(const std::string& dir, const std::string& args) {
    return test_support::run_command("cd '" + dir + "' && " + caltest::PYTHON + " " PIRL_SOURCE_DIR
                                     "/tests/threshold/read_renk_thevenin.py " + args + " 2>&1");
}

std::string file_ending(const std::string& dir, const std::string& ending) {
    for (const std::string& n : test_support::dir_names(dir))
        if (n.size() == 12 && n.substr(5) == ending) return n;
    return "";
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The check and the recording of one cavity, the probe moved first.
std::string cavity_keys(int sim_cavity) {
    return "sim cavity " + std::to_string(sim_cavity) +
           "\n"
           "expect \"Check Microphone Fit\" 60000\n"
           "key C\n";
}

constexpr const char* ACCEPT = "expect \"Accept the Check Fit and Calibration?\" 120000\n";

// 40 dB keeps the smallest cavity below the microphone's clipping with "~lsw";
// Niter = 300: the length fit of five cavities needs 130 to 190 iterations.
std::string settings(const char* device) {
    return std::string("[SYSTEM]\nMP_sensitivity = 5\nDSP_code = ") + device +
           "\n[HEARING]\nSimulate = No\n[PROBE]\nAtten = 40\nNcav = 5\nNiter = 300\nDebug = Yes\n";  // Debug On
}

}  // namespace

// Five cavities (the first declined once and recorded again), the source
// computed and named in probe.fnf, the file saved; then Test > Cavity in a
// sixth cavity the fit never saw, and a hearing calibration in the ear:
// both loads against the truth.  Without noise and with the simulator's
// default noise.
TEST(RenkProbe, CalibrationCavityAndEarAgainstTheTruth) {
    if (!caltest::have_scipy()) GTEST_SKIP() << "no scipy";
    struct tc {
        const char* name;
        const char* sim;
    };
    const tc cases[] = {
        {"no noise", "noise_mic = off\nnoise_body = off\n"},
        {"default noise", "seed = 7\n"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.file("renk.ini", settings("Simulated cavities"));
        dir.file("sim.ini", std::string("truth = truth.txt\ncavity_lengths = 1.2 1.6 2.2 2.9 4 3.4\n") + c.sim);
        std::string script = "expect \"File\"\nkey T\nkey P\n" + cavity_keys(1) +
                             // No probe.fnf yet: said once, at the first recording.
                             "expect \"Can't open Thevenin source file-name file\" 60000\nkey Enter\n" + ACCEPT +
                             "key N\n" + cavity_keys(1) + ACCEPT + "key Y\n";
        for (int i = 2; i <= 5; ++i) script += cavity_keys(i) + ACCEPT + "key Y\n";
        script += "expect \"Set nc=1?\" 300000\nkey N\n"
                  "expect \"Use the 'Thevenin source' file\" 300000\nsnap probe.png\nkey Y\n"
                  "expect \"Save the file\" 60000\nkey Y\nexpect \"Wrote calibration data to\" 60000\n"
                  "wait 200\nlog probe.txt\n";
        test_support::run_result r = test_support::run_arenk(dir, script);
        ASSERT_EQ(r.status, 0) << r.output;

        const std::string cal = file_ending(dir.path, "P00.CAL");
        ASSERT_FALSE(cal.empty());
        const std::string ths = cal.substr(0, 9) + "THS";
        EXPECT_FALSE(test_support::exists(dir.file("out.cal")));
        EXPECT_EQ(read_file(dir.file("probe.fnf")), ths + "\n");
        EXPECT_EQ(read_file(dir.file("renk.cnt")), "    1     0     0\n");
        const std::string drawn = read_file(dir.file("probe.txt"));
        EXPECT_EQ(count_of(drawn, "Can't open Thevenin source file-name file"), 1u);
        for (const char* text : {"Reading cavity pressures ...", "Probe Calibration", "#5: fz/p=", "Iterating lengths",
                                 "sec)", "Source Pressure:", "Source Impedance:", "Wrote Thevenin source file"})
            EXPECT_NE(drawn.find(text), std::string::npos) << text;
        EXPECT_EQ(read_file(dir.file("thev.dat")).rfind("; thev.dat\n;   f     |Ps|     Ps<    |Zs|     Zs<\n", 0), 0u);

        // The calibration file: five recordings of channel A, signature PROBE_CAL = 5.
        const std::string cal_out = test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON +
                                                              " " PIRL_SOURCE_DIR "/tests/threshold/read_hearcal.py " +
                                                              cal + " 2>&1");
        EXPECT_EQ(line_of(cal_out, "sig"), (std::vector<std::string>{"PROBE_CAL", "5"})) << cal_out;
        EXPECT_EQ(count_of(cal_out, "\nrec "), 5u) << cal_out;

        // The source against the truth: lengths within 1 %, Ps and Zs over
        // 0.2 .. 8 kHz as close as asobu's two-source fit comes (0.7 to 1.2 dB).
        const std::string out = reader(dir.path, "ths " + ths + " truth.txt 200 8000");
        const std::vector<std::string> lc = line_of(out, "lc"), worst = line_of(out, "worst");
        ASSERT_EQ(lc.size(), 5u) << out;
        const double want[5] = {1.2, 1.6, 2.2, 2.9, 4.0};
        for (size_t j = 0; j < 5; ++j) EXPECT_NEAR(number(lc, j), want[j], 0.01 * want[j]) << "cavity " << j + 1;
        ASSERT_EQ(worst.size(), 5u) << out;
        EXPECT_LT(number(worst, 0), 1.25) << "|Ps| dB\n" << out;
        EXPECT_LT(number(worst, 1), 1.25) << "|Zs| dB\n" << out;
        EXPECT_LT(number(worst, 2), 6) << "Ps degrees\n" << out;
        EXPECT_LT(number(worst, 3), 6) << "Zs degrees\n" << out;
        EXPECT_GT(number(worst, 4), 400) << out;

        // Test > Cavity in the sixth cavity: its load from the source.
        r = test_support::run_arenk(dir, "expect \"File\"\nkey T\nkey C\n" + cavity_keys(6) + ACCEPT +
                                             "snap cavity.png\nkey Y\nexpect \"Save the file\" 60000\nkey Y\n"
                                             "expect \"Wrote calibration data to\" 60000\nwait 200\n");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string cav = file_ending(dir.path, "P01.CAL");
        ASSERT_FALSE(cav.empty());
        const std::string thl_out = reader(dir.path, "thl " + cav.substr(0, 9) + "THL truth.txt 200 8000 0.8");
        EXPECT_EQ(line_of(thl_out, "order"),
                  (std::vector<std::string>{"LD_THV", "rate", "df", "zl", "pl", "pr", "tsf"}))
            << thl_out;
        const std::vector<std::string> head = line_of(thl_out, "thl");
        ASSERT_EQ(head.size(), 4u) << thl_out;
        EXPECT_EQ(head[0], "1024");
        EXPECT_EQ(head[3], ths);
        EXPECT_NEAR(number(line_of(thl_out, "z0"), 0), 40 / (M_PI * 0.64 / 4), 0.01);
        EXPECT_LT(number(line_of(thl_out, "pr"), 0), 1e-5) << thl_out;
        // A closed cavity is nearly a pure reactance (within 3 degrees of
        // +-90): the phase of Zl is that of a resistance a few per cent of
        // |Zl|, which the simulator's own filters only approximate near its
        // notch.  The magnitude is compared here, the phase in the ear below.
        const std::vector<std::string> cw = line_of(thl_out, "worst");
        EXPECT_LT(number(cw, 0), 1.0) << "|Zl| dB of the sixth cavity\n" << thl_out;
        EXPECT_GT(number(cw, 2), 300) << thl_out;
        const std::string dat = read_file(dir.file("load.dat"));
        EXPECT_EQ(dat.rfind("; load.dat\n; lentst =   6.04\n;    f    |Zl|     Zl<     Gl     |Pl|  ", 0), 0u) << dat;
        EXPECT_EQ(count_of(dat, "\n"), 3u + 1024u);  // bins 1 .. 1024

        // A hearing calibration in the ear: its load under the calibration's name.
        dir.file("renk.ini", settings("Simulated ear"));
        r = test_support::run_arenk(dir, "expect \"File\"\nkey T\nkey H\nexpect \"Check Microphone Fit\" 20000\n"
                                         "key C\nexpect \"Accept the Check Fit and Calibration?\" 60000\n"
                                         "snap ear.png\nkey Y\nexpect \"Wrote calibration data to\" 20000\n"
                                         "wait 200\n");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string hear = file_ending(dir.path, "H00.CAL");
        ASSERT_FALSE(hear.empty());
        const std::string ear_out = reader(dir.path, "thl " + hear.substr(0, 9) + "THL truth.txt 300 8000 0.8");
        const std::vector<std::string> ew = line_of(ear_out, "worst");
        EXPECT_LT(number(ew, 0), 1.0) << "|Zl| dB in the ear\n" << ear_out;
        EXPECT_LT(number(ew, 1), 6.0) << "Zl degrees in the ear\n" << ear_out;
        EXPECT_GT(number(ew, 2), 300) << ear_out;
    }
}

// Refused before anything is recorded, or ended early: the working file
// keeps what was accepted, nothing is computed, named or counted.
TEST(RenkProbe, RefusalsAndAborts) {
    // A probe.fnf naming no file: no box about it (Debug Off).
    const std::string first = cavity_keys(1) + ACCEPT + "key Y\n";
    struct tc {
        const char* name;
        const char* action;   // key of the Test menu
        int ncav;
        std::string keys;
        const char* shown;
        int recordings;       // in out.cal; -1: no out.cal
    };
    const tc cases[] = {
        {"nine cavities", "P", 9, "", "Too many cavities: ncav = 9 > 8", -1},
        {"Esc in the second check", "P", 3, first + "sim cavity 2\nexpect \"Check Microphone Fit\" 60000\nwait 300\nkey Esc\n",
         nullptr, 1},
        {"Esc while recording the second", "P", 3,
         first + "sim cavity 2\nexpect \"Check Microphone Fit\" 60000\nkey C\nexpect \"Calibrate channel A\" 60000\nkey Esc\n"
                 "expect \"Calibration has been aborted\" 60000\nkey Enter\nexpect \"Check Microphone Fit\" 60000\n"
                 "wait 300\nkey Esc\n",
         nullptr, 1},
        {"Save the file: No", "C", 5, first + "expect \"Save the file\" 60000\nkey N\n", nullptr, 1},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string ini = settings("Simulated cavities");
        ini.replace(ini.find("Ncav = 5"), 8, "Ncav = " + std::to_string(c.ncav));
        ini.replace(ini.find("Debug = Yes"), 11, "Debug = No");
        dir.file("renk.ini", ini);
        dir.file("sim.ini", "noise_mic = off\n");
        dir.file("probe.fnf", "NONE.THS\n");
        std::string script = std::string("expect \"File\"\nkey T\nkey ") + c.action + "\n" + c.keys;
        if (c.shown) script += std::string("expect \"") + c.shown + "\" 60000\nkey Enter\n";
        script += "expect \"Test\"\nwait 300\nlog drawn.txt\n";
        const test_support::run_result r = test_support::run_arenk(dir, script);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string drawn = read_file(dir.file("drawn.txt"));
        EXPECT_EQ(drawn.find("Reading cavity pressures"), std::string::npos) << "computed after an abort";
        for (const char* ending : {"P00.CAL", "P00.THS"}) EXPECT_TRUE(file_ending(dir.path, ending).empty()) << ending;
        EXPECT_FALSE(test_support::exists(dir.file("renk.cnt")));
        if (c.recordings < 0) {
            EXPECT_FALSE(test_support::exists(dir.file("out.cal")));
            EXPECT_EQ(drawn.find("Check Microphone Fit"), std::string::npos) << "recorded before refusing";
            continue;
        }
        hearcal_file f;
        ASSERT_EQ(hearcal_read(dir.file("out.cal").c_str(), false, &f), HEARCAL_OK);
        EXPECT_EQ(f.kind, HEARCAL_PROBE);
        EXPECT_EQ(f.signature_value, c.action[0] == 'C' ? 1 : c.ncav);
        EXPECT_EQ(int(f.recordings.size()), c.recordings);
    }
}

// The first line of probe.fnf, as the load computation takes it.
TEST(RenkProbe, ProbeFnfIsReadAsTheProgramReadsIt) {
    struct tc {
        const char* name;
        std::string content;
        bool present;
        int status;
        std::string want;
    };
    const std::string long_name(60, 'x');
    const tc cases[] = {
        {"missing", "", false, RENK_FNF_MISSING, ""},
        {"plain", "26L15P00.THS\n", true, RENK_FNF_OK, "26L15P00.THS"},
        {"a second line", "A.THS\nB.THS\n", true, RENK_FNF_OK, "A.THS"},
        {"no line end", "A.THS", true, RENK_FNF_OK, "A.THS"},
        {"CR LF", "A.THS\r\n", true, RENK_FNF_OK, "A.THS"},
        {"cut at a blank", "A.THS comment\n", true, RENK_FNF_OK, "A.THS"},
        {"cut at a tab", "A.THS\tx\n", true, RENK_FNF_OK, "A.THS"},
        {"long name: 41 characters", long_name + "\n", true, RENK_FNF_OK, long_name.substr(0, 41)},
        {"blank line", "\nA.THS\n", true, RENK_FNF_EMPTY, ""},
        {"leading blank", "  A.THS\n", true, RENK_FNF_EMPTY, ""},
        {"empty file", "", true, RENK_FNF_EMPTY, ""},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        if (c.present) dir.file("probe.fnf", c.content);
        std::string got = "unchanged";
        EXPECT_EQ(read_probe_fnf(dir.path, &got), c.status);
        EXPECT_EQ(got, c.want);
    }
}

namespace {

// A source of 2048-point buffers at 32 kHz whose lengths are 1.2 and 2.2 cm
// and probe flat (Ps 3 Pa/V, Zs 1500 ohm), or of another buffer size.
void write_flat_source(const std::string& path, int npts = 2048) {
    thev_state st;
    ASSERT_EQ(thev_allocate(st, 2, 1, npts, 32000), THEV_OK);
    st.lc[0][0] = 1.2;
    st.lc[0][1] = 2.2;
    for (int k = 0; k <= st.bins; ++k) {
        st.src[0].ps[size_t(k)] = cfloat(3, 0);
        st.src[0].zs[size_t(k)] = cfloat(1500, 0);
        st.src[0].px[size_t(k)] = cfloat(0, 0);
    }
    ASSERT_EQ(write_renk_source_file(path.c_str(), st), 0);
}

}  // namespace

// A probe.fnf that names no readable source (a long name cut to 41
// characters, a blank line) computes no load: said with [PROBE] Debug On,
// silent with it Off; a source of another buffer size is refused with the
// mismatch message.  The recording itself is kept.
TEST(RenkProbe, AnUnusableSourceComputesNoLoad) {
    struct tc {
        const char* name;
        std::string fnf;
        bool debug;
        int source_npts;      // 0: no source file written
        const char* shown;    // the box, or null
    };
    const tc cases[] = {
        {"long name, Debug On", std::string(45, 'y') + ".THS\n", true, 0, "Error reading Thevenin source file"},
        {"blank, Debug On", "\n", true, 0, "Error reading Thevenin source file"},
        {"long name, Debug Off", std::string(45, 'y') + ".THS\n", false, 0, nullptr},
        {"another buffer size", "FLAT.THS\n", false, 1024, "npts = 1024 2048"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string ini = settings("Simulated cavities");
        if (!c.debug) ini.replace(ini.find("Debug = Yes"), 11, "Debug = No");
        dir.file("renk.ini", ini);
        dir.file("sim.ini", "noise_mic = off\n");
        dir.file("probe.fnf", c.fnf);
        if (c.source_npts) write_flat_source(dir.file("FLAT.THS"), c.source_npts);
        std::string script = "expect \"File\"\nkey T\nkey C\n" + cavity_keys(3);
        if (c.shown) script += std::string("expect \"") + c.shown + "\" 60000\nkey Enter\n";
        script += std::string(ACCEPT) + "key Y\nexpect \"Save the file\" 60000\nkey Y\n"
                  "expect \"Wrote calibration data to\" 60000\nwait 200\nlog drawn.txt\n";
        const test_support::run_result r = test_support::run_arenk(dir, script);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string drawn = read_file(dir.file("drawn.txt"));
        EXPECT_EQ(drawn.find("Can't open Thevenin source file-name file"), std::string::npos);
        if (!c.shown) {
            EXPECT_EQ(drawn.find("Error reading Thevenin source file"), std::string::npos);
        }
        if (c.source_npts) {
            EXPECT_NE(drawn.find("Error THS & CAL mismatch:"), std::string::npos);
        }
        EXPECT_FALSE(file_ending(dir.path, "P00.CAL").empty());
        EXPECT_TRUE(file_ending(dir.path, "P00.THL").empty());
        EXPECT_FALSE(test_support::exists(dir.file("load.dat")));
    }
}

// The computation against a load of known impedance: P = Ps Zl / (Zs + Zl)
// plus a crosstalk Px, from a source file written as the program writes it.
TEST(RenkProbe, LoadOfAKnownImpedance) {
    constexpr int BINS = 64;
    constexpr double RATE = 32000, DF = RATE / (2 * BINS);
    one_source_file src;
    src.count = BINS;
    src.rate = RATE;
    src.df = DF;
    std::vector<cfloat> pl(BINS + 1);
    std::vector<std::complex<double>> zl(BINS + 1);
    for (int k = 0; k <= BINS; ++k) {
        const double f = k * DF, w = 2 * M_PI * f;
        const std::complex<double> ps = 3.0 * std::polar(1.0, -w * 1e-4);
        const std::complex<double> zs(1500, w * 0.03 - (k ? 1.4e6 / (w * 0.08) : 0));
        const std::complex<double> px(1e-3 * std::cos(0.1 * k), 2e-3);
        // A resistance with a compliance, and at k = 20 one below minres.
        zl[size_t(k)] = k == 20 ? std::complex<double>(-30, -400) : std::complex<double>(200, k ? -2e5 / (f + 100) : 0);
        src.ps.push_back(cfloat(ps));
        src.zs.push_back(cfloat(zs));
        src.px.push_back(cfloat(px));
        pl[size_t(k)] = cfloat(ps * zl[size_t(k)] / (zs + zl[size_t(k)]) + px);
    }
    renk_load ld;
    ASSERT_EQ(renk_compute_load(src, pl, RATE, 0.8, true, -10, &ld), RENK_LOAD_OK);
    const double z0 = 40 / (M_PI * 0.64 / 4);
    EXPECT_NEAR(ld.z0, z0, 1e-9);
    EXPECT_FLOAT_EQ(ld.zl[0].real(), float(z0));
    EXPECT_EQ(ld.pfpl[0], pl[0]);
    EXPECT_EQ(ld.g10[0], -400);
    for (int k = 1; k <= BINS; ++k) {
        SCOPED_TRACE(k);
        std::complex<double> want = zl[size_t(k)];
        if (want.real() < -10) want.real(-10);   // raised to minres, before PfPl
        const std::complex<double> got(ld.zl[size_t(k)]);
        EXPECT_LT(std::abs(got - want), 1e-4 * std::abs(want));
        const std::complex<double> pfpl = (1.0 + z0 / want) / 2.0;
        EXPECT_LT(std::abs(std::complex<double>(ld.pfpl[size_t(k)]) - pfpl), 1e-4 * std::abs(pfpl));
        const double g = (1.0 / want).real();
        if (g < 1e-40) EXPECT_EQ(ld.g10[size_t(k)], -400);
        else EXPECT_NEAR(ld.g10[size_t(k)], 10 * std::log10(g), 1e-3);
        EXPECT_NEAR(ld.fpl[size_t(k)], 20 * std::log10(std::abs(pfpl)), 1e-3);
        EXPECT_NEAR(ld.tml[size_t(k)], 20 * std::log10(std::abs(1.0 - pfpl) + std::abs(pfpl)), 1e-3);
        EXPECT_EQ(ld.pl[size_t(k)], pl[size_t(k)]) << "the file keeps the pressure before the crosstalk";
    }
    // Without the crosstalk subtraction the same pressures give another load.
    renk_load raw;
    ASSERT_EQ(renk_compute_load(src, pl, RATE, 0.8, false, -1000, &raw), RENK_LOAD_OK);
    EXPECT_GT(std::abs(std::complex<double>(raw.zl[10]) - zl[10]), 1e-3 * std::abs(zl[10]));

    // Another buffer size or rate than the source's is refused.
    renk_load bad;
    EXPECT_EQ(renk_compute_load(src, std::span<const cfloat>(pl).first(BINS), RATE, 0.8, true, -10, &bad),
              RENK_LOAD_MISMATCH);
    EXPECT_EQ(renk_compute_load(src, pl, 44100, 0.8, true, -10, &bad), RENK_LOAD_MISMATCH);
}

// ---- in-process: the checkfit and -r's recompute -----------------------------------
namespace {

struct inproc {
    std::function<void()> body;
} g_inproc;

int inproc_main(int, char**) {
    renk_default_settings();
    g_renk_counters = renk_counters{};
    if (engine_setup(ENGINE_THRESHOLD) != DSP_OK) return 9;
    std::snprintf(g_renk_system.dsp_code, sizeof g_renk_system.dsp_code, "%s", "Simulated ear");
    g_renk_system.mp_sensitivity = 5;
    g_renk_probe.atten = 30;
    g_renk_probe.sweeps = 16;
    g_renk_probe.sets = 4;
    screen_open();
    g_hearcal = hearcal_memory{};
    g_renk_load = renk_load_memory{};
    g_inproc.body();
    dsp_run(1);
    screen_close();
    return 0;
}

struct RenkProbeInProcess : ::testing::Test {
    temp_dir dir;
    std::string cwd;
    void SetUp() override {
        static const int registered = io_register_backend(io_sim_backend());
        ASSERT_TRUE(registered == 0 || registered == 3) << registered;
        char buf[4096];
        ASSERT_TRUE(getcwd(buf, sizeof buf));
        cwd = buf;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        sim_set("latency", "0");
        sim_set("mic_sens", "5");
        sim_set("noise_mic", "off");
        sim_set("noise_body", "off");
    }
    void TearDown() override {
        g_screen = screen_state{};
        ASSERT_EQ(chdir(cwd.c_str()), 0);
    }
    int run(const std::string& script, std::function<void()> body) {
        g_inproc.body = std::move(body);
        dir.file("run.txt", script);
        std::string a[] = {"arenk", "--headless", "--script", dir.path + "/run.txt"};
        char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), nullptr};
        return host_main(4, argv, inproc_main);
    }
};


}  // namespace

// chk_skps reaches the engine (at least 1 to be used); "Compute for
// Checkfit" fills the load tables from the check responses when probe.fnf
// names a source, and not when it is No.
TEST_F(RenkProbeInProcess, CheckfitSkipsSweepsAndComputesTheLoadWhenAsked) {
    write_flat_source(dir.file("FLAT.THS"));
    dir.file("probe.fnf", "FLAT.THS\n");
    struct tc {
        int chk_skps;
        int compute;
        int want_skip;
        bool want_tables;
    };
    for (const tc& c : {tc{3, 1, 3, true}, tc{0, 0, 0, false}, tc{-2, 1, 0, true}}) {
        SCOPED_TRACE(c.chk_skps);
        int skip = -1;
        bool tables = false;
        bool accepted = false;
        ASSERT_EQ(run("expect \"fz1 =\" 30000\nkey C\nwait 100\n",
                      [&] {
                          g_renk_probe.chk_skps = int16_t(c.chk_skps);
                          g_renk_probe.checkfit_compute.index = c.compute;
                          if (init_sound_device() != DSP_OK) return;
                          renk_use_sensitivities();
                          lay_out_main_screen();
                          accepted = renk_checkfit(false);
                          skip = engine.control_block[DSP_CB_SKIP];
                          tables = !g_renk_load.tables.g10.empty();
                      }),
                  0);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(skip, c.want_skip);
        EXPECT_EQ(tables, c.want_tables);
    }
}

// -r: the load file of a calibration file rewritten from its recording,
// equal to the one the calibration wrote; a file that cannot be read is
// refused.
TEST_F(RenkProbeInProcess, RecomputeRewritesTheLoadFile) {
    write_flat_source(dir.file("FLAT.THS"));
    dir.file("probe.fnf", "FLAT.THS\n");
    // A hearing calibration whose load computation writes the first THL.
    bool calibrated = false;
    ASSERT_EQ(run("expect \"Check Microphone Fit\" 30000\nkey C\n"
                  "expect \"Accept the Check Fit and Calibration?\" 60000\nkey Y\n"
                  "expect \"Wrote calibration data to\" 30000\n",
                  [&] {
                      g_renk_probe.checkfit_compute.index = 0;
                      if (init_sound_device() != DSP_OK) return;
                      renk_use_sensitivities();
                      lay_out_main_screen();
                      calibrated = hearing_calibration();
                  }),
              0);
    ASSERT_TRUE(calibrated);
    const std::string cal = file_ending(dir.path, "H00.CAL");
    ASSERT_FALSE(cal.empty());
    const std::string thl = cal.substr(0, 9) + "THL";
    const std::string first = read_file(dir.file(thl));
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(std::remove(dir.file(thl).c_str()), 0);
    int rc = -1, missing = -1;
    ASSERT_EQ(run("wait 10\n",
                  [&] {
                      renk_use_sensitivities();
                      lay_out_main_screen();
                      rc = renk_recompute_load(cal.c_str());
                      missing = renk_recompute_load("NOSUCH.CAL");
                  }),
              0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(dir.file(thl)), first);
    EXPECT_NE(missing, 0);
    EXPECT_FALSE(test_support::exists(dir.file("NOSUCH.THL")));
}

// The load's plots "Load Impedance:" and "Conductance:" go in the two halves
// of the spectrum pane, 120 pixels wide at 640 x 480, 150 at 800 x 600: the
// labels used to be drawn over the level at the top right, so that " 81dB"
// read "1dB" at 800 pixels and "dB" at 640.  Each label now ends left
// of its level, which is drawn whole inside the panel, and is what the
// label begins with.
TEST(RenkProbe, LoadPlotLabelsLeaveTheirLevelsWhole) {
    test_support::fresh_screen();
    const int cw = g_screen.char_width;
    const std::vector<cfloat> z(513, cfloat(float(std::pow(10, 81 / 20.0)), 0));  // 81 dB re 1 ohm
    for (const auto& size : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1024, 768}}) {
        compute_panes(size.first, size.second, g_screen.row_height, g_screen.baseline_offset);
        const plot_panel p = renk_panel_of(spectrum_pane);
        for (int half = 0; half < 2; ++half) {
            const char* label = half == 0 ? "Load Impedance:" : "Conductance:";
            const std::string at = std::to_string(size.first) + ": " + label;
            const plot_panel panel = thev_half_panel(p, half);
            std::vector<test_support::logged_text> drawn;
            screen_set_text_observer(test_support::keep_logged_text, &drawn);
            thev_plot_magnitude(z, 1024, 32000, label, panel, COLOR_LIGHT_RED);
            screen_set_text_observer(nullptr, nullptr);
            const int top = panel.top + g_screen.baseline_offset;
            const test_support::logged_text* level = nullptr;
            const test_support::logged_text* name = nullptr;
            for (const test_support::logged_text& t : drawn) {
                if (t.y != top) continue;
                if (t.text.find("dB") != std::string::npos) level = &t;
                else if (!t.text.empty()) name = &t;
            }
            ASSERT_NE(level, nullptr) << at;
            ASSERT_NE(name, nullptr) << at;
            char whole[16];
            std::snprintf(whole, sizeof whole, "%3ddB", g_plot.spectrum_top);
            EXPECT_EQ(level->text, whole) << at;
            EXPECT_GE(g_plot.spectrum_top, 81) << at;
            EXPECT_LE(level->x + int(level->text.size()) * cw - 1, panel.right) << at;
            EXPECT_LT(name->x + int(name->text.size()) * cw, level->x) << at << ": " << name->text;
            EXPECT_GE(name->text.size(), 4u) << at;
            EXPECT_EQ(std::string(label).rfind(name->text, 0), 0u) << at << ": " << name->text;
        }
    }
    int w = 0, h = 0;
    screen_size(&w, &h);
    compute_panes(w, h, g_screen.row_height, g_screen.baseline_offset);
}
