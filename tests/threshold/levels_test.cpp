// Level references of a threshold and the calibrated tone of a trial.
#include "threshold/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/support/files.h"
#include "tests/threshold/thl_fixture.h"
#include "threshold/listener.h"

namespace {

const double TEN_LOG_40 = 10 * std::log10(40.0);

TEST(LevelReferences, EveryReference) {
    // Tables of 1025 bins at 32000 Hz / 2048: bin 64 is 1000 Hz.
    level_tables t;
    t.g10.assign(1025, -20.0);
    t.fpl.assign(1025, 1.5);
    t.tml.assign(1025, -2.0);
    t.g10[64] = -17.0;
    t.fpl[64] = 2.5;
    t.tml[64] = -1.0;
    struct row {
        const char* name;
        double spl, hz;
        const level_tables* tables;
        bool simulated;
        double mp, cal_m;
        level_refs want;
    };
    const double db_uv = 20 * std::log10(20 * 0.05 / 0.01);  // 40 dB
    const row rows[] = {
        {"with tables", 30, 1000, &t, false, 0.05, 0.01,
         {30, 30 - 5.5, -17, 30 - 17 + TEN_LOG_40, 32.5, 29, 30 + db_uv, 5.5}},
        // Simulated listener: no ear, G10 = -10 log10(40) so SIL = SPL.
        {"simulated", 30, 4000, nullptr, true, 0.5, 0, {30, 15, -TEN_LOG_40, 30, 30, 30, 0, 15}},
        // No tables: G10 missing, FPL and TML equal SPL.
        {"no tables", 30, 1000, nullptr, false, 0.5, 0, {30, 24.5, LEVEL_NONE, 30 + LEVEL_NONE + TEN_LOG_40, 30, 30, 0, 5.5}},
        // A frequency past the tables' end reads as missing.
        {"outside the tables", 30, 20000, &t, false, 0.5, 0, {30, 15, LEVEL_NONE, 30 + LEVEL_NONE + TEN_LOG_40, 30, 30, 0, 15}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const level_refs r = level_references(c.spl, c.hz, c.tables, c.simulated, c.mp, c.cal_m);
        EXPECT_DOUBLE_EQ(r.spl, c.want.spl);
        EXPECT_DOUBLE_EQ(r.hl, c.want.hl);
        EXPECT_NEAR(r.g10, c.want.g10, 1e-12);
        EXPECT_NEAR(r.sil, c.want.sil, 1e-12);
        EXPECT_DOUBLE_EQ(r.fpl, c.want.fpl);
        EXPECT_DOUBLE_EQ(r.tml, c.want.tml);
        EXPECT_NEAR(r.dbuv, c.want.dbuv, 1e-12);
        EXPECT_DOUBLE_EQ(r.ret, c.want.ret);
    }
    EXPECT_DOUBLE_EQ(level_shown(LEVEL_HL, 30, 0, 0, 1000), 24.5);
    EXPECT_DOUBLE_EQ(level_shown(LEVEL_SIL, 30, 27, 0, 1000), 27);
    EXPECT_DOUBLE_EQ(level_shown(LEVEL_FPL, 30, 27, 31, 1000), 31);
}

// The load tables from a load impedance file: an ear-like series load
// (resistance, mass of the middle ear, compliance of the canal's air) of
// 1025 bins at 32000 Hz / 2048, with a lossless bin (Re 1/Zl = 0) and a
// bin of Zl = 0.  SIL, FPL and TML are computed here from the Zl values as
// stored (single precision), Z0 = rho c / (pi D^2 / 4) with rho c = 40.
TEST(LevelReferences, FromALoadImpedanceFile) {
    const double rate = 32000, df = rate / 2048, diam = 0.8;
    std::vector<std::complex<float>> zl(1025);
    const double r = 180, m = 0.015, c = 0.6 / (1.2e-3 * 3.45e4 * 3.45e4);  // ohms, g/cm^4, cm^5/dyn
    for (size_t k = 1; k < zl.size(); k++) {
        const double w = 2 * std::numbers::pi * df * double(k);
        zl[k] = std::complex<float>(std::complex<double>(r, w * m - 1 / (w * c)));
    }
    const double z0 = 40 / (std::numbers::pi * diam * diam / 4);
    zl[0] = std::complex<float>(float(z0), 0);
    zl[7] = {0, -500};  // no resistance: no conductance (109.4 Hz)
    zl[8] = {0, 0};     // a zero: no table at 125 Hz
    test_support::temp_dir dir;
    const std::string thl = dir.path + "/24L15H00.THL";
    ASSERT_TRUE(test_support::write_thl(thl, rate, df, zl));
    level_tables t;
    ASSERT_EQ(level_tables_from_load_file(thl.c_str(), diam, &t), 0);
    EXPECT_EQ(t.size, 2048);
    EXPECT_EQ(t.rate, rate);

    for (double hz : {250.0, 1000.0, 1500.0, 4000.0, 8000.0}) {
        SCOPED_TRACE(hz);
        const std::complex<double> z(zl[size_t(std::lround(hz / df))]);
        const std::complex<double> pfpl = (1.0 + z0 / z) / 2.0;
        const double g10 = 10 * std::log10((1.0 / z).real());
        const level_refs l = level_references(40, hz, &t, false, 0.5, 0);
        EXPECT_NEAR(l.g10, g10, 1e-9);
        EXPECT_NEAR(l.sil, 40 + g10 + TEN_LOG_40, 1e-9);
        EXPECT_NEAR(l.fpl, 40 + 20 * std::log10(std::abs(pfpl)), 1e-9);
        EXPECT_NEAR(l.tml, 40 + 20 * std::log10(std::abs(1.0 - pfpl) + std::abs(pfpl)), 1e-9);
    }
    // A lossless bin has no conductance: G10 reads -400 as without a table.
    const level_refs lossless = level_references(40, 7 * df, &t, false, 0.5, 0);
    EXPECT_EQ(lossless.g10, LEVEL_NONE);
    const std::complex<double> lossless_pfpl = (1.0 + z0 / std::complex<double>(0, -500)) / 2.0;
    EXPECT_NEAR(lossless.fpl, 40 + 20 * std::log10(std::abs(lossless_pfpl)), 1e-9) << "its forward pressure is defined";
    const level_refs zero = level_references(40, 125, &t, false, 0.5, 0);
    EXPECT_EQ(zero.g10, LEVEL_NONE);
    EXPECT_EQ(zero.fpl, 40);
    EXPECT_EQ(zero.tml, 40);
    EXPECT_EQ(t.g10[0], LEVEL_NONE) << "bin 0 holds Z0, not a frequency";

    // A load equal to the tube's surge impedance: PfPl = 1, FPL = SPL.
    std::vector<std::complex<float>> matched(1025, std::complex<float>(float(z0), 0));
    ASSERT_TRUE(test_support::write_thl(dir.path + "/m.THL", rate, df, matched));
    ASSERT_EQ(level_tables_from_load_file((dir.path + "/m.THL").c_str(), diam, &t), 0);
    const level_refs m1k = level_references(40, 1000, &t, false, 0.5, 0);
    EXPECT_NEAR(m1k.fpl, 40, 1e-5);
    EXPECT_NEAR(m1k.tml, 40, 1e-5);
    EXPECT_NEAR(m1k.sil, 40 + 10 * std::log10(40 / z0), 1e-5) << "plane-wave intensity in the tube";

    // Files that give no tables: FPL and TML fall back to SPL.
    ASSERT_TRUE(test_support::write_thl(dir.path + "/odd.THL", rate, 13.7, zl));
    ASSERT_TRUE(test_support::write_thl(dir.path + "/src.THL", rate, df, zl, "SRC_THV"));
    ASSERT_TRUE(test_support::write_thl(dir.path + "/other.THL", rate, df, zl, "HEAR_CAL"));
    struct bad {
        const char* name;
        int want;
    };
    const bad files[] = {{"none.THL", 1}, {"odd.THL", 1}, {"other.THL", 1}, {"src.THL", 0}};
    for (const bad& b : files) {
        SCOPED_TRACE(b.name);
        level_tables u;
        EXPECT_EQ(level_tables_from_load_file((dir.path + "/" + b.name).c_str(), diam, &u), b.want);
        if (b.want != 0) {
            EXPECT_TRUE(u.g10.empty() && u.fpl.empty() && u.tml.empty());
            const level_refs n = level_references(40, 1000, &u, false, 0.5, 0);
            EXPECT_EQ(n.fpl, 40);
            EXPECT_EQ(n.g10, LEVEL_NONE);
        }
    }
    EXPECT_EQ(level_load_file_name("dir/24L15H00.CAL"), "dir/24L15H00.THL");
    EXPECT_EQ(level_load_file_name("H00"), "H00.THL");
}

// The tone for a level: the amplitude follows the calibration at the tone's
// bin, and the level it reports is what will play; the amplitude is
// limited at both ends and the limit is flagged.
TEST(Tone, CalibratedLevelAndLimits) {
    tone_calibration cal;
    cal.npts = 2048;
    cal.rate = 32000;
    cal.m.assign(1024, 0.02);
    const double ad = 8388607 / 2.5, mp = 0.05, gain = 1.0;
    const double u = std::sqrt(2.0) * 2e-5 * ad * mp / 0.02;  // peak counts for 0 dB SPL
    struct row {
        const char* name;
        const tone_calibration* cal;
        double hz, level, gain;
        bool ok, clipped, raised;
        double amplitude, actual;
    };
    const double top = 20 * std::log10(32767 / u);
    const row rows[] = {
        {"40 dB", &cal, 1000, 40, gain, true, false, false, 100 * u, 40},
        {"attenuator -20 dB", &cal, 1000, 20, 0.1, true, false, false, 100 * u, 20},
        {"too loud", &cal, 1000, top + 10, gain, true, true, false, 32767, top},
        {"too soft", &cal, 1000, -60, gain, true, false, true, 0.7, 20 * std::log10(0.7 / u)},
        {"no calibration", nullptr, 1000, 40, gain, false, false, false, 0, TONE_NO_LEVEL},
        {"bin 0", &cal, 3, 40, gain, false, false, false, 0, TONE_NO_LEVEL},
        {"past the table", &cal, 15999, 40, gain, false, false, false, 0, TONE_NO_LEVEL},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const tone_result r = tone_level(c.cal, c.hz, c.level, ad, mp, c.gain);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.clipped, c.clipped);
        EXPECT_EQ(r.raised, c.raised);
        EXPECT_NEAR(r.amplitude, c.amplitude, 1e-9 * (1 + c.amplitude));
        EXPECT_NEAR(r.level, c.actual, 1e-9);
        // Never louder than asked unless the converter cannot go softer.
        if (!r.raised) {
            EXPECT_LE(r.level, c.level + 1e-12);
        }
    }
    // A request one hair below the limit is not called clipped.
    const tone_result just = tone_level(&cal, 1000, top - 1e-9, ad, mp, gain);
    EXPECT_FALSE(just.clipped);
}

TEST(Tone, BufferAndPlan) {
    std::vector<int16_t> buf(2048);
    tone_buffer(1000, 32000, 1000.4, buf);
    int peak = 0;
    for (int16_t s : buf) peak = std::max(peak, std::abs(int(s)));
    EXPECT_EQ(peak, 1000);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[8], 1000);  // a quarter period of 1000 Hz at 32000 Hz

    struct row {
        double duration, ramp;
        int skips, want_recorded, want_skips, want_ramp;
    };
    const row rows[] = {
        {0.5, 10, 1, 7, 1, 320},   // 8 buffers of 64 ms, one skipped
        {0.5, 10, 0, 7, 1, 320},   // the ramp keeps one skipped buffer
        {0.5, 0, 0, 8, 0, 0},      // no ramp: nothing needs skipping
        {0.01, 10, 1, 1, 1, 320},  // at least one recorded buffer
        {100, 10, 1, 255, 1, 320}, // at most 255
    };
    for (const row& c : rows) {
        const hearing_tone_plan t = hear_tone_plan(32000, 2048, c.duration, c.ramp, c.skips);
        EXPECT_EQ(t.recorded, c.want_recorded) << c.duration << " s";
        EXPECT_EQ(t.skips, c.want_skips) << c.duration << " s";
        EXPECT_EQ(t.ramp_samples, c.want_ramp) << c.duration << " s";
    }
}

}  // namespace
