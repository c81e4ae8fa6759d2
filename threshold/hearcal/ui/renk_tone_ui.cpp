// Test > Tone of arenk: a calibrated tone on channel A or B (16-bit
// stimuli), its recording (the mean removed with "&Remove DC =" "Yes"),
// spectrum and read-outs, and the calibration form of the "v" key.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "threshold/hearcal/renk_tone.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

namespace {

struct tone_run {
    double rate = 0;
    int32_t size = 0;
    int32_t ramp = 0;          // samples
    bool start = false;        // "&Start Tone" chosen
    bool stopped = false;
    bool calibrate = false;    // "v" pressed: the calibration form after this set
    int channel = 0;           // the output that plays (0 = A)
    std::vector<int32_t> sum;
    int32_t sweeps = 0;
    renk_tone_drive drive;
    tone_readings readings;    // of the last recording
};
tone_run g_run;

bool pascals() { return g_renk_system.display_units.index == RENK_UNITS_MPA; }
double mp() { return g_renk_sens.mp; }
double ad() { return g_renk_sens.ad; }

void clear_pane(const pane& p) { fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg); }

void print_lines(const pane& p, const std::vector<std::string>& lines, int colour) {
    clear_pane(p);
    int y = p.top + g_screen.baseline_offset + 2;
    for (const std::string& l : lines) {
        if (y > p.bottom) break;
        text_out(p.left + g_screen.char_width, y, l.c_str(), colour, p.bg);
        y += g_screen.baseline_offset;
    }
}

// Size within the engine, the device's rate, the ramp in samples (16 ..
// size), frequency and duration on the grid.
void set_up() {
    tone_run& r = g_run;
    r.size = std::clamp<int32_t>(g_renk_tone.size, 16, engine.max_samples);
    g_renk_tone.size = int16_t(std::min<int32_t>(r.size, INT16_MAX));
    r.rate = nearest_rate(g_renk_tone.rate);
    if (r.rate > 0) g_renk_tone.rate = int32_t(r.rate);
    r.ramp = std::clamp<int32_t>(int32_t(std::lround(r.rate * g_renk_tone.ramp / 1000.0)), 16, r.size);
    g_renk_tone.frequency = float(tone_snap_frequency(g_renk_tone.frequency, r.rate, r.size));
    g_renk_tone.duration = float(tone_snap_duration(g_renk_tone.duration, r.rate, r.size));
    set_level_sensitivities(g_renk_sens.mp, g_renk_sens.ad);
}

// The line that says the tone does not play at the level asked ("" when it does).
std::string drive_warning(const renk_tone_drive& d) {
    char l[80] = "";
    if (d.limited == TONE_AMPLITUDE_LIMITED)
        std::snprintf(l, sizeof l, "Level limited to full scale: %.1f dB SPL", d.level);
    else if (d.limited == TONE_AMPLITUDE_RAISED)
        std::snprintf(l, sizeof l, "Below one count: plays at %.1f dB SPL", d.level);
    return l;
}

void show_drive(int channel) {
    const renk_tone_drive& d = g_run.drive;
    std::vector<std::string> lines;
    char l[80];
    std::snprintf(l, sizeof l, "Channel %c  %.1f Hz", channel == 0 ? 'A' : 'B', g_renk_tone.frequency);
    lines.push_back(l);
    std::snprintf(l, sizeof l, "Level %.1f dB SPL  peak %.0f cnt", d.level, d.amplitude);
    lines.push_back(l);
    const std::string warning = drive_warning(d);
    if (!warning.empty()) lines.push_back(warning);
    print_lines(info_pane, lines, d.limited == TONE_AMPLITUDE_OK ? info_pane.fg : COLOR_LIGHT_RED);
}

// The read-out lines are up to 23 characters (8 pixels each) and the count
// pane is 3/16 of the screen wide: 120 pixels, 15 characters, at 640 x 480.
// Where the longest line and a character of margin do not fit, the read-out
// box takes the count pane's rows from the screen's right edge as far left as
// the lines need, and the waveform and the spectrum are drawn beside it and
// above the meter, so that no read-out is cut off and none covers a plot.
constexpr int READOUT_CHARS = 23;

struct tone_screen {
    pane readouts, wave, spectrum;
};

tone_screen tone_screen_for(size_t longest) {
    const int chars = std::max<int>(READOUT_CHARS, int(std::min<size_t>(longest, 200)));
    const int left = std::min(count_pane.left, count_pane.right - (chars + 1) * g_screen.char_width - 1);
    tone_screen t{count_pane, response_pane, spectrum_pane};
    t.readouts.left = left;
    t.wave.right = std::min(response_pane.right, left - 1);
    t.spectrum.left = std::min(spectrum_pane.left, left);
    return t;
}

tone_screen g_tone_screen;

void show_recording() {
    const tone_run& r = g_run;
    const double spectral = response_level_at(r.sum, r.sweeps, r.rate, g_renk_tone.frequency, float(ad()), float(mp()));
    const tone_readings t = tone_read(r.sum, r.sweeps, ad(), mp(), spectral);
    g_run.readings = t;
    const std::vector<std::string> lines = renk_tone_lines(t, ad(), mp(), pascals(), r.drive.rms_out);
    size_t longest = 0;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    const tone_screen previous = g_tone_screen;
    g_tone_screen = tone_screen_for(longest);
    const tone_screen& ts = g_tone_screen;
    // The box changed width (a longer or shorter line): the plots move.
    if (ts.readouts.left != previous.readouts.left) clear_pane(response_pane);

    static plot_panel wave, spectrum_plot;
    plot_panel* old = g_plot.panel;
    set_plot_scaling(ad(), mp());
    g_plot.units = pascals() ? UNITS_PASCALS : UNITS_VOLTS;
    g_plot.rate = int(r.rate);
    wave = {ts.wave.left, ts.wave.top, ts.wave.right, ts.wave.bottom, ts.wave.fg, ts.wave.bg};
    g_plot.panel = &wave;
    plot_sum_waveform(r.sweeps, r.sum.data(), r.sum.size(), 1);
    label_x_axis(1, "ms", 0, double(r.size) * 1000.0 / r.rate);
    static response_spectrum sp;
    const size_t n = response_spectrum_of_sum(r.sum, r.sweeps, r.rate, float(ad()), float(mp()), &sp);
    if (n > 0) {
        spectrum_plot = {ts.spectrum.left, ts.spectrum.top, ts.spectrum.right, ts.spectrum.bottom, ts.spectrum.fg,
                ts.spectrum.bg};
        set_plot_spectrum(sp.power.data(), int(n), int(r.rate));
        g_plot.panel = &spectrum_plot;
        plot_spectrum(g_renk_tone.fft_khz > 0 ? g_renk_tone.fft_khz : 8, g_renk_tone.fft_db > 0 ? g_renk_tone.fft_db : 80,
                      0, spectrum_pane.fg, 0);
    }
    g_plot.panel = old;
    draw_frame(ts.readouts.left, ts.readouts.top, ts.readouts.right, ts.readouts.bottom, g_screen.roles.frame);
    print_lines(ts.readouts, lines, ts.readouts.fg);
    flush_lines();
}

bool inside(const pane& p, int x, int y) { return x >= p.left && x <= p.right && y >= p.top && y <= p.bottom; }

// A key read while the tone plays: Esc, Ctrl-C and a left click outside
// the waveform's box stop it (with its offset ramp); "v" asks for the
// calibration form after the set; a click inside the pane, Space (every set
// is drawn afresh anyway) and other keys do nothing.
void take_key(int key) {
    if (key == KEY_ESC || key == KEY_BREAK) {
        g_run.stopped = true;
    } else if (key == MOUSE_LEFT) {
        int x = 0, y = 0;
        mouse_position(&x, &y);
        if (!inside(g_tone_screen.wave, x, y)) g_run.stopped = true;
    } else if (key == 'v' || key == 'V') {
        g_run.calibrate = true;
    }
}

// ---- the calibration form of the "v" key --------------------------------------------
// The rows edit these copies; their actions apply them to the working
// sensitivities g_renk_sens (what the measurements use until the settings
// are loaded again).  The output reference of the playing channel is the
// rms of its tone in 16-bit counts ("RMS out"), 0 for the silent one: a
// REC row shows reference / DA volts, and an entered voltage v makes DA
// reference / v and LS v x MP / (the microphone's rms).
float g_cal_mic = 0, g_cal_rec[2] = {0, 0};
double g_measured_rms = 0;  // V: the microphone's rms, or the MIC volts entered since

float& da_of(int ch) { return ch == 0 ? g_renk_sens.da1 : g_renk_sens.da2; }
float& ls_of(int ch) { return ch == 0 ? g_renk_sens.ls1 : g_renk_sens.ls2; }
double reference_of(int ch) { return ch == g_run.channel ? g_run.drive.rms_out : 0.0; }

void show_outputs() {
    for (int ch = 0; ch < 2; ++ch) g_cal_rec[ch] = da_of(ch) > 0 ? float(reference_of(ch) / da_of(ch)) : 0.0f;
}

int apply_mic(void**) {
    double a = g_renk_sens.ad;
    if (tone_calibrate_mic(g_measured_rms, g_cal_mic, &a)) {
        g_renk_sens.ad = float(a);
        g_measured_rms = g_cal_mic;  // what the microphone reads from now on
        set_level_sensitivities(g_renk_sens.mp, g_renk_sens.ad);
    }
    g_cal_mic = float(g_measured_rms);
    return 0;
}

int apply_output(int ch) {
    double ls = ls_of(ch), da = da_of(ch);
    if (tone_calibrate_output(g_measured_rms, g_cal_rec[ch], mp(), reference_of(ch), &ls, &da)) {
        ls_of(ch) = float(ls);
        da_of(ch) = float(da);
    }
    show_outputs();
    return 0;
}
int apply_rec1(void**) { return apply_output(0); }
int apply_rec2(void**) { return apply_output(1); }

menu_item cal_rows[] = {
    {"&MIC (V)  :", &g_cal_mic, ITEM_FLOAT, 8, 4, 1, apply_mic, nullptr},
    {"REC&1 (V) :", &g_cal_rec[0], ITEM_FLOAT, 8, 4, 1, apply_rec1, nullptr},
    {"REC&2 (V) :", &g_cal_rec[1], ITEM_FLOAT, 8, 4, 1, apply_rec2, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// The engine goes on playing while the form is open: the idle handler polls it.
void poll_engine(int) { dsp_poll(); }

void calibration_form() {
    g_run.calibrate = false;
    g_measured_rms = g_run.readings.rms;
    g_cal_mic = float(g_measured_rms);
    show_outputs();
    cal_rows[1].enabled = g_run.channel == 0;
    cal_rows[2].enabled = g_run.channel == 1;
    idle_fn old = idle_handler();
    set_idle_handler(poll_engine);
    open_menu(menu_x(), 0, cal_rows);
    set_idle_handler(old);
}

// Polls a running set until the engine has ended it; Esc, Ctrl-C, a click
// outside the response pane and the stop flag end the tone (with its offset
// ramp).
void wait_for_set() {
    bool ending = false;
    int32_t last = -1;
    while (dsp_is_running()) {
        dsp_poll();
        if (stop_requested()) g_run.stopped = true;
        // One key per poll: a closed window delivers Ctrl-C for ever, and the
        // engine must go on being polled to play its offset ramp and end.
        if (poll_key()) take_key(get_key());
        if (g_run.stopped && !ending) {
            dsp_end_stimulus();
            ending = true;
        }
        const int32_t now = dsp_sweeps_accumulated();
        if (now == last) pause_ms(1);
        last = now;
    }
}

bool play(const tone_plan& plan) {
    int rc = dsp_run(0);
    if (rc != 0 && rc != 1) {
        message_box(0, {"Can't start the tone:", dsp_error_text(rc)});
        return false;
    }
    for (int32_t set = 0; set < plan.sets; ++set) {
        wait_for_set();
        dsp_run(1);
        if (g_run.stopped) break;
        if (read_response(g_run.size) != DSP_OK) {
            message_box(0, {"Can't read the response."});
            return false;
        }
        g_run.sum.assign(engine.response.begin(), engine.response.begin() + g_run.size);
        g_run.sweeps = plan.sweeps;
        if (set + 1 < plan.sets && dsp_run(0) < 0) return false;
        if (g_renk_tone.remove_dc.index == 1) tone_remove_dc(g_run.sum);
        show_recording();
        while (!g_run.stopped && poll_key()) take_key(get_key());
        if (g_run.calibrate && !g_run.stopped) calibration_form();
        if (stop_requested()) g_run.stopped = true;
        if (g_run.stopped) {
            if (dsp_is_running()) {  // a later set was started: end it with its ramp
                dsp_end_stimulus();
                wait_for_set();
            }
            break;
        }
    }
    dsp_run(1);
    return true;
}

void start_tone(int) {
    g_run.start = true;
    g_run.stopped = false;
    set_up();
    const int channel = g_renk_tone.channel.index == 1 ? 1 : 0;
    g_run.channel = channel;
    g_run.calibrate = false;
    // Sets of at most 255 sweeps: the engine's 32-bit sums cannot wrap.
    const tone_plan plan = tone_set_plan(g_renk_tone.duration, g_run.rate, g_run.size, TONE_MAX_SET_SWEEPS);
    dsp_run(1);
    double rate = g_run.rate;
    int rc = prepare_acquisition(2, g_run.size, std::max<int32_t>(g_renk_tone.skips, 0), g_run.ramp, plan.sweeps,
                                 &rate);
    if (rc != DSP_OK) {
        message_box(0, {"Can't start the tone:", engine_client_message()});
        return;
    }
    g_run.rate = rate;
    const double da = channel == 0 ? g_renk_sens.da1 : g_renk_sens.da2;
    const double ls = channel == 0 ? g_renk_sens.ls1 : g_renk_sens.ls2;
    g_run.drive = renk_tone_amplitude(g_renk_tone.level, da, ls, 1.0);
    engine.stimulus_length = g_run.size;
    std::fill_n(engine.stim_scaled.begin(), g_run.size, int16_t(0));
    rc = send_stimulus(1 - channel, 1, false, 1.0f);
    const double w = 2 * M_PI * g_renk_tone.frequency / g_run.rate;
    for (int32_t i = 0; i < g_run.size; i++)
        engine.stim_scaled[size_t(i)] = int16_t(std::lround(g_run.drive.amplitude * std::sin(w * i)));
    if (rc == DSP_OK) rc = send_stimulus(channel, 1, false, 1.0f);
    if (rc != DSP_OK) {
        message_box(0, {"Can't load the tone:", dsp_error_text(rc)});
        return;
    }
    show_drive(channel);
    clear_pane(response_pane);
    g_tone_screen = tone_screen_for(0);
    for (int repetition = 1;; ++repetition) {
        char word[16];
        std::snprintf(word, sizeof word, "Tone %3d ", repetition % 1000);
        show_status_word(word);
        const bool ok = play(plan);
        show_status_word("Tone Off   ");
        if (!ok || g_run.stopped || g_renk_tone.mode.index == 1 || stop_requested()) break;
    }
    // The tone menu reopens over the info pane and its drive lines: a limited
    // tone stays said on the prompt line, below the menu, until the next tone
    // draws its plots there.
    const std::string warning = drive_warning(g_run.drive);
    if (!warning.empty()) renk_prompt_line(warning.c_str(), "");
}

int start_action(void**) {
    defer_action(start_tone);
    return KEY_ESC;
}

int snap_to_grid(void**) {
    set_up();
    return 0;
}

menu_item tone_rows[] = {
    {"&Start Tone", nullptr, ITEM_ACTION, 0, 0, 1, start_action, nullptr},
    {"Tone &Frequency (Hz) :", &g_renk_tone.frequency, ITEM_FLOAT, 7, 1, 1, snap_to_grid, nullptr},
    {"&Level (dB SPL) :", &g_renk_tone.level, ITEM_FLOAT, 7, 1, 1, nullptr, nullptr},
    {"&Duration (sec) :", &g_renk_tone.duration, ITEM_FLOAT, 10, 3, 1, snap_to_grid, nullptr},
    {"&Channel =", &g_renk_tone.channel, ITEM_CHOICE, 1, 0, 1, nullptr, nullptr},
    {"&Remove DC =", &g_renk_tone.remove_dc, ITEM_CHOICE, 3, 0, 1, nullptr, nullptr},
    {"&Mode =", &g_renk_tone.mode, ITEM_CHOICE, 8, 0, 1, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

void renk_tone_test() {
    if (init_sound_device() != DSP_OK) return;  // it also refreshes the working sensitivities
    show_status_word("Tone    ");
    lay_out_main_screen();
    set_up();
    for (;;) {
        g_run.start = false;
        open_menu(menu_x(), next_menu_y(), tone_rows);
        if (!g_run.start || stop_requested()) break;
    }
    show_status_word("        ");
    dsp_run(1);
}
