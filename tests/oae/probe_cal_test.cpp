// Test > Probe and Test > Cavity by key script on the simulated cavities:
// a whole probe calibration against the simulator's truth (lengths; the
// source file read by an independent Python reader that predicts a cavity
// the fit never saw, recorded by Test > Cavity), the refusal of more than
// 8 cavities, an aborted recording, the append to a load file that cannot
// take it, and the outside stepper program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "oae/probe/probe.h"
#include "tests/caldata/test_util.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/truth.h"

namespace {

using test_support::read_file;
using test_support::run_command;
using test_support::temp_dir;

// Cavities 1..5 are fitted; 6 (3.4 cm) is left for Test > Cavity.
constexpr const char* SIM_CAVITIES = "truth = truth.txt\ncavity_lengths = 1.2 1.6 2.2 2.9 4 3.4\n";

// The DPOAE calibration values the recording uses: 30 dB keeps the smallest
// cavities below the microphone's clipping with "~lsw".  Niter = 300: the
// length fit of five cavities needs 130 to 190 simplex iterations from the
// echo estimates, more than the default 100.
std::string settings(int ncav, int nsrc = 2) {
    return "[SYSTEM]\nDSP_code=Simulated cavities\n[DPOAE]\natten=30\n[PROBE]\nNiter=300\nNcav=" +
           std::to_string(ncav) + "\nNsrc=" + std::to_string(nsrc) + "\n";
}

// Check, both sources, accepted, for cavity `i` of `n` (the probe moved first).
std::string cavity_keys(int i, int n, int sim_cavity = 0) {
    std::ostringstream s;
    s << "sim cavity " << (sim_cavity ? sim_cavity : i) << "\n"
      << "expect \"Cavity #" << i << " of " << n << "\" 60000\n"
      << "expect \"Checking Microphone Fit\" 60000\n"
      << "key C\n"
      << "expect \"Accept the Calibration ?\" 120000\n";
    return s.str();
}

std::vector<std::string> files_with(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    for (const std::string& n : test_support::dir_names(dir))
        if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

struct prediction {
    std::vector<double> lengths[2];
    double worst_db[2] = {99, 99};
    int bins[2] = {0, 0};
};

prediction parse_prediction(const std::string& out) {
    prediction p;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string w;
        ls >> w;
        if (w == "lengths") {
            int s = 0;
            while (ls >> w) {
                if (w == ";") s = 1;
                else p.lengths[s].push_back(std::atof(w.c_str()));
            }
        } else if (w == "source") {
            int s = 0;
            std::string k1, k2;
            ls >> s >> k1 >> p.worst_db[s - 1] >> k2 >> p.bins[s - 1];
        }
    }
    return p;
}

}  // namespace

// Five cavities (the first declined once and measured again), the source
// computed, then the sixth cavity recorded by Test > Cavity with the
// source file picked for its load.  With and without microphone noise.
TEST(ProbeCalibration, WholeRunAgainstTheTruth) {
    if (!caltest::have_scipy()) GTEST_SKIP() << "no scipy";
    struct tc {
        const char* name;
        const char* sim;
    };
    const tc cases[] = {
        {"no noise", "noise_mic = off\nnoise_body = off\n"},
        {"default noise", "seed = 7\n"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.file("sobu.ini", settings(5));
        dir.file("sim.ini", std::string(SIM_CAVITIES) + c.sim);
        std::string script = "expect \"File\"\nkey T\nkey P\n";
        script += cavity_keys(1, 5) + "key n\n";   // declined: the same cavity again
        script += "expect \"Cavity #1 of 5\" 60000\nexpect \"Checking Microphone Fit\" 60000\nkey C\n"
                  "expect \"Accept the Calibration ?\" 120000\nkey y\n";
        for (int i = 2; i <= 5; ++i) script += cavity_keys(i, 5) + "key y\n";
        script += "expect \"Wrote Thevenin source\" 300000\nsnap probe.png\n";
        // View pages through the cavities with their fitted results.
        script += "key V\nexpect \"Cavity #1:\" 60000\nkey Tab\nexpect \"Cavity #2:\" 60000\n"
                  "expect \"errors =\" 60000\nsnap view.png\nkey Esc\n";
        script += "sim cavity 6\nkey T\nkey C\nexpect \"Cavity #1 of 1\" 60000\nkey C\n"
                  "expect \"Accept the Calibration ?\" 120000\nkey y\n"
                  "expect \"Select THS file and press enter.\" 60000\nkey Enter\n"
                  "expect \"Wrote Thevenin load\" 60000\nsnap cavity.png\n";
        const auto r = test_support::run_asobu(dir, script);
        ASSERT_EQ(r.status, 0) << r.output;

        const auto prb = files_with(dir.path, ".PRB"), ths = files_with(dir.path, ".THS"),
                   cal = files_with(dir.path, ".CAL"), thl = files_with(dir.path, ".THL");
        ASSERT_EQ(prb.size(), 1u);
        ASSERT_EQ(ths.size(), 1u);
        ASSERT_EQ(cal.size(), 1u);
        EXPECT_EQ(thl.size(), 1u);
        // Both names from the probe counter, the second after the first.
        EXPECT_LT(prb[0].substr(0, 9), cal[0].substr(0, 9));
        const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
        EXPECT_EQ(t.num("clipped_samples"), 0);
        EXPECT_EQ(t.num("cavity"), 6);
        std::vector<double> truth_len;
        {
            std::istringstream in(t.keys.at("cavity_lengths"));
            double v;
            while (in >> v) truth_len.push_back(v);
        }
        ASSERT_EQ(truth_len.size(), 6u);

        const std::string out = test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON + " " +
                                                          PIRL_SOURCE_DIR "/tests/support/ths_predict.py " + ths[0] +
                                                          " " + cal[0] + " " + std::to_string(truth_len[5]) +
                                                          " 0.8 25 2>&1");
        const prediction p = parse_prediction(out);
        for (int s = 0; s < 2; ++s) {
            ASSERT_EQ(p.lengths[s].size(), 5u) << out;
            for (size_t j = 0; j < 5; ++j)
                EXPECT_NEAR(p.lengths[s][j], truth_len[j], 0.01 * truth_len[j]) << "source " << s << " cavity " << j;
            EXPECT_GT(p.bins[s], 300) << out;
            // Read back and predicted with the exact (Bessel) tube and textbook
            // air, the worst bin, at the edge of a quarter-wave notch: within
            // 0.5 dB.
            EXPECT_LT(p.worst_db[s], 0.5) << "sixth cavity predicted from the source file, source " << s + 1
                                          << "\n" << out;
        }
        // The counter follows the two names used.
        const std::string cnt = read_file(dir.file("sobu.cnt"));
        int counts[4] = {0, 0, 0, 0};
        ASSERT_EQ(sscanf(cnt.c_str(), "%d %d %d %d", &counts[0], &counts[1], &counts[2], &counts[3]), 4);
        EXPECT_EQ(counts[3], 2);
    }
}

// The screen of the source computation at every size: the status "Wrote
// Thevenin source file ..." lies inside the bottom rows of the calibration
// text panel (not across the plots), and the band between the menu bar and
// the calibration panels holds nothing of the recording ("Cavity #2 of 2"),
// nor, in the viewer, of the main screen's information pane.
TEST(ProbeCalibration, ComputationScreenAtEverySize) {
    const int widths[] = {640, 800, 1024};
    for (int w : widths) {
        SCOPED_TRACE(w);
        const int h = w * 3 / 4, row = 19, split = w * 3 / 10;  // the font's row; the text panel's right edge + 2
        temp_dir dir;
        dir.file("sobu.ini", settings(2));
        dir.file("sim.ini", std::string(SIM_CAVITIES) + "noise_mic = off\n");
        const std::string script = "expect \"File\"\nkey T\nkey P\n" + cavity_keys(1, 2) + "key y\n" +
                                   cavity_keys(2, 2) + "key y\n" +
                                   "expect \"Wrote Thevenin source\" 300000\nwait 200\nsnap probe.png\nlog log.txt\n"
                                   // Test > Tone draws info_pane; the viewer opened from there.
                                   "key T\nkey e\nexpect \"Start Tone\"\nkey Esc\n"
                                   "key V\nexpect \"Cavity #1:\" 60000\nwait 200\nsnap view.png\n";
        const auto r = test_support::run_asobu(dir, script, "-r" + std::to_string(w));
        ASSERT_EQ(r.status, 0) << r.output;

        std::istringstream log(read_file(dir.file("log.txt")));
        std::string line;
        int shown = 0;
        while (std::getline(log, line)) {
            int x = 0, y = 0, n = 0;
            if (sscanf(line.c_str(), "%d %d %n", &x, &y, &n) != 2) continue;
            const std::string text = line.substr(size_t(n));
            if (text.find("Wrote Thevenin source") == std::string::npos &&
                (shown == 0 || text.find(".THS") == std::string::npos))
                continue;
            ++shown;
            EXPECT_GE(x, 0) << line;
            EXPECT_LE(x + 8 * int(text.size()), split - 2) << "status beyond the text panel: " << line;
            EXPECT_GT(y, h - 1 - 3 * row) << "status above the panel's bottom rows: " << line;
        }
        EXPECT_GT(shown, 0);
        char band_rows[48];
        snprintf(band_rows, sizeof band_rows, " 0 %d %d %d", row + 1, w - 1, 2 * row - 1);
        for (const char* png : {"probe.png", "view.png"}) {
            const std::string band = run_command("/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/oae/png_region.py' '" +
                                                 dir.file(png) + "'" + std::string(band_rows));
            ASSERT_NE(band.find(' '), std::string::npos) << band;
            EXPECT_EQ(band.substr(band.find(' ') + 1), "0\n") << "left between the menu bar and the panels: " << png;
        }
    }
}

// Refused before anything is recorded; an abort keeps the cavities
// accepted so far and computes nothing.
TEST(ProbeCalibration, RefusalsAndAborts) {
    struct tc {
        const char* name;
        int ncav;
        std::string keys;
        const char* shown;
        int cavities_in_file;   // -1: no file at all
    };
    const tc cases[] = {
        {"nine cavities", 9, "", "Too many cavities: ncav = 9 > 8", -1},
        {"Esc in the second check", 3, cavity_keys(1, 3) + "key y\n" + "sim cavity 2\nexpect \"Cavity #2 of 3\" 60000\n"
                                       "expect \"Checking Microphone Fit\" 60000\nkey Esc\n",
         ">>> Calibration Aborted.", 1},
        {"Esc while measuring the second", 3, cavity_keys(1, 3) + "key y\n" +
                                                  "sim cavity 2\nexpect \"Cavity #2 of 3\" 60000\n"
                                                  "expect \"Checking Microphone Fit\" 60000\nkey C\nkey Esc\n"
                                                  "expect \"Calibration has been aborted\" 60000\nkey Enter\n",
         ">>> Calibration Aborted.", 1},
        {"Esc in the first check", 3, "expect \"Checking Microphone Fit\" 60000\nkey Esc\n",
         ">>> Calibration Aborted.", -1},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.file("sobu.ini", settings(c.ncav));
        dir.file("sim.ini", std::string(SIM_CAVITIES) + "noise_mic = off\n");
        const std::string script = "expect \"File\"\nkey T\nkey P\n" + c.keys + "expect \"" + c.shown +
                                   "\" 60000\nwait 200\nlog log.txt\n";
        const auto r = test_support::run_asobu(dir, script);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string log = read_file(dir.file("log.txt"));
        if (c.ncav > 8) {
            EXPECT_EQ(log.find("Cavity #1"), std::string::npos) << "recorded before refusing";
        }
        EXPECT_TRUE(files_with(dir.path, ".THS").empty());
        EXPECT_FALSE(test_support::exists(dir.file("ths1.txt")));
        EXPECT_EQ(log.find("Reading pressures"), std::string::npos) << "computed after an abort";
        const auto prb = files_with(dir.path, ".PRB");
        if (c.cavities_in_file < 0) {
            EXPECT_TRUE(prb.empty());
            continue;
        }
        ASSERT_EQ(prb.size(), 1u) << "the partial file is kept";
        const std::string path = dir.file(prb[0]);
        for (int k = 0; k < c.cavities_in_file; ++k)
            EXPECT_NE(read_calibration(path.c_str(), k), CAL_READ_FAILED) << "cavity " << k;
        EXPECT_EQ(read_calibration(path.c_str(), c.cavities_in_file), CAL_READ_FAILED);
        // Nothing was counted: no sobu.cnt written.
        EXPECT_FALSE(test_support::exists(dir.file("sobu.cnt")));
    }
}

// Test > Cavity leaves a remembered load file; a one-source recording is
// appended to it once (its second recording); a second append finds a file
// that cannot take it: said with its name, the file left as it was.
TEST(ProbeCalibration, AppendToTheLoadFile) {
    temp_dir dir;
    dir.file("sobu.ini", settings(5, 1));
    dir.file("sim.ini", std::string(SIM_CAVITIES) + "noise_mic = off\n");
    std::string script = "expect \"File\"\nkey T\nkey C\n" + cavity_keys(1, 1) + "key y\n" +
                         "expect \"Select THS file and press enter.\" 60000\nkey Esc\n";
    for (int run = 0; run < 2; ++run) {
        script += "key T\nkey P\nexpect \"Calibrate source ?\" 60000\nkey n\n" + cavity_keys(1, 1, 2 + run) + "key y\n";
        script += "expect \"Calibrate load ?\" 60000\nkey n\nexpect \"Append to load file ?\" 60000\nkey y\n";
        script += run == 0 ? "expect \"Select THS file and press enter.\" 60000\nkey Esc\n"
                           : "expect \"Can't append to load file\" 60000\nsnap append.png\nlog log.txt\n";
    }
    const auto r = test_support::run_asobu(dir, script);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto cal = files_with(dir.path, ".CAL");
    ASSERT_EQ(cal.size(), 3u);
    const std::string log = read_file(dir.file("log.txt"));
    const size_t at = log.find("Can't append to load file");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find(cal[0], at), std::string::npos) << "the load file is named";
    // The load file: its own recording and the first appended one.
    const std::string path = dir.file(cal[0]);
    ASSERT_NE(read_calibration(path.c_str(), 0), CAL_READ_FAILED);
    EXPECT_EQ(g_cal.nsrc, 1);
    EXPECT_EQ(g_cal.nadc, 2);
    EXPECT_EQ(g_cal.resp[1].size(), size_t(g_cal.npts));
    EXPECT_EQ(read_calibration(path.c_str(), 1), CAL_READ_FAILED);
    EXPECT_TRUE(files_with(dir.path, ".THL").empty());
}

// The stepper: a setting naming an executable asks its question; Yes starts
// it without a shell (a path with blanks and quotes), stdin /dev/null, and
// the Probe action ends; unset, nothing is asked and the calibration starts.
TEST(ProbeCalibration, Stepper) {
    struct tc {
        const char* name;
        bool set;
        const char* answer;
        bool started;
    };
    const tc cases[] = {
        {"set, Yes", true, "y", true},
        {"set, No", true, "n", false},
        {"unset", false, "", false},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.file("sobu.ini", settings(5));
        dir.file("sim.ini", std::string(SIM_CAVITIES) + "noise_mic = off\n");
        const std::string stepper = dir.file("my \"step\" 'per'.sh");
        dir.file("my \"step\" 'per'.sh",
                 "#!/bin/sh\nreadlink /proc/$$/fd/0 > \"$(dirname \"$0\")/marker.tmp\"\n"
                 "mv \"$(dirname \"$0\")/marker.tmp\" \"$(dirname \"$0\")/marker\"\n");
        ASSERT_EQ(chmod(stepper.c_str(), 0755), 0);
        std::string script = "expect \"File\"\nkey T\nkey P\n";
        if (c.set) script += "expect \"Launch TULP Stepper?\" 60000\nkey " + std::string(c.answer) + "\n";
        if (!c.started) script += "expect \"Cavity #1 of 5\" 60000\n";
        script += "log log.txt\n";
        // The environment value is quoted for the shell that run_asobu uses.
        std::string env;
        if (c.set) env = "PIRL_STEPPER1='" + dir.path + "/my \"step\" '\\''per'\\''.sh'";
        const auto r = test_support::run_asobu(dir, script, "", env);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string log = read_file(dir.file("log.txt"));
        EXPECT_EQ(log.find("Launch TULP Stepper?") != std::string::npos, c.set);
        if (c.started) {
            ASSERT_TRUE(test_support::exists(dir.file("marker")));
            EXPECT_EQ(read_file(dir.file("marker")), "/dev/null\n");
            EXPECT_EQ(log.find("Cavity #1"), std::string::npos) << "the action goes on after the stepper";
        } else {
            EXPECT_FALSE(test_support::exists(dir.file("marker")));
        }
    }
}

// Which settings name a stepper, and the start itself (its exit status
// comes back; a path that cannot be executed is not started).
TEST(ProbeCalibration, StepperPathAndSpawn) {
    temp_dir dir;
    dir.file("plain", "not a program\n");
    dir.file("run.sh", "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(chmod(dir.file("run.sh").c_str(), 0755), 0);
    struct tc {
        const char* name;
        std::string value;   // "" unset
        bool named;
    };
    const tc cases[] = {
        {"unset", "", false},
        {"missing", dir.file("nothing"), false},
        {"directory", dir.path, false},
        {"not executable", dir.file("plain"), false},
        {"executable", dir.file("run.sh"), true},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value.empty()) unsetenv("PIRL_STEPPER_TEST");
        else setenv("PIRL_STEPPER_TEST", c.value.c_str(), 1);
        EXPECT_EQ(stepper_path("PIRL_STEPPER_TEST"), c.named ? c.value : std::string());
    }
    unsetenv("PIRL_STEPPER_TEST");
    int status = -1;
    ASSERT_EQ(stepper_spawn_and_wait(dir.file("run.sh"), nullptr, &status), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(stepper_spawn_and_wait(dir.file("nothing"), nullptr, &status), -1);
}
