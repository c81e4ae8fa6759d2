/*
 * Gives the Thevenin computation its screen and keyboard: thev_screen_hooks stores lambdas that
 * draw the result panels and plots, ask questions and poll for an abort. Plots go through the
 * shared g_plot, whose panel pointer is aimed at a local copy and put back before that copy dies.
 * For a source spectrum the trace comes first, then its top label is rewritten and the caption is
 * fitted beside it. thev_draw_panel clears the whole text panel, so a status from
 * thev_panel_status has to be drawn after it.
 */
#include "thevenin/view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "caldata/cal_view.h"
#include "caldata/complex_spectrum.h"
#include "caldata/plot.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"

namespace {

constexpr int SOURCE_COLOUR[THEV_MAX_SRC] = {12, 9};  // light red, light blue
constexpr int PLOT_RANGE_DB = 80;

}  // namespace

plot_panel thev_half_panel(const plot_panel& p, int j) {
    plot_panel s = p;
    // Rows 0 to 99 give h = 50: the halves are rows 0 to 48 and 50 to 98, with row 49 as the gap.
    const int h = (p.bottom - p.top + 1) / 2;
    s.top = p.top + j * h;
    s.bottom = s.top + h - 2;
    return s;
}

std::vector<std::string> thev_wrap(const std::vector<std::string>& lines, size_t width) {
    std::vector<std::string> out;
    // At least 8 columns, so that text still fits after the 4-blank indent and every pass shortens
    // the line.
    width = std::max<size_t>(width, 8);
    for (std::string l : lines) {
        while (!l.empty() && l.back() == ' ') l.pop_back();  // the panel is cleared anyway
        if (l.empty()) {
            out.push_back(l);
            continue;
        }
        while (l.size() > width) {
            size_t cut = l.rfind(' ', width);
            // A blank at index 0 to 3 may be the continuation indent; cutting there would put the
            // same indent back and loop forever, so a long word is split at the width instead.
            if (cut == std::string::npos || cut < 4) cut = width;
            out.push_back(l.substr(0, cut));
            const size_t next = l.find_first_not_of(' ', cut);
            l = next == std::string::npos ? std::string() : "    " + l.substr(next);
        }
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

void thev_draw_panel(const std::vector<std::string>& lines) {
    const plot_panel p = calibration_panels().text;
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    const int cw = std::max(g_screen.char_width, 1);
    // One column fewer than the panel holds, because the text starts half a character in.
    const size_t width = size_t(std::max((p.right - p.left + 1) / cw - 1, 1));
    int y = p.top + g_screen.baseline_offset;
    for (const std::string& l : thev_wrap(lines, width)) {
        if (y > p.bottom) break;
        text_out(p.left + cw / 2, y, l.c_str(), p.fg, p.bg);
        y += g_screen.row_height;
    }
}

void thev_panel_status(const char* text) {
    const plot_panel p = calibration_panels().text;
    const int cw = std::max(g_screen.char_width, 1), rh = std::max(g_screen.row_height, 1);
    const size_t width = size_t(std::max((p.right - p.left + 1) / cw - 1, 1));
    const std::vector<std::string> lines = thev_wrap({text ? text : ""}, width);
    const int rows = 3;
    const int top = p.bottom - rows * rh;
    // A panel too low for three text rows is left as it is.
    if (top <= p.top) return;
    fill_rect(p.left, top, p.right, p.bottom, p.bg);
    int y = top + g_screen.baseline_offset;
    for (size_t i = 0; i < lines.size() && i < size_t(rows); ++i, y += rh)
        text_out(p.left + cw / 2, y, lines[i].c_str(), p.fg, p.bg);
    flush_lines();
}

int thev_relabel_top_db(const plot_panel& panel) {
    char top[32];
    // The longer dBSPL text is measured first so that its full width is erased: for a top of 100
    // and 8-pixel characters, 64 pixels are cleared before the 40-pixel "100dB" is drawn.
    std::snprintf(top, sizeof top, "%3ddBSPL", g_plot.spectrum_top);
    const int cw = g_screen.char_width, w = int(std::strlen(top)) * cw;
    fill_rect(panel.right - w - 1, panel.top, panel.right, panel.top + g_screen.row_height - 1, panel.bg);
    std::snprintf(top, sizeof top, "%3ddB", g_plot.spectrum_top);
    const int x = panel.right - int(std::strlen(top)) * cw - 1;
    text_out(x, panel.top + g_screen.baseline_offset, top, panel.fg, panel.bg);
    return x;
}

void thev_plot_magnitude(const std::vector<cfloat>& z, int npts, int rate, const char* label,
                         plot_panel panel, int colour) {
    if (z.empty() || npts < 2 || rate <= 0) return;
    // The plot draws 10 log10 of a power: |z|^2 gives 20 log10 |z|.
    std::vector<float> power(z.size());
    for (size_t k = 0; k < z.size(); ++k) {
        const double m = std::norm(std::complex<double>(z[k]));
        // Zero, infinite and NaN bins become 1e-40, which is -400 dB, so the logarithm stays
        // finite.
        power[k] = std::isfinite(m) ? float(std::max(m, 1e-40)) : 1e-40f;
    }
    plot_panel* old = g_plot.panel;
    g_plot.panel = &panel;
    set_plot_spectrum(power.data(), npts, rate);
    plot_spectrum(rate / 2000.0, PLOT_RANGE_DB, 0, colour, 0);
    const int top_x = thev_relabel_top_db(panel);
    // The label ends a blank before the top's level: in a narrow panel (the
    // 120-pixel spectrum pane of a 640 x 480 screen) it is cut rather than
    // drawn over the number.
    const int cw = g_screen.char_width, x = panel.left + cw / 2;
    // In a pane from x = 0 to 119 with 8-pixel characters, "100dB" starts at 78 and the label at
    // 4, which leaves 74 / 8 - 1 = 8 characters: "Pressure:" loses its colon. The max keeps a
    // negative room from becoming a huge size_t.
    const std::string shown = std::string(label).substr(0, size_t(std::max(0, (top_x - x) / cw - 1)));
    text_out(x, panel.top + g_screen.baseline_offset, shown.c_str(), panel.fg, panel.bg);
    g_plot.panel = old;
}

void thev_screen_hooks(thev_ui* ui) {
    ui->message = [](const char* a, const char* b) { message_box(0, {a, b}); };
    ui->ask = [](const char* a, const char* b) {
        // A null or empty second line gives a one-line box; an answer other than 1 counts as No.
        return (b && *b ? message_box(1, {a, b}) : message_box(1, {a})) == 1;
    };
    ui->abort = [] {
        if (stop_requested()) return true;
        const int key = poll_key();
        return key == KEY_ESC || key == KEY_BREAK;
    };
    ui->panel = [](const std::vector<std::string>& lines) { thev_draw_panel(lines); };
    ui->show_record = [](const char* path) { show_calibration(path, 1); };
    ui->plot_response = [](int s, const cal_record& rec) {
        plot_panel p = calibration_panels().response;
        p.fg = SOURCE_COLOUR[s & 1];
        // Bounded by both the stored samples and npts, so a short response is not read past its
        // end and a negative npts plots nothing.
        const size_t n = std::min(rec.resp[s & 1].size(), size_t(std::max(rec.npts, 0)));
        plot_panel* old = g_plot.panel;
        g_plot.panel = &p;
        g_plot.rate = rec.rate;
        set_plot_scaling(rec.adsn, rec.mpsn);
        plot_sum_waveform(calibration_summed_sweeps(rec), rec.resp[s & 1].data(), n, 1);
        // The axis ends at the buffer's duration: 2048 points at 44100 Hz give 46.4 ms.
        if (rec.rate > 0) label_x_axis(1, "ms", 0, double(rec.npts) * 1000.0 / rec.rate);
        g_plot.panel = old;
    };
    ui->plot_source = [](const thev_state& st, int s) {
        const plot_panel p = calibration_panels().spectrum;
        const int colour = SOURCE_COLOUR[s & 1];
        thev_plot_magnitude(st.src[s].ps, st.npts, st.rate, "Pressure:", thev_half_panel(p, 0), colour);
        thev_plot_magnitude(st.src[s].zs, st.npts, st.rate, "Impedance:", thev_half_panel(p, 1), colour);
    };
    ui->pick_file = [](const char* pattern, const char* line1, const char* line2) -> std::string {
        // file_name is shared with pick_file: it carries the pattern in and the chosen name out.
        std::snprintf(file_name, sizeof file_name, "%s", pattern);
        int got;
        {
            // The inner block ends the prompt's lifetime as soon as the pick list returns.
            message_text_box prompt({line1 ? line1 : "", line2 ? line2 : ""});
            got = pick_file(0);
        }
        // 27 is the result that means a file was picked. A name that still holds a wildcard is a
        // pattern and not a choice, so it counts as cancelled.
        if (got != 27 || stop_requested() || std::strpbrk(file_name, "*?")) return {};
        return file_name;
    };
    ui->seconds = [] {
        using namespace std::chrono;
        // A steady clock has an arbitrary zero, so only differences between two readings mean
        // anything; changes of the system time do not disturb them.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}
