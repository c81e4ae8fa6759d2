#include "oae/load/load_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "caldata/cal_view.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/load/load_tables.h"
#include "oae/shell/actions.h"
#include "thevenin/format.h"
#include "thevenin/view.h"

namespace {

constexpr int TOKEN_COLOUR[THEV_MAX_SRC] = {12, 9};  // light red, light blue (the sources' colours)
constexpr int LEVEL_RANGE_DB = 80;
constexpr double P0_RMS_PEAK = 20e-6 * 1.4142135623730951;  // 20 uPa rms as a peak

// One panel of level traces: `db(t, k)` per token, the highest trace drawn
// first so that the panel's top (6 dB above the first trace's peak) fits all.
template <class F>
void plot_traces(const load_levels_view& v, const char* label, plot_panel panel, F db) {
    if (v.nsrc <= 0 || v.npts < 4 || v.rate <= 0) return;
    const size_t nb = size_t(v.npts / 2) + 1;
    std::vector<std::vector<float>> power(size_t(v.nsrc));
    std::vector<double> peak(size_t(v.nsrc), -1e9);
    for (int t = 0; t < v.nsrc; ++t) {
        power[size_t(t)].assign(nb, 1e-40f);
        for (size_t k = 1; k < nb && k < v.pl[t].size(); ++k) {
            const double d = db(t, k);
            if (!std::isfinite(d)) continue;
            power[size_t(t)][k] = float(std::pow(10.0, std::clamp(d, -390.0, 370.0) / 10));
            peak[size_t(t)] = std::max(peak[size_t(t)], d);
        }
    }
    std::vector<int> order(size_t(v.nsrc));
    for (int t = 0; t < v.nsrc; ++t) order[size_t(t)] = t;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return peak[size_t(a)] > peak[size_t(b)]; });
    plot_panel* old = g_plot.panel;
    g_plot.panel = &panel;
    for (size_t i = 0; i < order.size(); ++i) {
        const int t = order[i];
        set_plot_spectrum(power[size_t(t)].data(), v.npts, v.rate);
        plot_spectrum(v.rate / 2000.0, LEVEL_RANGE_DB, 0, TOKEN_COLOUR[t & 1], i == 0 ? 0 : 1);
    }
    text_out(panel.left + g_screen.char_width / 2, panel.top + g_screen.baseline_offset, label, panel.fg,
             panel.bg);
    g_plot.panel = old;
}

// The load's |Zl| and |Pl| beside the source's |Zs| and |Ps| (dB re 1 ohm and
// 1 Pa/V), in the two halves of `panel`, one colour per token.
void draw_load_and_source(const load_state& ld, plot_panel panel) {
    for (int t = 0; t < ld.nsrc; ++t) {
        plot_panel top = thev_half_panel(panel, 0), bottom = thev_half_panel(panel, 1);
        if (ld.nsrc > 1) {  // each token its own column
            const int w = (panel.right - panel.left + 1) / 2;
            for (plot_panel* p : {&top, &bottom}) {
                p->left = panel.left + t * w;
                p->right = p->left + w - 2;
            }
        }
        thev_plot_magnitude(ld.ch[t].zl, ld.npts, ld.rate, "Impedance:", bottom, TOKEN_COLOUR[t & 1]);
        thev_plot_magnitude(ld.ch[t].pl, ld.npts, ld.rate, "Pressure:", top, TOKEN_COLOUR[t & 1]);
        // The source in grey over the load: |Zs| over |Zl|, |Ps| over |Pl|.
        for (int j = 0; j < 2; ++j) {
            const std::vector<cfloat>& z = j == 0 ? ld.src[t].zs : ld.src[t].ps;
            plot_panel p = j == 0 ? bottom : top;
            if (z.size() < 2) continue;
            std::vector<float> power(z.size(), 1e-40f);
            for (size_t k = 1; k < z.size(); ++k) {
                const double m = std::norm(cdouble(z[k]));
                if (std::isfinite(m)) power[k] = float(std::max(m, 1e-40));
            }
            plot_panel* old = g_plot.panel;
            g_plot.panel = &p;
            set_plot_spectrum(power.data(), ld.npts, ld.rate);
            plot_spectrum(ld.rate / 2000.0, LEVEL_RANGE_DB, 0, 7, 1);
            g_plot.panel = old;
        }
    }
}

// The status texts in the bottom rows of the calibration text panel (the
// menus and the plots use the rest of the screen), wrapped to its width.
void panel_status(const char* text) {
    const plot_panel p = calibration_panels().text;
    const int cw = std::max(g_screen.char_width, 1), rh = std::max(g_screen.row_height, 1);
    const size_t width = size_t(std::max((p.right - p.left + 1) / cw - 1, 1));
    const std::vector<std::string> lines = thev_wrap({text ? text : ""}, width);
    const int rows = 3;
    const int top = p.bottom - rows * rh;
    if (top <= p.top) return;
    fill_rect(p.left, top, p.right, p.bottom, p.bg);
    int y = top + g_screen.baseline_offset;
    for (size_t i = 0; i < lines.size() && i < size_t(rows); ++i, y += rh)
        text_out(p.left + cw / 2, y, lines[i].c_str(), p.fg, p.bg);
    flush_lines();
}

void run_create_load_file(int) {
    thev_ui ui;
    thev_screen_hooks(&ui);
    ui.status = panel_status;
    load_state ld;
    const int rc = compute_load("*.cal", "*.ths", probe_thev_settings(), ui, &ld);
    if (rc == LOAD_ERR_CANCELLED || ld.nsrc == 0) return;
    const cal_view_panels p = calibration_panels();
    draw_load_levels(load_view_of(ld), 0, p.response);
    draw_load_and_source(ld, p.spectrum);
}

}  // namespace

load_levels_view load_view_of(const load_state& ld) {
    load_levels_view v;
    v.nsrc = ld.nsrc;
    v.npts = ld.npts;
    v.rate = ld.rate;
    for (int t = 0; t < ld.nsrc && t < THEV_MAX_SRC; ++t) {
        v.pl[t] = ld.ch[t].pl;
        v.pf[t] = ld.ch[t].pf;
        v.silf[t] = ld.ch[t].silf;
    }
    return v;
}

double load_plot_db(const load_levels_view& v, int t, size_t k, int kind) {
    if (t < 0 || t >= THEV_MAX_SRC || k >= v.pl[t].size()) return -800;
    double m = std::abs(cdouble(v.pl[t][k]));
    if (kind == 1) m = k < v.pf[t].size() ? std::abs(cdouble(v.pf[t][k])) : 0;
    if (kind == 2) m *= k < v.silf[t].size() ? double(v.silf[t][k]) : 0;
    if (!(m > 1e-40) || !std::isfinite(m)) return -800;
    return 20 * std::log10(m / P0_RMS_PEAK);
}

void draw_load_levels(const load_levels_view& v, int sil, plot_panel panel) {
    const int kind = sil ? 2 : 1;
    plot_traces(v, "SPL:", thev_half_panel(panel, 0),
                [&](int t, size_t k) { return load_plot_db(v, t, k, 0); });
    const std::string label = thev_format("SPL%s:", sil ? "+SIL" : "+FPL");
    plot_traces(v, label.c_str(), thev_half_panel(panel, 1),
                [&](int t, size_t k) { return load_plot_db(v, t, k, kind); });
    flush_lines();
}

int show_load_file(const char* path, int sil) {
    if (!path) return 1;
    load_state ld;
    if (read_load_state(path, probe_thev_settings().diacav, &ld) != 0) {
        message_box(0, {"Can't read the load file", thev_replace_extension(path, "THL").c_str()});
        return 1;
    }
    draw_load_levels(load_view_of(ld), sil, calibration_panels().spectrum);
    return 0;
}

int create_load_file_action() {
    // After the File menu has closed, so that nothing drawn lands under it.
    defer_action(run_create_load_file);
    return MENU_CLOSE_KEY;
}

void load_register_view() {
    g_cal_load_view_hook = [](const char* path, int sil) { show_load_file(path, sil); };
}
