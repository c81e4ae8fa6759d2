// Threshold result files: a session's file written and read back (by our
// reader and by an independent Python reader), flushing, the reader's
// tolerance of older and damaged lines, Other_Ear, and File > Save.
#include "threshold/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "signal/names.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "threshold/freqlist.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

tth_patient patient(const char* ear = "Right") {
    tth_patient p;
    p.last_name = "van Dyke";
    p.first_name = "Ann";
    p.ear = ear;
    p.id = "A-17";
    p.dob = "01-Feb-80";
    p.comment = "pilot run";
    return p;
}

struct written_point {
    double hz, spl, sil;
    char ear;
    int trials;
};

// A simulated session: a yes/no ML run over the Standard set on the right
// ear, a frequency given up before any answer, an ear switch, and a
// two-interval MEER run on the left.  Returns the points with thresholds.
std::vector<written_point> write_session(const std::string& path, const std::string& auto_name) {
    std::vector<written_point> pts;
    tth_writer w;
    EXPECT_EQ(tth_open(&w, path.c_str(), patient(), auto_name, "SPL"), TTH_OK);
    EXPECT_EQ(tth_write_calibration(&w, "26L15H00.CAL", "~lsw", 5800), TTH_OK);
    hear_rng g;
    rng_seed(&g, 42);
    struct part {
        hear_algo algo;
        hear_task task;
        char ear;
    };
    for (const part& pt : {part{HEAR_ML, HEAR_YN, 'R'}, part{HEAR_MEER, HEAR_2AFC, 'L'}}) {
        if (pt.ear == 'L') {
            EXPECT_EQ(tth_write_ear(&w, "Left"), TTH_OK);
        }
        EXPECT_EQ(tth_begin_run(&w, 1, 6000, pt.task, pt.algo), TTH_OK);
        freq_list_params fp;
        fp.set = FREQ_STANDARD;
        std::vector<double> freqs;
        int nstd;
        EXPECT_EQ(build_frequency_list(fp, &g, &freqs, &nstd), FREQ_OK);
        hear_params hp;
        hp.algo = pt.algo;
        hp.task = pt.task;
        for (double hz : freqs) {
            hear_run r;
            hear_run_simulated(&r, hp, sim_listener{}, &g, hz);
            const tth_frequency l = tth_frequency_of(r, hz, 3.5, nullptr, true, 0.5, 0);
            EXPECT_TRUE(l.has_threshold);
            EXPECT_EQ(tth_write_frequency(&w, l), TTH_OK);
            pts.push_back({hz, l.refs.spl, l.refs.sil, pt.ear, r.ntrial()});
        }
        // Esc before the first answer: no threshold, a note line only.
        hear_run none;
        hear_run_start(&none, hp);
        EXPECT_EQ(tth_write_frequency(&w, tth_frequency_of(none, 750, 0.4, nullptr, true, 0.5, 0)), TTH_OK);
        EXPECT_EQ(tth_end_run(&w, 61.25), TTH_OK);
    }
    EXPECT_EQ(tth_close(&w, TTH_WORK_NAME, 75.5), TTH_OK);
    return pts;
}

TEST(ResultFile, WrittenAndReadBack) {
    temp_dir dir;
    std::string auto_name;
    int counter = 0;
    name_date day;
    day.month = 11;
    day.day = 15;
    day.year = 26;
    ASSERT_EQ(auto_name_on(day, dir.path.c_str(), TTH_NAME_PREFIX, TTH_NAME_EXTENSION, &auto_name, &counter), 0);
    EXPECT_EQ(auto_name, "26L15H00.TTH");
    const std::string path = dir.file(TTH_WORK_NAME);
    const std::vector<written_point> pts = write_session(path, auto_name);
    ASSERT_EQ(pts.size(), 10u);

    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind(";HEARING\n;RENK version 2.39, 20-Aug-20\n;LastName:  van Dyke\n", 0), 0u);
    EXPECT_NE(text.find("\n;Ear: Right\n"), std::string::npos);
    EXPECT_NE(text.find("\n;Date: 15-Dec-26\n;Level_Ref = SPL\n"), std::string::npos);
    EXPECT_NE(text.find("\n; Hearing Threshold Test (Y/N,ML)\n"), std::string::npos);
    EXPECT_NE(text.find("\n; Hearing Threshold Test (2AFC,MEER)\n"), std::string::npos);
    EXPECT_NE(text.find("\n;  750.0 Hz: no answer\n"), std::string::npos);
    EXPECT_NE(text.find("\n;Test_Time = 61.2 (sec)\n"), std::string::npos);
    EXPECT_NE(text.find("\n;FileName: out.tth\n;Elapsed_Time = 75.5 (sec)\n"), std::string::npos);

    ASSERT_EQ(tth_is_result_file(path.c_str()), TTH_OK);
    tth_file f;
    ASSERT_EQ(tth_read(path.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.last_name, "van Dyke");
    EXPECT_EQ(f.first_name, "Ann");
    EXPECT_EQ(f.id, "A-17");
    EXPECT_EQ(f.dob, "01-Feb-80");
    EXPECT_EQ(f.ear, 'R');
    ASSERT_EQ(f.comments.size(), 1u);
    EXPECT_EQ(f.comments[0], "pilot run");
    EXPECT_EQ(f.datfmt, 2);
    EXPECT_EQ(f.ncal, 1);
    EXPECT_EQ(f.calibrate[0], "26L15H00.CAL");
    EXPECT_EQ(f.fz1[0], 5800);
    EXPECT_EQ(f.notch[0], 6000);
    EXPECT_EQ(f.file_name, "out.tth");
    EXPECT_DOUBLE_EQ(f.elapsed_time, 75.5);
    ASSERT_EQ(f.points.size(), pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(f.points[i].hz, pts[i].hz, 0.05);
        EXPECT_NEAR(f.points[i].spl, pts[i].spl, 0.05);
        EXPECT_NEAR(f.points[i].sil, pts[i].sil, 0.05);
        EXPECT_EQ(f.points[i].ear, pts[i].ear);
    }

    // The independent reader sees the same points, with histories as long
    // as the trial counts written.
    int status = 0;
    const std::string out = test_support::run_command(
        "/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/threshold/read_tth.py' '" + path + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream in(out);
    std::string word;
    size_t n = 0;
    while (in >> word) {
        if (word == "header") {
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        ASSERT_EQ(word, "point");
        double v[9];
        int trials;
        std::string ear;
        for (double& x : v) in >> x;
        in >> trials >> ear;
        ASSERT_LT(n, pts.size());
        EXPECT_NEAR(v[0], pts[n].hz, 0.05);
        EXPECT_NEAR(v[1], pts[n].spl, 0.05);
        EXPECT_NEAR(v[2], pts[n].sil, 0.05);
        EXPECT_EQ(trials, pts[n].trials);
        EXPECT_EQ(ear, std::string(1, pts[n].ear));
        n++;
    }
    EXPECT_EQ(n, pts.size());
}

// Each frequency line is on disk as soon as it is written, and a writer that
// goes out of scope without tth_close still leaves a readable file.
TEST(ResultFile, FlushedAfterEachFrequency) {
    temp_dir dir;
    const std::string path = dir.file(TTH_WORK_NAME);
    {
        tth_writer w;
        ASSERT_EQ(tth_open(&w, path.c_str(), patient(), "26L15H00.TTH", "SPL"), TTH_OK);
        ASSERT_EQ(tth_begin_run(&w, 1, 6000, HEAR_YN, HEAR_UPDN), TTH_OK);
        hear_run r;
        hear_params hp;
        hp.algo = HEAR_UPDN;
        hear_rng g;
        rng_seed(&g, 1);
        hear_run_simulated(&r, hp, sim_listener{}, &g, 1000);
        ASSERT_EQ(tth_write_frequency(&w, tth_frequency_of(r, 1000, 2, nullptr, true, 0.5, 0)), TTH_OK);
        tth_file f;
        ASSERT_EQ(tth_read(path.c_str(), &f), TTH_OK);
        EXPECT_EQ(f.points.size(), 1u);
        ASSERT_EQ(tth_write_frequency(&w, tth_frequency_of(r, 2000, 2, nullptr, true, 0.5, 0)), TTH_OK);
    }
    tth_file f;
    ASSERT_EQ(tth_read(path.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.points.size(), 2u);
    EXPECT_EQ(read_file(path).back(), '\n');
}

TEST(ResultFile, OpenFailureAndSignatures) {
    temp_dir dir;
    tth_writer w;
    EXPECT_EQ(tth_open(&w, dir.file("missing/out.tth").c_str(), patient(), "", "SPL"), TTH_ERR_OPEN);
    EXPECT_EQ(tth_write_frequency(&w, tth_frequency{}), TTH_ERR_WRITE);
    EXPECT_EQ(tth_is_result_file(dir.file("none.tth").c_str()), TTH_ERR_OPEN);
    EXPECT_EQ(tth_is_result_file(dir.file("a.tth", ";HEARINGS\n").c_str()), TTH_ERR_SIGNATURE);
    EXPECT_EQ(tth_is_result_file(dir.file("b.tth", "").c_str()), TTH_ERR_SIGNATURE);
    EXPECT_EQ(tth_is_result_file(dir.file("c.tth", "  ;HEARING extra\r\n").c_str()), TTH_OK);
    tth_file f;
    EXPECT_EQ(tth_read(dir.file("a.tth").c_str(), &f), TTH_ERR_SIGNATURE);
    EXPECT_EQ(tth_date_line("26L15H00.TTH"), ";Date: 15-Dec-26");
    const tth_patient sim = tth_simulated_patient(sim_listener{});
    EXPECT_EQ(sim.last_name + "/" + sim.first_name + "/" + sim.comment, "Listener/Simulated/a=0.00 b=1.00 k=0.20");
    EXPECT_EQ(tth_date_line("26Z1"), ";Date: 1?-" "???" "-26");
}

// Data lines the reader takes and the ones it skips.
TEST(ResultFile, ReaderSkipsWhatIsNoThreshold) {
    temp_dir dir;
    const std::string body =
        ";HEARING\n"
        ";DATfmt=2\n"
        ";Ear: Left\n"
        // format 2: Hz SPL SIL FPL ...
        " 1000.0   7.5   7.0   8.0   0.0   7.5   5.5  2.9   4.1   11  55y -20n\n"
        // older files: a history only (seconds, trials, levels)
        "  12.5   11  55y -20n  17y  -2n   8y   3y   0n   2n   4n   5y   6y\n"
        // 12 characters or fewer
        " 2000.0 10.0\n"
        // not numbers, or not finite
        " 3000.0   abc   7.0   8.0   0.0   7.5   5.5  2.9   4.1   11\n"
        " 3000.0   inf   7.0   8.0   0.0   7.5   5.5  2.9   4.1   11\n"
        " 3000.0   nan   7.0   8.0   0.0   7.5   5.5  2.9   4.1   11\n"
        // too few fields
        " 4000.0   20.0   21.0\n"
        // frequency not above 0
        "    0.0   20.0   21.0  22.0   0.0   7.5   5.5  2.9   4.1   11\n"
        ";Ear: Right\n"
        " 8000.0  16.0  15.5  17.0   0.0  16.0  15.0  2.5   3.0    9  40y\r\n";
    const std::string path = dir.file("r.tth", body);
    tth_file f;
    ASSERT_EQ(tth_read(path.c_str(), &f), TTH_OK);
    ASSERT_EQ(f.points.size(), 2u);
    EXPECT_EQ(f.points[0].hz, 1000);
    EXPECT_EQ(f.points[0].spl, 7.5);
    EXPECT_EQ(f.points[0].sil, 7.0);
    EXPECT_EQ(f.points[0].fpl, 8.0);
    EXPECT_EQ(f.points[0].ear, 'L');
    EXPECT_EQ(f.points[1].hz, 8000);
    EXPECT_EQ(f.points[1].ear, 'R');
    EXPECT_EQ(f.ear, 'L');

    // Format 1 (the default without a DATfmt line): Hz, SPL, G10.
    const std::string old = dir.file("o.tth",
                                     ";HEARING\n"
                                     " 1000.0   7.5  -16.0   5.5  2.9 0.20 0.00 1.00  4.1   11  55y\n");
    ASSERT_EQ(tth_read(old.c_str(), &f), TTH_OK);
    ASSERT_EQ(f.datfmt, 1);
    ASSERT_EQ(f.points.size(), 1u);
    EXPECT_DOUBLE_EQ(f.points[0].g10, -16.0);
    EXPECT_NEAR(f.points[0].sil, 7.5 - 16.0 + 10 * std::log10(40.0), 1e-12);
    EXPECT_EQ(f.points[0].fpl, LEVEL_NONE);
}

// Two files naming each other as Other_Ear: each is read one level deep.
TEST(ResultFile, OtherEarOneLevel) {
    temp_dir dir;
    const std::string a = dir.file("a.tth"), b = dir.file("b.tth");
    test_support::write_file(a, ";HEARING\n;DATfmt=2\n;Other_Ear: " + b +
                                    "\n 1000.0   7.5   7.0   8.0   0.0   7.5   5.5  2.9   4.1   1  55y\n");
    test_support::write_file(b, ";HEARING\n;DATfmt=2\n;Other_Ear: " + a +
                                    "\n 2000.0  11.5  11.0  12.0   0.0  11.5  11.5  2.9   4.1   1  55y\n"
                                    " 4000.0  15.5  15.0  16.0   0.0  15.5  15.0  2.9   4.1   1  55y\n");
    tth_file f;
    ASSERT_EQ(tth_read(a.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.points.size(), 1u);
    EXPECT_EQ(f.other_status, TTH_OK);
    ASSERT_EQ(f.other.size(), 2u);
    EXPECT_EQ(f.other[0].hz, 2000);

    test_support::write_file(b, ";HEARING\n;Other_Ear: " + dir.file("gone.tth") + "\n");
    ASSERT_EQ(tth_read(b.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.other_status, TTH_ERR_OPEN);
    EXPECT_TRUE(f.other.empty());

    // A device that never ends is read only up to the size limit.
    test_support::write_file(b, ";HEARING\n;Other_Ear: /dev/zero\n");
    ASSERT_EQ(tth_read(b.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.other_status, TTH_ERR_SIGNATURE);
}

// File > Save rewrites the patient lines of the header block only.
TEST(ResultFile, SaveReplacesOnlyTheHeader) {
    temp_dir dir;
    const std::string path = dir.file("26L15H00.TTH");
    write_session(path, "26L15H00.TTH");
    const std::string before = read_file(path);
    tth_file old;
    ASSERT_EQ(tth_read(path.c_str(), &old), TTH_OK);

    tth_patient p = patient("Right");
    p.last_name = "Moreau";
    p.comment = "second\nline";
    p.thev_source = "26L15P00.CAL";
    ASSERT_EQ(tth_save_header(path.c_str(), p), TTH_OK);
    const std::string after = read_file(path);
    EXPECT_EQ(after.rfind(";HEARING\n;LastName:  Moreau\n;FirstName: Ann\n;Ear: Right\n;ID: A-17\n"
                          ";DoB: 01-Feb-80\n;Comment: second line\n;Thev_source=26L15P00.CAL\n;RENK version",
                          0),
              0u)
        << after.substr(0, 300);
    EXPECT_EQ(after.find("van Dyke"), std::string::npos);
    // Everything from the level reference on is unchanged, the ear switch
    // in the middle of the file included.
    const std::string tail = before.substr(before.find(";Level_Ref"));
    EXPECT_EQ(after.substr(after.find(";Level_Ref")), tail);
    EXPECT_NE(tail.find("\n;Ear:  Left\n"), std::string::npos);

    tth_file f;
    ASSERT_EQ(tth_read(path.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.last_name, "Moreau");
    EXPECT_EQ(f.ear, 'R');
    ASSERT_EQ(f.points.size(), old.points.size());
    for (size_t i = 0; i < f.points.size(); i++) {
        EXPECT_EQ(f.points[i].spl, old.points[i].spl);
        EXPECT_EQ(f.points[i].ear, old.points[i].ear);
    }
    // Nothing is left beside it.
    EXPECT_EQ(test_support::dir_names(dir.path).size(), 1u);

    // Not a result file: refused, left as it was.
    const std::string other = dir.file("x.tth", "not a result\n;LastName: A\n");
    EXPECT_EQ(tth_save_header(other.c_str(), p), TTH_ERR_SIGNATURE);
    EXPECT_EQ(read_file(other), "not a result\n;LastName: A\n");
    EXPECT_EQ(tth_save_header(dir.file("none.tth").c_str(), p), TTH_ERR_OPEN);
}

}  // namespace
