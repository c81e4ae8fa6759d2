// The probe-fit check, the in-test menus and the artifact meter.
#include "oae/checkfit/checkfit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "framework/host.h"
#include "framework/screen.h"
#include "framework/screen_font.h"
#include "signal/names.h"

// Runs the probe-fit check as a menu whose idle handler does the measuring. checkfit_run prepares
// and starts the engine, then waits in intest_menu_run while check_idle collects complete sets,
// removes their mean and hands them to the caller's show. Row actions leave their outcome in
// g_result, which checkfit_run returns once the engine is stopped. Left and Right move the
// rejection limit in g_meter instead of leaving the menu, and measurement loops can read that
// limit and write their level back. checkfit_show_fit is a ready-made show that takes its panes
// and sensitivities from g_checkfit_display, so a caller fills that first.
artifact_meter g_meter;
checkfit_display g_checkfit_display;

// ============================================================================
// [SECTION] artifact meter and limit keys
// ============================================================================
double meter_full_scale(double level_mpa, double limit_mpa) {
    // The larger value decides, so both the bar and the limit mark fit: level 3 and limit 20 give
    // 22, rounded up to a scale of 25.
    double top = std::max(level_mpa, limit_mpa);
    // Falling back to 0 here ends in the minimum scale of 5, which keeps the divisions by the full
    // scale defined.
    if (!std::isfinite(top) || top < 0) top = 0;
    // A small allowance keeps 100 x 1.1 at 110 rather than the next step.
    const double fs = std::ceil(top * 1.1 / 5 - 1e-9) * 5;
    return fs >= 5 ? fs : 5;
}

void meter_draw() {
    const checkfit_rect& p = g_meter.pane;
    // A default pane is all zeros, so meter_limit_key may call this before a shell has placed the
    // meter.
    if (p.right <= p.left || p.bottom <= p.top) return;
    const int r = g_screen.row_height, b = g_screen.baseline_offset;
    const double fs = meter_full_scale(g_meter.level_mpa, g_meter.limit_mpa);

    // The limit, on the lower row, right of its "Limit" label.
    const double lim = g_meter.limit_mpa;
    char text[40];
    // The minimum width of 4 gives 99.9 and 100 the same length where the decimals switch off.
    snprintf(text, sizeof text, "%4.*f mPa ", lim < 100 ? 1 : 0, lim);
    text_out(p.left + 54, p.bottom - r - 10 + b, text, p.fg, p.bg);

    // The bar below the line at bottom - 10, from left + 1.
    const int x0 = p.left + 1, x1 = p.right - 1, y0 = p.bottom - 9, y1 = p.bottom - 1;
    const int w = x1 - x0;
    if (w <= 0) return;
    auto at = [&](double v) {
        // Clamping keeps a value outside the scale inside the pane. With w = 200 and a full scale
        // of 25, 20 mPa lands at x0 + 160.
        double f = std::clamp(v / fs, 0.0, 1.0);
        return x0 + int(f * w);
    };
    // The whole width is painted first, so a falling level leaves nothing of the longer bar before
    // it.
    fill_rect(x0, y0, x1, y1, COLOR_BROWN);
    const int bar = at(g_meter.level_mpa);
    if (bar > x0) fill_rect(x0, y0, bar, y1, COLOR_LIGHT_GREEN);
    const int mark = at(lim);
    // Drawn after the bar, so the mark stays visible when the level passes the limit.
    draw_line(mark, y0, mark, y1 + 1, COLOR_LIGHT_RED);
    flush_lines();
}

double meter_apply_limit_key(int key, double limit_mpa, double level_mpa) {
    // The step comes from the scale before the change. Limit 20 over level 3 has a scale of 25, so
    // Right adds 0.25 mPa and Ctrl-Right 2.5 mPa.
    const double s = meter_full_scale(level_mpa, limit_mpa) / 100;
    double v = limit_mpa;
    switch (key) {
    case KEY_HOME: v = 0.8 * level_mpa; break;
    case KEY_END: v = level_mpa; break;
    case KEY_RIGHT: v = limit_mpa + s; break;
    case KEY_LEFT: v = limit_mpa - s; break;
    case KEY_CTRL_RIGHT: v = limit_mpa + 10 * s; break;
    case KEY_CTRL_LEFT: v = limit_mpa - 10 * s; break;
    default: break;
    }
    // Home or End at level 0 ends here as well. A limit of 0 would make the threshold 0 counts,
    // and only a set with no difference at all would pass.
    if (!std::isfinite(v) || v < METER_MIN_LIMIT) v = METER_MIN_LIMIT;
    return v;
}

int meter_limit_key(int key) {
    // A key without the bit causes no redraw; an extended key that is no limit key still redraws
    // the meter.
    if (!(key & KEY_EXTENDED)) return 0;
    g_meter.limit_mpa = meter_apply_limit_key(key, g_meter.limit_mpa, g_meter.level_mpa);
    meter_draw();
    return 0;
}

int64_t reject_threshold_counts(double limit_mpa, double adsn, double mpsn, int32_t sweeps) {
    // Truncating per sweep makes the threshold a whole multiple of the sweeps. Limit 5 mPa at
    // 25000 counts/V and 0.05 V/Pa gives 6.25, cut to 6, so 16 sweeps allow 96 counts and not 100.
    double per_sweep = std::trunc(limit_mpa / 1000 * adsn * mpsn);
    if (!std::isfinite(per_sweep) || per_sweep < 0) per_sweep = 0;
    // The cap holds the product near 9.0e15 at most, well inside 64 bits, and a sweep count below
    // 1 counts as 1 to avoid a division by zero.
    per_sweep = std::min(per_sweep, 9.0e15 / std::max<int32_t>(sweeps, 1));
    return int64_t(per_sweep) * std::max<int32_t>(sweeps, 1);
}

double artifact_level_mpa(double peak_counts, int32_t sweeps, double adsn, double mpsn) {
    // The inverse of reject_threshold_counts without its truncation: 96 counts over 16 sweeps at
    // 25000 counts/V and 0.05 V/Pa are 96 / 20000 x 1000 = 4.8 mPa.
    const double d = double(std::max<int32_t>(sweeps, 1)) * adsn * mpsn;
    // Written as a negated comparison so that NaN is caught too.
    if (!(d > 0) || !std::isfinite(d)) return 0;
    return peak_counts / d * 1000;
}

// ============================================================================
// [SECTION] in-test menus and timers
// ============================================================================
int intest_menu_run(menu_item* rows, int x, int y, void (*idle)(int)) {
    for (;;) {
        set_idle_handler(idle);
        const int r = open_menu(x, y, rows);
        // The handler is cleared, not set back to an earlier one. A menu opened from a form relies
        // on intest_run_form to reinstate the outer handler.
        set_idle_handler(nullptr);
        // The stop test keeps the menu from opening again while the program is ending. Timers
        // started by the caller run on across a reopening.
        if ((r == KEY_LEFT || r == KEY_RIGHT) && !stop_requested()) {
            meter_limit_key(r);
            continue;
        }
        return r;
    }
}

int intest_run_form(int (*form)()) {
    idle_fn saved = idle_handler();
    // While the form is open, no set is taken and no timer is looked at through this handler. A
    // timer that runs out meanwhile is noticed at the first idle call afterwards.
    set_idle_handler(nullptr);
    if (form) form();
    set_idle_handler(saved);
    return ' ';
}

void intest_timer_start(intest_timer& t, double seconds) {
    t.start_ms = screen_clock_ms();
    t.seconds = seconds;
}

int intest_timer_expired(const intest_timer& t) {
    // Setting seconds to 0 therefore disarms a running timer, which check_idle uses.
    if (!(t.seconds > 0)) return 0;
    return double(screen_clock_ms() - t.start_ms) >= t.seconds * 1000;
}

int intest_take_set(int32_t count, std::vector<int32_t>* out) {
    dsp_poll();
    int32_t left = 0;
    dsp_sweeps_left(&left);
    // A set is complete when the engine is on, no longer running and has no sweeps left.
    if (!dsp_is_on() || dsp_is_running() || left > 0) return 0;
    // The read must come before the restart. When it fails the engine is not restarted, so the
    // next call tries the same set again.
    if (count < 1 || read_response(count) != 0) return 0;
    dsp_run(1);
    dsp_run(0);
    // The count must not exceed the length of engine.response; checkfit_run bounds its size by
    // engine.max_samples.
    out->assign(engine.response.begin(), engine.response.begin() + count);
    return 1;
}

void remove_mean(std::span<int32_t> values) {
    if (values.empty()) return;
    int64_t sum = 0;
    for (int32_t v : values) sum += v;
    // The rounding leaves a mean of up to half a count: 1, 2, 4 have the mean 2.33, rounded to 2,
    // and become -1, 0, 2. The 64-bit difference is then clamped, so extreme samples saturate
    // instead of wrapping.
    const int64_t mean = round_to_int(double(sum) / double(values.size()));
    for (int32_t& v : values)
        v = int32_t(std::clamp<int64_t>(int64_t(v) - mean, INT32_MIN, INT32_MAX));
}

// ============================================================================
// [SECTION] the check
// ============================================================================
namespace {

// The menu and idle callbacks get no context of their own, so they find the current check here.
// Null when no check is waiting in its menu.
checkfit_setup* g_setup = nullptr;
int g_result = CHECKFIT_STOPPED;
intest_timer g_check_timer, g_refresh_timer;
// Overwritten by each new set, so a show function must copy what it wants to keep from its span.
std::vector<int32_t> g_set;

void do_refresh() {
    if (g_setup && g_setup->refresh) g_setup->refresh();
    // Restarted by the menu row as well as by the timer, so the interval counts from the last
    // refresh of either kind.
    intest_timer_start(g_refresh_timer, g_setup ? g_setup->refresh_seconds : 0);
}

int act_continue(void**) {
    // The choice travels in g_result, because KEY_ESC only closes the box. A real Esc leaves the
    // preset CHECKFIT_STOPPED in place.
    g_result = CHECKFIT_CONTINUE;
    return KEY_ESC;
}
int act_file(void**) {
    g_result = CHECKFIT_FILE;
    return KEY_ESC;
}
int act_test(void**) {
    g_result = CHECKFIT_TEST;
    return KEY_ESC;
}
int act_refresh(void**) {
    do_refresh();
    // Unlike the actions that end the check, this returns no KEY_ESC and leaves g_result alone.
    return KEY_UP;
}
int act_patient(void**) { return intest_run_form(g_setup ? g_setup->patient_form : nullptr); }
int act_options(void**) { return intest_run_form(g_setup ? g_setup->options_form : nullptr); }

// Reads a complete set and restarts the engine; 1 when one was read.
int take_set() {
    // g_setup must be set here; check_idle returns early without it.
    if (!intest_take_set(g_setup->size, &g_set)) return 0;
    remove_mean(g_set);
    return 1;
}

void check_idle(int) {
    if (!g_setup) return;
    if (intest_timer_expired(g_check_timer)) {
        // Disarmed before the key is typed, otherwise each further idle call would type another C.
        g_check_timer.seconds = 0;
        // Going through the keyboard lets the Continue row run act_continue, which sets the
        // result.
        put_key('C');
    }
    if (intest_timer_expired(g_refresh_timer)) do_refresh();
    // take_set stands first, so sets are read and the engine restarted even when there is no show.
    if (take_set() && g_setup->show) g_setup->show(g_set, g_setup->sweeps);
}

}  // namespace

int checkfit_run(checkfit_setup& setup) {
    // Every failure exit comes before g_setup is changed, so there is nothing to restore on the
    // way out.
    if (setup.size < 1 || setup.size > engine.max_samples || setup.sweeps < 1 || setup.skip < 0)
        return CHECKFIT_FAILED;
    if (prepare_acquisition(1, setup.size, setup.skip, 0, setup.sweeps, &setup.rate) != 0) return CHECKFIT_FAILED;
    dsp_run(1);
    if (dsp_run(0) < 0) return CHECKFIT_FAILED;

    const bool probe = setup.menu == CHECKFIT_MENU_PROBE;
    // Built anew for each run, so the changes below never reach a later check. The row without a
    // label ends the menu and carries the limit key handler.
    std::array<menu_item, 7> rows{{
        {"&Continue", nullptr, ITEM_ACTION, 0, 0, 1, act_continue, nullptr},
        {"& Refresh", nullptr, ITEM_ACTION, 0, 0, 1, act_refresh, nullptr},
        {"Patient &Info...", nullptr, ITEM_ACTION, 0, 0, uint8_t(setup.patient_form != nullptr),
         act_patient, nullptr},
        {"&Options...", nullptr, ITEM_ACTION, 0, 0, uint8_t(setup.options_form != nullptr),
         act_options, nullptr},
        {"&Test", nullptr, ITEM_ACTION, 0, 0, 0, nullptr, nullptr},
        {"&File", nullptr, ITEM_ACTION, 0, 0, 1, act_file, nullptr},
        {nullptr, nullptr, ITEM_ACTION, 0, 0, 0, nullptr, meter_limit_key},
    }};
    if (setup.menu == CHECKFIT_MENU_HEARING) {
        rows[1].label = "Space& Refresh";
        rows[4] = {"&Test...", nullptr, ITEM_ACTION, 0, 0, uint8_t(setup.test_enabled), act_test, nullptr};
        // Moving the end row up shortens the menu: five rows remain here, four for the TEOAE menu,
        // while the probe menu keeps all six.
        rows[5] = rows[6];
    } else if (!probe) {
        rows[4] = rows[6];
    }

    // Put back at the end, so a check started from within another one leaves the outer setup in
    // place.
    checkfit_setup* outer = g_setup;
    g_setup = &setup;
    g_result = CHECKFIT_STOPPED;
    intest_timer_start(g_check_timer, setup.check_seconds);
    intest_timer_start(g_refresh_timer, setup.refresh_seconds);
    intest_menu_run(rows.data(), setup.x, setup.y, check_idle);
    dsp_run(1);
    // A stopping program overrides a choice already made.
    const int result = stop_requested() ? CHECKFIT_STOPPED : g_result;
    g_setup = outer;
    return result;
}

// ============================================================================
// [SECTION] asobu's check display
// ============================================================================
double checkfit_db(double x) { return x < 1e-39 ? -800 : 20 * std::log10(x); }

checkfit_levels checkfit_measure(std::span<const int32_t> sum, int32_t sweeps, double adsn) {
    checkfit_levels l;
    if (sum.empty() || sweeps < 1 || !(adsn > 0)) return l;
    // Turns summed counts into volts of one sweep: 32000 counts over 16 sweeps at 10000 counts/V
    // are 0.2 V.
    const double scale = 1.0 / (double(sweeps) * adsn);
    double s = 0, ss = 0, lo = sum[0], hi = sum[0];
    for (int32_t v : sum) {
        s += v;
        ss += double(v) * v;
        lo = std::min<double>(lo, v);
        hi = std::max<double>(hi, v);
    }
    const double n = double(sum.size());
    const double mean = s / n;
    // In a fit check the mean has already been removed, so only its rounding remainder is left to
    // show here.
    l.dc = mean * scale;
    // The rms is taken about the mean, so dc does not add to it. For a constant signal rounding
    // can make the difference slightly negative, hence the floor at 0 before the root.
    l.rms = std::sqrt(std::max(0.0, ss / n - mean * mean)) * scale;
    l.min = lo * scale;
    l.max = hi * scale;
    l.p2p = (hi - lo) * scale;
    return l;
}

int checkfit_value_text(double volts, double mpsn, int units, char* text, int size) {
    double v = volts * 1000;
    if (units == 1) v = mpsn > 0 ? v / mpsn : 0;
    const double a = std::fabs(v);
    // The size without its sign picks the decimals: 0.00316 V is "3.2mV", and at 0.05 V/Pa it is
    // 63.2 and prints as "63mPa".
    const int decimals = a < 1 ? 2 : a < 10 ? 1 : 0;
    snprintf(text, size_t(size), "%.*f%s", decimals, v, units == 1 ? "mPa" : "mV");
    return decimals;
}

namespace {
// The last baseline whose glyph cell lies inside the frame of `r`: a text at
// y draws its 13 glyph rows from y - text_top_offset - 1 down.
int checkfit_last_line_y(const checkfit_rect& r) {
    // With bottom 100 and a top offset of 10 this gives 98: the glyph rows run from 87 to 99, the
    // last row above the bottom edge.
    return r.bottom - 1 - (SCREEN_FONT_HEIGHT - 1) + g_screen.text_top_offset + 1;
}
}  // namespace

void checkfit_show_fit(std::span<const int32_t> response, int32_t sweeps) {
    const checkfit_display& d = g_checkfit_display;
    const checkfit_levels l = checkfit_measure(response, sweeps, d.adsn);
    const double mp = d.mpsn > 0 ? d.mpsn : 1;
    const double to_unit = (d.units == 1 ? 1000 / mp : 1000);
    const char* unit = d.units == 1 ? "mPa" : "mV";
    char value[40];

    if (d.info.right > d.info.left) {
        // Five lines one baseline apart from `first_line_y`.  Below the four
        // patient lines of a 640 x 480 (or 800 x 600) screen the info pane has
        // room for four of them at that spacing; there they close up to one
        // glyph cell apart (13 pixels), and where even that does not fit they
        // end at the pane's bottom, so that the fifth is never lost below it.
        const int last_y = checkfit_last_line_y(d.info);
        int b = g_screen.baseline_offset;
        int y = d.first_line_y;
        if (y + 4 * b > last_y) {
            b = std::max(int(SCREEN_FONT_HEIGHT), (last_y - y) / 4);
            // With y = 100 and last_y = 155 the spacing becomes 13 and y stays. With last_y = 140
            // the spacing is still 13, and y moves up to 88 so that the fifth line ends at 140.
            y = std::min(y, last_y - 4 * b);
        }
        const int x = d.info.left + g_screen.char_width / 2;
        int fg, bg;
        get_colours(&fg, &bg);
        set_colours(d.info.fg, d.info.bg);
        const int saved_width = g_screen.field_width;
        // The characters from x to the pane's right frame.
        const int columns = std::max(1, (d.info.right - x) / std::max(1, g_screen.char_width));
        g_screen.field_width = columns;
        auto line = [&](const char* fmt, auto... args) {
            if (y <= last_y) print_at(x, y, fmt, args...);
            y += b;
        };
        line("%s", "Checking Microphone Fit ..............");
        line("Stimulus: %-13s Attenu: %4.1f dB ", d.stimulus_name, d.attenuation_db);
        checkfit_value_text(l.p2p, mp, d.units, value, sizeof value);
        // The p2p voltage over V/Pa is a pressure, taken relative to 20 micropascals: 0.2 Pa is a
        // ratio of 10000, or 80 dB.
        line("Measured Value: %5.1lf dB ppSPL = %s ", checkfit_db(l.p2p / mp / 2e-5), value);
        checkfit_value_text(l.rms, mp, d.units, value, sizeof value);
        line("rms = %5.1lf dB SPL = %s ", checkfit_db(l.rms / mp / 2e-5), value);
        // A loud response (a probe out of the ear, a low check attenuation)
        // widens the values past a narrow pane: the short form keeps dc.
        char extremes[96];
        int n = snprintf(extremes, sizeof extremes, "min = %5.1f%s max = %5.1f%s dc =%5.1f%s ", l.min * to_unit,
                         unit, l.max * to_unit, unit, l.dc * to_unit, unit);
        if (n - 1 > columns)
            n = snprintf(extremes, sizeof extremes, "min=%.1f max=%.1f dc=%.1f %s", l.min * to_unit,
                         l.max * to_unit, l.dc * to_unit, unit);
        if (n > columns)
            snprintf(extremes, sizeof extremes, "min=%.0f max=%.0f dc=%.0f %s", l.min * to_unit, l.max * to_unit,
                     l.dc * to_unit, unit);
        // Padded to the pane's width: a shorter line (or form) than the
        // last one leaves nothing of it.
        line("%-*s", columns, extremes);
        // Field width and colours belong to the whole screen, so both go back to what the caller
        // had.
        g_screen.field_width = saved_width;
        set_colours(fg, bg);
    }

    // Only the panel is put back at the end; the scaling, units and rate set here stay in force
    // for later plots.
    plot_panel* old = g_plot.panel;
    set_plot_scaling(d.adsn, d.mpsn);
    g_plot.units = d.units;
    g_plot.rate = int(d.rate);
    if (d.response.right > d.response.left) {
        static plot_panel panel;
        panel = {d.response.left, d.response.top, d.response.right, d.response.bottom, d.response.fg,
                 d.response.bg};
        g_plot.panel = &panel;
        size_t shown = response.size();
        // Shortens the drawn waveform only; the levels and the spectrum use the whole response.
        if (d.shown_samples > 0) shown = std::min(shown, size_t(d.shown_samples));
        plot_sum_waveform(sweeps, response.data(), shown, 1);
        // The axis ends at the drawn length: 512 samples at 32000 Hz are 16 ms.
        if (d.rate > 0) label_x_axis(1, "ms", 0, double(shown) * 1000.0 / d.rate);
    }
    if (d.spectrum.right > d.spectrum.left) {
        // Static, so the power values handed to set_plot_spectrum by pointer still exist after the
        // return.
        static response_spectrum sums;
        const size_t n = response_spectrum_of_sum(response, sweeps, d.rate, float(d.adsn),
                                                  float(d.mpsn), &sums);
        if (n > 0) {
            static plot_panel panel;
            panel = {d.spectrum.left, d.spectrum.top, d.spectrum.right, d.spectrum.bottom,
                     d.spectrum.fg, d.spectrum.bg};
            set_plot_spectrum(sums.power.data(), int(n), int(d.rate));
            g_plot.panel = &panel;
            plot_spectrum(d.spectrum_khz, d.spectrum_db, 0, d.spectrum.fg, 0);
        }
    }
    g_plot.panel = old;
}
