// DPOAE stimuli in whole headless runs on the simulated ear, against the
// simulator's truth: through the in-ear calibration of the run, primaries
// requested in dB SPL reach the microphone at the requested levels from
// 0.5 to 8 kHz; a "V" request drives exactly that voltage; a request the
// source cannot give is limited to full scale and said on screen; an
// overflowing noise band is lowered with a box per step.  The calibration's
// own paths: the timed check accepts without asking, "&File" picks instead
// of measuring, "SL" asks each threshold once, and a re-calibration given up
// halfway keeps the whole old calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/truth.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

constexpr double BIN_HZ = 15.625;   // 32000 Hz / 2048 points, the default grid
constexpr const char* HEADING = "    F2      F1      L2      L1       T   Noise     SNR\n";

struct primary_pair {
    double f2, f1;
};

double on_grid(double f) { return std::round(f / BIN_HZ) * BIN_HZ; }

// The list line of one condition: F2, F1, L2, L1, T, no stop criteria.
std::string list_line(const primary_pair& p, double l2, double l1, double t) {
    char line[160];
    snprintf(line, sizeof line, "%.2f %.2f %.2f %.2f %.2f -99.00 99.00\n", p.f2, p.f1, l2, l1, t);
    return line;
}

// The stimulus line the test draws when condition p starts.
std::string started(const primary_pair& p) {
    char text[80];
    snprintf(text, sizeof text, "F1,F2=%.0f,%.0f", p.f1, p.f2);
    return text;
}

// Start, check, calibration accepted; the conditions follow.
constexpr const char* CALIBRATED =
    "expect \"File\"\n"
    "key T\n"
    "key D\n"
    "expect \"Checking Microphone Fit\" 60000\n"
    "key C\n"
    "expect \"Accept the Calibration ?\" 120000\n"
    "key y\n";

// The [stimulus] row of output `channel` (1: source 1, F2; 2: source 2, F1) at f.
struct tone_row {
    bool found = false;
    std::complex<double> volts, pa;
    double db = 0;
};
tone_row tone(const test_support::truth& t, int channel, double f) {
    tone_row r;
    auto it = t.rows.find("stimulus");
    if (it == t.rows.end()) return r;
    for (const auto& row : it->second) {
        if (row.size() != 7 || std::stoi(row[0]) != channel || std::fabs(std::stod(row[1]) - f) > 0.01) continue;
        r.found = true;
        r.volts = {std::stod(row[2]), std::stod(row[3])};
        r.pa = {std::stod(row[4]), std::stod(row[5])};
        r.db = std::stod(row[6]);
    }
    return r;
}

TEST(DpStimulusRun, PrimariesAt65And55DbSplReachTheMicrophoneFrom500HzTo8kHz) {
    // F2 / F1 = 1.22 across the band, and one narrow pair that takes source 2
    // (F1) to 8 kHz as well.
    std::vector<primary_pair> pairs;
    for (double f2 : {625.0, 1000.0, 1500.0, 2000.0, 3000.0, 4000.0, 5000.0, 6000.0, 7000.0, 8000.0})
        pairs.push_back({f2, on_grid(f2 / 1.22)});
    pairs.push_back({8500, 8000});
    std::string list = ";Items=" + std::to_string(pairs.size()) + "\n;Repeat=1\n" + HEADING;
    for (const primary_pair& p : pairs) list += list_line(p, 55, 65, 8);
    temp_dir dir;
    dir.file("band.lst", list);
    dir.file("sobu.ini", "[DPOAE]\nlist=band.lst\nsweeps=16\n");
    dir.file("sim.ini", "truth = cal.txt\nseed = 11\n");
    // Each condition is one engine run; the simulator writes its truth when
    // the run stops, so the truth file is renamed for each condition as soon
    // as the condition has started (it runs for several buffers after that).
    std::string script = CALIBRATED;
    for (size_t i = 0; i < pairs.size(); ++i)
        script += "expect \"" + started(pairs[i]) + "\" 120000\nsim truth t" + std::to_string(i) + ".txt\n";
    script += "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\n";
    const auto r = test_support::run_asobu(dir, script);
    ASSERT_EQ(r.status, 0) << r.output;

    double worst = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const primary_pair& p = pairs[i];
        char trace[64];
        std::snprintf(trace, sizeof trace, "F2 %g F1 %g", double(p.f2), double(p.f1));
        SCOPED_TRACE(trace);
        std::string truth_name = "t";
        truth_name += std::to_string(i);
        truth_name += ".txt";
        const test_support::truth t = test_support::read_truth(dir.file(truth_name));
        EXPECT_EQ(t.num("clipped_samples"), 0);
        const tone_row f2 = tone(t, 1, p.f2), f1 = tone(t, 2, p.f1);
        ASSERT_TRUE(f2.found && f1.found) << read_file(dir.file(truth_name)).substr(0, 2000);
        // The level at the microphone is the truth's own figure; recompute it
        // from the pressure as well (RMS of a cosine of that amplitude).
        EXPECT_NEAR(f2.db, 20 * std::log10(std::abs(f2.pa) / std::sqrt(2.0) / 2e-5), 0.01);
        if (p.f2 <= 8000) {
            EXPECT_NEAR(f2.db, 55, 0.2) << "F2 at the microphone";
            worst = std::max(worst, std::fabs(f2.db - 55));
        }
        EXPECT_NEAR(f1.db, 65, 0.2) << "F1 at the microphone";
        worst = std::max(worst, std::fabs(f1.db - 65));
    }
    std::printf("worst primary level error at the microphone: %.3f dB\n", worst);
}

TEST(DpStimulusRun, VoltsUnitDrivesTheRequestedVoltage) {
    const primary_pair p{2000, on_grid(2000 / 1.22)};
    temp_dir dir;
    dir.file("v.lst", ";Items=1\n;Repeat=1\n;Level_Unit=V\n" + std::string(HEADING) + list_line(p, 0.05, 0.1, 2));
    dir.file("sobu.ini", "[DPOAE]\nlist=v.lst\nsweeps=16\n");
    dir.file("sim.ini", "truth = truth.txt\n");
    const auto r = test_support::run_asobu(
        dir, std::string(CALIBRATED) + "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
    const tone_row f2 = tone(t, 1, p.f2), f1 = tone(t, 2, p.f1);
    ASSERT_TRUE(f1.found && f2.found) << read_file(dir.file("truth.txt")).substr(0, 2000);
    // Peak volts at the converter outputs; one 16-bit count is 2.56 / 32767 V.
    EXPECT_NEAR(std::abs(f1.volts), 0.100, 1e-4);
    EXPECT_NEAR(std::abs(f2.volts), 0.050, 1e-4);
}

TEST(DpStimulusRun, LevelsTheSourceCannotGiveAreLimitedAndSaidOnScreen) {
    const primary_pair p{2000, on_grid(2000 / 1.22)};
    struct tc {
        const char* name;
        const char* list_head;   // keys before the heading
        double l1;
        const char* keys;        // after the condition started
        double asked;            // dB SPL asked of F1 in the end
    };
    // Source 2 gives at most about 82 dB SPL at 1.6 kHz in the simulated
    // ear (2.56 V full scale); 65 dB is reached.
    const tc cases[] = {
        {"a 130 dB SPL primary", "", 130, "", 130},
        {"F1-adjust raised past full scale", ";F1_adjust=Yes\n", 65,
         "key PgUp\nexpect \"10 < 0\" 60000\nkey PgUp\nexpect \"20 < 0\" 60000\nkey PgUp\n", 95},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        dir.file("hi.lst", std::string(";Items=1\n;Repeat=1\n") + c.list_head + HEADING + list_line(p, 55, c.l1, 30));
        dir.file("sobu.ini", "[DPOAE]\nlist=hi.lst\nsweeps=16\n");
        dir.file("sim.ini", "truth = truth.txt\n");
        const auto r = test_support::run_asobu(dir, std::string(CALIBRATED) + "expect \"" + started(p) +
                                                        "\" 60000\n" + c.keys + "expect \"level not reached: F1 \" 60000\nsnap limited.png\n"
                                                        // two sets judged ("accepted / buffers"): the
                                                        // engine has played the stimulus steadily
                                                        "expect \" / \" 60000\nexpect \" / \" 60000\nkey Esc\n"
                                                        "expect \"DPOAE test aborted!\" 60000\nkey Enter\n");
        ASSERT_EQ(r.status, 0) << r.output;
        // What was played: source 2 at full scale, never beyond it.
        const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
        const tone_row f1 = tone(t, 2, p.f1);
        ASSERT_TRUE(f1.found) << read_file(dir.file("truth.txt")).substr(0, 6000);
        const double full_scale = t.num("da_fullscale");
        ASSERT_TRUE(std::isfinite(full_scale));
        EXPECT_LE(std::abs(f1.volts), full_scale * 1.0001);
        EXPECT_GT(std::abs(f1.volts), 2.0);
        EXPECT_LT(f1.db, c.asked - 5);
    }
}

}  // namespace

namespace {

std::vector<std::string> cal_files(const temp_dir& dir) {
    std::vector<std::string> out;
    for (const std::string& n : test_support::dir_names(dir.path))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".CAL") out.push_back(n);
    return out;
}

// The number of times `text` occurs in a screen text log.
int drawn(const std::string& log, const std::string& text) {
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
}

void one_condition_set_up(const temp_dir& dir, const std::string& head, double l2, double l1) {
    const primary_pair p{2000, on_grid(2000 / 1.22)};
    dir.file("one.lst", ";Items=1\n" + head + HEADING + list_line(p, l2, l1, 2));
    dir.file("sobu.ini", "[DPOAE]\nlist=one.lst\nsweeps=16\n");
    dir.file("sim.ini", "truth = truth.txt\n");
}

}  // namespace

TEST(DpCalibrationRun, ACheckWithATimeAcceptsWithoutAskingAndFilesUnderAnAutomaticName) {
    temp_dir dir;
    one_condition_set_up(dir, ";Repeat=1\n", 55, 65);
    // CheckFit Time set from the check's own Options form, then Continue.
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\nkey T\nkey D\n"
                                           "expect \"Checking Microphone Fit\" 60000\n"
                                           "key O\nexpect \"Stimuli...\" 60000\nkey S\n"
                                           "expect \"CheckFit Time\" 60000\nkey T\nkey Ctrl-K\ntext \"1\"\nkey Enter\n"
                                           "key Esc\nkey Esc\nkey C\n"
                                           "expect \"Finished both channels.\" 120000\n"
                                           "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\n"
                                           "log log.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(drawn(read_file(dir.file("log.txt")), "Accept the Calibration ?"), 0);
    const std::vector<std::string> cals = cal_files(dir);
    ASSERT_EQ(cals.size(), 1u);
    // "%02d%c%02dD%02d.CAL": year, month letter, day, "D", number.
    EXPECT_EQ(cals[0].size(), 12u);
    EXPECT_EQ(cals[0][5], 'D') << cals[0];
    EXPECT_NE(read_file(dir.file("log.txt")).find("Calibration file: " + cals[0]), std::string::npos)
        << "the calibration in use is named";
}

TEST(DpCalibrationRun, FileModePicksACalibrationInsteadOfMeasuring) {
    temp_dir dir;
    one_condition_set_up(dir, ";Repeat=1\n", 55, 65);
    // A calibration measured and accepted in an earlier session.
    auto r = test_support::run_asobu(dir, std::string(CALIBRATED) +
                                              "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> before = cal_files(dir);
    ASSERT_EQ(before.size(), 1u);
    // "&File" in the check picks it; the next test of the session picks again.
    const std::string pick = "expect \"" + before[0] + "\" 60000\nkey Enter\n"
                             "expect \"Calibration in use: from its file\" 60000\n"
                             "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\n";
    r = test_support::run_asobu(dir, "expect \"File\"\nkey T\nkey D\nexpect \"Checking Microphone Fit\" 60000\nkey F\n" +
                                         pick +
                                         "key T\nkey D\nexpect \"Checking Microphone Fit\" 60000\nkey C\n" + pick +
                                         "log log.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = read_file(dir.file("log.txt"));
    EXPECT_EQ(drawn(log, "Calibrating source"), 0) << "nothing measured";
    EXPECT_EQ(drawn(log, "Calibration file: " + before[0]), 2);
    EXPECT_EQ(cal_files(dir), before);
}

TEST(DpCalibrationRun, SensationLevelAsksEachThresholdOnceAndAddsIt) {
    temp_dir dir;
    // 35 / 45 dB SL over thresholds of 20 dB SPL: 55 / 65 dB SPL; the list
    // runs twice and the thresholds are asked once.
    one_condition_set_up(dir, ";Repeat=2\n;Level_Unit=SL\n", 35, 45);
    const primary_pair p{2000, on_grid(2000 / 1.22)};
    const auto r = test_support::run_asobu(
        dir, std::string(CALIBRATED) +
                 "expect \"Threshold at 2000 Hz (dB SPL) = \" 60000\ntext \"20\"\nkey Enter\n"
                 "expect \"Threshold at 1641 Hz (dB SPL) = \" 60000\ntext \"20\"\nkey Enter\n"
                 "expect \"" + started(p) + "\" 60000\n"
                 "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\nlog log.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(drawn(read_file(dir.file("log.txt")), "Threshold at"), 2);
    const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
    const tone_row f2 = tone(t, 1, p.f2), f1 = tone(t, 2, p.f1);
    ASSERT_TRUE(f1.found && f2.found);
    EXPECT_NEAR(f2.db, 55, 0.2);
    EXPECT_NEAR(f1.db, 65, 0.2);
}

TEST(DpStimulusRun, AnOverflowingNoiseBandIsLoweredWithABoxEachStepAndSaid) {
    temp_dir dir;
    const primary_pair p{2000, on_grid(2000 / 1.22)};
    // A band from 1 to 4 kHz asked at 100 dB SPL: limited to the headroom
    // beside F2, its peaks then pass full scale.
    dir.file("one.lst", ";Items=1\n;Repeat=1\n;Suppressor=BPN\n" + std::string(HEADING) +
                            "2000.00 1640.63 55.00 65.00 2.00 -99.00 99.00 1000.00 100.00 4000.00 100.00\n");
    dir.file("sobu.ini", "[DPOAE]\nlist=one.lst\nsweeps=16\n");
    dir.file("sim.ini", "truth = truth.txt\n");
    // Each 2 dB step shows the box; the keys beyond the last box reach the
    // test, which ignores Enter.  The band near full scale drives the
    // microphone input past the AD full scale: a box says so.
    const auto r = test_support::run_asobu(dir, std::string(CALIBRATED) +
                                                    "expect \"Reducing WBN level!\" 60000\nkey Enter 40\n"
                                                    "expect \"" + started(p) + "\" 60000\n"
                                                    "expect \"The microphone input clipped\" 120000\nkey Enter\n"
                                                    "expect \"Save the file\" 120000\nkey n\n"
                                                    "expect \"Filename:\" 60000\nlog log.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = read_file(dir.file("log.txt"));
    const int boxes = drawn(log, "Stimulus overflow!");
    EXPECT_GE(boxes, 1);
    EXPECT_EQ(drawn(log, "Reducing WBN level!"), boxes);
    // Limited to the headroom beside F2, then lowered 2 dB a box.
    const size_t said = log.find("level not reached: band -");
    ASSERT_NE(said, std::string::npos);
    EXPECT_GT(std::stod(log.substr(said + 25)), 2 * boxes);
    // The primaries beside the band are still played as asked.
    const test_support::truth t = test_support::read_truth(dir.file("truth.txt"));
    const tone_row f2 = tone(t, 1, p.f2), f1 = tone(t, 2, p.f1);
    ASSERT_TRUE(f1.found && f2.found);
    EXPECT_NEAR(f1.db, 65, 0.3);
    EXPECT_GT(t.num("clipped_samples"), 0);
}

TEST(DpCalibrationRun, AnAbortedRecalibrationKeepsTheWholeOldCalibration) {
    temp_dir dir;
    const primary_pair p{2000, on_grid(2000 / 1.22)};
    dir.file("one.lst", ";Items=1\n;Repeat=1\n" + std::string(HEADING) + list_line(p, 55, 65, 60));
    dir.file("sobu.ini", "[DPOAE]\nlist=one.lst\nsweeps=16\n");
    dir.file("sim.ini", "truth = cal.txt\n");
    // Source 1 is made 6 dB louder before the re-calibration, which is given
    // up after source 1 was measured again.  The test goes on with the old
    // calibration of both sources (the one its result names), so F2 now
    // arrives 6 dB above the request: a half-new calibration would have
    // hidden the change for F2 alone.
    const auto r = test_support::run_asobu(
        dir, std::string(CALIBRATED) + "expect \"Sweep Sets\" 60000\nkey F2\n"
                 "expect \"Program paused for re-calibration\" 60000\nkey y\n"
                 "expect \"Checking Microphone Fit\" 60000\nsim src1_gain 8\nkey C\n"
                 "expect \"Calibrating source 2\" 60000\nkey Esc\n"
                 "expect \"Calibration has been aborted\" 60000\nkey Enter\n"
                 "expect \"Re-calibration aborted: old one in use\" 60000\n"
                 "expect \"" + started(p) + "\" 60000\nsim truth after.txt\n"
                 "expect \" / \" 60000\nexpect \" / \" 60000\nkey N\n"
                 "expect \"Save the file\" 120000\nkey n\nexpect \"Filename:\" 60000\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const test_support::truth t = test_support::read_truth(dir.file("after.txt"));
    const tone_row f2 = tone(t, 1, p.f2), f1 = tone(t, 2, p.f1);
    ASSERT_TRUE(f1.found && f2.found);
    EXPECT_NEAR(f1.db, 65, 0.2);
    EXPECT_NEAR(f2.db, 55 + 20 * std::log10(8.0 / 4.0), 0.3);
}

namespace {

// The calibration's automatic names of one day: "%02d%c%02dD" and 00..99, AA..ZZ.
std::vector<std::string> calibration_names_of(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char head[16];
    snprintf(head, sizeof head, "%02d%c%02dD", tm.tm_year % 100, char('A' + tm.tm_mon), tm.tm_mday);
    std::vector<std::string> names;
    for (int c = 0; c < 100; ++c) names.push_back(head + std::to_string(c / 10) + std::to_string(c % 10) + ".CAL");
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b) names.push_back(head + std::string{a, b} + ".CAL");
    return names;
}

// The value of ";Calibrate=" in a result file.
std::string calibrate_line(const std::string& dat) {
    const size_t at = dat.find(";Calibrate=");
    if (at == std::string::npos) return "(none)";
    const size_t from = at + 11;
    return dat.substr(from, dat.find('\n', from) - from);
}

std::vector<std::string> dat_files(const temp_dir& dir) {
    std::vector<std::string> out;
    for (const std::string& n : test_support::dir_names(dir.path))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".DAT") out.push_back(n);
    return out;
}

constexpr const char* SAVED = "expect \"Save the file\" 120000\nkey y\nexpect \"Filename:\" 60000\n";

}  // namespace

// A calibration that cannot be filed is said in a box, used for this test
// only, never named in the result and never reused: the next test measures.
TEST(DpCalibrationRun, ACalibrationThatCannotBeFiledIsSaidAndNotReused) {
    temp_dir dir;
    one_condition_set_up(dir, ";Repeat=1\n", 55, 65);
    // Every automatic calibration name of the day is taken (yesterday's and
    // tomorrow's too, should the run cross midnight).
    const std::time_t now = std::time(nullptr);
    for (std::time_t t : {now - 86400, now, now + 86400})
        for (const std::string& n : calibration_names_of(t)) dir.file(n, "");
    const size_t taken = cal_files(dir).size();
    const std::string cal_box = "expect \"Can't write the calibration file.\" 120000\nkey Enter\n";
    const auto r = test_support::run_asobu(dir, std::string(CALIBRATED) + cal_box + SAVED +
                                                    "key T\nkey D\nexpect \"Checking Microphone Fit\" 60000\nkey C\n"
                                                    "expect \"Accept the Calibration ?\" 120000\nkey y\n" +
                                                    cal_box + SAVED + "log log.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(drawn(read_file(dir.file("log.txt")), "Calibration in use: from its file"), 0);
    EXPECT_EQ(cal_files(dir).size(), taken) << "no calibration file written";
    const std::vector<std::string> dats = dat_files(dir);
    ASSERT_EQ(dats.size(), 2u);
    for (const std::string& d : dats) EXPECT_EQ(calibrate_line(read_file(dir.file(d))), "") << d;
}

// Viewing a result file reads its calibration, but the next test reuses only
// the calibration the session measured (read again from its file), and
// measures again once the buffer size differs from the one it was made on.
TEST(DpCalibrationRun, OnlyTheSessionsOwnCalibrationIsReusedAndOnlyOnItsGrid) {
    temp_dir dir;
    one_condition_set_up(dir, ";Repeat=1\n", 55, 65);
    auto r = test_support::run_asobu(dir, std::string(CALIBRATED) + SAVED);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> first_cal = cal_files(dir);
    const std::vector<std::string> first_dat = dat_files(dir);
    ASSERT_EQ(first_cal.size(), 1u);
    ASSERT_EQ(first_dat.size(), 1u);
    ASSERT_EQ(calibrate_line(read_file(dir.file(first_dat[0]))), first_cal[0]);

    const std::string measured = "key T\nkey D\nexpect \"Checking Microphone Fit\" 60000\nkey C\n"
                                 "expect \"Accept the Calibration ?\" 120000\nkey y\n" + std::string(SAVED);
    const std::string reused = "key T\nkey D\nexpect \"Checking Microphone Fit\" 60000\nkey C\n"
                               "expect \"Calibration in use: from its file\" 60000\n" + std::string(SAVED);
    r = test_support::run_asobu(
        dir, "expect \"Artifact\"\nkey f\nkey o\nexpect \"File Type = DPOAE\"\nkey Enter\n"
             "expect \"" + first_dat[0] + "\" 60000\nkey Enter\n"
             "expect \"Calibration:  " + first_cal[0] + "\" 60000\nkey Esc\nexpect \"Filename:\" 60000\n" +
             measured + reused +
             "key O\nkey D\nexpect \"Buffer Size\" 60000\nkey B\nkey Ctrl-K\ntext \"1024\"\nkey Enter\n"
             "key Esc\nkey Esc\n" + measured + "log log.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = read_file(dir.file("log.txt"));
    EXPECT_EQ(drawn(log, "Calibration in use: from its file"), 1);
    std::vector<std::string> cals = cal_files(dir), dats = dat_files(dir);
    std::sort(cals.begin(), cals.end());
    std::sort(dats.begin(), dats.end());
    ASSERT_EQ(cals.size(), 3u) << "two measured in the second session";
    // The results of the second session name its own calibrations, in turn.
    std::vector<std::string> named;
    for (const std::string& d : dats)
        if (d != first_dat[0]) named.push_back(calibrate_line(read_file(dir.file(d))));
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0], cals[1]);
    EXPECT_EQ(named[1], cals[1]);
    EXPECT_EQ(named[2], cals[2]);
}
