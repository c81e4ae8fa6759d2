// The hearing-test session in-process: keys reach it from a small host that
// holds each key back until a given text has been drawn, the result file is
// read back by the independent reader (read_tth.py) and by the program's
// own, and tones played on the simulated ear are compared with the
// simulator's truth file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/client.h"
#include "engine/engine.h"
#include "framework/host.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"
#include "tests/support/truth.h"
#include "tests/threshold/thl_fixture.h"
#include "caldata/plot.h"
#include "threshold/audiogram.h"
#include "threshold/session.h"
#include "signal/names.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

class sim_environment : public ::testing::Environment {
public:
    void SetUp() override { io_register_backend(io_sim_backend()); }
};
[[maybe_unused]] ::testing::Environment* const sim_env = ::testing::AddGlobalTestEnvironment(new sim_environment);

// ---- a host that holds each key until its text has been drawn ----------------------
struct step {
    int key = 0;
    std::string after;     // drawn text that must come first ("" = none)
    bool at_wait = false;  // only when the session waits for a key (menus, boxes),
                           // not to the polls of a running frequency
    std::string snap;      // key 0: write the screen to this PNG instead of a key
    std::function<void()> act = nullptr;  // runs just before the key arrives (key 0: instead of a key)
};
struct host_state {
    std::deque<step> steps;
    uint64_t last_match = 0;
    bool overrun = false;  // the session wanted a key the script did not hold
};
host_state hs;

bool front_ready() {
    const step& s = hs.steps.front();
    return s.after.empty() || screen_text_log_find(s.after.c_str(), hs.last_match) != 0;
}
int host_wait(int) { return !hs.steps.empty() && !hs.steps.front().at_wait && front_ready() ? 1 : 0; }
int host_process() {
    if (hs.steps.empty() || !front_ready()) {
        hs.overrun = true;
        return -1;  // ends the message loop: Ctrl-C for the program
    }
    const step s = hs.steps.front();
    hs.steps.pop_front();
    if (!s.after.empty()) hs.last_match = screen_text_log_find(s.after.c_str(), hs.last_match);
    if (s.act) s.act();
    if (!s.snap.empty()) host_write_png(s.snap.c_str());
    else if (s.key == 0) return 0;  // the text came; no key this time
    else if (s.key == KEY_BREAK) screen_event_char(3);
    else put_key(s.key);
    return 0;
}
const screen_host HOST = {host_wait, host_process, nullptr, nullptr, nullptr};

// A key for a menu or a message box, and a key typed while a frequency runs.
void menu_key(int k, const std::string& after = "") { hs.steps.push_back({k, after, true, "", nullptr}); }
void run_key(int k, const std::string& after) { hs.steps.push_back({k, after, false, "", nullptr}); }
// The screen as a PNG in the working directory, once `after` is drawn.
void snap(const std::string& png, const std::string& after, bool at_wait) {
    hs.steps.push_back({0, after, at_wait, png, nullptr});
}
// `fn` looks at the screen once `after` is drawn.
void look(void (*fn)(), const std::string& after, bool at_wait) { hs.steps.push_back({0, after, at_wait, "", fn}); }

// ---- result files ---------------------------------------------------------------------
struct data_line {
    double hz = 0, spl = 0;
    int trials = 0;
    std::string history;  // " %3.0f%c" per trial, as written
};
// Frequency lines (not ";" lines) of a result file.
std::vector<data_line> data_lines(const std::string& text) {
    std::vector<data_line> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream ws(line);
        data_line d;
        double skip;
        ws >> d.hz >> d.spl;
        for (int i = 0; i < 7; i++) ws >> skip;
        ws >> d.trials;
        std::getline(ws, d.history);
        out.push_back(d);
    }
    return out;
}

std::string history_of(const hear_run& r) {
    const bool two = r.p.task == HEAR_2AFC;
    std::string s;
    for (int t = 0; t < r.ntrial(); t++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %3.0f%c", r.level[size_t(t)], r.answer[size_t(t)] ? (two ? 'c' : 'y') : (two ? 'w' : 'n'));
        s += buf;
    }
    return s;
}

// The independent reader's lines "point HZ SPL ..." of a file.
std::vector<std::vector<double>> python_points(const std::string& path, int* status) {
    const std::string out = test_support::run_command(
        "/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/threshold/read_tth.py' '" + path + "' 2>&1", status);
    std::vector<std::vector<double>> pts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::string word;
        ws >> word;
        if (word != "point") continue;
        std::vector<double> v;
        double x;
        while (ws >> x) v.push_back(x);
        pts.push_back(v);
    }
    return pts;
}

constexpr uint64_t SEED_CLOCK = 4242;

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        clear_stop();
        test_support::fresh_screen(&HOST);
        hs = host_state{};
        hs.last_match = screen_text_log_last();
        setup.dir = dir.path;
        setup.simulated = true;
        setup.list.set = FREQ_STANDARD;
        setup.list.random = false;
        setup.seed_clock_ms = SEED_CLOCK;
        setup.counter = &counter;
    }
    void TearDown() override {
        screen_close();
        screen_set_host(nullptr);
        clear_stop();
    }
    hear_session_result run() {
        const hear_session_result r = hearing_session(setup);
        EXPECT_FALSE(hs.overrun) << "the session wanted keys the test did not give";
        EXPECT_TRUE(hs.steps.empty()) << hs.steps.size() << " keys left";
        return r;
    }
    std::string out_path() const { return dir.path + "/out.tth"; }
    temp_dir dir;
    hear_session_setup setup;
    int32_t counter = 7;
};

// A whole session with the simulated listener: Start Test over the five
// standard frequencies, Done, Yes.  Each line holds exactly the trials the
// procedure gives for the generator's draws (one update per answer), the
// independent reader accepts every line, the simulated listener is not
// offered for saving, and the counter is left alone.
TEST_F(Session, SimulatedListenerWholeRun) {
    for (hear_task task : {HEAR_YN, HEAR_2AFC}) {
        SCOPED_TRACE(hear_task_name(task));
        SetUp();
        setup.params.task = task;
        menu_key('S');
        snap(std::string("session_") + (task == HEAR_YN ? "yn" : "2afc") + ".png", "trial=3/", false);
        menu_key('D', "ml=");
        menu_key('Y', "Terminate hearing test");
        const hear_session_result r = run();
        EXPECT_EQ(r.status, HEAR_SESSION_OK);
        EXPECT_EQ(r.completed, 5);
        EXPECT_FALSE(r.saved);
        EXPECT_EQ(r.path, out_path());
        EXPECT_EQ(counter, 7);

        const std::string text = read_file(out_path());
        EXPECT_NE(text.find(";LastName:  Listener"), std::string::npos);
        EXPECT_NE(text.find(";FirstName: Simulated"), std::string::npos);
        EXPECT_NE(text.find(";Notch= 6000 Hz"), std::string::npos) << "the simulated listener's notch";
        EXPECT_NE(text.find(";FileName: out.tth"), std::string::npos);
        EXPECT_EQ(text.find(";Calibrate="), std::string::npos) << "no calibration without a device";

        // the same draws through the pure core give the same histories
        hear_rng g;
        rng_seed_from_clock(&g, SEED_CLOCK);
        const std::vector<data_line> lines = data_lines(text);
        ASSERT_EQ(lines.size(), 5u);
        const double hz[] = {500, 1000, 2000, 4000, 8000};
        for (size_t i = 0; i < 5; i++) {
            hear_run expect;
            hear_run_simulated(&expect, setup.params, setup.listener, &g, hz[i]);
            EXPECT_DOUBLE_EQ(lines[i].hz, hz[i]);
            EXPECT_EQ(lines[i].trials, expect.ntrial());
            EXPECT_EQ(lines[i].history, history_of(expect)) << hz[i];
            if (task == HEAR_YN) {
                EXPECT_NEAR(lines[i].spl, ret_spl(hz[i]), 25) << "far from the listener's threshold";
            }
        }
        int status = -1;
        const auto pts = python_points(out_path(), &status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(pts.size(), 5u);
        for (size_t i = 0; i < 5; i++) {
            EXPECT_NEAR(pts[i][0], lines[i].hz, 0.05);
            EXPECT_NEAR(pts[i][1], lines[i].spl, 0.05);
            EXPECT_NEAR(pts[i][2], pts[i][1], 0.05) << "SIL = SPL for the simulated listener";
        }
        tth_file f;
        ASSERT_EQ(tth_read(out_path().c_str(), &f), TTH_OK);
        EXPECT_EQ(f.points.size(), 5u);
        host_write_png(task == HEAR_YN ? "audiogram_yn.png" : "audiogram_2afc.png");
        TearDown();
    }
}

// Every way out leaves a closed file with its closing lines, and a
// frequency stopped before its first answer writes no threshold.
TEST_F(Session, EveryWayOutClosesTheFile) {
    struct way {
        const char* name;
        std::vector<step> keys;
        int completed;
        bool no_answer_note;  // ";  500.0 Hz: no answer"
    };
    const way ways[] = {
        {"Esc at the menu", {{'S', "", true, ""}, {KEY_ESC, "ml=", true, ""}}, 5, false},
        {"Ctrl-C at the menu", {{'S', "", true, ""}, {KEY_BREAK, "ml=", true, ""}}, 5, false},
        {"Esc before the first answer",
         {{'S', "", true, ""}, {KEY_ESC, "Simulated Listener", false, ""}, {KEY_ESC, "", true, ""}}, 0, true},
        {"Ctrl-C during a run", {{'S', "", true, ""}, {KEY_BREAK, "Simulated Listener", false, ""}}, 0, true},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        SetUp();
        for (const step& s : w.keys) hs.steps.push_back(s);
        const hear_session_result r = run();
        EXPECT_EQ(r.completed, w.completed);
        const std::string text = read_file(out_path());
        EXPECT_NE(text.find(";FileName: out.tth"), std::string::npos) << text;
        EXPECT_NE(text.find(";Elapsed_Time"), std::string::npos);
        EXPECT_EQ(data_lines(text).size(), size_t(w.completed)) << "only frequencies with answers have a threshold";
        EXPECT_EQ(text.find(";  500.0 Hz: no answer") != std::string::npos, w.no_answer_note) << text;
        int status = -1;
        python_points(out_path(), &status);
        EXPECT_EQ(status, 0);
        TearDown();
    }
}

// B at the first frequency repeats it; Calibrate and Other Ear with the
// simulated listener touch no device (none is open here) and Other Ear
// writes the new ear.
TEST_F(Session, BackCalibrateAndOtherEar) {
    setup.list.set = FREQ_SINGLE;
    menu_key('C');
    menu_key('O');
    menu_key('S');
    run_key('B', "Simulated Listener");
    menu_key('D', "ml=");
    menu_key('Y', "Terminate hearing test");
    const hear_session_result r = run();
    EXPECT_EQ(r.completed, 1);
    const std::string text = read_file(out_path());
    EXPECT_EQ(text.find(";Calibrate="), std::string::npos);
    const size_t ear = text.find(";Ear: Right");
    ASSERT_NE(ear, std::string::npos) << text;
    const size_t note = text.find("; 6000.0 Hz: no answer");
    ASSERT_NE(note, std::string::npos) << "B before the first answer: no threshold";
    const std::vector<data_line> lines = data_lines(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].hz, 6000);
    EXPECT_GT(text.find(" 6000.0 ", note + 5), note) << "the frequency ran again after B";
    tth_file f;
    ASSERT_EQ(tth_read(out_path().c_str(), &f), TTH_OK);
    ASSERT_EQ(f.points.size(), 1u);
    EXPECT_EQ(f.points[0].ear, 'R');
}

// The viewer of the Open dialog: two files naming each other as Other_Ear
// are shown together, each read once; a file that is no result file is said.
TEST_F(Session, ViewerFollowsOtherEarOnce) {
    const std::string a = dir.path + "/A.TTH", b = dir.path + "/B.TTH";
    const std::string head = ";HEARING\n;RENK version 2.39, 20-Aug-20\n;LastName:  Doe\n;FirstName: Jo\n";
    ASSERT_TRUE(test_support::write_file(a, head + ";Ear: Right\n;Other_Ear " + b + "\n;DATfmt=2\n"
        "  500.0  20.0  20.0  20.0   0.0  20.0   9.5  2.0   1.0   10  40y\n"
        " 1000.0  15.0  15.0  15.0   0.0  15.0   5.5  2.0   1.0   10  40y\n"
        " 4000.0  35.0  35.0  35.0   0.0  35.0  15.0  2.0   1.0   10  40y\n"));
    ASSERT_TRUE(test_support::write_file(b, head + ";Ear:  Left\n;Other_Ear " + a + "\n;DATfmt=2\n"
        "  500.0  30.0  30.0  30.0   0.0  30.0   9.5  2.0   1.0   10  40y\n"
        " 2000.0  45.0  45.0  45.0   0.0  45.0  11.5  2.0   1.0   10  40y\n"));
    tth_view_options hl;
    hl.reference = LEVEL_HL;
    EXPECT_EQ(tth_view(a.c_str(), hl), TTH_OK);
    host_write_png("viewer_hl.png");
    tth_file f;
    ASSERT_EQ(tth_read(a.c_str(), &f), TTH_OK);
    EXPECT_EQ(f.points.size(), 3u);
    EXPECT_EQ(f.other.size(), 2u);
    EXPECT_NE(screen_text_log_find("Other_file:", 0), 0u);

    const std::string bad = dir.path + "/bad.TTH";
    ASSERT_TRUE(test_support::write_file(bad, ";SOMETHING\n"));
    menu_key(KEY_ENTER, "Not a HEARING file");
    EXPECT_EQ(tth_view(bad.c_str(), tth_view_options{}), TTH_ERR_SIGNATURE);
    menu_key(KEY_ENTER, "Can't open file");
    EXPECT_EQ(tth_view((dir.path + "/none.TTH").c_str(), tth_view_options{}), TTH_ERR_OPEN);
    EXPECT_TRUE(hs.steps.empty());
    // batch viewing: no boxes
    const uint64_t before = screen_text_log_last();
    tth_view_options batch;
    batch.boxes = false;
    EXPECT_EQ(tth_view(bad.c_str(), batch), TTH_ERR_SIGNATURE);
    EXPECT_EQ(screen_text_log_find("Not a HEARING file", before), 0u);
    EXPECT_FALSE(hs.overrun);
}

// The viewer names the file it shows, not its ";FileName:" line: a session
// writes that line before "Save the file" renames "out.tth", so a saved
// result (and its printed screen) would be called "out.tth".
TEST_F(Session, ViewerNamesTheFileOpened) {
    const std::string path = dir.path + "/26L15H03.TTH";
    ASSERT_TRUE(test_support::write_file(path, ";HEARING\n;LastName:  Doe\n;Date: 15-Dec-26\n;DATfmt=2\n"
        " 1000.0  15.0  15.0  15.0   0.0  15.0   5.5  2.0   1.0   10  40y\n"
        ";\n;Test_Time = 1.0 (sec)\n\n;FileName: out.tth\n;Elapsed_Time = 2.0 (sec)\n"));
    const uint64_t before = screen_text_log_last();
    EXPECT_EQ(tth_view(path.c_str(), tth_view_options{}), TTH_OK);
    EXPECT_NE(screen_text_log_find("File: 26L15H03.TTH  15-Dec-26", before), 0u);
    EXPECT_EQ(screen_text_log_find("out.tth", before), 0u);
}

// The viewer's load tables.  A format-1 result file names four calibration
// files: A (plain, with its load file), B (plain, no load file), C (plain,
// missing) and D (a path, with its load file).  The plain names are looked
// up beside the result file; every existing calibration's load file is read
// in file order, B's is said ("Can't open load file"); with "THL" a format-1
// point takes G10 from the calibration in force.  With -r the recompute runs
// first, for the existing plain names only (a name with a directory is never
// recomputed), so B's load file written by it is then read.  In batch
// viewing the unreadable load file is said in the panel, and the first two
// curves are drawn in the colours of channels A and B.
namespace {
std::vector<std::string> recomputed;
std::string recompute_dir;
int record_recompute(const char* cal_path) {
    recomputed.push_back(cal_path);
    // the recomputation writes the load file of B (200 ohms: G10 -23 dB)
    if (std::string(cal_path) == recompute_dir + "/B.CAL")
        test_support::write_thl(recompute_dir + "/B.THL", 32000, 15.625,
                                std::vector<std::complex<float>>(1025, std::complex<float>(200, 0)));
    return 0;
}
// Pixels of `colour` in the screen's rectangle.
int pixels_of(int colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) n += get_pixel(x, y) == colour;
    return n;
}
}  // namespace

TEST_F(Session, ViewerDrawsTheConductanceOfEachCalibration) {
    const std::string d = dir.path;
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0700), 0);
    for (const char* f : {"/A.CAL", "/B.CAL", "/sub/D.CAL"}) ASSERT_TRUE(test_support::write_file(d + f, "x"));
    const auto flat = [](float ohms) { return std::vector<std::complex<float>>(1025, std::complex<float>(ohms, 0)); };
    ASSERT_TRUE(test_support::write_thl(d + "/A.THL", 32000, 15.625, flat(100)));      // G10 -20 dB
    ASSERT_TRUE(test_support::write_thl(d + "/sub/D.THL", 32000, 15.625, flat(400)));  // G10 -26 dB
    const std::string r = d + "/R.TTH";
    ASSERT_TRUE(test_support::write_file(r, ";HEARING\n;LastName:  Doe\n;Ear: Right\n;DATfmt=1\n"
        ";Calibrate=A.CAL\n"
        " 1000.0  30.0  -25.0   5.5  3.0 0.20 0.00 1.00   1.0   10  40y\n"
        ";Calibrate=B.CAL\n"
        " 2000.0  30.0  -25.0  11.5  3.0 0.20 0.00 1.00   1.0   10  40y\n"
        ";Calibrate=C.CAL\n"
        ";Calibrate=" + d + "/sub/D.CAL\n"
        " 4000.0  30.0  -25.0  15.0  3.0 0.20 0.00 1.00   1.0   10  40y\n"));
    const double sil0 = 30 + 10 * std::log10(40.0);  // SIL of 30 dB SPL at G10 = 0
    struct row {
        const char* what;
        bool cond_thl, recompute;
        std::vector<char> have;
        double g10[3];  // of the three points
        std::vector<std::string> calls;
    };
    const row cases[] = {
        {"THL", true, false, {1, 0, 0, 1}, {-20, -25, 10 * std::log10(1 / 400.0)}, {}},
        {"TTH: the file's G10", false, false, {1, 0, 0, 1}, {-25, -25, -25}, {}},
        {"THL with -r", true, true, {1, 1, 0, 1}, {-20, 10 * std::log10(1 / 200.0), 10 * std::log10(1 / 400.0)},
         {d + "/A.CAL", d + "/B.CAL"}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((d + "/B.THL").c_str());
        recomputed.clear();
        recompute_dir = d;
        tth_view_options o;
        o.cond_thl = c.cond_thl;
        o.recompute = c.recompute ? record_recompute : nullptr;
        if (!c.recompute) menu_key(KEY_ENTER, "Can't open load file");
        tth_view_data v;
        ASSERT_EQ(tth_view_read(r.c_str(), o, &v), TTH_OK);
        EXPECT_TRUE(hs.steps.empty()) << "the box for B's load file";
        EXPECT_EQ(v.have_load, c.have);
        EXPECT_EQ(recomputed, c.calls);
        EXPECT_EQ(v.unreadable.size(), c.recompute ? 0u : 1u);
        ASSERT_EQ(v.file.points.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_NEAR(v.file.points[i].g10, c.g10[i], 1e-5) << v.file.points[i].hz << " Hz";
            EXPECT_NEAR(v.file.points[i].sil, sil0 + c.g10[i], 1e-5) << v.file.points[i].hz << " Hz";
        }
    }
    if (!test_support::exists(d + "/B.THL")) GTEST_FAIL() << "the recompute hook did not run";
    std::remove((d + "/B.THL").c_str());

    // Batch viewing: no box, the panel says it; A's and D's curves in the
    // colours of channels A and B, right of the header, above the audiogram.
    tth_view_options batch;
    batch.boxes = false;
    batch.reference = LEVEL_SIL;
    const uint64_t before = screen_text_log_last();
    ASSERT_EQ(tth_view(r.c_str(), batch), TTH_OK);
    EXPECT_NE(screen_text_log_find("Conductance:", before), 0u);
    EXPECT_NE(screen_text_log_find("Can't open load file B.THL", before), 0u);
    const int x0 = g_screen.screen_width * 5 / 8, y1 = g_screen.screen_height * 7 / 16;
    EXPECT_GT(pixels_of(g_plot.series_colour[0], x0, 0, g_screen.screen_width - 1, y1), 100);
    EXPECT_GT(pixels_of(g_plot.series_colour[1], x0, 0, g_screen.screen_width - 1, y1), 100);
    host_write_png("viewer_conductance.png");

    // A file whose calibrations have no load file draws no panel.
    ASSERT_TRUE(test_support::write_file(d + "/N.TTH", ";HEARING\n;DATfmt=2\n;Calibrate=C.CAL\n"
        " 1000.0  30.0  30.0  30.0   0.0  30.0   5.5  2.0   1.0   10  40y\n"));
    const uint64_t again = screen_text_log_last();
    ASSERT_EQ(tth_view((d + "/N.TTH").c_str(), batch), TTH_OK);
    EXPECT_EQ(screen_text_log_find("Conductance:", again), 0u);
    EXPECT_FALSE(hs.overrun);
}

// File > Save on the current file: the patient lines of the header are
// replaced, the mid-file ";Ear:" switch and the data stay; a file without
// the signature, or no result file at all, is said and left as it was.
TEST_F(Session, FileSaveReplacesOnlyTheHeader) {
    const std::string a = dir.path + "/26L15H00.TTH";
    const std::string body = ";DATfmt=2\n;Level_Ref = SPL\n"
                             " 1000.0  15.0  15.0  15.0   0.0  15.0   5.5  2.0   1.0   10  40y\n"
                             ";Ear:  Left\n"
                             " 1000.0  25.0  25.0  25.0   0.0  25.0   5.5  2.0   1.0   10  40y\n";
    ASSERT_TRUE(test_support::write_file(a, ";HEARING\n;RENK version 2.39, 20-Aug-20\n;LastName:  Old\n"
                                            ";FirstName: Name\n;Ear: Right\n;ID: 1\n" + body));
    tth_patient p;
    p.last_name = "Doe";
    p.first_name = "Jo";
    p.ear = "Right";
    p.id = "42";
    p.comment = "second visit";
    menu_key(KEY_ENTER, "File is saved in");
    EXPECT_EQ(hear_file_save(a.c_str(), true, p), TTH_OK);
    const std::string text = read_file(a);
    EXPECT_NE(text.find(";LastName:  Doe\n;FirstName: Jo\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Old"), std::string::npos);
    EXPECT_NE(text.find(body), std::string::npos) << "the rest of the file as it was";
    tth_file f;
    ASSERT_EQ(tth_read(a.c_str(), &f), TTH_OK);
    ASSERT_EQ(f.points.size(), 2u);
    EXPECT_EQ(f.points[0].ear, 'R');
    EXPECT_EQ(f.points[1].ear, 'L');

    const std::string bad = dir.path + "/bad.TTH";
    ASSERT_TRUE(test_support::write_file(bad, ";SOMETHING ELSE\n1 2 3\n"));
    menu_key(KEY_ENTER, "Not a HEARING file");
    EXPECT_EQ(hear_file_save(bad.c_str(), true, p), TTH_ERR_SIGNATURE);
    EXPECT_EQ(read_file(bad), ";SOMETHING ELSE\n1 2 3\n");
    menu_key(KEY_ENTER, "File is saved in");
    EXPECT_EQ(hear_file_save(bad.c_str(), false, p), TTH_OK);
    EXPECT_EQ(read_file(bad), ";SOMETHING ELSE\n1 2 3\n");
    EXPECT_TRUE(hs.steps.empty());
    EXPECT_FALSE(hs.overrun);
}

// The lists of a run as the file holds them: the run's heading line, the
// frequencies in order, and the ";" line before the first notch frequency
// of an ordered Std+Notch run only.
TEST_F(Session, RunsOfEachList) {
    struct row {
        const char* name;
        int protocol;
        freq_set set;
        bool random;
        const char* heading;
        size_t lines;
        bool separator;
    };
    const row rows[] = {
        {"Std+Notch ordered", 1, FREQ_STD_NOTCH, false, ";Notch= 6000 Hz", 12, true},
        {"Std+Notch shuffled", 1, FREQ_STD_NOTCH, true, ";Notch= 6000 Hz", 12, false},
        {"Wide", 1, FREQ_WIDE, false, ";Notch= 6000 Hz", 14, false},
        {"F2,F1,Fd", 2, FREQ_STD_NOTCH, false, ";F2= 1000 Hz", 3, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        setup.params.max_trials = 3;  // short runs: the lists are what matters here
        setup.list.protocol = r.protocol;
        setup.list.set = r.set;
        setup.list.random = r.random;
        menu_key(r.protocol == 2 ? 'T' : 'S');
        menu_key(KEY_ESC, "ml=");
        run();
        const std::string text = read_file(out_path());
        EXPECT_NE(text.find(r.heading), std::string::npos) << text;
        const std::vector<data_line> lines = data_lines(text);
        EXPECT_EQ(lines.size(), r.lines);
        // the band starts at notch / 2 = 3000 Hz
        const bool separated = text.find("\n;\n 3000.0 ") != std::string::npos;
        EXPECT_EQ(separated, r.separator) << text;
        if (r.protocol == 2 && lines.size() == 3) {
            EXPECT_DOUBLE_EQ(lines[0].hz, 1000);
            EXPECT_NEAR(lines[1].hz, 1000 / 1.2, 8);
            EXPECT_NEAR(lines[2].hz, 2 * lines[1].hz - 1000, 0.01);
        }
        TearDown();
    }
}

// A result file that cannot be written (a full disk, a directory in the
// way) is said and the session does not run.
TEST_F(Session, UnwritableResultFile) {
    struct way {
        const char* name;
        bool full_disk;
    };
    for (const way& w : {way{"full disk", true}, way{"directory", false}}) {
        SCOPED_TRACE(w.name);
        SetUp();
        std::remove(out_path().c_str());
        if (w.full_disk) ASSERT_EQ(symlink("/dev/full", out_path().c_str()), 0);
        else ASSERT_EQ(mkdir(out_path().c_str(), 0700), 0);
        menu_key(KEY_ENTER, "Cannot open file for writing");
        const hear_session_result r = run();
        EXPECT_EQ(r.status, HEAR_SESSION_NO_FILE);
        EXPECT_EQ(r.completed, 0);
        EXPECT_NE(screen_text_log_find("HEARING test aborted!", 0), 0u);
        TearDown();
    }
}

// A list the core refuses is said and nothing runs; the session goes on.
TEST_F(Session, RefusedListIsSaid) {
    setup.list.set = FREQ_OPTIONAL;
    setup.list.freq_start = 20;
    setup.list.freq_stop = 15000;
    setup.list.per_octave = 12;  // 114 frequencies
    menu_key('S');
    menu_key(KEY_ENTER, "Frequency list refused");
    menu_key(KEY_ESC);
    const hear_session_result r = run();
    EXPECT_EQ(r.completed, 0);
    const std::string text = read_file(out_path());
    EXPECT_EQ(data_lines(text).size(), 0u);
    EXPECT_NE(text.find(";Elapsed_Time"), std::string::npos);
}

// ---- audiogram geometry ---------------------------------------------------------------
TEST(Audiogram, AxesAndLimits) {
    const audiogram_box b{100, 50, 700, 450};
    EXPECT_EQ(audiogram_x(b, 250), 100);
    EXPECT_EQ(audiogram_x(b, 16000), 700);
    EXPECT_EQ(audiogram_x(b, 2000), 100 + 300);   // three of six octaves
    EXPECT_EQ(audiogram_x(b, 125), 100) << "below the axis: drawn at its edge";
    EXPECT_EQ(audiogram_y(b, LEVEL_SPL, -10), 450);
    EXPECT_EQ(audiogram_y(b, LEVEL_SPL, 100), 50);
    EXPECT_EQ(audiogram_y(b, LEVEL_HL, -10), 50) << "hearing loss downwards";
    EXPECT_EQ(audiogram_y(b, LEVEL_HL, 90), 450);
    struct row {
        level_ref r;
        tth_point p;
        double shown;
    };
    const row rows[] = {
        {LEVEL_SPL, {1000, 40, 37, 41, LEVEL_NONE, 'L'}, 40},
        {LEVEL_HL, {1000, 40, 37, 41, LEVEL_NONE, 'L'}, 34.5},
        {LEVEL_SIL, {1000, 40, 37, 41, LEVEL_NONE, 'L'}, 37},
        {LEVEL_FPL, {1000, 40, 37, 41, LEVEL_NONE, 'L'}, 41},
        {LEVEL_HL, {1000, 120, 0, 0, LEVEL_NONE, 'R'}, 90},
        {LEVEL_FPL, {1000, 40, 37, LEVEL_NONE, LEVEL_NONE, 'R'}, -10},
    };
    for (const row& x : rows) EXPECT_DOUBLE_EQ(audiogram_value(x.r, x.p), x.shown);
}

// ---- tones on the simulated ear --------------------------------------------------------
struct truth_tone {
    bool found = false;
    double volts = 0, mic_pa = 0, level = 0;
};
truth_tone stimulus_tone(const test_support::truth& t, int channel) {
    truth_tone best;
    const auto it = t.rows.find("stimulus");
    if (it == t.rows.end()) return best;
    for (const auto& r : it->second) {
        if (r.size() < 7 || std::atoi(r[0].c_str()) != channel) continue;
        const double v = std::abs(std::complex<double>(std::atof(r[2].c_str()), std::atof(r[3].c_str())));
        const double p = std::abs(std::complex<double>(std::atof(r[4].c_str()), std::atof(r[5].c_str())));
        if (!best.found || v > best.volts) best = {true, v, p, std::atof(r[6].c_str())};
    }
    return best;
}

class EarTone : public ::testing::Test {
protected:
    void SetUp() override {
        clear_stop();
        test_support::fresh_screen(nullptr);
        ASSERT_EQ(engine_setup(ENGINE_THRESHOLD), 0);
        engine_sensitivities sens;
        ASSERT_EQ(engine_init_device("Simulated ear", &sens), 0);
        ad = sens.ad_counts_per_volt[0];
        da = sens.da_counts_per_volt;
        truth_path = dir.path + "/truth.txt";
        ASSERT_EQ(sim_set("truth", truth_path.c_str()), 0);
        setup.simulated = false;
        setup.ad = ad;
        setup.mp = 5;  // the simulated microphone's V/Pa
        setup.list.size = 2048;
        setup.list.rate = 32000;
        setup.tone_duration = 0.25;
    }
    void TearDown() override {
        dsp_run(1);
        sim_set("truth", "none");
        screen_close();
    }
    // Plays `t` at hz and returns the truth of output 1 and 2.
    void play(double hz, const tone_result& t, truth_tone* out1, truth_tone* out2) {
        const hearing_tone_plan plan = hear_tone_plan(32000, 2048, setup.tone_duration, 5, 1);
        ASSERT_EQ(hear_play_tone(setup, hz, t, plan, nullptr, nullptr), DSP_OK);
        const test_support::truth tr = test_support::read_truth(truth_path);
        *out1 = stimulus_tone(tr, 1);
        *out2 = stimulus_tone(tr, 2);
    }
    // An ear calibration at hz from the simulator's truth for a probe tone
    // (drive volts and microphone pascals): counts in per count out.
    tone_calibration calibration_at(double hz) {
        tone_result probe;
        probe.ok = true;
        probe.amplitude = 1000;
        truth_tone a, b;
        play(hz, probe, &a, &b);
        EXPECT_TRUE(a.found);
        EXPECT_FALSE(b.found) << "the other output stays silent";
        EXPECT_NEAR(a.volts, 1000 / da, 1000 / da * 0.01);
        tone_calibration cal;
        cal.npts = 2048;
        cal.rate = 32000;
        cal.m.assign(1025, 0.0);
        cal.m[size_t(std::lround(hz * 2048 / 32000))] = a.mic_pa * setup.mp * ad / (a.volts * da);
        return cal;
    }
    // One yes/no trial at `hz` whose level is `level` (UPDN's first), no
    // gaps, the result in the test's directory, no counter.
    void one_trial(double hz, double level) {
        setup.params.algo = HEAR_UPDN;
        setup.params.level_start = level;
        setup.list.set = FREQ_SINGLE;
        setup.list.notch = hz;
        setup.params.max_trials = 1;
        setup.min_gap = setup.max_gap = 0;
        setup.response_time = 5;
        setup.dir = dir.path;
        setup.counter = nullptr;
    }
    // Its keys: Start, "no", Esc at the menu, the file not saved.
    void one_trial_keys() {
        menu_key('S');
        run_key('n', "Did you hear the tone");
        menu_key(KEY_ESC, "trial=1/1");
        menu_key('N', "Save the file");
    }
    // The screen on the key-holding host, with no keys yet.
    void keyed_host() {
        clear_stop();
        test_support::fresh_screen(&HOST);
        hs = host_state{};
        hs.last_match = screen_text_log_last();
    }
    temp_dir dir;
    std::string truth_path;
    hear_session_setup setup;
    double ad = 0, da = 0;
};

int counters_written = 0;
int count_write() {
    counters_written++;
    return 0;
}

// The calibration table of one frequency from the truth of a probe tone.
// (defined after the fixture's play)

// The ear calibration's value at a bin is the microphone counts per drive
// count, taken here from the simulator's own truth for a probe tone (drive
// volts and microphone pascals), so nothing of the code under test makes it.
// A tone requested through tone_level then arrives within 1.5 dB of the
// request; a request beyond full scale is limited, never louder, and says so.
TEST_F(EarTone, RequestedLevelArrivesAtTheMicrophone) {
    for (double hz : {1000.0, 4000.0}) {
        SCOPED_TRACE(hz);
        const tone_calibration cal = calibration_at(hz);
        truth_tone a, b;
        for (double level : {30.0, 60.0}) {
            const tone_result t = tone_level(&cal, hz, level, ad, setup.mp, 1.0);
            ASSERT_TRUE(t.ok);
            EXPECT_FALSE(t.clipped);
            play(hz, t, &a, &b);
            ASSERT_TRUE(a.found);
            EXPECT_NEAR(a.level, level, 1.5) << "requested " << level << " dB SPL";
        }
        const tone_result loud = tone_level(&cal, hz, 160, ad, setup.mp, 1.0);
        EXPECT_TRUE(loud.clipped);
        EXPECT_LT(loud.level, 160);
        play(hz, loud, &a, &b);
        ASSERT_TRUE(a.found);
        EXPECT_LE(a.level, loud.level + 1.5) << "a limited tone plays no louder than reported";
    }
}

// A real listener on the simulated ear: four yes/no trials at 1 kHz with
// keys typed at the prompt (one left unanswered: N after Response_time; an
// R between them repeats a trial and records nothing),
// the calibration's lines in the file, the tone of the last trial at the
// microphone at the level written, then "Save the file": the working file
// gets its automatic name, the counter moves on and is written.
TEST_F(EarTone, RealListenerSessionIsSaved) {
    hear_ear_calibration cal;
    cal.table = calibration_at(1000);
    cal.file = "24L15H00.CAL";
    cal.stimulus = "~cal";
    cal.fz1 = 5800;
    setup.calibration = &cal;
    setup.list.set = FREQ_SINGLE;
    setup.list.notch = 1000;
    setup.params.max_trials = 4;
    setup.params.min_sd = 0.01;  // all four trials
    setup.min_gap = setup.max_gap = 0;
    setup.response_time = 0.2;
    setup.dir = dir.path;
    int32_t counter = 7;
    setup.counter = &counter;
    setup.write_counters = count_write;
    counters_written = 0;

    keyed_host();
    const char* prompt = "Did you hear the tone";
    menu_key('S');
    snap("session_real.png", prompt, false);
    run_key('y', "");
    run_key(0, prompt);    // no answer
    run_key('r', prompt);  // the trial again, nothing recorded
    run_key('Y', prompt);
    run_key('n', prompt);
    menu_key('D', "trial=4/4");
    menu_key('Y', "Terminate hearing test");
    menu_key('Y', "Save the file");
    const hear_session_result r = hearing_session(setup);
    EXPECT_FALSE(hs.overrun);
    EXPECT_TRUE(hs.steps.empty());
    EXPECT_EQ(r.completed, 1);
    ASSERT_TRUE(r.saved);
    EXPECT_FALSE(test_support::exists(dir.path + "/out.tth"));
    const std::string name = r.path.substr(r.path.rfind('/') + 1);
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(5, 4), "H07.") << name;
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(counters_written, 1);

    const std::string text = read_file(r.path);
    EXPECT_NE(text.find(";Calibrate=24L15H00.CAL\n;Stimulus=~cal\n;Fz1__= 5800 Hz"), std::string::npos) << text;
    const std::vector<data_line> lines = data_lines(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].trials, 4);
    std::istringstream hist(lines[0].history);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(hist), {}};
    ASSERT_EQ(tokens.size(), 4u);
    const char answers[] = {'y', 'n', 'y', 'n'};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(tokens[i].back(), answers[i]) << lines[0].history;
    const truth_tone last = stimulus_tone(test_support::read_truth(truth_path), 1);
    ASSERT_TRUE(last.found);
    EXPECT_NEAR(last.level, std::atof(tokens[3].c_str()), 1.5) << "the last tone at the level written";
    EXPECT_NE(screen_text_log_find("Signal On", 0), 0u);
    EXPECT_NE(screen_text_log_find("FFT Level = ", 0), 0u);
    int status = -1;
    python_points(r.path, &status);
    EXPECT_EQ(status, 0);
    host_write_png("audiogram_real.png");
    screen_set_host(nullptr);
}

// A device that stops delivering while a tone plays (the simulated
// devices' `fail_after`): the tone is reported as not played, so no answer
// is taken for it; the next tone plays again.
TEST_F(EarTone, DeviceThatStopsDuringATone) {
    const hearing_tone_plan plan = hear_tone_plan(32000, 2048, setup.tone_duration, 5, 1);
    tone_result t;
    t.ok = true;
    t.amplitude = 1000;
    struct restore {
        ~restore() { sim_set("fail_after", "0"); }
    } restore_fail;
    for (const char* fail_after : {"3", "0"}) {
        SCOPED_TRACE(fail_after);
        ASSERT_EQ(sim_set("fail_after", fail_after), 0);
        EXPECT_EQ(hear_play_tone(setup, 1000, t, plan, nullptr, nullptr),
                  fail_after[0] == '0' ? DSP_OK : DSP_DEVICE_STOPPED);
    }
}

// Keeping the result file: a name taken while "Save the file" is asked
// (another run in the same directory) is never replaced, the next free one
// is used; a file whose last lines could not be written (the disk filled up
// at the end) is said and never kept under a result name.
TEST_F(EarTone, ResultKeptOnlyWholeAndNeverOverAnotherFile) {
    hear_ear_calibration cal;
    cal.table = calibration_at(1000);
    cal.file = "24L15H00.CAL";
    setup.calibration = &cal;
    setup.list.set = FREQ_SINGLE;
    setup.list.notch = 1000;
    setup.params.max_trials = 2;
    setup.params.min_sd = 0.01;
    setup.min_gap = setup.max_gap = 0;
    setup.response_time = 0.2;
    setup.dir = dir.path;
    setup.write_counters = count_write;
    std::string first;  // the name "Save the file" offers
    int32_t start = 7;
    ASSERT_EQ(auto_name_on(today(), dir.path.c_str(), "H", "TTH", &first, &start), 0);
    const std::string taken = dir.path + "/" + first;
    // The working file's descriptor now writes to /dev/full.
    const auto fill_disk = [this] {
        const std::string work = dir.path + "/out.tth";
        for (int fd = 3; fd < 1024; ++fd) {
            char link[64], target[4096];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t n = readlink(link, target, sizeof target - 1);
            if (n <= 0 || std::string(target, size_t(n)) != work) continue;
            const int full = open("/dev/full", O_WRONLY);
            ASSERT_GE(full, 0);
            ASSERT_EQ(dup2(full, fd), fd);
            close(full);
            return;
        }
        ADD_FAILURE() << "out.tth is not open";
    };
    struct row {
        const char* what;
        bool full_disk;  // else the offered name is taken meanwhile
    };
    for (const row& w : {row{"disk full at the end", true}, row{"name taken meanwhile", false}}) {
        SCOPED_TRACE(w.what);
        int32_t counter = 7;
        setup.counter = &counter;
        counters_written = 0;
        keyed_host();
        menu_key('S');
        run_key('y', "");
        run_key('n', "Did you hear the tone");
        menu_key('D', "trial=2/2");
        if (w.full_disk) {
            hs.steps.push_back({'Y', "Terminate hearing test", true, "", fill_disk});
            menu_key(KEY_ENTER, "The results are not saved.");
        } else {
            menu_key('Y', "Terminate hearing test");
            hs.steps.push_back({'Y', "Save the file", true, "", [&] { test_support::write_file(taken, "kept\n"); }});
        }
        const hear_session_result r = hearing_session(setup);
        EXPECT_FALSE(hs.overrun) << "the session asked more than the keys answer";
        EXPECT_TRUE(hs.steps.empty());
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.saved, !w.full_disk);
        if (w.full_disk) {
            EXPECT_EQ(counter, 7);
            EXPECT_EQ(counters_written, 0);
            EXPECT_TRUE(test_support::exists(dir.path + "/out.tth"));
            for (const std::string& n : dir.names()) EXPECT_EQ(n.find(".TTH"), std::string::npos) << n;
        } else {
            EXPECT_EQ(read_file(taken), "kept\n");
            const std::string name = r.path.substr(r.path.rfind('/') + 1);
            EXPECT_EQ(name.substr(0, 6) + name.substr(8), first.substr(0, 6) + first.substr(8));
            EXPECT_EQ(name.substr(6, 2), "08") << "the next free name";
            EXPECT_EQ(counter, 9);
            EXPECT_NE(read_file(r.path).find(";Elapsed_Time"), std::string::npos);
            EXPECT_FALSE(test_support::exists(dir.path + "/out.tth"));
        }
    }
    screen_set_host(nullptr);
}

// Two intervals with a real listener: a key that names no interval shows
// " Error " and records nothing; the last trial's answer is right exactly
// when it names the interval the simulator heard the tone in.
TEST_F(EarTone, TwoIntervalTrials) {
    hear_ear_calibration cal;
    cal.table = calibration_at(2000);
    cal.file = "26L15H01.CAL";
    setup.calibration = &cal;
    setup.params.task = HEAR_2AFC;
    setup.params.max_trials = 3;
    setup.params.min_sd = 0.01;
    setup.list.set = FREQ_SINGLE;
    setup.list.notch = 2000;
    setup.dir = dir.path;
    setup.counter = nullptr;

    keyed_host();
    const char* prompt = "In which interval did you hear the tone";
    menu_key('S');
    menu_key('1', prompt);
    menu_key('x', prompt);
    menu_key('2', prompt);
    menu_key('1', prompt);
    menu_key(KEY_ESC, "trial=3/3");
    menu_key('N', "Save the file");
    const hear_session_result r = hearing_session(setup);
    EXPECT_FALSE(hs.overrun);
    EXPECT_TRUE(hs.steps.empty());
    EXPECT_FALSE(r.saved);
    EXPECT_NE(screen_text_log_find(" Error ", 0), 0u);
    EXPECT_NE(screen_text_log_find("Interval #2", 0), 0u);
    const std::vector<data_line> lines = data_lines(read_file(dir.path + "/out.tth"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].trials, 3) << "the Error key records nothing";
    // interval 2 was played last: a tone there means interval 2 held it
    const bool tone_in_2 = stimulus_tone(test_support::read_truth(truth_path), 1).found;
    EXPECT_EQ(lines[0].history.back(), tone_in_2 ? 'w' : 'c') << lines[0].history;
    screen_set_host(nullptr);
}

// A level beyond what the source can give at full scale: the tone is
// limited, the panel says "(clip)", the level recorded is the one played
// and the microphone gets that level, no more.
TEST_F(EarTone, LimitedToneIsSaid) {
    hear_ear_calibration cal;
    cal.table = calibration_at(1000);
    cal.file = "26L15H02.CAL";
    one_trial(1000, 135);
    setup.params.max_lev = 140;
    setup.calibration = &cal;

    keyed_host();
    one_trial_keys();
    const hear_session_result r = hearing_session(setup);
    EXPECT_FALSE(hs.overrun);
    EXPECT_TRUE(hs.steps.empty());
    EXPECT_NE(screen_text_log_find("(clip)", 0), 0u) << "a limited tone is said";
    const std::vector<data_line> lines = data_lines(read_file(r.path));
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream hist(lines[0].history);
    double played = 0;
    hist >> played;
    EXPECT_LT(played, 134.5) << "the level recorded is the one played, below the 135 dB asked";
    const truth_tone t = stimulus_tone(test_support::read_truth(truth_path), 1);
    ASSERT_TRUE(t.found);
    EXPECT_NEAR(t.level, played, 1.5) << "the level recorded is what arrived";
    screen_set_host(nullptr);
}


// An ear calibration made in the session draws its check screen over the
// whole screen (panes, the waveform on magenta, message lines).  The trials
// and the audiogram that follow it must show none of that: here the
// calibration paints everything below the menu bar magenta, once at the
// start and once from the menu's "&Calibrate" after the frequency, and no
// magenta pixel may be left on the trial's screen or under the audiogram.
namespace {
hear_ear_calibration g_painted_cal;
int paint_then_calibrate(void*, hear_ear_calibration* out) {
    fill_rect(0, g_screen.row_height + 1, g_screen.screen_width - 1, g_screen.screen_height - 1, COLOR_MAGENTA);
    *out = g_painted_cal;
    return 0;
}
std::vector<size_t> g_magenta_seen;
void count_magenta() {
    const screen_surface_view v = screen_surface();
    g_magenta_seen.push_back(size_t(std::count(v.pixels, v.pixels + size_t(v.width) * size_t(v.height), COLOR_MAGENTA)));
}
}  // namespace

TEST_F(EarTone, NoCalibrationScreenIsLeftBehind) {
    g_painted_cal.table = calibration_at(1000);
    g_painted_cal.file = "26L15H06.CAL";
    setup.calibrate = paint_then_calibrate;
    one_trial(1000, 60);
    g_magenta_seen.clear();

    keyed_host();
    const char* prompt = "Did you hear the tone";
    menu_key('S');
    look(count_magenta, prompt, false);
    run_key('n', "");
    menu_key('C', "trial=1/1");
    menu_key('D');
    menu_key('Y', "Terminate hearing test");
    menu_key('N', "Save the file");
    const hear_session_result r = hearing_session(setup);
    EXPECT_FALSE(hs.overrun);
    EXPECT_TRUE(hs.steps.empty());
    EXPECT_EQ(r.completed, 1);
    count_magenta();  // the audiogram
    EXPECT_EQ(g_magenta_seen, (std::vector<size_t>{0, 0})) << "pixels of the check screen: trial, audiogram";
    screen_set_host(nullptr);
}

// The trial's read-outs come from the microphone's recording of the tone.
// Near 7.75 kHz the simulated source at full scale gives about 87 dB SPL at
// the probe, whose microphone saturates near 88 dB SPL peak: the recording
// of that tone is clipped and its "FFT Level" reads below what the truth says
// arrived, so the read-outs say "(input clipped)"; a 60 dB tone's do not.
TEST_F(EarTone, ClippedInputIsSaid) {
    const double hz = 7750;
    hear_ear_calibration cal;
    cal.table = calibration_at(hz);
    cal.file = "26L15H07.CAL";
    const struct {
        double level;
        bool clipped;
    } cases[] = {{100, true}, {60, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        setup.calibration = &cal;
        one_trial(hz, c.level);
        setup.params.max_lev = 120;

        keyed_host();
        const uint64_t before = screen_text_log_last();
        one_trial_keys();
        hearing_session(setup);
        EXPECT_FALSE(hs.overrun);
        EXPECT_TRUE(hs.steps.empty());
        screen_set_host(nullptr);
        const uint64_t fft = screen_text_log_find("FFT Level = ", before);
        ASSERT_NE(fft, 0u);
        const std::string line = screen_text_log_entry(fft);
        const test_support::truth tr = test_support::read_truth(truth_path);
        const truth_tone t = stimulus_tone(tr, 1);
        ASSERT_TRUE(t.found);
        const bool truth_clipped = tr.num("clipped_samples") > 0;
        EXPECT_EQ(truth_clipped, c.clipped) << "the simulator's own count of clipped samples";
        EXPECT_EQ(line.find("(input clipped)") != std::string::npos, c.clipped) << line;
        const double read = std::atof(line.c_str() + 12);
        if (c.clipped) EXPECT_LT(read, t.level - 0.3) << line << ": the clipped recording reads low";
        else EXPECT_NEAR(read, t.level, 0.5) << line;
    }
}

// The ear's load tables in a real-listener session on the simulated ear.
// The load file "<calibration>.THL" is made from the simulator's own load
// impedance (the truth's [transfer] Zl on the buffer's bins), so the SIL,
// FPL and TML columns are checked against values computed here from the
// truth: their corrections to SPL, and the last tone's intensity and forward
// pressure at the probe (truth pressure and truth Zl) against the level
// written plus the file's correction.  Without a load file FPL and TML are
// SPL and SIL reads "no table" (G10 -400); after "&Other Ear" whose
// calibration is abandoned the first ear's load is not used.
namespace {
struct ear_calibrations {
    hear_ear_calibration first;
    int calls = 0;
};
int first_then_abandoned(void* user, hear_ear_calibration* out) {
    ear_calibrations* e = static_cast<ear_calibrations*>(user);
    if (e->calls++ > 0) return 1;
    *out = e->first;
    return 0;
}
}  // namespace

TEST_F(EarTone, LoadTablesGiveSilFplAndTml) {
    const double diam = 0.8, z0 = 40 / (M_PI * diam * diam / 4);
    hear_ear_calibration cal;
    cal.table = calibration_at(1000);
    // the simulator's load at the bins of a 2048-point buffer at 32 kHz
    const test_support::truth tr = test_support::read_truth(truth_path);
    const auto rows = tr.rows.find("transfer");
    ASSERT_NE(rows, tr.rows.end());
    std::vector<std::complex<float>> zl(1025, std::complex<float>(float(z0), 0));
    size_t filled = 0;
    for (const auto& r : rows->second) {
        if (r.size() < 15) continue;
        const long k = std::lround(std::atof(r[0].c_str()) * 2048 / 32000);
        if (k < 1 || k > 1024 || std::abs(std::atof(r[0].c_str()) - k * 15.625) > 1e-6) continue;
        zl[size_t(k)] = std::complex<float>(float(std::atof(r[13].c_str())), float(std::atof(r[14].c_str())));
        filled++;
    }
    ASSERT_EQ(filled, 1024u) << "the truth's grid is the buffer's";
    ASSERT_TRUE(test_support::write_thl(dir.path + "/26L15H04.THL", 32000, 15.625, zl));
    const std::complex<double> z(zl[64]);  // 1000 Hz
    const std::complex<double> pfpl = (1.0 + z0 / z) / 2.0;
    const double sil_corr = 10 * std::log10(40 * (1.0 / z).real());
    const double fpl_corr = 20 * std::log10(std::abs(pfpl));
    const double tml_corr = 20 * std::log10(std::abs(1.0 - pfpl) + std::abs(pfpl));
    ASSERT_GT(std::abs(sil_corr), 0.5) << "a load that tells SIL from SPL";
    ASSERT_GT(std::abs(fpl_corr), 0.5) << "a load that tells FPL from SPL";

    struct row {
        const char* what;
        const char* cal_file;
        bool other_ear;         // "&Other Ear" with an abandoned calibration first
        bool tables;
    };
    const row cases[] = {
        {"load file", "26L15H04.CAL", false, true},
        {"no load file", "26L15H05.CAL", false, false},
        {"other ear abandoned", "26L15H04.CAL", true, false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        ear_calibrations ears;
        ears.first = cal;
        ears.first.file = c.cal_file;
        setup.calibrate = first_then_abandoned;
        setup.calibrate_user = &ears;
        setup.reference = LEVEL_SIL;
        setup.diameter = diam;
        setup.list.set = FREQ_SINGLE;
        setup.list.notch = 1000;
        setup.params.algo = HEAR_UPDN;  // 60, then 55 dB SPL: well above the converter's steps
        setup.params.level_start = 60;
        setup.params.max_trials = 2;
        setup.params.min_sd = 0.01;
        setup.min_gap = setup.max_gap = 0;
        setup.response_time = 5;
        setup.dir = dir.path;
        setup.counter = nullptr;
        std::remove((dir.path + "/out.tth").c_str());

        keyed_host();
        const char* prompt = "Did you hear the tone";
        if (c.other_ear) {
            menu_key('O');
            menu_key(KEY_ENTER, "No calibration for this ear:");
        }
        menu_key('S');
        run_key('y', prompt);
        run_key('n', prompt);
        menu_key(KEY_ESC, "trial=2/2");
        menu_key('N', "Save the file");
        const hear_session_result r = hearing_session(setup);
        EXPECT_FALSE(hs.overrun);
        EXPECT_TRUE(hs.steps.empty());
        screen_set_host(nullptr);
        const std::string text = read_file(r.path);
        EXPECT_NE(text.find(std::string(";Calibrate=") + c.cal_file), std::string::npos) << text;
        std::istringstream in(text);
        std::string line;
        std::vector<double> v;
        std::string history;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == ';') continue;
            std::istringstream ws(line);
            double x;
            for (int i = 0; i < 10 && ws >> x; i++) v.push_back(x);
            std::getline(ws, history);
        }
        ASSERT_EQ(v.size(), 10u) << text;  // Hz SPL SIL FPL dBuV TML RET sd seconds trials
        const double spl = v[1], sil = v[2], fpl = v[3], tml = v[5];
        if (!c.tables) {
            EXPECT_NEAR(sil, spl - 400 + 10 * std::log10(40.0), 0.11) << "SIL without a table: G10 -400";
            EXPECT_NEAR(fpl, spl, 0.051);
            EXPECT_NEAR(tml, spl, 0.051);
            if (!c.other_ear) {
                EXPECT_NE(screen_text_log_find("No load file", 0), 0u);
            }
            continue;
        }
        EXPECT_NEAR(sil - spl, sil_corr, 0.11);
        EXPECT_NEAR(fpl - spl, fpl_corr, 0.11);
        EXPECT_NEAR(tml - spl, tml_corr, 0.11);
        // The last tone at the probe: the truth's pressure through the
        // truth's load gives its intensity and forward pressure.
        const truth_tone last = stimulus_tone(test_support::read_truth(truth_path), 1);
        ASSERT_TRUE(last.found);
        std::istringstream hist(history);
        std::string first, second;
        hist >> first >> second;
        const double played = std::atof(second.c_str());
        EXPECT_NEAR(last.level + sil_corr, played + (sil - spl), 1.5) << "SIL of the tone as asked";
        EXPECT_NEAR(last.level + fpl_corr, played + (fpl - spl), 1.5) << "FPL of the tone as asked";
    }
}

}  // namespace
