// arenk's hearing calibration: the table (against a known filter and
// against the simulated ear's truth), the calibration file written and read
// back (and by SciPy), the files a reader must refuse, fz1, the
// sensitivities of a stored recording, pair rejection and the limit keys.
#include "threshold/hearcal/hearcal.h"
#include "threshold/hearcal/hearcal_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "caldata/mat.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/screen.h"
#include "signal/stimulus.h"
#include "signal/tfile.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/caldata/test_util.h"
#include "tests/support/files.h"
#include "tests/support/truth.h"

namespace {

constexpr double RATE = 32000;
// A power of two, as hearcal_table requires. At 32000 Hz it gives bins of 15.625 Hz.
constexpr int32_t NPTS = 2048;

// A stimulus with energy in every bin (a sweep), and its response through
// a known circular FIR: y = sweeps * (0.5 x[t - 3] - 0.25 x[t - 4]).
std::vector<int16_t> sweep_stimulus(int32_t n) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    stimulus_settings ss;
    ss.rate = RATE;
    ss.length = n;
    make_builtin_stimulus("~lsw", s, ss);
    return s;
}
std::vector<int32_t> filtered_sum(const std::vector<int16_t>& x, double gain, int sweeps) {
    // The filter is circular because the stimulus buffer is played over and over: the response at
    // the start of a buffer still comes from the end of the one before. Adding n before the
    // subtraction keeps the unsigned index from wrapping below zero.
    const size_t n = x.size();
    std::vector<int32_t> y(n);
    for (size_t t = 0; t < n; t++)
        y[t] = int32_t(std::lround(sweeps * gain * (0.5 * x[(t + n - 3) % n] - 0.25 * x[(t + n - 4) % n])));
    return y;
}
// |0.5 e^{-3iw} - 0.25 e^{-4iw}| at bin k.
double filter_magnitude(size_t k, size_t n) {
    // The magnitude runs from 0.25 at 0 Hz, where the two taps oppose each other, to 0.75 at half
    // the rate, where they add. It has no zero in between, so it can be used as a divisor in the
    // dB comparison.
    const double w = 2 * M_PI * double(k) / double(n);
    return std::abs(0.5 * std::polar(1.0, -3 * w) - 0.25 * std::polar(1.0, -4 * w));
}

hearcal_recording recording_of(const std::vector<int32_t>& tok, const std::vector<int16_t>& stm, float sweeps) {
    hearcal_recording r;
    r.tok = tok;
    r.stm = stm;
    // Pa per count is derived from the other entries as 1 / (MP * AD * sweeps), which lets a
    // reader recover AD or MP from it. With 64 sweeps it is 1 / (5 * 3e5 * 64), about 1.04e-8. The
    // attenuation is 20 dB.
    r.car = {sweeps, 20.f, float(1.0 / (5.0 * 3e5 * sweeps)), 35.f, 0.8f, float(0.1 / 3276.7), 3e5f, 5.f};
    r.car_values = CAR_COUNT;
    r.time = 1765800000;
    return r;
}

}  // namespace

// ---- the table -----------------------------------------------------------------

TEST(HearcalTable, DividesTheAveragedResponseByTheSamplesSentTimesTheirGain) {
    const std::vector<int16_t> x = sweep_stimulus(NPTS);
    struct tc {
        double gain;     // output gain the samples were sent with
        int sweeps;
    };
    for (const tc c : {tc{1.0, 16}, tc{0.25, 7}}) {
        SCOPED_TRACE(c.gain);
        // The converter played x * gain; the sum is of sweeps buffers.
        const std::vector<int32_t> sum = filtered_sum(x, c.gain * 100, c.sweeps);
        // The table must come out as 100 times the filter in both cases. With gain 0.25 and 7
        // sweeps the sum holds 7 * 25 times the filtered samples, and dividing by 7 * 0.25 leaves
        // 100. Forgetting the gain would be 12 dB off, and forgetting the sweeps 17 dB.
        tone_calibration t;
        ASSERT_EQ(hearcal_table(sum, c.sweeps, x, c.gain, RATE, &t), 0);
        EXPECT_EQ(t.npts, NPTS);
        EXPECT_EQ(t.rate, RATE);
        ASSERT_EQ(t.m.size(), size_t(NPTS / 2 + 1));
        // Bins 16 up to 960 cover 250 to 15000 Hz. The ends of the spectrum are left out, and the
        // factor of 100 keeps the rounding to whole counts small against the 0.05 dB allowed.
        for (size_t k = 16; k < size_t(NPTS / 2 - 64); k += 7)
            ASSERT_NEAR(20 * std::log10(t.m[k] / (100 * filter_magnitude(k, NPTS))), 0, 0.05) << k;
    }
}

TEST(HearcalTable, RefusesInputsThatCannotGiveATable) {
    const std::vector<int16_t> x = sweep_stimulus(NPTS);
    const std::vector<int32_t> sum = filtered_sum(x, 1, 4);
    const std::vector<int32_t> odd(1000, 1);
    struct tc {
        const char* what;
        std::span<const int32_t> sum;
        double sweeps, gain, rate;
        std::span<const int16_t> sent;
    };
    const tc cases[] = {
        {"npts not a power of two", odd, 4, 1, RATE, x},
        {"no sweeps", sum, 0, 1, RATE, x},
        {"sweeps NaN", sum, NAN, 1, RATE, x},
        {"gain 0", sum, 4, 0, RATE, x},
        {"rate 0", sum, 4, 1, 0, x},
        {"stimulus too short", sum, 4, 1, RATE, std::span<const int16_t>(x).first(100)},
    };
    for (const tc& c : cases) {
        tone_calibration t;
        // The 7 is a marker: a refused call must return 1 and leave the table it was given as it
        // was.
        t.npts = 7;
        EXPECT_EQ(hearcal_table(c.sum, c.sweeps, c.sent, c.gain, c.rate, &t), 1) << c.what;
        EXPECT_EQ(t.npts, 7) << c.what;
    }
}

// ---- fz1 -------------------------------------------------------------------------

TEST(HearcalFz1, FindsTheValleyInTheClampedBand) {
    constexpr size_t n = 1024;  // 31.25 Hz bins at 32 kHz
    const double df = RATE / double(n);
    // A parabolic valley with its vertex at bin 120.3 (3759.4 Hz).
    std::vector<float> p(n / 2 + 1);
    // The minimum lies between bins 120 and 121. A result within 0.01 bin of 120.3 therefore needs
    // interpolation between bins, and a parabola through three points meets this curve exactly
    // apart from float rounding.
    for (size_t k = 0; k < p.size(); k++) p[k] = float(1 + 0.01 * (double(k) - 120.3) * (double(k) - 120.3));
    struct tc {
        const char* what;
        double lo, hi;
        // 0 means that no fz1 is found. The band from 3760 to 3770 Hz is such a case: it runs from
        // bin 120.32 to 120.64 and holds no whole bin. A band that starts at 4000 Hz, bin 128, has
        // its lowest value at that edge, where only half a bin of accuracy is asked.
        double want;  // Hz; 0: none
        double tol;   // bins
    };
    const tc cases[] = {
        {"inside the band", 2000, 8000, 120.3 * df, 0.01},
        {"band past the spectrum", 2000, 40000, 120.3 * df, 0.01},
        {"band from below 0 Hz", -100, 8000, 120.3 * df, 0.01},
        {"valley below the band: the edge bin, at most half a bin off", 4000, 8000, 128 * df, 0.5},
        {"MinFz above MaxFz", 8000, 2000, 0, 0},
        {"band above Nyquist", 17000, 20000, 0, 0},
        {"band inside one bin gap", 3760, 3770, 0, 0},
        {"NaN band", NAN, 8000, 0, 0},
    };
    for (const tc& c : cases) {
        const double f = hearcal_fz1(p, RATE, n, c.lo, c.hi);
        if (c.want == 0) EXPECT_EQ(f, 0) << c.what;
        else EXPECT_NEAR(f, c.want, c.tol * df) << c.what;
    }
    // Valley at the last bin of the spectrum: the band is clamped to n/2 - 1.
    std::vector<float> q(n / 2 + 1, 1.f);
    // The lowest value sits at bin 512, the last one, but the search may only go to 511, so the
    // answer must stay within half a bin of 511.
    q[n / 2] = 0;
    q[n / 2 - 1] = 0.5f;
    EXPECT_NEAR(hearcal_fz1(q, RATE, n, 1000, RATE), double(n / 2 - 1) * df, 0.5 * df);
    // A spectrum of 10 values is too short for n = 1024 and gives 0.
    EXPECT_EQ(hearcal_fz1(std::span<const float>(q).first(10), RATE, n, 1000, 8000), 0);
}

TEST(HearcalFz1, BecomesTheNotchOnlyWhenAboveZeroAndNoneIsSet) {
    struct tc {
        // A notch already set wins over a new fz1, as 6000 does over 3800. An fz1 of 0 or less
        // changes nothing, so a current value of -1 comes back as it is.
        double current, fz1, want;
    };
    for (const tc c : {tc{0, 3800, 3800}, tc{6000, 3800, 6000}, tc{0, 0, 0}, tc{-1, 0, -1}, tc{0, -5, 0}})
        EXPECT_EQ(hearcal_notch_after(c.current, c.fz1), c.want) << c.current << " " << c.fz1;
}

TEST(HearcalFz1, HoblChngAndTheTrackedPhaseOfD10) {
    // hobl is half an octave below its argument: 6000 / 2^0.5 = 4242.64 Hz.
    EXPECT_NEAR(hearcal_hobl(6000), 4242.64, 0.01);
    struct cc {
        // chng is the distance from notch to fz1 in octaves, log2(fz1 / notch): 12000 against 6000
        // is 1, and 3000 against 6000 is -1. If either is 0 there is no ratio to take, and the
        // result is 0.
        double fz1, notch, want;
    };
    for (const cc c : {cc{6000, 6000, 0}, cc{12000, 6000, 1}, cc{3000, 6000, -1}, cc{0, 6000, 0}, cc{4000, 0, 0}})
        EXPECT_NEAR(hearcal_chng(c.fz1, c.notch), c.want, 1e-9) << c.fz1 << " " << c.notch;
    // Phases in cycles, one check: the first is taken as it is, each next one
    // within half a cycle of the one before.
    struct dc {
        double phi, want_cycles;
    };
    double kept = 0;
    const dc steps[] = {{-0.4, -0.4}, {0.45, -0.55}, {0.3, -0.7}, {-0.2, -0.2}, {2.1, 0.1}};
    // The order of the steps matters because kept carries the phase from one call to the next.
    // After -0.4, a phase of 0.45 is read as -0.55, since that is 0.15 cycle away and not 0.85.
    // From -0.7, the value -0.2 is exactly half a cycle off and stays as it is. The return value
    // is in hundredths of a cycle, while kept is in cycles.
    for (const dc& d : steps) {
        EXPECT_NEAR(hearcal_d10(d.phi, &kept), d.want_cycles * 100, 1e-9) << d.phi;
        EXPECT_NEAR(kept, d.want_cycles, 1e-12);
    }
}

// ---- sensitivities of a stored recording ------------------------------------------------

TEST(HearcalSensitivities, TakeTheFileOnlyWhenUsable) {
    // The working values differ from those in the cases, so a result that mixes the two sources
    // shows up.
    hearcal_sensitivities working;
    working.adsn = 111;
    working.mpsn = 0.5;
    working.sweeps = 3;
    using car = std::array<float, CAR_COUNT>;
    // sweeps, atten, ppc, temp, diam, da term, AD, MP
    const float ppc = float(1.0 / (5.0 * 3e5 * 64));
    // A missing AD follows from the rest: 1 / (MP * ppc * sweeps) = 1 / (5 * ppc * 64) = 3e5, and
    // a missing MP likewise from AD. Without a usable ppc neither can be derived, and then the
    // whole recording is passed over, even though its MP of 5 is good.
    struct tc {
        const char* what;
        car values;
        int count;
        bool from_file;
        double ad, mp, da;
    };
    const tc cases[] = {
        {"complete", {64, 20, ppc, 35, .8f, 3e-5f, 3e5f, 5}, 8, true, 3e5, 5, 3e-5},
        {"short car keeps the working values", {64, 20, ppc, 35, .8f, 3e-5f, 3e5f, 5}, 7, false, 111, 0.5, 0},
        {"AD 0 derived from MP and Pa per count", {64, 20, ppc, 35, .8f, 3e-5f, 0, 5}, 8, true, 3e5, 5, 3e-5},
        {"MP NaN derived from AD", {64, 20, ppc, 35, .8f, 3e-5f, 3e5f, NAN}, 8, true, 3e5, 5, 3e-5},
        {"AD 0 and Pa per count 0", {64, 20, 0, 35, .8f, 3e-5f, 0, 5}, 8, false, 111, 0.5, 0},
        {"sweeps 0", {0, 20, ppc, 35, .8f, 3e-5f, 3e5f, 5}, 8, false, 111, 0.5, 0},
        {"sweeps not whole", {2.5f, 20, ppc, 35, .8f, 3e-5f, 3e5f, 5}, 8, false, 111, 0.5, 0},
        {"DA term 0 reads as 9.65e-6", {64, 20, ppc, 35, .8f, 0, 3e5f, 5}, 8, true, 3e5, 5, 9.65e-6},
        {"DA term above 1 reads as 9.65e-6", {64, 20, ppc, 35, .8f, 2, 3e5f, 5}, 8, true, 3e5, 5, 9.65e-6},
    };
    for (const tc& c : cases) {
        hearcal_recording r;
        r.car = c.values;
        r.car_values = c.count;
        const hearcal_sensitivities s = hearcal_recording_sensitivities(r, working);
        EXPECT_EQ(s.from_file, c.from_file) << c.what;
        EXPECT_NEAR(s.adsn, c.ad, c.ad * 1e-5) << c.what;
        EXPECT_NEAR(s.mpsn, c.mp, c.mp * 1e-5) << c.what;
        // from_file covers the whole set: sweeps come from the recording along with AD and MP, or
        // stay at the working 3 along with them. The tolerances are relative because the file
        // stores floats.
        if (c.from_file) {
            EXPECT_EQ(s.sweeps, 64) << c.what;
            EXPECT_NEAR(s.da_term, c.da, c.da * 1e-5) << c.what;
        } else {
            EXPECT_EQ(s.sweeps, 3) << c.what;
        }
    }
}

// ---- the file ----------------------------------------------------------------------

struct HearcalFile : ::testing::Test {
    test_support::temp_dir dir;
    std::string path(const char* name) const { return dir.path + "/" + name; }
};

TEST_F(HearcalFile, WrittenAndReadBackAlsoBySciPy) {
    const std::vector<int16_t> x = sweep_stimulus(NPTS);
    hearcal_file f;
    f.kind = HEARCAL_PROBE;
    f.signature_value = 2;
    f.rate = int32_t(RATE);
    f.npts = NPTS;
    f.info = "left ear, second try";
    f.mesg = "15-Dec-26";
    f.time_s = 93;
    // The two recordings differ in filter gain and in sweeps, so a reader that swapped or repeated
    // them would fail the comparisons below.
    f.recordings.push_back(recording_of(filtered_sum(x, 3, 64), x, 64));
    f.recordings.push_back(recording_of(filtered_sum(x, 7, 32), x, 32));
    const std::string p = path("out.cal");
    ASSERT_EQ(hearcal_write(p.c_str(), f), HEARCAL_OK);

    hearcal_file g;
    ASSERT_EQ(hearcal_read(p.c_str(), false, &g), HEARCAL_OK);
    EXPECT_EQ(g.kind, HEARCAL_PROBE);
    EXPECT_EQ(g.signature_value, 2);
    EXPECT_EQ(g.rate, f.rate);
    EXPECT_EQ(g.npts, f.npts);
    EXPECT_EQ(g.info, f.info);
    EXPECT_EQ(g.mesg, f.mesg);
    EXPECT_EQ(g.time_s, 93);
    EXPECT_FALSE(g.older_form);
    ASSERT_EQ(g.recordings.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(g.recordings[i].tok, f.recordings[i].tok);
        EXPECT_EQ(g.recordings[i].stm, f.recordings[i].stm);
        EXPECT_EQ(g.recordings[i].car, f.recordings[i].car);
        EXPECT_EQ(g.recordings[i].car_values, CAR_COUNT);
        EXPECT_EQ(g.recordings[i].time, f.recordings[i].time);
    }
    // Read as a hearing calibration, the probe file is refused. g still holds the first read,
    // because a refused read leaves its output untouched, and the table below is built from it.
    EXPECT_EQ(hearcal_read(p.c_str(), true, &g), HEARCAL_ERR_NOT_HEARING);

    // The table rebuilt from the file equals the one from the recording.
    hearcal_sensitivities working;
    tone_calibration from_file, direct;
    ASSERT_EQ(hearcal_table_of_file(g, 1, working, {}, &from_file), 0);
    // The gain is 1.0 because the recording stores the samples as they were sent. Both tables come
    // from the same integers by the same arithmetic, so they must be equal to the last bit.
    ASSERT_EQ(hearcal_table(f.recordings[1].tok, 32, x, 1.0, RATE, &direct), 0);
    EXPECT_EQ(from_file.m, direct.m);

    // The skip returns from the test, so it stands after the checks that need no SciPy; those have
    // run either way.
    if (!caltest::have_scipy()) GTEST_SKIP() << "no SciPy";
    int status = 0;
    const std::string out = test_support::run_command(
        "/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/threshold/read_hearcal.py' '" + p + "' 40 300 700 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream in(out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_GE(lines.size(), 13u) << out;
    EXPECT_EQ(lines[0], "order PROBE_CAL rate npts info tok1 car1 stm1 tim1 tok2 car2 stm2 tim2 mesg time");
    EXPECT_EQ(lines[1], "sig PROBE_CAL 2");
    EXPECT_EQ(lines[2], "rate 32000");
    EXPECT_EQ(lines[3], "npts 2048");
    // Text is stored at a fixed width and padded with spaces, which SciPy does not strip: info
    // takes 132 characters, of which 20 are used here, and mesg takes 48, of which 9 are used.
    EXPECT_EQ(lines[4], "info '" + std::string("left ear, second try") + std::string(132 - 20, ' ') + "'");
    EXPECT_EQ(lines[5], "mesg '15-Dec-26" + std::string(48 - 9, ' ') + "'");
    EXPECT_EQ(lines[6], "time 93");
    EXPECT_EQ(lines[7], "rec 1 64 1765800000");
    // SciPy's table of recording 2 (numpy FFT in double) against ours.
    int compared = 0;
    for (const std::string& l : lines) {
        int k = 0, bin = 0;
        double v = 0;
        // Lines that do not parse as a table row, and rows of recording 1, are passed over. The
        // final count of 3, one for each bin asked for on the command line, keeps a script that
        // printed no table from passing.
        if (std::sscanf(l.c_str(), "table %d %d %lf", &k, &bin, &v) != 3 || k != 2) continue;
        EXPECT_NEAR(20 * std::log10(direct.m[size_t(bin)] / v), 0, 0.01) << l;
        compared++;
    }
    EXPECT_EQ(compared, 3);
}

// A file built item by item, for the cases a reader must refuse.
struct item_writer {
    std::string path;
    mat_file f;
    explicit item_writer(const std::string& p) : path(p), f(mat_open_create(p.c_str())) {}
};

TEST_F(HearcalFile, BadFilesAreRefusedWithTheirMessage) {
    const std::vector<int32_t> tok(NPTS, 5);
    const std::vector<int32_t> tok_odd(1000, 5);
    const std::vector<int16_t> stm(NPTS, 3);
    using build = std::function<void(int fd)>;
    // Writes the three items that open a calibration file. The signature is the item's name,
    // stored as a short, and each case then adds or spoils one thing.
    auto header = [](int fd, const char* sig, int32_t rate, int16_t npts) {
        mat_write_short(fd, sig, 1);
        mat_write_int_array(fd, "rate", &rate, 1);
        mat_write_short(fd, "npts", npts);
    };
    struct tc {
        const char* what;
        build make;        // null: no file at all
        bool hearing_only;
        int status;
    };
    const tc cases[] = {
        {"missing file", nullptr, false, HEARCAL_ERR_OPEN},
        {"not an item file", [](int fd) { mat_write_bytes(fd, "hello, this is text\n", 20); }, false,
         HEARCAL_ERR_NOT_CAL},
        {"asobu's calibration", [&](int fd) { header(fd, "SOBU_CAL", 32000, NPTS); }, false,
         HEARCAL_ERR_NOT_RENK},
        {"probe file where a hearing one is needed", [&](int fd) {
             header(fd, "PROBE_CAL", 32000, NPTS);
             mat_write_int_array(fd, "tok1", tok.data(), tok.size());
         }, true, HEARCAL_ERR_NOT_HEARING},
        {"npts not a power of two", [&](int fd) {
             // The tok item has exactly the 1000 values that npts states, so the length agrees and
             // only the size that is not a power of two is left to refuse.
             header(fd, "HEAR_CAL", 32000, 1000);
             mat_write_int_array(fd, "tok1", tok_odd.data(), tok_odd.size());
         }, false, HEARCAL_ERR_VALUES},
        {"npts 0", [&](int fd) { header(fd, "HEAR_CAL", 32000, 0); }, false, HEARCAL_ERR_VALUES},
        {"npts negative", [&](int fd) { header(fd, "HEAR_CAL", 32000, -2048); }, false, HEARCAL_ERR_VALUES},
        {"rate 0", [&](int fd) {
             header(fd, "HEAR_CAL", 0, NPTS);
             mat_write_int_array(fd, "tok1", tok.data(), tok.size());
         }, false, HEARCAL_ERR_VALUES},
        {"no rate", [&](int fd) {
             mat_write_short(fd, "HEAR_CAL", 1);
             mat_write_short(fd, "npts", NPTS);
             mat_write_int_array(fd, "tok1", tok.data(), tok.size());
         }, false, HEARCAL_ERR_VALUES},
        {"tok shorter than npts", [&](int fd) {
             // Only 1024 of the 2048 values announced by npts are written. The item itself is
             // intact, unlike in the next case, where the file is cut 100 bytes short and the last
             // 25 values are missing.
             header(fd, "HEAR_CAL", 32000, NPTS);
             mat_write_int_array(fd, "tok1", tok.data(), 1024);
         }, false, HEARCAL_ERR_VALUES},
        {"file ends inside tok1", [&](int fd) {
             header(fd, "HEAR_CAL", 32000, NPTS);
             mat_write_int_array(fd, "tok1", tok.data(), tok.size());
             ::ftruncate(fd, ::lseek(fd, 0, SEEK_CUR) - 100);
         }, false, HEARCAL_ERR_VALUES},
        {"signature of another kind", [&](int fd) {
             // The name is right but the item is a double and not a short, so the signature is not
             // recognised.
             mat_write_double(fd, "HEAR_CAL", 1);
         }, false, HEARCAL_ERR_NOT_CAL},
    };
    for (const tc& c : cases) {
        const std::string p = path("bad.cal");
        // The cases share one path. Without the removal, the case of a missing file could find
        // what an earlier run of the loop had left.
        std::remove(p.c_str());
        if (c.make) {
            // The writer lives only in this block and is gone before hearcal_read opens the same
            // path.
            item_writer w(p);
            ASSERT_TRUE(w.f.ok());
            c.make(w.f.fd);
        }
        hearcal_file out;
        // A marker: a refused file must leave the caller's structure as it was, whatever part of
        // it had been read by then.
        out.rate = 777;
        const int st = hearcal_read(p.c_str(), c.hearing_only, &out);
        EXPECT_EQ(st, c.status) << c.what << ": " << hearcal_error_text(st);
        EXPECT_EQ(out.rate, 777) << c.what;
    }
    EXPECT_STREQ(hearcal_error_text(HEARCAL_ERR_NOT_HEARING), "Not a valid HEARING calibration file");
    EXPECT_STREQ(hearcal_error_text(HEARCAL_ERR_NOT_RENK), "Not a valid RENK calibration file");
}

TEST_F(HearcalFile, StoredValuesThatAreUnusableKeepTheWorkingSensitivities) {
    // A file whose car says AD 0, MP 0 and Pa per count 0: it reads, its
    // recording gives no sensitivities and no table.
    const std::vector<int16_t> x = sweep_stimulus(NPTS);
    hearcal_file f;
    f.kind = HEARCAL_HEARING;
    f.rate = int32_t(RATE);
    f.npts = NPTS;
    f.recordings.push_back(recording_of(filtered_sum(x, 1, 8), x, 8));
    // With Pa per count also 0, neither AD nor MP can be derived from the other. Writing and
    // reading still succeed, since it is the use of the values that is refused and not the file.
    f.recordings[0].car[CAR_AD] = 0;
    f.recordings[0].car[CAR_MP] = 0;
    f.recordings[0].car[CAR_PA_PER_COUNT] = 0;
    const std::string p = path("zero.cal");
    ASSERT_EQ(hearcal_write(p.c_str(), f), HEARCAL_OK);
    hearcal_file g;
    ASSERT_EQ(hearcal_read(p.c_str(), true, &g), HEARCAL_OK);
    hearcal_sensitivities working;
    working.adsn = 1234;
    working.mpsn = 0.5;
    const hearcal_sensitivities s = hearcal_recording_sensitivities(g.recordings[0], working);
    EXPECT_FALSE(s.from_file);
    EXPECT_EQ(s.adsn, 1234);
    EXPECT_EQ(s.mpsn, 0.5);
    tone_calibration t;
    EXPECT_EQ(hearcal_table_of_file(g, 0, working, {}, &t), 1);
}

TEST_F(HearcalFile, TheOlderTaggedFormIsReadAndOtherTaggedFilesAreNot) {
    struct tc {
        const char* record_name;
        int16_t format;
        bool hearing_only;
        int status;
    };
    const tc cases[] = {{"HEAR_CAL", TFILE_FORMAT_CODE, true, HEARCAL_OK},
                        {"DPOAE.CAL", TFILE_FORMAT_CODE, false, HEARCAL_ERR_NOT_RENK},
                        {"PROBE_CAL", TFILE_FORMAT_CODE, true, HEARCAL_ERR_NOT_HEARING},
                        {"HEAR_CAL", 12345, true, HEARCAL_ERR_NOT_TOKEN}};
    std::vector<int16_t> data(1024);
    // The samples run from -100 to 99, so data[0] is -100 and data[150] is 50. The peak of 100 is
    // what TFR_MAX16 is set to below.
    for (size_t i = 0; i < data.size(); i++) data[i] = int16_t(int(i % 200) - 100);
    for (const tc& c : cases) {
        const std::string p = path("older.cal");
        {
            int st = 0;
            tfile_ptr t = tfile_create(p.c_str(), &st);
            ASSERT_TRUE(t) << st;
            tfile_record_setup setup;
            setup.records = 1;
            setup.samples = 1024;
            setup.rate = 32000;
            ASSERT_EQ(tfile_init_records(*t, setup), TFILE_OK);
            tfile_set_record_name(*t, c.record_name);
            tfile_put16(t->header.data(), TFH_FORMAT, c.format);
            tfile_put16(t->record.data(), TFR_SWEEPS, 16);
            // The older form keeps 16-bit samples and the peak of the 32-bit sum they were reduced
            // from. Reading scales them back by 400 / 100 = 4, which turns -100 into -400 and 50
            // into 200.
            tfile_put32(t->record.data(), TFR_MAX32, 400);
            tfile_put16(t->record.data(), TFR_MAX16, 100);
            tfile_putf(t->record.data(), TFR_AD_SENS, 3e5f);
            tfile_putf(t->record.data(), TFR_MIC_SENS, 0.05f);
            ASSERT_GT(tfile_write_record(*t, data, 1), 0);
            ASSERT_EQ(tinit(*t), TFILE_OK);
            ASSERT_EQ(tfile_close(t), TFILE_OK);
        }
        hearcal_file f;
        EXPECT_EQ(hearcal_read(p.c_str(), c.hearing_only, &f), c.status) << c.record_name << " " << c.format;
        if (c.status != HEARCAL_OK) continue;
        EXPECT_TRUE(f.older_form);
        EXPECT_EQ(f.rate, 32000);
        EXPECT_EQ(f.npts, 1024);
        ASSERT_EQ(f.recordings.size(), 1u);
        EXPECT_EQ(f.recordings[0].tok[0], -400);  // scaled by max32 / max16
        EXPECT_EQ(f.recordings[0].tok[150], 200);
        const hearcal_sensitivities s = hearcal_recording_sensitivities(f.recordings[0], {});
        EXPECT_TRUE(s.from_file);
        EXPECT_FLOAT_EQ(float(s.adsn), 3e5f);
        EXPECT_FLOAT_EQ(float(s.mpsn), 0.05f);
        EXPECT_EQ(s.sweeps, 16);
    }
}

namespace {
// The prompt callbacks take no context argument, so the count is kept in a global. Each test case
// must reset it before its call.
int g_prompts_asked = 0;
int count_ask(const char*, const char*) { return ++g_prompts_asked, 0; }
int count_retype(const char*, const char*, char*, std::size_t) { return ++g_prompts_asked, 0; }
void no_op() {}
int no_stop() { return 0; }
}  // namespace

TEST_F(HearcalFile, ANamedStimulusIsLoadedAttenuatedAndNeverAskedForInABatchRun) {
    const std::vector<int16_t> x = sweep_stimulus(NPTS);
    hearcal_file f;
    f.kind = HEARCAL_HEARING;
    f.rate = int32_t(RATE);
    f.npts = NPTS;
    // The recording is stored without samples, so the stimulus can only come from the name in the
    // file, and its level from the stored 20 dB.
    f.recordings.push_back(recording_of(filtered_sum(x, 1, 8), {}, 8));  // 20 dB stored
    const stimulus_prompts counting = {count_ask, count_retype, no_op, no_op, no_stop};
    // A built-in name loads without a question. A name that cannot be opened fails with 1 in both
    // modes, but the user is asked only outside a batch run, where somebody is there to answer.
    struct tc {
        const char* name;
        bool batch;
        int status;
        bool asked;
    };
    const tc cases[] = {{"~lsw", true, 0, false},
                        {"NOFILE.STM", true, 1, false},
                        {"NOFILE.STM", false, 1, true}};
    for (const tc& c : cases) {
        f.stimulus_name = c.name;
        const std::string p = path("named.cal");
        ASSERT_EQ(hearcal_write(p.c_str(), f), HEARCAL_OK);
        hearcal_file g;
        ASSERT_EQ(hearcal_read(p.c_str(), true, &g), HEARCAL_OK);
        EXPECT_EQ(g.stimulus_name, c.name);
        EXPECT_TRUE(g.recordings[0].stm.empty());
        g_prompts_asked = 0;
        std::vector<int16_t> sent;
        EXPECT_EQ(hearcal_file_stimulus(g, 0, c.batch, &counting, &sent), c.status) << c.name << c.batch;
        EXPECT_EQ(g_prompts_asked > 0, c.asked) << c.name << c.batch;
        if (c.status != 0) continue;
        ASSERT_EQ(sent.size(), size_t(NPTS));
        // 20 dB is a factor of 10. Half is added and the fraction cut towards zero, so the signs
        // are not treated alike: 37 becomes trunc(4.2) = 4, while -37 becomes trunc(-3.2) = -3.
        for (size_t i = 0; i < sent.size(); i += 97)
            ASSERT_EQ(sent[i], int16_t(std::trunc(x[i] / 10.0 + 0.5))) << i;
    }
}

// ---- pairs and limit keys --------------------------------------------------------------

TEST(HearcalPairs, RejectionAndLimitKeys) {
    const std::vector<int32_t> a = {10, -20, 30, 0}, b = {10, -20, 70, 0};  // peak difference 40
    struct tc {
        double limit;
        int32_t sweeps;
        bool rejected;
    };
    // The difference of 40 is divided by the sweeps before it is judged: with 4 sweeps the level
    // is 10, which passes a limit of 10 and fails 9.9. With one sweep it is 40 and fails a limit
    // of 20. A limit of 0 or below turns rejection off, but the level is still reported.
    for (const tc c : {tc{0, 4, false}, tc{10, 4, false}, tc{9.9, 4, true}, tc{-1, 4, false}, tc{20, 1, true}}) {
        double level = 0;
        EXPECT_EQ(hearcal_pair_rejected(a, b, c.limit, c.sweeps, &level), c.rejected) << c.limit << " " << c.sweeps;
        EXPECT_EQ(level, 40.0 / c.sweeps);
    }
    struct kc {
        int key;
        double limit, level, want;
    };
    // Home and End take the limit from the level of the last pair, here 12.6, giving 10 below it
    // and 13 above it. The arrows move the limit by 2, or by 20 with Ctrl, and stop at 0, so 1 - 2
    // gives 0. Another key leaves the limit alone.
    const kc keys[] = {{KEY_HOME, 50, 12.6, 10},  {KEY_END, 50, 12.6, 13},  {KEY_RIGHT, 5, 0, 7},
                       {KEY_LEFT, 5, 0, 3},       {KEY_LEFT, 1, 0, 0},      {KEY_CTRL_RIGHT, 5, 0, 25},
                       {KEY_CTRL_LEFT, 30, 0, 10}, {KEY_CTRL_LEFT, 5, 0, 0}, {'x', 5, 9, 5}};
    for (const kc& k : keys)
        EXPECT_EQ(hearcal_limit_key(k.key, k.limit, k.level), k.want) << k.key << " " << k.limit;
}

// ---- a calibration on the simulated ear ---------------------------------------------------

struct HearcalSim : ::testing::Test {
    test_support::temp_dir dir;
    std::string truth_path;
    engine_sensitivities sens;

    void SetUp() override {
        // Static, so the backend is registered once per process however many tests use the
        // fixture.
        static const int registered = io_register_backend(io_sim_backend());
        ASSERT_TRUE(registered == 0 || registered == 3) << registered;
        sim_set("latency", "0");
        truth_path = dir.path + "/truth.txt";
        ASSERT_EQ(sim_set("truth", truth_path.c_str()), 0);
        ASSERT_EQ(sim_set("mic_sens", "5"), 0);
        ASSERT_EQ(engine_setup(ENGINE_THRESHOLD), DSP_OK);
        ASSERT_EQ(engine_init_device("Simulated ear", &sens), DSP_OK);
        char name[128] = "";
        // Confirms that the engine opened the simulated ear and no other device, without which the
        // truth file would say nothing about the recording.
        ASSERT_EQ(dev_name(dsp_device(), name, sizeof name), 0);
        ASSERT_STREQ(name, "Simulated ear");
    }
    void TearDown() override {
        dsp_run(1);
        // The truth path lies in dir, which is removed after this call, so the simulator is
        // pointed away from it while the directory still exists.
        sim_set("truth", "none");
    }
};

TEST_F(HearcalSim, TheTableEqualsTheTruthsTransferOfSource1AtEveryAttenuation) {
    const std::vector<int16_t> loaded = sweep_stimulus(NPTS);
    // Two attenuations: the table is of the samples actually sent, so it
    // does not move with the attenuation.
    for (double atten : {30.0, 33.0}) {
        SCOPED_TRACE(atten);
        std::vector<int16_t> sent;
        // sent receives the samples after attenuation. They, and not the loaded ones, go into
        // hearcal_table below with a gain of 1.0.
        ASSERT_EQ(hearcal_load_channel_a(loaded, atten, &sent), 0);
        hearcal_recording_setup s;
        s.npts = NPTS;
        s.rate = RATE;
        s.sets = 8;
        s.sweeps = 32;
        s.skip = 2;
        // A limit far above the simulated ear's noise: every pair is taken.
        s.limit_counts = 1e6;
        int steps = 0;
        s.ctx = &steps;
        // Called once for each pair of buffers, so 8 sets give 4 calls. It returns 1 on a rejected
        // pair, which would end the run, so an unexpected rejection does not go unnoticed.
        s.step = [](void* ctx, hearcal_progress& p) {
            ++*static_cast<int*>(ctx);
            return p.rejected ? 1 : 0;
        };
        hearcal_recorded rec;
        ASSERT_EQ(hearcal_record(s, &rec), HEARCAL_REC_DONE);
        EXPECT_EQ(s.rate, RATE);
        EXPECT_EQ(steps, 4);
        EXPECT_EQ(rec.buffers, 8);
        EXPECT_EQ(rec.sweeps, 256);
        EXPECT_FALSE(rec.clipped);
        const test_support::truth t = test_support::read_truth(truth_path);
        ASSERT_EQ(t.num("clipped_samples"), 0);
        tone_calibration table;
        ASSERT_EQ(hearcal_table(rec.sum, rec.sweeps, sent, 1.0, RATE, &table), 0);

        // The truth in the same units: Pa per volt at the microphone x V/Pa x
        // accumulator counts per volt / 16-bit counts per volt.
        const double scale = t.num("mic_sens") * sens.ad_counts_per_volt[0] / sens.da_counts_per_volt;
        int compared = 0;
        for (const auto& row : t.rows.at("transfer")) {
            const double f = std::stod(row[0]);
            if (f < 250 || f > 8000) continue;
            // The truth's frequencies need not lie on this bin grid. 1000 Hz is exactly bin 64 and
            // is compared, while 1010 Hz would round to bin 65, 5.6 Hz away, and be skipped.
            const int k = int(std::lround(f * NPTS / RATE));
            if (std::fabs(k * RATE / NPTS - f) > 0.01) continue;  // the truth's grid point on our bin
            const double truth = std::abs(std::complex<double>(std::stod(row[1]), std::stod(row[2]))) * scale;
            EXPECT_NEAR(20 * std::log10(table.m[size_t(k)] / truth), 0, 0.5) << f << " Hz";
            compared++;
        }
        // Guards against a frequency filter that skips everything, which would let the loop pass
        // without a single comparison.
        EXPECT_GT(compared, 100);
    }
}

TEST_F(HearcalSim, EscapeWhileRecordingAbortsAndAStrictLimitRejects) {
    const std::vector<int16_t> loaded = sweep_stimulus(NPTS);
    std::vector<int16_t> sent;
    ASSERT_EQ(hearcal_load_channel_a(loaded, 30, &sent), 0);
    hearcal_recording_setup s;
    s.npts = NPTS;
    s.rate = RATE;
    s.sweeps = 4;
    // A limit far below the ear's noise: no pair passes, and the run gives
    // up after 3 pairs.
    s.limit_counts = 0.001;
    s.max_pairs = 3;
    int rejected = 0;
    s.ctx = &rejected;
    // Returning 0 lets the run go on after a rejection, so it is max_pairs that ends it. The count
    // kept through ctx must then be 3.
    s.step = [](void* ctx, hearcal_progress& p) {
        *static_cast<int*>(ctx) += p.rejected;
        return 0;
    };
    hearcal_recorded rec;
    EXPECT_EQ(hearcal_record(s, &rec), HEARCAL_REC_ABORTED);
    EXPECT_EQ(rejected, 3);
    EXPECT_TRUE(rec.sum.empty());
    EXPECT_FALSE(dsp_is_running());

    hearcal_recording_setup e = s;
    e.max_pairs = 0;
    // A limit of 0 turns rejection off and max_pairs no longer counts, so the wait callback alone
    // can end this run.
    e.limit_counts = 0;
    e.wait = [](void*, hearcal_progress&) { return 1; };  // Esc at the first poll
    EXPECT_EQ(hearcal_record(e, &rec), HEARCAL_REC_ABORTED);
    EXPECT_FALSE(dsp_is_running());

    // A limit raised by keys while the first buffers record judges the pairs
    // that follow: the strict start no longer rejects them.
    hearcal_recording_setup k = s;
    k.step = nullptr;
    k.wait = [](void*, hearcal_progress& p) {
        // The first poll makes the limit (0.001 + 20) * 1000 = 20001 counts, well before the first
        // pair is judged. max_pairs is still 3, copied from s, so rejections would have ended the
        // run as aborted.
        p.limit_counts = hearcal_limit_key(KEY_CTRL_RIGHT, p.limit_counts, p.level_counts) * 1000;
        return 0;
    };
    EXPECT_EQ(hearcal_record(k, &rec), HEARCAL_REC_DONE);
    EXPECT_GT(rec.limit_counts, 1000);
    EXPECT_EQ(rec.buffers, 4);
}

