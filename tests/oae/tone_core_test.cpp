// The tone generator's core: grid rules, the sweep-set plan, the drive
// amplitude and its limits, synthesis, DC removal, read-outs and the
// calibration rules, each against values worked out by hand.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "oae/tone/tone.h"

namespace {

struct snap_case {
    double f, rate;
    int32_t size;
    double want;
};

TEST(ToneCore, FrequencySnapsToABinInsideTheBand) {
    const snap_case cases[] = {
        {1000, 32000, 2048, 1000},          // bin 64
        {1010, 32000, 2048, 1015.625},      // 64.64 rounds to bin 65
        {1007.8125, 32000, 2048, 1015.625}, // 64.5: halves go up
        {1007.8, 32000, 2048, 1000},        // 64.4992
        {16000, 32000, 2048, 15984.375},    // rate / 2: one bin inside
        {20000, 32000, 2048, 15984.375},    // above rate / 2: no alias
        {0, 32000, 2048, 15.625},           // bin 0 is DC: one bin up
        {-500, 32000, 2048, 15.625},
        {7.8, 32000, 2048, 15.625},         // rounds to bin 0
        {NAN, 32000, 2048, 15.625},
        {1000, 44100, 1000, 23 * 44.1},     // 22.68 bins of 44.1 Hz
        {30000, 44100, 1000, 499 * 44.1},   // limited to bin 1000 / 2 - 1
        {1000, 44100, 999, 23 * 44100.0 / 999},
    };
    for (const snap_case& c : cases)
        EXPECT_DOUBLE_EQ(tone_snap_frequency(c.f, c.rate, c.size), c.want)
            << c.f << " Hz at " << c.rate << " Hz, " << c.size << " points";

    // Whatever is asked, the tone lies strictly inside (0, rate / 2) on a bin.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> freq(-1e5, 1e5);
    for (int32_t size : {128, 1000, 2048, 16383}) {
        for (double rate : {8000.0, 32000.0, 96000.0}) {
            for (int i = 0; i < 200; ++i) {
                const double f = tone_snap_frequency(freq(rng), rate, size);
                const double bins = f * size / rate;
                EXPECT_GT(f, 0);
                EXPECT_LT(f, rate / 2);
                EXPECT_NEAR(bins, std::round(bins), 1e-9);
            }
        }
    }
}

TEST(ToneCore, DurationIsWholeBuffers) {
    const double b = 2048 / 32000.0;  // 64 ms
    const struct {
        double d, want;
    } cases[] = {
        {0.01, b},      // below one buffer: one buffer
        {0, b},
        {-1, b},
        {NAN, b},
        {1, 16 * b},    // 15.625 buffers
        {1.5 * b, 2 * b},
        {1.49 * b, b},
        {10, 156 * b},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(tone_snap_duration(c.d, 32000, 2048), c.want) << c.d;
}

TEST(ToneCore, SetPlan) {
    // Durations given as sweeps (N) at 32000 Hz and 2048 points.
    auto plan = [](double sweeps, int32_t max) { return tone_set_plan(sweeps * 2048 / 32000.0, 32000, 2048, max); };
    const struct {
        double n;
        int32_t max, sets, sweeps;
    } cases[] = {
        {16, 32000, 1, 16},
        {31999.4, 32000, 1, 31999},
        {32000, 32000, 2, 16000},
        {64000, 32000, 2, 32000},
        {64001, 32000, 3, 21334},   // more than twice, at most three times: 3 sets
        {96000, 32000, 3, 32000},
        {96001, 32000, 4, 24000},
        {0.2, 32000, 1, 1},         // less than one sweep still plays one
        {16, TONE_MAX_SET_SWEEPS, 1, 16},
        {312.5, TONE_MAX_SET_SWEEPS, 2, 156},
        {1e6, TONE_MAX_SET_SWEEPS, 3922, 255},
        {1e12, TONE_MAX_SET_SWEEPS, INT32_MAX, 255},  // endless for any use: capped
        {1e34, TONE_MAX_SET_SWEEPS, INT32_MAX, 255},  // a duration of 1e30 s plans at once
    };
    for (const auto& c : cases) {
        const tone_plan p = plan(c.n, c.max);
        EXPECT_EQ(p.sets, c.sets) << c.n;
        EXPECT_EQ(p.sweeps, c.sweeps) << c.n;
        EXPECT_LE(p.sweeps, c.max) << c.n;
    }
    // A set of the program's plan can never wrap its 32-bit sums: each sweep
    // adds at most 2^23 counts in magnitude.
    EXPECT_LE(double(TONE_MAX_SET_SWEEPS) * (1 << 23), double(INT32_MAX));
}

TEST(ToneCore, DriveAmplitudeFollowsLevelAndSensitivities) {
    const double da = 32767 / 2.56, ls = 5;  // counts per volt, V/Pa
    const tone_amplitude a = tone_drive_amplitude(65, da, ls);
    EXPECT_EQ(a.limited, TONE_AMPLITUDE_OK);
    // 65 dB SPL is 0.0503 Pa peak; 5 V/Pa drives 0.2515 V peak.
    const double volts = std::pow(10, 65 / 20.0) * 2e-5 * std::numbers::sqrt2 * ls;
    EXPECT_NEAR(tone_drive_db(a.a32, da), 20 * std::log10(volts), 1e-5);
    // The output reference is the rms on the 16-bit scale: over the DA
    // sensitivity it gives the rms volts.
    EXPECT_NEAR(tone_output_reference(a.a32) / da, volts / std::numbers::sqrt2, 1e-6);

    const tone_amplitude loud = tone_drive_amplitude(140, da, ls);
    EXPECT_EQ(loud.limited, TONE_AMPLITUDE_LIMITED);
    EXPECT_EQ(loud.a32, TONE_FULL_SCALE);
    EXPECT_GT(loud.wanted, double(TONE_FULL_SCALE));
    // Full scale is 2.56 V peak through 5 V/Pa: 0.512 Pa peak, 85.17 dB SPL.
    EXPECT_NEAR(tone_full_scale_level(da, ls), 20 * std::log10(2.56 / 5 / std::numbers::sqrt2 / 2e-5), 1e-3);
    EXPECT_EQ(tone_drive_amplitude(tone_full_scale_level(da, ls) - 0.01, da, ls).limited, TONE_AMPLITUDE_OK);

    const tone_amplitude quiet = tone_drive_amplitude(-150, da, ls);
    EXPECT_EQ(quiet.limited, TONE_AMPLITUDE_RAISED);
    EXPECT_EQ(quiet.a32, 1);
    // Nonsense never plays loud.
    for (double bad : {double(NAN), -1.0, 0.0}) {
        const tone_amplitude x = tone_drive_amplitude(65, bad, ls);
        EXPECT_EQ(x.a32, 1) << bad;
    }
    EXPECT_EQ(tone_drive_amplitude(NAN, da, ls).a32, 1);
    EXPECT_EQ(tone_drive_amplitude(INFINITY, da, ls).a32, TONE_FULL_SCALE);
}

TEST(ToneCore, SynthesisRepeatsWithoutAJump) {
    const double rate = 32000;
    const int32_t size = 2048;
    for (double f : {1000.0, 1015.625, 15984.375}) {
        std::vector<int32_t> two(2 * size);
        tone_synthesize(two, TONE_FULL_SCALE, f, rate);
        for (int32_t i = 0; i < size; ++i) ASSERT_EQ(two[size_t(i)], two[size_t(i + size)]) << f << " at " << i;
        for (int32_t i = 0; i < size; ++i) {
            const double want = TONE_FULL_SCALE * std::sin(2 * std::numbers::pi * f * i / rate);
            ASSERT_LE(std::fabs(two[size_t(i)] - want), 1.0) << f << " at " << i;
        }
    }
}

TEST(ToneCore, RemoveDcRoundsHalvesAwayFromZeroAndSaturates) {
    std::vector<int32_t> v = {1, 2, 3, 4};  // mean 2.5
    tone_remove_dc(v);
    EXPECT_EQ(v, (std::vector<int32_t>{-2, -1, 1, 2}));
    std::vector<int32_t> w = {INT32_MIN, INT32_MAX};  // mean -0.5
    tone_remove_dc(w);
    EXPECT_EQ(w, (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
    std::vector<int32_t> empty;
    tone_remove_dc(empty);
}

TEST(ToneCore, ReadingsOfASine) {
    // 8 sweeps of a sine of 1e6 counts per sweep on 3e6 counts per volt, mic 5 V/Pa.
    const int32_t size = 2048, sweeps = 8;
    const double adsn = 3e6, mic = 5, peak = 1e6;
    std::vector<int32_t> sum(size);
    for (int32_t i = 0; i < size; ++i)
        sum[size_t(i)] = int32_t(std::lround(sweeps * peak * std::sin(2 * std::numbers::pi * 64 * i / size)));
    const tone_readings r = tone_read(sum, sweeps, adsn, mic, 12.5);
    EXPECT_EQ(r.spectral_db, 12.5);
    EXPECT_NEAR(r.rms, peak / adsn / std::numbers::sqrt2, 1e-7);  // samples are rounded
    EXPECT_NEAR(r.pp, 2 * peak / adsn, 1e-9);
    EXPECT_NEAR(r.dc, 0, 1e-9);
    EXPECT_NEAR(r.rms_db, 20 * std::log10(peak / adsn / std::numbers::sqrt2 / mic / 2e-5), 1e-6);
    // Peak-to-peak of a sine is 2 sqrt 2 times its rms: 9.03 dB.
    EXPECT_NEAR(r.pp_db - r.rms_db, 20 * std::log10(2 * std::numbers::sqrt2), 1e-6);

    const tone_readings silent = tone_read(std::vector<int32_t>(16, 0), 1, adsn, mic, -400);
    EXPECT_EQ(silent.pp_db, -400);
    EXPECT_EQ(silent.rms_db, -400);
}

TEST(ToneCore, ScaledValues) {
    const struct {
        double x;
        int pressure;
        double value;
        int decimals;
        const char* unit;
    } cases[] = {
        {5e-13, 0, 0.5, 3, "pV "},  {0, 1, 0, 3, "pPa"},        {2.5e-10, 0, 250, 1, "pV "},
        {3e-9, 1, 3, 3, "nPa"},     {4.2e-5, 0, 42, 2, "uV "},  {0.0123, 0, 12.3, 2, "mV "},
        {-0.005, 1, -5, 3, "mPa"},  {0.9995, 0, 999.5, 1, "mV "}, {1.5, 0, 1.5, 3, " V "},
        {1234, 1, 1234, 0, " Pa"},
    };
    for (const auto& c : cases) {
        const tone_scaled s = tone_scale(c.x, c.pressure);
        EXPECT_NEAR(s.value, c.value, 1e-9 * std::fabs(c.value) + 1e-12) << c.x;
        EXPECT_EQ(s.decimals, c.decimals) << c.x;
        EXPECT_STREQ(s.unit, c.unit) << c.x;
    }
}

TEST(ToneCore, ReadoutLines) {
    tone_readings r;
    r.spectral_db = 62.63;
    r.pp = 0.3873;   // V
    r.rms = 0.1355;
    r.dc = -2e-6;
    r.pp_db = 71.75;
    r.rms_db = 62.6;
    const std::vector<std::string> volts = tone_readout_lines(r, 5, 0);
    const std::vector<std::string> want_volts = {
        "Spectral Level", " 62.6  dBSPL ", "P-P Level:", " 71.8  ppdBSPL", "  387.3  mV ",
        "RMS voltage:",   "  135.5  mV ",  "DC voltage:", "  -2.000 uV ",
    };
    EXPECT_EQ(volts, want_volts);
    const std::vector<std::string> pascals = tone_readout_lines(r, 5, 1);
    const std::vector<std::string> want_pascals = {
        "Spectral Level", " 62.6  dBSPL ", "P-P Level:", " 71.8  ppdBSPL", "  77.46  mPa",
        "RMS pressure:",  " 62.6  dBSPL",  "DC pressure:", "  -400.0 nPa",
    };
    EXPECT_EQ(pascals, want_pascals);
}

TEST(ToneCore, CalibrationRules) {
    double ad = 1000;
    EXPECT_EQ(tone_calibrate_mic(0.1, 0.2, &ad), 1);
    EXPECT_DOUBLE_EQ(ad, 500);  // the microphone read half the meter's volts
    for (auto [measured, entered] : {std::pair{0.0, 0.2}, {0.1, 0.0}, {0.1, -1.0}, {NAN, 0.2}}) {
        EXPECT_EQ(tone_calibrate_mic(measured, entered, &ad), 0);
        EXPECT_DOUBLE_EQ(ad, 500);
    }

    double ls = 5, da = 12800;
    // Mic 0.1 V rms at 5 V/Pa is 0.02 Pa; 0.5 V at the output: 25 V/Pa.
    EXPECT_EQ(tone_calibrate_output(0.1, 0.5, 5, 2000, &ls, &da), 1);
    EXPECT_DOUBLE_EQ(ls, 25);
    EXPECT_DOUBLE_EQ(da, 4000);
    // The silent output has no reference: its DA sensitivity never becomes 0.
    EXPECT_EQ(tone_calibrate_output(0.1, 0.25, 5, 0, &ls, &da), 1);
    EXPECT_DOUBLE_EQ(ls, 12.5);
    EXPECT_DOUBLE_EQ(da, 4000);
    for (auto [measured, entered] : {std::pair{0.0, 0.5}, {0.1, 0.0}}) {
        EXPECT_EQ(tone_calibrate_output(measured, entered, 5, 2000, &ls, &da), 0);
        EXPECT_DOUBLE_EQ(ls, 12.5);
        EXPECT_DOUBLE_EQ(da, 4000);
    }
}

}  // namespace
