// Test > Probe and Test > Cavity of arenk: the cavity recordings of channel
// A into "out.cal" ("PROBE_CAL"), the source computation of a probe
// calibration, "Save the file".
#include <algorithm>
#include <cstdio>
#include <string>

#include "caldata/cal_view.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/host.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "signal/names.h"
#include "thevenin/renk.h"
#include "thevenin/view.h"
#include "threshold/hearcal/ui/hearcal_ui.h"
#include "threshold/probe/renk_probe.h"
#include "threshold/probe/renk_probe_ui.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

namespace {

constexpr int SOURCE_COLOUR = 12;  // light red: channel A

// The calibration panels of the computation: its text in the information
// pane, restored when the action ends.
struct panels_on_screen {
    cal_view_panels saved = calibration_panels();
    panels_on_screen() {
        cal_view_panels p = saved;
        p.text = renk_panel_of(info_pane);
        p.response = renk_panel_of(response_pane);
        p.spectrum = renk_panel_of(spectrum_pane);
        set_calibration_panels(p);
    }
    ~panels_on_screen() { set_calibration_panels(saved); }
};

thev_settings probe_settings() {
    const renk_probe_settings& p = g_renk_probe;
    thev_settings s;
    s.crosstalk = p.crosstalk.index == 1;
    s.iterate = std::clamp(p.iterate.index, 0, 2);   // No, Yes, Maybe
    s.ext_iter = std::clamp(p.ext_iter.index, 0, 2); // RENK_ITER_*
    s.f1_erf = p.f1_erf;
    s.f2_erf = p.f2_erf;
    s.temp = p.temp;
    s.diacav = p.diacav;
    s.niter = p.niter;
    s.max_len = p.max_len;
    s.minres = p.minres;
    return s;
}

// Probe only: the source computation of the cavities (or, with one cavity
// or "Set nc=1?" answered Yes, the load computation of the first).
void compute(const hearcal_file& f, const std::string& name) {
    renk_probe_input in;
    in.rate = f.rate;
    in.npts = f.npts;
    for (const hearcal_recording& r : f.recordings) {
        renk_recording c;
        if (renk_recording_of(r, &c) != 0) {
            message_box(0, {"Can't compute: a cavity without usable sensitivities", name.c_str()});
            return;
        }
        in.cavities.push_back(std::move(c));
    }
    in.set = probe_settings();
    in.ths_path = thev_replace_extension(name, "THS");
    thev_ui ui = renk_thev_ui();
    if (g_renk_probe.debug.index == 1 && in.cavities.size() > 1 && ui.ask("Set nc=1?", "")) in.one_cavity = true;
    if (renk_compute_source(in, ui) == RENK_NOT_A_SOURCE && !f.recordings.empty())
        renk_load_after_recording(f.recordings[0], f.rate, name);
}

void run_action(bool cavity) {
    if (dsp_device() < 0) {
        const int rc = init_sound_device();
        if (rc != DSP_OK) {
            // (init_sound_device has said "Can't initialize DSP." for a missing device)
            if (rc != DSP_NO_DEVICE) message_box(0, {"Can't initialize DSP.", dsp_error_text(rc)});
            return;
        }
    }
    const int ncav = cavity ? 1 : g_renk_probe.ncav;
    if (ncav > THEV_MAX_CAV) {
        // Refused before anything is recorded: the computation takes at most 8.
        char line[80];
        std::snprintf(line, sizeof line, "Too many cavities: ncav = %d > %d", ncav, THEV_MAX_CAV);
        message_box(0, {line, "Set \"Number of Cavities to Test\" to 8 or fewer."});
        return;
    }
    lay_out_main_screen();
    panels_on_screen panels;
    show_status_word(cavity ? "Cavity  " : "Probe   ");
    g_hearcal.session_start_ms = screen_clock_ms();
    g_hearcal.probe_action = true;
    g_hearcal.file_name.clear();

    hearcal_file f;
    f.kind = HEARCAL_PROBE;
    f.signature_value = std::max(ncav, 1);
    f.info = g_renk_patient.comment;
    std::string name;
    int counter = g_renk_counters.probe_cal;
    bool complete = ncav >= 1;
    for (int i = 0; i < ncav;) {
        if (stop_requested() || hearcal_run_check(false) != CHECKFIT_CONTINUE) {
            complete = false;
            break;
        }
        if (name.empty() && auto_name("P", "CAL", &name, &counter) != 0) {
            message_box(0, {"No free calibration file name", name.c_str()});
            complete = false;
            break;
        }
        hearcal_recording rec;
        tone_calibration table;  // a cavity's table never becomes the ear's
        const int rc = hearcal_take_recording(name, &rec, &table);
        if (rc == HEARCAL_TAKE_STOP) {
            complete = false;
            break;
        }
        if (rc == HEARCAL_TAKE_REDO) continue;
        if (message_box(1, {"Accept the Check Fit and Calibration?", "Yes: continue with test         ",
                            "No:  redo CheckFit and Calibrate"}) != 1) {
            if (stop_requested()) {
                complete = false;
                break;
            }
            continue;
        }
        f.rate = int32_t(std::lround(hearcal_check_rate()));
        f.npts = hearcal_check_npts();
        f.recordings.push_back(std::move(rec));
        if (hearcal_write_working(&f) != 0) {
            complete = false;
            break;
        }
        g_hearcal.file_name = name;  // the later cavities go to the same file
        ++i;
    }
    dsp_run(1);
    g_hearcal.probe_action = false;
    g_hearcal.file_name.clear();
    if (complete && !cavity) compute(f, name);
    bool saved = false;
    if (complete && message_box(1, {"Save the file", name.c_str()}) == 1) {
        if (hearcal_rename_working(name) == 0) {
            saved = true;
            g_renk_counters.probe_cal = counter;
            renk_count_file(&g_renk_counters.probe_cal);
            char line[96];
            std::snprintf(line, sizeof line, "Wrote calibration data to %s.", name.c_str());
            renk_prompt_line(line, "");
        }
    }
    if (saved) {
        set_data_file_name(name.c_str());
        set_file_type(RENK_FILE_CALIBRATION);
    } else {
        set_data_file_name(DATA_NOT_SAVED);
    }
    show_status_word("        ");
}

}  // namespace

thev_ui renk_thev_ui() {
    thev_ui ui;
    thev_screen_hooks(&ui);
    ui.status = [](const char* text) { renk_prompt_line(text, ""); };
    ui.plot_source = [](const thev_state& st, int s) {
        if (s < 0 || s >= st.nsrc) return;
        // The response pane: after the cavities its waveform is no longer of interest.
        const plot_panel p = renk_panel_of(response_pane);
        thev_plot_magnitude(st.src[s].ps, st.npts, st.rate, "Source Pressure:", thev_half_panel(p, 0), SOURCE_COLOUR);
        thev_plot_magnitude(st.src[s].zs, st.npts, st.rate, "Source Impedance:", thev_half_panel(p, 1),
                            SOURCE_COLOUR);
        flush_lines();
    };
    return ui;
}

void probe_test() { run_action(false); }
void cavity_test() { run_action(true); }
