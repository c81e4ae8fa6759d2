// The shared artifact meter rule, limit keys, rejection threshold and mean
// removal of oae/checkfit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"

TEST(CheckfitMeter, FullScale) {
    struct { double c, limit, want; } cases[] = {
        {0, 0, 5},          // empty meter keeps a scale
        {1, 0.5, 5},        // 1.1 -> 5
        {4.6, 1, 10},       // 5.06 -> 10
        {10, 20, 25},       // 22 -> 25
        {100, 1, 110},
    };
    for (const auto& k : cases) EXPECT_DOUBLE_EQ(meter_full_scale(k.c, k.limit), k.want) << k.c;
}

TEST(CheckfitMeter, LimitKeys) {
    // Full scale 25 mPa for c = 20, limit 10 (22 -> 25): s = 0.25.
    struct { int key; double limit, c, want; } cases[] = {
        {KEY_HOME, 10, 20, 16},
        {KEY_END, 10, 20, 20},
        {KEY_RIGHT, 10, 20, 10.25},
        {KEY_LEFT, 10, 20, 9.75},
        {KEY_CTRL_RIGHT, 10, 20, 12.5},
        {KEY_CTRL_LEFT, 10, 20, 7.5},
        {KEY_F5, 10, 20, 10},           // other extended keys: unchanged
        {KEY_LEFT, 0.12, 0, 0.1},       // floor 0.1 mPa
        {KEY_HOME, 1, 0, 0.1},
        {KEY_CTRL_LEFT, 0.3, 1, 0.1},
    };
    for (const auto& k : cases)
        EXPECT_NEAR(meter_apply_limit_key(k.key, k.limit, k.c), k.want, 1e-12) << k.key;

    g_meter = {};
    g_meter.limit_mpa = 2;
    g_meter.level_mpa = 1;
    EXPECT_EQ(meter_limit_key('x'), 0);  // not a limit key
    EXPECT_EQ(g_meter.limit_mpa, 2);
    EXPECT_EQ(meter_limit_key(KEY_END), 0);
    EXPECT_EQ(g_meter.limit_mpa, 1);
}

TEST(CheckfitReject, ThresholdAndLevel) {
    // 1 mPa at 3153612 counts/V and 5 V/Pa: trunc(15768.06) = 15768 per sweep.
    EXPECT_EQ(reject_threshold_counts(1, 3153612, 5, 8), 8 * 15768);
    // Large limits and sweep counts do not wrap.
    EXPECT_EQ(reject_threshold_counts(1000, 3153612, 5, 30000), int64_t(15768060) * 30000);
    EXPECT_EQ(reject_threshold_counts(-1, 3153612, 5, 8), 0);
    EXPECT_NEAR(artifact_level_mpa(8 * 15768.06, 8, 3153612, 5), 1.0, 1e-9);
    EXPECT_EQ(artifact_level_mpa(100, 8, 0, 5), 0);
}

TEST(CheckfitMean, RoundsHalfAwayFromZero) {
    std::vector<int32_t> v = {1, 2};  // mean 1.5 -> 2
    remove_mean(v);
    EXPECT_EQ(v, (std::vector<int32_t>{-1, 0}));
    v = {-1, -2};  // mean -1.5 -> -2
    remove_mean(v);
    EXPECT_EQ(v, (std::vector<int32_t>{1, 0}));
    v = {INT32_MIN, INT32_MAX, INT32_MAX};  // no wrap: clamped
    remove_mean(v);
    EXPECT_EQ(v[0], INT32_MIN);
}

TEST(CheckfitDisplay, LevelsAndValueTexts) {
    std::vector<int32_t> s = {-200, 0, 200, 0};  // 2 sweeps at 100 counts/V
    checkfit_levels l = checkfit_measure(s, 2, 100);
    EXPECT_DOUBLE_EQ(l.p2p, 2.0);
    EXPECT_DOUBLE_EQ(l.max, 1.0);
    EXPECT_DOUBLE_EQ(l.min, -1.0);
    EXPECT_NEAR(l.rms, std::sqrt(0.5), 1e-12);
    EXPECT_EQ(checkfit_db(0), -800);

    struct { double volts, mpsn; int units; const char* want; } cases[] = {
        {0.0005, 5, 0, "0.50mV"},
        {0.005, 5, 0, "5.0mV"},
        {0.05, 5, 0, "50mV"},
        {0.3162, 5, 1, "63mPa"},
        {0.03162, 5, 1, "6.3mPa"},
    };
    char text[40];
    for (const auto& k : cases) {
        checkfit_value_text(k.volts, k.mpsn, k.units, text, sizeof text);
        EXPECT_STREQ(text, k.want);
    }
}
