// The settings forms in whole runs of asobu under the headless host: the
// values a "sobu.ini" with edge cases loads are the ones the forms show, and
// an edit in a form is what the form shows when it is opened again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options_keys.h"
#include "tests/support/run.h"

namespace {

using test_support::run_asobu;
using test_support::run_result;
using test_support::temp_dir;

// Out-of-range values (ignored), keys with more letters than the key (read as
// the key), choices by a name that starts the value, a line before any
// header (ignored) and a header followed by other text.
constexpr const char* EDGE_INI =
    "rate=44100\n"
    "[System]\n"
    "MP_sensitivity=0\n"
    "LS1_sensitivity_left=0.125\n"
    "MP_transfer=mic.txt\n"
    "[TEOAE]\n"
    "sweeps=0\n"
    "rate=50\n"
    "mode=7\n"
    "stimulus=~bbn\n"
    "Limit=3.5\n"
    "[dpoae] measurement settings\n"
    "rateOfClock=22050\n"
    "size=4096\n"
    "ramp=0.1\n"
    "nnsb=9\n"
    "HPF_type=5\n"
    "Level_Unit=sil\n"
    "DP_freq=4*F1-3*F2 (cubic)\n"
    "DataFmt=extended\n"
    "signal=dpnr2\n"
    "[PROBE]\n"
    "Ncav=0\n"
    "Iterate=maybe\n"
    "Ext_Iter=r\n"
    "temp=37\n"
    "[TONE]\n"
    "rate=16000\n"
    "ramp=0.1\n";

std::string expect_lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += "expect \"" + t + "\" 3000\n";
    return out;
}

// Each case opens forms from the menu bar and expects row texts in drawing
// order (numbers padded to their row's width, so "8" is not "80").
struct shown_case {
    const char* what;
    const char* keys;
    std::vector<std::string> rows;
};

TEST(OptionsRun, FormsShowTheSettingsFile) {
    temp_dir dir;
    dir.file("sobu.ini", EDGE_INI);
    const shown_case cases[] = {
        {"sensitivities", "oss",
         {"MP Transfer : mic.txt", "MP Sensitivity (V/Pa)  : 5.00    ",
          "LS1 Sensitivity (V/Pa) : 0.125 ", "LS2 Sensitivity (V/Pa) : 5.000 "}},
        {"TEOAE", "ot",
         {"Rate of Clock (Hz) : 32000     ", "Sweeps per Set : 8         ",
          "Stimulus Presentation Mode = +1 +1 +1 -3", "Stimulus File : ~bbn"}},
        {"artifact", "ota", {"Rejection Threshold (mPa) : 3.500     "}},
        {"DPOAE", "od",
         {"Buffer Size : 4096  ", "Rate of Clock (Hz) : 22050 ", "DP Frequency = 4*F1-3*F2"}},
        // 0.1 ms at 22050 Hz is raised to 16 samples, 0.726 ms.
        {"DPOAE stimuli", "ods", {"Ramp Time (ms) : 0.7   ", "Level Unit = SPL"}},
        {"noise", "odn", {"NNSB : 0     ", "Reduction Mode = DPnr2"}},
        {"data file", "oda", {"Data Format Type = Extended"}},
        {"high-pass", "odh", {"HPF Type = OFF"}},
        {"probe calibration", "opc",
         {"Sweeps per Set : 16        ", "Number of Cavities to Test : 5   "}},
        {"Thevenin", "opt",
         {"Iterate Length = Maybe", "Also Iterate : Length+R",
          "Temperature (deg C) : 37.0 "}},
        // 0.1 ms at 16000 Hz: 16 samples, 1 ms.
        {"TONE", "oe", {"Rate of Clock (Hz) : 16000     ", "Ramp Time (ms) : 1.0   "}},
    };
    // One run visits every form: each hotkey opens one box, as many Esc close
    // them again; a failing expect names its text and script line.
    std::string script = "expect \"Artifact\"\n";
    for (const shown_case& c : cases) {
        script += "# " + std::string(c.what) + "\n" + options_test::script_lines(c.keys) +
                  expect_lines(c.rows);
        for (size_t i = 0; c.keys[i]; ++i) script += "key Esc\n";
    }
    run_result r = run_asobu(dir, script);
    EXPECT_EQ(r.status, 0) << r.output;
}

// Each case edits in a form and closes the Options pull-down; then the System
// form is opened and closed, so the rows expected after its text are drawn
// by the form opened anew.
struct edit_case {
    const char* what;
    const char* edit;
    const char* reopen;
    std::vector<std::string> rows;
};

void run_edit_cases(const edit_case* cases, size_t count) {
    temp_dir dir;
    dir.file("sobu.ini", EDGE_INI);
    for (size_t i = 0; i < count; ++i) {
        const edit_case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string script = options_test::script_lines(c.edit) +
                             options_test::script_lines("os{Esc}{Esc}") +
                             "expect \"I/O Sensitivity\" 3000\n" +
                             options_test::script_lines(c.reopen) + expect_lines(c.rows);
        run_result r = run_asobu(dir, script);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

TEST(OptionsRun, ChecksShowWhenTheFormOpensAgain) {
    const edit_case cases[] = {
        {"buffer below 128", "odb{Ctrl-K}100{Enter}{Esc}{Esc}", "od", {"Buffer Size : 128   "}},
        {"buffer above the engine", "odb{Ctrl-K}99999{Enter}{Esc}{Esc}", "od",
         {"Buffer Size : 16383 "}},
        // The PROBE form edits the same buffer and rate.
        {"probe buffer is the DPOAE one", "opb{Ctrl-K}100{Enter}{Esc}{Esc}", "od",
         {"Buffer Size : 128   "}},
        {"ramp at 32000 Hz", "odr{Ctrl-K}32000{Enter}sr{Ctrl-K}0.1{Enter}{Esc}{Esc}{Esc}", "ods",
         {"Ramp Time (ms) : 0.5   "}},
        {"cavities 0", "opcc{Ctrl-K}0{Enter}{Esc}{Esc}{Esc}", "opc",
         {"Sweeps per Set : 16        ", "Number of Sweep Sets : 2         ",
          "Stimulus File : ~lsw", "Attenuation : 20   ", "Number of Cavities to Test : 1   ",
          "Number of Sources to Test : 2   "}},
        {"letters into a number", "otw{Ctrl-K}abc{Enter}{Esc}{Esc}", "ot",
         {"Sweeps per Set : 1         "}},
        {"tone ramp", "oet{Ctrl-K}2.03{Enter}{Esc}{Esc}", "oe", {"Ramp Time (ms) : 2.0   "}},
    };
    run_edit_cases(cases, std::size(cases));
}

TEST(OptionsRun, EditsShowWhenTheFormOpensAgain) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string protocol_keys = "odsp{Ctrl-K}" + letters + "{Enter}{Esc}{Esc}{Esc}";
    const edit_case cases[] = {
        {"Esc in the editor", "odb{Ctrl-K}100{Esc}{Esc}{Esc}", "od", {"Buffer Size : 4096  "}},
        {"choice cycles back", "optii{Esc}{Esc}{Esc}", "opt", {"Iterate Length = Yes"}},
        {"rejection threshold", "otat{Ctrl-K}0.25{Enter}{Esc}{Esc}{Esc}", "ota",
         {"Rejection Threshold (mPa) : 0.250     "}},
        // The row shows what fits the box (the stored length is checked in
        // options_forms_test.cpp).
        {"overlong protocol file", protocol_keys.c_str(), "ods",
         {"Protocol File : " + letters.substr(0, 24)}},
    };
    run_edit_cases(cases, std::size(cases));
}

// The converter sensitivities that the settings leave at 0 come from the
// card of the device opened (AD: accumulator counts per volt for one sweep,
// (2^23 - 1) / |V_ad|; DA: 16-bit stimulus counts per volt, (2^15 - 1) /
// |V_da|), are shown whole by the sensitivity form, follow the card when the
// device list picks another device, and never replace a value the settings
// file or the form set.  The loopback gets a card row of its own (10 V in,
// 5 V out); the cavities keep the Default row (2.66 V in, 2.56 V out).
TEST(OptionsRun, SensitivitiesFollowTheCardUnlessSet) {
    temp_dir dir;
    dir.file("sobu.ini", "[System]\nDSP_code=Simulated cavities\nDA2_sensitivity=3276.7\n");
    dir.file("config/pirl/cardinfo.ini",
             "[CardType0]\nName=Default\nbits=16\nleft=0\nnbps=2\nncio=2\n"
             "ad_mv_fs=2660\nda_mv_fs=2560\n"
             "[CardType1]\nName=Simulated loopback\nbits=24\nleft=8\nnbps=4\nncio=2\n"
             "ad_mv_fs=10000\nda_mv_fs=5000\n");
    const auto form = [](const char* ad, const char* da1, const char* da2) {
        return options_test::script_lines("oss") +
               expect_lines({std::string("AD Sensitivity (cnt/V) : ") + ad,
                             std::string("DA1 Sensitivity (cnt/V) : ") + da1,
                             std::string("DA2 Sensitivity (cnt/V) : ") + da2}) +
               options_test::script_lines("{Esc}{Esc}{Esc}");
    };
    const auto pick = [](const char* line, const char* digit) {
        return std::string("key F2\nexpect \"") + line + "\" 3000\nkey " + digit + "\n";
    };
    const std::string script =
        "expect \"Artifact\"\n"
        // F2 opens the device named in the settings before listing them.
        "key F2\nexpect \"Device List:\" 3000\nkey Esc\n" +
        form("3153612 ", "12800 ", "3277  ") +
        // Another device: the card's values follow it, the settings file's stays.
        pick("3: Simulated loopback", "3") + form("838861  ", "6553  ", "3277  ") +
        // A value typed into the form is the user's too.
        options_test::script_lines("ossa{Ctrl-K}1000000{Enter}{Esc}{Esc}{Esc}") +
        pick("2: Simulated cavities", "2") + form("1000000 ", "12800 ", "3277  ");
    run_result r = run_asobu(dir, script, "",
                             "XDG_CONFIG_HOME='" + dir.path + "/config' JACK_DEFAULT_SERVER=pirl_none_levels");
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
