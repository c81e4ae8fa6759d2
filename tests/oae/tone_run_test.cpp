// The tone test in-process on the simulated devices: keys reach it as window
// messages from a small host that holds each key back until a given text
// has been drawn (as a key script's `expect` does), the drawn read-outs are
// read from the screen's text log, and the drive and microphone levels are
// compared with the simulator's truth file.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <numbers>
#include <string>

#include "engine/client.h"
#include "engine/engine.h"
#include "framework/host.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "oae/tone/tone.h"
#include "oae/tone/tone_ui.h"
#include "options_keys.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"
#include "tests/support/truth.h"

namespace {

using test_support::temp_dir;

// The simulated devices, registered before any test builds the device list.
class sim_environment : public ::testing::Environment {
public:
    void SetUp() override { io_register_backend(io_sim_backend()); }
};
[[maybe_unused]] ::testing::Environment* const sim_env = ::testing::AddGlobalTestEnvironment(new sim_environment);

// ---- a host that holds each key until its text has been drawn ------------------------
struct gated_step {
    int key = 0;
    std::string after;              // drawn text that must appear first ("" = none)
    int mouse_x = -1, mouse_y = -1;  // >= 0: the pointer moves there first
    std::function<void()> before;    // runs just before the key arrives
};

struct gated_host_state {
    std::deque<gated_step> steps;
    uint64_t last_match = 0;   // text log number the previous `after` matched
    uint64_t waiting_since = 0;
    uint64_t stalled_polls = 0, last_seen = 0;
    bool overrun = false;      // the program asked for more than the script holds
};
gated_host_state gh;

// A text that never comes closes the host, so that a fault ends the test
// instead of hanging it: after this many more drawn texts (the program went
// on playing), or this many polls with nothing drawn (a form waits with an
// idle handler).
constexpr uint64_t PATIENCE_TEXTS = 20000;
constexpr uint64_t PATIENCE_POLLS = 5000000;

bool front_ready() {
    const gated_step& s = gh.steps.front();
    return s.after.empty() || screen_text_log_find(s.after.c_str(), gh.last_match) != 0;
}

int gated_wait(int) {
    const uint64_t drawn = screen_text_log_last();
    gh.stalled_polls = drawn == gh.last_seen ? gh.stalled_polls + 1 : 0;
    gh.last_seen = drawn;
    if (!gh.steps.empty() && front_ready()) return 1;
    if (drawn - gh.waiting_since > PATIENCE_TEXTS || gh.stalled_polls > PATIENCE_POLLS) {
        gh.overrun = true;
        return -1;
    }
    return 0;
}

int gated_process() {
    // The program waits for a key here, so nothing more is drawn: a step
    // whose text has not come never will.
    if (gh.steps.empty() || !front_ready()) {
        gh.overrun = true;
        return -1;
    }
    gated_step s = gh.steps.front();
    gh.steps.pop_front();
    if (!s.after.empty()) gh.last_match = screen_text_log_find(s.after.c_str(), gh.last_match);
    gh.waiting_since = screen_text_log_last();
    if (s.before) s.before();
    if (s.mouse_x >= 0) screen_event_mouse_move(s.mouse_x, s.mouse_y);
    if (s.key == MOUSE_LEFT) screen_event_mouse_button(0);
    else if (s.key == KEY_BREAK) screen_event_char(3);
    else put_key(s.key);
    return 0;
}

const screen_host GATED_HOST = {gated_wait, gated_process, nullptr, nullptr, nullptr};

// A new script: texts drawn so far do not count.
void new_script() {
    gh = gated_host_state{};
    gh.last_match = gh.waiting_since = screen_text_log_last();
}

void keys(const std::string& sequence, const std::string& after = "") {
    bool first = true;
    for (int k : options_test::key_codes(sequence)) {
        gh.steps.push_back({k, first ? after : "", -1, -1, nullptr});
        first = false;
    }
}

// ---- truth file ------------------------------------------------------------------------------
using test_support::read_truth;
using test_support::truth;

struct truth_tone {
    bool found = false;
    double volts = 0;   // peak drive volts
    double level = 0;   // dB SPL at the microphone
};
// The strongest [stimulus] component of output `channel` (1 or 2).
truth_tone stimulus_tone(const truth& t, int channel) {
    truth_tone best;
    const auto it = t.rows.find("stimulus");
    if (it == t.rows.end()) return best;
    for (const std::vector<std::string>& r : it->second) {
        if (r.size() < 7 || std::atoi(r[0].c_str()) != channel) continue;
        const double v = std::abs(std::complex<double>(std::atof(r[2].c_str()), std::atof(r[3].c_str())));
        if (!best.found || v > best.volts) best = {true, v, std::atof(r[6].c_str())};
    }
    return best;
}

double first_number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// A scaled read-out ("  794.3  mV ") in volts.
double scaled_volts(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    const std::string unit = end ? end : "";
    for (auto [prefix, base] : {std::pair{'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6}, {'m', 1e-3}})
        if (unit.find(prefix) != std::string::npos) return v * base;
    return v;
}

// The text drawn right after the last drawing of `label` (its value line).
std::string drawn_after(const char* label) {
    uint64_t n = 0, next = 0;
    while ((next = screen_text_log_find(label, n)) != 0) n = next;
    if (n == 0) return "";
    const char* text = screen_text_log_entry(n + 1);
    return text ? text : "";
}

double db(double x) { return 20 * std::log10(x); }
double sine_volts(double level_db, double ls) { return std::pow(10, level_db / 20) * 2e-5 * std::numbers::sqrt2 * ls; }

class ToneRun : public ::testing::Test {
protected:
    void SetUp() override {
        set_default_settings();
        ASSERT_EQ(engine_setup(ENGINE_OAE), 0);
        clear_stop();
        test_support::fresh_screen(&GATED_HOST);
        lay_out_main_screen();
        new_script();
        truth_path = dir.path + "/truth.txt";
        ASSERT_EQ(sim_set("truth", truth_path.c_str()), 0);
        g_tone_choices.channel.index = 0;
        g_tone_choices.remove_dc.index = 1;
        g_tone_choices.mode.index = 1;  // Once
    }
    void TearDown() override {
        dsp_run(1);
        sim_set("truth", "none");
        sim_set("noise_mic", "-20");
        sim_set("noise_body", "10");
        screen_close();
        screen_set_host(nullptr);
        clear_stop();
    }
    void use_device(const char* name) { std::snprintf(g_system.dsp_code, sizeof g_system.dsp_code, "%s", name); }
    // Runs Test > Tone to its end; the steps must close it.
    void run_tone() {
        tone_test();
        EXPECT_FALSE(gh.overrun) << "the tone test wanted keys the test did not give";
        EXPECT_TRUE(gh.steps.empty()) << gh.steps.size() << " keys left";
    }
    temp_dir dir;
    std::string truth_path;
};

// A 1 kHz tone at 65 dB SPL with the sensitivities the card gives: the
// drive is the level through the loudspeaker sensitivity, and the spectral
// level is what reached the simulated microphone.  A buffer that is not a
// power of two (1000 points: the tone moves to 992 Hz) reads as well.
TEST_F(ToneRun, EarLevelsMatchTheTruth) {
    use_device("Simulated ear");
    for (int16_t size : {int16_t(2048), int16_t(1000)}) {
        g_tone.size = size;
        g_tone.frequency = 1000;
        new_script();
        keys("S");
        keys("{Esc}", "Tone Off");
        run_tone();
        const truth t = read_truth(truth_path);
        const truth_tone a = stimulus_tone(t, 1);
        ASSERT_TRUE(a.found) << "no tone on output 1 in the truth file";
        EXPECT_FALSE(stimulus_tone(t, 2).found) << "output 2 must stay silent";
        EXPECT_NEAR(db(a.volts), db(sine_volts(65, 5)), 0.1) << size;
        const std::string spectral = drawn_after("Spectral Level");
        ASSERT_NE(spectral.find("dBSPL"), std::string::npos) << spectral;
        EXPECT_NEAR(first_number(spectral), a.level, 0.2) << size << ": " << spectral;
    }
    EXPECT_FLOAT_EQ(g_tone.frequency, 992);
    EXPECT_EQ(screen_text_log_find("Level limited to full scale", 0), 0u);
}

// Without noise the peak-to-peak level of the sine is its rms level plus
// 20 log10(2 sqrt 2) = 9.03 dB, and the rms level is the spectral level.
TEST_F(ToneRun, PeakToPeakOfASine) {
    use_device("Simulated ear");
    ASSERT_EQ(sim_set("noise_mic", "off"), 0);
    ASSERT_EQ(sim_set("noise_body", "off"), 0);
    g_system.display_units.index = 1;  // pascals: the rms line is a level
    g_tone_choices.channel.index = 1;  // output B this time
    keys("S");
    keys("{Esc}", "Tone Off");
    run_tone();
    const truth t = read_truth(truth_path);
    const truth_tone b = stimulus_tone(t, 2);
    ASSERT_TRUE(b.found);
    EXPECT_FALSE(stimulus_tone(t, 1).found) << "output 1 must stay silent";
    const double spectral = first_number(drawn_after("Spectral Level"));
    const double pp = first_number(drawn_after("P-P Level:"));
    const double rms = first_number(drawn_after("RMS pressure:"));
    EXPECT_NEAR(spectral, b.level, 0.2);
    EXPECT_NEAR(pp - spectral, 9.03, 0.15);
    EXPECT_NEAR(rms, spectral, 0.1);
}

// Loopback with wrong AD and DA sensitivities: the meter readings typed into
// the "v" form (the volts at output 1 and at input 1) give the sensitivities
// of the card, and the next tone's DA volts come back through the AD as the
// level's volts.
TEST_F(ToneRun, LoopbackCalibrationGivesTheVoltsBack) {
    use_device("Simulated loopback");
    g_system.display_units.index = 0;  // volts
    g_system.ad_sensitivity = 3e6;     // the card's: (2^23 - 1) / 2.66 = 3153612
    g_system.da1_sensitivity = 20000;  // the card's: 32767 / 2.56 = 12799.6
    g_system.da2_sensitivity = 12000;  // output 2 is silent: stays as it is
    g_tone.level = 78;
    const double pressure = std::pow(10, 78 / 20.0) * 2e-5 * std::numbers::sqrt2;  // Pa peak
    double da_fs = 0, ad_fs = 0;
    keys("S");
    gh.steps.push_back({'v', "DC voltage:", -1, -1, [&] {
        // The meter.  The tone asked for pressure x 5 V/Pa x 20000 counts per
        // volt on the 16-bit scale; the card gives 2.56 V for 32767 counts
        // (the full scales from the truth file), and the loopback is a cable:
        // the same volts at output 1 and input 1.
        const truth t = read_truth(truth_path);
        da_fs = t.num("da_fullscale");
        ad_fs = t.num("ad_fullscale");
        const double out_rms = pressure * 5 * 20000 / 32767 * da_fs / std::numbers::sqrt2;
        const double in_rms = out_rms;
        char typed[96];
        std::snprintf(typed, sizeof typed, "m{Ctrl-K}%.4f{Enter}1{Ctrl-K}%.4f{Enter}{Esc}", in_rms, out_rms);
        keys(typed, "REC2 (V)");
        keys("S", "Start Tone");
        keys("{Esc}", "Tone Off");
    }});
    run_tone();
    ASSERT_GT(da_fs, 0) << "no truth file";
    EXPECT_NEAR(g_system.ad_sensitivity, 8388607 / ad_fs, 1e-4 * 8388607 / ad_fs);
    EXPECT_NEAR(g_system.da1_sensitivity, 32767 / da_fs, 1e-4 * 32767 / da_fs);
    EXPECT_EQ(g_system.da2_sensitivity, 12000);
    // The second tone drives pressure x LS1 volts, which the input reads
    // back.
    const std::string rms = drawn_after("RMS voltage:");
    ASSERT_NE(rms.find("V "), std::string::npos) << rms;
    const double in_now = pressure * g_system.ls1_sensitivity / std::numbers::sqrt2;
    EXPECT_NEAR(scaled_volts(rms), in_now, 2e-4) << rms;
}

// REC1 is for output A only, REC2 for output B only: Down from "MIC" lands
// on the one row the playing channel allows.
TEST_F(ToneRun, CalibrationRowsFollowTheChannel) {
    for (int channel : {0, 1}) {
        g_system.da1_sensitivity = 12800;
        g_system.da2_sensitivity = 12800;
        g_system.ls1_sensitivity = 5;
        g_system.ls2_sensitivity = 5;
        tone_calibration c;
        c.channel = channel;
        c.measured_rms = 0.1;
        c.reference[channel] = 6400;  // 0.5 V rms on 12800 counts per volt
        c.mic_sens = 5;
        new_script();
        keys("{Down}{Enter}{Ctrl-K}0.25{Enter}{Esc}", "MIC (V)");
        tone_calibration_form(c);
        EXPECT_FALSE(gh.overrun);
        float& da_played = channel == 0 ? g_system.da1_sensitivity : g_system.da2_sensitivity;
        float& da_other = channel == 0 ? g_system.da2_sensitivity : g_system.da1_sensitivity;
        float& ls_played = channel == 0 ? g_system.ls1_sensitivity : g_system.ls2_sensitivity;
        EXPECT_FLOAT_EQ(da_played, 25600) << "channel " << channel;
        EXPECT_FLOAT_EQ(ls_played, 12.5f) << "channel " << channel;
        EXPECT_FLOAT_EQ(da_other, 12800) << "channel " << channel;
    }
    // The row of the other output cannot be reached by its hotkey either.
    tone_calibration c;
    c.channel = 1;
    c.measured_rms = 0.1;
    c.reference[1] = 6400;
    c.mic_sens = 5;
    new_script();
    keys("1{Esc}", "MIC (V)");
    tone_calibration_form(c);
    EXPECT_FALSE(gh.overrun);
    EXPECT_FLOAT_EQ(g_system.da1_sensitivity, 12800);
}

// The form's rows put frequency and duration on the buffer grid.
TEST_F(ToneRun, FormSnapsFrequencyAndDuration) {
    use_device("Simulated loopback");
    const struct {
        const char* keys;
        double frequency, duration;
    } cases[] = {
        {"f{Ctrl-K}1010{Enter}{Esc}", 1015.625, 1.024},
        {"f{Ctrl-K}20000{Enter}d{Ctrl-K}0.01{Enter}{Esc}", 15984.375, 0.064},
        {"f{Ctrl-K}0{Enter}d{Ctrl-K}1{Enter}{Esc}", 15.625, 1.024},
        {"d{Ctrl-K}0.1{Enter}{Esc}", 1000, 0.128},  // 1.5625 buffers: 2
    };
    for (const auto& c : cases) {
        g_tone.frequency = 1000;
        g_tone.duration = 1;
        new_script();
        keys(c.keys, "Start Tone");
        run_tone();
        EXPECT_FLOAT_EQ(g_tone.frequency, float(c.frequency)) << c.keys;
        EXPECT_FLOAT_EQ(g_tone.duration, float(c.duration)) << c.keys;
    }
}

// "Repeated" plays until stopped: a click in the response pane is ignored,
// Esc or a click elsewhere ends the tone and the form comes back; Ctrl-C
// ends the whole test.
TEST_F(ToneRun, RepeatedUntilStopped) {
    use_device("Simulated loopback");
    g_tone_choices.mode.index = 0;  // Repeated
    g_tone.duration = 0.01;         // one buffer a repetition
    const int in_x = (response_pane.left + response_pane.right) / 2, in_y = (response_pane.top + response_pane.bottom) / 2;
    const int out_x = count_pane.left + 4, out_y = count_pane.top + 4;
    const struct {
        const char* what;
        int key, x, y;
        bool form_again;
    } cases[] = {
        {"Esc", KEY_ESC, -1, -1, true},
        {"click outside", MOUSE_LEFT, out_x, out_y, true},
        {"Ctrl-C", KEY_BREAK, -1, -1, false},
    };
    for (const auto& c : cases) {
        new_script();
        clear_stop();
        keys("S");
        gh.steps.push_back({MOUSE_LEFT, "Tone   1", in_x, in_y, nullptr});
        gh.steps.push_back({c.key, "Tone   3", c.x, c.y, nullptr});
        if (c.form_again) keys("{Esc}", "Start Tone");
        const uint64_t start = screen_text_log_last();
        run_tone();
        EXPECT_NE(screen_text_log_find("Tone Off", start), 0u) << c.what;
        EXPECT_EQ(stop_requested(), c.form_again ? 0 : 1) << c.what;
        EXPECT_FALSE(dsp_is_running()) << c.what;
    }
}

// A level beyond full scale plays full scale, and says so.
TEST(ToneProgram, LevelLimitedToFullScaleIsShown) {
    temp_dir dir;
    dir.file("sobu.ini", "[SYSTEM]\nDSP_code = Simulated ear\n");
    dir.file("sim.ini", "truth = truth.txt\n");
    const std::string script =
        "expect \"Artifact\"\n"
        "key T\nkey e\nexpect \"Start Tone\"\n" +
        options_test::script_lines("l{Ctrl-K}120{Enter}m") +
        "expect \"Once\"\n"
        "key S\n"
        "expect \"Level limited to full scale\"\n"
        "expect \"at full scale)\"\n"
        "expect \"Spectral Level\"\n"
        "expect \"Tone Off\"\n"
        "snap tone.png\n"
        "key Esc\n";
    const test_support::run_result r = test_support::run_asobu(dir, script);
    ASSERT_EQ(r.status, 0) << r.output;
    const truth t = read_truth(dir.path + "/truth.txt");
    const truth_tone a = stimulus_tone(t, 1);
    ASSERT_TRUE(a.found) << r.output;
    const double full = t.num("da_fullscale");
    EXPECT_LE(a.volts, full * 1.0001);
    EXPECT_NEAR(db(a.volts), db(full), 0.01);
}

// The tone form that comes back after a tone leaves the drive and the limit
// lines of info_pane as they were drawn while the tone played, at every
// screen size (under the Test menu it covered their first columns).
TEST(ToneProgram, LimitStaysReadableWhenTheFormReturns) {
    for (int width : {640, 800, 1024}) {
        SCOPED_TRACE(width);
        temp_dir dir;
        dir.file("sobu.ini", "[SYSTEM]\nDSP_code = Simulated ear\n");
        const std::string script =
            "expect \"Artifact\"\n"
            "key T\nkey e\nexpect \"Start Tone\"\n" +
            options_test::script_lines("l{Ctrl-K}120{Enter}") +
            "key S\n"
            "expect \"Level limited to full scale\"\n"
            "expect \"Tone   2\"\n"
            "snap playing.png\n"
            "key Esc\n"
            "expect \"Tone Off\"\n"
            "expect \"Start Tone\"\n"
            "wait 200\n"
            "snap form.png\n"
            "key Esc\n";
        const test_support::run_result r = test_support::run_asobu(dir, script, "-r" + std::to_string(width));
        ASSERT_EQ(r.status, 0) << r.output;
        // info_pane: 7 w / 16 + 1 ... w - 1 from row 20; its four lines end by row 84.
        char region[48];
        snprintf(region, sizeof region, " %d 21 %d 84", 7 * width / 16 + 2, width - 2);
        auto digest = [&](const char* png) {
            return test_support::run_command("/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/oae/png_region.py' '" +
                                             dir.file(png) + "'" + std::string(region));
        };
        const std::string playing = digest("playing.png"), form = digest("form.png");
        ASSERT_NE(playing.find(' '), std::string::npos) << playing;
        EXPECT_NE(playing.substr(playing.find(' ') + 1), "0\n");  // the lines were drawn
        EXPECT_EQ(form, playing) << "info_pane changed when the form came back";
    }
}

}  // namespace
