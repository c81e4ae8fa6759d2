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

}  // namespace
