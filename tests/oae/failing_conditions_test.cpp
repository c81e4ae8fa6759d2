// Whole measurements by key script under failing conditions.  Keeping the
// result files: a working file that could not be written completely (a full
// disk, here /dev/full behind the working name) is said and never kept, and
// a result name taken while the measurement ran (another run in the same
// directory; here the simulator's truth file written there) is never
// replaced.  A sound device that stops delivering in the middle (the
// simulated devices' `fail_after`) is said, and nothing short is shown or
// offered as a result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "signal/names.h"
#include "tests/oae/dp_scripts.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::run_asobu;
using test_support::run_result;
using test_support::temp_dir;

// The automatic name `prefix`NN.`extension` a run in `dir` takes today first.
std::string first_name(const temp_dir& dir, const char* prefix, const char* extension) {
    std::string name;
    int counter = 0;
    EXPECT_EQ(auto_name_on(today(), dir.path.c_str(), prefix, extension, &name, &counter), 0);
    return name;
}

// `name` with the sequence NN replaced by `sequence`.
std::string with_sequence(std::string name, const char* sequence) {
    return name.replace(6, 2, sequence);
}

constexpr const char* TEOAE_START =
    "expect \"File\"\n"
    "key T\n"
    "key T\n"
    "expect \"Checking Microphone Fit\" 60000\n"
    "key C\n"
    "expect \"Measured Value\" 60000\n"
    "key A\n"
    "expect \"Stimulus level has been adjusted\" 60000\n"
    "expect \"Stimulus level has been adjusted\" 60000\n"
    "expect \"Stimulus level has been adjusted\" 60000\n"
    "key C\n"
    "expect \"Accepted\" 60000\n";

// Test > DPOAE up to the accepted calibration: the conditions run next.
std::string dpoae_to_the_end() {
    const std::string saved = dp_scripts::SAVED_RUN;
    return saved.substr(0, saved.find("expect \"Save the file\""));
}

}  // namespace

TEST(KeepResults, NothingHalfWrittenIsKeptAndNothingKeptIsReplaced) {
    struct row {
        const char* what;
        std::function<std::string(const temp_dir&)> script;  // after the set-up of `dir`
        const char* says;                                    // drawn at the end
        bool offered;                                        // "Save the file" asked
        std::function<void(const temp_dir&)> check;
    };
    const row table[] = {
        {"TEOAE: the name is taken while the measurement runs",
         [](const temp_dir& d) {
             return std::string(TEOAE_START) + "sim truth " + first_name(d, "T", "TOK") +
                    "\nexpect \"Save the file\" 240000\nkey Y\nexpect \"Filename:\"\n";
         },
         "Filename:", true,
         [](const temp_dir& d) {
             const std::string next = first_name(d, "T", "TOK");
             EXPECT_EQ(next.substr(6, 2), "02") << "two names are taken";
             const std::string truth = read_file(d.file(with_sequence(next, "00")));
             EXPECT_EQ(truth.rfind("; simulated device truth", 0), 0u) << "the file there stays";
             const std::string kept = read_file(d.file(with_sequence(next, "01")));
             EXPECT_GT(kept.size(), 1000u) << "the result took the second name";
             EXPECT_EQ(kept.find("; simulated device truth"), std::string::npos);
             EXPECT_FALSE(exists(d.file("out.tok")));
         }},
        {"DPOAE: the result file out.dat cannot be written",
         [](const temp_dir& d) {
             EXPECT_EQ(symlink("/dev/full", d.file("out.dat").c_str()), 0);
             return dpoae_to_the_end() + "expect \"Error writing the data file\" 240000\nkey Enter\n" +
                    "expect \"Filename:\"\n";
         },
         "The result is not saved.", false,
         [](const temp_dir& d) {
             for (const std::string& n : d.names()) EXPECT_EQ(n.find(".DAT"), std::string::npos) << n;
             EXPECT_FALSE(exists(d.file("sobu.cnt"))) << "the counter does not move";
         }},
    };
    for (const row& c : table) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.file("param.lst", read_file(PIRL_SOURCE_DIR "/demos/dpoae.lst"));
        dir.file("sobu.ini", "[SYSTEM]\nDSP_code=Simulated ear\n[TEOAE]\nsets=16\n");
        const std::string script = c.script(dir) + "log screen.log\n";
        const run_result r = run_asobu(dir, script);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string log = read_file(dir.file("screen.log"));
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_EQ(log.find("Save the file") != std::string::npos, c.offered) << "a result that lacks lines is not offered";
        c.check(dir);
    }
}

TEST(DeviceStops, EveryMeasurementSaysSoAndOffersNothingShort) {
    struct row {
        const char* what;
        std::string script;  // the device stops after its last line
        std::string after;   // keys and expects after the stop
        bool offered;        // "Save the file" asked (what came before the stop)
    };
    const row table[] = {
        {"TEOAE while averaging", TEOAE_START, "expect \"The acquisition has stopped:\" 60000\nkey Enter\n", false},
        {"DPOAE in the in-ear calibration",
         "expect \"File\"\nkey T\nkey D\nexpect \"Checking Microphone Fit\" 60000\nkey C\n",
         "expect \"Calibration has been aborted\" 60000\nkey Enter\nkey Esc\n", false},
        {"DPOAE in the second condition",
         dpoae_to_the_end() + "expect \"completed condition 1/8\" 120000\n",
         "expect \"The measurement could not go on:\" 60000\nkey Enter\nexpect \"DPOAE test aborted!\"\nkey Enter\n"
         "expect \"Save the file\"\nkey N\n",
         true},
        {"Tone while playing",
         "expect \"File\"\nkey T\nkey E\nexpect \"Start Tone\"\nkey S\nexpect \"Tone   1\" 60000\n",
         "expect \"The tone has stopped:\" 60000\nkey Enter\nexpect \"Start Tone\"\nkey Esc\n", false},
    };
    for (const row& c : table) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.file("param.lst", read_file(PIRL_SOURCE_DIR "/demos/dpoae.lst"));
        dir.file("sobu.ini", "[SYSTEM]\nDSP_code=Simulated ear\n[TEOAE]\nsets=16\n");
        const run_result r = run_asobu(dir, c.script + "sim fail_after 3\n" + c.after + "log screen.log\n");
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string log = read_file(dir.file("screen.log"));
        EXPECT_NE(log.find("the sound device stopped delivering"), std::string::npos) << log;
        EXPECT_EQ(log.find("Save the file") != std::string::npos, c.offered) << log;
        EXPECT_EQ(log.find("-400.0"), std::string::npos) << "no level of silence is shown";
        for (const std::string& n : dir.names()) EXPECT_EQ(n.find(".TOK"), std::string::npos) << n;
    }
}
