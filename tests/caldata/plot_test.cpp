// Plots: scale and tick rules, labels, waveform and spectrum drawing, the
// result plot, and the spectrum helpers.
#include "caldata/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"
#include "tests/support/screen.h"

namespace {

struct Plot : ::testing::Test {
    plot_panel panel;
    void SetUp() override {
        test_support::fresh_screen();
        g_plot = plot_state{};
        panel = plot_panel{100, 50, 500, 250, 15, 0};
        g_plot.panel = &panel;
    }
    void TearDown() override {
        screen_close();
        g_screen = screen_state{};
        g_plot = plot_state{};
    }
    // Texts drawn since `after`, in order.
    static std::vector<std::string> texts_since(uint64_t after) {
        std::vector<std::string> out;
        for (uint64_t i = after + 1; i <= screen_text_log_last(); i++)
            if (const char* t = screen_text_log_entry(i)) out.push_back(t);
        return out;
    }
    static int count(int x1, int y1, int x2, int y2, int c) {
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) n += get_pixel(x, y) == c;
        return n;
    }
};

}  // namespace

TEST_F(Plot, NiceStepTable) {
    struct row { int screen_width; double x, want; };
    // w = width / 100 by integer division: 6 for 640, 10 for 1024.
    const row table[] = {
        {640, 0.005, 6},   {640, 0.006, 6},    {640, 0.01, 10},  {640, 0.02, 10},
        {640, 0.05, 10},   {640, 0.1, 10},     {640, 0.2, 10},   {640, 0.5, 10},
        {640, 1, 10},      {640, 2, 10},       {640, 5, 10},     {640, 6, 6},
        {640, 11.9, 11.9}, {640, 12, 6},       {640, 30, 6},     {640, 100, 10},
        {640, 200, 10},    {640, 239, 11.95},  {640, 240, 240},  {1024, 3, 15},
        {1024, 10, 10},    {1024, 19.5, 19.5}, {1024, 20, 10},   {1024, 0.009, 10},
    };
    for (const row& r : table) {
        g_screen.screen_width = r.screen_width;
        EXPECT_NEAR(nice_step(r.x), r.want, 1e-9) << r.screen_width << " " << r.x;
    }
}

TEST_F(Plot, NiceFullScaleTable) {
    struct row { int units; double mpsn, scale, counts; double full, step, counts_out; };
    const row table[] = {
        // volts: u = 1000 mV per volt
        {UNITS_VOLTS, 1, 1e-3, 1, 1, 0.2, 1},         // v = 1: r = 1
        {UNITS_VOLTS, 1, 1e-6, 2345, 2.4, 0.5, 2400},  // r = 2.4, counts raised to reach it
        {UNITS_VOLTS, 1, 1e-6, 7, 0.007, 0.001, 7},   // below 1: d one decade lower
        {UNITS_VOLTS, 1, 1e-6, 55000, 55, 10, 55000}, // v = 55: d = 10, r = 5.5 > 5
        {UNITS_VOLTS, 1, 1e-6, 150, 0.15, 0.02, 150}, // d = 0.1, r = 1.5
        {UNITS_VOLTS, 1, 1e-6, 5001, 5.1, 1, 5100},   // r rounded up to 5.1
        // pascals: u = 1000 / mpsn = 20000 mPa per volt
        {UNITS_PASCALS, 0.05, 1e-6, 100, 2, 0.2, 100},
        {UNITS_PASCALS, 0.05, 1e-6, 130, 2.6, 0.5, 130},
    };
    for (const row& r : table) {
        SCOPED_TRACE(testing::Message() << r.scale << " x " << r.counts);
        g_plot.units = r.units;
        g_plot.mpsn = r.mpsn;
        full_scale_choice c = nice_full_scale(r.scale, r.counts);
        EXPECT_NEAR(c.full, r.full, r.full * 1e-9);
        EXPECT_NEAR(c.step, r.step, r.step * 1e-9);
        EXPECT_EQ(c.counts, r.counts_out);
        EXPECT_NEAR(c.scale, r.scale * r.counts_out, 1e-15);
    }
    // A span of billions of counts is handled at once.
    g_plot.units = UNITS_VOLTS;
    full_scale_choice big = nice_full_scale(1e-12, 4.1e9);
    EXPECT_NEAR(big.full, 4.1, 1e-9);
}

TEST_F(Plot, FullScaleLabelTable) {
    struct row { int units; double value; const char* text; };
    const row table[] = {
        {UNITS_VOLTS, 0.5, "  500uV "},   {UNITS_VOLTS, 0.005, "  5.0uV "},
        {UNITS_VOLTS, 0.0004, " 0.40uV "}, {UNITS_VOLTS, 999, "  999mV "},
        {UNITS_VOLTS, 2.5, "  2.5mV "},   {UNITS_VOLTS, 1500, "  1.5 V "},
        {UNITS_PASCALS, 2.5, "  2.5mPa"}, {UNITS_PASCALS, 0.02, "   20uPa"},
        {UNITS_PASCALS, 20000, "   20 Pa"},
    };
    for (const row& r : table) {
        g_plot.units = r.units;
        label_y_scale(r.value);
        ASSERT_NE(screen_text_log_entry(screen_text_log_last()), nullptr);
        EXPECT_STREQ(screen_text_log_entry(screen_text_log_last()), r.text) << r.value;
    }
    // Right-aligned 9 characters from the right edge: the label's first
    // pixels lie right of right - 72.
    clear_screen();
    label_y_scale(2.5);
    EXPECT_EQ(count(0, 0, panel.right - 9 * 8 - 1, 479, 15), 0);
    EXPECT_GT(count(panel.right - 9 * 8, panel.top, panel.right, panel.top + 20, 15), 0);
}

TEST_F(Plot, XAxisLabelsFollowTheStepRule) {
    struct row { double start, span; int from_start; std::vector<std::string> labels; };
    // Panel 400 pixels wide, char_width 8.
    const row table[] = {
        // 20 px per ms, m = 2: step 2; "20" would run into the unit.
        {0, 20, 1, {"0", "2", "4", "6", "8", "10", "12", "14", "16", "18"}},
        // 200 px per kHz, m = 1: step 0.5 with one decimal.
        {0, 2, 1, {"0.0", "0.5", "1.0", "1.5"}},
        // one step in when not from the start
        {0, 2, 0, {"0.5", "1.0", "1.5"}},
        // 4 px per unit over 100 units, m = 2: step 10
        {0, 100, 1, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}},
        // 0.4 px per unit: step 100
        {1000, 1000, 1, {"1000", "1100", "1200", "1300", "1400", "1500", "1600", "1700", "1800", "1900"}},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.span);
        uint64_t mark = screen_text_log_last();
        label_x_axis(r.from_start, "ms", r.start, r.span);
        std::vector<std::string> got = texts_since(mark);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), "ms");
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), r.labels);
    }
}

TEST_F(Plot, FlatZeroBufferIsAStraightLineAtTheCentre) {
    g_plot.units = UNITS_VOLTS;
    set_plot_scaling(1000, 1);
    std::vector<int32_t> zeros(200, 0);
    plot_sum_waveform(4, zeros.data(), zeros.size(), 1);
    int centre = (panel.top + panel.bottom) / 2;
    // Only the centre row carries the trace between the tick columns.
    EXPECT_GT(count(panel.left + 10, centre, panel.right - 10, centre, 15), 370);
    EXPECT_EQ(count(panel.left + 10, panel.top + 25, panel.right - 10, centre - 1, 15), 0);
    EXPECT_EQ(count(panel.left + 10, centre + 1, panel.right - 10, panel.bottom - 5, 15), 0);
    // Its full scale is the smallest the rule gives: one count of 1 / (4 * 1000) V.
    EXPECT_NEAR(g_plot.full_scale, nice_full_scale(1.0 / 4000, 1).full, 1e-12);
    EXPECT_NEAR(g_plot.full_scale, 0.25, 1e-12);
    EXPECT_EQ(g_plot.stats.p2p, 0.0);
}

TEST_F(Plot, WaveformStatisticsScaleAndClamping) {
    g_plot.units = UNITS_PASCALS;
    set_plot_scaling(2000, 0.05);  // 1 count/sweep = 1/2000 V = 10 mPa
    const int sweeps = 10, n = 400;
    std::vector<int32_t> v(n);
    for (int i = 0; i < n; i++) v[size_t(i)] = (i / 25 % 2 ? -3000 : 3000) + 500;  // square wave
    plot_sum_waveform(sweeps, v.data(), v.size(), 1);
    const double k = 10.0 / sweeps;  // mPa per count of the sum
    EXPECT_NEAR(g_plot.stats.mean, 500 * k, 1e-9);
    EXPECT_NEAR(g_plot.stats.rms, std::sqrt((3500.0 * 3500 + 2500.0 * 2500) / 2) * k, 1e-9);
    EXPECT_NEAR(g_plot.stats.max, 3500 * k, 1e-9);
    EXPECT_NEAR(g_plot.stats.min, -2500 * k, 1e-9);
    EXPECT_NEAR(g_plot.stats.p2p, 6000 * k, 1e-9);
    // c = 2 * 3500 counts = 7000 mPa-ish: full scale 7000 mPa, step 1000 mPa.
    EXPECT_NEAR(g_plot.full_scale, 7000, 1e-6);
    EXPECT_NEAR(g_plot.tick_step, 1000, 1e-9);
    EXPECT_EQ(texts_since(0).back(), "  7.0 Pa");
    // Without rescale a larger signal keeps the old scale and is clamped to the panel.
    for (auto& x : v) x *= 4;
    clear_screen();
    plot_sum_waveform(sweeps, v.data(), v.size(), 0);
    EXPECT_NEAR(g_plot.full_scale, 7000, 1e-6);
    EXPECT_EQ(count(0, 0, 639, panel.top - 1, 15), 0);
    EXPECT_EQ(count(0, panel.bottom + 1, 639, 479, 15), 0);
    EXPECT_GT(count(panel.left + 5, panel.top, panel.right - 5, panel.top, 15), 0);
}

TEST_F(Plot, SpectrumLevelsTopLabelAndFloor) {
    const int n = 64, rate = 6400;  // bin width 100 Hz
    struct row { double fill; double range_khz; int density; const char* label; };
    const row table[] = {
        {1e-25, 1.0, 0, "-194dBSPL"},  // all below the floor
        {1.0, 1.0, 0, "  6dBSPL"},     // 0 dB
        {1.0, 1.0, 1, "-14dBLps"},     // c = 0.01 points per Hz: -20 dB per Hz
        {1.0, 3.0, 0, "  9dBSPL"},     // pairs summed: round(3.01) + 6
        {1.0, 3.0, 1, "-14dBLps"},     // pairs: 10 log10(2 * 0.005) + 6
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.label);
        clear_screen();
        std::vector<float> p(n / 2 + 1, float(r.fill));
        set_plot_spectrum(p.data(), n, rate);
        uint64_t mark = screen_text_log_last();
        plot_spectrum(r.range_khz, 60, r.density, 14, 0);
        std::vector<std::string> t = texts_since(mark);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front(), r.label);
        EXPECT_EQ(t[1], "kHz");
    }
    // All below the floor: the trace lies on the bottom row of the window.
    clear_screen();
    std::vector<float> low(n / 2 + 1, 1e-30f);
    set_plot_spectrum(low.data(), n, rate);
    plot_spectrum(1.0, 60, 0, 14, 0);
    EXPECT_GT(count(panel.left + 1, panel.bottom, panel.right - 1, panel.bottom, 14), 300);
    EXPECT_EQ(count(panel.left, panel.top, panel.right, panel.bottom - 1, 14), 0);
    EXPECT_EQ(g_plot.spectrum_top, -194);
}

TEST_F(Plot, SpectrumTraceFollowsTheLevels) {
    const int n = 64, rate = 6400;
    std::vector<float> p(n / 2 + 1, 1e-3f);  // -30 dB
    p[5] = 1e3f;                             // +30 dB at 500 Hz
    set_plot_spectrum(p.data(), n, rate);
    plot_spectrum(2.0, 60, 0, 14, 0);  // 20 points of 100 Hz: 20 px each
    EXPECT_EQ(g_plot.spectrum_top, 36);
    const int height = panel.bottom - panel.top;
    int y_peak = panel.top + int(6.0 * height / 60);   // 6 dB below the top
    int y_base = panel.top + int(66.0 * height / 60);  // 66 dB below: clamped to the bottom
    int x_peak = panel.left + 5 * 20;
    EXPECT_EQ(get_pixel(x_peak, y_peak), 14);
    EXPECT_GE(y_base, panel.bottom);
    EXPECT_EQ(get_pixel(panel.left + 10 * 20, panel.bottom), 14);
    // Overlay mode keeps the top and adds a second colour.
    std::vector<float> q(n / 2 + 1, 1.0f);  // 0 dB: 36 dB below the top
    set_plot_spectrum(q.data(), n, rate);
    plot_spectrum(2.0, 60, 0, 10, 1);
    EXPECT_EQ(g_plot.spectrum_top, 36);
    EXPECT_EQ(get_pixel(panel.left + 10 * 20, panel.top + int(36.0 * height / 60)), 10);
    EXPECT_EQ(get_pixel(x_peak, y_peak), 14);
}

TEST_F(Plot, ResultPlotAxesLegendsAndClamping) {
    struct row { int kind; int points; double f1, f2; int sfoae; std::vector<std::string> want; };
    const row table[] = {
        {ABSCISSA_F2, 1, 1000, 1200, 0, {"0.25", "0.5", "1", "2", "4", "8", "16", "kHz", "L1", "L2", "Ld+", "Ld-", "F2 frequency"}},
        {ABSCISSA_TRIAL, 24, 1000, 1200, 0, {"0", "5", "10", "15", "20", "25", "L1", "L2", "Ld+", "Ld-", "Trial sweep"}},
        {ABSCISSA_TRIAL, 5, 1000, 1000, 0, {"0", "1", "2", "3", "4", "5", "6", "L1", "L3", "Lr+", "Lr-", "Trial sweep"}},
        {ABSCISSA_TRIAL, 3, 1000, 1200, 1, {"0", "1", "2", "3", "4", "5", "L1", "L2", "Ls+", "Ls-", "Trial sweep"}},
        {ABSCISSA_L1, 3, 1000, 1200, 0, {"10", "20", "30", "40", "50", "60", "70", "80", "90", "100", "dB", "L1", "L2", "Ld+", "Ld-", "L1 level"}},
    };
    panel = plot_panel{0, 100, 639, 400, 15, 1};
    for (const row& r : table) {
        SCOPED_TRACE(abscissa_names[r.kind]);
        uint64_t mark = screen_text_log_last();
        result_values v;
        v.f1 = r.f1;
        v.f2 = r.f2;
        v.sfoae = r.sfoae;
        result_point(v, 0, 0, r.points, r.kind, 1);
        std::vector<std::string> t = texts_since(mark);
        // The ordinate labels come first: every 10 dB from -40 to 80.
        ASSERT_GE(t.size(), 13u);
        EXPECT_EQ(t[0], "-40");
        EXPECT_EQ(t[12], "80");
        EXPECT_EQ(std::vector<std::string>(t.begin() + 13, t.end()), r.want);
    }
    // Levels outside the ordinate range land on its edges; a level axis
    // places the point at its level.
    result_values v;
    v.f1 = 1000;
    v.f2 = 1200;
    v.l1 = 55;
    v.level[0] = 200;   // above MaxLevOrd: on the top edge
    v.level[1] = -100;  // below MinLevOrd: on the bottom edge
    v.level[2] = 20;
    v.level[3] = -40;
    int x = result_point(v, 0, 0, 3, ABSCISSA_L1, 1);
    EXPECT_EQ(g_plot.last_y[0], g_plot.area_top);
    EXPECT_EQ(g_plot.last_y[1], g_plot.area_bottom);
    EXPECT_EQ(g_plot.last_y[3], g_plot.area_bottom);
    int width = g_plot.area_right - g_plot.area_left;
    EXPECT_EQ(x, g_plot.area_left + int(std::floor(45.0 / 90 * width + 0.5)));
    EXPECT_EQ(g_plot.last_y[2], g_plot.area_top + int(std::floor(60.0 / 120 * (g_plot.area_bottom - g_plot.area_top) + 0.5)));
    // F2 on a frequency axis: 2 kHz is one octave right of 1 kHz.
    v.f2 = 1000;
    int x1 = result_point(v, 0, 0, 3, ABSCISSA_F2, 1);
    v.f2 = 2000;
    int x2 = result_point(v, 1, 1, 3, ABSCISSA_F2, 0);
    EXPECT_NEAR(x2 - x1, (g_plot.area_right - g_plot.area_left) / 6.0, 1.0);
    // Fewer pixels than decibels: ordinate labels every 20 dB.
    panel = plot_panel{0, 100, 639, 200, 15, 1};
    uint64_t mark = screen_text_log_last();
    result_point(v, 0, 0, 3, ABSCISSA_F2, 1);
    std::vector<std::string> t = texts_since(mark);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 7),
              (std::vector<std::string>{"-40", "-20", "0", "20", "40", "60", "80"}));
}

// The result plot in the viewer's small pane (F7 swaps it with the
// spectrum): 120 pixels wide at 640 x 480, 190 at 1024 x 768; and the full
// response pane at 640 x 480.  The legend row keeps the entries that fit and
// the abscissa name only beside them: no two texts of the row overlap and
// none leaves the panel.
TEST_F(Plot, ResultLegendRowFitsNarrowPanels) {
    struct row {
        int left, right;
        size_t entries;   // legend entries shown
        bool name;        // the abscissa name shown
    };
    const row table[] = {{520, 639, 2, false}, {833, 1023, 3, false}, {0, 519, 4, true}};
    for (const row& r : table) {
        SCOPED_TRACE(r.right - r.left);
        panel = plot_panel{r.left, 300, r.right, 479, 15, 1};
        result_values v;
        v.f1 = 1000;
        v.f2 = 1200;
        std::vector<test_support::drawn_text> drawn;
        screen_set_text_observer(test_support::keep_drawn_text, &drawn);
        result_point(v, 0, 0, 3, ABSCISSA_F2, 1);
        screen_set_text_observer(nullptr, nullptr);
        std::vector<test_support::drawn_text> legend;
        for (const test_support::drawn_text& t : drawn)
            if (t.y == panel.bottom - 1) legend.push_back(t);
        const int cw = g_screen.char_width;
        size_t entries = 0;
        bool name = false;
        for (size_t i = 0; i < legend.size(); ++i) {
            const test_support::drawn_text& t = legend[i];
            EXPECT_GE(t.x, panel.left) << t.text;
            EXPECT_LE(t.x + int(t.text.size()) * cw - 1, panel.right) << t.text;
            if (i > 0) {
                EXPECT_GE(t.x, legend[i - 1].x + int(legend[i - 1].text.size()) * cw) << t.text;
            }
            if (t.text == "F2 frequency") name = true;
            else entries++;
        }
        EXPECT_EQ(entries, r.entries);
        EXPECT_EQ(name, r.name);
    }
}

TEST_F(Plot, LevelAtPeakAndValley) {
    const int n = 64, rate = 6400;  // 100 Hz bins
    // dB values on parabolas: a peak at bin 10.3 and a valley at bin 20.6.
    std::vector<float> p(n / 2 + 1);
    for (int k = 0; k <= n / 2; k++) {
        double db = 0;
        if (k >= 7 && k <= 13) db = 20 - 0.5 * (k - 10.3) * (k - 10.3);
        if (k >= 17 && k <= 24) db = -20 + 0.5 * (k - 20.6) * (k - 20.6);
        p[size_t(k)] = float(std::pow(10.0, db / 10));
    }
    set_plot_spectrum(p.data(), n, rate);
    EXPECT_NEAR(find_peak(400, 1500), 1030, 0.01);
    EXPECT_NEAR(find_valley(1600, 2500), 2060, 0.01);
    struct row { double f, want; };
    const row levels[] = {
        {1000, 20 - 0.5 * 0.09}, {1049, 20 - 0.5 * 0.09}, {1051, 20 - 0.5 * 0.49},
        {0, -400}, {49, -400}, {3200, 0}, {3251, -400}, {-100, -400},
    };
    for (const row& r : levels) EXPECT_NEAR(level_at(r.f), r.want, 1e-4) << r.f;
    // A curvature beyond 20 dB per bin is not refined; the first of equal
    // values wins; the result stays within the searched bins.
    std::vector<float> q(n / 2 + 1, 1.0f);
    q[5] = 1e3f;  // 30 dB above its neighbours: kappa = 60
    set_plot_spectrum(q.data(), n, rate);
    EXPECT_EQ(find_peak(0, 3200), 500);
    q[5] = 1.0f;
    q[8] = q[12] = 10.0f;
    set_plot_spectrum(q.data(), n, rate);
    EXPECT_EQ(find_peak(0, 3200), 800);
    // A floor value below the power floor counts as 1e-20.
    q.assign(n / 2 + 1, 0.0f);
    set_plot_spectrum(q.data(), n, rate);
    EXPECT_NEAR(level_at(1000), -200, 1e-9);
    q.assign(n / 2 + 1, 1.0f);
    q[10] = 2;  // refined towards bin 11 (10.2), then clamped to bins 9 .. 10
    q[11] = 1.5f;
    set_plot_spectrum(q.data(), n, rate);
    EXPECT_NEAR(find_peak(900, 1000), 1000, 1e-9);
}
