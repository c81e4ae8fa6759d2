// Whole DPOAE tests by key script on the simulated ear: one condition per
// run, the .DAT line against the simulator's truth (the primaries at the
// microphone, the emission at 2F1-F2), the calibration file re-analysed by
// an independent reader against the truth's source transfers, and the
// abort path.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/caldata/test_util.h"
#include "tests/oae/dp_scripts.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/truth.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

constexpr const char* LIST =
    ";Items=1\n;Repeat=1\n    F2      F1      L2      L1       T   Noise     SNR\n"
    "%.2f %.2f   55.00   65.00    %.2f  -99.00   99.00\n";

using dp_scripts::SAVED_RUN;

// The numbers of the first data line of a result file.
std::vector<double> first_data_line(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream ls(line);
        std::vector<double> v;
        double x;
        while (ls >> x) v.push_back(x);
        if (v.size() >= 8) return v;
    }
    return {};
}

std::string only_file(const std::string& dir, const std::string& ext) {
    const std::string out = test_support::run_command("cd '" + dir + "' && ls *." + ext + " 2>/dev/null");
    return out.empty() ? "" : out.substr(0, out.find('\n'));
}

void set_up(const temp_dir& dir, double f2, double t, const std::string& sim) {
    char list[512];
    snprintf(list, sizeof list, LIST, f2, std::round(f2 / 1.22 / 15.625) * 15.625, t);
    dir.file("one.lst", list);
    dir.file("sobu.ini", "[DPOAE]\nlist=one.lst\nsweeps=16\n");
    dir.file("sim.ini", "truth = truth.txt\n" + sim);
}

TEST(DpoaeRun, OneConditionAgainstTheTruth) {
    struct tc {
        const char* name;
        double f2;
        const char* sim;
        bool quiet;
    };
    const tc cases[] = {
        {"2 kHz, no noise", 2000, "noise_mic = off\nnoise_body = off\n", true},
        {"2 kHz, default noise", 2000, "seed = 5\n", false},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        set_up(dir, c.f2, 2, c.sim);
        const auto r = test_support::run_asobu(dir, SAVED_RUN);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string dat = only_file(dir.path, "DAT");
        ASSERT_FALSE(dat.empty()) << "no result saved";
        const std::vector<double> v = first_data_line(read_file(dir.file(dat)));
        ASSERT_GE(v.size(), 8u);
        const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
        EXPECT_EQ(t.num("clipped_samples"), 0);
        // The primaries at the microphone: F1 on output 2 at 65, F2 on output 1 at 55.
        int primaries = 0;
        for (const auto& row : t.rows.at("stimulus")) {
            if (row.size() != 7) continue;
            const double f = std::stod(row[1]), level = std::stod(row[6]);
            if (std::fabs(f - v[0]) < 0.1) {
                EXPECT_NEAR(level, 55, 0.5) << "F2 at the microphone";
                primaries++;
            } else if (std::fabs(f - v[1]) < 0.1) {
                EXPECT_NEAR(level, 65, 0.5) << "F1 at the microphone";
                primaries++;
            }
        }
        EXPECT_EQ(primaries, 2);
        // The DP against the emission the simulator made.
        double truth_dp = 0;
        bool found = false;
        for (const auto& row : t.rows.at("emission"))
            if (row.size() == 5 && row[0] == "2f1-f2") {
                truth_dp = std::stod(row[4]);
                found = true;
            }
        ASSERT_TRUE(found);
        const double ldp = v[5], ndp = v[6];
        if (c.quiet) {
            EXPECT_NEAR(ldp, truth_dp, 0.2);
        } else {
            const double snr = ldp - ndp;
            EXPECT_NEAR(ldp, truth_dp, 20 * std::log10(1 + 3 * std::pow(10, -snr / 20))) << "SNR " << snr;
        }

        // The calibration file: the transfer of each source from its items,
        // computed here with numpy, against the truth's microphone transfers.
        const std::string cal = only_file(dir.path, "CAL");
        ASSERT_FALSE(cal.empty());
        dir.file("check.py",
                 "import sys, numpy as np, scipy.io as sio\n"
                 "d = sio.loadmat(sys.argv[1]); g = lambda k: d[k].flatten().astype(float)\n"
                 "n = int(g('npts')[0]); rate = g('rate')[0]; reps = g('reps')[0]; sets = g('sets')[0]\n"
                 "adsn = g('adsn')[0]; mpsn = g('mpsn')[0]; attn = g('attn')[0]\n"
                 "s = np.fft.rfft(g('stim') / 10 ** (attn / 20))\n"
                 "rows = [l.split() for l in open('truth.txt').read().split('[transfer]')[1].split('\\n')[2:]]\n"
                 "rows = [r for r in rows if len(r) > 4 and not r[0].startswith('[')]\n"
                 "worst = 0\n"
                 "for src in (1, 2):\n"
                 "    da = g('da%dsn' % src)[0]\n"
                 "    r = np.fft.rfft(g('cal%02d' % src) / (2 * reps * sets) / adsn / mpsn)\n"
                 "    h = r / (s / da)\n"
                 "    for row in rows:\n"
                 "        f = float(row[0])\n"
                 "        if f < 500 or f > 8000: continue\n"
                 "        k = int(round(f * n / rate))\n"
                 "        tr = complex(float(row[2 * src - 1]), float(row[2 * src]))\n"
                 "        worst = max(worst, abs(20 * np.log10(abs(h[k]) / abs(tr))))\n"
                 "print('%.4f' % worst)\n");
        if (!caltest::have_scipy()) continue;
        const std::string worst =
            test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON + " check.py " + cal);
        ASSERT_FALSE(worst.empty());
        EXPECT_LT(std::stod(worst), 0.3) << worst;
    }
}

TEST(DpoaeRun, F1AdjustRejectsEverySetAndEscAbortsUnsaved) {
    temp_dir dir;
    set_up(dir, 2000, 60, "");
    dir.file("one.lst", std::string(";F1_adjust=Yes\n") + read_file(dir.file("one.lst")));
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\n"
                                           "key T\n"
                                           "key D\n"
                                           "expect \"Checking Microphone Fit\" 60000\n"
                                           "key C\n"
                                           "expect \"Accept the Calibration ?\" 120000\n"
                                           "key y\n"
                                           "expect \"Adjust F1\" 60000\n"
                                           "key PgUp\n"
                                           "expect \"10 < 0\" 60000\n"
                                           "key Esc\n"
                                           "expect \"DPOAE test aborted!\" 60000\n"
                                           "key Enter\n"
                                           "expect \"Not Saved\" 60000\n");
    EXPECT_EQ(r.status, 0) << r.output;
    // Nothing accepted: no result file, the working file kept.
    EXPECT_TRUE(only_file(dir.path, "DAT").empty());
    EXPECT_TRUE(test_support::exists(dir.file("out.dat")));
}

TEST(DpoaeRun, F2AsksForRecalibrationAndNGoesOn) {
    temp_dir dir;
    set_up(dir, 2000, 60, "");
    dir.file("one.lst",
             ";Items=2\n;Repeat=1\n    F2      F1      L2      L1       T   Noise     SNR\n"
             "2000.00 1640.63   55.00   65.00   60.00  -99.00   99.00\n"
             "3000.00 2453.13   55.00   65.00    2.00  -99.00   99.00\n");
    // F2 while acquiring reaches the test (not the device list); No keeps
    // the calibration and measures the first condition again; N ends it.
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\n"
                                           "key T\n"
                                           "key D\n"
                                           "expect \"Checking Microphone Fit\" 60000\n"
                                           "key C\n"
                                           "expect \"Accept the Calibration ?\" 120000\n"
                                           "key y\n"
                                           "expect \"Sweep Sets\" 60000\n"
                                           "key F2\n"
                                           "expect \"Program paused for re-calibration\" 60000\n"
                                           "key n\n"
                                           "expect \"Sweep Sets\" 60000\n"
                                           "key N\n"
                                           "expect \"F1,F2=2453,3000\" 60000\n"
                                           "expect \"Save the file\" 120000\n"
                                           "key y\n"
                                           "expect \"Filename:\" 60000\n");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string dat = only_file(dir.path, "DAT");
    ASSERT_FALSE(dat.empty());
    EXPECT_NE(read_file(dir.file(dat)).find("\n3000.0 2453.1"), std::string::npos) << read_file(dir.file(dat));
}

}  // namespace
