// Whole DPOAE tests by key script on the simulated ear: one condition per
// run, the .DAT line against the simulator's truth (the primaries at the
// microphone, the emission at 2F1-F2), the calibration file re-analysed by
// an independent reader against the truth's source transfers, and the
// abort path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "appshell/panes.h"
#include "framework/screen.h"
#include "oae/dpoae/analysis.h"
#include "oae/dpoae/dpoae_test.h"
#include "oae/dpoae/list.h"
#include "oae/dpoae/response.h"
#include "tests/caldata/test_util.h"
#include "tests/oae/dp_scripts.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"
#include "tests/support/truth.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

// One condition: F2, F1 = F2 / 1.22 on the 15.625 Hz grid, 65/55 dB SPL.
constexpr const char* LIST =
    "%s;Items=1\n;Repeat=1\n    F2      F1      L2      L1       T   Noise     SNR\n"
    "%.2f %.2f   55.00   65.00 %7.2f %7.2f %7.2f\n";

// Start, check, calibration accepted.
#define START_KEYS \
    "key T\n" \
    "key D\n" \
    "expect \"Checking Microphone Fit\" 60000\n" \
    "key C\n" \
    "expect \"Accept the Calibration ?\" 120000\n" \
    "key y\n"

using dp_scripts::SAVED_RUN;

// The numbers of each data line of a result file (lines of 8 numbers or more).
std::vector<std::vector<double>> data_rows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream ls(line);
        std::vector<double> v;
        double x;
        while (ls >> x) v.push_back(x);
        if (v.size() >= 8) rows.push_back(v);
    }
    return rows;
}

std::vector<double> first_data_line(const std::string& text) {
    const auto rows = data_rows(text);
    return rows.empty() ? std::vector<double>{} : rows.front();
}

// ";Accepted: P% (A/T)" of a result file: {P, A, T}, empty when missing.
std::vector<double> accepted_of(const std::string& text) {
    const size_t at = text.find(";Accepted: ");
    double pc = 0, a = 0, t = 0;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, ";Accepted: %lf%% (%lf/%lf)", &pc, &a, &t) != 3)
        return {};
    return {pc, a, t};
}

std::string only_file(const std::string& dir, const std::string& ext) {
    const std::string out = test_support::run_command("cd '" + dir + "' && ls *." + ext + " 2>/dev/null");
    return out.empty() ? "" : out.substr(0, out.find('\n'));
}

struct list_spec {
    double f2 = 2000;
    double t = 2;
    double noise = -99, snr = 99;   // the early-stop criteria (-99 / 99: none)
    const char* keys = "";          // list setting lines before the header
    const char* ini = "";           // more [DPOAE] settings
};

void set_up(const temp_dir& dir, const list_spec& l, const std::string& sim) {
    char list[768];
    snprintf(list, sizeof list, LIST, l.keys, l.f2, std::round(l.f2 / 1.22 / 15.625) * 15.625, l.t, l.noise,
             l.snr);
    dir.file("one.lst", list);
    dir.file("sobu.ini", std::string("[DPOAE]\nlist=one.lst\nsweeps=16\n") + l.ini);
    dir.file("sim.ini", "truth = truth.txt\n" + sim);
}

void set_up(const temp_dir& dir, double f2, double t, const std::string& sim) {
    list_spec l;
    l.f2 = f2;
    l.t = t;
    set_up(dir, l, sim);
}

// Runs one saved condition; the .DAT text ("" with a failure recorded).
std::string saved_run(const temp_dir& dir, const std::string& script = SAVED_RUN) {
    const auto r = test_support::run_asobu(dir, script);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string dat = only_file(dir.path, "DAT");
    EXPECT_FALSE(dat.empty()) << "no result saved";
    return dat.empty() ? "" : read_file(dir.file(dat));
}

// Degrees a - b folded into -180 ... 180.
double phase_difference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

// Record 0 of a measured .BIN read by an independent reader: its total
// sweeps are the sweeps in each of the A and B sums (the .DAT's averaging
// time 2 npts sets sweeps / rate), so that the sums divided by it give the
// .DAT's levels at F2, F1 and 2F1 - F2; and the viewer's reader
// (read_response_record) infers the sets and levels the test measured.
void check_bin_record(const temp_dir& dir, const std::string& bin, const std::vector<double>& line) {
    ASSERT_FALSE(bin.empty());
    dir.file("bin.py",
             "import struct, sys, numpy as np\n"
             "d = open(sys.argv[1], 'rb').read()\n"
             "records, npts, rate, iadsn, impsn, sweeps, nic = struct.unpack_from('<HHfffHH', d, 0)\n"
             "f2, l2, f1, l1, total = struct.unpack_from('<ffffH', d, 32)\n"
             "c = npts * nic\n"
             "a = np.array(struct.unpack_from('<%di' % c, d, 64), dtype=float)[:npts]\n"
             "b = np.array(struct.unpack_from('<%di' % c, d, 64 + 4 * c), dtype=float)[:npts]\n"
             "x = np.fft.rfft((a + b) / 2 / total)\n"
             "w = (impsn ** -1 * iadsn ** -1 * 2e-5 * npts) ** 2 / 2\n"
             "lv = lambda f: 10 * np.log10(abs(x[int(round(npts * f / rate))]) ** 2 / w)\n"
             "print('%.4f %.4f %.4f %.4f' % (2.0 * npts * total / rate, lv(f2), lv(f1), lv(2 * f1 - f2)))\n");
    if (!caltest::have_scipy()) GTEST_SKIP() << "numpy/scipy missing";
    std::istringstream in(test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON + " bin.py " + bin));
    double avt = 0, lf2 = 0, lf1 = 0, ldp = 0;
    in >> avt >> lf2 >> lf1 >> ldp;
    ASSERT_FALSE(in.fail());
    EXPECT_NEAR(avt, line[4], 0.05) << "averaging time from the total sweeps";
    EXPECT_NEAR(lf2, line[2], 0.06);
    EXPECT_NEAR(lf1, line[3], 0.06);
    EXPECT_NEAR(ldp, line[5], 0.06);
    dpoae_state st = dpoae_state_defaults();
    st.sweeps = 16;
    dp_spectra spectra;
    dp_record_view rec;
    ASSERT_EQ(read_response_record(dir.file(bin).c_str(), 0, 0, st, &spectra, &rec), RESP_OK);
    EXPECT_EQ(rec.sweeps, 16);
    EXPECT_NEAR(2.0 * 2048 * rec.sets * rec.sweeps / 32000, line[4], 0.05) << "sets " << rec.sets;
    ASSERT_FALSE(rec.result.dps.empty());
    EXPECT_NEAR(rec.result.dps[0].level, line[5], 0.06);
    EXPECT_NEAR(rec.result.primaries[1].level, line[2], 0.06);
}

TEST(DpoaeRun, OneConditionAgainstTheTruth) {
    struct tc {
        const char* name;
        double f2;
        const char* sim;
        bool quiet;
        bool check_cal;
        int inputs = 1;   // 2: the list's ";NIC=2", both inputs in the .BIN
        bool cont_av = false;   // continuous averaging: one run per condition
    };
    const tc cases[] = {
        {"1 kHz, no noise", 1000, "noise_mic = off\nnoise_body = off\n", true, false},
        {"2 kHz, no noise", 2000, "noise_mic = off\nnoise_body = off\n", true, true},
        {"4 kHz, no noise", 4000, "noise_mic = off\nnoise_body = off\n", true, false},
        {"6 kHz, no noise, seed 3", 6000, "noise_mic = off\nnoise_body = off\nseed = 3\n", true, false},
        {"3 kHz, no noise, two inputs", 3000, "noise_mic = off\nnoise_body = off\n", true, false, 2},
        {"2 kHz, default noise", 2000, "seed = 5\n", false, true},
        {"5 kHz, default noise", 5000, "seed = 11\n", false, false},
        {"2 kHz, no noise, continuous", 2000, "noise_mic = off\nnoise_body = off\n", true, false, 1, true},
        {"6 kHz, no noise, seed 3, continuous", 6000, "noise_mic = off\nnoise_body = off\nseed = 3\n", true, false,
         1, true},
        {"3 kHz, no noise, two inputs, continuous", 3000, "noise_mic = off\nnoise_body = off\n", true, false, 2,
         true},
        {"5 kHz, default noise, continuous", 5000, "seed = 11\n", false, false, 1, true},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        list_spec l;
        l.f2 = c.f2;
        l.keys = c.inputs == 2 ? ";NIC=2\n;SaveBin=Yes\n" : "";
        l.ini = c.cont_av ? "ContAv=Yes\n" : "";
        set_up(dir, l, c.sim);
        const std::string text = saved_run(dir);
        if (c.inputs == 2) {
            // The .BIN: nic (16 bits at byte 18) and one record of A and B
            // sums of 2048 samples per input after the 32-byte headers.
            const std::string bin = read_file(dir.file(only_file(dir.path, "BIN")));
            ASSERT_EQ(bin.size(), 32u + 32u + 2u * 2 * 2048 * 4);
            EXPECT_EQ(uint8_t(bin[18]) | uint8_t(bin[19]) << 8, 2);
            EXPECT_EQ(uint8_t(bin[0]) | uint8_t(bin[1]) << 8, 1) << "repeat x conditions";
        }
        const std::vector<double> v = first_data_line(text);
        ASSERT_GE(v.size(), 9u);
        if (c.inputs == 2) {
            SCOPED_TRACE("the .BIN record against the .DAT line");
            ASSERT_NO_FATAL_FAILURE(check_bin_record(dir, only_file(dir.path, "BIN"), v));
        }
        const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
        EXPECT_EQ(t.num("clipped_samples"), 0);
        // The truth describes the last run: continuous averaging took both
        // buffers of the set (16 sweeps each) from one run, otherwise each
        // buffer was a run of its own.
        if (c.cont_av) EXPECT_GE(t.num("segments"), 2 * 16);
        else EXPECT_LT(t.num("segments"), 2 * 16);
        // The primaries at the microphone: F1 on output 2 at 65, F2 on output 1 at 55.
        int primaries = 0;
        for (const auto& row : t.rows.at("stimulus")) {
            if (row.size() != 7) continue;
            const double f = std::stod(row[1]), level = std::stod(row[6]);
            if (std::fabs(f - v[0]) < 0.1) {
                EXPECT_NEAR(level, 55, 0.5) << "F2 at the microphone";
                primaries++;
            } else if (std::fabs(f - v[1]) < 0.1) {
                EXPECT_NEAR(level, 65, 0.5) << "F1 at the microphone";
                primaries++;
            }
        }
        EXPECT_EQ(primaries, 2);
        // The DP against the emission the simulator made: level and phase
        // (cosine phase at the start of a sweep).
        const std::vector<std::string> e = t.row("emission", "2f1-f2");
        ASSERT_EQ(e.size(), 5u);
        EXPECT_NEAR(std::stod(e[1]), 2 * v[1] - v[0], 0.11);  // one decimal in the file
        const double truth_dp = std::stod(e[4]);
        const double truth_phase = std::atan2(std::stod(e[3]), std::stod(e[2])) * 180 / M_PI;
        const double ldp = v[5], ndp = v[6], phase = v[8];
        if (c.quiet) {
            EXPECT_NEAR(ldp, truth_dp, 0.2);
            EXPECT_NEAR(phase_difference(phase, truth_phase), 0, 5);
        } else {
            const double snr = ldp - ndp;
            EXPECT_NEAR(ldp, truth_dp, 20 * std::log10(1 + 3 * std::pow(10, -snr / 20))) << "SNR " << snr;
        }
        // Every set accepted.
        const std::vector<double> acc = accepted_of(text);
        ASSERT_EQ(acc.size(), 3u) << text;
        EXPECT_EQ(acc[0], 100);
        EXPECT_EQ(acc[1], acc[2]);

        // The calibration file: the transfer of each source from its items,
        // computed here with numpy, against the truth's microphone transfers.
        if (!c.check_cal) continue;
        const std::string cal = only_file(dir.path, "CAL");
        ASSERT_FALSE(cal.empty());
        dir.file("check.py",
                 "import sys, numpy as np, scipy.io as sio\n"
                 "d = sio.loadmat(sys.argv[1]); g = lambda k: d[k].flatten().astype(float)\n"
                 "n = int(g('npts')[0]); rate = g('rate')[0]; reps = g('reps')[0]; sets = g('sets')[0]\n"
                 "adsn = g('adsn')[0]; mpsn = g('mpsn')[0]; attn = g('attn')[0]\n"
                 "s = np.fft.rfft(g('stim') / 10 ** (attn / 20))\n"
                 "rows = [l.split() for l in open('truth.txt').read().split('[transfer]')[1].split('\\n')[2:]]\n"
                 "rows = [r for r in rows if len(r) > 4 and not r[0].startswith('[')]\n"
                 "worst = 0\n"
                 "for src in (1, 2):\n"
                 "    da = g('da%dsn' % src)[0]\n"
                 "    r = np.fft.rfft(g('cal%02d' % src) / (2 * reps * sets) / adsn / mpsn)\n"
                 "    h = r / (s / da)\n"
                 "    for row in rows:\n"
                 "        f = float(row[0])\n"
                 "        if f < 500 or f > 8000: continue\n"
                 "        k = int(round(f * n / rate))\n"
                 "        tr = complex(float(row[2 * src - 1]), float(row[2 * src]))\n"
                 "        worst = max(worst, abs(20 * np.log10(abs(h[k]) / abs(tr))))\n"
                 "print('%.4f' % worst)\n");
        if (!caltest::have_scipy()) continue;
        const std::string worst =
            test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON + " check.py " + cal);
        ASSERT_FALSE(worst.empty());
        EXPECT_LT(std::stod(worst), 0.3) << worst;
    }
}

// The noise floor over 17 bins of the difference spectrum (NNSB = -8)
// against the simulator's microphone noise density: a bin of rate / npts Hz
// of white noise at -20 dB SPL/Hz, averaged over the record's total sweeps
// ((A - B) / 2 of two averages of K sweeps has the variance of one of 2K).
// The body noise is 40 dB lower at these DP frequencies.
TEST(DpoaeRun, NoiseFloorFollowsTheNoiseDensityAndTheSweeps) {
    struct tc {
        double f2, t;
        int seed;
    };
    const tc cases[] = {{4000, 8, 1}, {4000, 2, 2}, {6000, 16, 3}};
    for (const tc& c : cases) {
        SCOPED_TRACE("F2 " + std::to_string(c.f2) + " T " + std::to_string(c.t));
        temp_dir dir;
        list_spec l;
        l.f2 = c.f2;
        l.t = c.t;
        l.keys = ";NNSB=-8\n";
        set_up(dir, l, "seed = " + std::to_string(c.seed) + "\n");
        const std::vector<double> v = first_data_line(saved_run(dir));
        ASSERT_GE(v.size(), 9u);
        // T column: 2 npts sets sweeps / rate, so total sweeps = T rate / npts.
        const double total_sweeps = std::round(v[4] * 32000 / 2048);
        const double expected = -20 + 10 * std::log10(32000.0 / 2048) - 10 * std::log10(total_sweeps);
        EXPECT_NEAR(v[6], expected, 3) << "total sweeps " << total_sweeps;
    }
}

// The early stop: a condition ends at the first set that meets its noise or
// S/N criterion, or runs its whole time without criteria.
TEST(DpoaeRun, EarlyStopOnTheNoiseOrSnrCriterion) {
    struct tc {
        const char* name;
        double noise, snr;
        int sets;   // expected sets (T 20 s: 10 sets of 2 x 16 sweeps of 2048 at 32 kHz)
        bool cont_av = false;
    };
    const tc cases[] = {
        {"S/N above 10 dB", -99, 10, 1},
        {"noise below -10 dB SPL", -10, 99, 1},
        {"no criterion", -99, 99, 10},
        {"S/N above 10 dB, continuous", -99, 10, 1, true},
        {"no criterion, continuous", -99, 99, 10, true},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        list_spec l;
        l.t = 20;
        l.noise = c.noise;
        l.snr = c.snr;
        l.ini = c.cont_av ? "ContAv=Yes\n" : "";
        set_up(dir, l, "seed = 7\n");
        const std::string text = saved_run(dir);
        const std::vector<double> v = first_data_line(text);
        ASSERT_GE(v.size(), 9u);
        EXPECT_NEAR(v[4], 2.0 * 2048 * c.sets * 16 / 32000, 0.06);  // the T column: time averaged
        const std::vector<double> acc = accepted_of(text);
        ASSERT_EQ(acc.size(), 3u);
        EXPECT_EQ(acc[1], 2 * c.sets);
    }
}

// Artifacts (the simulator's 100 mPa transients) reject sets; the condition
// still reaches its sets and the test ends.  Without them every set counts.
TEST(DpoaeRun, ArtifactsRejectSetsAndTheTestStillEnds) {
    struct tc {
        const char* name;
        const char* sim;   // a key-script line before the test
        bool all_accepted;
        bool cont_av = false;
    };
    const tc cases[] = {
        {"default noise", "", true},
        {"20 artifacts a second", "sim artifact_rate 20\n", false},
        {"default noise, continuous", "", true, true},
        // Continuous sums hold whole 40 Hz transients, which the 1 kHz
        // high-pass of A - B removes (one run per buffer cuts them at its
        // edges): it takes larger ones to reject sets.
        {"a 2 Pa artifact a second, continuous", "sim artifact_rate 1\nsim artifact_size 2000\n", false, true},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        list_spec l;
        l.t = 8;
        l.ini = c.cont_av ? "ContAv=Yes\n" : "";
        set_up(dir, l, "seed = 4\n");
        const std::string text = saved_run(dir, std::string(c.sim) + SAVED_RUN);
        const std::vector<double> acc = accepted_of(text);
        ASSERT_EQ(acc.size(), 3u) << text;
        EXPECT_EQ(acc[1], 8) << "4 sets of A and B accepted";
        if (c.all_accepted) {
            EXPECT_EQ(acc[0], 100);
            EXPECT_EQ(acc[2], 8);
        } else {
            EXPECT_LT(acc[0], 100);
            EXPECT_GT(acc[2], 8);
            EXPECT_NEAR(acc[0], std::round(100 * acc[1] / acc[2]), 0.5);
        }
        const std::vector<double> v = first_data_line(text);
        ASSERT_GE(v.size(), 9u);
        EXPECT_GT(v[5] - v[6], 10) << "the DP stands above the noise either way";
    }
}

// F1-adjust rejects every set.  Esc then aborts the test unsaved; Space
// ends the adjusting: the artifact meter with its titles "Artifact" and
// "Limit" takes the adjust panel's place, sets are accepted, and F1 keeps
// its offset.
TEST(DpoaeRun, F1AdjustRejectsEverySetUntilSpaceAndEscAbortsUnsaved) {
    struct tc {
        const char* name;
        double t;
        const char* keys;   // from the adjust panel on
        double l1;          // the saved L1, 0: nothing saved
    };
    const tc cases[] = {
        {"Esc", 60,
         "key PgUp\nexpect \"10 < 0\" 60000\nkey Esc\n"
         "expect \"DPOAE test aborted!\" 60000\nkey Enter\nexpect \"Not Saved\" 60000\n",
         0},
        {"Space", 4,
         "key Up\nexpect \"1 < 0\" 60000\nkey Space\nexpect \"Artifact\" 60000\nexpect \"Limit\"\n"
         "expect \"2 / \" 60000\nexpect \"Save the file\" 120000\nkey y\nexpect \"Filename:\" 60000\n",
         66},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        set_up(dir, 2000, c.t, "");
        dir.file("one.lst", std::string(";F1_adjust=Yes\n") + read_file(dir.file("one.lst")));
        const auto r = test_support::run_asobu(
            dir, std::string("expect \"File\"\n" START_KEYS "expect \"Adjust F1\" 60000\n") + c.keys);
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.l1 == 0) {
            // Nothing accepted: no result file, the working file kept.
            EXPECT_TRUE(only_file(dir.path, "DAT").empty());
            EXPECT_TRUE(test_support::exists(dir.file("out.dat")));
            continue;
        }
        const std::vector<double> v = first_data_line(read_file(dir.file(only_file(dir.path, "DAT"))));
        ASSERT_GE(v.size(), 4u);
        EXPECT_NEAR(v[3], c.l1, 0.5) << "L1 with the adjust offset";
    }
}

// Primaries asked far beyond the ear's range at 8 kHz: the tones are
// limited to the sources' headroom (said on row 1) and still drive the
// microphone input past the AD full scale (the truth counts clipped
// samples).  The box says so for the condition, the save question counts it.
TEST(DpoaeRun, ClippedInputIsSaidAndCounted) {
    temp_dir dir;
    list_spec l;
    l.f2 = 8000;
    l.t = 1;
    set_up(dir, l, "");
    std::string list = read_file(dir.file("one.lst"));
    const size_t levels = list.find("   55.00   65.00");
    ASSERT_NE(levels, std::string::npos);
    list.replace(levels, 16, "  100.00  110.00");
    dir.file("one.lst", list);
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\n" START_KEYS
                                           "expect \"level not reached: F1 -\" 60000\n"
                                           "expect \"The microphone input clipped\" 60000\n"
                                           "expect \"at F1,F2=6562,8000  L1,L2=110,100\"\n"
                                           "key Enter\n"
                                           "expect \"Save the file\" 60000\n"
                                           "expect \"Input clipped in 1 of 1 conditions\"\n"
                                           "key y\n"
                                           "expect \"Filename:\" 60000\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GT(test_support::read_truth(dir.file("truth.txt")).num("clipped_samples"), 0);
    EXPECT_FALSE(only_file(dir.path, "DAT").empty());
}

// A long condition (60 s, time for F2) and a short one after it.
constexpr const char* F2_THEN_SHORT_F3 =
    ";Items=2\n;Repeat=1\n    F2      F1      L2      L1       T   Noise     SNR\n"
    "2000.00 1640.63   55.00   65.00   60.00  -99.00   99.00\n"
    "3000.00 2453.13   55.00   65.00    2.00  -99.00   99.00\n";

TEST(DpoaeRun, F2AsksForRecalibrationAndNGoesOn) {
    temp_dir dir;
    set_up(dir, 2000, 60, "");
    dir.file("one.lst", F2_THEN_SHORT_F3);
    // F2 while acquiring reaches the test (not the device list); No keeps
    // the calibration and measures the first condition again; N ends it.
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\n" START_KEYS
                                           "expect \"Sweep Sets\" 60000\n"
                                           "key F2\n"
                                           "expect \"Program paused for re-calibration\" 60000\n"
                                           "key n\n"
                                           "expect \"Sweep Sets\" 60000\n"
                                           "key N\n"
                                           "expect \"F1,F2=2453,3000\" 60000\n"
                                           "expect \"Save the file\" 120000\n"
                                           "key y\n"
                                           "expect \"Filename:\" 60000\n");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string dat = only_file(dir.path, "DAT");
    ASSERT_FALSE(dat.empty());
    EXPECT_NE(read_file(dir.file(dat)).find("\n3000.0 2453.1"), std::string::npos) << read_file(dir.file(dat));
}

// The rows of the test's panes at every screen size: the count panel's
// "(N)ext, (B)ack" whole (the 640 x 480 panel holds 14 characters from its
// text's start to its frame), an information row cut only at the frame.
TEST(DpoaeScreen, PaneRowsFitTheirPanesAtEverySize) {
    test_support::fresh_screen();
    const int cw = g_screen.char_width;
    const std::string long_row(120, 'x');
    for (const auto& size : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1024, 768}}) {
        SCOPED_TRACE(size.first);
        compute_panes(size.first, size.second, g_screen.row_height, g_screen.baseline_offset);
        std::vector<test_support::drawn_text> drawn;
        screen_set_text_observer(test_support::keep_drawn_text, &drawn);
        dp_pane_row(count_pane, 1, "(N)ext, (B)ack");
        dp_pane_row(count_pane, 2, "Esc to stop");
        dp_info_row(3, "%s", long_row.c_str());
        screen_set_text_observer(nullptr, nullptr);
        ASSERT_EQ(drawn.size(), 3u);
        EXPECT_EQ(drawn[0].text, "(N)ext, (B)ack");
        EXPECT_EQ(drawn[1].text, "Esc to stop");
        const pane* panes[3] = {&count_pane, &count_pane, &info_pane};
        for (int i = 0; i < 3; ++i) {
            EXPECT_GT(drawn[i].x, panes[i]->left) << drawn[i].text;
            EXPECT_LT(drawn[i].x + int(drawn[i].text.size()) * cw - 1, panes[i]->right) << drawn[i].text;
        }
        // The information row fills the pane up to its frame.
        EXPECT_GE(drawn[2].x + int(drawn[2].text.size() + 1) * cw - 1, info_pane.right);
    }
}

// Yes re-calibrates: the check starts on a clean information pane and
// count panel (nothing of the test's level lines or counts beside it), and
// afterwards the result plot is drawn again from its points in place of the
// check and the calibration responses.  Regions of the 640 x 480 screen:
// the count panel below the check's menu, the information pane right of the
// patient lines "Threshold:" and "Comment:", and the response pane, where
// the source responses are drawn in yellow and the plot has no yellow.
TEST(DpoaeRun, RecalibrationLeavesNothingOfTheTestAndRedrawsThePlot) {
    if (!caltest::have_scipy()) GTEST_SKIP() << "numpy missing";
    temp_dir dir;
    set_up(dir, 2000, 60, "");
    dir.file("one.lst", F2_THEN_SHORT_F3);
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\n" START_KEYS
                                           "expect \"S/N=\" 60000\n"
                                           "key F2\n"
                                           "expect \"Program paused for re-calibration\" 60000\n"
                                           "key y\n"
                                           "expect \"Checking Microphone Fit\" 60000\n"
                                           "expect \"min = \" 60000\n"
                                           "snap recheck.png\n"
                                           "key C\n"
                                           "expect \"Calibration file:\" 120000\n"
                                           "expect \"F2 frequency\" 60000\n"
                                           "snap replot.png\n"
                                           "key N\n"
                                           "expect \"Save the file\" 120000\n"
                                           "key y\n"
                                           "expect \"Filename:\" 60000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // Pixels of a region that differ from its top left one; of one colour.
    auto differing = [&](const char* png, const char* region) {
        return test_support::run_command("/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/oae/png_region.py' '" +
                                         dir.file(png) + "' " + region + " | cut -d' ' -f2");
    };
    EXPECT_EQ(differing("recheck.png", "521 276 638 303"), "0\n") << "counts under the check's menu";
    EXPECT_EQ(differing("recheck.png", "381 57 638 86"), "0\n") << "level lines beside the patient lines";
    const std::string yellow = test_support::run_command(
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" PIRL_SOURCE_DIR "/tests/oae'); "
        "import png_region as p; r = p.read_png(sys.argv[1])[155:479, 1:519]; "
        "print(int(((r == (255, 255, 85)).all(axis=2)).sum()))\" '" + dir.file("replot.png") + "'");
    EXPECT_EQ(yellow, "0\n") << "calibration responses left in the result plot";
    // Condition 1 before the re-calibration, then (N ended it again) condition 2.
    const std::vector<std::vector<double>> rows = data_rows(read_file(dir.file(only_file(dir.path, "DAT"))));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front()[0], 2000);
    EXPECT_EQ(rows.back()[0], 3000);
}

}  // namespace

namespace {

// The DP-gram demo as shipped (demos/dpoae.keys with demos/dpoae.lst as the
// default list "param.lst" and demos/dpoae.ini as "sobu.ini"): eight conditions saved with their response and
// calibration files and the screen snaps; each DP well above its noise.
TEST(DpoaeRun, TheDpGramDemoRunsAsShipped) {
    temp_dir dir;
    dir.file("param.lst", read_file(PIRL_SOURCE_DIR "/demos/dpoae.lst"));
    dir.file("sobu.ini", read_file(PIRL_SOURCE_DIR "/demos/dpoae.ini"));
    const std::string script = read_file(PIRL_SOURCE_DIR "/demos/dpoae.keys");
    ASSERT_FALSE(script.empty());
    const std::string text = saved_run(dir, script + "log texts.txt\n");
    const std::vector<std::vector<double>> rows = data_rows(text);
    ASSERT_EQ(rows.size(), 8u) << text;
    EXPECT_EQ(rows.front()[0], 1000);
    EXPECT_EQ(rows.back()[0], 8000);
    for (const auto& v : rows) {
        EXPECT_NEAR(v[2], 55, 1) << "L2 at " << v[0];
        EXPECT_NEAR(v[3], 65, 1) << "L1 at " << v[0];
        EXPECT_GT(v[5] - v[6], 15) << "SNR at " << v[0];
        EXPECT_LE(v[4], 20.5) << "time at " << v[0];
    }
    EXPECT_FALSE(only_file(dir.path, "BIN").empty());
    EXPECT_FALSE(only_file(dir.path, "CAL").empty());
    for (const char* png : {"dpoae_check.png", "dpoae_calibration.png", "dpoae_result.png", "dpoae_saved.png"})
        EXPECT_TRUE(test_support::exists(dir.file(png))) << png;
    // What the screen said: S/N per set, the progress lines, the level
    // lines, the information after saving.
    const std::string shown = read_file(dir.file("texts.txt"));
    for (const char* t : {"S/N=", "completed condition 1/8, pass 1/1:", "completed condition 8/8, pass 1/1:",
                          "F2/F1 = 8000/6562 = 1.219", "A+B:", "Accepted:  100% (", "Fd frequency:  2*F1-F2",
                          "List file:  param.lst", "Calibration:  "})
        EXPECT_NE(shown.find(t), std::string::npos) << t;
    // The counters file: the DPOAE counter (second number) advanced to 1.
    int teoae = -1, dpoae = -1;
    EXPECT_EQ(std::sscanf(read_file(dir.file("sobu.cnt")).c_str(), "%d %d", &teoae, &dpoae), 2);
    EXPECT_EQ(dpoae, 1);
}

}  // namespace

namespace {

// The sweep file read by an independent reader: the list name, the test's
// npts and sweeps, the conditions (sync words), the sets in all, how many
// conditions' summed sets equal their .BIN record (conditions without a set
// have none) and whether the .BIN holds exactly those records.
std::string check_sweep_file(const temp_dir& dir, const std::string& swp, const std::string& bin) {
    dir.file("swp.py",
             "import sys, struct, numpy as np\n"
             "s = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()\n"
             "assert s[:8] == b'DPSW1\\0\\0\\0'\n"
             "npts, sweeps, rate, nic = struct.unpack_from('<HHiH', s, 8)\n"
             "lst = s[154:282].split(b'\\0')[0].decode()\n"
             "tn, tsw = struct.unpack_from('<HH', s, 282)\n"
             "m = npts * nic; pos = 286; recs = []\n"
             "while pos < len(s):\n"
             "    sets = 0; sa = np.zeros(m, np.int64); sb = np.zeros(m, np.int64)\n"
             "    while struct.unpack_from('<i', s, pos)[0] != sets:\n"
             "        sa += np.frombuffer(s, '<i4', m, pos); sb += np.frombuffer(s, '<i4', m, pos + 4 * m)\n"
             "        pos += 8 * m; sets += 1\n"
             "    pos += 4; recs.append((sets, sa, sb))\n"
             "same = 0; off = 32\n"
             "for sets, sa, sb in recs:\n"
             "    if sets == 0: continue\n"
             "    a = np.frombuffer(b, '<i4', m, off + 32); bb = np.frombuffer(b, '<i4', m, off + 32 + 4 * m)\n"
             "    same += int(np.array_equal(a, sa) and np.array_equal(bb, sb)); off += 32 + 8 * m\n"
             "print(lst, tn, tsw, len(recs), sum(r[0] for r in recs), same, off == len(b))\n");
    const std::string out =
        test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON + " swp.py " + swp + " " + bin + " 2>&1");
    return out.substr(0, out.find('\n'));
}

// Record mode with artifacts rejecting sets, then the sweep file opened
// through File > Open (type DPSWP) and played back: the same data lines,
// drive levels included (Extended format) where the settings give source
// 1's DA sensitivity and the card source 2's.
// The sweep file is re-read here by an independent reader: its sets summed
// per condition are the .BIN record's sums, so it holds exactly the
// accepted sets (rejected ones stepped back over) and a sync word each.
TEST(DpoaeRun, RecordThenPlayBackGivesTheSameLines) {
    struct tc {
        const char* name;
        const char* cont_av;
        bool extended;   // Extended format (drive levels) with DA1_sensitivity set
        double l1 = 65;  // dB SPL
    };
    const tc cases[] = {
        {"one run per buffer", "No", false},
        {"one run per buffer, drive levels", "No", true},
        {"continuous, drive levels", "Yes", true},
        {"F1 asked at 115 dB SPL, limited to the headroom", "No", true, 115},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        const char* cont_av = c.cont_av;
        temp_dir dir;
        char list[400];
        snprintf(list, sizeof list,
                 "%s;Items=2\n;Repeat=1\n    F2      F1      L2      L1       T   Noise     SNR\n"
                 "2000.00 1640.63   55.00 %7.2f    4.00  -99.00   10.00\n"
                 "4000.00 3281.25   55.00 %7.2f    4.00  -99.00   10.00\n",
                 c.extended ? ";Datafmt=Extended\n" : "", c.l1, c.l1);
        dir.file("one.lst", list);
        // 2.56 V is 12800 counts per volt: the settings say 10000 for source 1.
        dir.file("sobu.ini", std::string(c.extended ? "[SYSTEM]\nDA1_sensitivity=10000\n" : "") +
                                 "[DPOAE]\nlist=one.lst\nsweeps=16\nSaveBin=Yes\nContAv=" + cont_av + "\n");
        dir.file("sim.ini", "seed = 8\ntruth = truth.txt\n");
        // Artifacts that the high-pass of continuous sums leaves (see the
        // artifact test).
        const std::string artifacts = std::strcmp(cont_av, "Yes") == 0
                                          ? "sim artifact_rate 1\nsim artifact_size 2000\n"
                                          : "sim artifact_rate 20\n";
        const std::string recorded = saved_run(dir,
                                               "expect \"File\"\n" + artifacts +
                                               "key O\nkey D\nexpect \"Input Mode\"\nkey I\n"
                                               "expect \"Input Mode = RECORD\"\nkey Esc\nkey Esc\n" +
                                                   std::string(SAVED_RUN).substr(std::strlen("expect \"File\"\n")));
        const std::string swp = only_file(dir.path, "SWP");
        ASSERT_FALSE(swp.empty()) << "the sweep file was not kept";
        EXPECT_FALSE(test_support::exists(dir.file("out.swp")));
        const std::string rec_dat = only_file(dir.path, "DAT");
        const std::vector<double> acc = accepted_of(recorded);
        ASSERT_EQ(acc.size(), 3u);
        EXPECT_LT(acc[0], 100) << "the artifacts rejected no set";
        EXPECT_EQ(acc[1], 8) << "2 sets per condition, all of T (no early stop while recording)";

        if (caltest::have_scipy()) {
            EXPECT_EQ(check_sweep_file(dir, swp, only_file(dir.path, "BIN")), "one.lst 2048 16 2 4 2 True");
        }

        // Play-back through File > Open of the sweep file.
        const std::string played_run =
            "expect \"Artifact\"\n"
            "key f\nkey o\nexpect \"File Type = DPOAE\"\nkey T\nexpect \"File Type = DPSWP\"\nkey O\n"
            "expect \"" + swp + "\"\nkey Enter\n"
            "expect \"Sweep file for play-back:\"\nkey Enter\n"
            "key T\nkey D\n"
            "expect \"Save the file\" 120000\n"
            "key y\n"
            "expect \"Filename:\" 60000\n"
            "log texts.txt\n";
        const auto r = test_support::run_asobu(dir, played_run);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string listing = test_support::run_command("cd '" + dir.path + "' && ls *.DAT");
        const std::string played_dat = listing.substr(listing.find(rec_dat) + rec_dat.size() + 1,
                                                      listing.find('\n', listing.find(rec_dat) + rec_dat.size() + 1) -
                                                          listing.find(rec_dat) - rec_dat.size() - 1);
        ASSERT_FALSE(played_dat.empty()) << listing;
        const std::string played = read_file(dir.file(played_dat));
        EXPECT_NE(played.find(";Accepted: 100% (8/8)"), std::string::npos) << played;
        // Every data line alike but for the time spent (the last column,
        // the fifth in the Extended format).
        auto data_lines = [&c](const std::string& text) {
            std::vector<std::vector<double>> rows = data_rows(text);
            for (auto& v : rows) v.erase(c.extended ? v.begin() + 4 : v.end() - 1);
            return rows;
        };
        const auto played_rows = data_lines(played), recorded_rows = data_lines(recorded);
        EXPECT_EQ(played_rows, recorded_rows);
        ASSERT_EQ(played_rows.size(), 2u);
        if (!c.extended) continue;
        // The drive levels (the last two columns, F1 on source 2 and F2 on
        // source 1, dB re 1 V): F1's against the volts the simulator played
        // in the last condition (source 2's DA sensitivity is the card's),
        // F2's 20 log10(12800 / 10000) above what was played.
        const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
        const std::vector<double>& last = recorded_rows.back();
        int drives = 0;
        for (const auto& row : t.rows.at("stimulus")) {
            if (row.size() != 7) continue;
            const double f = std::stod(row[1]);
            const double volts_db = 20 * std::log10(std::hypot(std::stod(row[2]), std::stod(row[3])));
            if (std::fabs(f - last[1]) < 0.1) {
                EXPECT_NEAR(last[last.size() - 2], volts_db, 0.05) << "F1's drive";
                drives++;
            } else if (std::fabs(f - last[0]) < 0.1) {
                EXPECT_NEAR(last.back(), volts_db + 20 * std::log10(1.28), 0.05) << "F2's drive";
                drives++;
            }
        }
        EXPECT_EQ(drives, 2);
        // Limited: under the full scale of 2.56 V (8.2 dB re 1 V), and said
        // in the play-back as in the recording.
        if (c.l1 > 100) {
            EXPECT_LT(last[last.size() - 2], 8.2);
            EXPECT_NE(test_support::read_file(dir.file("texts.txt")).find("level not reached: F1"), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// B during the second condition goes back to the first, which is measured
// again before the second; N then ends the second.
TEST(DpoaeRun, BackMeasuresTheConditionBeforeAgain) {
    temp_dir dir;
    set_up(dir, 2000, 2, "");
    dir.file("one.lst",
             ";Items=2\n;Repeat=1\n    F2      F1      L2      L1       T   Noise     SNR\n"
             "2000.00 1640.63   55.00   65.00    2.00  -99.00   99.00\n"
             "3000.00 2453.13   55.00   65.00   60.00  -99.00   99.00\n");
    const std::string text = saved_run(dir,
                                       "expect \"File\"\n" START_KEYS
                                       "expect \"F1,F2=2453,3000\" 60000\n"
                                       "key B\n"
                                       "expect \"F1,F2=1641,2000\" 60000\n"
                                       "expect \"F1,F2=2453,3000\" 60000\n"
                                       "expect \"2 / 2\" 60000\n"   // a set accepted
                                       "key N\n"
                                       "expect \"Save the file\" 120000\n"
                                       "key y\n"
                                       "expect \"Filename:\" 60000\n");
    const auto rows = data_rows(text);
    ASSERT_GE(rows.size(), 3u) << text;
    int first = 0;
    for (const auto& v : rows) first += v[0] == 2000;
    EXPECT_EQ(first, 2) << text;
    EXPECT_EQ(rows.front()[0], 2000);
    EXPECT_EQ(rows.back()[0], 3000);
    EXPECT_EQ(rows[rows.size() - 2][0], 2000) << "the first condition again right before the last";
}

}  // namespace

namespace {

// Esc while recording: the unfinished set is stepped back over and the sync
// word closes the condition, so the kept sweep file holds exactly the
// accepted sets of the .BIN.
TEST(DpoaeRun, AbortWhileRecordingKeepsAWholeSweepFile) {
    temp_dir dir;
    list_spec l;
    l.t = 60;
    set_up(dir, l, "");
    dir.file("sobu.ini", "[DPOAE]\nlist=one.lst\nsweeps=16\nSaveBin=Yes\n");
    const std::string text = saved_run(dir,
                                       "expect \"File\"\n"
                                       "key O\nkey D\nexpect \"Input Mode\"\nkey I\n"
                                       "expect \"Input Mode = RECORD\"\nkey Esc\nkey Esc\n"
                                       START_KEYS
                                       "expect \"4 / 4\" 60000\n"
                                       "key Esc\n"
                                       "expect \"DPOAE test aborted!\" 60000\n"
                                       "key Enter\n"
                                       "expect \"Save the file\" 60000\n"
                                       "key y\n"
                                       "expect \"Filename:\" 60000\n");
    const std::vector<double> acc = accepted_of(text);
    ASSERT_EQ(acc.size(), 3u) << text;
    const int sets = int(acc[1]) / 2;
    EXPECT_GE(sets, 2);
    const std::string swp = only_file(dir.path, "SWP");
    ASSERT_FALSE(swp.empty());
    if (caltest::have_scipy()) {
        EXPECT_EQ(check_sweep_file(dir, swp, only_file(dir.path, "BIN")),
                  "one.lst 2048 16 1 " + std::to_string(sets) + " 1 True");
    }
}

}  // namespace
