// DPOAE stimuli: a source transfer measured through a known linear ear gives
// drive amplitudes that reach the requested pressure; the synthesis keeps
// every buffer within full scale and says when it limits a component.
#include "oae/dpoae/stimulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "caldata/mic_transfer.h"
#include "caldata/spectrum.h"
#include "oae/dpoae/dpoae_test.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr float ADSN = 3153612.0f;   // counts per volt for one sweep
constexpr float MPSN = 0.05f;        // V/Pa
constexpr double RATE = 32000;
constexpr int NPTS = 2048;

// A linear ear: pressure = G pascals per DA count, delayed by `delay`
// samples (circularly, as in a periodic steady state).  Returns the A + B
// sum of `sets` sets of `sweeps` sweeps for the stimulus.
std::vector<int32_t> ear_response(const std::vector<int16_t>& stim, double g, int delay,
                                  int sweeps, int sets) {
    std::vector<int32_t> r(stim.size());
    const double per_count = g * MPSN * ADSN * 2.0 * sweeps * sets;
    for (size_t t = 0; t < stim.size(); t++)
        r[(t + size_t(delay)) % stim.size()] = int32_t(std::lround(stim[t] * per_count));
    return r;
}

// The level (dB SPL) and phase at bin k of the sound that a buffer of 32-bit
// samples makes in the linear ear above.
struct tone_at { double db; double phase; };
tone_at level_in_ear(const std::vector<int32_t>& x32, double g, int delay, int k) {
    std::vector<float> p(x32.size());
    for (size_t t = 0; t < x32.size(); t++)
        p[(t + size_t(delay)) % x32.size()] = float(x32[t] / 65536.0 * g);   // Pa
    response_spectrum s;
    // pascals through a unit chain: counts = Pa * (1 / p0) with adsn * mpsn = 1
    response_spectrum_of_samples(p, RATE, 1.0f, 1.0f, &s);
    return {power_db(s.power[size_t(k)]), s.phase[size_t(k)]};
}

struct DpStimulus : ::testing::Test {
    void SetUp() override {
        g_mic = mic_transfer{};
        g_stim = stim_settings{};
        g_stim.rate = RATE;
        g_stim.npts = NPTS;
        g_stim.da_counts_per_volt[0] = g_stim.da_counts_per_volt[1] = 12799.6;
        g_ask_threshold = nullptr;
        clear_sl_memory();
    }
    // Calibrates source s through the linear ear with a click.
    void calibrate(int s, double g, int delay) {
        std::vector<int16_t> click(NPTS, 0);
        click[0] = 3000;
        click[1] = -1000;
        auto r = ear_response(click, g, delay, 16, 2);
        transfer_input in;
        in.response = r;
        in.sweeps = 16;
        in.sets = 2;
        in.stimulus = click;
        in.rate = RATE;
        in.adsn = ADSN;
        in.mpsn = MPSN;
        ASSERT_EQ(build_source_transfer(s, in), 0);
    }
};

}  // namespace

TEST_F(DpStimulus, CalibratedTonesReachTheRequestedPressure) {
    struct Case { int source; double g; int delay; double f; double level; };
    const Case cases[] = {
        {0, 2e-3, 13, 1000, 65},
        {1, 5e-4, 40, 4000, 55},
        {0, 1e-2, 3, 7984.4, 30},
        {1, 2e-3, 0, 515.6, 80},
    };
    for (const Case& c : cases) {
        calibrate(c.source, c.g, c.delay);
        ASSERT_EQ(g_source[size_t(c.source)].bins, NPTS / 2);
        g_synth[size_t(c.source)] = source_synth{};
        ASSERT_EQ(synthesise(c.source, 0, 0, 0, c.f, c.level, 0), 0);
        int k = int(std::floor(NPTS * c.f / RATE + 0.5));
        tone_at t = level_in_ear(g_synth[size_t(c.source)].x, c.g, c.delay, k);
        EXPECT_NEAR(t.db, c.level, 0.05) << c.f;
        // With the phase correction every tone arrives in cosine phase.
        EXPECT_NEAR(std::remainder(t.phase, 2 * PI), 0, 0.01) << c.f;
    }
}

TEST_F(DpStimulus, VoltsUnitAndDriveLevels) {
    g_stim.unit = UNIT_V;
    g_stim.da_counts_per_volt[0] = 3276.7;
    EXPECT_NEAR(drive_amplitude(0, 1000, 0.1, nullptr), 327.67, 1e-9);

    g_stim.da_counts_per_volt[1] = 12799.6;
    stim_condition c;
    c.f1 = 1000, c.f2 = 1203.125, c.l1 = 0.1, c.l2 = 0.05;
    stim_drive d = build_condition_stimulus(c, 1);
    EXPECT_NEAR(d.db[0], 20 * std::log10(0.1), 1e-4);
    EXPECT_NEAR(d.db[1], 20 * std::log10(0.05), 1e-4);
    EXPECT_EQ(d.db[2], STIM_DRIVE_FLOOR_DB);
    EXPECT_EQ(d.limited, 0);
    // Play-back computes the same figures without synthesis.
    stim_drive p = build_condition_stimulus(c, 0);
    EXPECT_NEAR(p.db[0], d.db[0], 1e-3);
    EXPECT_NEAR(p.db[1], d.db[1], 1e-3);
    // The 32-bit buffer holds the 16-bit amplitude times F / 32767.
    int32_t peak = 0;
    for (int32_t v : g_synth[1].x) peak = std::max(peak, v < 0 ? -v : v);
    EXPECT_NEAR(peak, 0.1 * 12799.6 * STIM_FULL_SCALE / 32767.0, 0.001 * peak);
}

TEST_F(DpStimulus, ComponentsBeyondTheHeadroomAreLimitedAndReported) {
    g_stim.unit = UNIT_V;
    stim_condition c;
    c.f1 = 1000, c.f2 = 1500, c.l1 = 1.0, c.l2 = 3.0;   // 3 V is past full scale (2.56 V)
    c.dp_octave = 2;                                    // octaves add two more tones
    stim_drive d = build_condition_stimulus(c, 1);
    EXPECT_EQ(d.limited & 1, 1);
    for (int s = 0; s < 2; s++) {
        double sum = g_synth[size_t(s)].amp[0] + g_synth[size_t(s)].amp[1] +
                     g_synth[size_t(s)].amp[2];
        EXPECT_LE(sum, STIM_FULL_SCALE * (1 + 1e-12)) << s;
    }
    // The limited source still reports the level it really drives.
    EXPECT_NEAR(d.db[1], 20 * std::log10(32767.0 / 12799.6), 0.01);

    // Tones outside 0 < f < rate / 2 leave the buffer as it was.
    g_synth[0] = source_synth{};
    EXPECT_EQ(synthesise(0, 0, 0, 0, RATE / 2, 0.1, 0), 0);
    EXPECT_TRUE(g_synth[0].x.empty());
}

TEST_F(DpStimulus, FullModulationTouchesZeroOncePerCycle) {
    g_stim.unit = UNIT_V;
    g_synth[1] = source_synth{};
    synthesise(1, 0, 4, 100, 2000, 0.5, 0);
    const auto& x = g_synth[1].x;
    const double a = 0.5 * 12799.6 * STIM_FULL_SCALE / 32767.0;
    for (int cycle = 0; cycle < 4; cycle++) {
        int i0 = cycle * NPTS / 4;
        EXPECT_LT(std::abs(double(x[size_t(i0)])), 1e-6 * a) << cycle;
        int32_t mid_peak = 0;
        for (int i = i0 + NPTS / 8 - 16; i < i0 + NPTS / 8 + 16; i++)
            mid_peak = std::max(mid_peak, std::abs(x[size_t(i)]));
        EXPECT_NEAR(mid_peak, a, 0.01 * a) << cycle;
    }
}

TEST_F(DpStimulus, NoiseBandSparesTheDistortionBinsOnlyWithExclusion) {
    g_stim.unit = UNIT_V;
    g_stim.npts = 1024;
    stim_condition c;
    c.f1 = 2000, c.f2 = 2406.25, c.f3 = 1000, c.f4 = 4000;
    c.l1 = 0.1, c.l2 = 0.1, c.l3 = 0.05, c.l4 = 0.05;
    const int dp_bin = int(std::floor(1024 * (2 * c.f1 - c.f2) / RATE + 0.5));
    for (int suppressor : {SUPPRESSOR_BPN, SUPPRESSOR_XBPN}) {
        c.suppressor = suppressor;
        build_condition_stimulus(c, 1);
        std::vector<float> x(g_synth[0].x.begin(), g_synth[0].x.end());
        response_spectrum s;
        response_spectrum_of_samples(x, RATE, 1.0f, 1.0f, &s);
        double band = power_db(s.power[size_t(dp_bin + 3)]);
        double dp = power_db(s.power[size_t(dp_bin)]);
        if (suppressor == SUPPRESSOR_XBPN)
            EXPECT_LT(dp, band - 60) << "excluded bin carries noise";
        else
            EXPECT_NEAR(dp, band, 12) << "the band must cover the DP bin";
    }
}

TEST_F(DpStimulus, OverflowingBandIsLoweredAndABandBesideAFullScaleToneLeftOut) {
    static int calls;
    calls = 0;
    g_noise_overflow_hook = [] { calls++; };
    g_stim.unit = UNIT_V;
    g_stim.npts = 512;
    stim_condition c;
    c.f1 = 2000, c.f2 = 2500, c.f3 = 500, c.f4 = 8000;
    c.l1 = 0.1, c.l2 = 0.5, c.l3 = 2.5, c.l4 = 2.5;   // a loud band beside a tone
    c.suppressor = SUPPRESSOR_BPN;
    const stim_drive lowered = build_condition_stimulus(c, 1);
    EXPECT_GT(calls, 0);
    // Limited to the headroom beside the tone, then 2 dB per step.
    EXPECT_GT(lowered.band_shortfall_db, 2.0 * calls);
    EXPECT_EQ(g_synth[0].band_reductions, calls);
    int32_t peak = 0;
    for (int32_t v : g_synth[0].x) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, int32_t(0.5 * STIM_FULL_SCALE));

    c.l2 = 5.0;   // the tone alone takes all of full scale
    stim_drive d = build_condition_stimulus(c, 1);
    EXPECT_EQ(d.band_dropped, 1);
    EXPECT_EQ(d.limited & 1, 1);
    g_noise_overflow_hook = nullptr;
}

TEST_F(DpStimulus, SensationLevelAsksOncePerFrequencyAndRemembersEight) {
    static std::vector<double> asked;
    asked.clear();
    g_ask_threshold = [](double f, double* db) {
        asked.push_back(f);
        *db = 10;
        return 1;
    };
    calibrate(0, 2e-3, 0);
    g_stim.unit = UNIT_SL;
    double a20 = drive_amplitude(0, 1000, 20, nullptr);
    double again = drive_amplitude(0, 1000, 20, nullptr);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(a20, again);
    g_stim.unit = UNIT_SPL;
    EXPECT_NEAR(20 * std::log10(a20 / drive_amplitude(0, 1000, 30, nullptr)), 0, 1e-9);
    g_stim.unit = UNIT_SL;
    for (int i = 1; i <= 8; i++) drive_amplitude(0, 1000 + 100 * i, 20, nullptr);
    EXPECT_EQ(asked.size(), 9u);
    drive_amplitude(0, 1800, 20, nullptr);   // still remembered
    EXPECT_EQ(asked.size(), 9u);
    drive_amplitude(0, 1000, 20, nullptr);   // the first was forgotten
    EXPECT_EQ(asked.size(), 10u);
}

namespace {

// Peak volts of the tone at bin k of a 32-bit synthesis buffer on a source
// of `da` counts per volt (a plain DFT at that bin).
double volts_at(const std::vector<int32_t>& x, int k, double da) {
    double re = 0, im = 0;
    const double n = double(x.size());
    for (size_t t = 0; t < x.size(); t++) {
        re += x[t] * std::cos(2 * PI * k * double(t) / n);
        im -= x[t] * std::sin(2 * PI * k * double(t) / n);
    }
    return 2 * std::hypot(re, im) / n * STIM_FULL_SCALE_16 / STIM_FULL_SCALE / da;
}

}  // namespace

TEST_F(DpStimulus, EachComponentGoesToItsSourceAndWhatIsNotReachedIsSaid) {
    g_stim.unit = UNIT_V;
    const double da = 12799.6, full_scale_volts = 32767.0 / da;
    struct tone { int source; double f, volts; };
    struct Case {
        const char* name;
        int octave, suppressor;
        double l1, l2;
        std::vector<tone> played;   // every other grid bin of both sources is silent
        const char* said;
    };
    // F1 1000 Hz (64 bins), F2 1203.125 (77), F3 1500 (96), F4 1703.125 (109).
    const Case cases[] = {
        {"tone suppressor on source 1", 0, SUPPRESSOR_TONE, 0.1, 0.05,
         {{1, 1000, 0.1}, {0, 1203.125, 0.05}, {0, 1500, 0.2}, {0, 1703.125, 0.3}}, ""},
        {"two octaves on both sources; the suppressor gives way", 2, SUPPRESSOR_TONE, 0.1, 0.05,
         {{1, 1000, 0.1}, {1, 2000, 0.1}, {1, 4000, 0.1}, {0, 1203.125, 0.05}, {0, 2406.25, 0.05},
          {0, 4812.5, 0.05}},
         ""},
        {"F1 past full scale", 0, SUPPRESSOR_NONE, 3.0, 0.05,
         {{1, 1000, full_scale_volts}, {0, 1203.125, 0.05}}, "level not reached: F1 -1.4 dB"},
        {"the octave beside a full-scale primary", 1, SUPPRESSOR_NONE, 0.1, 3.0,
         {{1, 1000, 0.1}, {1, 2000, 0.1}, {0, 1203.125, full_scale_volts}, {0, 2406.25, 0}},
         "level not reached: F2 -1.4 dB"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        stim_condition c;
        c.f1 = 1000, c.f2 = 1203.125, c.f3 = 1500, c.f4 = 1703.125;
        c.l1 = k.l1, c.l2 = k.l2, c.l3 = 0.2, c.l4 = 0.3;
        c.dp_octave = k.octave;
        c.suppressor = k.suppressor;
        const stim_drive d = build_condition_stimulus(c, 1);
        for (int s = 0; s < 2; s++) {
            for (int bin = 1; bin < NPTS / 2; bin++) {
                double want = 0;
                for (const tone& t : k.played)
                    if (t.source == s && std::lround(t.f / (RATE / NPTS)) == bin) want = t.volts;
                const double got = volts_at(g_synth[size_t(s)].x, bin, da);
                ASSERT_NEAR(got, want, 2e-4 + 1e-4 * want) << "source " << s + 1 << " bin " << bin;
            }
        }
        const bool suppressor = k.octave == 0 && k.suppressor == SUPPRESSOR_TONE;
        EXPECT_NEAR(d.db[2], suppressor ? 20 * std::log10(0.2) : STIM_DRIVE_FLOOR_DB, 1e-3);
        EXPECT_NEAR(d.db[3], suppressor ? 20 * std::log10(0.3) : STIM_DRIVE_FLOOR_DB, 1e-3);
        EXPECT_EQ(stimulus_limit_text(d), k.said);
    }
}

TEST(DpStimulusText, LimitsAreNamed) {
    struct Case { double short_db[4]; int limited, band_dropped; double band_db; const char* said; };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, 0, 0, ""},
        {{0.04, 0, 0, 0}, 1, 0, 0, "level not reached: octave harmonic limited"},
        {{12.34, 0, 0, 3}, 3, 0, 0, "level not reached: F1 -12.3, F4 -3.0 dB"},
        {{0, 0, 0, 0}, 0, 1, 0, "level not reached: band left out"},
        {{0, 20, 0, 0}, 1, 1, 0, "level not reached: F2 -20.0 dB, band left out"},
        {{0, 0, 0, 0}, 0, 0, 8, "level not reached: band -8.0 dB"},
        {{0, 0, 0, 0}, 0, 0, 0.01, ""},
        {{0, 0, 1, 0}, 1, 0, 2.5, "level not reached: F3 -1.0, band -2.5 dB"},
    };
    for (const Case& k : cases) {
        stim_drive d;
        for (int i = 0; i < 4; i++) d.shortfall_db[i] = k.short_db[i];
        d.limited = k.limited;
        d.band_dropped = k.band_dropped;
        d.band_shortfall_db = k.band_db;
        EXPECT_EQ(stimulus_limit_text(d), k.said);
    }
}

TEST_F(DpStimulus, F1AdjustOffsetsHoldWhenTheNextConditionStarts) {
    g_stim.unit = UNIT_V;
    stim_condition c;
    c.f1 = 1000, c.f2 = 1203.125, c.l1 = 0.1, c.l2 = 0.05;
    c.f1_level_offset = 20 * std::log10(2.0);   // +6 dB: 0.2 V
    c.f1_phase_offset = 30;
    const stim_drive d = build_condition_stimulus(c, 1);
    EXPECT_NEAR(d.db[0], 20 * std::log10(0.2), 1e-4);
    EXPECT_NEAR(volts_at(g_synth[1].x, 64, 12799.6), 0.2, 1e-4);
    // The same F1 as the adjust key's own re-synthesis.
    const std::vector<int32_t> at_start = g_synth[1].x;
    EXPECT_NEAR(build_f1_adjusted(c), d.db[0], 1e-9);
    EXPECT_EQ(g_synth[1].x, at_start);
    EXPECT_NEAR(build_condition_stimulus(c, 0).db[0], d.db[0], 1e-3);
}
