// arenk's actions of the threshold session and its result files: Test >
// Hearing, File > Save, and the HEARING loaders of the Open dialog and of
// batch viewing.  Each fills the session's inputs from the settings and
// calls threshold/session.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "appshell/app_shell.h"
#include "appshell/files.h"
#include "appshell/panes.h"
#include "engine/engine.h"
#include "framework/host.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "threshold/hearcal/ui/hearcal_ui.h"
#include "threshold/session.h"
#include "thevenin/renk_load.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

namespace {

// The notch frequency is kept from one session to the next; 0 until a
// calibration's fz1 or the menu sets it.
double g_session_notch = 0;

int calibrate_ear(void*, hear_ear_calibration* out) {
    // The calibration writes its result lines and reads the notch through these.
    g_hearcal.note_calibration = hearing_session_note_calibration;
    g_hearcal.session_notch = hearing_session_notch;
    if (!hearing_calibration()) return 1;
    out->table = g_channel_a_cal;
    out->file.clear();  // the calibration writes its own lines
    return 0;
}

int write_renk_counters() { return renk_write_counters(RENK_COUNTERS_FILE); }

level_ref reference() {
    const int i = g_renk_hearing.level_ref.index;
    return i >= LEVEL_SPL && i <= LEVEL_FPL ? level_ref(i) : LEVEL_SPL;
}

// The Thevenin source file named by "probe.fnf": its first line, cut at
// the first blank or control character, at most 41 characters; "" when
// there is none.
std::string thevenin_source_name() {
    std::string name;
    return read_probe_fnf("", &name) == RENK_FNF_OK ? name : std::string();
}

tth_patient patient() {
    tth_patient p;
    p.last_name = g_renk_patient.last_name;
    p.first_name = g_renk_patient.first_name;
    const int ear = g_renk_patient.ear.index;
    p.ear = ear >= 0 && ear <= 1 ? RENK_EAR_NAMES[ear] : "";
    p.id = g_renk_patient.id;
    p.dob = g_renk_patient.dob;
    p.comment = g_renk_patient.comment;
    p.thev_source = thevenin_source_name();
    return p;
}

}  // namespace

void hearing_test() {
    g_hearcal.session_start_ms = screen_clock_ms();  // the calibration file's `time`
    bool simulated = g_renk_hearing.simulate.index == 1;
    if (!simulated) {
        const int rc = init_sound_device();
        if (rc != 0) {
            if (rc != DSP_NO_DEVICE) message_box(0, {"Can't initialize DSP.", dsp_error_text(rc)});
            // (init_sound_device has said "Can't initialize DSP." for a missing device)
            if (stop_requested() || message_box(1, {"Simulate listener?"}) != 1) return;
            simulated = true;
        }
    }
    show_status_word("Hearing    ");
    hear_session_setup s;
    s.params = renk_hear_params();
    s.list = renk_freq_params(g_session_notch);
    s.reference = reference();
    s.simulated = simulated;
    s.patient = patient();
    s.ad = g_renk_sens.ad;
    s.mp = g_renk_sens.mp;
    s.channel = 0;
    s.tone_duration = g_renk_hearing.tone_duration;
    s.ramp_ms = g_renk_hearing.ramp;
    s.skips = g_renk_tone.skips;
    s.min_gap = g_renk_hearing.min_gap;
    s.max_gap = g_renk_hearing.max_gap;
    s.response_time = g_renk_hearing.response_time;
    s.connect = g_renk_hearing.connect.index == 1;
    s.calibrate = calibrate_ear;
    s.counter = &g_renk_counters.result;
    s.write_counters = write_renk_counters;
    const hear_session_result r = hearing_session(s);
    if (!simulated) g_session_notch = r.notch;  // the simulated listener's 6000 Hz is its own
    if (r.completed > 0) {
        const size_t slash = r.path.rfind('/');
        set_data_file_name(r.saved ? r.path.substr(slash == std::string::npos ? 0 : slash + 1).c_str()
                                   : DATA_NOT_SAVED);
        set_file_type(RENK_FILE_HEARING);
        renk_set_file_save_enabled(1);
    }
    show_status_word("           ");
}

int renk_file_save() {
    const char* current = current_data_file(TTH_WORK_NAME);
    hear_file_save(current, file_type() == RENK_FILE_HEARING && *current, patient());
    return KEY_ESC;
}

int tth_show_file(const char* path) {
    return tth_view(path, reference(), g_renk_hearing.connect.index == 1, false) == TTH_OK ? 0 : 1;
}

int tth_view_file(const char* path) {
    if (tth_view(path, reference(), g_renk_hearing.connect.index == 1, true) != TTH_OK) return 1;
    // File > Save works on the file actually shown, or on none: a name too
    // long for the current-file record leaves it disabled rather than
    // pointing it at the previous file
    const bool named = set_data_file_name(path) == 0;
    if (named) set_file_type(RENK_FILE_HEARING);
    renk_set_file_save_enabled(named ? 1 : 0);
    for (;;) {
        const int key = get_key();
        int mx = 0, my = 0;
        mouse_position(&mx, &my);
        if (key == KEY_ESC || key == KEY_BREAK || key == KEY_ENTER || stop_requested()) break;
        if ((key == MOUSE_LEFT || key == MOUSE_RIGHT) && my < g_screen.row_height) break;
    }
    return 0;
}

void tth_open_loader(int) { tth_view_file(file_name); }
