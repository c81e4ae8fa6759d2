#include "oae/load/load_view.h"

#include <algorithm>
#include <cmath>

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
constexpr int SOURCE_GREY = 7;
constexpr int LEVEL_RANGE_DB = 80;
constexpr double P0_RMS_PEAK = 20e-6 * 1.4142135623730951;  // 20 uPa rms as a peak

// Traces of powers (10 log10 is the dB plotted) over frequency in `panel`,
// the one with the highest peak drawn first so that the panel's top (6 dB
// above its peak) fits all; `label` at the top left.  `spl` false: the top
// is labelled in plain dB (impedances, Pa per volt).
void plot_traces(const std::vector<std::vector<float>>& power, const std::vector<int>& colour,
                 const char* label, plot_panel panel, int npts, int rate, bool spl) {
    if (power.empty() || npts < 4 || rate <= 0) return;
    std::vector<float> peak(power.size(), -1);
    for (size_t t = 0; t < power.size(); ++t)
        for (size_t k = 1; k < power[t].size(); ++k) peak[t] = std::max(peak[t], power[t][k]);
    std::vector<size_t> order(power.size());
    for (size_t t = 0; t < order.size(); ++t) order[t] = t;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return peak[a] > peak[b]; });
    plot_panel* old = g_plot.panel;
    g_plot.panel = &panel;
    for (size_t i = 0; i < order.size(); ++i) {
        const size_t t = order[i];
        if (power[t].size() < size_t(npts / 2) + 1) continue;
        set_plot_spectrum(power[t].data(), npts, rate);
        plot_spectrum(rate / 2000.0, LEVEL_RANGE_DB, 0, colour[t], i == 0 ? 0 : 1);
    }
    if (!spl) thev_relabel_top_db(panel);
    text_out(panel.left + g_screen.char_width / 2, panel.top + g_screen.baseline_offset, label, panel.fg,
             panel.bg);
    g_plot.panel = old;
}

// |z|^2 per bin, bins 0 .. n - 1 (bin 0 not shown: 1e-40).
std::vector<float> power_of(const std::vector<cfloat>& z, size_t n) {
    std::vector<float> p(n, 1e-40f);
    for (size_t k = 1; k < n && k < z.size(); ++k) {
        const double m = std::norm(cdouble(z[k]));
        if (std::isfinite(m)) p[k] = float(std::clamp(m, 1e-40, 1e37));
    }
    return p;
}

// The load's |Pl| and |Zl| in the token's colour over the source's |Ps| and
// |Zs| in grey (dB re 1 Pa/V and 1 ohm), in the two halves of `panel`, each
// token in its own column.
void draw_load_and_source(const load_state& ld, plot_panel panel) {
    const size_t nb = size_t(ld.bins) + 1;
    for (int t = 0; t < ld.nsrc; ++t) {
        plot_panel top = thev_half_panel(panel, 0), bottom = thev_half_panel(panel, 1);
        if (ld.nsrc > 1) {
            const int w = (panel.right - panel.left + 1) / 2;
            for (plot_panel* p : {&top, &bottom}) {
                p->left = panel.left + t * w;
                p->right = p->left + w - 2;
            }
        }
        const std::vector<int> colour = {TOKEN_COLOUR[t & 1], SOURCE_GREY};
        plot_traces({power_of(ld.ch[t].pl, nb), power_of(ld.src[t].ps, nb)}, colour, "Pressure:", top, ld.npts,
                    ld.rate, false);
        plot_traces({power_of(ld.ch[t].zl, nb), power_of(ld.src[t].zs, nb)}, colour, "Impedance:", bottom,
                    ld.npts, ld.rate, false);
    }
}

void run_create_load_file(int) {
    thev_ui ui;
    thev_screen_hooks(&ui);
    ui.status = thev_panel_status;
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
    if (v.nsrc <= 0 || v.npts < 4) return;
    const size_t nb = size_t(v.npts / 2) + 1;
    std::vector<int> colour;
    std::vector<std::vector<float>> spl, corrected;
    for (int t = 0; t < v.nsrc && t < THEV_MAX_SRC; ++t) {
        colour.push_back(TOKEN_COLOUR[t & 1]);
        spl.emplace_back(nb, 1e-40f);
        corrected.emplace_back(nb, 1e-40f);
        for (size_t k = 1; k < nb && k < v.pl[t].size(); ++k) {
            spl.back()[k] = float(std::pow(10.0, std::clamp(load_plot_db(v, t, k, 0), -390.0, 370.0) / 10));
            corrected.back()[k] =
                float(std::pow(10.0, std::clamp(load_plot_db(v, t, k, sil ? 2 : 1), -390.0, 370.0) / 10));
        }
    }
    plot_traces(spl, colour, "SPL:", thev_half_panel(panel, 0), v.npts, v.rate, true);
    const std::string label = thev_format("SPL%s:", sil ? "+SIL" : "+FPL");
    plot_traces(corrected, colour, label.c_str(), thev_half_panel(panel, 1), v.npts, v.rate, true);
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
