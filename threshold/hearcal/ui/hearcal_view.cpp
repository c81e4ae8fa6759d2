// arenk's calibration files on the screen: the Open dialog's CALIBRATION
// loader, batch showing and the viewer (either signature, either form).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "threshold/hearcal/hearcal.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

namespace {

// Fills one pixel inside each edge, so a frame drawn on the pane's border survives the clearing.
void clear_pane(const pane& p) { fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg); }

// Shows recording n (0-based) of a file read: the information lines, the
// stored response and its spectrum.
void show_recording(const char* path, const hearcal_file& f, size_t n) {
    lay_out_main_screen();
    const hearcal_recording& r = f.recordings[n];
    // Fallback values for a recording without usable stored ones. A setting that is not positive
    // becomes 1, so the scaling never gets a zero or negative sensitivity from here.
    hearcal_sensitivities working;
    working.adsn = g_renk_sens.ad > 0 ? g_renk_sens.ad : 1;
    working.mpsn = g_renk_sens.mp > 0 ? g_renk_sens.mp : 1;
    working.sweeps = 1;
    const hearcal_sensitivities s = hearcal_recording_sensitivities(r, working);

    const pane& p = info_pane;
    clear_pane(p);
    int y = p.top + g_screen.baseline_offset + 2;
    const int x = p.left + g_screen.char_width / 2;
    char line[200];
    // Whole characters that fit across the pane, less one for margin; a very narrow pane gives 0,
    // not a negative number that would wrap in size_t.
    const size_t room = size_t(std::max(0, (p.right - p.left) / g_screen.char_width - 1));
    // Cuts the text in place at the pane's width and moves y down one row. Once y is below the
    // pane, later lines are dropped, so the order of the calls decides what a short pane still
    // shows.
    auto put = [&](char* text) {
        if (y > p.bottom) return;
        if (std::strlen(text) > room) text[room] = 0;
        text_out(x, y, text, p.fg, p.bg);
        y += g_screen.baseline_offset;
    };
    const std::string base = [&] {
        const std::string s2 = path;
        const size_t k = s2.find_last_of('/');
        return k == std::string::npos ? s2 : s2.substr(k + 1);
    }();
    const std::string where = base.size() < std::string(path).size() ? std::string(path).substr(0, std::string(path).size() - base.size()) : "";
    std::snprintf(line, sizeof line, "Filename: %s%s", where.c_str(), base.c_str());
    put(line);
    std::snprintf(line, sizeof line, "Test Date: %s", f.mesg.c_str());
    put(line);
    std::snprintf(line, sizeof line, "Test Time: %d sec", f.time_s);
    put(line);
    // n counts from 0 and the screen from 1: n = 0 of three recordings reads "1 of 3".
    std::snprintf(line, sizeof line, "%s %zu of %zu%s", f.kind == HEARCAL_HEARING ? "HEAR_CAL" : "PROBE_CAL", n + 1,
                  f.recordings.size(), f.older_form ? " (older form)" : "");
    put(line);
    std::snprintf(line, sizeof line, "%d Hz, %d points, %.0f sweeps", f.rate, f.npts, s.sweeps);
    put(line);
    if (!s.from_file) {
        std::snprintf(line, sizeof line, "%s", "Stored values unusable: working sensitivities");
        put(line);
    }
    if (!f.info.empty()) {
        std::snprintf(line, sizeof line, "Comments: %s", f.info.c_str());
        put(line);
    }

    static plot_panel wave, spectrum_plot;
    // The plot functions draw into the panel g_plot.panel points to. The caller's panel is kept
    // here and put back at the end.
    plot_panel* old = g_plot.panel;
    set_plot_scaling(s.adsn, s.mpsn);
    g_plot.units = g_renk_system.display_units.index == RENK_UNITS_MPA ? UNITS_PASCALS : UNITS_VOLTS;
    g_plot.rate = f.rate;
    // The stored sum is divided by this count, so it is at least 1.
    const int sweeps = int(std::max(1.0, s.sweeps));
    wave = {response_pane.left, response_pane.top, response_pane.right, response_pane.bottom, response_pane.fg,
            response_pane.bg};
    g_plot.panel = &wave;
    plot_sum_waveform(sweeps, r.tok.data(), r.tok.size(), 1);
    // The axis ends at the buffer's length in milliseconds: 1000 points at 50000 Hz give 20 ms.
    label_x_axis(1, "ms", 0, double(r.tok.size()) * 1000.0 / f.rate);
    // Static, so the pointer given to set_plot_spectrum does not dangle after the return; the next
    // recording shown overwrites the data.
    static response_spectrum sp;
    const size_t len = response_spectrum_of_sum(r.tok, sweeps, f.rate, float(s.adsn), float(s.mpsn), &sp);
    // With no spectrum computed, only the waveform is plotted.
    if (len > 0) {
        spectrum_plot = {spectrum_pane.left, spectrum_pane.top, spectrum_pane.right, spectrum_pane.bottom, spectrum_pane.fg,
                spectrum_pane.bg};
        set_plot_spectrum(sp.power.data(), int(len), f.rate);
        g_plot.panel = &spectrum_plot;
        plot_spectrum(g_renk_probe.fft_khz > 0 ? g_renk_probe.fft_khz : 8, g_renk_probe.fft_db > 0 ? g_renk_probe.fft_db : 80,
                      0, spectrum_pane.fg, 0);
    }
    g_plot.panel = old;
    flush_lines();
}

}  // namespace

// Returns 0 for a calibration file and 1 for anything else, so the result must not be tested as a
// bool. The file is read in full to decide.
int renk_is_cal_file(const char* path) {
    hearcal_file f;
    return hearcal_read(path, false, &f) == HEARCAL_OK ? 0 : 1;
}

// Shows the first recording and returns without waiting for a key or showing a box; an unreadable
// file is told only by the result 1. It relies on a successful read giving at least one recording.
int cal_show_file(const char* path) {
    hearcal_file f;
    if (hearcal_read(path, false, &f) != HEARCAL_OK) return 1;
    show_recording(path, f, 0);
    return 0;
}

int cal_view_file(const char* path) {
    hearcal_file f;
    const int st = hearcal_read(path, false, &f);
    if (st != HEARCAL_OK) {
        message_box(0, {hearcal_error_text(st), path});
        return 1;
    }
    size_t n = 0;
    show_recording(path, f, n);
    const size_t count = f.recordings.size();
    for (;;) {
        const int key = get_key();
        // Key code 0 and a stop request leave the viewer too, so the loop cannot hold up the
        // program's end.
        if (key == KEY_ESC || key == KEY_BREAK || key == 0 || stop_requested()) break;
        // Both directions wrap. Of three recordings, right from n = 2 gives 0, and left from n = 0
        // gives (0 + 3 - 1) % 3 = 2; adding count first keeps the unsigned n from going below
        // zero. Other keys redraw nothing.
        if (key == KEY_TAB || key == KEY_RIGHT) n = (n + 1) % count;
        else if (key == KEY_LEFT || key == KEY_SHIFT_TAB) n = (n + count - 1) % count;
        else continue;
        show_recording(path, f, n);
    }
    return 0;
}

// Takes its path from the global file_name, which must be set before the call; the int is ignored
// and so is the viewer's result.
void cal_open_loader(int) { cal_view_file(file_name); }
