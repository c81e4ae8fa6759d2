// The settings forms driven in-process by keys: each edit lands in the
// settings variable the tests read, the row checks correct it, Esc keeps the
// old value, bad input never overflows a text setting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/client.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/options.h"
#include "oae/shell/settings.h"
#include "options_keys.h"
#include "soundlib/io_backend.h"

namespace {

// ---- a sound card for the nearest-rate check ----------------------------------
// One device, never opened by these tests: the engine only chooses it, so its
// nearest rate is taken among all standard rates.
void card_name(int32_t, char* buf, size_t len) { snprintf(buf, len, "Options test card"); }
int32_t card_count() { return 1; }
void card_stop(io_device*) {}
void card_close(io_device*) {}
int card_open(io_device*) { return 1; }
int card_fail(io_device*) { return -1; }
int card_queue(io_device*, int32_t) { return -1; }
const io_backend_ops CARD_OPS = {"options-test", IO_TYPE_WAVE, 0,          card_name,
                                 card_count,     card_stop,    card_close, card_open,
                                 card_fail,      card_fail,    card_queue, card_queue,
                                 nullptr,        nullptr,      nullptr};

// Registered before any test builds the device list.
class card_environment : public ::testing::Environment {
public:
    void SetUp() override { registered = io_register_backend(&CARD_OPS); }
    static inline int registered = -1;
};
[[maybe_unused]] ::testing::Environment* const card_env =
    ::testing::AddGlobalTestEnvironment(new card_environment);

// ---- keys through the idle handler ----------------------------------------------
std::vector<int> keys;
size_t next_key = 0;
bool overrun = false;

// The forms read one key per call; once the sequence is used up the program
// is made to stop, so a form left open unwinds and the test sees `overrun`.
void feed_key(int) {
    if (next_key < keys.size()) {
        put_key(keys[next_key++]);
    } else {
        overrun = true;
        request_stop();
        put_key(KEY_BREAK);
    }
}

class OptionsForm : public ::testing::Test {
protected:
    void SetUp() override {
        set_default_settings();
        ASSERT_EQ(engine_setup(ENGINE_OAE), 0);
        clear_stop();
        screen_open();
        set_idle_handler(feed_key);
    }
    void TearDown() override {
        set_idle_handler(nullptr);
        screen_close();
        clear_stop();
    }
    // Opens a form with `open` and types `sequence`, which must close it.
    static void run(int (*open)(), const std::string& sequence) {
        keys = options_test::key_codes(sequence);
        next_key = 0;
        overrun = false;
        open();
        EXPECT_FALSE(overrun) << sequence << ": the form was still open";
        EXPECT_EQ(next_key, keys.size()) << sequence << ": keys left after the form closed";
    }
    // The drawn row text containing `text` since the log entry `after`.
    static bool drawn(const char* text, uint64_t after) {
        return screen_text_log_find(text, after) != 0;
    }
};

struct edit_case {
    const char* what;
    int (*open)();
    const char* keys;
    double (*read)();
    double expected;
};

TEST_F(OptionsForm, EditsReachTheSettingsAndChecksCorrectThem) {
    const double MAX = engine.max_samples;  // the engine's longest buffer
    ASSERT_GE(MAX, OPTIONS_MIN_BUFFER);
    const edit_case cases[] = {
        // DPOAE form.
        {"buffer below 128", options_dpoae_form, "b{Ctrl-K}100{Enter}{Esc}",
         [] { return double(g_dpoae.size); }, 128},
        {"buffer in range", options_dpoae_form, "b{Ctrl-K}4096{Enter}{Esc}",
         [] { return double(g_dpoae.size); }, 4096},
        {"buffer above the engine", options_dpoae_form, "b{Ctrl-K}20000{Enter}{Esc}",
         [] { return double(g_dpoae.size); }, MAX},
        {"buffer past 16 bits", options_dpoae_form, "b{Ctrl-K}99999999{Enter}{Esc}",
         [] { return double(g_dpoae.size); }, MAX},
        {"buffer of letters", options_dpoae_form, "b{Ctrl-K}abc{Enter}{Esc}",
         [] { return double(g_dpoae.size); }, 128},
        {"rate 0", options_dpoae_form, "r{Ctrl-K}0{Enter}{Esc}",
         [] { return double(g_dpoae.rate); }, 1},
        {"negative rate", options_dpoae_form, "r{Ctrl-K}-44100{Enter}{Esc}",
         [] { return double(g_dpoae.rate); }, 1},
        {"sweeps 0", options_dpoae_form, "w{Ctrl-K}0{Enter}{Esc}",
         [] { return double(g_dpoae.sweeps); }, 1},
        {"DP frequency advances", options_dpoae_form, "f{Esc}",
         [] { return double(g_dpoae.dp_freq.index); }, 1},
        {"input mode by Enter", options_dpoae_form, "{Down}{Down}{Down}{Down}{Enter}{Esc}",
         [] { return double(g_dpoae.input_mode.index); }, 1},
        // 0.1 ms at 32000 Hz is 3.2 samples: raised to 16, 0.5 ms.
        {"ramp below 16 samples", options_dpoae_form, "sr{Ctrl-K}0.1{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.ramp); }, 0.5},
        // 2.0625 ms at 8000 Hz is 16.5 samples: rounded away from zero to 17.
        {"ramp half a sample", options_dpoae_form,
         "r{Ctrl-K}8000{Enter}sr{Ctrl-K}2.0625{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.ramp); }, 17 * 1000.0 / 8000},
        // Longer than the 2048-sample buffer: the whole buffer, 64 ms.
        {"ramp above the buffer", options_dpoae_form, "sr{Ctrl-K}1000{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.ramp); }, 64},
        // The rate typed first is the one the ramp is rounded with.
        {"ramp at a new rate", options_dpoae_form,
         "r{Ctrl-K}22050{Enter}sr{Ctrl-K}0.1{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.ramp); }, 16 * 1000.0 / 22050},
        {"attenuation", options_dpoae_form, "sa{Ctrl-K}35{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.atten); }, 35},
        {"level unit", options_dpoae_form, "su{Esc}{Esc}",
         [] { return double(g_dpoae.level_unit.index); }, LEVEL_SL},
        {"checkfit time", options_dpoae_form, "st{Ctrl-K}12{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.checkfit_time); }, 12},
        {"display maximum frequency", options_dpoae_form, "dm{Ctrl-K}5{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.max_frq_oct); }, 5},
        {"display minimum abscissa", options_dpoae_form, "dn{Ctrl-K}-20{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.min_lev_abs); }, -20},
        {"spectrum range type", options_dpoae_form, "pt{Esc}{Esc}",
         [] { return double(g_dpoae.spec_freq_range.index); }, 1},
        {"spectrum level range", options_dpoae_form, "pl{Ctrl-K}60{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.fft_db); }, 60},
        {"data format", options_dpoae_form, "af{Esc}{Esc}",
         [] { return double(g_dpoae.data_format.index); }, 1},
        {"save binary", options_dpoae_form, "ab{Esc}{Esc}",
         [] { return double(g_dpoae.save_binary.index); }, 1},
        {"high-pass frequency", options_dpoae_form, "hf{Ctrl-K}312.5{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.hpf_freq); }, 312.5},
        {"high-pass type", options_dpoae_form, "ht{Esc}{Esc}",
         [] { return double(g_dpoae.hpf_type.index); }, 2},
        // The side bands keep the range the settings file accepts.
        {"side bands above 8", options_dpoae_form, "nn{Ctrl-K}9{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.nnsb); }, 8},
        {"side bands below -8", options_dpoae_form, "nn{Ctrl-K}-30{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.nnsb); }, -8},
        {"noise floor side bands", options_dpoae_form, "nf{Ctrl-K}3{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.nfsb); }, 3},
        {"reduction mode", options_dpoae_form, "nm{Esc}{Esc}",
         [] { return double(g_dpoae.signal_mode.index); }, 1},
        // Width 4: "0.123" is cut to "0.12" when stored.
        {"reduction threshold cut at its width", options_dpoae_form,
         "nt{Ctrl-K}0.123{Enter}{Esc}{Esc}", [] { return double(g_dpoae.reduction_threshold); },
         double(0.12f)},
        // TEOAE form.
        {"TEOAE buffer", options_teoae_form, "b{Ctrl-K}100{Enter}{Esc}",
         [] { return double(g_teoae.size); }, 128},
        {"TEOAE sweeps", options_teoae_form, "w{Ctrl-K}-3{Enter}{Esc}",
         [] { return double(g_teoae.sweeps); }, 1},
        {"TEOAE sets", options_teoae_form, "n{Ctrl-K}64{Enter}{Esc}",
         [] { return double(g_teoae.sets); }, 64},
        {"TEOAE mode", options_teoae_form, "p{Esc}", [] { return double(g_teoae.mode.index); }, 4},
        {"TEOAE spectrum range", options_teoae_form, "z{Ctrl-K}12{Enter}{Esc}",
         [] { return double(g_teoae.fft_khz); }, 12},
        {"rejection threshold copied back", options_teoae_form,
         "at{Ctrl-K}2.5{Enter}{Esc}{Esc}", [] { return double(g_teoae.limit); }, 2.5},
        {"window end", options_teoae_form, "ae{Ctrl-K}18.25{Enter}{Esc}{Esc}",
         [] { return double(g_teoae.time2); }, 18.25},
        {"window ramp", options_teoae_form, "ar{Ctrl-K}2{Enter}{Esc}{Esc}",
         [] { return double(g_teoae.ramp); }, 2},
        {"low-pass frequency", options_teoae_form, "al{Ctrl-K}4000{Enter}{Esc}{Esc}",
         [] { return double(g_teoae.f2); }, 4000},
        // PROBE form: buffer and rate are the DPOAE ones.
        {"probe buffer", options_probe_form, "b{Ctrl-K}100{Enter}{Esc}",
         [] { return double(g_dpoae.size); }, 128},
        {"probe rate", options_probe_form, "r{Ctrl-K}0{Enter}{Esc}",
         [] { return double(g_dpoae.rate); }, 1},
        {"probe spectrum range", options_probe_form, "k{Ctrl-K}16{Enter}{Esc}",
         [] { return double(g_probe.fft_khz); }, 16},
        {"calibration sweeps", options_probe_form, "cs{Ctrl-K}0{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.cal_swps); }, 1},
        {"calibration sets", options_probe_form, "cn{Ctrl-K}6{Enter}{Esc}{Esc}",
         [] { return double(g_dpoae.sets); }, 6},
        {"cavities 0", options_probe_form, "cc{Ctrl-K}0{Enter}{Esc}{Esc}",
         [] { return double(g_probe.ncav); }, 1},
        {"sources 0", options_probe_form, "cr{Ctrl-K}0{Enter}{Esc}{Esc}",
         [] { return double(g_probe.nsrc); }, 1},
        {"crosstalk", options_probe_form, "tc{Esc}{Esc}",
         [] { return double(g_probe.crosstalk.index); }, 0},
        {"also iterate", options_probe_form, "ta{Esc}{Esc}",
         [] { return double(g_probe.ext_iter.index); }, 1},
        {"smooth", options_probe_form, "ts{Ctrl-K}3{Enter}{Esc}{Esc}",
         [] { return double(g_probe.smooth); }, 3},
        {"temperature", options_probe_form, "tm{Ctrl-K}37.5{Enter}{Esc}{Esc}",
         [] { return double(g_probe.temp); }, 37.5},
        {"error band top", options_probe_form, "t2{Ctrl-K}10000{Enter}{Esc}{Esc}",
         [] { return double(g_probe.f2_erf); }, 10000},
        {"Z_cav", options_probe_form, "tz{Esc}{Esc}", [] { return double(g_probe.z_cav.index); }, 1},
        {"length decrease", options_probe_form, "tl{Esc}{Esc}",
         [] { return double(g_probe.dec_len.index); }, 1},
        // TONE form.
        {"tone buffer", options_tone_form, "b{Ctrl-K}100{Enter}{Esc}",
         [] { return double(g_tone.size); }, 128},
        {"tone ramp", options_tone_form, "t{Ctrl-K}0.1{Enter}{Esc}",
         [] { return double(g_tone.ramp); }, 0.5},
        // The tone ramp is rounded with the tone's own buffer, not the DPOAE one.
        {"tone ramp above its buffer", options_tone_form,
         "b{Ctrl-K}512{Enter}t{Ctrl-K}100{Enter}{Esc}", [] { return double(g_tone.ramp); }, 16},
        {"skipped sweeps", options_tone_form, "s{Ctrl-K}4{Enter}{Esc}",
         [] { return double(g_tone.skips); }, 4},
        {"tone level range", options_tone_form, "l{Ctrl-K}90{Enter}{Esc}",
         [] { return double(g_tone.fft_db); }, 90},
        // System form.
        {"display units", options_system_form, "u{Esc}",
         [] { return double(g_system.display_units.index); }, 0},
        {"microphone sensitivity", options_system_form, "sm{Ctrl-K}0.05{Enter}{Esc}{Esc}",
         [] { return double(g_system.mp_sensitivity); }, double(0.05f)},
        {"A/D sensitivity", options_system_form, "sa{Ctrl-K}8388607{Enter}{Esc}{Esc}",
         [] { return double(g_system.ad_sensitivity); }, 8388607},
        {"loudspeaker 2", options_system_form, "ss{Ctrl-K}0.25{Enter}{Esc}{Esc}",
         [] { return double(g_system.ls2_sensitivity); }, 0.25},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_default_settings();
        run(c.open, c.keys);
        EXPECT_FLOAT_EQ(float(c.read()), float(c.expected)) << c.keys;
    }
}

// Esc in the editor: the variable keeps its value and the check does not run.
TEST_F(OptionsForm, EscKeepsTheOldValue) {
    const edit_case cases[] = {
        {"buffer", options_dpoae_form, "b{Ctrl-K}100{Esc}{Esc}",
         [] { return double(g_dpoae.size); }, 2048},
        {"ramp", options_tone_form, "t{Ctrl-K}0.1{Esc}{Esc}", [] { return double(g_tone.ramp); },
         10},
        // The copy of the limit is not written back.
        {"rejection threshold", options_teoae_form, "at{Ctrl-K}7{Esc}{Esc}{Esc}",
         [] { return double(g_teoae.limit); }, 1},
        {"cavities", options_probe_form, "cc{Ctrl-K}0{Esc}{Esc}{Esc}",
         [] { return double(g_probe.ncav); }, 5},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_default_settings();
        run(c.open, c.keys);
        EXPECT_FLOAT_EQ(float(c.read()), float(c.expected));
    }
}

// The artifact form edits a copy taken when it opens: a limit changed
// elsewhere after the form closed is not overwritten by an old copy.
TEST_F(OptionsForm, RejectionCopyIsTakenWhenTheFormOpens) {
    run(options_teoae_form, "at{Ctrl-K}4{Enter}{Esc}{Esc}");
    EXPECT_FLOAT_EQ(g_teoae.limit, 4);
    g_teoae.limit = 9;
    const uint64_t mark = screen_text_log_last();
    run(options_teoae_form, "a{Esc}{Esc}");
    EXPECT_TRUE(drawn("Rejection Threshold (mPa) : 9.000", mark));
    EXPECT_FLOAT_EQ(g_teoae.limit, 9);
}

// Typing 0 cavities gives 1 and changes nothing else.
TEST_F(OptionsForm, CavitiesZeroChangesNothingElse) {
    struct blocks {
        system_settings system;
        teoae_params teoae;
        dpoae_params dpoae;
        probe_params probe;
        tone_params tone;
        result_counters counters;
    };
    auto snapshot = [] {
        blocks b;
        memcpy(&b.system, &g_system, sizeof g_system);
        memcpy(&b.teoae, &g_teoae, sizeof g_teoae);
        memcpy(&b.dpoae, &g_dpoae, sizeof g_dpoae);
        memcpy(&b.probe, &g_probe, sizeof g_probe);
        memcpy(&b.tone, &g_tone, sizeof g_tone);
        memcpy(&b.counters, &g_counters, sizeof g_counters);
        return b;
    };
    blocks want = snapshot();
    want.probe.ncav = 1;
    run(options_probe_form, "cc{Ctrl-K}0{Enter}{Esc}{Esc}");
    blocks got = snapshot();
    EXPECT_EQ(g_probe.ncav, 1);
    EXPECT_EQ(memcmp(&got.system, &want.system, sizeof want.system), 0);
    EXPECT_EQ(memcmp(&got.teoae, &want.teoae, sizeof want.teoae), 0);
    EXPECT_EQ(memcmp(&got.dpoae, &want.dpoae, sizeof want.dpoae), 0);
    EXPECT_EQ(memcmp(&got.probe, &want.probe, sizeof want.probe), 0);
    EXPECT_EQ(memcmp(&got.tone, &want.tone, sizeof want.tone), 0);
    EXPECT_EQ(memcmp(&got.counters, &want.counters, sizeof want.counters), 0);
}

// A choice advances on each press and wraps to its first name; the row shows
// the name.
TEST_F(OptionsForm, ChoiceCycles) {
    struct {
        int presses;
        int index;
        const char* row;
    } cases[] = {
        {1, 2, "Iterate Length = Maybe"},
        {2, 0, "Iterate Length = No"},
        {3, 1, "Iterate Length = Yes"},
        {7, 2, "Iterate Length = Maybe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        set_default_settings();
        ASSERT_EQ(g_probe.iterate.index, 1);  // "Yes"
        std::string sequence = "t";
        sequence.append(static_cast<size_t>(c.presses), 'i');
        sequence += "{Esc}{Esc}";
        run(options_probe_form, sequence);
        EXPECT_EQ(g_probe.iterate.index, c.index);
        const uint64_t mark = screen_text_log_last();
        run(options_probe_form, "t{Esc}{Esc}");
        EXPECT_TRUE(drawn(c.row, mark)) << c.row;
    }
}

// Overlong text in every text row keeps the setting's length and touches
// nothing around it; the microphone transfer row keeps its 32 columns.
TEST_F(OptionsForm, OverlongTextStaysInItsSetting) {
    struct text_case {
        const char* what;
        int (*open)();
        const char* reach;  // keys that open the row's editor
        const char* close;  // keys that close the forms after Enter
        char* text;
        size_t kept;        // characters stored
        const void* block;  // the settings block holding the text
        size_t block_size;
    } cases[] = {
        {"MP transfer", options_system_form, "st", "{Esc}{Esc}", g_system.mp_transfer, 32,
         &g_system, sizeof g_system},
        {"calibration stimulus", options_dpoae_form, "sc", "{Esc}{Esc}", g_dpoae.calibrate, 41,
         &g_dpoae, sizeof g_dpoae},
        {"protocol file", options_dpoae_form, "sp", "{Esc}{Esc}", g_dpoae.list, 41, &g_dpoae,
         sizeof g_dpoae},
        {"TEOAE stimulus", options_teoae_form, "f", "{Esc}", g_teoae.stimulus, 41, &g_teoae,
         sizeof g_teoae},
        {"checkfit stimulus", options_teoae_form, "{Down}{Down}{Down}{Down}{Down}{Down}{Enter}",
         "{Esc}", g_teoae.checkfit, 41, &g_teoae, sizeof g_teoae},
        {"probe calibration stimulus", options_probe_form, "cf", "{Esc}{Esc}", g_dpoae.calibrate,
         41, &g_dpoae, sizeof g_dpoae},
    };
    // 300 characters: more than the editor's 256, more than any setting.
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += char('a' + i % 26);
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_default_settings();
        const size_t offset = static_cast<size_t>(c.text - static_cast<const char*>(c.block));
        std::vector<char> before(static_cast<const char*>(c.block),
                                 static_cast<const char*>(c.block) + c.block_size);
        run(c.open, std::string(c.reach) + "{Ctrl-U}{Ctrl-K}" + typed + "{Enter}" + c.close);
        EXPECT_EQ(std::string(c.text), typed.substr(0, c.kept));
        // Every byte of the block past the text's terminator is as it was.
        const char* after = static_cast<const char*>(c.block);
        for (size_t i = offset + c.kept + 1; i < c.block_size; ++i)
            ASSERT_EQ(after[i], before[i]) << "byte " << i - offset << " past the text start";
        for (size_t i = 0; i < offset; ++i) ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
}

// Enter on a row the user did not edit changes nothing: a sensitivity too
// long for its row (shown with an exponent), digits the row's precision
// hides, a transfer path longer than its row.
TEST_F(OptionsForm, UnchangedEnterKeepsEveryValue) {
    const std::string path = "/data/probes/ER10C-2031/mic_transfer_left.mat";  // over 32
    g_system.da1_sensitivity = 3276800;
    g_system.da2_sensitivity = 8388607;
    g_system.ad_sensitivity = 838860.7f;
    g_system.mp_sensitivity = 0.0005f;
    snprintf(g_system.mp_transfer, sizeof g_system.mp_transfer, "%s", path.c_str());
    const system_settings before = g_system;
    const uint64_t log_start = screen_text_log_last();
    run(options_system_form, "s1{Enter}2{Enter}a{Enter}m{Enter}t{Enter}{Esc}{Esc}");
    EXPECT_EQ(g_system.da1_sensitivity, before.da1_sensitivity);
    EXPECT_EQ(g_system.da2_sensitivity, before.da2_sensitivity);
    EXPECT_EQ(g_system.ad_sensitivity, before.ad_sensitivity);
    EXPECT_EQ(g_system.mp_sensitivity, before.mp_sensitivity);
    EXPECT_EQ(std::string(g_system.mp_transfer), path);
    EXPECT_TRUE(drawn("DA1 Sensitivity (cnt/V) : 3.28e6", log_start));
    EXPECT_TRUE(drawn("MP Sensitivity (V/Pa)  : 5e-4", log_start));

    // Typed over, the value is what was typed; a number longer than the row
    // is refused character by character, never cut into another number.
    run(options_system_form, "s1{Ctrl-U}{Ctrl-K}1234567{Enter}{Esc}{Esc}");
    EXPECT_EQ(g_system.da1_sensitivity, 123456.0f);
    run(options_system_form, "s1{Ctrl-U}{Ctrl-K}3.2e6{Enter}{Esc}{Esc}");
    EXPECT_EQ(g_system.da1_sensitivity, 3.2e6f);
}

// The tone rate moves to the nearest rate of the chosen sound card (the
// engine's rule: logarithmic distance among the standard rates); the DPOAE
// rate has no such check.
TEST_F(OptionsForm, ToneRateMovesToTheNearestSupportedRate) {
    // Without a chosen device the typed rate stays (the tone moves it when it
    // opens the device).
    run(options_tone_form, "r{Ctrl-K}47000{Enter}{Esc}");
    EXPECT_EQ(g_tone.rate, 47000);

    ASSERT_EQ(card_environment::registered, 0);
    ASSERT_EQ(dsp_init("1"), DSP_OK);
    struct {
        const char* typed;
        int32_t rate;
    } cases[] = {
        {"47000", 48000}, {"30000", 32000}, {"44100", 44100},
        {"0", 4000},  // at least 1, and 4000 is the lowest standard rate
        {"9999999", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        run(options_tone_form, std::string("r{Ctrl-K}") + c.typed + "{Enter}{Esc}");
        EXPECT_EQ(g_tone.rate, c.rate);
    }
    run(options_dpoae_form, "r{Ctrl-K}47000{Enter}{Esc}");
    EXPECT_EQ(g_dpoae.rate, 47000);
}

// Forms open under the pull-down at menu_x, sub-forms under their parent.
TEST_F(OptionsForm, SubFormsOpenUnderTheirParent) {
    int parent_bottom = -1, sub_top = -1;
    static int* bottom_seen;
    static int* sub_seen;
    bottom_seen = &parent_bottom;
    sub_seen = &sub_top;
    // The DPOAE form has eleven rows: its bottom is where the stimuli form
    // opens.  next_menu_y() seen from inside the sub-form is its own bottom,
    // so the parent's bottom is read before the sub-form opens.
    keys = options_test::key_codes("s{Esc}{Esc}");
    next_key = 0;
    overrun = false;
    set_idle_handler([](int) {
        if (next_key == 0) *bottom_seen = next_menu_y();
        if (next_key == 1) *sub_seen = next_menu_y();
        feed_key(0);
    });
    options_dpoae_form();
    set_idle_handler(feed_key);
    EXPECT_FALSE(overrun);
    const int r = g_screen.row_height;
    EXPECT_EQ(parent_bottom, r + 11 * r + 1);  // opened at next_menu_y() = row_height
    EXPECT_EQ(sub_top, parent_bottom + 8 * r + 1);
}

}  // namespace
