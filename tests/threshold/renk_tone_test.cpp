// arenk's tone: the 16-bit drive of a calibrated level (held within the
// converter's range, and said when held), the count pane's read-outs, and
// Test > Tone by key script on the simulated ear ("&Remove DC =", the "v"
// calibration form) checked against the simulator's truth.
#include "threshold/hearcal/renk_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/truth.h"
#include "tests/threshold/script_log.h"

// ---- the tone's drive ---------------------------------------------------------------------

TEST(RenkTone, DriveIsTheCalibratedLevelWithinTheSixteenBitRangeAndSaysWhenHeld) {
    const double da = 32767 / 2.56, ls = 0.05;  // counts per volt, V/Pa
    const double full = 20 * std::log10(32767 / (da * ls * 2e-5 * std::sqrt(2.0)));  // about 127 dB SPL
    struct tc {
        const char* what;
        double level, gain;
        int limited;
        double amplitude;  // 0: from the formula
        double plays;      // dB SPL
    };
    const tc cases[] = {
        {"65 dB SPL", 65, 1, TONE_AMPLITUDE_OK, 0, 65},
        {"attenuator gain 0.5 doubles the samples", 65, 0.5, TONE_AMPLITUDE_OK, 0, 65},
        {"beyond full scale is held there and said", 140, 1, TONE_AMPLITUDE_LIMITED, 32767, full},
        {"below one count plays one count", -10, 1, TONE_AMPLITUDE_RAISED, 1, 20 * std::log10(1 / (da * ls * 2e-5 * std::sqrt(2.0)))},
        {"NaN plays one count", NAN, 1, TONE_AMPLITUDE_RAISED, 1, -400},
    };
    for (const tc& c : cases) {
        const renk_tone_drive d = renk_tone_amplitude(c.level, da, ls, c.gain);
        EXPECT_EQ(d.limited, c.limited) << c.what;
        const double want = c.amplitude > 0 ? c.amplitude : std::pow(10, c.level / 20) * da * ls * 2e-5 * std::sqrt(2.0) / c.gain;
        EXPECT_NEAR(d.amplitude, want, want * 1e-9) << c.what;
        EXPECT_NEAR(d.level, c.plays, 1e-6) << c.what;
        EXPECT_NEAR(d.rms_out, c.gain * d.amplitude / std::sqrt(2.0), 1e-9) << c.what;
        EXPECT_LE(d.amplitude, 32767) << c.what;
    }
    EXPECT_EQ(renk_tone_amplitude(65, 0, ls, 1).limited, TONE_AMPLITUDE_RAISED);

    tone_readings r;
    r.spectral_db = 64.96;
    r.pp_db = 74.0;
    r.pp = 0.0028;   // V
    r.dc = -0.0001;
    r.rms_db = 65.0;
    r.rms = 0.001;
    const std::vector<std::string> l = renk_tone_lines(r, 3e6, 0.05, true, 1234.5);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], "FFT lev = 65.0 dBSPL ");
    EXPECT_EQ(l[1], "P-P lev = 74.0 ppdBSPL ");
    EXPECT_EQ(l[2], "        = 56.00  mPa ");
    EXPECT_EQ(l[3], "DC val  = -2.00  mPa ");
    EXPECT_EQ(l[4], "RMS lev = 65.0 dBSPL");
    EXPECT_EQ(l[5], "RMS in  =  3000.0 cnt ");
    EXPECT_EQ(l[6], "        = 20.00  mPa ");
    EXPECT_EQ(l[7], "RMS out =  1234.5 cnt ");
}

// ---- Test > Tone by key script on the simulated ear ------------------------------------

namespace {

const char* const TONE_SETTINGS =
    "[SYSTEM]\n"
    "MP_sensitivity = 5\n"
    "DSP_code = Simulated ear\n"
    "[TONE]\n"
    "frequency = 1000\n"
    "duration = 0.5\n";

// Test > Tone played once ("&Mode =" "Once"), up to its end.
const char* const ONE_TONE =
    "expect \"File\"\n"
    "key T\n"
    "key T\n"
    "expect \"Start Tone\"\n"
    "key M\n"  // Once
    "key S\n"
    "expect \"Tone Off\" 30000\n";

// The numbers after each `label` on the logged lines, in drawing order.
std::vector<double> logged_values(const std::string& log, const std::string& label) {
    std::vector<double> v;
    for (size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1))
        v.push_back(std::atof(log.c_str() + at + label.size()));
    return v;
}

using test_support::logged_text;
using test_support::logged_texts;

}  // namespace

// Every read-out line is drawn whole on the screen: the count pane is 15
// characters wide at 640 x 480 and the lines up to 23, so they used to run
// off the right edge.  Headless, the default screen is 640 x 480.  Each logged
// line "X Y TEXT" (8 pixels a character) must end left of the screen's last
// column (the frame) and stay in the right half beside the waveform.
TEST(RenkToneKeys, ReadOutsFitTheScreen) {
    const struct {
        const char* args;
        int width;
    } sizes[] = {{"", 640}, {"-r640", 640}, {"-r800", 800}};
    const char* const labels[] = {"FFT lev = ", "P-P lev = ", "DC val  = ", "RMS lev = ", "RMS in  = ", "RMS out = ",
                                  "        = "};
    for (const auto& size : sizes) {
        test_support::temp_dir dir;
        dir.file("renk.ini", std::string(TONE_SETTINGS) + "level = 65\n");
        const test_support::run_result r =
            test_support::run_arenk(dir, std::string(ONE_TONE) + "log drawn.txt\nkey Esc\n", size.args);
        ASSERT_EQ(r.status, 0) << size.args << r.output;
        const std::string log = test_support::read_file(dir.path + "/drawn.txt");
        int found = 0;
        for (const logged_text& t : logged_texts(log)) {
            bool readout = false;
            for (const char* l : labels) readout = readout || t.text.rfind(l, 0) == 0;
            if (!readout) continue;
            ++found;
            EXPECT_LE(t.x + 8 * int(t.text.size()), size.width - 1) << size.args << ": " << t.x << " " << t.text;
            EXPECT_GE(t.x, size.width / 2) << size.args << ": " << t.x << " " << t.text;
        }
        EXPECT_EQ(found, 8) << size.args << "\n" << log;
    }
}

// A tone that cannot play at the level asked says so in the info pane; when
// it ends the tone menu reopens over that pane and its lines (at 640 and 800
// pixels wide the menu covers the drive lines), so the warning must stay in
// sight below the menu: a line drawn after the last set that lies wholly
// below the reopened menu's last row (19-pixel rows, baselines logged).
TEST(RenkToneKeys, ALimitedToneStaysSaidWhenTheMenuReturns) {
    const struct {
        const char* args;
        const char* level;
        const char* warning;
    } cases[] = {
        {"", "120", "Level limited to full scale: "},
        {"-r800", "120", "Level limited to full scale: "},
        {"-r1024", "120", "Level limited to full scale: "},
        {"", "-30", "Below one count: plays at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " level " + c.level);
        test_support::temp_dir dir;
        dir.file("renk.ini", TONE_SETTINGS);
        const test_support::run_result r = test_support::run_arenk(dir,
                                                                   std::string("expect \"File\"\n"
                                                                               "key T\n"
                                                                               "key T\n"
                                                                               "expect \"Start Tone\"\n"
                                                                               "key L\n"
                                                                               "key Ctrl-K\n"
                                                                               "text \"") + c.level + "\"\n"
                                                                   "key Enter\n"
                                                                   "key M\n"  // Once
                                                                   "key S\n"
                                                                   "expect \"Tone Off\" 30000\n"
                                                                   "expect \"Mode = Once\"\n"
                                                                   "log drawn.txt\n"
                                                                   "key Esc\n",
                                                                   c.args);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<logged_text> texts = logged_texts(test_support::read_file(dir.path + "/drawn.txt"));
        size_t off = 0;  // the last "Tone Off": the tone has ended
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].text.find("Tone Off") != std::string::npos) off = i;
        ASSERT_GT(off, 0u);
        int menu_bottom = 0, warning_y = -1;
        for (size_t i = off; i < texts.size(); ++i) {
            const logged_text& t = texts[i];
            if (t.text.rfind(c.warning, 0) == 0) warning_y = t.y;
            for (const char* row : {"Start Tone", "Mode = "})
                if (t.text.rfind(row, 0) == 0) menu_bottom = std::max(menu_bottom, t.y + 6);
        }
        ASSERT_GT(menu_bottom, 0) << "the tone menu reopened";
        EXPECT_GT(warning_y - 13, menu_bottom) << "the warning after the tone, below the menu";
    }
}

// "&Remove DC =": the simulated ear's transient artifacts (a decaying 40 Hz
// oscillation, random sign) leave a mean in each recording.  With "Yes"
// (the default) the read-out's DC is nil; switched to "No" it is the mean.
TEST(RenkToneKeys, RemoveDcTakesTheMeanOut) {
    test_support::temp_dir dir;
    dir.file("renk.ini", std::string(TONE_SETTINGS) + "level = 50\n");
    dir.file("sim.ini", "artifact_rate = 100\nartifact_size = 200\n");
    const test_support::run_result r = test_support::run_arenk(dir,
                                                               std::string(ONE_TONE) +
                                                               "expect \"Start Tone\"\n"
                                                               "key R\n"  // Remove DC: No
                                                               "key S\n"
                                                               "expect \"Tone Off\" 30000\n"
                                                               "expect \"Start Tone\"\n"
                                                               "log drawn.txt\n"
                                                               "key Esc\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = test_support::read_file(dir.path + "/drawn.txt");
    const std::vector<double> dc = logged_values(log, "DC val  = ");
    ASSERT_EQ(dc.size(), 2u) << log;
    EXPECT_LT(std::abs(dc[0]), 0.005) << "mPa, with the mean removed";
    EXPECT_GT(std::abs(dc[1]), 0.05) << "mPa, the artifacts' mean kept";
}

// The "v" form while the tone plays.  The loudspeaker sensitivity of the
// settings (10 V/Pa) is far from the simulated source's, so the first tone
// misses 65 dB SPL.  "REC1" takes the volts a meter reads at output A: for
// the working DA (the card's) that is the asked pressure times 10 V/Pa; the
// next tone then arrives at the level asked (the truth's microphone
// pressure).  "MIC" then takes 0.1 V as the microphone's reading: the AD
// sensitivity follows, and the next read-out of the same tone says 20 mPa
// (0.1 V at 5 V/Pa).  The run ends while a tone plays.
TEST(RenkToneKeys, CalibrationFormSetsTheWorkingSensitivities) {
    test_support::temp_dir dir;
    dir.file("renk.ini", std::string(TONE_SETTINGS) + "level = 65\n[SYSTEM]\nLS1_sensitivity = 10\n");
    dir.file("sim.ini", "truth = " + dir.path + "/truth.txt\nnoise_mic = off\nnoise_body = off\n");
    char meter[32];
    std::snprintf(meter, sizeof meter, "%.4f", std::pow(10, 65 / 20.0) * 2e-5 * 10);  // V rms at output A
    const std::string script = std::string(
                                   "expect \"File\"\n"
                                   "key T\n"
                                   "key T\n"
                                   "expect \"Start Tone\"\n"
                                   "key S\n"
                                   "expect \"RMS out\" 30000\n"
                                   "key v\n"
                                   "expect \"REC1 (V)\" 30000\n"
                                   "key 1\n"
                                   "key Ctrl-K\n"
                                   "text \"") + meter + "\"\n"
                               "key Enter\n"
                               "key Esc\n"
                               "expect \"RMS out\" 30000\n"
                               "key Esc\n"
                               "expect \"Tone Off\" 30000\n"
                               "expect \"Start Tone\"\n"
                               "key S\n"
                               "expect \"FFT lev\" 30000\n"
                               "key v\n"
                               "expect \"MIC (V)\" 30000\n"
                               "key m\n"
                               "key Ctrl-K\n"
                               "text \"0.1\"\n"
                               "key Enter\n"
                               "key Esc\n"
                               "expect \"RMS in\" 30000\n"
                               "key Esc\n"
                               "expect \"Tone Off\" 30000\n"
                               "expect \"Start Tone\"\n"
                               "log drawn.txt\n"
                               // the script ends while a tone plays: the program
                               // ends its tone and exits (it used to spin on the
                               // closed window's keys)
                               "key S\n"
                               "expect \"Tone   1\" 30000\n";
    const test_support::run_result r = test_support::run_arenk(dir, script);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = test_support::read_file(dir.path + "/drawn.txt");
    const test_support::truth t = test_support::read_truth(dir.path + "/truth.txt");
    const std::vector<std::string> tone = t.row("stimulus", "1");
    ASSERT_GE(tone.size(), 7u) << log;
    // The tones after REC1 (the truth is of the last run) at the level asked.
    EXPECT_NEAR(std::stod(tone[6]), 65, 0.3) << log;
    const std::vector<double> fft = logged_values(log, "FFT lev = ");
    ASSERT_GE(fft.size(), 3u) << log;
    EXPECT_GT(std::abs(fft.front() - 65), 3) << "the first tone, by the settings' LS1";
    // The read-out in mPa after MIC = 0.1 V: the last rms line of the run.
    size_t at = log.rfind("RMS in  = ");
    ASSERT_NE(at, std::string::npos);
    const size_t line_end = log.find('\n', at);
    const size_t next = log.find("        = ", line_end);
    ASSERT_NE(next, std::string::npos) << log;
    EXPECT_NEAR(std::atof(log.c_str() + next + 10), 20.0, 0.2) << log.substr(at, 200);
}
