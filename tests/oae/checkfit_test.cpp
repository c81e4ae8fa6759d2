// The shared artifact meter rule, limit keys, rejection threshold and mean
// removal of oae/checkfit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "appshell/panes.h"
#include "engine/client.h"
#include "framework/screen.h"
#include "framework/screen_font.h"
#include "oae/checkfit/checkfit.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "tests/support/screen.h"

namespace {
constexpr double PI_ = 3.14159265358979323846;
}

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

// The five lines of the check in asobu's info pane, below the four patient
// lines (the callers start them at top + 5 baselines): every glyph cell lies
// inside the pane's frame, none overlaps another or the last patient line.
// At 640 x 480 and 800 x 600 the pane has room for only four of them one
// baseline apart; the fifth ("min = ...") used to fall below the pane, unseen.
namespace {
using test_support::drawn_text;

// asobu's info pane at a screen size as the display of the check.
checkfit_display& display_in_info_pane(std::pair<int, int> size) {
    compute_panes(size.first, size.second, g_screen.row_height, g_screen.baseline_offset);
    checkfit_display& d = g_checkfit_display;
    d = checkfit_display{};
    d.info = {info_pane.left, info_pane.top, info_pane.right, info_pane.bottom, info_pane.fg, info_pane.bg};
    d.first_line_y = info_pane.top + 5 * g_screen.baseline_offset;
    return d;
}
}  // namespace

TEST(CheckfitDisplay, FiveLinesInsideTheInfoPane) {
    test_support::fresh_screen();
    const int b = g_screen.baseline_offset;
    const std::vector<int32_t> response = {-3000, 1000, 2000, -500, 700, -200};
    for (const auto& size : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1024, 768}}) {
        checkfit_display& d = display_in_info_pane(size);
        d.stimulus_name = "~ssw";
        std::vector<drawn_text> drawn;
        screen_set_text_observer(test_support::keep_drawn_text, &drawn);
        checkfit_show_fit(response, 1);
        screen_set_text_observer(nullptr, nullptr);
        const std::string at = std::to_string(size.first) + " x " + std::to_string(size.second);
        ASSERT_EQ(drawn.size(), 5u) << at;
        EXPECT_EQ(drawn[0].text.rfind("Checking Microphone Fit", 0), 0u) << at;
        EXPECT_EQ(drawn[4].text.rfind("min", 0), 0u) << at << ": " << drawn[4].text;
        for (size_t i = 0; i < drawn.size(); ++i) {
            const drawn_text& t = drawn[i];
            const int top = t.y - g_screen.text_top_offset - 1, bottom = top + SCREEN_FONT_HEIGHT - 1;
            EXPECT_GT(t.x, info_pane.left) << at << ": " << t.text;
            EXPECT_LT(t.x + int(t.text.size()) * g_screen.char_width - 1, info_pane.right) << at << ": " << t.text;
            EXPECT_GT(top, info_pane.top) << at << ": " << t.text;
            EXPECT_LT(bottom, info_pane.bottom) << at << ": " << t.text;
            // the last patient line's cell ends one baseline above first_line_y
            const int above = i == 0 ? d.first_line_y - b : drawn[i - 1].y;
            EXPECT_GE(t.y - above, SCREEN_FONT_HEIGHT) << at << ": " << t.text;
        }
    }
}

// The "min = ... max = ... dc =" line of a loud check (a probe out of the
// ear, a check attenuation of 0 dB) at every screen size: whole, with its dc
// value and unit, inside the info pane and padded to its frame.  At 640 x
// 480 the pane holds 44 characters; the long form then gives way to a short
// one that keeps dc.
TEST(CheckfitDisplay, ExtremesLineKeepsDcInsideThePane) {
    test_support::fresh_screen();
    struct tc {
        double peak_pa, dc_pa;
        int units;        // 0 mV, 1 mPa
        const char* dc;   // the dc text the line ends with
    };
    // 5 V/Pa (mpsn) and 1000 counts per volt: counts = Pa x 5000.
    const tc cases[] = {
        {0.5, 0, 1, "0.0mPa"},          // the usual check: the long form fits everywhere
        {1.2, 0, 1, "0.0"},             // 1.2 Pa peaks: one character too many at 640
        {1.7, -0.15, 1, "-150.0"},      // 1.7 Pa peaks with a dc
        {40, 12, 1, "12000.0"},         // clipping levels
        {40, 12, 0, "60000.0"},         // the same in mV
    };
    for (const tc& c : cases) {
        std::vector<int32_t> response;
        for (int i = 0; i < 64; ++i)   // min dc - peak, max dc + peak, mean dc
            response.push_back(int32_t(std::lround((c.dc_pa + (i % 2 ? -c.peak_pa : c.peak_pa)) * 5000)));
        for (const auto& size : {std::pair{640, 480}, std::pair{800, 600}, std::pair{1024, 768}}) {
            checkfit_display& d = display_in_info_pane(size);
            d.stimulus_name = "~lsw";
            d.adsn = 1000;
            d.mpsn = 5;
            d.units = c.units;
            std::vector<drawn_text> drawn;
            screen_set_text_observer(test_support::keep_drawn_text, &drawn);
            checkfit_show_fit(response, 1);
            screen_set_text_observer(nullptr, nullptr);
            const std::string at = std::to_string(size.first) + ", " + c.dc;
            ASSERT_EQ(drawn.size(), 5u) << at;
            const drawn_text& t = drawn[4];
            EXPECT_EQ(t.text.rfind("min", 0), 0u) << at << ": " << t.text;
            const size_t dc = t.text.find("dc");
            ASSERT_NE(dc, std::string::npos) << at << ": " << t.text;
            EXPECT_NE(t.text.find(c.dc, dc), std::string::npos) << at << ": " << t.text;
            std::string end = t.text.substr(t.text.find_last_not_of(' ') - 1, 2);
            EXPECT_TRUE(end == "Pa" || end == "mV") << at << ": " << t.text;
            EXPECT_LT(t.x + int(t.text.find_last_not_of(' ') + 1) * g_screen.char_width - 1, info_pane.right)
                << at << ": " << t.text;
            // Padded to the frame, so that a shorter line drawn after a
            // longer one (the short form after the long) leaves nothing.
            EXPECT_EQ(int(t.text.size()), (info_pane.right - t.x) / g_screen.char_width) << at << ": " << t.text;
        }
    }
}

// ============================================================================
// The check on the simulated ear, in-process: sets come in with their mean
// removed, the probe menu's disabled "&Test" does nothing, "&File" ends the
// check in file mode, and the engine and idle handler are left stopped.
// ============================================================================
namespace {
int g_sets_seen = 0;
int64_t g_last_sum = 0;
int32_t g_last_peak = 0;

void count_sets(std::span<const int32_t> response, int32_t) {
    ++g_sets_seen;
    g_last_sum = 0;
    g_last_peak = 0;
    for (int32_t v : response) {
        g_last_sum += v;
        g_last_peak = std::max(g_last_peak, std::abs(v));
    }
    if (g_sets_seen == 2) put_key('T');  // disabled: falls to the limit handler
    if (g_sets_seen == 3) put_key('F');
}
}  // namespace

TEST(CheckfitRun, ProbeMenuOnTheSimulatedEar) {
    setenv("PIRL_SIM", "/dev/null", 1);
    io_register_backend(io_sim_backend());
    ASSERT_EQ(engine_setup(ENGINE_OAE), 0);
    engine_sensitivities sens;
    ASSERT_EQ(engine_init_device("Simulated ear", &sens), 0);
    test_support::fresh_screen();
    // A click of 32 samples on output 1, attenuated by 40 dB.
    const int32_t size = 512;
    engine.stimulus_length = size;
    std::fill(engine.stim_source.begin(), engine.stim_source.begin() + size, int16_t(0));
    for (int i = 0; i < 32; ++i) engine.stim_source[size_t(i)] = int16_t(16000 * std::sin(PI_ * i / 32));
    attenuate_stimulus(set_attenuation(40));
    ASSERT_EQ(send_stimulus(0, 1, false, 1.0f), 0);

    g_sets_seen = 0;
    checkfit_setup s;
    s.menu = CHECKFIT_MENU_PROBE;
    s.size = size;
    s.sweeps = 4;
    s.rate = 32000;
    s.show = count_sets;
    EXPECT_EQ(checkfit_run(s), CHECKFIT_FILE);
    EXPECT_EQ(g_sets_seen, 3);
    EXPECT_LE(std::llabs(g_last_sum), size);  // mean removed (rounded)
    EXPECT_GT(g_last_peak, 1000);             // the click came back
    EXPECT_EQ(s.rate, 32000);
    EXPECT_EQ(dsp_is_running(), 0);
    EXPECT_EQ(idle_handler(), nullptr);

    // The check timer types "C": the TEOAE menu continues by itself.
    g_sets_seen = 100;  // no more keys from count_sets
    s.menu = CHECKFIT_MENU_TEOAE;
    s.check_seconds = 0.001;
    EXPECT_EQ(checkfit_run(s), CHECKFIT_CONTINUE);
    dsp_run(1);
    screen_close();
}
