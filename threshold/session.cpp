// The hearing-test session: menu, frequency runs, trials, tones, result
// file, automatic name and audiogram.
//
// [SECTION] State and panel
// [SECTION] Tones
// [SECTION] Trials
// [SECTION] Runs
// [SECTION] Menu and session
// [SECTION] Viewer
#include "threshold/session.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <span>
#include <vector>

#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "fileio/fileio.h"
#include "framework/host.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "signal/names.h"
#include "thevenin/renk_tables.h"
#include "threshold/audiogram.h"

// ============================================================================
// [SECTION] State and panel
// ============================================================================
namespace {

constexpr int PANEL_WIDTH = 42;  // characters of a padded panel line
constexpr int PANEL_FG = COLOR_WHITE, PANEL_BG = COLOR_BLUE;
constexpr int BOX_IDLE = COLOR_DARK_GREY, BOX_ON = COLOR_LIGHT_GREEN;
constexpr double TWO_INTERVAL_PAUSE_MS = 4;
constexpr int COUNTER_MAX = 255;  // the counters of "renk.cnt" are 0 .. 255

enum menu_request { REQ_NONE = 0, REQ_START, REQ_CALIBRATE, REQ_OTHER_EAR, REQ_DONE };
// How a trial (or a frequency) ended.
enum trial_end { T_ANSWER = 0, T_REPEAT, T_BACK, T_END, T_BREAK };

const char* const FREQ_SET_NAMES[] = {"Std+Notch", "Standard", "Notch", "Single", "Wide", "Optional", nullptr};
const char* const F2_SET_NAMES[] = {"F2", "F1", "Fd", "F2,F1,Fd", nullptr};

struct session_state {
    const hear_session_setup* setup = nullptr;
    hear_rng rng;
    tth_writer w;
    bool have_cal = false;
    hear_ear_calibration cal;
    bool have_tables = false;  // the load tables of the calibration in use
    level_tables tables;
    std::string ear;
    choice set_choice{0, FREQ_SET_NAMES};
    choice f2set_choice{3, F2_SET_NAMES};
    float notch = 6000, f2 = 1000, ratio = 1.2f;
    double rate = 32000;
    menu_request request = REQ_NONE;
    int completed = 0;
    int64_t opened_ms = 0;
    int64_t next_tone_ms = 0;
};
session_state* st = nullptr;  // the running session (menu actions reach it here)

int64_t now_ms() { return screen_clock_ms(); }
double seconds_since(int64_t t) { return double(now_ms() - t) / 1000.0; }

int row_y(int row) { return 3 * g_screen.row_height + row * g_screen.row_height; }
int panel_x() { return 2 * g_screen.char_width; }

// A panel line padded with blanks to PANEL_WIDTH characters.
void panel_line(int row, const char* format, ...) __attribute__((format(printf, 2, 3)));
void panel_line(int row, const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string padded(text);
    padded.resize(std::max<size_t>(padded.size(), PANEL_WIDTH), ' ');
    text_out(panel_x(), row_y(row), padded.c_str(), PANEL_FG, PANEL_BG);
}

// Panel rows.
enum { ROW_TITLE = 0, ROW_HINT, ROW_LEVEL, ROW_ESTIMATE, ROW_SIGNAL, ROW_PROMPT, ROW_FFT, ROW_RMS, ROW_NOTE };

// The audiogram below panel row `first_free_row`.
audiogram_box audiogram_area(int first_free_row) {
    const int rh = g_screen.row_height, cw = g_screen.char_width;
    return {9 * cw, row_y(first_free_row) + 3 * rh, g_screen.screen_width - 4 * cw, g_screen.screen_height - 3 * rh};
}

void signal_box(bool on) {
    const int x = panel_x() + 14 * g_screen.char_width, y = row_y(ROW_SIGNAL);
    fill_rect(x, y - g_screen.baseline_offset + 2, x + 3 * g_screen.char_width, y, on ? BOX_ON : BOX_IDLE);
}

void signal_word(const char* word, bool on) {
    text_out(panel_x(), row_y(ROW_SIGNAL), word, PANEL_FG, PANEL_BG);
    signal_box(on);
}

// The whole screen but the menu bar.
void clear_below_menu_bar() {
    fill_rect(0, g_screen.row_height + 1, g_screen.screen_width - 1, g_screen.screen_height - 1, COLOR_BLUE);
}

// The test's title and hint on a screen cleared below the menu bar: an ear
// calibration made from the menu leaves its check screen (panes, waveform,
// messages) behind, which must not show around the trials or the audiogram.
void show_test_screen(const hear_session_setup& s) {
    clear_below_menu_bar();
    panel_line(ROW_TITLE, "  Hearing Threshold Test (%s,%s)", hear_task_name(s.params.task),
               hear_algo_name(s.params.algo));
    panel_line(ROW_HINT, "%s", s.params.task == HEAR_2AFC ? "Select interval '1' or '2'." : "Respond with 'y' or 'n'.");
}

// Discards keys typed before a tone.
void discard_keys() {
    while (poll_key()) get_key();
}

}  // namespace

// ============================================================================
// [SECTION] Tones
// ============================================================================
int hear_play_tone(const hear_session_setup& setup, double hz, const tone_result& t, const hearing_tone_plan& plan,
                   bool (*on_key)(void* user, int key), void* user) {
    const int size = setup.list.size;
    if (size < 1 || size > engine.max_samples) return DSP_BAD_ARGUMENT;
    const int ch = setup.channel == 1 ? 1 : 0;
    double rate = setup.list.rate;
    int rc = prepare_acquisition(2, size, plan.skips, plan.ramp_samples, plan.recorded, &rate);
    if (rc != DSP_OK) return rc;
    if (rate != setup.list.rate) return DSP_OPEN_FAILED;  // the tone would sit off its frequency
    engine.stimulus_length = size;
    std::span<int16_t> s(engine.stim_scaled.data(), size_t(size));
    std::fill(s.begin(), s.end(), int16_t(0));
    rc = send_stimulus(1 - ch, 1, false, 1.0f);
    if (t.ok && t.amplitude > 0) tone_buffer(hz, rate, t.amplitude, s);
    if (rc == DSP_OK) rc = send_stimulus(ch, 1, false, 1.0f);
    if (rc != DSP_OK) return rc;
    rc = dsp_run(0);
    if (rc != 0 && rc != 1) return rc;
    bool ending = false;
    int32_t last = -1;
    while (dsp_is_running()) {
        dsp_poll();
        bool end = stop_requested() != 0;
        if (!end && poll_key()) {
            const int key = get_key();
            end = on_key && on_key(user, key);
        }
        if (end && !ending) {
            dsp_end_stimulus();  // the offset ramp still plays
            ending = true;
        }
        const int32_t done = dsp_sweeps_accumulated();
        if (done == last) pause_ms(1);
        last = done;
    }
    const bool device_stopped = !dsp_is_on();  // the engine goes off only when the device failed
    dsp_run(1);
    if (device_stopped) return DSP_DEVICE_STOPPED;  // the tone did not play whole: no trial
    return read_response(size);
}

namespace {

// The recorded tone's read-outs: the level of the bin nearest the tone and
// the r.m.s. level of the per-sweep average, dB SPL.
void show_recording(double hz, int recorded) {
    const hear_session_setup& s = *st->setup;
    const size_t n = size_t(s.list.size);
    if (engine.response.size() < n || !(s.ad > 0) || !(s.mp > 0)) return;
    std::span<const int32_t> sum(engine.response.data(), n);
    const double fft = response_level_at(sum, recorded, st->rate, hz, float(s.ad), float(s.mp));
    double acc = 0;
    for (int32_t v : sum) {
        const double pa = double(v) / recorded / s.ad / s.mp;
        acc += pa * pa;
    }
    const double rms = 10 * std::log10(std::max(acc / double(n), 1e-30) / (2e-5 * 2e-5));
    // A tone that saturates the microphone's input reads too low: said.
    int64_t peak = 0;
    for (int32_t v : sum) peak = std::max<int64_t>(peak, std::llabs(int64_t(v)));
    const char* clipped = engine_input_clipped(peak, recorded) ? " (input clipped)" : "";
    panel_line(ROW_FFT, "FFT Level = %-4.1f dBSPL%s", std::max(fft, -99.9), clipped);
    panel_line(ROW_RMS, "RMS Level = %-4.1f dBSPL%s", rms, clipped);
}

// ============================================================================
// [SECTION] Trials
// ============================================================================

struct tone_keys {
    bool yes = false;
    bool esc = false;
};
bool yes_no_tone_key(void* user, int key) {
    tone_keys* k = static_cast<tone_keys*>(user);
    if (key == 'Y' || key == 'y' || key == MOUSE_LEFT) k->yes = true;
    if (key == KEY_ESC) {
        k->esc = true;
        return true;
    }
    return key == KEY_BREAK;
}
bool ignore_tone_key(void*, int key) { return key == KEY_ESC || key == KEY_BREAK; }

// B, Esc, R and Ctrl-C during a trial; T_ANSWER for every other key.
trial_end control_key(int key) {
    if (key == KEY_BREAK || stop_requested()) return T_BREAK;
    if (key == KEY_ESC) return T_END;
    if (key == 'B' || key == 'b') return T_BACK;
    if (key == 'R' || key == 'r') return T_REPEAT;
    return T_ANSWER;
}

// Waits until the planned tone time; Esc or Ctrl-C end the wait.
trial_end wait_for_tone_time() {
    for (;;) {
        const int64_t left = st->next_tone_ms - now_ms();
        if (stop_requested()) return T_BREAK;
        if (left <= 0) return T_ANSWER;
        const int key = wait_key(int(std::min<int64_t>(left, 1000)));
        if (key == KEY_ESC) return T_END;
        if (key == KEY_BREAK || stop_requested()) return T_BREAK;
    }
}

// Plays one tone and shows its recording; a failed engine ends the test.
trial_end play(double hz, const tone_result& t, const hearing_tone_plan& plan, bool (*on_key)(void*, int), void* user) {
    const int rc = hear_play_tone(*st->setup, hz, t, plan, on_key, user);
    if (stop_requested()) return T_BREAK;
    if (rc != DSP_OK) {
        message_box(0, {"Can't play the tone:", dsp_error_text(rc)});
        return T_END;
    }
    return T_ANSWER;
}

hearing_tone_plan plan_of(const hear_session_setup& s) {
    return hear_tone_plan(st->rate, s.list.size, s.tone_duration, s.ramp_ms, s.skips);
}

// One yes/no trial of the real listener.
trial_end yes_no_trial(double hz, const tone_result& t, bool* answer) {
    const hear_session_setup& s = *st->setup;
    discard_keys();
    trial_end e = wait_for_tone_time();
    if (e != T_ANSWER) return e;
    signal_word("Signal On   ", true);
    tone_keys k;
    const hearing_tone_plan plan = plan_of(s);
    e = play(hz, t, plan, yes_no_tone_key, &k);
    signal_word("Signal Off  ", false);
    if (e != T_ANSWER) return e;
    show_recording(hz, plan.recorded);
    if (k.esc) return T_END;
    panel_line(ROW_PROMPT, "Did you hear the tone (Y/N)?");
    const double r = next_uniform(&st->rng);
    st->next_tone_ms = now_ms() + int64_t(std::lround((r * (s.max_gap - s.min_gap) + s.min_gap) * 1000));
    if (k.yes) {
        *answer = true;
        return T_ANSWER;
    }
    const int key = wait_key(int(std::lround(std::max(s.response_time, 0.0) * 1000)));
    if (key == 0) {  // no answer in time: N, and the next tone follows at once
        st->next_tone_ms = now_ms();
        *answer = false;
        return T_ANSWER;
    }
    e = control_key(key);
    *answer = key == 'Y' || key == 'y' || key == MOUSE_LEFT;
    return e;
}

// One two-interval trial of the real listener.
trial_end two_interval_trial(double hz, const tone_result& t, bool* answer) {
    const hear_session_setup& s = *st->setup;
    const int tone = draw_tone_interval(&st->rng);
    discard_keys();
    pause_ms(int(TWO_INTERVAL_PAUSE_MS));
    const tone_result silent;  // no amplitude: a silent buffer
    const hearing_tone_plan plan = plan_of(s);
    for (int interval = 1; interval <= 2; interval++) {
        char word[16];
        std::snprintf(word, sizeof word, "Interval #%d", interval);
        signal_word(word, true);
        const trial_end e = play(hz, interval == tone ? t : silent, plan, ignore_tone_key, nullptr);
        signal_word("            ", false);
        if (e != T_ANSWER) return e;
        if (interval == tone) show_recording(hz, plan.recorded);
    }
    panel_line(ROW_PROMPT, "In which interval did you hear the tone (1/2)?");
    const int key = get_key();
    const trial_end e = control_key(key);
    if (e != T_ANSWER) return e;
    if (key != '1' && key != '2') {
        panel_line(ROW_NOTE, " Error ");
        return T_REPEAT;
    }
    *answer = key - '0' == tone;
    panel_line(ROW_NOTE, "%s", *answer ? "Correct" : " Wrong ");
    return T_ANSWER;
}

// One trial of the simulated listener: the answer is drawn, a key typed
// meanwhile is read.
trial_end simulated_trial(double hz, double level, bool* answer) {
    const hear_session_setup& s = *st->setup;
    if (s.params.task == HEAR_2AFC) {
        const int tone = draw_tone_interval(&st->rng);
        const int said = simulated_interval(s.listener, &st->rng, level, hz, tone);
        *answer = said == tone;
        panel_line(ROW_PROMPT, "Simulated Listener ... %c", char('0' + said));
    } else {
        *answer = simulated_answer(s.listener, &st->rng, level, hz);
        panel_line(ROW_PROMPT, "Simulated Listener ... %c", *answer ? 'Y' : 'N');
    }
    if (stop_requested()) return T_BREAK;
    if (poll_key()) {
        const trial_end e = control_key(get_key());
        if (e != T_ANSWER) return e;
    }
    return T_ANSWER;
}

// ============================================================================
// [SECTION] Runs
// ============================================================================

// One frequency: trials until the procedure stops or a key ends it.
trial_end run_frequency(double hz, hear_run* run) {
    const hear_session_setup& s = *st->setup;
    hear_run_start(run, s.params);
    st->next_tone_ms = now_ms() + int64_t(std::lround(s.min_gap * 1000));
    const tone_calibration* cal = st->have_cal ? &st->cal.table : nullptr;
    while (!run->done) {
        const double x = run->level_next;
        tone_result t;
        double level = x;
        if (!s.simulated) {
            t = tone_level(cal, hz, x, s.ad, s.mp, 1.0);
            level = t.level;
            if (cal && !t.ok) panel_line(ROW_NOTE, "No calibration at %.0f Hz: no tone is played", hz);
        }
        const char* note = t.clipped ? "(clip)" : x >= s.params.max_lev ? "(max) " : "      ";
        panel_line(ROW_LEVEL, "Frequency=%.0f Hz, Level=%.0f dB %s", hz, level, note);
        bool answer = false;
        trial_end e;
        if (s.simulated) e = simulated_trial(hz, level, &answer);
        else if (s.params.task == HEAR_2AFC) e = two_interval_trial(hz, t, &answer);
        else e = yes_no_trial(hz, t, &answer);
        if (e == T_REPEAT) continue;
        if (e != T_ANSWER) return e;
        hear_run_answer(run, level, answer, t.clipped);
        panel_line(ROW_LEVEL, "Frequency=%.0f Hz, Level=%.0f dB  ", hz, level);
        panel_line(ROW_ESTIMATE, "ml=%.0f dB, sd=%.1f, trial=%d/%d", run->ml, run->sd, run->ntrial(),
                   s.params.max_trials);
    }
    return T_ANSWER;
}

// The calibration table's value at hz (dBuV column), 0 when none.
double cal_value_at(double hz) {
    if (!st->have_cal) return 0;
    const tone_calibration& c = st->cal.table;
    if (c.npts < 1 || !(c.rate > 0)) return 0;
    const long b = std::lround(hz * c.npts / c.rate);
    return b >= 1 && size_t(b) < c.m.size() ? c.m[size_t(b)] : 0;
}

// "&Start Test": the frequency list, then each frequency and its line.
// Returns false after Ctrl-C.
bool run_test() {
    const hear_session_setup& s = *st->setup;
    freq_list_params fl = s.list;
    fl.rate = st->rate;
    fl.set = freq_set(st->set_choice.index);
    fl.notch = st->notch;
    fl.f2 = st->f2;
    fl.ratio = st->ratio;
    fl.f2set = f2_set(st->f2set_choice.index);
    std::vector<double> freqs;
    int nstd = 0;
    std::string why;
    if (const int rc = build_frequency_list(fl, &st->rng, &freqs, &nstd, &why); rc != FREQ_OK) {
        message_box(0, {"Frequency list refused:", why.empty() ? freq_error_text(rc) : why.c_str()});
        return true;
    }
    if (const int rc = hear_params_check(s.params); rc != HEAR_OK) {
        message_box(0, {"HEAR test aborted!", hear_error_text(rc)});
        return true;
    }
    const int64_t started = now_ms();
    tth_begin_run(&st->w, fl.protocol == 2 ? 2 : 1, fl.protocol == 2 ? fl.f2 : fl.notch, s.params.task,
                  s.params.algo);
    show_test_screen(s);
    if (!s.simulated && !st->have_cal) panel_line(ROW_NOTE, "No ear calibration: no tones are played");
    else if (!s.simulated && !st->have_tables && (s.reference == LEVEL_SIL || s.reference == LEVEL_FPL))
        panel_line(ROW_NOTE, "No load file: FPL = SPL, no SIL");
    const bool separator = fl.protocol != 2 && fl.set == FREQ_STD_NOTCH && !fl.random;
    bool separated = false;
    bool broke = false;
    size_t j = 0;
    while (j < freqs.size()) {
        if (separator && !separated && j == size_t(nstd)) {
            tth_write_separator(&st->w);
            separated = true;
        }
        hear_run run;
        const int64_t t0 = now_ms();
        const trial_end e = run_frequency(freqs[j], &run);
        const tth_frequency line =
            tth_frequency_of(run, freqs[j], seconds_since(t0), st->have_tables ? &st->tables : nullptr, s.simulated,
                             s.mp, cal_value_at(freqs[j]));
        if (const int rc = tth_write_frequency(&st->w, line); rc != TTH_OK) {
            // a full disk: what was measured cannot be kept, so the test ends
            message_box(0, {"Can't write the result file", st->w.path.c_str(), tth_error_text(rc),
                            "HEARING test aborted!"});
            broke = stop_requested() != 0;
            break;
        }
        if (line.has_threshold) st->completed++;
        if (e == T_BREAK) {
            broke = true;
            break;
        }
        if (e == T_END) break;
        if (e == T_BACK) j = j > 0 ? j - 1 : 0;
        else j++;
    }
    tth_end_run(&st->w, seconds_since(started));
    return !broke;
}

// ============================================================================
// [SECTION] Menu and session
// ============================================================================

int act_start(void**) {
    st->request = REQ_START;
    return KEY_ESC;
}
int act_calibrate(void**) {
    st->request = REQ_CALIBRATE;
    return KEY_ESC;
}
int act_other_ear(void**) {
    st->request = REQ_OTHER_EAR;
    return KEY_ESC;
}
int act_done(void**) {
    st->request = REQ_DONE;
    return KEY_ESC;
}

menu_item test_rows[] = {
    {"&Start Test", nullptr, ITEM_ACTION, 0, 0, 1, act_start, nullptr},
    {"&Frequency Set =", nullptr, ITEM_CHOICE, 9, 0, 1, nullptr, nullptr},
    {"&Notch Frequency (Hz) :", nullptr, ITEM_FLOAT, 7, 0, 1, nullptr, nullptr},
    {"&Calibrate", nullptr, ITEM_ACTION, 0, 0, 1, act_calibrate, nullptr},
    {"&Other Ear", nullptr, ITEM_ACTION, 0, 0, 1, act_other_ear, nullptr},
    {"&Done", nullptr, ITEM_ACTION, 0, 0, 1, act_done, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};
menu_item f2_rows[] = {
    {"&Test", nullptr, ITEM_ACTION, 0, 0, 1, act_start, nullptr},
    {"&F2 (Hz) :", nullptr, ITEM_FLOAT, 7, 0, 1, nullptr, nullptr},
    {"&Ratio :", nullptr, ITEM_FLOAT, 7, 3, 1, nullptr, nullptr},
    {"&Set =", nullptr, ITEM_CHOICE, 8, 0, 1, nullptr, nullptr},
    {"&Calibrate", nullptr, ITEM_ACTION, 0, 0, 1, act_calibrate, nullptr},
    {"&Other Ear", nullptr, ITEM_ACTION, 0, 0, 1, act_other_ear, nullptr},
    {"&Done", nullptr, ITEM_ACTION, 0, 0, 1, act_done, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// The ear calibration of the real listener (skipped with the simulated one:
// it has no ear and no device is open).  Returns false when abandoned.
bool calibrate() {
    const hear_session_setup& s = *st->setup;
    if (s.simulated) return true;
    if (s.calibrate) {
        hear_ear_calibration c;
        if (s.calibrate(s.calibrate_user, &c) != 0) return false;
        st->cal = std::move(c);
    } else if (s.calibration) {
        st->cal = *s.calibration;
    } else {
        return true;  // no calibration: tones are not played (said on the panel)
    }
    st->have_cal = true;
    if (!st->cal.file.empty()) hearing_session_note_calibration(st->cal.file.c_str(), st->cal.stimulus.c_str(), st->cal.fz1);
    return true;
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The load tables of the calibration file `file` (a name in the session's
// directory, or a path): none when its load file cannot be read, so that
// another calibration's tables are never used.
void load_tables_of(const std::string& file) {
    const hear_session_setup& s = *st->setup;
    const std::string cal = !file.empty() && file[0] == '/' ? file : join_path(s.dir, file);
    const std::string thl = level_load_file_name(cal);
    st->have_tables = !thl.empty() && level_tables_from_load_file(thl.c_str(), s.diameter, &st->tables) == 0;
    if (!st->have_tables) st->tables = level_tables{};
}

// "Save the file": the working file gets its automatic name and the counter
// moves on.
void offer_save(hear_session_result* res) {
    const hear_session_setup& s = *st->setup;
    int counter = s.counter ? *s.counter : 0;
    std::string name;
    if (auto_name_on(today(), s.dir.c_str(), TTH_NAME_PREFIX, TTH_NAME_EXTENSION, &name, &counter) != 0) {
        message_box(0, {"No free result-file name:", "the results stay in", TTH_WORK_NAME});
        return;
    }
    if (message_box(1, {"Save the file", name.c_str()}) != 1) return;
    // A file given this name meanwhile (another run in the same directory)
    // is never replaced: the next free name is taken.
    const int kept =
        auto_name_keep(res->path.c_str(), s.dir.c_str(), TTH_NAME_PREFIX, TTH_NAME_EXTENSION, &name, &counter);
    const std::string to = join_path(s.dir, name);
    if (kept != FILEIO_OK) {
        message_box(0, {"Can't rename file!", res->path.c_str(), to.c_str(), "The results stay in out.tth."});
        return;
    }
    res->path = to;
    res->saved = true;
    if (s.counter) {
        *s.counter = std::min(counter + 1, COUNTER_MAX);
        if (s.write_counters) s.write_counters();
    }
}

void show_results(const std::string& path, const hear_session_setup& s) {
    tth_file f;
    if (tth_read(path.c_str(), &f) != TTH_OK) return;
    show_test_screen(s);
    panel_line(ROW_LEVEL, "Results: %s", path.c_str());
    draw_audiogram(audiogram_area(ROW_LEVEL + 1), s.reference, f.points, f.other, s.connect);
}

}  // namespace

int hearing_session_note_calibration(const char* file, const char* stimulus, double fz1) {
    if (!st || !st->w.f) return 1;
    tth_write_calibration(&st->w, file ? file : "", stimulus ? stimulus : "", fz1);
    if (!(st->notch > 0) && fz1 > 0) st->notch = float(fz1);
    if (!st->setup->simulated) load_tables_of(file ? file : "");
    return 0;
}

double hearing_session_notch() { return st ? double(st->notch) : 0.0; }

hear_session_result hearing_session(const hear_session_setup& setup) {
    hear_session_result res;
    session_state state;
    session_state* outer = st;
    st = &state;
    // the session's own copy: the rate becomes the one the device gives
    hear_session_setup own = setup;
    state.setup = &own;
    state.set_choice.index = std::clamp(int(setup.list.set), 0, 5);
    state.f2set_choice.index = std::clamp(int(setup.list.f2set), 0, 3);
    state.notch = setup.simulated ? 6000.0f : float(setup.list.notch);
    state.f2 = float(setup.list.f2);
    state.ratio = float(setup.list.ratio);
    state.rate = setup.list.rate;
    state.ear = setup.simulated ? "" : setup.patient.ear;
    if (setup.tables) {
        state.tables = *setup.tables;
        state.have_tables = true;
    }
    if (!setup.simulated && setup.list.rate > 0) {
        const int32_t r = nearest_rate(setup.list.rate);
        if (r > 0) state.rate = own.list.rate = r;
    }
    test_rows[1].value = &state.set_choice;
    test_rows[2].value = &state.notch;
    f2_rows[1].value = &state.f2;
    f2_rows[2].value = &state.ratio;
    f2_rows[3].value = &state.f2set_choice;

    // the result file; the generator is seeded as it opens
    res.path = join_path(setup.dir, TTH_WORK_NAME);
    std::string auto_name;
    int counter = setup.counter ? *setup.counter : 0;
    auto_name_on(today(), setup.dir.c_str(), TTH_NAME_PREFIX, TTH_NAME_EXTENSION, &auto_name, &counter);
    tth_patient patient = setup.patient;
    if (setup.simulated) {
        patient = tth_simulated_patient(setup.listener);
        patient.thev_source = setup.patient.thev_source;  // "probe.fnf" holds for either listener
    }
    if (tth_open(&state.w, res.path.c_str(), patient, auto_name, level_ref_name(setup.reference)) != TTH_OK) {
        message_box(0, {"Cannot open file for writing", res.path.c_str(), "HEARING test aborted!",
                        "Press any key or mouse to continue"});
        res.status = HEAR_SESSION_NO_FILE;
        st = outer;
        return res;
    }
    rng_seed_from_clock(&state.rng, setup.seed_clock_ms ? setup.seed_clock_ms : uint64_t(now_ms()));
    state.opened_ms = now_ms();
    clear_below_menu_bar();

    bool broke = false;
    if (!calibrate()) {
        res.status = HEAR_SESSION_CALIBRATION;
    } else {
        for (;;) {
            state.request = REQ_NONE;
            open_menu(menu_x(), next_menu_y(), setup.list.protocol == 2 ? f2_rows : test_rows);
            if (stop_requested()) {
                broke = true;
                break;
            }
            if (state.request == REQ_NONE) break;  // Esc at the menu
            if (state.request == REQ_START) {
                if (!run_test()) {
                    broke = true;
                    break;
                }
            } else if (state.request == REQ_CALIBRATE) {
                calibrate();
            } else if (state.request == REQ_OTHER_EAR) {
                state.ear = state.ear == "Right" ? "Left" : "Right";
                tth_write_ear(&state.w, state.ear);
                if (!calibrate() && state.have_cal) {
                    // the other ear's calibration must not set this ear's tones, nor its load this ear's levels
                    state.have_cal = false;
                    state.have_tables = false;
                    state.tables = level_tables{};
                    message_box(0, {"No calibration for this ear:", "no tones are played until one is made."});
                }
            } else if (state.request == REQ_DONE) {
                if (message_box(1, {"Terminate hearing test"}) == 1) break;
                if (stop_requested()) {
                    broke = true;
                    break;
                }
            }
        }
    }
    // every way out closes the file with its closing lines
    const int closed = tth_close(&state.w, TTH_WORK_NAME, seconds_since(state.opened_ms));
    res.completed = state.completed;
    res.notch = state.notch;
    if (closed != TTH_OK && !broke)
        message_box(0, {"Error writing", res.path.c_str(), tth_error_text(closed), "The results are not saved."});
    // A file that lacks lines (a full disk) is never kept under a result name.
    if (!broke && closed == TTH_OK && res.status == HEAR_SESSION_OK && !setup.simulated && state.completed > 0)
        offer_save(&res);
    if (!broke && state.completed > 0) show_results(res.path, setup);
    st = outer;
    return res;
}

// ============================================================================
// [SECTION] Viewer
// ============================================================================
namespace {

const double TEN_LOG_RHO_C = 10 * std::log10(RENK_RHO_C);  // SIL = SPL + G10 + this
constexpr int CONDUCTANCE_RANGE_DB = 60;              // depth of the "Conductance:" window

// A regular file at `path` (a directory or a device is no calibration file).
bool file_exists(const std::string& path) {
    struct stat st_buf {};
    return !path.empty() && ::stat(path.c_str(), &st_buf) == 0 && S_ISREG(st_buf.st_mode);
}

// The "Conductance:" panel: G10 (dB re 1 acoustic mho) over frequency of up
// to two load tables, in the colours of channels A and B.
void draw_conductance(const plot_panel& p, const std::vector<const level_tables*>& curves,
                      const std::vector<std::string>& notes) {
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    draw_frame(p.left, p.top, p.right, p.bottom, p.fg);
    const int cw = g_screen.char_width, bo = g_screen.baseline_offset;
    double fmax = 0, gmax = -1e300;
    for (const level_tables* t : curves) {
        fmax = std::max(fmax, double(t->g10.size() - 1) * t->rate / t->size);
        for (size_t k = 1; k < t->g10.size(); k++)
            if (t->g10[k] > LEVEL_NONE && std::isfinite(t->g10[k])) gmax = std::max(gmax, t->g10[k]);
    }
    const bool any = fmax > 0 && gmax > -1e300;
    // at least 1 dB of room above the highest value, in steps of 10 dB
    const int top_db = any ? int(std::ceil((gmax + 1) / 10.0)) * 10 : 0;
    // the curves lie between the label row and the frequency labels
    const int rh = g_screen.row_height;
    const int y_top = p.top + rh + 2, y_bottom = p.bottom - rh - 2;
    const int width = p.right - p.left, height = y_bottom - y_top;
    for (size_t c = 0; any && c < curves.size(); c++) {
        const level_tables& t = *curves[c];
        const int colour = g_plot.series_colour[c & 1];
        int px = 0, py = 0;
        for (size_t k = 1; k < t.g10.size(); k++) {
            const double hz = double(k) * t.rate / t.size;
            const double g = t.g10[k];
            const int x = p.left + int(std::lround(hz / fmax * width));
            const double y = g > LEVEL_NONE && std::isfinite(g) ? y_top + (top_db - g) * height / CONDUCTANCE_RANGE_DB
                                                                 : double(y_bottom);
            const int yi = int(std::clamp(y, double(y_top), double(y_bottom)));
            if (k > 1) draw_line(px, py, x, yi, colour);
            px = x;
            py = yi;
        }
    }
    text_out(p.left + cw / 2, p.top + bo, "Conductance:", p.fg, p.bg);
    if (any) {
        char label[32];
        std::snprintf(label, sizeof label, "%ddB", top_db);
        text_out(p.right - int(std::strlen(label)) * cw - 1, p.top + bo, label, p.fg, p.bg);
        std::snprintf(label, sizeof label, "%ddB", top_db - CONDUCTANCE_RANGE_DB);
        text_out(p.right - int(std::strlen(label)) * cw - 1, y_bottom, label, p.fg, p.bg);
        plot_panel* old = g_plot.panel;
        plot_panel axis = p;
        g_plot.panel = &axis;
        label_x_axis(1, "kHz", 0, fmax / 1000);
        g_plot.panel = old;
    }
    int y = y_top + bo;
    for (const std::string& n : notes) {
        if (y > p.bottom) break;
        text_out(p.left + cw / 2, y, n.c_str(), COLOR_LIGHT_RED, p.bg);
        y += bo;
    }
    flush_lines();
}

}  // namespace

int tth_view_read(const char* path, const tth_view_options& o, tth_view_data* out) {
    *out = tth_view_data{};
    const int valid = tth_is_result_file(path);
    if (valid == TTH_ERR_OPEN) {
        if (o.boxes) message_box(0, {"Can't open file", "Press any key or mouse to continue"});
        return valid;
    }
    if (valid != TTH_OK) {
        if (o.boxes)
            message_box(0, {"Not a HEARING file", ";HEARING signature missing", "Press any key or mouse to continue"});
        return valid;
    }
    tth_file& f = out->file;
    const int rc = tth_read(path, &f);
    if (rc != TTH_OK) {
        if (o.boxes) message_box(0, {"Can't open file", "Press any key or mouse to continue"});
        return rc;
    }
    // The load tables of every calibration named that exists, in file order
    // (with -r recomputed first); each becomes the current conductance table.
    const size_t n = f.calibration_files.size();
    out->loads.resize(n);
    out->have_load.assign(n, 0);
    for (size_t i = 0; i < n; i++) {
        const std::string& name = f.calibration_files[i];
        const std::string cal = tth_calibration_path(path, name);
        if (!file_exists(cal)) continue;
        if (o.recompute && tth_plain_name(name)) o.recompute(cal.c_str());
        const std::string thl = level_load_file_name(cal);
        if (!thl.empty() && level_tables_from_load_file(thl.c_str(), o.diameter, &out->loads[i]) == 0) {
            out->have_load[i] = 1;
            continue;
        }
        const std::string shown = thl.empty() ? name : thl;
        out->unreadable.push_back(shown);
        if (o.boxes) message_box(0, {"Can't open load file", shown.c_str()});
    }
    // Format 1 with "THL": G10 of the load tables of the calibration in force
    // (when its file exists) instead of the file's column.
    if (f.datfmt == 1 && o.cond_thl) {
        for (tth_point& p : f.points) {
            const size_t c = size_t(p.calibrations);
            if (c == 0 || c > n || !out->have_load[c - 1]) continue;
            const level_tables& t = out->loads[c - 1];
            p.g10 = level_table_at(t.g10, t.size, t.rate, p.hz, LEVEL_NONE);
            p.sil = p.spl + p.g10 + TEN_LOG_RHO_C;
            p.fpl = LEVEL_NONE;
        }
    }
    return TTH_OK;
}

int tth_view(const char* path, const tth_view_options& o) {
    tth_view_data d;
    const int rc = tth_view_read(path, o, &d);
    if (rc != TTH_OK) return rc;
    const tth_file& f = d.file;
    std::vector<const level_tables*> curves;
    for (size_t i = 0; i < d.loads.size() && curves.size() < 2; i++)
        if (d.have_load[i]) curves.push_back(&d.loads[i]);
    std::vector<std::string> notes;
    if (!o.boxes)  // batch viewing: said in the panel
        for (const std::string& u : d.unreadable) notes.push_back("Can't open load file " + u.substr(u.rfind('/') + 1));

    clear_below_menu_bar();
    panel_line(0, "Name:  %.12s, %.11s", f.last_name.c_str(), f.first_name.c_str());
    panel_line(1, "Ear: %c   ID: %.11s   DOB: %.11s", f.ear, f.id.c_str(), f.dob.c_str());
    panel_line(2, "%.81s", f.comments.empty() ? "" : f.comments[0].c_str());
    // The file shown is the one opened: a session writes ";FileName:" before
    // "Save the file" renames it, so every saved result names "out.tth".
    const char* slash = std::strrchr(path, '/');
    panel_line(3, "File: %.30s  %s", slash ? slash + 1 : path, f.date.c_str());
    if (!f.thev_source.empty()) panel_line(4, "probe:  %.39s", f.thev_source.c_str());
    for (int c = 0; c < 2 && c < f.ncal; c++)
        panel_line(5 + c, "ite_%d:  %.20s  fnz=%5.0f %5.0f", c + 1, f.calibrate[c].c_str(), f.notch[c], f.fz1[c]);
    if (!f.other_ear.empty()) panel_line(7, "Other_file:  %.28s", f.other_ear.c_str());
    if (!curves.empty() || !notes.empty()) {
        // right of the header lines (47 characters at most from row 3 on)
        const int cw = g_screen.char_width;
        const plot_panel cp{panel_x() + 48 * cw, row_y(2) + g_screen.row_height / 2, g_screen.screen_width - 2 * cw,
                            audiogram_area(8).top - 3 * g_screen.row_height, COLOR_WHITE, COLOR_BLACK};
        if (cp.right - cp.left > 8 * cw && cp.bottom - cp.top > 3 * g_screen.row_height) draw_conductance(cp, curves, notes);
    }
    draw_audiogram(audiogram_area(8), o.reference, f.points, f.other, o.connect);
    return TTH_OK;
}

int hear_file_save(const char* path, bool is_result, const tth_patient& patient) {
    const char* name = path ? path : "";
    if (!is_result || !*name) {
        message_box(0, {"File is saved in", name});
        return TTH_OK;
    }
    const int rc = tth_save_header(name, patient);
    if (rc == TTH_OK) {
        message_box(0, {"File is saved in", name});
    } else if (rc == TTH_ERR_SIGNATURE) {
        message_box(0, {"Not a HEARING file", ";HEARING signature missing", "Press any key or mouse to continue"});
    } else {
        message_box(0, {"Can't save the file", name, tth_error_text(rc), "The file is as it was."});
    }
    return rc;
}
