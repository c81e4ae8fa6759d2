// In-ear calibration of the DPOAE test: the check phase, both sources, the
// acceptance question and the calibration file; re-calibration from F2; the
// F1-adjust keys.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "caldata/cal_view.h"
#include "caldata/calibration.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "oae/dpoae/calibrate.h"
#include "oae/dpoae/dpoae_test.h"
#include "oae/dpoae/stimulus.h"
#include "oae/shell/actions.h"
#include "oae/shell/patient.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "signal/stimulus.h"

namespace {

stimulus_state g_cal_stimulus;

const char* base_name(const char* path) {
    const char* b = strrchr(path, '/');
    return b ? b + 1 : path;
}

}  // namespace

int dp_load_cal_stimulus(const dp_work& w) {
    stimulus_settings s;
    s.rate = w.rate;
    s.length = w.npts;
    g_cal_stimulus = stimulus_state{};
    const char* name = g_dpoae.calibrate[0] ? g_dpoae.calibrate : "~lsw";
    if (load_stimulus(g_cal_stimulus, name, w.npts, s, default_stimulus_prompts()) <= 0) return 1;
    engine.stimulus_length = w.npts;
    for (int32_t i = 0; i < w.npts; ++i)
        engine.stim_source[size_t(i)] =
            size_t(i) < g_cal_stimulus.buffer.size() ? g_cal_stimulus.buffer[size_t(i)] : 0;
    return 0;
}

namespace {

// The stimulus on source 1 at `atten` dB, source 2 silent.
void send_check_stimulus(double atten) {
    attenuate_stimulus(set_attenuation(atten));
    const std::vector<int16_t> one(engine.stim_scaled.begin(), engine.stim_scaled.begin() + engine.stimulus_length);
    std::fill_n(engine.stim_wide.begin(), engine.stimulus_length, 0);
    send_stimulus(1, 1, true, 1.0f);
    std::copy(one.begin(), one.end(), engine.stim_scaled.begin());
    send_stimulus(0, 1, false, 1.0f);
}

}  // namespace

int dp_check_phase(dp_work& w, const std::string& name, const char* title) {
    const char* stim = base_name(g_dpoae.calibrate[0] ? g_dpoae.calibrate : "~lsw");
    send_check_stimulus(g_dpoae.chk_atten);
    // A re-calibration comes from the running test: nothing of its level
    // lines may stay beside the patient lines, nor of its counts under the
    // check's menu.
    for (const pane* p : {&info_pane, &count_pane})
        fill_rect(p->left + 1, p->top + 1, p->right - 1, p->bottom - 1, p->bg);
    const int first = show_patient_lines();
    (void)first;
    dp_info_row(0, "%s", title);
    dp_info_row(1, "Stimulus: %-13s Attenu: %4.1f dB", stim, double(g_dpoae.chk_atten));
    if (!name.empty()) dp_info_row(2, "Calibration file: %-13s ", name.c_str());
    checkfit_display& d = g_checkfit_display;
    d.info = {info_pane.left, info_pane.top, info_pane.right, info_pane.bottom, info_pane.fg, info_pane.bg};
    d.first_line_y = info_pane.top + g_screen.baseline_offset * 5;
    d.response = {response_pane.left, response_pane.top, response_pane.right, response_pane.bottom,
                  response_pane.fg, response_pane.bg};
    d.spectrum = {spectrum_pane.left, spectrum_pane.top, spectrum_pane.right, spectrum_pane.bottom,
                  spectrum_pane.fg, spectrum_pane.bg};
    d.stimulus_name = stim;
    d.attenuation_db = g_dpoae.chk_atten;
    d.adsn = w.adsn;
    d.mpsn = w.mpsn;
    d.units = g_system.display_units.index == 0 ? 0 : 1;
    d.rate = w.rate;
    d.shown_samples = g_dpoae.scope > 0 ? std::min(g_dpoae.scope, w.npts) : 0;
    d.spectrum_khz = g_dpoae.fft_khz;
    d.spectrum_db = g_dpoae.fft_db;
    checkfit_setup s;
    s.menu = CHECKFIT_MENU_PROBE;
    s.x = count_pane.left;
    s.y = count_pane.top;
    s.size = w.npts;
    s.sweeps = std::max<int32_t>(g_dpoae.chk_swps, 1);
    s.rate = w.rate;
    s.check_seconds = g_dpoae.checkfit_time;
    s.refresh_seconds = g_system.refresh;
    s.patient_form = patient_form;
    s.options_form = options_dpoae_form;
    s.show = checkfit_show_fit;
    const int r = checkfit_run(s);
    if (r == CHECKFIT_FAILED) {
        const dsp_report rep = dsp_last_report();
        message_box(0, {"The check could not start:", rep.line1, rep.line2});
    }
    return r;
}

namespace {

plot_panel panel_of(const pane& p) { return {p.left, p.top, p.right, p.bottom, p.fg, p.bg}; }

// Response s of g_cal: its waveform in strip s of the response pane, its
// spectrum in the spectrum pane (both sources overlaid).
void draw_source_response(void*, int s) {
    draw_calibration_response(s, panel_of(response_pane), 2, panel_of(spectrum_pane));
}

// The information pane below the calibration's first two rows, cleared
// of the check phase's lines.
void clear_info_below_header() {
    const pane& p = info_pane;
    const int top = p.top + g_screen.baseline_offset * 2 + 4;
    if (top < p.bottom) fill_rect(p.left + 1, top, p.right - 1, p.bottom - 1, p.bg);
}

}  // namespace

both_run dp_calibration_run(const dp_work& w, std::span<const int16_t> loaded) {
    const char* stim = g_dpoae.calibrate[0] ? g_dpoae.calibrate : "~lsw";
    both_run b;
    b.run.npts = w.npts;
    b.run.rate = w.rate;
    b.run.sweeps = std::max<int32_t>(g_dpoae.cal_swps, 1);
    b.run.sets = std::max<int32_t>(g_dpoae.sets, 1);
    b.run.skip = std::max<int32_t>(g_dpoae.skips, 0);
    b.run.adsn = w.adsn;
    b.run.mpsn = w.mpsn;
    b.loaded = loaded;
    b.stimulus_name = base_name(stim);
    b.atten_db = g_dpoae.atten;
    b.dasn[0] = w.dasn[0];
    b.dasn[1] = w.dasn[1];
    b.announce = dp_announce_source;
    return b;
}

void dp_announce_source(void*, int s, double atten, int clipped_before) {
    dp_info_row(1, "Stimulus: %-13s Attenu: %4.1f dB", base_name(g_dpoae.calibrate[0] ? g_dpoae.calibrate : "~lsw"),
                atten);
    if (clipped_before)
        dp_info_row(3, "Input clipped: attenuation raised to %.0f dB ", atten);
    dp_info_row(4, "Calibrating source %d ...               ", s + 1);
    flush_lines();
}

namespace {

int esc_aborts(void*, acq_params&, acq_result&) {
    while (poll_key()) {
        const int k = get_key();
        if (k == KEY_ESC || k == KEY_BREAK) return ACQ_ABORT;
    }
    return stop_requested() ? ACQ_ABORT : ACQ_GO_ON;
}

// Both sources measured at the calibration attenuation: 1 measured, 2
// measured but clipped, 0 aborted (box shown).
int measure_sources(dp_work& w) {
    const std::vector<int16_t> loaded(engine.stim_source.begin(), engine.stim_source.begin() + w.npts);
    both_run b = dp_calibration_run(w, loaded);
    b.run.keys = esc_aborts;
    b.measured = draw_source_response;
    clear_info_below_header();
    meter_draw();
    double agreement[2] = {0, 0};
    const int r = measure_both_sources(b, agreement);
    if (r == 0) {
        const dsp_report rep = dsp_last_report();  // why, when the device failed (no code after Esc)
        if (rep.code != 0)
            message_box(0, {"Calibration has been aborted", rep.line1, "Press key or click mouse to return to Checkfit"});
        else
            message_box(0, {"Calibration has been aborted", "Press key or click mouse to return to Checkfit"});
        return 0;
    }
    dp_info_row(1, "Stimulus: %-13s Attenu: %4.1f dB", b.stimulus_name, b.atten_db);
    dp_info_row(5, "A/B agreement %3.0f%% %3.0f%%", agreement[0], agreement[1]);
    if (r == 2) {
        char line[80];
        snprintf(line, sizeof line, "even at %.0f dB attenuation.", b.atten_db);
        message_box(0, {"The microphone input clipped during the calibration", line,
                        "Check the probe fit; the calibration is measured again."});
    }
    return r;
}

// The file pick of "&File" mode, showing the picked calibration in the
// test's own panes (the response pane's two strips), not the viewer's.
void pick_on_test_screen() {
    const cal_view_panels saved = calibration_panels();
    cal_view_panels p = saved;
    p.text = panel_of(info_pane);
    p.lower = panel_of(response_pane);
    p.source[0] = p.source[1] = p.lower;
    const int middle = (response_pane.top + response_pane.bottom) / 2;
    p.source[0].bottom = middle - 1;
    p.source[1].top = middle + 1;
    set_calibration_panels(p);
    pick_calibration_file(nullptr);
    set_calibration_panels(saved);
}

// A calibration taken from its file: its name, attenuation and both responses.
void show_reused(const std::string& name) {
    clear_info_below_header();
    dp_info_row(1, "Stimulus: %-13s Attenu: %4.1f dB", base_name(g_cal.stmfn), double(g_cal.attn));
    dp_info_row(2, "Calibration file: %-13s ", base_name(name.c_str()));
    dp_info_row(3, "Calibration in use: from its file");
    for (int s = 0; s < 2; ++s) draw_source_response(nullptr, s);
}

// Writes the calibration file; on failure says so and keeps the old name.
void file_calibration(dp_work& w) {
    std::string name;
    if (save_in_ear_calibration(&name) != 0) {
        message_box(0, {"Can't write the calibration file.", "The calibration is used for this test only",
                        "and is not recorded as the last accepted one."});
        w.cal_name.clear();
        return;
    }
    g_dp_cal.name = name;
    g_dp_cal.rate = w.rate;
    g_dp_cal.npts = w.npts;
    w.cal_name = name;
    dp_info_row(2, "Calibration file: %-13s ", name.c_str());
}

}  // namespace

namespace {
// The characters a row of `p` holds from its text's start (half a character
// in) to the pane's right frame.
int pane_columns(const pane& p) {
    const int cw = std::max(1, g_screen.char_width);
    return std::max(1, (p.right - p.left - cw / 2) / cw);
}
}  // namespace

void dp_pane_row(const pane& p, int row, const char* text) {
    const int y = p.top + g_screen.baseline_offset * (row + 1);
    if (y > p.bottom) return;
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(p.fg, p.bg);
    // The row's slot is cleared first: a shorter text leaves nothing of the last.
    const int top = y - g_screen.text_top_offset - 1;
    const int y0 = std::max(p.top + 1, top), y1 = std::min(p.bottom - 1, top + g_screen.baseline_offset - 1);
    if (y1 >= y0) fill_rect(p.left + 1, y0, p.right - 1, y1, p.bg);
    const int saved = g_screen.field_width;
    g_screen.field_width = pane_columns(p);
    print_at(p.left + g_screen.char_width / 2, y, "%s", text);
    g_screen.field_width = saved;
    set_colours(fg, bg);
}

void dp_info_row(int row, const char* format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Padded to the pane's width, so nothing of a longer line before stays.
    const int columns = std::min(pane_columns(info_pane), 199);
    char padded[200];
    snprintf(padded, sizeof padded, "%-*.*s", columns, columns, text);
    dp_pane_row(info_pane, row, padded);
}

int calibrate_in_ear(dp_work& w) {
    std::string name;
    if (!g_dp_cal.name.empty() && g_dp_cal.rate == w.rate && g_dp_cal.npts == w.npts) name = g_dp_cal.name;
    while (!stop_requested()) {
        if (dp_load_cal_stimulus(w) != 0) return 0;
        const int c = dp_check_phase(w, name, "DPOAE Calibration");
        if (c == CHECKFIT_STOPPED || c == CHECKFIT_FAILED) {
            dp_info_row(4, "Calibration Aborted.        ");
            return 0;
        }
        if (c == CHECKFIT_FILE) g_dp_cal.pick_mode = 1;
        // The calibration in use, reloaded from its file.
        if (!name.empty()) {
            if (load_in_ear_calibration(name.c_str(), w.rate, w.npts) == 0) {
                w.cal_name = name;
                show_reused(name);
                return 1;
            }
            message_box(0, {"The calibration file could not be read again:", name.c_str(),
                            "The sources are measured again."});
            name.clear();
            g_dp_cal.name.clear();
        }
        if (g_dp_cal.pick_mode) {
            file_name[0] = 0;
            pick_on_test_screen();
            if (file_name[0] && !strchr(file_name, '*')) {
                if (load_in_ear_calibration(file_name, w.rate, w.npts) == 0) {
                    w.cal_name = file_name;
                    show_reused(file_name);
                    return 1;
                }
                message_box(0, {"This calibration does not fit the test", file_name,
                                "(another rate or buffer size, or not two sources)."});
            }
            continue;
        }
        const int m = measure_sources(w);
        if (m == 0) return 0;
        if (m == 2) continue;
        dp_info_row(4, "Finished both channels.");
        if (g_dpoae.checkfit_time <= 0 &&
            message_box(1, {"Accept the Calibration ?", "Yes: Continue with Test         ",
                            "No:  Redo CheckFit and Calibrate"}) != 1)
            continue;
        file_calibration(w);
        return 1;
    }
    return 0;
}

int recalibrate(dp_work& w) {
    // A re-calibration given up after source 1 was measured would leave the
    // two transfers from different fits: the old calibration comes back.
    const std::array<source_transfer, 2> saved_source = g_source;
    const cal_record saved_cal = g_cal;
    for (;;) {
        int c = CHECKFIT_STOPPED;
        if (dp_load_cal_stimulus(w) == 0) c = dp_check_phase(w, "", "DPOAE Calibration");
        const int m = c == CHECKFIT_STOPPED || c == CHECKFIT_FAILED ? 0 : measure_sources(w);
        if (m == 2) continue;
        if (m == 0) {
            g_source = saved_source;
            g_cal = saved_cal;
            dp_info_row(4, "Re-calibration aborted: old one in use");
            return 0;
        }
        file_calibration(w);
        return 1;
    }
}

void adjust_help(int shown) {
    // Ctrl+Up / Ctrl+Down do not exist as keys here (Up and Down ignore
    // Ctrl), so the 10 dB steps are PgUp / PgDn.
    static const char* const LINES[3] = {"F1 level: Up/Down 1 dB, PgUp/PgDn 10 dB",
                                         "F1 phase: Left/Right 1, Ctrl 10 degrees", "Space: end of F1-adjust"};
    for (int i = 0; i < 3; ++i) dp_info_row(2 + i, "%s", shown ? LINES[i] : "");
}

int adjust_key(dp_work& w, int key) {
    double dl = 0, dp = 0;
    switch (key) {
        case KEY_UP: dl = 1; break;
        case KEY_DOWN: dl = -1; break;
        case KEY_PGUP: dl = 10; break;
        case KEY_PGDN: dl = -10; break;
        case KEY_RIGHT: dp = 1; break;
        case KEY_LEFT: dp = -1; break;
        case KEY_CTRL_RIGHT: dp = 10; break;
        case KEY_CTRL_LEFT: dp = -10; break;
        case ' ': w.adjusting = 0; return 2;
        default: return 0;
    }
    w.level_offset = std::clamp(w.level_offset + dl, -100.0, 100.0);
    w.phase_offset += dp;
    if (w.phase_offset > 180) w.phase_offset -= 360;
    if (w.phase_offset < -180) w.phase_offset += 360;
    return w.level_offset != w.applied_level || w.phase_offset != w.applied_phase ? 1 : 0;
}
