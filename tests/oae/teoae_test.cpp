// The TEOAE test: its arithmetic against closed forms, the TOK file written
// and read back, and whole headless runs on the simulated ear checked
// against the simulator's truth file through an independent Python reader
// of the TOK layout (tests/oae/tok_reader.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oae/checkfit/checkfit.h"
#include "oae/shell/patient.h"
#include "oae/teoae/teoae.h"
#include "oae/teoae/teoae_file.h"
#include "oae/teoae/teoae_work.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

using test_support::read_bytes;
using test_support::read_file;
using test_support::run_asobu;
using test_support::run_command;
using test_support::run_result;
using test_support::temp_dir;

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr double ADSN = 3153612;  // (2^23 - 1) / 2.66 V: the simulated card
constexpr double MPSN = 5;        // the simulated microphone
}  // namespace

// ============================================================================
// Arithmetic
// ============================================================================

// A response that grows linearly with the stimulus leaves nothing in the
// residual combination of the nonlinear modes; the linear combination sums
// the responses to the positive clicks.
TEST(TeoaeModes, LinearResponsesCancel) {
    const int32_t size = 64;
    std::vector<int32_t> x(size), y(size);
    for (int32_t i = 0; i < size; ++i) {
        x[size_t(i)] = int32_t(1000 * std::sin(0.3 * i) + 17);
        y[size_t(i)] = int32_t(700 * std::cos(0.2 * i) - 5);
    }
    for (int mode = 0; mode < TEOAE_MODES_COUNT; ++mode) {
        const teoae_mode& m = teoae_mode_of(mode);
        std::vector<int32_t> raw(size_t(m.n * size));
        for (int j = 0; j < m.n; ++j)
            for (int32_t i = 0; i < size; ++i)
                raw[size_t(j * size + i)] = m.ch1[j] * x[size_t(i)] + m.ch2[j] * y[size_t(i)];
        std::vector<int32_t> lin(size), res(size);
        teoae_combine(m, raw, size, lin, res);
        for (int32_t i = 0; i < size; ++i) {
            int64_t want = 0;
            for (int j = 0; j < m.n; ++j) want += int64_t(m.linear[j]) * raw[size_t(j * size + i)];
            EXPECT_EQ(lin[size_t(i)], want) << m.name << " " << i;
            if (mode == 0) EXPECT_EQ(res[size_t(i)], x[size_t(i)]) << i;
            else EXPECT_EQ(res[size_t(i)], 0) << m.name << " " << i;
        }
    }
    EXPECT_EQ(teoae_linear_weight_sum(teoae_mode_of(3)), 3);
    EXPECT_EQ(teoae_mode_of(3).m, 3);
    EXPECT_STREQ(teoae_mode_of(99).name, "+1");
}

// The ramps stay inside the buffer: a window ending at the buffer's end (the
// default 6-16 ms at 32 kHz and 512 samples) and one starting before the
// ramp length.
TEST(TeoaeWindow, RampsClippedToBuffer) {
    struct { int32_t start, end, ramp; std::vector<int32_t> want; } cases[] = {
        {2, 16, 4, {500, 750, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}},
        {8, 12, 2, {0, 0, 0, 0, 0, 0, 0, 500, 1000, 1000, 1000, 1000, 1000, 500, 0, 0}},
        {0, 4, 1, {1000, 1000, 1000, 1000, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-5, 40, 0, std::vector<int32_t>(16, 1000)},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> x(16, 1000);
        teoae_window(x, c.start, c.end, c.ramp);
        EXPECT_EQ(x, c.want) << c.start << " " << c.end;
    }
}

TEST(TeoaeRejection, PeakAtTheLimitIsAccepted) {
    const int32_t sweeps = 8;
    const int64_t limit = reject_threshold_counts(1, ADSN, MPSN, sweeps);
    std::vector<int32_t> x(100, 0);
    x[50] = int32_t(-limit);  // the peak is a magnitude
    EXPECT_LE(teoae_peak(x, 10, 60), limit);
    x[50] = int32_t(-limit - 1);
    EXPECT_GT(teoae_peak(x, 10, 60), limit);
    EXPECT_EQ(teoae_peak(x, 51, 200), 0);  // outside the window, end clipped
}

// A = (p + q) sin, B = (p - q) sin: (A + B) / 2 is a sine of p pascals and
// (A - B) / 2 one of q.
TEST(TeoaeResults, EchoNoiseReproOfSines) {
    const int32_t size = 512;
    const double rate = 32000, n = 80;  // 80 sweeps in each of A and B
    const double p = 0.02, q = 0.002;   // Pa
    const double c = n * ADSN * MPSN;   // counts per pascal of the sum
    std::vector<int64_t> a(size), b(size);
    for (int32_t i = 0; i < size; ++i) {
        const double s = std::sin(2 * PI * 16 * i / size);  // 1000 Hz, whole cycles
        a[size_t(i)] = std::llround((p + q) * c * s);
        b[size_t(i)] = std::llround((p - q) * c * s);
    }
    const teoae_results r = teoae_compute(a, b, 0, size, n, ADSN, MPSN, rate);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.echo, 20 * std::log10(p / std::sqrt(2.0) / 2e-5), 0.01);
    EXPECT_NEAR(r.noise, 20 * std::log10(q / std::sqrt(2.0) / 2e-5), 0.01);
    EXPECT_NEAR(r.repro, 100, 0.01);
    // 1 kHz lies in the overall band and the 707-1414 Hz band only.
    EXPECT_NEAR(r.band[0], 99.9, 1e-9);
    EXPECT_NEAR(r.band[2], 99.9, 1e-9);
    EXPECT_EQ(r.band[1], 0);
    EXPECT_EQ(r.band[4], 0);

    // Identical buffers: no noise, so nothing is shown; an empty window too.
    EXPECT_FALSE(teoae_compute(a, a, 0, size, n, ADSN, MPSN, rate).valid);
    EXPECT_FALSE(teoae_compute(a, b, 100, 100, n, ADSN, MPSN, rate).valid);
    // Opposite buffers: reproducibility 0, not negative.
    std::vector<int64_t> minus(a);
    for (auto& v : minus) v = -v;
    EXPECT_EQ(teoae_compute(a, minus, 0, size, n, ADSN, MPSN, rate).repro, 0);
}

// Band edges 707.1 and 5659.9 Hz at 32 kHz and 512 points are bins 11 up to
// 91 (exclusive): strong opposite components in bins 10 and 91 do not count.
TEST(TeoaeResults, BandEdgesInBins) {
    const int32_t size = 512;
    std::vector<int64_t> a(size), b(size);
    for (int32_t i = 0; i < size; ++i) {
        double common = 0;
        for (int k = 11; k < 91; ++k) common += std::cos(2 * PI * k * i / size + k);
        const double edge = 50 * (std::cos(2 * PI * 10 * i / size) + std::cos(2 * PI * 91 * i / size));
        a[size_t(i)] = std::llround(1000 * (common + edge));
        b[size_t(i)] = std::llround(1000 * (common - edge));
    }
    EXPECT_NEAR(teoae_band_repro(a, b, 32000, 707.1, 5659.9), 99.9, 1e-9);
    EXPECT_LT(teoae_band_repro(a, b, 32000, 600, 5800), 50);
    // A buffer that is not a power of two is padded, not refused.
    std::vector<int64_t> c(a.begin(), a.begin() + 500), d(b.begin(), b.begin() + 500);
    EXPECT_GT(teoae_band_repro(c, d, 32000, 707.1, 5659.9), 0);
}

TEST(TeoaeResults, StabilityIsZeroForNegativeCovariance) {
    std::vector<int32_t> x = {1, 5, 2, 8, 3}, y = {2, 10, 4, 16, 6}, z = {-1, -5, -2, -8, -3};
    EXPECT_NEAR(teoae_stability(x, y, 5), 100, 1e-9);
    EXPECT_EQ(teoae_stability(x, z, 5), 0);
    EXPECT_EQ(teoae_stability(x, y, 0), 0);
}

// ============================================================================
// The data file
// ============================================================================
namespace {

// Writes a mode-3 file of 10 pairs of 8 sweeps, as the measurement does.
void write_test_file(const std::string& path, std::vector<int32_t>* a_out, std::vector<int32_t>* b_out) {
    teoae_work& w = g_teo;
    w = teoae_work{};
    w.size = 512;
    w.rate = 32000;
    w.mode = 3;
    w.sweeps = 8;
    w.atten_db = 32.5;
    w.target = 0.3162;
    w.mic_sens = MPSN;
    w.ad_sens = ADSN;
    w.win_start = 192;
    w.win_end = 512;
    w.stimulus_name = "~ssw";
    g_meter.limit_mpa = 1.5;
    g_patient = patient_record{};
    patient_set_field(g_patient.last_name, sizeof g_patient.last_name, "Doe");
    std::vector<int32_t> lin(512), a(512), b(512);
    for (int i = 0; i < 512; ++i) {
        lin[size_t(i)] = int32_t(3e6 * std::sin(i * 0.1));
        a[size_t(i)] = int32_t(2e7 * std::sin(i * 0.05) + 1000 * (i % 7));
        b[size_t(i)] = int32_t(2e7 * std::sin(i * 0.05) - 1000 * (i % 5));
    }
    teoae_writer out;
    ASSERT_EQ(teoae_writer_open(out, path.c_str()), 0);
    ASSERT_EQ(teoae_writer_reference(out, lin), 0);
    ASSERT_EQ(teoae_writer_sums(out, a, b, 10), 0);
    teoae_file_header h;
    h.mode = 3;
    h.stimulus_pa = 0.06324f;
    h.stability = 98.5f;
    h.limit_mpa = 1.5f;
    h.residue_v = 0.001f;
    h.duration_s = 42;
    h.date = "12/15/26";
    h.sweeps_text = "10x8 sweeps";
    h.accept_text = "91% (20/22)";
    ASSERT_EQ(teoae_writer_finish(out, h), 0);
    ASSERT_EQ(teoae_writer_close(out), 0);
    *a_out = a;
    *b_out = b;
}

std::map<std::string, std::string> python_read(const std::string& path) {
    int status = -1;
    const std::string out =
        run_command("/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/oae/tok_reader.py' '" + path + "' 2>&1", &status);
    EXPECT_EQ(test_support::exit_code(status), 0) << out;
    std::map<std::string, std::string> kv;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        if (sp != std::string::npos) kv[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return kv;
}

void put16(std::vector<unsigned char>& bytes, size_t at, int16_t v) {
    bytes[at] = uint8_t(v & 0xFF);
    bytes[at + 1] = uint8_t((v >> 8) & 0xFF);
}

}  // namespace

// Sweep counts 24, 80, 80 for 10 pairs of 8 sweeps in mode 3; read back,
// the level scale uses the 80 sweeps (not 3 x 24 = 72, 0.9 dB off).
TEST(TeoaeFile, WrittenAndReadBack) {
    temp_dir dir;
    const std::string path = dir.file("T.TOK");
    std::vector<int32_t> a, b;
    write_test_file(path, &a, &b);
    teoae_file_data d;
    ASSERT_EQ(teoae_read_file(path.c_str(), &d), 0);
    EXPECT_EQ(d.reference_sweeps, 24);
    EXPECT_EQ(d.summed_sweeps, 80);
    EXPECT_EQ(d.pairs, 10);
    EXPECT_EQ(d.header.size, 512);
    EXPECT_DOUBLE_EQ(d.header.rate, 32000);
    EXPECT_EQ(d.header.mode, 3);
    EXPECT_EQ(d.header.duration_s, 42);
    EXPECT_EQ(d.header.date, "12/15/26");
    EXPECT_EQ(d.header.sweeps_text, "10x8 sweeps");
    EXPECT_EQ(d.header.accept_text, "91% (20/22)");
    EXPECT_FLOAT_EQ(d.header.stability, 98.5f);
    EXPECT_FLOAT_EQ(d.header.limit_mpa, 1.5f);
    EXPECT_FLOAT_EQ(float(d.ad_sens), float(ADSN));
    EXPECT_EQ(d.win_start, 192);
    EXPECT_EQ(d.win_end, 512);
    EXPECT_EQ(d.stimulus_name, "~ssw");
    patient_record p;
    patient_from_block(d.patient, &p);
    EXPECT_STREQ(p.last_name, "Doe");
    // 16-bit records: each value within one step of M32 / M16.
    const double step = 2e7 / 32767 + 2;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(d.a[i], a[i], step) << i;
        EXPECT_NEAR(d.b[i], b[i], step) << i;
    }
    // The independent reader sees the same layout.
    auto kv = python_read(path);
    EXPECT_EQ(kv["sweeps"], "24 80 80");
    EXPECT_EQ(kv["window"], "192 512");
    EXPECT_EQ(kv["mode"], "3");
}

TEST(TeoaeFile, DamagedFilesRefused) {
    temp_dir dir;
    const std::string path = dir.file("T.TOK");
    std::vector<int32_t> a, b;
    write_test_file(path, &a, &b);
    const std::vector<unsigned char> good = read_bytes(path);
    // Record headers follow the index block: blocks N + 1 + r, N = 3 x 2.
    auto record_header = [](int r) { return size_t(512) * (3 * 2 + 1 + r); };
    struct { const char* what; size_t at; int16_t value; int ok; } cases[] = {
        {"no sweeps in record 3", record_header(3) + 8, 0, 0},
        {"no sweeps in record 1", record_header(1) + 8, 0, 0},
        {"other format code", 126, 11112, 0},
        {"record 1 without sensitivities", record_header(1) + 190, 0, 1},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes = good;
        put16(bytes, c.at, c.value);
        if (c.at == record_header(1) + 190) put16(bytes, c.at + 2, 0);
        test_support::write_file(path, std::string(bytes.begin(), bytes.end()));
        teoae_file_data d;
        const int rc = teoae_read_file(path.c_str(), &d);
        EXPECT_EQ(rc == 0, c.ok == 1) << c.what;
        if (rc == 0) {
            EXPECT_DOUBLE_EQ(d.ad_sens, 3276.7) << c.what;
        }
    }
    test_support::write_file(path, "not a tagged file at all");
    teoae_file_data d;
    EXPECT_NE(teoae_read_file(path.c_str(), &d), 0);
    EXPECT_EQ(is_teoae_file(path.c_str(), 0), 0);
}

// ============================================================================
// Whole runs on the simulated ear
// ============================================================================
namespace {

struct run_setup {
    int seed = 1;
    int mode = 0;
    bool emissions = true;
    bool body_noise = true;
    double artifact_rate = 0;
    int sets = 128, sweeps = 8, size = 512;
    double f1 = 300, f2 = 5656.9, time2 = 16;  // the settings refuse 0 for F1 and F2
    double limit = 1;          // mPa
    bool limit_keys = false;   // try the limit keys in the check menu
    bool keep = true;          // "Save the file": Yes; No and then File > Save
    std::string extra_script;  // after the save (viewer)
    int width = 640;           // screen width ("-r")
};

struct run_output {
    run_result run;
    std::map<std::string, std::string> tok;  // the Python reader's results
    double truth_window = 0;                 // emission in the 6-16 ms window, dB SPL
};

std::string tok_name(const temp_dir& dir) {
    for (const std::string& n : dir.names())
        if (n.size() > 4 && n.substr(n.size() - 4) == ".TOK") return n;
    return "";
}

run_output run_teoae(const temp_dir& dir, const run_setup& s) {
    char ini[512];
    snprintf(ini, sizeof ini,
             "[SYSTEM]\nAD_sensitivity = %.0f\n[TEOAE]\nmode = %d\nsets = %d\nsweeps = %d\nsize = %d\n"
             "chk_atten = 40\nAdjust = A\nTarget = 80 dB ppSPL\nF1 = %g\nF2 = %g\nTime2 = %g\nLimit = %g\n",
             ADSN, s.mode, s.sets, s.sweeps, s.size, s.f1, s.f2, s.time2, s.limit);
    dir.file("sobu.ini", ini);
    char sim[256];
    snprintf(sim, sizeof sim, "truth = truth.txt\nseed = %d\nemissions = %s\nnoise_body = %s\nartifact_rate = %g\n",
             s.seed, s.emissions ? "on" : "off", s.body_noise ? "10" : "off", s.artifact_rate);
    dir.file("sim.ini", sim);
    const std::string script =
        "expect \"File\"\n"
        "key T\n"
        "key T\n"
        "expect \"Checking Microphone Fit\" 60000\n" +
        std::string(s.limit_keys ? "key Right 2\n"      // limit keys in the check menu: +2 s, menu still open
                                   "expect \"1.1 mPa\"\n"
                                   "key Home\n"         // 0.8 x the current level (none yet): the floor
                                   "expect \"0.1 mPa\"\n"
                                   "key CtrlRight 2\n"  // +10 s twice: 1.1 mPa for the measurement
                                   "expect \"1.1 mPa\"\n"
                                 : "") +
        "key C\n"
        "expect \"Measured Value\" 60000\n"
        // Four sets of the automatic level loop (at most 10 dB up per set)
        // bring the level from 40 dB attenuation to the target.
        "expect \"Stimulus level has been adjusted\" 60000\n"
        "expect \"Stimulus level has been adjusted\" 60000\n"
        "expect \"Stimulus level has been adjusted\" 60000\n"
        "expect \"Stimulus level has been adjusted\" 60000\n"
        "key C\n"
        "expect \"Accepted\"\n"
        "expect \"Save the file\" 240000\n"
        "snap result.png\n" +
        std::string(s.keep ? "key Y\n"
                             "expect \"Filename:\"\n"
                           : "key N\n"
                             "expect \"Filename:\"\n"
                             "key F\n"
                             "key S\n"  // File > Save: the result under the next automatic name
                             "expect \"Saved as\"\n") +
        s.extra_script;
    run_output out;
    out.run = run_asobu(dir, script, "-r" + std::to_string(s.width));
    const std::string name = tok_name(dir);
    if (!name.empty()) out.tok = python_read(dir.file(name));
    std::istringstream truth(read_file(dir.file("truth.txt")));
    std::string line;
    while (std::getline(truth, line))
        if (line.rfind("window_6_16ms", 0) == 0) out.truth_window = std::stod(line.substr(14));
    return out;
}

double num(const std::map<std::string, std::string>& kv, const char* key) {
    auto it = kv.find(key);
    return it == kv.end() ? NAN : std::stod(it->second);
}

// Noise the simulator's white microphone noise (-20 dB SPL/Hz) gives after
// the response filter (periodic Butterworth: second-order high-pass at f1,
// sixth-order low-pass at f2), for residual weights w (sum of squares) and
// `total` sweeps, dB SPL.
double predicted_noise_db(double f1, double f2, double rate, int weights_squared, double total) {
    const double s0 = 4e-10 * std::pow(10.0, -20 / 10.0);  // Pa^2 / Hz
    double power = 0;
    const int steps = 200000;
    const double df = rate / 2 / steps;
    for (int k = 0; k < steps; ++k) {
        const double f = (k + 0.5) * df;
        double h2 = 1;
        if (f1 > 0) {
            const double r = std::tan(PI * f1 / rate) / std::tan(PI * f / rate);
            h2 = 1 / (1 + r * r * r * r);
        }
        const double l = std::tan(PI * f / rate) / std::tan(PI * f2 / rate);
        h2 /= 1 + std::pow(l, 12);
        power += s0 * h2 * df;
    }
    return 10 * std::log10(power * weights_squared / total / 4e-10);
}

// The TOK name's acceptance text "%.0f%% (%d/%d)": accepted and received.
void accept_counts(const std::string& text, int* accepted, int* received) {
    *accepted = *received = -1;
    const size_t open = text.find('(');
    if (open != std::string::npos) sscanf(text.c_str() + open, "(%d/%d)", accepted, received);
}

}  // namespace

// Mode "+1" with emissions: the echo, with the noise power taken off, is
// the truth's emission in the 6-16 ms window; the buffers reproduce.  The
// viewer draws the same results lines the test drew.
TEST(TeoaeRun, EchoMatchesTheTruth) {
    for (int seed : {1, 2}) {
        temp_dir dir;
        run_setup s;
        s.seed = seed;
        s.limit_keys = seed == 1;
        if (seed == 1)
            s.extra_script = "key V\n"          // View: the viewer of the file just saved
                             "expect \"Echo:\"\n"
                             "snap view.png\n"
                             "key Esc\n";
        const run_output o = run_teoae(dir, s);
        ASSERT_EQ(o.run.status, 0) << o.run.output;
        ASSERT_FALSE(o.tok.empty()) << "no TOK file";
        const double echo = num(o.tok, "echo"), noise = num(o.tok, "noise");
        const double signal = 10 * std::log10(std::pow(10, echo / 10) - std::pow(10, noise / 10));
        EXPECT_NEAR(signal, o.truth_window, 1.5) << "seed " << seed << " echo " << echo << " noise " << noise;
        EXPECT_GE(num(o.tok, "repro"), 90) << "seed " << seed;
        EXPECT_EQ(o.tok.at("sweeps"), "8 512 512");
        EXPECT_EQ(o.tok.at("sweeps_text"), "64x8 sweeps");
        EXPECT_NEAR(num(o.tok, "stability"), 100, 2);
        EXPECT_EQ(read_file(dir.file("sobu.cnt")).substr(0, 6), "    1 ");
        if (seed == 1) {
            // The Echo and Repro lines of info_pane (640 x 480 screen).
            auto region = [&](const char* png) {
                return run_command("/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/oae/png_region.py' '" +
                                   dir.file(png) + "' 282 120 638 150");
            };
            const std::string shown = region("result.png"), viewed = region("view.png");
            EXPECT_EQ(shown, viewed);
            EXPECT_NE(shown.find(' '), std::string::npos);
            EXPECT_NE(shown.substr(shown.find(' ') + 1), "0\n");  // text was drawn there
        }
    }
}

// The results lines at the bottom of info_pane and the stimulus-phase lines
// above them at every screen size: no part of an "Atten:" line is left
// between "Measured Value" and "Echo:" (at 800 x 600 it sat half a line
// above "Echo:").  Rows that must be plain background, between the glyphs
// of the last line kept and those of "Echo:", across info_pane.
TEST(TeoaeRun, NothingLeftAboveTheResultsLines) {
    struct tc {
        int width;
        int y1, y2;  // rows between the glyphs
    };
    const tc cases[] = {
        {640, 115, 117},   // "Measured Value" at 116, "Echo:" at 132 in place of "Atten:"
        {800, 115, 125},   // "Measured Value" at 116, "Echo:" at 140
        {1024, 131, 158},  // "Atten:" at 132 kept, "Echo:" at 173
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.width);
        temp_dir dir;
        run_setup s;
        s.sets = 8;
        s.width = c.width;
        s.extra_script = "snap saved.png\n";
        const run_output o = run_teoae(dir, s);
        ASSERT_EQ(o.run.status, 0) << o.run.output;
        const int left = 7 * c.width / 16 + 1;  // info_pane
        const std::string band =
            run_command("/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/oae/png_region.py' '" + dir.file("saved.png") +
                        "' " + std::to_string(left + 1) + " " + std::to_string(c.y1) + " " +
                        std::to_string(c.width - 3) + " " + std::to_string(c.y2));
        ASSERT_NE(band.find(' '), std::string::npos) << band;
        EXPECT_EQ(band.substr(band.find(' ') + 1), "0\n") << "text left above the results lines";
    }
}

// Mode "+1 +1 +1 -3" cancels the linear response: with emissions off the
// echo is noise (Echo and Noise agree, no reproducibility), and the noise is
// what the microphone noise density gives; with emissions on the nonlinear
// part of the emission reproduces.
namespace {
// Mode 3 on the simulated ear without body noise, F1 1000 Hz.
run_output run_nonlinear(const temp_dir& dir, bool emissions, int sets, int size, double time2) {
    run_setup s;
    s.mode = 3;
    s.emissions = emissions;
    s.body_noise = false;
    s.sets = sets;
    s.sweeps = 16;
    s.size = size;
    s.time2 = time2;
    s.f1 = 1000;
    return run_teoae(dir, s);
}
}  // namespace

// Emissions off, a long window (6-32 ms) for a close noise estimate: the
// echo is noise only.
TEST(TeoaeRun, NonlinearModeCancelsTheLinearPart) {
    temp_dir dir;
    const run_output o = run_nonlinear(dir, false, 64, 1024, 32);
    ASSERT_EQ(o.run.status, 0) << o.run.output;
    ASSERT_FALSE(o.tok.empty());
    const double echo = num(o.tok, "echo"), noise = num(o.tok, "noise");
    // 4 sub-buffers of weight 1 in the residual; 2 x 32 pairs x 16 sweeps.
    EXPECT_NEAR(noise, predicted_noise_db(1000, 5656.9, 32000, 4, 2.0 * 32 * 16), 1.0);
    EXPECT_NEAR(echo, noise, 1.0);
    EXPECT_LE(num(o.tok, "repro"), 30);
}

// Emissions on, the default window where the emission lies: its nonlinear
// part reproduces.
TEST(TeoaeRun, NonlinearModeKeepsTheEmission) {
    temp_dir dir;
    const run_output o = run_nonlinear(dir, true, 128, 512, 16);
    ASSERT_EQ(o.run.status, 0) << o.run.output;
    ASSERT_FALSE(o.tok.empty());
    EXPECT_NEAR(num(o.tok, "noise"), predicted_noise_db(1000, 5656.9, 32000, 4, 2.0 * 64 * 16), 1.0);
    EXPECT_GE(num(o.tok, "repro"), 90);
}

// Artifacts of the simulator are rejected: fewer sets accepted than
// received, and the noise stays near the microphone's floor (tails below
// the limit leak a little), far below what accepting every set gives.
TEST(TeoaeRun, ArtifactsRejected) {
    const double floor_db = predicted_noise_db(20, 5656.9, 32000, 4, 2 * 32 * 8);
    for (double limit : {1.0, 1000.0}) {
        temp_dir dir;
        run_setup s;
        s.mode = 3;
        s.emissions = false;
        s.body_noise = false;
        s.artifact_rate = 3;
        s.f1 = 20;  // keeps the artifacts' 40 Hz
        s.sets = 64;
        s.limit = limit;
        s.keep = limit == 1.0;  // the other result is kept by File > Save
        const run_output o = run_teoae(dir, s);
        ASSERT_EQ(o.run.status, 0) << o.run.output;
        ASSERT_FALSE(o.tok.empty());
        int accepted = 0, received = 0;
        accept_counts(o.tok.at("accept"), &accepted, &received);
        EXPECT_EQ(accepted, 64);
        const double noise = num(o.tok, "noise");
        if (limit == 1.0) {
            EXPECT_GT(received, accepted) << o.tok.at("accept");
            EXPECT_NEAR(noise, floor_db, 2.0);
        } else {
            EXPECT_EQ(received, accepted) << o.tok.at("accept");
            EXPECT_GT(noise, floor_db + 6);
            EXPECT_TRUE(test_support::exists(dir.file("out.tok")));
            EXPECT_EQ(read_file(dir.file("sobu.cnt")).substr(0, 6), "    1 ");
        }
    }
}
