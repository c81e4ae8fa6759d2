// Test > Tone: the tone form, the play loop with its plots and read-outs,
// and the calibration form of the "v" key.
//
// [SECTION] State and set-up
// [SECTION] Spectrum and drawing
// [SECTION] Calibration form
// [SECTION] Play
// [SECTION] Tone form and entry points
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "caldata/mic_transfer.h"
#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/options.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "oae/tone/tone.h"
#include "oae/tone/tone_ui.h"
#include "signal/filter.h"
#include "signal/names.h"

namespace {
const char* const CHANNEL_NAMES[] = {"A", "B", nullptr};
const char* const MODE_NAMES[] = {"Repeated", "Once", nullptr};
}  // namespace

tone_choices g_tone_choices = {{0, CHANNEL_NAMES}, {1, NO_YES_NAMES}, {0, MODE_NAMES}};

// ============================================================================
// [SECTION] State and set-up
// ============================================================================
namespace {

constexpr double SPECTRUM_KHZ = 10;  // the tone's spectrum plot is fixed
constexpr int SPECTRUM_DB = 80;
constexpr int SPECTRUM_COLOUR = COLOR_YELLOW;
constexpr int WARNING_COLOUR = COLOR_LIGHT_RED;
constexpr int RESPONSE_FILTER_DESIGN = 1;  // Bessel
constexpr int RESPONSE_FILTER_ORDER = 3;

// One run of the tone test.
struct tone_session {
    tone_grid grid;
    float mic_sens = 5;          // V/Pa: the setting, or a MAT transfer's own
    bool start_requested = false;
    bool stopped = false;        // the user stopped the tone
    bool refresh = true;         // next waveform picks a new scale
    bool calibrate = false;      // "v" was pressed during a set
    std::vector<int32_t> sum;    // last recording (sum of `sweeps` sweeps)
    int32_t sweeps = 0;
    tone_readings readings;
    response_spectrum spectrum;
    double reference[2] = {0, 0};
};
tone_session session;

bool is_pressure() { return g_system.display_units.index == UNITS_PASCALS; }

float& da_of(int channel) { return channel == 0 ? g_system.da1_sensitivity : g_system.da2_sensitivity; }
float& ls_of(int channel) { return channel == 0 ? g_system.ls1_sensitivity : g_system.ls2_sensitivity; }

// The level computations and plots take the working sensitivities.
void hand_sensitivities() {
    set_level_sensitivities(session.mic_sens, g_system.ad_sensitivity);
    set_plot_scaling(g_system.ad_sensitivity, session.mic_sens);
    g_plot.units = is_pressure() ? UNITS_PASCALS : UNITS_VOLTS;
}

}  // namespace

tone_grid tone_prepare() {
    tone_grid g;
    int32_t size = g_tone.size;
    if (engine.max_samples > 0) size = std::min(size, engine.max_samples);
    size = std::max<int32_t>(size, OPTIONS_MIN_BUFFER);
    g_tone.size = int16_t(std::min<int32_t>(size, INT16_MAX));
    g.size = g_tone.size;
    const int32_t rate = nearest_rate(g_tone.rate);
    if (rate > 0) g_tone.rate = rate;
    g_tone.rate = std::max<int32_t>(g_tone.rate, 1);
    g.rate = g_tone.rate;
    g_tone.ramp = round_ramp_ms(g_tone.ramp, g_tone.rate, g.size);
    g.ramp = std::clamp(round_to_int(g.rate * g_tone.ramp / 1000.0), int32_t{OPTIONS_MIN_RAMP}, g.size);
    g_tone.frequency = float(tone_snap_frequency(g_tone.frequency, g.rate, g.size));
    g_tone.duration = float(tone_snap_duration(g_tone.duration, g.rate, g.size));
    return g;
}

void tone_options_hook(int phase) {
    if (phase == OPTIONS_OPENING || phase == OPTIONS_CLOSED) tone_prepare();
}

namespace {

// Everything a tone needs before it plays: grid, microphone transfer,
// sensitivities, display units and response filters.
void set_up_tone() {
    session.grid = tone_prepare();
    session.mic_sens = g_system.mp_sensitivity;
    load_mic_transfer(g_system.mp_transfer, int(session.grid.rate), session.grid.size, &session.mic_sens);
    hand_sensitivities();
    g_plot.rate = int(session.grid.rate);
    const float cutoffs[2] = {g_tone.hpf1, g_tone.hpf2};
    set_response_filters(RESPONSE_FILTER_DESIGN, RESPONSE_FILTER_ORDER, cutoffs, session.grid.rate);
}

// ============================================================================
// [SECTION] Spectrum and drawing
// ============================================================================
plot_panel panel_of(const pane& p) { return {p.left, p.top, p.right, p.bottom, p.fg, p.bg}; }

void clear_pane(const pane& p) {
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    draw_frame(p.left, p.top, p.right, p.bottom, g_screen.roles.frame);
}

// Lines of `p` one baseline apart, in the pane's colours, `field_width`
// characters wide.
void print_lines(const pane& p, const std::vector<std::string>& lines, int first, int colour) {
    const int saved_width = g_screen.field_width;
    int fg, bg;
    get_colours(&fg, &bg);
    g_screen.field_width = std::max(1, (p.right - p.left) / g_screen.char_width);
    set_colours(colour, p.bg);
    for (size_t i = 0; i < lines.size(); ++i)
        print_at(p.left + 4, p.top + g_screen.baseline_offset * (first + int(i) + 1), "%s", lines[i].c_str());
    set_colours(fg, bg);
    g_screen.field_width = saved_width;
}

void show_tone_info(const tone_amplitude& a, int channel) {
    clear_pane(info_pane);
    std::vector<std::string> lines;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Tone %.1f Hz  %.1f dBSPL  Channel %s", double(g_tone.frequency),
                  double(g_tone.level), CHANNEL_NAMES[channel]);
    lines.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "Drive %.1f dB re 1 V peak", tone_drive_db(a.a32, da_of(channel)));
    lines.emplace_back(buf);
    print_lines(info_pane, lines, 0, info_pane.fg);
    lines.clear();
    if (a.limited == TONE_AMPLITUDE_LIMITED) {
        lines.emplace_back("Level limited to full scale");
        std::snprintf(buf, sizeof buf, "(%.1f dBSPL at full scale)",
                      tone_full_scale_level(da_of(channel), ls_of(channel)));
        lines.emplace_back(buf);
    } else if (a.limited == TONE_AMPLITUDE_RAISED) {
        lines.emplace_back("Level raised to one count");
    }
    print_lines(info_pane, lines, 2, WARNING_COLOUR);
}

// The waveform with its time axis, the spectrum, and the read-outs.
void show_recording() {
    const tone_grid& g = session.grid;
    plot_sum_waveform(session.sweeps, session.sum.data(), session.sum.size(), session.refresh ? 1 : 0);
    session.refresh = false;
    label_x_axis(1, "ms", 0, g.size * 1000.0 / g.rate);

    // Zero-padded to a power of two when the buffer is not one.
    if (response_spectrum_of_sum(session.sum, session.sweeps, g.rate, g_system.ad_sensitivity,
                                 session.mic_sens, &session.spectrum) > 0)
        set_plot_spectrum(session.spectrum.power.data(), int(session.spectrum.n), int(g.rate));
    // Over the buffer's own length, so that a size that is not a power of
    // two reads the tone as exactly as one that is.
    const double spectral = response_level_at(session.sum, session.sweeps, g.rate, g_tone.frequency,
                                              g_system.ad_sensitivity, session.mic_sens);
    session.readings = tone_read(session.sum, session.sweeps, g_system.ad_sensitivity, session.mic_sens,
                                 spectral);
    clear_pane(count_pane);
    print_lines(count_pane, tone_readout_lines(session.readings, session.mic_sens, is_pressure()), 0,
                count_pane.fg);

    plot_panel spectrum = panel_of(spectrum_pane);
    plot_panel* old = g_plot.panel;
    g_plot.panel = &spectrum;
    plot_spectrum(SPECTRUM_KHZ, SPECTRUM_DB, 0, SPECTRUM_COLOUR, 0);
    g_plot.panel = old;
}

}  // namespace

// ============================================================================
// [SECTION] Calibration form
// ============================================================================
namespace {

// The form's rows edit these copies; the row actions apply them.
float cal_mic = 0, cal_rec[2] = {0, 0};
tone_calibration* cal_current = nullptr;

void show_outputs() {
    for (int ch = 0; ch < 2; ++ch) {
        const double da = da_of(ch);
        cal_rec[ch] = da > 0 ? float(cal_current->reference[ch] / da) : 0.0f;
    }
}

int apply_mic(void**) {
    tone_calibration& c = *cal_current;
    double ad = g_system.ad_sensitivity;
    if (tone_calibrate_mic(c.measured_rms, cal_mic, &ad)) {
        g_system.ad_sensitivity = float(ad);
        c.measured_rms = cal_mic;  // what the microphone reads from now on
    }
    cal_mic = float(c.measured_rms);
    return 0;
}

int apply_output(int channel) {
    tone_calibration& c = *cal_current;
    double ls = ls_of(channel), da = da_of(channel);
    if (tone_calibrate_output(c.measured_rms, cal_rec[channel], c.mic_sens, c.reference[channel], &ls, &da)) {
        ls_of(channel) = float(ls);
        da_of(channel) = float(da);
    }
    show_outputs();
    return 0;
}
int apply_rec1(void**) { return apply_output(0); }
int apply_rec2(void**) { return apply_output(1); }

menu_item cal_rows[] = {
    {"&MIC (V)  :", &cal_mic, ITEM_FLOAT, 8, 4, 1, apply_mic, nullptr},
    {"REC&1 (V) :", &cal_rec[0], ITEM_FLOAT, 8, 4, 1, apply_rec1, nullptr},
    {"REC&2 (V) :", &cal_rec[1], ITEM_FLOAT, 8, 4, 1, apply_rec2, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

int tone_calibration_form(tone_calibration& c) {
    cal_current = &c;
    cal_mic = float(c.measured_rms);
    show_outputs();
    cal_rows[1].enabled = c.channel == 0;
    cal_rows[2].enabled = c.channel == 1;
    const int result = open_menu(menu_x(), 0, cal_rows);
    cal_current = nullptr;
    return result;
}

// ============================================================================
// [SECTION] Play
// ============================================================================
namespace {

void engine_failure(int rc) {
    const dsp_report r = dsp_last_report();
    if (r.code != 0) message_box(0, {r.line1, r.line2});
    else message_box(0, {"Can't start the tone:", dsp_error_text(rc)});
}

bool inside(const pane& p, int x, int y) { return x >= p.left && x <= p.right && y >= p.top && y <= p.bottom; }

// A key read while the tone plays.  Stop keys end the tone at once (with
// the offset ramp); the others act between sets.
void take_key(int key) {
    if (key == KEY_ESC || key == KEY_BREAK) {
        session.stopped = true;
    } else if (key == MOUSE_LEFT) {
        int x, y;
        mouse_position(&x, &y);
        if (!inside(response_pane, x, y)) session.stopped = true;
    } else if (key == ' ') {
        session.refresh = true;
    } else if (key == 'v' || key == 'V') {
        session.calibrate = true;
    }
}

// The calibration form while the engine keeps playing: the idle handler
// goes on polling it.
void poll_engine(int) { dsp_poll(); }

void calibrate_between_sets() {
    session.calibrate = false;
    tone_calibration c;
    c.channel = g_tone_choices.channel.index;
    c.measured_rms = session.readings.rms;
    c.reference[0] = session.reference[0];
    c.reference[1] = session.reference[1];
    c.mic_sens = session.mic_sens;
    idle_fn old = idle_handler();
    set_idle_handler(poll_engine);
    tone_calibration_form(c);
    set_idle_handler(old);
    hand_sensitivities();
}

// Polls the running set until the engine has ended it (the offset ramp and
// the silent segment included), taking keys as they come.
void wait_for_set() {
    bool ending = false;
    int32_t last = -1;
    while (dsp_is_running()) {
        dsp_poll();
        if (stop_requested()) session.stopped = true;
        if (poll_key()) take_key(get_key());
        if (session.stopped && !ending) {
            dsp_end_stimulus();
            ending = true;
        }
        // Where the device runs in real time, give it the time.
        const int32_t now = dsp_sweeps_accumulated();
        if (now == last) pause_ms(1);
        last = now;
    }
}

// One run of all sets.  Returns false when the engine failed.
bool play(const tone_plan& plan) {
    int rc = dsp_run(0);
    if (rc != 0 && rc != 1) {
        engine_failure(rc);
        return false;
    }
    for (int32_t set = 0; set < plan.sets; ++set) {
        wait_for_set();
        const bool device_stopped = !dsp_is_on();  // the engine goes off only when the device failed
        dsp_run(1);
        if (device_stopped) {
            const dsp_report r = dsp_last_report();
            message_box(0, {"The tone has stopped:", r.line1, "Nothing of this set is shown."});
            return false;
        }
        if (session.stopped) break;
        if (read_response(session.grid.size) != DSP_OK) {
            message_box(0, {"Can't read the response."});
            return false;
        }
        session.sum.assign(engine.response.begin(), engine.response.begin() + session.grid.size);
        session.sweeps = plan.sweeps;
        if (set + 1 < plan.sets) {
            rc = dsp_run(0);
            if (rc != 0 && rc != 1) {
                engine_failure(rc);
                return false;
            }
        }
        if (g_tone_choices.remove_dc.index == 1) tone_remove_dc(session.sum);
        show_recording();
        while (poll_key()) take_key(get_key());
        if (session.calibrate && !session.stopped) calibrate_between_sets();
        if (stop_requested()) session.stopped = true;
        if (session.stopped) {
            if (dsp_is_running()) {
                dsp_end_stimulus();
                wait_for_set();
            }
            break;
        }
    }
    dsp_run(1);
    return true;
}

// Start Tone: the buffers, then repetitions until stopped (or once).
void start_tone(int) {
    session.start_requested = true;
    session.stopped = false;
    session.refresh = true;
    session.grid = tone_prepare();
    const tone_grid& g = session.grid;
    const tone_plan plan = tone_set_plan(g_tone.duration, g.rate, g.size, TONE_MAX_SET_SWEEPS);
    const int channel = g_tone_choices.channel.index == 1 ? 1 : 0;

    fill_rect(response_pane.left, response_pane.top, response_pane.right, response_pane.bottom,
              response_pane.bg);
    dsp_run(1);
    double rate = g.rate;
    int rc = prepare_acquisition(2, g.size, std::max<int32_t>(g_tone.skips, 0), g.ramp, plan.sweeps, &rate);
    if (rc != DSP_OK) {
        message_box(0, {"Can't start the tone:", dsp_error_text(rc)});
        return;
    }
    if (rate != g.rate) {  // the device moved the rate: the grid follows
        g_tone.rate = int32_t(rate);
        session.grid = tone_prepare();
        g_plot.rate = int(rate);
    }

    const tone_amplitude a = tone_drive_amplitude(g_tone.level, da_of(channel), ls_of(channel));
    engine.stimulus_length = g.size;
    std::span<int32_t> wide(engine.stim_wide.data(), size_t(g.size));
    std::fill(wide.begin(), wide.end(), 0);
    rc = send_stimulus(1 - channel, 1, true, 1.0f);
    tone_synthesize(wide, a.a32, g_tone.frequency, g.rate);
    if (rc == DSP_OK) rc = send_stimulus(channel, 1, true, 1.0f);
    if (rc != DSP_OK) {
        message_box(0, {"Can't load the tone:", dsp_error_text(rc)});
        return;
    }
    session.reference[channel] = tone_output_reference(a.a32);
    session.reference[1 - channel] = 0;
    show_tone_info(a, channel);

    for (int repetition = 1;; ++repetition) {
        char word[16];
        std::snprintf(word, sizeof word, "Tone %3d ", repetition % 1000);
        show_status_word(word);
        const bool ok = play(plan);
        show_status_word("Tone Off   ");
        if (!ok || session.stopped || g_tone_choices.mode.index == 1 || stop_requested()) break;
    }
}

}  // namespace

// ============================================================================
// [SECTION] Tone form and entry points
// ============================================================================
namespace {

int start_action(void**) {
    defer_action(start_tone);
    return KEY_ESC;
}

int snap_to_grid(void**) {
    tone_prepare();
    return 0;
}

menu_item tone_rows[] = {
    {"&Start Tone", nullptr, ITEM_ACTION, 0, 0, 1, start_action, nullptr},
    {"Tone &Frequency (Hz) :", &g_tone.frequency, ITEM_FLOAT, 7, 1, 1, snap_to_grid, nullptr},
    {"Sound &Level (dBSPL) :", &g_tone.level, ITEM_FLOAT, 7, 1, 1, nullptr, nullptr},
    {"&Duration (sec) :", &g_tone.duration, ITEM_FLOAT, 10, 3, 1, snap_to_grid, nullptr},
    {"&Channel =", &g_tone_choices.channel, ITEM_CHOICE, 1, 0, 1, nullptr, nullptr},
    {"&Remove DC =", &g_tone_choices.remove_dc, ITEM_CHOICE, 3, 0, 1, nullptr, nullptr},
    {"&Mode =", &g_tone_choices.mode, ITEM_CHOICE, 8, 0, 1, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

}  // namespace

void tone_test() {
    if (init_sound_device() != DSP_OK) return;
    show_status_word("Tone       ");
    set_up_tone();
    clear_pane(spectrum_pane);
    clear_pane(info_pane);
    for (;;) {
        session.start_requested = false;
        // Over the stimulus panes, which the tone leaves empty: under the
        // Test menu the form covered the drive and "Level limited to full
        // scale" in info_pane whenever it came back after a tone.
        open_menu(stimulus_pane.left, next_menu_y(), tone_rows);
        if (!session.start_requested || stop_requested()) break;
    }
    show_status_word("           ");
    dsp_run(1);
}
