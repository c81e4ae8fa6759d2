// Whole runs of arenk under the headless host: -v, About, the menus, the
// forms against a "renk.ini" of edge cases, -i at start-up, and batch
// viewing with its list files and the viewer's conductance panel.
#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/threshold/thl_fixture.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::run_arenk;
using test_support::run_command;
using test_support::run_result;
using test_support::temp_dir;

// The drawn texts of a run's log ("X Y TEXT"), last drawing of each row
// first found by its label: the value is what follows the label, blanks
// trimmed.
std::string shown_value(const std::string& log, const std::string& label) {
    std::istringstream in(log);
    std::string line, value;
    bool found = false;
    while (std::getline(in, line)) {
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos) continue;
        const std::string text = line.substr(b + 1);
        if (text.rfind(label, 0) != 0) continue;
        value = text.substr(label.size());
        found = true;
    }
    if (!found) return "(not shown)";
    const size_t first = value.find_first_not_of(' ');
    const size_t last = value.find_last_not_of(' ');
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

// Out-of-range values keep the defaults, letter rules, aliases, a line before
// the first section.
constexpr const char* EDGE_INI =
    "MP_sensitivity=2\n"
    "[SYSTEM]\n"
    "MP_sensitivity=0.25\n"
    "AD_sensitivity=0\n"
    "LS2_sensitivity=-1\n"
    "[HEARING]\n"
    "Algo=M\n"
    "Task=2AFC\n"
    "Random=maybe\n"
    "Connect=Y\n"
    "hfthr=yes\n"
    "Simulate=Yes\n"
    "Cond_THL=TT\n"
    "Level_start=-5\n"
    "Level_step=0\n"
    "Level_end=2.5\n"
    "Freq_start=250\n"
    "Freq_stop=0\n"
    "Per_octave=3\n"
    "Tone_duration=0.25\n"
    "ramp=0\n"
    "Min_gap=0.4\n"
    "Max_gap=-1\n"
    "Response_time=3\n"
    "Max_trials=0\n"
    "Min_sd=1.5\n"
    "[PROBE]\n"
    "size=1024\n"
    "rate=50\n"
    "cal_swps=20\n"
    "sets=0\n"
    "Calibrate=~bbn\n"
    "Atten=0\n"
    "Ncav=3\n"
    "chk_swps=7\n"
    "FFTkHz=12\n"
    "FFTdB=0\n"
    "Iterate=m\n"
    "Crosstalk=no\n"
    "Ext_Iter=S\n"
    "Debug=yes\n"
    "temp=37\n"
    "f1_erf=-100\n"
    "f2_erf=9000\n"
    "limit=4\n"
    "[TONE]\n"
    "rate=16000\n"
    "size=0\n"
    "ramp=5\n"
    "skips=3\n";

// Opens a form by its keys from the menu bar, then closes it again.
std::string open_form(const std::vector<std::string>& keys, const std::string& shown) {
    std::string s;
    for (const std::string& k : keys) s += "key " + k + "\n";
    s += "expect \"" + shown + "\" 5000\n";
    for (size_t i = 0; i <= keys.size(); ++i) s += "key Esc\n";
    return s;
}

// One form: the keys that open it, a text it shows, and its rows (label as
// drawn, without "&") with the values the file and the rules give.
struct form_case {
    std::vector<std::string> keys;
    const char* shown;
    std::vector<std::pair<std::string, std::string>> rows;
};

TEST(ArenkRun, FormsShowTheSettingsFile) {
    temp_dir dir;
    dir.file("renk.ini", EDGE_INI);
    const std::vector<form_case> forms = {
        {{"O", "S", "S"}, "LS2", {
            {"MP (V/Pa)  :", "0.250"},        // the line before [SYSTEM] is not read
            {"AD (cnt/V) :", "0"},            // 0 fails "> 0": the default 0 (from the card)
            {"DA1 (cnt/V):", "0"},
            {"LS1 (V/Pa) :", "5.000"},
            {"LS2 (V/Pa) :", "5.000"}}},      // -1 fails "> 0"
        {{"O", "S"}, "Display", {{"Display Units (mV or mPa) =", "mPa"}}},
        {{"O", "H"}, "Simuluate", {
            {"Level Reference =", "HL"},      // -HL on the command line
            {"Conductance =", "THL"},         // "TT" has no third letter H
            {"Simuluate Listener =", "Yes"}}},
        {{"O", "H", "F"}, "Points per", {
            {"Frequency Begin (Hz) :", "250"},
            {"Frequency End (Hz) :", "8000"}, // 0 fails "> 0"
            {"Points per Octave :", "3"}}},
        {{"O", "H", "L"}, "Final Step", {
            {"Start Level (dB) :", "-5.0"},   // any value
            {"Initial Step Size (dB) :", "5.0"},
            {"Final Step Size (dB):", "2.5"}}},
        {{"O", "H", "S"}, "Skipped", {
            {"Tone Duration (sec) :", "0.25"},
            {"Ramp Time (ms) :", "0.0"},      // ">= 0"
            {"Skipped Sweeps :", "3"}}},      // the tone's skips
        {{"O", "H", "T"}, "Response", {
            {"Min Delay Between Tones (sec):", "0.40"},
            {"Max Delay Between Tones (sec):", "1.00"},
            {"Response Timeout (sec):", "3.00"}}},
        {{"O", "H", "R"}, "Std. Dev", {
            {"Maximum of Trials :", "20"},
            {"Std. Dev. of Level (dB):", "1.5"}}},
        {{"O", "H", "H"}, "High Frequency", {
            {"Procedure =", "MEER"},          // a lone M
            {"Task =", "2AFC"},
            {"Random =", "No"},               // "maybe": not Y
            {"Connect =", "Yes"},
            {"High Frequency =", "Yes"}}},
        {{"O", "P"}, "Checkfit Sweeps", {
            {"Size of Token :", "1024"},
            {"Rate of Clock (Hz) :", "32000"},  // 50 fails ">= 100"
            {"Checkfit Sweeps :", "7"},
            {"Spectrum Frequency Range (kHz) :", "12"},
            {"Spectrum Level Range (dB) :", "40"},  // 0 fails ">= 1"
            {"Compute for Checkfit :", "Yes"}}},
        {{"O", "P", "A"}, "Limit 0", {
            {"Sweeps per Set :", "20"},       // cal_swps is sweeps
            {"Sweep Sets :", "10"},
            {"Stimulus File :", "~bbn"},
            {"Attenuation :", "10.0"},
            {"Number of Cavities to Test :", "3"},
            {"Artifact Limit (mPa) :", "4.00"},
            {"(Limit 0 = no artifact rejection)", ""}}},
        {{"O", "P", "T"}, "Debug", {
            {"Temperatue (deg C) :", "37.0"},
            {"f1_erf (Hz) :", "-100"},
            {"f2_erf (Hz) :", "9000"},
            {"Iterate Length :", "Maybe"},
            {"Compute Crosstalk :", "No"},
            {"Also Iterate :", "Src.Rfl."},
            {"Debug :", "On"}}},
        {{"O", "T"}, "Spectrum Level", {
            {"Rate of Clock (Hz) :", "16000"},
            {"Buffer Size :", "2048"},        // 0 fails ">= 1"
            {"Ramp Time (ms) :", "5.0"},
            {"Skipped Sweeps :", "3"},
            {"Spectrum Frequency Range (kHz) :", "8"},
            {"Spectrum Level Range (dB) :", "80"}}},
    };
    std::string script = "expect \"File\"\n";
    for (size_t i = 0; i < forms.size(); ++i)
        script += open_form(forms[i].keys, forms[i].shown) + "log form" + std::to_string(i) + ".log\n";
    const run_result r = run_arenk(dir, script, "-HL");
    ASSERT_EQ(r.status, 0) << r.output;
    // Each log holds every text drawn so far: a form's texts are what its
    // log adds to the one before.
    size_t before = 0;
    for (size_t i = 0; i < forms.size(); ++i) {
        const std::string log = read_file(dir.file("form" + std::to_string(i) + ".log"));
        ASSERT_GE(log.size(), before);
        const std::string drawn = log.substr(before);
        before = log.size();
        for (const auto& [label, value] : forms[i].rows) EXPECT_EQ(shown_value(drawn, label), value) << label;
    }
}

TEST(ArenkRun, SettingsFileOfDashIAtStartUp) {
    temp_dir dir;
    dir.file("renk.ini", "[SYSTEM]\nMP_sensitivity=0.25\n");
    dir.file("other.ini", "[SYSTEM]\nMP_sensitivity=0.125\n");
    const run_result r = run_arenk(dir, "expect \"File\"\n" + open_form({"O", "S", "S"}, "LS2") +
                                            "log s.log\n", "-i other.ini");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(shown_value(read_file(dir.file("s.log")), "MP (V/Pa)  :"), "0.125");
}

TEST(ArenkRun, VersionAboutAndMenus) {
    temp_dir dir;
    int st = -1;
    const std::string out = run_command("cd '" + dir.path + "' && env -u DISPLAY '" PIRL_BINARY_DIR
                                        "/apps/arenk' -v 2>&1", &st);
    EXPECT_EQ(test_support::exit_code(st), 0);
    EXPECT_EQ(out, "RENK version 2.39, 20-Aug-20\nPure-tone hearing threshold program\nVarnholt\n");

    const run_result r = run_arenk(dir,
                                   "expect \"File\"\n"
                                   "key F1\n"
                                   "expect \"Varnholt\"\n"
                                   "expect \"RENK version 2.39, 20-Aug-20\"\n"
                                   "key Esc\n"
                                   "key F\n"
                                   "expect \"About RENK... ( F1 )\"\n"
                                   "expect \"Exit ( ^C )\"\n"
                                   "key A\n"
                                   "expect \"RENK version 2.39, 20-Aug-20\"\n"
                                   "key Esc\n"
                                   "key Esc\n"
                                   "key Esc\n"
                                   "key F2\n"
                                   "expect \"Device List:\"\n"
                                   "expect \"Simulated ear\"\n"
                                   "key Esc\n"
                                   "key T\n"
                                   "expect \"Probe\"\n"
                                   "expect \"Cavity\"\n"
                                   "expect \"Hearing\"\n"
                                   "expect \"Tone\"\n"
                                   "key Esc\n"
                                   "key Esc\n"
                                   "key I\n"
                                   "expect \"Last Name :\"\n"
                                   "expect \"Probe cal.:\"\n"
                                   "key Esc\n"
                                   "key Esc\n"
                                   "key F\n"
                                   "key X\n");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ArenkRun, BatchRemovesOnlyItsOwnList) {
    temp_dir dir;
    dir.file("list.lst", "nothing.TTH\nresult.TTH\n");
    dir.file("result.TTH", ";HEARING\n;Date=15-Dec-26\n");
    dir.file("renk.cnt", "1 2 3\n");
    // With -p: the -f list first, then "batch.fnf"; a name that is no result
    // file is said on the standard error stream (no box), a result file is not.
    const run_result r = run_arenk(dir, "expect \"Finished\"\nkey Space\nkey F\nkey X\n",
                                   "-p -f list.lst -r 26L15H00.TTH");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("nothing.TTH\nNot a valid HEARING file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("26L15H00.TTH\nNot a valid HEARING file"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("result.TTH\nNot a valid"), std::string::npos) << r.output;
    EXPECT_TRUE(exists(dir.file("list.lst")));
    EXPECT_FALSE(exists(dir.file("batch.fnf")));
    EXPECT_EQ(read_file(dir.file("renk.cnt")), "1 2 3\n");  // read, not rewritten
}

TEST(ArenkRun, MonochromeScreenHasTwoColours) {
    temp_dir dir;
    const run_result r = run_arenk(dir, "expect \"File\"\nkey O\nexpect \"Tone Options\"\nsnap m.png\nkey Esc\n", "-m");
    ASSERT_EQ(r.status, 0) << r.output;
    // Entries 1-7 are drawn as colour 0 (black), 8-15 as colour 7 (grey).
    const std::string colours = run_command(
        "cd '" PIRL_SOURCE_DIR "/tests/oae' && /usr/bin/python3 -c \"import sys, numpy as np, png_region; "
        "img = png_region.read_png(sys.argv[1]); "
        "print(sorted({tuple(int(v) for v in c) for c in np.unique(img.reshape(-1, 3), axis=0)}))\" '" +
        dir.file("m.png") + "'");
    EXPECT_EQ(colours, "[(0, 0, 0), (170, 170, 170)]\n");
}

}  // namespace

// A result file named on the command line is viewed in batch with the
// conductance of its calibrations: the one with a load file drawn in the
// "Conductance:" panel, the one without said there (no box in batch).
TEST(ArenkRun, BatchViewerShowsTheConductance) {
    temp_dir dir;
    dir.file("A.CAL", "x");
    dir.file("B.CAL", "x");
    ASSERT_TRUE(test_support::write_thl(dir.path + "/A.THL", 32000, 15.625,
                                        std::vector<std::complex<float>>(1025, std::complex<float>(100, 0))));
    dir.file("26L15H00.TTH", ";HEARING\n;LastName:  Doe\n;Ear: Left\n;DATfmt=2\n;Calibrate=A.CAL\n;Calibrate=B.CAL\n"
                             " 1000.0  30.0  26.0  31.0   0.0  31.0   5.5  2.0   1.0   10  40y\n");
    const run_result r = run_arenk(dir,
                                   "expect \"Conductance:\" 20000\n"
                                   "expect \"Can't open load file B.THL\"\n"
                                   "snap conductance.png\n"
                                   "key Esc\n",
                                   "26L15H00.TTH");
    EXPECT_EQ(r.status, 0) << r.output;
}
