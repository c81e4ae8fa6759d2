// The built arenk by key script: Test > Tone on the simulated ear against
// the simulator's truth, and a calibration file viewed in batch mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "appshell/panes.h"
#include "framework/screen.h"
#include "framework/screen_font.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"
#include "tests/support/truth.h"
#include "tests/threshold/script_log.h"
#include "threshold/hearcal/hearcal.h"

namespace {

// The number after `label` on the first logged line that holds it.
double logged_value(const std::string& log, const std::string& label) {
    // A missing label gives NAN, which fails both EXPECT_NEAR and the range check on the peak, so
    // a read-out that was never drawn cannot pass. A label with no number after it reads as 0, as
    // atof does.
    const size_t at = log.find(label);
    if (at == std::string::npos) return NAN;
    return std::atof(log.c_str() + at + label.size());
}

const char* const SETTINGS =
    "[SYSTEM]\n"
    "MP_sensitivity = 5\n"
    "DSP_code = Simulated ear\n"
    "[TONE]\n"
    "frequency = 1000\n"
    "level = 65\n"
    "duration = 0.5\n";

TEST(HearcalKeys, ToneOnTheSimulatedEarReadsWhatTheTruthSays) {
    test_support::temp_dir dir;
    dir.file("renk.ini", SETTINGS);
    // The simulator writes what it really played and picked up to truth.txt. That file is the
    // independent reference for the numbers arenk draws on its screen.
    dir.file("sim.ini", "truth = " + dir.path + "/truth.txt\n");
    const test_support::run_result r = test_support::run_arenk(dir,
                                                               "expect \"File\"\n"
                                                               "key T\n"
                                                               "key T\n"
                                                               "expect \"Start Tone\"\n"
                                                               "key S\n"
                                                               "expect \"RMS out\" 30000\n"
                                                               "snap tone.png\n"
                                                               "key Esc\n"   // stops the repetitions
                                                               "expect \"Tone Off\" 30000\n"
                                                               "expect \"Start Tone\"\n"
                                                               "key Esc\n"
                                                               "wait 200\n"
                                                               "log drawn.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = test_support::read_file(dir.path + "/drawn.txt");
    const test_support::truth t = test_support::read_truth(dir.path + "/truth.txt");
    // Row 1 is the tone on channel A. The fields used below are 1 for the frequency in Hz, 2 and 3
    // for the real and imaginary parts of the drive in volts, and 6 for the level at the
    // microphone. The size check guards the highest of them.
    const std::vector<std::string> tone = t.row("stimulus", "1");
    ASSERT_GE(tone.size(), 7u) << log;
    EXPECT_NEAR(std::stod(tone[1]), 1000, 0.01);
    // The spectral read-out is the level the simulator put at the microphone.
    EXPECT_NEAR(logged_value(log, "FFT lev = "), std::stod(tone[6]), 0.2) << log;
    // The drive: peak counts / DA (2.56 V full scale) are the truth's volts.
    const double peak = logged_value(log, "peak ");
    ASSERT_TRUE(peak > 1 && peak < 32767) << log;
    // The drive is stored as a complex amplitude, so its magnitude is the peak voltage. A logged
    // peak of 3277 counts, for example, stands for 3277 * 2.56 / 32767 = 0.256 V. The match must
    // be within 0.2 percent.
    const double volts = std::abs(std::complex<double>(std::stod(tone[2]), std::stod(tone[3])));
    EXPECT_NEAR(peak * 2.56 / 32767, volts, volts * 0.002);
    // A sine's RMS is its peak divided by the square root of 2, to within one count: a peak of
    // 3277 should read about 2317.
    EXPECT_NEAR(logged_value(log, "RMS out = "), peak / std::sqrt(2.0), 1);
    // Only channel A played.
    EXPECT_TRUE(t.row("stimulus", "2").empty());
}

TEST(HearcalKeys, ACalibrationFileIsViewedInBatchMode) {
    test_support::temp_dir dir;
    dir.file("renk.ini", SETTINGS);
    hearcal_file f;
    f.kind = HEARCAL_HEARING;
    f.rate = 32000;
    f.npts = 1024;
    f.mesg = "15-Dec-26";
    f.time_s = 93;
    hearcal_recording rec;
    rec.tok.resize(1024);
    // 32 whole periods in 1024 samples at 32000 Hz are a 1000 Hz tone that closes on itself, so
    // the response lies in a single bin of the spectrum.
    for (size_t i = 0; i < rec.tok.size(); i++) rec.tok[i] = int32_t(2e5 * std::sin(2 * M_PI * 32 * double(i) / 1024));
    rec.stm.assign(1024, 100);
    // The order is sweeps, attenuation in dB, Pa per count, temperature, diameter, DA term, AD and
    // MP. The third value must agree with the others: 1 / (MP * AD * sweeps) = 1 / (5 * 3.2e6 *
    // 16).
    rec.car = {16, 30, float(1 / (5.0 * 3.2e6 * 16)), 35, 0.8f, 1e-5f, 3.2e6f, 5};
    rec.car_values = CAR_COUNT;
    f.recordings.push_back(rec);
    ASSERT_EQ(hearcal_write((dir.path + "/26L15H00.CAL").c_str(), f), HEARCAL_OK);
    // No menu keys are needed: the last argument puts the file's name on the command line, and
    // arenk goes straight to the view. The expected texts are the date and the time stored in the
    // file above.
    const test_support::run_result r = test_support::run_arenk(dir,
                                                               "expect \"Filename: 26L15H00.CAL\" 20000\n"
                                                               "expect \"Test Date: 15-Dec-26\"\n"
                                                               "expect \"Test Time: 93 sec\"\n"
                                                               "snap view.png\n"
                                                               "key Esc\n",
                                                               "26L15H00.CAL");
    EXPECT_EQ(r.status, 0) << r.output;
}

// The check's prompt line ("Measured Value: ..." with fz1) lies over the
// waveform's pane, so it must be drawn after each response's plots or it is
// never seen: in the log, the last prompt line comes after the last
// waveform's time axis ("ms").
TEST(HearcalKeys, TheCheckPromptLineIsDrawnOverItsPlots) {
    test_support::temp_dir dir;
    dir.file("renk.ini", "[SYSTEM]\nMP_sensitivity = 5\nDSP_code = Simulated ear\n[HEARING]\nSimulate = No\n");
    const test_support::run_result r = test_support::run_arenk(dir,
                                                               "expect \"File\"\n"
                                                               "key T\n"
                                                               "key H\n"
                                                               "expect \"Measured Value: \" 20000\n"
                                                               "expect \"Measured Value: \" 20000\n"
                                                               "log drawn.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = test_support::read_file(dir.path + "/drawn.txt");
    const size_t prompt = log.rfind(" Measured Value: "), axis = log.rfind(" ms\n");
    // Both searches must have found something before the positions are compared. npos is the
    // largest size_t, so a missing prompt would otherwise count as drawn after the axis.
    ASSERT_NE(prompt, std::string::npos) << log;
    ASSERT_NE(axis, std::string::npos) << log;
    EXPECT_GT(prompt, axis) << log.substr(std::min(prompt, axis));
}

// The check's six lines in the info pane at 640 x 480, 800 x 600 and
// 1024 x 768, in the second check of a session (after a calibration the
// notch is set, so the fz1 line carries hobl and chng, its longest form):
// every line whole inside the pane, left to right and top to bottom.
TEST(HearcalKeys, TheCheckLinesFitTheInfoPane) {
    test_support::fresh_screen();
    // These metrics turn a logged text position into pixels: cw is the width of one character, and
    // rise is the distance from the logged y up to the top row of the glyphs. They come from a
    // screen set up in this process, while arenk runs on its own.
    const int cw = g_screen.char_width, rise = g_screen.text_top_offset + 1;
    const struct {
        const char* args;
        int w, h;
    } sizes[] = {{"", 640, 480}, {"-r800", 800, 600}, {"-r1024", 1024, 768}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.w);
        test_support::temp_dir dir;
        // The 30 dB attenuation matters: at the default of 10 dB the simulated microphone clips,
        // the calibration is refused and the question the script waits for never comes. Few sweeps
        // and sets keep the run short.
        dir.file("renk.ini", "[SYSTEM]\nMP_sensitivity = 5\nDSP_code = Simulated ear\n[HEARING]\nSimulate = No\n"
                             "[PROBE]\nAtten = 30\nsweeps = 16\nsets = 2\n");
        const test_support::run_result r = test_support::run_arenk(dir,
                                                                   "expect \"File\"\n"
                                                                   "key T\n"
                                                                   "key H\n"
                                                                   "expect \"fz1 =\" 20000\n"
                                                                   "key C\n"
                                                                   "expect \"Can't open Thevenin source file-name file\" 60000\n"
                                                                   "key Enter\n"
                                                                   "expect \"Accept the Check Fit and Calibration?\" 60000\n"
                                                                   "key Y\n"
                                                                   "expect \"Start Test\" 20000\n"
                                                                   "key C\n"
                                                                   "expect \"hobl =\" 20000\n"
                                                                   "log drawn.txt\n",
                                                                   size.args);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<test_support::logged_text> texts =
            test_support::logged_texts(test_support::read_file(dir.path + "/drawn.txt"));
        // texts.size() stands for not found. The loop goes on after a match, so it ends on the
        // last heading, which belongs to the second check. The assertion after it catches both a
        // missing heading and a check with fewer than six lines.
        size_t first = texts.size();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].text.rfind("Check Microphone Fit", 0) == 0) first = i;
        ASSERT_LE(first + 6, texts.size());
        // The panes are computed here with the same size as the run, because info_pane is a global
        // that changes with each size.
        compute_panes(size.w, size.h, g_screen.row_height, g_screen.baseline_offset);
        const pane p = info_pane;
        EXPECT_EQ(texts[first + 5].text.rfind("fz1 = ", 0), 0u) << texts[first + 5].text;
        EXPECT_NE(texts[first + 5].text.find("hobl ="), std::string::npos) << texts[first + 5].text;
        for (size_t i = first; i < first + 6; ++i) {
            const test_support::logged_text& t = texts[i];
            // A text covers the pixels from x to x + length * cw - 1, and its rows run from y -
            // rise down by the font height less one. The comparisons are strict, so no character
            // may touch the pane's edge. With cw 8, a line of 40 characters at x = 10 would end at
            // pixel 329.
            EXPECT_GT(t.x, p.left) << t.text;
            EXPECT_LT(t.x + int(t.text.size()) * cw - 1, p.right) << t.text;
            EXPECT_GT(t.y - rise, p.top) << t.text;
            EXPECT_LT(t.y - rise + int(SCREEN_FONT_HEIGHT) - 1, p.bottom) << t.text;
        }
    }
}

TEST(HearcalKeys, TheHearingTestCalibratesTheEarFirstAndRecordsTheCalibration) {
    test_support::temp_dir dir;
    dir.file("renk.ini",
             "[SYSTEM]\nMP_sensitivity = 5\nDSP_code = Simulated ear\n"
             "[HEARING]\nSimulate = No\n"
             "[PROBE]\nAtten = 30\nsweeps = 16\nsets = 4\n");
    const test_support::run_result r = test_support::run_arenk(dir,
                                                               "expect \"File\"\n"
                                                               "key T\n"
                                                               "key H\n"
                                                               "expect \"Check Microphone Fit\" 20000\n"
                                                               "expect \"fz1 =\" 20000\n"
                                                               "key C\n"
                                                               "expect \"Can't open Thevenin source file-name file\" 60000\n"
                                                               "key Enter\n"
                                                               "expect \"Accept the Check Fit and Calibration?\" 60000\n"
                                                               "key Y\n"
                                                               "expect \"Wrote calibration data to\" 20000\n"
                                                               "wait 300\n");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string name;
    // The name is made of two digits, a letter, two digits and H00.CAL, as in 26L15H00.CAL, which
    // is 12 characters. The length is tested first because substr(5) throws on a shorter name. The
    // date part depends on the day of the run and is left open.
    for (const std::string& n : test_support::dir_names(dir.path))
        if (n.size() == 12 && n.substr(5) == "H00.CAL") name = n;
    ASSERT_FALSE(name.empty());
    hearcal_file f;
    ASSERT_EQ(hearcal_read((dir.path + "/" + name).c_str(), true, &f), HEARCAL_OK);
    EXPECT_EQ(f.recordings.size(), 1u);
    const std::string tth = test_support::read_file(dir.path + "/out.tth");
    // The three lines must follow each other directly, each at the start of a line, and name the
    // file found in the directory. The fz1 value itself is not compared here.
    EXPECT_NE(tth.find("\n;Calibrate=" + name + "\n;Stimulus=~lsw\n;Fz1__="), std::string::npos) << tth;
    // One accepted calibration raises the second of the three counters and leaves the others at 0.
    EXPECT_EQ(test_support::read_file(dir.path + "/renk.cnt"), "    0     1     0\n");
}

}  // namespace
