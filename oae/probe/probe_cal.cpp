// Test > Probe and Test > Cavity: the cavity recordings, the source or load
// computation that follows, and the PROBE type's loaders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "caldata/cal_view.h"
#include "caldata/calibration.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "fileio/fileio.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "oae/dpoae/calibrate.h"
#include "oae/dpoae/dpoae_test.h"
#include "oae/load/load_tables.h"
#include "oae/probe/probe.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "signal/names.h"
#include "thevenin/load.h"
#include "thevenin/thevenin.h"
#include "thevenin/view.h"

probe_load_memory g_probe_load;

namespace {

// The last source computation (its data_path names the probe file), for the
// viewer's per-cavity results.
thev_state g_last_source;

// The bottom line of the screen: the computation's status and the final
// word of an aborted recording.
void status_line(const char* text) {
    dp_pane_row(prompt_pane, 0, text);
    flush_lines();
}

// The hooks of the Thevenin and load computations on asobu's screen.  The
// file pick shows its two prompt lines in the information pane; the
// computation's status goes to the bottom rows of the calibration text
// panel, clear of the plots (as File > Create Load File shows it).
thev_ui probe_ui() {
    thev_ui ui;
    thev_screen_hooks(&ui);
    ui.status = thev_panel_status;
    // The calibration screen takes the place of the main screen: nothing of
    // the recording ("Cavity #3 of 3") stays above another record's plots.
    ui.show_record = [](const char* path) {
        clear_above_calibration_panels();
        show_calibration(path, 1);
    };
    ui.pick_file = [](const char* pattern, const char* line1, const char* line2) -> std::string {
        dp_info_row(3, "%-40s", line1);
        dp_info_row(4, "%-40s", line2);
        flush_lines();
        std::string p = std::string(file_dir) + pattern;
        if (p.size() >= sizeof file_name) p = pattern;
        snprintf(file_name, sizeof file_name, "%s", p.c_str());
        if (pick_file(0) != 27 || strchr(file_name, '*')) return "";
        return file_name;
    };
    return ui;
}

// Esc / Ctrl-C abort; the limit keys move the artifact limit.
int cavity_keys(void*, acq_params&, acq_result&) {
    while (poll_key()) {
        const int k = get_key();
        if (k == KEY_ESC || k == KEY_BREAK) return ACQ_ABORT;
        meter_limit_key(k);
    }
    return stop_requested() ? ACQ_ABORT : ACQ_GO_ON;
}

void cavity_set_judged(void*, const acq_result& r, int) {
    g_meter.level_mpa = r.last_peak_mpa;
    meter_draw();
    flush_lines();
}

// The sources of one cavity: 1 measured, 2 measured but clipped, 0 aborted.
int measure_cavity(dp_work& w, const probe_recording& r, double* atten, int may_raise) {
    const std::vector<int16_t> loaded(engine.stim_source.begin(), engine.stim_source.begin() + w.npts);
    both_run b = dp_calibration_run(w, loaded);
    b.run.cavity = 1;  // artifacts (handling the probe) are rejected in cavities
    b.run.hpf_hz = g_dpoae.hpf_type.index != 2 && g_dpoae.hpf_freq > 0 ? g_dpoae.hpf_freq : 0;
    b.run.keys = cavity_keys;
    b.run.set_judged = cavity_set_judged;
    b.atten_db = *atten;
    b.nsrc = r.nsrc;
    b.max_raises = may_raise ? CAL_CLIP_RETRIES : 0;
    meter_draw();
    double agreement[2] = {0, 0};
    const int m = measure_both_sources(b, agreement);
    if (m == 0) {
        message_box(0, {"Calibration has been aborted", "Press key or click mouse to return to Checkfit"});
        return 0;
    }
    *atten = b.atten_db;
    if (m == 2 && may_raise) {
        char line[80];
        snprintf(line, sizeof line, "even at %.0f dB attenuation.", b.atten_db);
        message_box(0, {"The microphone input clipped in this cavity", line,
                        "Check the probe; the cavity is measured again."});
    } else if (m == 2) {
        // The attenuation cannot change after the first cavity: measuring
        // again helps only when the probe was the cause.
        char line[80];
        snprintf(line, sizeof line, "at %.0f dB, the attenuation of the first cavity.", b.atten_db);
        if (message_box(1, {"The microphone input clipped in this cavity", line,
                            "Measure it again? (No: stop, then raise the attenuation)"}) != 1)
            return 0;
    }
    return m;
}

// The DPOAE calibration values the recording uses, and the artifact meter;
// 1 when usable (else a box said why).
int set_up_work(dp_work& w) {
    if (!dp_set_up_work(w, "Calibration aborted!")) return 0;
    g_meter.pane = {meter_pane.left, meter_pane.top, meter_pane.right, meter_pane.bottom, meter_pane.fg,
                    meter_pane.bg};
    g_meter.level_mpa = 0;
    g_meter.limit_mpa = std::max<double>(g_dpoae.reject_limit, METER_MIN_LIMIT);
    return 1;
}

// The one-cavity branches after a recording: "Calibrate load ?" (Test >
// Probe) or straight to the load (Test > Cavity), or "Append to load file ?".
void load_branch(const probe_recording& r, bool cavity_action) {
    const thev_settings set = probe_thev_settings();
    thev_ui ui = probe_ui();
    if (cavity_action || message_box(1, {"Calibrate load ?", r.path.c_str()}) == 1) {
        g_probe_load.load_file = r.path;
        load_state ld;
        compute_load(r.path.c_str(), "*.ths", set, ui, &ld);
        if (!ld.ths_path.empty()) g_probe_load.source_file = ld.ths_path;
        return;
    }
    const std::string old = g_probe_load.load_file;
    if (old.empty() || !fileio_check_read(old.c_str()) == 0) return;
    if (message_box(1, {"Append to load file ?", old.c_str()}) != 1) return;
    // g_cal still holds the recording just made: it becomes cavity 1 of the
    // old file, which must hold one recording of as many sources.
    if (write_calibration(old.c_str(), 1) != 0 || update_calibration_nadc(old.c_str(), 2) != 0) {
        message_box(0, {"Can't append to load file", old.c_str()});
        return;
    }
    const std::string ths = !g_probe_load.source_file.empty() && fileio_check_read(g_probe_load.source_file.c_str()) == 0
                                ? g_probe_load.source_file
                                : std::string("*.ths");
    load_state ld;
    compute_load(old.c_str(), ths.c_str(), set, ui, &ld);
    if (!ld.ths_path.empty()) g_probe_load.source_file = ld.ths_path;
}

void run_action(bool cavity_action) {
    if (!cavity_action && launch_stepper()) return;
    if (init_sound_device() != 0) return;
    lay_out_main_screen();
    const char* word = cavity_action ? "Cavity     " : "Probe      ";
    show_status_word(word);
    dp_work w;
    if (!set_up_work(w)) {
        show_status_word("           ");
        return;
    }
    probe_recording r;
    r.nsrc = std::clamp<int>(g_probe.nsrc, 1, THEV_MAX_SRC);
    r.ncav = cavity_action ? 1 : std::max<int>(g_probe.ncav, 1);
    r.diam = g_probe.diacav;
    r.temp = g_probe.temp;
    if (!cavity_action && r.nsrc == 1 && message_box(1, {"Calibrate source ?"}) != 1) r.ncav = 1;
    if (r.ncav > THEV_MAX_CAV) {
        char line[80];
        snprintf(line, sizeof line, "Too many cavities: ncav = %d > %d", r.ncav, THEV_MAX_CAV);
        message_box(0, {line, "Set \"Number of Cavities to Test\" to 8 or fewer."});
        status_line(line);
        show_status_word("           ");
        return;
    }
    set_file_save_enabled(0);
    const int rc = record_cavities(w, r);
    dsp_run(1);
    if (rc != PROBE_REC_OK) {
        status_line(">>> Calibration Aborted.            ");
        show_status_word("           ");
        return;
    }
    if (r.ncav < 2) {
        raise_counter(&g_counters.probe, r.counter + 1.0);
        write_counters();
        load_branch(r, cavity_action);
    } else {
        thev_ui ui = probe_ui();
        if (compute_thevenin_source(r.path.c_str(), probe_thev_settings(), ui, &g_last_source) == THEV_OK) {
            raise_counter(&g_counters.probe, r.counter + 1.0);
            write_counters();
        }
    }
    show_status_word("           ");
}

// The Open dialog's loader of a probe file: the source computed again from
// its recordings (and its THS file rewritten).
void probe_open_loader(int) {
    if (strchr(file_name, '*')) return;
    lay_out_main_screen();
    set_file_type(FILE_TYPE_PROBE);
    thev_ui ui = probe_ui();
    compute_thevenin_source(file_name, probe_thev_settings(), ui, &g_last_source);
}

// The viewer's page of cavity `record`: its fitted results when the file is
// the one last computed.
void probe_record_view(const char* path, int record) {
    if (!path || g_last_source.data_path != path) return;
    thev_ui ui = probe_ui();
    show_cavity_result(g_last_source, record, ui);
}

int probe_batch_show(const char* path) {
    if (read_calibration(path, 0) == CAL_READ_FAILED) return 1;
    show_calibration(path, 1);
    return 0;
}

}  // namespace

int record_cavities(dp_work& w, probe_recording& r) {
    r.recorded = 0;
    r.path.clear();
    set_data_file_name("");
    if (r.ncav < 1 || r.ncav > THEV_MAX_CAV || r.nsrc < 1 || r.nsrc > THEV_MAX_SRC) return PROBE_REC_FAILED;
    std::string name;
    int counter = g_counters.probe;
    if (auto_name("P", r.ncav > 1 ? "PRB" : "CAL", &name, &counter) != 0 || name.empty()) {
        message_box(0, {"No free name for the calibration file.", "Calibration aborted!"});
        return PROBE_REC_FAILED;
    }
    r.path = name;
    r.counter = counter;
    double atten = g_dpoae.atten;
    for (int i = 0; i < r.ncav && !stop_requested();) {
        if (dp_load_cal_stimulus(w) != 0) return PROBE_REC_FAILED;
        char title[40];
        snprintf(title, sizeof title, "Cavity #%d of %d", i + 1, r.ncav);
        dp_info_row(3, "%-40s", "");
        dp_info_row(4, "Checking Microphone Fit ..............");
        const int c = dp_check_phase(w, name, title);
        if (c == CHECKFIT_STOPPED || c == CHECKFIT_FAILED) {
            dp_info_row(4, "Calibration Aborted.        ");
            return PROBE_REC_ABORTED;
        }
        // The file holds one attenuation: only its first cavity may raise it.
        const int m = measure_cavity(w, r, &atten, r.recorded == 0);
        if (m == 0) return PROBE_REC_ABORTED;
        if (m == 2) continue;
        dp_info_row(4, "Finished both channels.                 ");
        if (g_dpoae.checkfit_time <= 0 &&
            message_box(1, {"Accept the Calibration ?", "Yes: Continue with Test         ",
                            "No:  Redo CheckFit and Calibrate"}) != 1)
            continue;
        g_cal.ncav = r.ncav;
        g_cal.nsrc = r.nsrc;
        g_cal.nadc = r.nadc;
        g_cal.diam = float(r.diam);
        g_cal.temp = float(r.temp);
        if (write_calibration(name.c_str(), i) != 0) {
            message_box(0, {"Can't write calibration file", name.c_str(), "Calibration aborted!"});
            return PROBE_REC_FAILED;
        }
        r.recorded = ++i;
    }
    if (r.recorded < r.ncav) return PROBE_REC_ABORTED;
    set_data_file_name(name.c_str());
    snprintf(file_name, sizeof file_name, "%s", name.c_str());
    set_file_type(r.ncav > 1 ? FILE_TYPE_PROBE : FILE_TYPE_DPCAL);
    return PROBE_REC_OK;
}

void calibrate_probe() { run_action(false); }
void calibrate_cavity() { run_action(true); }

void probe_register_loaders() {
    set_file_loader(FILE_TYPE_PROBE, {probe_open_loader, probe_batch_show, view_calibration});
    g_cal_record_view_hook = probe_record_view;
}
