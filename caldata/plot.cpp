// Response and spectrum plots.
//
// [SECTION] state and helpers
// [SECTION] scale and tick rules
// [SECTION] labels
// [SECTION] waveforms
// [SECTION] spectrum
// [SECTION] result plot
// [SECTION] spectrum helpers
#include "caldata/plot.h"

#include "framework/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// [SECTION] state and helpers ---------------------------------------------------------

plot_state g_plot;

// The result plot indexes this list by abscissa kind, so the order of the strings has to follow
// the ABSCISSA_ constants.
const char* const abscissa_names[ABSCISSA_KINDS] = {
    "F2 frequency", "F1 frequency", "Fd frequency", "L2 level", "L1 level", "L3 level",
    "Trial sweep",
};

namespace {

// Corresponds to -200 dB; raising smaller powers to it keeps log10 finite for empty bins.
constexpr double POWER_FLOOR = 1e-20;

// A panel to draw into: the current one, or the whole screen when none is set.
plot_panel current_panel() {
    // The panel is returned by value, so a caller keeps one consistent rectangle for its whole
    // drawing. Right and bottom are the last pixels inside, hence the -1 in the full-screen case
    // below.
    if (g_plot.panel) return *g_plot.panel;
    plot_panel p;
    p.right = g_screen.screen_width - 1;
    p.bottom = g_screen.screen_height - 1;
    return p;
}

// Millivolts (or millipascals) per volt.
double unit_factor() {
    // Volts divided by V/Pa give pascals, and 1000 turns them into millipascals: with mpsn 0.05,
    // one volt counts as 20000 mPa. A sensitivity of 0 would divide by zero and takes the
    // millivolt factor.
    if (g_plot.units == UNITS_PASCALS && g_plot.mpsn > 0) return 1000.0 / g_plot.mpsn;
    return 1000.0;
}

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int round_half_up(double x) { return int(std::floor(x + 0.5)); }

void text(const plot_panel& p, int x, int y, const char* s) { text_out(x, y, s, p.fg, p.bg); }

int text_width(const char* s) { return int(std::strlen(s)) * g_screen.char_width; }

// Baseline of a text row whose cell touches the top of the panel, and of one
// whose cell touches its bottom.
int top_row(const plot_panel& p) { return p.top + g_screen.text_top_offset + 2; }
int bottom_row(const plot_panel& p) { return p.bottom - 1; }

}  // namespace

void set_plot_scaling(double adsn, double mpsn) {
    g_plot.adsn = adsn;
    g_plot.mpsn = mpsn;
}

// Copies the bins 0 to n / 2, so the caller's array must hold n / 2 + 1 values; n = 1024 means
// 513. With a null array the copy is empty while power_n still holds n, which is why readers also
// check the size of the vector.
void set_plot_spectrum(const float* power, int n, int rate) {
    g_plot.power_n = n > 0 ? n : 0;
    g_plot.rate = rate;
    size_t bins = n > 0 && power ? size_t(n / 2 + 1) : 0;
    g_plot.power.assign(power, power + bins);
}

// [SECTION] scale and tick rules --------------------------------------------------------

double nice_step(double x) {
    // Turns x, the pixels taken by one unit, into a tick distance by multiplying or dividing by 1,
    // 2 or 5 times a power of ten, so that it falls between 0.8 w and 2 w. On a 640 pixel screen w
    // is 6, and x = 1 gives 10 pixels, a tick every ten units. Below 0.001 w the result is just w,
    // and from 40 w on x is returned unchanged.
    const double w = g_screen.screen_width / 100;  // integer division on purpose
    if (x < 0.001 * w) return w;
    if (x < 0.002 * w) return x * 1000;
    if (x < 0.004 * w) return x * 500;
    if (x < 0.01 * w) return x * 200;
    if (x < 0.02 * w) return x * 100;
    if (x < 0.04 * w) return x * 50;
    if (x < 0.1 * w) return x * 20;
    if (x < 0.2 * w) return x * 10;
    if (x < 0.4 * w) return x * 5;
    if (x < w) return 2 * x;
    if (x < 2 * w) return x;
    if (x < 4 * w) return x / 2;
    if (x < 10 * w) return x / 5;
    if (x < 20 * w) return x / 10;
    if (x < 40 * w) return x / 20;
    return x;
}

// Finds a round full scale, in display units, that holds `counts` counts of `scale` volts each.
// With 474 counts of 0.5 mV, v is 237, d is 100 and r is 2.4, so the target is 240 with ticks of
// 50, and the count rises to 480.
full_scale_choice nice_full_scale(double scale, double counts) {
    full_scale_choice c;
    const double u = unit_factor();
    // Zero would have no logarithm and is lifted to a tiny value. NaN passes through max and is
    // caught with infinity on the next line.
    double v = std::max(scale * counts * u, 1e-38);
    if (!std::isfinite(v)) v = 1e38;
    // Truncation goes towards zero, so values below 1 need one decade less: 0.5 has a logarithm of
    // -0.3, and the extra -1 gives d = 0.1 and r = 5.
    double d = std::pow(10.0, std::trunc(std::log10(v)) - (v < 1 ? 1 : 0));
    // Rounded up to one decimal; the small allowance keeps 2.0 from becoming 2.1.
    double r = std::ceil(v / d * 10 * (1 - 1e-12)) / 10;
    // The tick is chosen from the leading digits so that the number of ticks stays moderate: r = 2
    // gives steps of 0.2 d, r = 2.4 steps of 0.5 d, and r = 8 steps of d.
    c.step = d * (r > 5 ? 1 : r > 2 ? 0.5 : 0.2);
    double target = d * r;
    double per_count = scale * u;
    c.counts = counts;
    if (per_count > 0 && std::isfinite(per_count)) {
        // The count is raised one by one in effect; done in one step, since a
        // sum buffer can span billions of counts.
        double need = std::ceil(target / per_count * (1 - 1e-12));
        if (need > c.counts) c.counts = need;
        while (c.counts * per_count < target * (1 - 1e-12)) c.counts += 1;
    }
    c.scale = scale * c.counts;
    c.full = c.scale * u;
    // The product can underflow or be zero when scale is; callers divide by full, so it has to
    // stay positive.
    if (!(c.full > 0)) c.full = target;
    return c;
}

// [SECTION] labels ------------------------------------------------------------------------

void label_y_scale(double value) {
    plot_panel p = current_panel();
    bool pa = g_plot.units == UNITS_PASCALS;
    double shown;
    const char* unit;
    // `value` comes in millivolts or millipascals, so 0.25 is shown as 250 uV and 1500 as 1.5 V.
    if (value < 1) {
        shown = value * 1000;
        unit = pa ? "uPa" : "uV ";
    } else if (value < 1000) {
        shown = value;
        unit = pa ? "mPa" : "mV ";
    } else {
        shown = value / 1000;
        unit = pa ? " Pa" : " V ";
    }
    int decimals = shown < 1 ? 2 : shown < 10 ? 1 : 0;
    char s[64];
    std::snprintf(s, sizeof s, "%5.*f%s", decimals, shown, unit);
    // Number and unit take eight characters for the usual widths; the ninth keeps the text off the
    // right edge.
    text(p, p.right - 9 * g_screen.char_width, top_row(p), s);
}

// Writes numbers along the bottom row at a round step r, from `start` itself or from one step
// later. The unit is placed first, because its left edge limits how far the numbers may go.
void label_x_axis(int from_start, const char* unit, double start, double span) {
    plot_panel p = current_panel();
    const int cw = g_screen.char_width;
    const int y = bottom_row(p);
    const char* u = unit ? unit : "";
    int unit_x = p.right - text_width(u) - 1;
    text(p, unit_x, y, u);
    if (!(span > 0) || !std::isfinite(span)) return;
    double px = double(p.right - p.left) / span;  // pixels per unit
    // Estimated digits before the decimal point, used below as the label width. The thresholds
    // keep neighbouring labels at least two label widths apart, counting two more characters once
    // r has a decimal. A span of 8 over 400 pixels with 8 pixel characters gives px = 50 and so r
    // = 1.
    int m = span < 20 ? 1 : span < 200 ? 2 : 3;
    double r;
    if (px < 0.05 * cw * m) r = 100;
    else if (px < 0.1 * cw * m) r = 50;
    else if (px < 0.25 * cw * m) r = 20;
    else if (px < 0.5 * cw * m) r = 10;
    else if (px < cw * m) r = 5;
    else if (px < 2.5 * cw * m) r = 2;
    else if (px < cw * (5 * m + 10)) r = 1;
    else if (px < cw * (10 * m + 20)) r = 0.5;
    else if (px < cw * 25 * (m + 2)) r = 0.2;
    else r = 0.1;
    int decimals = r < 1 ? 1 : 0;
    for (int j = from_start ? 0 : 1;; j++) {
        // Computed from j instead of adding r repeatedly, so rounding errors do not pile up; the
        // 1e-9 below still admits a label that falls exactly on the end.
        double v = start + j * r;
        if (v > start + span + 1e-9) break;
        int x = p.left + round_half_up((v - start) * px);
        char s[32];
        std::snprintf(s, sizeof s, "%.*f", decimals, v);
        int lx = std::max(p.left, x - text_width(s) / 2);
        if (lx + text_width(s) > unit_x) {
            if (decimals == 0) break;
            std::snprintf(s, sizeof s, "%.0f", v);  // once more, without decimals
            lx = std::max(p.left, x - text_width(s) / 2);
            if (lx + text_width(s) > unit_x) break;
        }
        text(p, lx, y, s);
    }
}

// [SECTION] waveforms -----------------------------------------------------------------------

namespace {

// Draws a waveform of `count` values of `e` volts per count each (already
// divided by the number of sweeps).
template <typename T>
void plot_waveform(const T* values, size_t count, double e, int rescale) {
    // Works in three steps: statistics over the raw counts, choice or reuse of the vertical scale,
    // then drawing with zero at the panel's centre. Statistics, scale and pixels per sample stay
    // in g_plot after the call.
    plot_panel p = current_panel();
    const double u = unit_factor();
    double sum = 0, sq = 0;
    // Starting from the first value rather than 0 gives the right maximum for a waveform that is
    // negative throughout.
    double mx = count ? double(values[0]) : 0, mn = mx;
    for (size_t i = 0; i < count; i++) {
        double v = double(values[i]);
        sum += v;
        sq += v * v;
        mx = std::max(mx, v);
        mn = std::min(mn, v);
    }
    // Display units per count; the sums above stay in counts and are converted once.
    double k = e * u;
    wave_stats& st = g_plot.stats;
    st.mean = count ? sum / double(count) * k : 0;
    st.rms = count ? std::sqrt(sq / double(count)) * k : 0;
    st.max = mx * k;
    st.min = mn * k;
    st.p2p = (mx - mn) * k;

    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    // Without `rescale` the previous full scale and tick step are kept, so successive waveforms
    // can be compared by height. The first call has no scale yet and computes one.
    if (rescale || !(g_plot.full_scale > 0)) {
        double m = std::max(std::fabs(mx), std::fabs(mn));
        // Zero sits in the middle, so the larger excursion has to fit on both sides: extremes of
        // 100 and -300 counts need 600. The minimum of 1 count gives a silent or empty waveform a
        // usable scale.
        full_scale_choice c = nice_full_scale(e, std::max(2 * m, 1.0));
        g_plot.full_scale = c.full;
        g_plot.tick_step = c.step;
    }
    const double full = g_plot.full_scale, t = g_plot.tick_step;
    const int height = p.bottom - p.top, width = p.right - p.left;
    const int centre = (p.top + p.bottom) / 2;

    if (t <= 10) {
        int decimals = t > 0.5 ? 0 : t > 0.05 ? 1 : t > 0.005 ? 2 : 3;
        char s[32];
        std::snprintf(s, sizeof s, "%.*f", decimals, t);
        text(p, p.left + 2, top_row(p), s);
    }
    // The argument is the height of one tick step in pixels. With height 200, full scale 240 and
    // step 50 it is 41.7, which a 640 pixel screen divides by 5, giving marks 8.3 pixels apart,
    // one for every 10 units.
    double dy = nice_step(height * t / full);
    // A distance under one pixel would make a solid bar, and a zero one would never end the loop.
    if (dy >= 1) {
        for (double off = dy; off <= height / 2.0; off += dy) {
            for (int y : {centre - round_half_up(off), centre + round_half_up(off)}) {
                draw_line(p.left, y, p.left + 4, y, p.fg);
                draw_line(p.right - 4, y, p.right, y, p.fg);
            }
        }
    }
    label_y_scale(full);

    int px = 0, py = 0;
    for (size_t i = 0; i < count; i++) {
        int x = p.left + 1 + int(double(i) * width / double(count));
        // Screen y grows downwards, hence the subtraction. A sample of half the full scale lands
        // on the panel's edge.
        double y = centre - double(values[i]) * k * height / full;
        // With a kept scale a sample may exceed the window; it is held at the edge. Clamping
        // before the conversion also keeps large values within int.
        int yi = int(std::clamp(y, double(p.top), double(p.bottom)));
        if (i > 0) draw_line(px, py, x, yi, p.fg);
        px = x;
        py = yi;
    }
    if (count == 1) set_pixel(px, py, p.fg);
    draw_line(p.left, centre, p.left + 8, centre, p.fg);
    draw_line(p.right - 8, centre, p.right, centre, p.fg);
    draw_line(p.left, p.bottom, p.right, p.bottom, p.fg);

    g_plot.pixels_per_sample = count ? double(width) / double(count) : 0;
    // Pixels per millisecond: at 50000 Hz and 0.5 pixels per sample it is 25, and a 640 pixel
    // screen then gets a mark every 5 pixels, or 0.2 ms.
    double dx = nice_step(g_plot.rate * g_plot.pixels_per_sample / 1000);
    if (dx >= 1) {
        for (double off = dx; off < width; off += dx) {
            int x = p.left + round_half_up(off);
            draw_line(x, p.top, x, p.top + 4, p.fg);
            draw_line(x, p.bottom - 4, x, p.bottom, p.fg);
        }
    }
    flush_lines();
}

// Trace of integer dB levels in a window `range_db` deep; returns the top.
int plot_levels(const int16_t* levels, size_t count, int range_db) {
    plot_panel p = current_panel();
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    // An empty trace has no maximum; the panel is cleared and the earlier top stays in force.
    if (count == 0) return g_plot.spectrum_top;
    // Leaves 6 dB above the highest level. With a maximum of 60 and a 60 dB window the top is 66,
    // so the peak lies a tenth of the height down.
    int top = *std::max_element(levels, levels + count) + 6;
    int range = std::max(range_db, 1);
    const int height = p.bottom - p.top, width = p.right - p.left;
    int px = 0, py = 0;
    for (size_t i = 0; i < count; i++) {
        int x = p.left + int(double(i) * width / double(count));
        double y = p.top + double(top - levels[i]) * height / range;
        int yi = int(std::clamp(y, double(p.top), double(p.bottom)));
        if (i > 0) draw_line(px, py, x, yi, p.fg);
        px = x;
        py = yi;
    }
    flush_lines();
    return top;
}

}  // namespace

void plot_sum_waveform(int sweeps, const int32_t* values, size_t count, int rescale) {
    double adsn = g_plot.adsn > 0 ? g_plot.adsn : 1;
    // The buffer holds a sum over sweeps, and dividing here yields the mean without changing the
    // buffer. With 10 sweeps and adsn 1000, a sum of 5000 is 0.5 V.
    double e = 1.0 / (std::max(sweeps, 1) * adsn);
    plot_waveform(values, values ? count : 0, e, rescale);
}

void plot_samples(const int16_t* values, size_t count, int rescale, int range_db,
                  int spectrum_mode) {
    if (!values) count = 0;
    // In this mode the values are already integer dB levels rather than samples, so neither the
    // voltage scale nor the statistics are touched.
    if (spectrum_mode) {
        g_plot.spectrum_top = plot_levels(values, count, range_db);
        return;
    }
    double adsn = g_plot.adsn > 0 ? g_plot.adsn : 1;
    plot_waveform(values, count, 1.0 / adsn, rescale);
}

// [SECTION] spectrum ---------------------------------------------------------------------------

void plot_spectrum(double range_khz, int range_db, int density, int colour, int mode) {
    plot_panel p = current_panel();
    const int n = g_plot.power_n;
    const std::vector<float>& pw = g_plot.power;
    const int rate = g_plot.rate > 0 ? g_plot.rate : 1;
    // Above 2 kHz two neighbouring bins are added into one point, halving the points to draw. With
    // n = 1024, a rate of 50000 and a range of 5 kHz, c is 0.01024 and 51 points are drawn.
    bool pairs = range_khz > 2;
    double c = pairs ? (n / 2) / double(rate) : n / double(rate);  // points per Hz
    // Halving the size rounds down, so the second bin of the last pair exists: 513 bins give 256
    // pairs.
    size_t avail = pairs ? pw.size() / 2 : pw.size();
    double want = std::max(0.0, range_khz * 1000 * c);
    size_t npoints = std::min(avail, size_t(want));
    // Turns the power per point into power per hertz. For c = 0.01024 this lowers the levels by
    // 19.9 dB.
    double delta = density && c > 0 ? 10 * std::log10(c) : 0;

    std::vector<int> level(npoints);
    std::vector<bool> floor(npoints);
    int largest = -32768;
    for (size_t j = 0; j < npoints; j++) {
        double v = pairs ? double(pw[2 * j]) + double(pw[2 * j + 1]) : double(pw[j]);
        // The first point holds the DC bin and is forced to the floor so that an offset cannot set
        // the top of the window; when pairing, bin 1 goes with it. The negated test catches NaN as
        // well.
        if (j == 0 || !(v > POWER_FLOOR)) v = POWER_FLOOR;
        floor[j] = v <= POWER_FLOOR;
        level[j] = round_half_up(10 * std::log10(v) + delta);
        largest = std::max(largest, level[j]);
    }
    const int range = std::max(range_db, 1);
    const int height = p.bottom - p.top, width = p.right - p.left;
    // Mode 0 clears the panel, sets the top and draws the axes. Other modes add a trace over what
    // is there and use the stored top, so they need an earlier call that set it.
    if (mode == 0) {
        int top = npoints ? largest + 6 : round_half_up(10 * std::log10(POWER_FLOOR) + delta) + 6;
        g_plot.spectrum_top = top;
        fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
        char s[32];
        std::snprintf(s, sizeof s, density ? "%3ddBLps" : "%3ddBSPL", top);
        text(p, p.right - text_width(s) - 1, top_row(p), s);
        // Pixels per 10 dB: a height of 300 and a range of 100 give 30, which a 640 pixel screen
        // divides into marks of 6 pixels, or 2 dB.
        double dy = nice_step(height * 10.0 / range);
        if (dy >= 1) {
            for (double off = dy; off < height; off += dy) {
                int y = p.top + round_half_up(off);
                draw_line(p.left, y, p.left + 4, y, p.fg);
                draw_line(p.right - 4, y, p.right, y, p.fg);
            }
        }
        label_x_axis(1, "kHz", 0, range_khz);
    }
    const int top = g_plot.spectrum_top;
    int px = 0, py = 0;
    for (size_t j = 0; j < npoints; j++) {
        int x = p.left + int(double(j) * width / double(npoints));
        // Points at the power floor lie at the bottom of the window.
        double y = floor[j] ? p.bottom : p.top + double(top - level[j]) * height / range;
        int yi = int(std::clamp(y, double(p.top), double(p.bottom)));
        if (j > 0) draw_line(px, py, x, yi, colour);
        px = x;
        py = yi;
    }
    flush_lines();
}

// [SECTION] result plot --------------------------------------------------------------------------

namespace {

// Symbols of the four series, about 12 pixels across.
void draw_symbol(int series, int x, int y, int colour) {
    const int h = 5;
    switch (series & 3) {
    case 0: draw_frame(x - h, y - h, x + h, y + h, colour); break;
    case 1:
        draw_line(x - h, y - h, x + h + 1, y + h + 1, colour);
        draw_line(x - h, y + h, x + h + 1, y - h - 1, colour);
        break;
    case 2:
        draw_line(x, y - h - 1, x - h - 1, y + h, colour);
        draw_line(x - h - 1, y + h, x + h + 1, y + h, colour);
        draw_line(x + h + 1, y + h, x, y - h - 1, colour);
        break;
    default:
        draw_line(x, y - h - 1, x - h - 1, y, colour);
        draw_line(x - h - 1, y, x, y + h + 1, colour);
        draw_line(x, y + h + 1, x + h + 1, y, colour);
        draw_line(x + h + 1, y, x, y - h - 1, colour);
        break;
    }
}

// Both tests compare against the ends of a range, so the frequency kinds and the level kinds must
// each stay contiguous among the constants.
bool frequency_kind(int kind) { return kind >= ABSCISSA_F2 && kind <= ABSCISSA_FD; }
bool level_kind(int kind) { return kind >= ABSCISSA_L2 && kind <= ABSCISSA_L3; }

// Maps an axis value to a pixel with the area and limits that draw_result_axes stored, so the axes
// have to be drawn first. Values beyond the axis are held at its ends.
int x_of(double v) {
    const plot_state& g = g_plot;
    double span = g.axis_hi - g.axis_lo;
    double x = g.area_left + (v - g.axis_lo) * (g.area_right - g.area_left) / span;
    return int(std::clamp(std::floor(x + 0.5), double(g.area_left), double(g.area_right)));
}

// With limits of -20 and 80 dB and an area 200 pixels high, a level of 30 lies 100 pixels below
// the top.
int y_of(double level) {
    const plot_state& g = g_plot;
    double range = std::max(g.max_ord - g.min_ord, 1);
    double l = std::clamp(level, double(g.min_ord), double(g.max_ord));
    return g.area_top + round_half_up((g.max_ord - l) * (g.area_bottom - g.area_top) / range);
}

void tick_x(int x, int len, int colour) {
    draw_line(x, g_plot.area_bottom, x, g_plot.area_bottom - len, colour);
}

// Prints `s` centred under x on the label row when it fits between the last
// label and the right end; returns the new right end of the labels.
int label_under(const plot_panel& p, int x, const char* s, int after, int limit) {
    // Skips a label that would touch its neighbour or the unit while its tick stays. This relies
    // on callers going from left to right and passing the returned end on to the next call.
    int lx = x - text_width(s) / 2;
    if (lx <= after || lx + text_width(s) > limit) return after;
    text(p, lx, g_plot.area_bottom + g_screen.row_height, s);
    return lx + text_width(s);
}

// Clears the panel and lays out the area, axes and legend. The limits it leaves in g_plot are what
// x_of and y_of use for later points.
void draw_result_axes(const plot_panel& p, const result_values& v, int kind, int points) {
    plot_state& g = g_plot;
    const int cw = g_screen.char_width;
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    g.area_left = p.left + 30;
    g.area_right = p.right - 5 * cw;  // room for the last label before the unit
    g.area_top = p.top + 8;
    g.area_bottom = p.bottom - 2 * g_screen.row_height - 2;
    // A panel smaller than its margins would give a zero or negative area; one pixel keeps the
    // mapping and the divisions below valid.
    if (g.area_right <= g.area_left) g.area_right = g.area_left + 1;
    if (g.area_bottom <= g.area_top) g.area_bottom = g.area_top + 1;
    draw_frame(g.area_left, g.area_top, g.area_right, g.area_bottom, p.fg);
    const int width = g.area_right - g.area_left, height = g.area_bottom - g.area_top;

    // Ordinate: every 10 dB, or 20 dB when there are fewer pixels than decibels.
    int range = std::max(g.max_ord - g.min_ord, 1);
    int ystep = height < range ? 20 : 10;
    // Starts at the first multiple of the step inside the range: a minimum of -15 with step 10
    // begins at -10.
    for (int l = int(std::ceil(g.min_ord / double(ystep))) * ystep; l <= g.max_ord; l += ystep) {
        int y = y_of(l);
        draw_line(g.area_left, y, g.area_left + 4, y, p.fg);
        char s[16];
        std::snprintf(s, sizeof s, "%d", l);
        text(p, std::max(p.left, g.area_left - 2 - text_width(s)), y + g_screen.text_top_offset / 2, s);
    }

    // Abscissa.  The unit, when shown, ends the label row at the right.
    const int label_y = g.area_bottom + g_screen.row_height;
    const char* unit = frequency_kind(kind) ? "kHz" : level_kind(kind) ? "dB" : "";
    if (width < 320) unit = "";
    const int unit_x = p.right - text_width(unit) - 1;
    const int limit = *unit ? unit_x - 2 : p.right;
    int after = p.left;
    if (frequency_kind(kind)) {
        // The axis counts octaves relative to 1 kHz, so 3 stands for 8 kHz. The limits keep at
        // least one octave between the ends and the shift below within 1 to 1024; octaves under -3
        // get a tick without a label.
        int lo = std::clamp(g.min_oct, -10, 9);
        int hi = std::clamp(g.max_oct, lo + 1, 10);
        g.axis_lo = lo;
        g.axis_hi = hi;
        for (int o = lo; o <= hi; o++) {
            int x = x_of(o);
            tick_x(x, 6, p.fg);
            char s[16] = "";
            if (o >= 0) std::snprintf(s, sizeof s, "%d", 1 << o);
            else if (o == -1) std::snprintf(s, sizeof s, "0.5");
            else if (o == -2) std::snprintf(s, sizeof s, "0.25");
            else if (o == -3) std::snprintf(s, sizeof s, "0.12");
            if (*s) after = label_under(p, x, s, after, limit);
            if (width >= 320 && o < hi) tick_x(x_of(o + 0.5), 3, p.fg);
        }
        if (*unit) text(p, unit_x, label_y, unit);
    } else if (level_kind(kind)) {
        g.axis_lo = g.min_abs;
        g.axis_hi = std::max(g.max_abs, g.min_abs + 1);
        double span = g.axis_hi - g.axis_lo;
        // Labels go to every 20 dB when 10 dB is narrower than four characters: 200 pixels over
        // 100 dB leave 20 pixels, too few for 8 pixel characters.
        int step = width * 10 / span < 4 * cw ? 20 : 10;
        for (int l = int(std::ceil(g.axis_lo / step)) * step; l <= g.axis_hi; l += step) {
            int x = x_of(l);
            tick_x(x, 6, p.fg);
            char s[16];
            std::snprintf(s, sizeof s, "%d", l);
            after = label_under(p, x, s, after, limit);
        }
        if (width >= 320) {
            for (int l = int(std::ceil(g.axis_lo / 5)) * 5; l <= g.axis_hi; l += 5) tick_x(x_of(l), 3, p.fg);
            text(p, unit_x, label_y, unit);
        }
    } else {
        int m = std::max(points, 0) + 1;
        int step = m <= 7 ? 1 : m <= 14 ? 2 : m <= 30 ? 5 : m <= 70 ? 10 : m <= 140 ? 20 : m <= 300 ? 50 : 100;
        // Rounds up to a whole step so the axis ends on a labelled tick: 20 points give m = 21,
        // step 5 and an end of 25.
        int hi = (m + step - 1) / step * step;
        if (step == 1) hi = std::max(hi, 5);
        g.axis_lo = 0;
        g.axis_hi = hi;
        for (int t = 0; t <= hi; t += step) {
            int x = x_of(t);
            tick_x(x, 6, p.fg);
            char s[16];
            std::snprintf(s, sizeof s, "%d", t);
            after = label_under(p, x, s, after, limit);
        }
    }

    // Legend at the bottom left and the abscissa name at the right.
    static const char* const normal[4] = {"L1", "L2", "Ld+", "Ld-"};
    static const char* const same[4] = {"L1", "L3", "Lr+", "Lr-"};
    static const char* const sfoae[4] = {"L1", "L2", "Ls+", "Ls-"};
    // Equal f1 and f2 select the second set of names, but the sfoae flag takes precedence over
    // that test.
    const char* const* names = v.sfoae ? sfoae : v.f1 == v.f2 ? same : normal;
    int ly = p.bottom - 1;
    int lx = p.left + 8;
    // A narrow panel (the viewer's small pane) keeps the legend entries that
    // fit, and the abscissa name only where it clears the legend.
    int legend_end = lx;
    for (int i = 0; i < 4; i++) {
        if (lx + 14 + text_width(names[i]) > p.right) break;
        draw_symbol(i, lx + 6, ly - 6, g.series_colour[i]);
        text_out(lx + 14, ly, names[i], g.series_colour[i], p.bg);
        legend_end = lx + 14 + text_width(names[i]);
        lx = legend_end + 2 * cw;
    }
    const char* name = abscissa_names[std::clamp(kind, 0, ABSCISSA_KINDS - 1)];
    const int name_x = p.right - text_width(name) - 1;
    if (name_x >= legend_end + cw) text(p, name_x, ly, name);
    // Drawing new axes restarts the trial count, so the next point on a trial axis falls at 1.
    g.trial_counter = 0;
}

}  // namespace

// Adds one point for each of the four series and returns its x pixel. The axes are redrawn on
// `first`, on a change of kind, or when no area has been laid out yet; otherwise the point joins
// the existing plot.
int result_point(const result_values& v, int index, int group_index, int points, int kind,
                 int first) {
    (void)index;
    plot_panel p = current_panel();
    plot_state& g = g_plot;
    if (first || g.area_right <= g.area_left || kind != g.result_kind) {
        g.result_kind = kind;
        draw_result_axes(p, v, kind, points);
    }
    double a;
    switch (kind) {
    case ABSCISSA_F1: a = v.f1; break;
    case ABSCISSA_FD: a = v.fd; break;
    case ABSCISSA_L2: a = v.l2; break;
    case ABSCISSA_L1: a = v.l1; break;
    case ABSCISSA_L3: a = v.l3; break;
    // The position comes from counting calls since the axes were drawn, not from `index`.
    case ABSCISSA_TRIAL: a = ++g.trial_counter; break;
    default: a = v.f2; break;
    }
    // Converts hertz to octaves around 1 kHz, so 4000 becomes 2. A frequency of 0 or less has no
    // logarithm and goes to the left end.
    if (frequency_kind(kind)) a = a > 0 ? std::log2(a / 1000) : g.axis_lo;
    if (!std::isfinite(a)) a = g.axis_lo;
    int x = x_of(a);
    for (int i = 0; i < 4; i++) {
        // A level that is NaN or infinite is drawn at the bottom of the ordinate, so the series
        // keeps its place at this x.
        int y = y_of(std::isfinite(v.level[i]) ? v.level[i] : g.min_ord);
        // A group index of 0 starts a new curve without a joining line; later ones connect to the
        // position stored by the previous call.
        if (group_index > 0) draw_line(g.last_x[i], g.last_y[i], x, y, g.series_colour[i]);
        draw_symbol(i, x, y, g.series_colour[i]);
        g.last_x[i] = x;
        g.last_y[i] = y;
    }
    flush_lines();
    return x;
}

// [SECTION] spectrum helpers -------------------------------------------------------------------

double level_at(double f) {
    const int n = g_plot.power_n;
    // -400 lies below the -200 dB floor, so a caller can tell a missing bin from an empty one.
    if (n <= 0 || g_plot.rate <= 0) return -400;
    // Takes the nearest bin: 1000 Hz with n = 1024 at 50000 Hz is 20.48, so bin 20. The next line
    // rejects bin 0 and a NaN frequency.
    double kf = std::floor(f * n / g_plot.rate + 0.5);
    if (!(kf >= 1) || kf > n / 2 || kf >= double(g_plot.power.size())) return -400;
    double p = std::max(double(g_plot.power[size_t(kf)]), POWER_FLOOR);
    return 10 * std::log10(p);
}

namespace {

// dB value of bin k with the power floor.
double bin_db(size_t k) { return 10 * std::log10(std::max(double(g_plot.power[k]), POWER_FLOOR)); }

// Searches the bins for the largest or smallest power, then refines the position between bins with
// a parabola through three dB values. Without a spectrum the result is 0.
double find_extreme(double f_lo, double f_hi, bool peak) {
    const int n = g_plot.power_n;
    const size_t bins = g_plot.power.size();
    if (n <= 0 || g_plot.rate <= 0 || bins == 0) return 0;
    auto bin = [&](double f) {
        double k = std::floor(f * n / g_plot.rate + 0.5);
        // Frequencies outside the spectrum are moved to its first or last bin, so the search stays
        // inside the vector.
        return size_t(std::clamp(k, 0.0, double(bins - 1)));
    };
    size_t lo = bin(f_lo), hi = bin(f_hi);
    if (lo > hi) std::swap(lo, hi);
    size_t best = lo;
    for (size_t k = lo + 1; k <= hi; k++) {
        double v = g_plot.power[k], b = g_plot.power[best];
        // The strict comparison keeps the lowest bin among equals.
        if (peak ? v > b : v < b) best = k;
    }
    double pos = double(best);
    // The parabola needs a neighbour on both sides; at either end of the spectrum the bin itself
    // is the answer.
    if (best > 0 && best + 1 < bins) {
        double a = bin_db(best - 1), b = bin_db(best), c = bin_db(best + 1);
        // Curvature at the bin, positive at a peak and negative at a valley. For 50, 60 and 56 dB
        // it is 14, and the vertex lies 6 / 28 = 0.21 bins higher. Nearly flat or very sharp
        // shapes are left uncorrected, which also avoids dividing by zero.
        double kappa = 2 * b - (a + c);
        bool ok = peak ? (kappa >= 0.05 && kappa <= 20) : (kappa >= -20 && kappa <= -0.05);
        if (ok) pos += (c - a) / (2 * kappa);
    }
    // When the extreme is at the edge of the range, the neighbours may pull the vertex outside it;
    // the result is held within the bins searched.
    pos = std::clamp(pos, double(lo), double(hi));
    return pos * g_plot.rate / n;
}

}  // namespace

double find_peak(double f_lo, double f_hi) { return find_extreme(f_lo, f_hi, true); }
double find_valley(double f_lo, double f_hi) { return find_extreme(f_lo, f_hi, false); }
