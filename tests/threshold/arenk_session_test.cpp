// Whole arenk runs by key script with the simulated listener: Test >
// Hearing to the audiogram, File > Save on the result, and the result file
// viewed in batch; the files read back by the independent reader.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

int python_point_count(const std::string& path, int* status) {
    const std::string out = test_support::run_command(
        "/usr/bin/python3 '" PIRL_SOURCE_DIR "/tests/threshold/read_tth.py' '" + path + "' 2>&1", status);
    std::istringstream in(out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("point ", 0) == 0;
    return n;
}

constexpr const char* SIMULATED_INI =
    "[HEARING]\n"
    "Simulate=Yes\n"
    "Freq_set=Standard\n"
    "Random=No\n";

constexpr const char* SESSION_SCRIPT =
    "expect \"Test\"\n"
    "key T\n"
    "expect \"Hearing\"\n"
    "key H\n"
    "expect \"Start Test\"\n"
    "key S\n"
    "expect \"Hearing Threshold Test (Y/N,ML)\"\n"
    "expect \"Simulated Listener\"\n"
    "snap trial.png\n"
    "expect \"Start Test\"\n"
    "key D\n"
    "expect \"Terminate hearing test\"\n"
    "key Y\n"
    "expect \"Results: out.tth\"\n"
    "snap audiogram.png\n"
    "key F\n"
    "expect \"File Save\"\n"
    "key S\n"
    "expect \"File is saved in\"\n"
    "key Enter\n"
    "log screen.log\n";

TEST(ArenkSession, SimulatedListenerByScript) {
    temp_dir dir;
    dir.file("renk.ini", SIMULATED_INI);
    const auto r = test_support::run_arenk(dir, SESSION_SCRIPT);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string out = dir.path + "/out.tth";
    const std::string text = read_file(out);
    ASSERT_FALSE(text.empty()) << "no out.tth";
    EXPECT_NE(text.find("; Hearing Threshold Test (Y/N,ML)"), std::string::npos);
    // File > Save put the (empty) patient form in place of "Listener" /
    // "Simulated" and kept the rest
    EXPECT_EQ(text.find("Listener"), std::string::npos) << text;
    EXPECT_NE(text.find(";LastName:  \n;FirstName: \n"), std::string::npos) << text;
    EXPECT_NE(text.find(";Notch= 6000 Hz"), std::string::npos);
    EXPECT_NE(text.find(";Elapsed_Time"), std::string::npos);
    int status = -1;
    EXPECT_EQ(python_point_count(out, &status), 5);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test_support::exists(dir.path + "/audiogram.png"));
    EXPECT_FALSE(test_support::exists(dir.path + "/renk.cnt")) << "the simulated listener's file is not kept";
    // the result file is viewed again in batch mode
    const auto v = test_support::run_arenk(dir, "expect \"Name:\"\nexpect \"SPL\"\nsnap viewed.png\n", "out.tth");
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_TRUE(test_support::exists(dir.path + "/viewed.png")) << v.output;
}

// File > Save after a session works on its result file.  A new last name in
// the Info form is a new subject and File > New forgets the patient: either
// leaves no current result file, so File > Save is disabled (it used to say
// "File is saved in" with no name and save nothing); a new comment is no new
// subject, and File > Save puts it in the file.
TEST(ArenkSession, FileSaveAfterANewSubjectOrNewIsDisabled) {
    const struct {
        const char* what;
        const char* keys;  // after the session, before File > Save
        bool saved;
    } cases[] = {
        {"new comment", "key I\nexpect \"Last Name :\"\nkey C\nkey Ctrl-K\ntext \"left ear\"\nkey Enter\nkey Esc\nkey Esc\n", true},
        {"new last name", "key I\nexpect \"Last Name :\"\nkey L\nkey Ctrl-K\ntext \"Doe\"\nkey Enter\nkey Esc\nkey Esc\n", false},
        {"File > New", "key F\nexpect \"New\"\nkey N\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.file("renk.ini", SIMULATED_INI);
        const std::string session = SESSION_SCRIPT;
        const auto r = test_support::run_arenk(dir, session.substr(0, session.find("snap audiogram.png")) + c.keys +
                                                        "key F\nexpect \"File Save\"\nkey S\nwait 300\nkey Esc\n"
                                                        "log screen.log\n");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string log = read_file(dir.path + "/screen.log");
        const std::string text = read_file(dir.path + "/out.tth");
        EXPECT_EQ(log.find("File is saved in") != std::string::npos, c.saved) << log;
        EXPECT_EQ(text.find(";Comment: left ear\n") != std::string::npos, c.saved) << text;
        EXPECT_EQ(text.find(";LastName:  Listener\n") == std::string::npos, c.saved) << text;
    }
}

// With the simulated listener Calibrate and Other Ear calibrate nothing
// (the ear switch is still written), and "probe.fnf" names the Thevenin
// source in the header.
TEST(ArenkSession, SimulatedCalibrateAndOtherEar) {
    temp_dir dir;
    dir.file("renk.ini", "[HEARING]\nSimulate=Yes\nFreq_set=Single\n");
    dir.file("probe.fnf", "26L15P00.THV  the source\n");
    const auto r = test_support::run_arenk(dir,
                                           "expect \"Test\"\nkey T\nexpect \"Hearing\"\nkey H\n"
                                           "expect \"Start Test\"\nkey C\n"
                                           "expect \"Start Test\"\nkey O\n"
                                           "expect \"Start Test\"\nkey S\n"
                                           "expect \"ml=\"\nexpect \"Start Test\"\nkey D\n"
                                           "expect \"Terminate hearing test\"\nkey Y\n"
                                           "expect \"Results: out.tth\"\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = read_file(dir.path + "/out.tth");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find(";LastName:  Listener"), std::string::npos);
    EXPECT_NE(text.find(";Thev_source=26L15P00.THV\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(";Calibrate="), std::string::npos);
    EXPECT_NE(text.find(";Ear: Right"), std::string::npos);
    EXPECT_NE(text.find(" 6000.0 "), std::string::npos) << "the simulated listener's notch";
    int status = -1;
    EXPECT_EQ(python_point_count(dir.path + "/out.tth", &status), 1);
    EXPECT_EQ(status, 0);
}

}  // namespace
