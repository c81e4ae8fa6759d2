// arenk's hearing calibration as a user runs it, by key script under the
// headless host, in-process on the simulated ear: the checkfit, the
// recording of channel A, the question, the file and its name, the counter.
// The calibration that clips the microphone is refused, a declined one is
// redone, and the accepted table matches the truth's transfer of source 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>

#include "appshell/app_shell.h"
#include "appshell/panes.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "tests/caldata/test_util.h"
#include "tests/support/files.h"
#include "tests/support/truth.h"
#include "threshold/hearcal/hearcal.h"
#include "threshold/hearcal/ui/hearcal_ui.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/renk_settings.h"

namespace {

struct cal_run {
    float atten = 30;
    int device = 0;        // init_sound_device's status
    bool accepted = false;
    tone_calibration table;
    std::string name;
    double ad = 0, da = 0;
    int noted = 0;          // result lines handed to the session
    std::string noted_file, noted_stimulus;
    double noted_fz1 = 0;
};
cal_run g_run;

int note(const char* file, const char* stimulus, double fz1) {
    g_run.noted++;
    g_run.noted_file = file;
    g_run.noted_stimulus = stimulus;
    g_run.noted_fz1 = fz1;
    return 0;
}
double session_notch() { return 6000; }

// The part of arenk's start-up a calibration needs, then the calibration.
int calibration_main(int, char**) {
    renk_default_settings();
    g_renk_counters = renk_counters{};
    if (engine_setup(ENGINE_THRESHOLD) != DSP_OK) return 9;
    std::snprintf(g_renk_system.dsp_code, sizeof g_renk_system.dsp_code, "%s", "Simulated ear");
    g_renk_system.mp_sensitivity = 5;  // the simulated microphone
    g_renk_probe.atten = g_run.atten;
    g_renk_probe.sweeps = 16;
    g_renk_probe.sets = 4;
    screen_open();
    g_run.device = init_sound_device();
    renk_use_sensitivities();
    g_run.ad = g_renk_sens.ad;
    g_run.da = g_renk_sens.da1;
    lay_out_main_screen();
    g_hearcal = hearcal_memory{};
    g_hearcal.note_calibration = note;
    g_hearcal.session_notch = session_notch;
    g_channel_a_cal = tone_calibration{};
    if (g_run.device == DSP_OK) g_run.accepted = hearing_calibration();
    g_run.table = g_channel_a_cal;
    g_run.name = g_hearcal.file_name;
    dsp_run(1);
    screen_close();
    return 0;
}

struct HearcalRun : ::testing::Test {
    test_support::temp_dir dir;
    std::string cwd;
    void SetUp() override {
        static const int registered = io_register_backend(io_sim_backend());
        ASSERT_TRUE(registered == 0 || registered == 3) << registered;
        char buf[4096];
        ASSERT_TRUE(getcwd(buf, sizeof buf));
        cwd = buf;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        sim_set("latency", "0");
        sim_set("mic_sens", "5");
        ASSERT_EQ(sim_set("truth", (dir.path + "/truth.txt").c_str()), 0);
    }
    void TearDown() override {
        sim_set("truth", "none");
        g_screen = screen_state{};
        ASSERT_EQ(chdir(cwd.c_str()), 0);
    }
    int run(const std::string& script) {
        dir.file("run.txt", script);
        std::string a[] = {"arenk", "--headless", "--script", dir.path + "/run.txt"};
        char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), nullptr};
        return host_main(4, argv, calibration_main);
    }
};

TEST_F(HearcalRun, ADeclinedCalibrationIsRedoneAndTheAcceptedOneIsFiledAndMatchesTheTruth) {
    g_run = cal_run{};
    g_run.atten = 30;
    ASSERT_EQ(run("expect \"Check Microphone Fit\" 30000\n"
                  "expect \"fz1 =\" 30000\n"
                  "key C\n"
                  // No "probe.fnf": the load computation says so once per run.
                  "expect \"Can't open Thevenin source file-name file\" 60000\n"
                  "key Enter\n"
                  "expect \"Accept the Check Fit and Calibration?\" 60000\n"
                  "snap accept.png\n"
                  "key N\n"
                  "expect \"Check Microphone Fit\" 30000\n"
                  "key C\n"
                  "expect \"Accept the Check Fit and Calibration?\" 60000\n"
                  "key Y\n"
                  "expect \"Wrote calibration data to\" 30000\n"
                  "log drawn.txt\n"),
              0);
    ASSERT_EQ(g_run.device, DSP_OK);
    ASSERT_TRUE(g_run.accepted);
    // "%02d%c%02dH00.CAL": the first hearing calibration of the day.
    ASSERT_EQ(g_run.name.size(), 12u) << g_run.name;
    EXPECT_EQ(g_run.name.substr(5), "H00.CAL");
    EXPECT_TRUE(test_support::exists(dir.path + "/" + g_run.name));
    EXPECT_FALSE(test_support::exists(dir.path + "/out.cal"));
    EXPECT_EQ(test_support::read_file(dir.path + "/renk.cnt"), "    0     1     0\n");

    // The table in use against the truth's transfer of source 1 (Pa per
    // volt), in counts per sweep in per 16-bit count out.
    const test_support::truth t = test_support::read_truth(dir.path + "/truth.txt");
    ASSERT_EQ(t.num("clipped_samples"), 0);
    const tone_calibration& m = g_run.table;
    ASSERT_EQ(m.npts, 2048);
    const double scale = 5 * g_run.ad / g_run.da;
    int compared = 0;
    for (const auto& row : t.rows.at("transfer")) {
        const double f = std::stod(row[0]);
        if (f < 250 || f > 8000) continue;
        const int k = int(std::lround(f * m.npts / m.rate));
        if (std::fabs(k * m.rate / m.npts - f) > 0.01) continue;
        const double truth = std::abs(std::complex<double>(std::stod(row[1]), std::stod(row[2]))) * scale;
        EXPECT_NEAR(20 * std::log10(m.m[size_t(k)] / truth), 0, 0.5) << f << " Hz";
        compared++;
    }
    EXPECT_GT(compared, 100);

    // The file read back gives the same table, and its stimulus is the
    // attenuated one (30 dB below full scale at most).
    hearcal_file f;
    ASSERT_EQ(hearcal_read(g_run.name.c_str(), true, &f), HEARCAL_OK);
    ASSERT_EQ(f.recordings.size(), 1u);
    EXPECT_EQ(f.recordings[0].car[CAR_SWEEPS], 64);
    EXPECT_FLOAT_EQ(f.recordings[0].car[CAR_ATTEN_DB], 30);
    int peak = 0;
    for (int16_t v : f.recordings[0].stm) peak = std::max(peak, std::abs(int(v)));
    EXPECT_LE(peak, 1037);  // 32767 / 10^(30/20), rounded up
    EXPECT_GT(peak, 900);
    tone_calibration back;
    ASSERT_EQ(hearcal_table_of_file(f, 0, {}, {}, &back), 0);
    ASSERT_EQ(back.m.size(), m.m.size());
    for (size_t k = 8; k < back.m.size(); k += 31) EXPECT_NEAR(back.m[k] / m.m[k], 1, 1e-6) << k;

    // The session got the lines of this calibration once, with the fz1 of
    // the check: the deepest point of source 1's transfer in the truth
    // between MinFz and MaxFz (3 and 13 kHz by default); the check's sweep
    // is flat there, so the response's minimum is the transfer's.
    EXPECT_EQ(g_run.noted, 1);
    EXPECT_EQ(g_run.noted_file, g_run.name);
    EXPECT_EQ(g_run.noted_stimulus, "~lsw");
    double deepest = 0, least = INFINITY;
    for (const auto& row : t.rows.at("transfer")) {
        const double f = std::stod(row[0]);
        const double a = std::abs(std::complex<double>(std::stod(row[1]), std::stod(row[2])));
        if (f >= 3000 && f <= 13000 && a < least) least = a, deepest = f;
    }
    EXPECT_NEAR(g_run.noted_fz1, deepest, 2 * m.rate / m.npts) << deepest;

    // What the screen said, in order.
    const std::string drawn = test_support::read_file(dir.path + "/drawn.txt");
    for (const char* text : {"Check Microphone Fit", "Stimulus: ~lsw", "Attenu: 30.0 dB", "fz1 =", " hobl =  4243 chng=",
                             "Calibrate channel A ...", "Sweep Sets", "Remaining =",
                             "Finished recording calibration data.", "Wrote calibration data to"})
        EXPECT_NE(drawn.find(text), std::string::npos) << text;
}

TEST_F(HearcalRun, ACalibrationThatClipsTheMicrophoneIsNotUsed) {
    // 10 dB (the default) drives the simulated microphone past full scale:
    // a table from it would be too small and every tone too loud.
    g_run = cal_run{};
    g_run.atten = 10;
    ASSERT_EQ(run("expect \"Check Microphone Fit\" 30000\n"
                  "key C\n"
                  "expect \"The microphone input clipped:\" 60000\n"
                  "snap clipped.png\n"
                  "key Enter\n"
                  "expect \"Check Microphone Fit\" 30000\n"
                  "key Esc\n"
                  "wait 200\n"),
              0);
    ASSERT_EQ(g_run.device, DSP_OK);
    EXPECT_FALSE(g_run.accepted);
    EXPECT_TRUE(g_run.table.m.empty());
    EXPECT_TRUE(g_run.name.empty());
    EXPECT_FALSE(test_support::exists(dir.path + "/renk.cnt"));
    EXPECT_EQ(g_run.noted, 0);
    EXPECT_GT(test_support::read_truth(dir.path + "/truth.txt").num("clipped_samples"), 0);
}

}  // namespace
