// arenk's checkfit and hearing calibration on the main screen.
#include "threshold/hearcal/ui/hearcal_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/host.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "signal/names.h"
#include "signal/stimulus.h"
#include "threshold/hearcal/hearcal.h"
#include "threshold/hearcal/hearcal_record.h"
#include "threshold/probe/renk_probe.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

// Takes the user through a live microphone check, a recording of channel A, a yes or no question
// and the writing of the calibration file, going back to the check when a recording is unusable or
// refused. The check leaves its stimulus, size and rate in g_check, which the recording, the table
// and the file then read, so a check must run before a recording. g_hearcal holds what outlasts
// one pass, such as the file name and fz1. The new table and file name are put in place only once
// the file has been written.
hearcal_memory g_hearcal;

namespace {

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// load_check_stimulus fills this, run_check updates the rate, and the display and the recording
// read it.
struct check_state {
    double rate = 0;
    int32_t size = 0;
    std::vector<int16_t> loaded;  // the stimulus as loaded
    std::vector<int16_t> sent;    // as output A plays it
    // Passed by address to hearcal_d10 at each display and reset to 0 when a check starts, so
    // nothing carries over from an earlier check.
    double d10_kept = 0;
};
check_state g_check;
stimulus_state g_stim_state;

// A session callback, when set, takes precedence over the stored notch.
double current_notch() { return g_hearcal.session_notch ? g_hearcal.session_notch() : g_hearcal.notch; }

void note_accepted() {
    if (g_hearcal.note_calibration)
        g_hearcal.note_calibration(g_hearcal.file_name.c_str(), g_hearcal.stimulus.c_str(), g_hearcal.fz1);
}

// A sensitivity that is zero, negative or NaN counts as 1, so the divisions by it below stay
// finite.
double mp() { return g_renk_sens.mp > 0 ? g_renk_sens.mp : 1; }
double ad() { return g_renk_sens.ad > 0 ? g_renk_sens.ad : 1; }
bool in_pascals() { return g_renk_system.display_units.index == RENK_UNITS_MPA; }
// Volts at the converter in the display unit (mV or mPa).
double display_value(double volts) { return in_pascals() ? volts / mp() * 1000 : volts * 1000; }
const char* display_unit() { return in_pascals() ? "mPa" : "mV"; }

checkfit_rect rect_of(const pane& p) { return {p.left, p.top, p.right, p.bottom, p.fg, p.bg}; }

// A line of pane `p` at *y (baseline), cut to its width, then the next baseline.
void pane_line(const pane& p, int* y, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void pane_line(const pane& p, int* y, const char* fmt, ...) {
    // Lines past the bottom are dropped, so callers can print without counting rows.
    if (*y > p.bottom) return;
    char text[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // One character is given up for the half-character margin on the left and the same on the
    // right: a pane 400 wide with characters 8 wide holds 49. A pane narrower than that gives 0,
    // not a negative count.
    const size_t room = size_t(std::max(0, (p.right - p.left) / g_screen.char_width - 1));
    // The length is compared first because `room` may be larger than the buffer; the cut then
    // falls inside the text.
    if (std::strlen(text) > room) text[room] = 0;
    text_out(p.left + g_screen.char_width / 2, *y, text, p.fg, p.bg);
    *y += g_screen.baseline_offset;
}

// The patient lines, in the two stimulus panes joined (the check has no
// stimulus display of its own; the info pane holds the six check lines).
void show_patient_lines() {
    const pane p = {stimulus_pane.left, stimulus_pane.top, stimulus_detail_pane.right, stimulus_pane.bottom,
                    COLOR_BLACK, stimulus_pane.bg};
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    draw_frame(p.left, p.top, p.right, p.bottom, g_screen.roles.frame);
    int y = p.top + g_screen.baseline_offset + 2;
    const renk_patient& pt = g_renk_patient;
    pane_line(p, &y, "Name:  %s, %s", pt.last_name, pt.first_name);
    pane_line(p, &y, "Ear: %c, ID: %s, DOB: %s", pt.ear.index == 1 ? 'R' : 'L', pt.id, pt.dob);
    pane_line(p, &y, "Comments: %s", pt.comment);
}

// Loads the check stimulus ([PROBE] Calibrate) on output A at Atten.
int load_check_stimulus() {
    check_state& c = g_check;
    c.size = g_renk_probe.size;
    c.rate = nearest_rate(g_renk_probe.rate);
    // Written as !(rate > 0) so that NaN is refused too.
    if (c.size < 1 || c.size > engine.max_samples || !(c.rate > 0)) return 1;
    stimulus_settings s;
    s.rate = c.rate;
    s.length = c.size;
    s.threshold_program = 1;
    g_stim_state = stimulus_state{};
    const char* name = g_renk_probe.calibrate[0] ? g_renk_probe.calibrate : "~lsw";
    if (load_stimulus(g_stim_state, name, c.size, s, default_stimulus_prompts()) <= 0) return 1;
    // Zeros first, so a stimulus shorter than the buffer ends in silence and a longer one is cut
    // at c.size.
    c.loaded.assign(size_t(c.size), 0);
    std::copy_n(g_stim_state.buffer.begin(), std::min(g_stim_state.buffer.size(), size_t(c.size)), c.loaded.begin());
    const char* base = std::strrchr(name, '/');
    g_hearcal.stimulus = base ? base + 1 : name;
    // c.sent receives the samples after attenuation; the load computation and the calibration
    // table use those, not c.loaded.
    return hearcal_load_channel_a(c.loaded, g_renk_probe.atten, &c.sent) == 0 ? 0 : 1;
}

// The check's `show`: the read-outs, fz1 (and d10 or hobl/chng), the
// waveform and spectrum.
void show_check(std::span<const int32_t> response, int32_t sweeps) {
    const check_state& c = g_check;
    // A copy is kept because `response` is only a view of the caller's data.
    g_hearcal.last_check.assign(response.begin(), response.end());
    g_hearcal.last_check_sweeps = sweeps;
    const checkfit_levels l = checkfit_measure(response, sweeps, ad());
    static response_spectrum check_spectrum;
    const size_t n = response_spectrum_of_sum(response, sweeps, c.rate, float(ad()), float(mp()), &check_spectrum);
    // With no spectrum (n is 0) fz1 becomes 0 and the steps that need bins are skipped.
    double fz1 = n ? hearcal_fz1(check_spectrum.power, c.rate, n, g_renk_hearing.min_fz, g_renk_hearing.max_fz) : 0;
    if (n && g_renk_probe.checkfit_compute.index == 1) {
        // "Compute for Checkfit": the load tables from this response, and the
        // notch searched in the load pressure that computation leaves.
        static std::vector<float> load_power;
        // When the load cannot be computed, the fz1 found in the plain spectrum stands.
        if (renk_checkfit_load(response, sweeps, c.sent, c.rate, &load_power) == 0)
            fz1 = hearcal_fz1(load_power, c.rate, size_t(c.size), g_renk_hearing.min_fz, g_renk_hearing.max_fz);
    }
    g_hearcal.fz1 = fz1;
    const double notch = current_notch();
    const char* u = display_unit();
    // Volts divided by mp are pascals, and 2e-5 Pa is the reference pressure of dB SPL.
    const double pp_db = checkfit_db(l.p2p / mp() / 2e-5), rms_db = checkfit_db(l.rms / mp() / 2e-5);

    const pane& p = info_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
    int y = p.top + g_screen.baseline_offset + 2;
    pane_line(p, &y, "%s", "Check Microphone Fit ..............");
    pane_line(p, &y, "Stimulus: %-13s Attenu: %4.1f dB ", g_hearcal.stimulus.c_str(), engine.attenuation_db);
    pane_line(p, &y, "pk  = %6.2f%s = %5.1lf dB ppSPL ", display_value(l.p2p), u, pp_db);
    pane_line(p, &y, "rms = %6.2f%s = %5.1lf dB SPL ", display_value(l.rms), u, rms_db);
    pane_line(p, &y, "min/max/dc = %5.1f/%5.1f/%5.1f%s ", display_value(l.min), display_value(l.max),
              display_value(l.dc), u);
    char tail[80] = "";
    if (g_hearcal.probe_action && n) {
        // Phase in cycles at the bin nearest 10 kHz (0 where there is no power).
        const size_t k = std::min(n / 2, size_t(std::lround(10000.0 / (c.rate / double(n)))));
        // x holds real and imaginary parts in turn. At 50000 Hz and 2048 points a bin is 24.4 Hz
        // wide, so k is 410; at 16000 Hz and 1024 points it would be 640 and is held at 512, the
        // last bin of the half spectrum.
        const double phi = check_spectrum.power[k] > 1e-40 ? std::atan2(check_spectrum.x[2 * k + 1], check_spectrum.x[2 * k]) / (2 * M_PI) : 0;
        std::snprintf(tail, sizeof tail, "    d10 = %5.1f usec ", hearcal_d10(phi, &g_check.d10_kept));
    } else if (notch > 0) {
        std::snprintf(tail, sizeof tail, " hobl = %5.0f chng=%5.2f ", hearcal_hobl(notch), hearcal_chng(fz1, notch));
    }
    pane_line(p, &y, "fz1 = %5.0f Hz %s", fz1, tail);

    // The prompt line: the running value (drawn after the plots, which cover
    // the prompt pane).
    char a[96], b[96] = "";
    const double pk = display_value(l.p2p);
    // One decimal below 100 and none from there on keeps the figure within four characters up to
    // 9999: 12.34 shows as 12.3 and 123.4 as 123.
    std::snprintf(a, sizeof a, "Measured Value: %5.1lf dB ppSPL = %4.*f%s ", pp_db, std::fabs(pk) < 100 ? 1 : 0, pk, u);
    if (notch > 0)
        std::snprintf(b, sizeof b, " fz1=%5.0f Hz hobl = %5.0f Hz  chng=%5.2f oct  ", fz1, hearcal_hobl(notch),
                      hearcal_chng(fz1, notch));
    else
        std::snprintf(b, sizeof b, " fz1=%5.0f Hz", fz1);

    // Waveform and spectrum: the shared check display without its text lines.
    checkfit_display& d = g_checkfit_display;
    // An empty rectangle leaves the shared display no room for its own text, since the info pane
    // was already filled above.
    d.info = {};
    d.response = rect_of(response_pane);
    d.spectrum = rect_of(spectrum_pane);
    d.adsn = ad();
    d.mpsn = mp();
    d.units = in_pascals() ? 1 : 0;
    d.rate = c.rate;
    // Settings that are not above 0 fall back to fixed values: 0 for the samples shown, 8 kHz and
    // 40 dB for the spectrum.
    d.shown_samples = g_renk_probe.scope > 0 ? g_renk_probe.scope : 0;
    d.spectrum_khz = g_renk_probe.fft_khz > 0 ? g_renk_probe.fft_khz : 8;
    d.spectrum_db = g_renk_probe.fft_db > 0 ? g_renk_probe.fft_db : 40;
    checkfit_show_fit(response, sweeps);
    renk_prompt_line(a, b);
}

void refresh_plots() {
    // Cleared one pixel inside the edges so that the frames stay.
    for (const pane* p : {&response_pane, &spectrum_pane})
        fill_rect(p->left + 1, p->top + 1, p->right - 1, p->bottom - 1, p->bg);
}

// The checkfit with the stimulus loaded: CHECKFIT_*.
int run_check(bool test_enabled) {
    // Must come first, since it sets the size and rate copied into the setup below. A failed load
    // is reported as STOPPED, which callers treat as the end of the check.
    if (load_check_stimulus() != 0) return CHECKFIT_STOPPED;
    g_check.d10_kept = 0;
    show_patient_lines();
    meter_draw();
    checkfit_setup s;
    s.menu = CHECKFIT_MENU_HEARING;
    s.test_enabled = test_enabled;
    s.x = count_pane.left;
    s.y = count_pane.top;
    s.size = g_check.size;
    s.sweeps = std::max<int32_t>(g_renk_probe.chk_swps, 1);
    s.skip = g_renk_probe.chk_skps >= 1 ? g_renk_probe.chk_skps : 0;  // used when >= 1
    s.rate = g_check.rate;
    s.refresh_seconds = g_renk_system.refresh;
    s.patient_form = renk_patient_form;
    s.options_form = renk_options_probe_form;
    s.show = show_check;
    s.refresh = refresh_plots;
    const int r = checkfit_run(s);
    // Takes back the rate left in the setup, because the recording, the table and the file header
    // all read g_check.rate.
    g_check.rate = s.rate;
    if (r == CHECKFIT_FAILED) {
        // The engine's reason may be null or empty; the fixed text then stands in.
        const char* why = engine_client_message();
        message_box(0, {"The check could not start:", why && *why ? why : "Can't initialize DSP."});
    }
    return r;
}

// ---- the recording of channel A -------------------------------------------------------

double counts_to_mpa(double counts) { return counts * 1000 / (mp() * ad()); }

void draw_progress(const hearcal_progress& p) {
    const pane& c = count_pane;
    const int b = g_screen.baseline_offset;
    const int x = c.left + g_screen.char_width;
    int y = c.top + b + 2;
    fill_rect(c.left + 1, c.top + 1, c.right - 1, c.bottom - 1, c.bg);
    set_colours(c.fg, c.bg);
    print_at(x, y, "%s", "Sweep Sets");
    y += b;
    print_at(x, y, "Remaining = %2d (%2d)", std::max(0, p.sets - p.accepted), p.sets);
    y += b;
    print_at(x, y, "%s", "Accepted =  ");
    y += b;
    // `accepted` counts buffers but `tried` counts pairs, hence the doubling: three pairs tried
    // with one rejected shows 4 / 6.
    print_at(x, y, "%d / %d", p.accepted, 2 * p.tried);
    // Counts divided by ad are volts, and those divided by mp are pascals. With ad 3200 and mp
    // 0.05, 16 counts make 100 mPa.
    g_meter.limit_mpa = counts_to_mpa(p.limit_counts);
    g_meter.level_mpa = counts_to_mpa(p.level_counts);
    meter_draw();
    flush_lines();
}

// Esc or the stop flag abort; limit keys change the limit.  1: abort.
int record_keys(hearcal_progress* p) {
    // Empties the key queue on every call, so several presses of a limit key add up before the
    // next pair is judged.
    while (poll_key()) {
        const int key = get_key();
        if (key == KEY_ESC || key == KEY_BREAK) return 1;
        if (p) {
            // Home and End work from the level of the last judged pair. Before the first pair that
            // level is 0, so either key sets the limit to 0, which rejects nothing.
            p->limit_counts = hearcal_limit_key(key, p->limit_counts, p->level_counts);
            draw_progress(*p);
        }
    }
    return stop_requested() ? 1 : 0;
}

int record_step(void*, hearcal_progress& p) {
    // Drawn before the keys are read, so the user sees the pair just judged even when a key then
    // aborts.
    draw_progress(p);
    return record_keys(&p);
}

// Called on each poll while a buffer is recorded; the pane is redrawn only when a key was pressed.
int record_wait(void*, hearcal_progress& p) { return record_keys(&p); }

// Records channel A; HEARCAL_REC_*.
int record_channel_a(hearcal_recorded* rec) {
    renk_prompt_line("Calibrate channel A ...", "");
    hearcal_recording_setup s;
    s.npts = g_check.size;
    s.rate = g_check.rate;
    // Raised to at least 1, because hearcal_record refuses fewer sets or sweeps. max_pairs keeps
    // its default of 0, so rejected pairs are repeated until enough are accepted or the user
    // aborts.
    s.sets = std::max<int32_t>(g_renk_probe.sets, 1);
    s.sweeps = std::max<int32_t>(g_renk_probe.sweeps, 1);
    s.skip = std::max<int32_t>(g_renk_probe.cal_skps, 0);
    s.limit_counts = renk_limit_counts(g_renk_probe.limit);
    hearcal_progress start;
    // The same rounding to whole pairs as in hearcal_record, so the first display shows the total
    // that will really be taken: 5 sets become 6.
    start.sets = (s.sets + 1) / 2 * 2;
    start.limit_counts = s.limit_counts;
    draw_progress(start);
    s.step = record_step;
    s.wait = record_wait;
    return hearcal_record(s, rec);
}

// The file of an accepted calibration: "out.cal", then its automatic name
// (never over an existing file).  0, or 1 after the message was shown.
int file_calibration(const hearcal_recording& r, const std::string& name) {
    hearcal_file f;
    f.kind = HEARCAL_HEARING;
    f.signature_value = 1;
    f.rate = int32_t(std::lround(g_check.rate));
    f.npts = g_check.size;
    f.info = g_renk_patient.comment;
    f.recordings.push_back(r);
    // The complete file is written under the working name first, so the final name never refers to
    // a half-written calibration.
    if (hearcal_write_working(&f) != 0) return 1;
    return hearcal_rename_working(name);
}

}  // namespace

int hearcal_write_working(hearcal_file* f) {
    const name_date d = today();
    char mesg[32];
    // The month is used as an index from 0, and the clamp keeps an odd value inside the table.
    std::snprintf(mesg, sizeof mesg, "%02d-%s-%02d", d.day, MONTHS[std::clamp(d.month, 0, 11)], d.year % 100);
    f->mesg = mesg;
    const int64_t ms = screen_clock_ms() - g_hearcal.session_start_ms;
    // Whole seconds since the session began, capped at 32767, about nine hours; a clock that went
    // backwards gives 0.
    f->time_s = int(std::clamp<int64_t>(ms / 1000, 0, 32767));
    if (hearcal_write(HEARCAL_WORKING_NAME, *f) != HEARCAL_OK) {
        message_box(0, {hearcal_error_text(HEARCAL_ERR_WRITE), HEARCAL_WORKING_NAME});
        return 1;
    }
    return 0;
}

// If the name is taken, link fails and the working file stays as it was. If only the unlink fails,
// both names refer to the same data and the call still returns 1.
int hearcal_rename_working(const std::string& name) {
    // link + unlink: the name is taken only when no file has it.
    if (::link(HEARCAL_WORKING_NAME, name.c_str()) != 0 || ::unlink(HEARCAL_WORKING_NAME) != 0) {
        message_box(0, {"Can't rename file!", HEARCAL_WORKING_NAME, name.c_str()});
        return 1;
    }
    return 0;
}

int hearcal_run_check(bool test_enabled) { return run_check(test_enabled); }

// Needs a finished check, whose size, rate and sent samples it uses. STOP ends the calibration and
// REDO sends the caller back to the check. *out is written only on the way to OK, while *table may
// already be filled when a clipped recording returns REDO.
int hearcal_take_recording(const std::string& cal_name, hearcal_recording* out, tone_calibration* table) {
    hearcal_recorded rec;
    const int rc = record_channel_a(&rec);
    if (rc == HEARCAL_REC_FAILED) {
        message_box(0, {"Can't initialize DSP.", engine_client_message()});
        return HEARCAL_TAKE_STOP;
    }
    if (rc == HEARCAL_REC_ABORTED) {
        // The stop flag also ends the recording as ABORTED, so it is asked here to tell leaving
        // altogether from a user who wants to try again.
        if (stop_requested()) return HEARCAL_TAKE_STOP;
        message_box(0, {"Calibration has been aborted", "Press any key or mouse, back to Checkfit"});
        return HEARCAL_TAKE_REDO;
    }
    if (hearcal_table(rec.sum, rec.sweeps, g_check.sent, 1.0, g_check.rate, table) != 0) {
        message_box(0, {"No calibration table for this buffer size", "(a power of two from 16 to 16384)"});
        return HEARCAL_TAKE_REDO;
    }
    // Shows the recording in place of the last check response and sets fz1 from it, so the fz1
    // noted later belongs to this calibration. It comes before the clipping test so that the user
    // can see the response being refused.
    show_check(rec.sum, rec.sweeps);
    if (rec.clipped) {
        // A clipped response is too small: tones set by it would play louder than asked.
        message_box(0, {"The microphone input clipped:", "raise the attenuation and calibrate again"});
        return HEARCAL_TAKE_REDO;
    }
    hearcal_recording& r = *out;
    r = hearcal_recording{};
    r.tok = rec.sum;
    const double att = engine.attenuation_db;
    // Same fallback to 1 as mp() and ad(), as it is a divisor below.
    const double da1 = g_renk_sens.da1 > 0 ? g_renk_sens.da1 : 1;
    // The third value turns summed counts into pascals: with mp 0.05, ad 3200 and 128 sweeps it is
    // 1/20480, so a sum of 20480 is 1 Pa. In the sixth, 20 dB of attenuation gives the factor 0.1
    // before the division by da1.
    r.car = {float(rec.sweeps), float(att), float(1.0 / (mp() * ad() * rec.sweeps)), g_renk_probe.temp,
             g_renk_probe.diacav, float(std::pow(10.0, -att / 20) / da1), float(ad()), float(mp())};
    // Marks all the values as present; hearcal_file_stimulus uses the attenuation only when this
    // count covers it.
    r.car_values = CAR_COUNT;
    // Storing the played samples lets hearcal_file_stimulus return them directly instead of
    // loading the stimulus again by name.
    r.stm = g_check.sent;
    r.time = int64_t(std::time(nullptr));
    renk_prompt_line("Finished recording calibration data.", "");
    // The ear's (or cavity's) load from the source file of "probe.fnf".
    renk_load_after_recording(r, int32_t(std::lround(g_check.rate)), cal_name);
    return HEARCAL_TAKE_OK;
}

// 0 until a check has set the size.
int32_t hearcal_check_npts() { return g_check.size; }
double hearcal_check_rate() { return g_check.rate; }

bool renk_checkfit(bool probe_action) {
    g_hearcal.probe_action = probe_action;
    const int r = run_check(false);
    // Both ways of accepting the fit count as success; stopping or failing does not.
    return r == CHECKFIT_CONTINUE || r == CHECKFIT_TEST;
}

bool hearing_calibration() {
    // The flag outlives a probe check, and left set it would show d10 in place of hobl and chng.
    g_hearcal.probe_action = false;
    // The session opens the device; one not open yet is opened here.
    if (dsp_device() < 0 && init_sound_device() != DSP_OK) return false;
    lay_out_main_screen();
    for (;;) {
        if (stop_requested()) return false;
        // Going on to the test without a recording is offered only while a calibration file is
        // already in use.
        const int r = run_check(!g_hearcal.file_name.empty());
        if (r == CHECKFIT_TEST) {
            // Accepted without a recording: the table in memory and the file stay.
            note_accepted();
            return true;
        }
        if (r != CHECKFIT_CONTINUE) return false;
        // From here on the earlier calibration no longer counts as current, so if this pass is
        // redone the next check does not offer the test until a new file is accepted.
        g_hearcal.file_name.clear();
        std::string name;
        // A working copy: the shared counter moves on only after the file is written, so a refused
        // recording uses up no number.
        int counter = g_renk_counters.hear_cal;
        if (auto_name("H", "CAL", &name, &counter) != 0) {
            message_box(0, {"No free calibration file name", name.c_str()});
            return false;
        }
        hearcal_recording rec;
        tone_calibration table;
        const int rc = hearcal_take_recording(name, &rec, &table);
        if (rc == HEARCAL_TAKE_STOP) return false;
        if (rc == HEARCAL_TAKE_REDO) continue;
        if (message_box(1, {"Accept the Check Fit and Calibration?", "Yes: continue with test         ",
                            "No:  redo CheckFit and Calibrate"}) != 1) {
            // An answer other than yes may come from the stop flag, which must end the loop
            // instead of starting another check.
            if (stop_requested()) return false;
            continue;
        }
        // Filed before anything in memory changes, so a failed write leaves the previous channel A
        // table in force.
        if (file_calibration(rec, name) != 0) return false;
        g_channel_a_cal = table;
        g_hearcal.file_name = name;
        char line[96];
        std::snprintf(line, sizeof line, "Wrote calibration data to %s.", name.c_str());
        renk_prompt_line(line, "");
        g_renk_counters.hear_cal = counter;
        renk_count_file(&g_renk_counters.hear_cal);
        // Last, because it passes on the file name and fz1 as they now stand.
        note_accepted();
        return true;
    }
}
