// arenk's shell in-process: the "renk.ini" reader with its letter rules
// against files written here, "renk.cnt" clamping, the command line, and the
// names -r accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

// Runs in a directory of its own ("batch.fnf" and "renk.cnt" are written in
// the working directory) and goes back afterwards.
class RenkShell : public ::testing::Test {
protected:
    // The shell's state lives in globals, so each test starts by putting all of it back. The old
    // directory is stored before the change of directory, because TearDown needs it to return.
    // renk_default_settings fills the hearing, probe, system and tone settings that the tests then
    // read over.
    void SetUp() override {
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        g_shell = shell_state{};
        g_renk_shell = renk_shell_state{};
        renk_default_settings();
        g_renk_counters = renk_counters{};
    }
    // The batch list is closed while the test's own directory is still the working one, because
    // "batch.fnf" is a relative name.
    void TearDown() override {
        close_batch_list();
        ASSERT_EQ(chdir(old_dir), 0);
    }
    // Writes the text into the test's directory and reads it back by its bare name, which works
    // because SetUp made that directory the working one. It resets nothing itself, so a caller
    // that reads several texts calls renk_default_settings in between.
    int read_ini(const std::string& text) {
        dir.file("renk.ini", text);
        return renk_read_settings_file("renk.ini");
    }
    temp_dir dir;
    char old_dir[4096];
};

// One key line in its section, read over the defaults, and the field it sets
// as a number (choices by index).
struct key_case {
    const char* section;
    const char* line;
    // Called only after the file is read, so it gives the value as it then stands. Returning
    // double lets one table hold choices, whole numbers and fractions.
    std::function<double()> field;
    double expected;
};

double idx(const choice& c) { return c.index; }

TEST_F(RenkShell, KeysLetterRulesAndChecks) {
    // These references name the globals themselves. The table is built once, yet its lambdas see
    // whatever the latest reset and read left there.
    auto& h = g_renk_hearing;
    auto& p = g_renk_probe;
    auto& s = g_renk_system;
    auto& t = g_renk_tone;
    // Where a line is refused, the expected number is the default. Level_step=0 expects 5, and
    // rate=99 expects 32000 while rate=100 is taken. Letters count in either case, so "ml" and
    // "updn" choose as capitals would. A fraction given to a whole-number key is cut, not rounded:
    // Per_octave=3.9 gives 3.
    const key_case cases[] = {
        // Algo: "ML" -> ML, M + anything else -> MEER, U, A; others keep ML.
        {"[HEARING]", "Algo=ML", [&] { return idx(h.algo); }, 0},
        {"[HEARING]", "Algo=MEER", [&] { return idx(h.algo); }, 1},
        {"[HEARING]", "Algo=M", [&] { return idx(h.algo); }, 1},
        {"[HEARING]", "Algo=ml", [&] { return idx(h.algo); }, 0},
        {"[HEARING]", "Algo=updn", [&] { return idx(h.algo); }, 2},
        {"[HEARING]", "Algo=ANSI", [&] { return idx(h.algo); }, 3},
        {"[HEARING]", "Algo=Quest", [&] { return idx(h.algo); }, 0},
        // Task: only Y selects Y/N.
        {"[HEARING]", "Task=2AFC", [&] { return idx(h.task); }, 1},
        {"[HEARING]", "Task=No", [&] { return idx(h.task); }, 1},
        {"[HEARING]", "Task=yes/no", [&] { return idx(h.task); }, 0},
        // Freq_set: C, ST, N, SI, W, O; other letters keep Std+Notch.
        {"[HEARING]", "Freq_set=Standard", [&] { return idx(h.freq_set); }, 1},
        {"[HEARING]", "Freq_set=Single", [&] { return idx(h.freq_set); }, 3},
        {"[HEARING]", "Freq_set=notch", [&] { return idx(h.freq_set); }, 2},
        {"[HEARING]", "Freq_set=Wide", [&] { return idx(h.freq_set); }, 4},
        {"[HEARING]", "Freq_set=Optional", [&] { return idx(h.freq_set); }, 5},
        {"[HEARING]", "Freq_set=Sx", [&] { return idx(h.freq_set); }, 0},
        {"[HEARING]", "Freq_set=Extra", [&] { return idx(h.freq_set); }, 0},
        // Cond_THL: third letter H -> TTH; shorter values -> THL.
        {"[HEARING]", "Cond_THL=TTH", [&] { return idx(h.cond_thl); }, 0},
        {"[HEARING]", "Cond_THL=THL", [&] { return idx(h.cond_thl); }, 1},
        {"[HEARING]", "Cond_THL=TH", [&] { return idx(h.cond_thl); }, 1},
        // Yes/no: Y -> Yes, anything else -> No (defaults Random Yes, hfthr No).
        {"[HEARING]", "Random=maybe", [&] { return idx(h.random); }, 0},
        {"[HEARING]", "Random=no", [&] { return idx(h.random); }, 0},
        {"[HEARING]", "hfthr=y", [&] { return idx(h.hfthr); }, 1},
        {"[HEARING]", "Simulate=Yes please", [&] { return idx(h.simulate); }, 1},
        {"[HEARING]", "Connect=1", [&] { return idx(h.connect); }, 0},
        // Checks: a value outside the rule keeps the default.
        {"[HEARING]", "Per_octave=0", [&] { return double(h.per_octave); }, 1},
        {"[HEARING]", "Per_octave=3.9", [&] { return double(h.per_octave); }, 3},
        {"[HEARING]", "Level_start=-10", [&] { return double(h.level_start); }, -10},
        {"[HEARING]", "Level_step=0", [&] { return double(h.level_step); }, 5},
        {"[HEARING]", "ramp=0", [&] { return double(h.ramp); }, 0},
        {"[HEARING]", "ramp=-1", [&] { return double(h.ramp); }, 10},
        {"[HEARING]", "MinLev=-80", [&] { return double(h.min_lev); }, -80},
        {"[HEARING]", "Max_trials=40000", [&] { return double(h.max_trials); }, 20},
        {"[HEARING]", "Min_sd=nan", [&] { return double(h.min_sd); }, 3},
        {"[PROBE]", "rate=99", [&] { return double(p.rate); }, 32000},
        {"[PROBE]", "rate=100", [&] { return double(p.rate); }, 100},
        {"[PROBE]", "cal_swps=12", [&] { return double(p.sweeps); }, 12},
        {"[PROBE]", "cal_sets=0", [&] { return double(p.sets); }, 10},
        {"[PROBE]", "chk_skps=0", [&] { return double(p.chk_skps); }, 0},
        {"[PROBE]", "chk_skps=3", [&] { return double(p.chk_skps); }, 3},
        {"[PROBE]", "Ext_Iter=yes", [&] { return idx(p.ext_iter); }, 1},
        {"[PROBE]", "Ext_Iter=Src", [&] { return idx(p.ext_iter); }, 2},
        {"[PROBE]", "Ext_Iter=Length", [&] { return idx(p.ext_iter); }, 0},
        {"[PROBE]", "Iterate=Maybe", [&] { return idx(p.iterate); }, 2},
        {"[PROBE]", "Iterate=off", [&] { return idx(p.iterate); }, 0},
        {"[PROBE]", "Debug=Y", [&] { return idx(p.debug); }, 1},
        {"[PROBE]", "FFTref=S", [&] { return double(p.fft_ref); }, 0},
        {"[PROBE]", "limit=-2", [&] { return double(p.limit); }, -2},
        {"[PROBE]", "minres=-5", [&] { return double(p.minres); }, -5},
        {"[SYSTEM]", "MP_sensitivity=0", [&] { return double(s.mp_sensitivity); }, 0.5},
        {"[SYSTEM]", "Refresh=600", [&] { return double(s.refresh); }, 0},
        {"[SYSTEM]", "Refresh=2.5", [&] { return double(s.refresh); }, 2.5},
        {"[TONE]", "skips=0", [&] { return double(t.skips); }, 0},
        {"[TONE]", "skips=-1", [&] { return double(t.skips); }, 1},
        {"[TONE]", "level=0", [&] { return double(t.level); }, 65},
        // A key of another section is not read here.
        {"[TONE]", "Algo=ANSI", [&] { return idx(h.algo); }, 0},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.line);
        // Without this reset a refused line would show the value of the case before it. Algo=Quest
        // expects 0, but the preceding Algo=ANSI leaves 3.
        renk_default_settings();
        // A refused value, an unknown choice or a key in the wrong section is not a reading error;
        // the result is still SETTINGS_OK.
        ASSERT_EQ(read_ini(std::string(c.section) + "\n" + c.line + "\n"), SETTINGS_OK);
        // The expected numbers are whole or end in .5, so they are exact in float as well as in
        // double. A value such as 0.05 in a float field would differ from the double by more than
        // this comparison allows.
        EXPECT_DOUBLE_EQ(c.field(), c.expected);
    }
}

// Each line to be skipped carries a value that would show if it were taken. MP_sensitivity is 3
// before the first section and 4 in [EXTRA], so 0.5 afterwards proves that neither was read.
TEST_F(RenkShell, WholeFileSectionsAndDefaults) {
    // Lines before the first section and of unknown sections are skipped;
    // "DSP_code" is read before the ignored "DSP"; [PRINTER] is asobu's.
    ASSERT_EQ(read_ini("MP_sensitivity=3\n"
                       "[SYSTEM]\nDSP_code = Simulated ear\nDSP=9\nAD_sensitivity=8388607\n"
                       "[PRINTER]\nPort=out.eps\n"
                       "[EXTRA]\nMP_sensitivity=4\n"
                       "[HEARING]\r\nMinFz:2500\r\nlist=my list.lst\r\n"),
              SETTINGS_OK);
    EXPECT_STREQ(g_renk_system.dsp_code, "Simulated ear");
    EXPECT_FLOAT_EQ(g_renk_system.mp_sensitivity, 0.5f);
    // 8388607 is 2^23 - 1, which fits the 24-bit significand of a float, so no digit is lost.
    EXPECT_FLOAT_EQ(g_renk_system.ad_sensitivity, 8388607.f);
    // The colon in "MinFz:2500" parts key and value as "=" does. The carriage return before the
    // newline stays out of the value, and so out of the list name below, whose inner space is
    // kept.
    EXPECT_FLOAT_EQ(g_renk_hearing.min_fz, 2500.f);
    EXPECT_STREQ(g_renk_hearing.list, "my list.lst");
    // The working copy takes the menu values when asked.
    renk_use_sensitivities();
    EXPECT_FLOAT_EQ(g_renk_sens.ad, 8388607.f);
    EXPECT_FLOAT_EQ(g_renk_sens.mp, 0.5f);
    // Untouched keys keep the defaults.
    EXPECT_FLOAT_EQ(g_renk_hearing.max_fz, 13000.f);
    EXPECT_EQ(g_renk_probe.sweeps, 50);
    EXPECT_STREQ(g_renk_probe.calibrate, "~lsw");
    EXPECT_FLOAT_EQ(g_renk_probe.lentst, 6.04f);
    EXPECT_EQ(g_renk_probe.seed, 68131);
    EXPECT_EQ(g_renk_tone.size, 2048);
}

TEST_F(RenkShell, ProbeLimitZeroMeansNoRejection) {
    g_renk_system.mp_sensitivity = 0.05f;
    g_renk_system.ad_sensitivity = 1e6f;
    // Copies the two settings just made into the working sensitivities before any limit is
    // converted.
    renk_use_sensitivities();
    EXPECT_EQ(renk_limit_counts(0), 0.f);
    EXPECT_EQ(renk_limit_counts(-3), 0.f);
    // 10 * 0.001 * 0.05 * 1e6 is 500 counts. The tolerance leaves room for float rounding, since
    // 0.05f is not exactly 0.05.
    EXPECT_NEAR(renk_limit_counts(10), 10 * 0.001 * 0.05 * 1e6, 1e-3);
}

TEST_F(RenkShell, CountersAreClampedTo255) {
    struct counter_case {
        const char* file;  // nullptr: no file
        int32_t probe, hear, result;
    };
    // Numbers are parted by any white space, line ends included. A missing or unreadable one
    // counts as 0, a fraction is cut (1.9 gives 1), a negative becomes 0, and twenty digits end at
    // 255 instead of wrapping round.
    const counter_case cases[] = {
        {"3 4 5\n", 3, 4, 5},
        {"300 -2 255\n", 255, 0, 255},
        {"  12\n\t13   14", 12, 13, 14},
        {"1.9 2 x", 1, 2, 0},
        {"", 0, 0, 0},
        {"99999999999999999999 7 8", 255, 7, 8},
        {nullptr, 0, 0, 0},
    };
    for (const counter_case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        g_renk_counters = renk_counters{};
        // Removes the file of the previous case, so that the nullptr case really finds none.
        unlink("renk.cnt");
        if (c.file) dir.file("renk.cnt", c.file);
        EXPECT_EQ(renk_read_counters("renk.cnt"), c.file ? SETTINGS_OK : SETTINGS_OPEN_FAILED);
        EXPECT_EQ(g_renk_counters.probe_cal, c.probe);
        EXPECT_EQ(g_renk_counters.hear_cal, c.hear);
        EXPECT_EQ(g_renk_counters.result, c.result);
    }
    // renk_count_file gets a pointer to one counter, raises that one and writes all three. Here
    // 254 becomes 255, and 255 stays there.
    g_renk_counters = {7, 254, 255};
    ASSERT_EQ(renk_count_file(&g_renk_counters.hear_cal), SETTINGS_OK);
    ASSERT_EQ(renk_count_file(&g_renk_counters.result), SETTINGS_OK);
    // The numbers are right-aligned, five characters wide with a space between. With one argument
    // dir.file only gives the path.
    EXPECT_EQ(read_file(dir.file("renk.cnt")), "    7   255   255\n");
}

// An argument list with stable storage.
struct args {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    // The pointers are taken after the words have moved into the member, and they point into those
    // strings. Changing the words or copying the struct would leave pointers to the wrong storage.
    // No null pointer follows the last one, so readers must go by argc.
    explicit args(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& s : words) ptrs.push_back(s.data());
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

TEST_F(RenkShell, CommandLine) {
    // "-r" followed by a space asks for recomputing, while "-r1000" is a width. "-f" and "-i" each
    // use up the next word, so neither "files.lst" nor "other.ini" reaches the batch list, and the
    // two names with wildcards are left out as well.
    args a({"arenk", "-SIL", "-r", "26L15H00.TTH", "-r1000", "-f", "files.lst", "-p", "-m", "-x",
            "*.TTH", "h?.cal", "H1.CAL", "-i", "other.ini"});
    // The settings name is found in a pass of its own, and is checked before the full parse runs.
    renk_settings_name_from(a.argc(), a.argv());
    EXPECT_STREQ(g_shell.settings_path, "other.ini");
    EXPECT_EQ(renk_parse_command_line(a.argc(), a.argv()), SHELL_OK);
    EXPECT_EQ(g_renk_hearing.level_ref.index, 2);  // SIL
    EXPECT_EQ(g_renk_shell.recompute, 1);
    EXPECT_EQ(g_renk_shell.monochrome, 1);
    EXPECT_EQ(g_shell.print_batch, 1);
    EXPECT_STREQ(g_shell.batch_file_path, "files.lst");
    EXPECT_STREQ(g_shell.batch_list_path, "batch.fnf");
    // The name after -r is a file to view, never a width or a value.
    EXPECT_EQ(read_file(dir.file("batch.fnf")), "26L15H00.TTH\nH1.CAL\n");

    // "-rNNN" is only the width; -HL and -SPL; no file: no list.
    g_renk_shell = renk_shell_state{};
    args b({"arenk", "-r800", "-HL"});
    EXPECT_EQ(renk_parse_command_line(b.argc(), b.argv()), SHELL_OK);
    EXPECT_EQ(g_renk_shell.recompute, 0);
    EXPECT_EQ(g_renk_hearing.level_ref.index, 1);
    // g_shell is not reset between the parses, so the empty path and the missing file must come
    // from this parse, which found no file name.
    EXPECT_STREQ(g_shell.batch_list_path, "");
    EXPECT_FALSE(test_support::exists(dir.file("batch.fnf")));
    // The parse before left index 1, so 0 here shows that "-SPL" sets the reference itself.
    args c({"arenk", "-SPL"});
    renk_parse_command_line(c.argc(), c.argv());
    EXPECT_EQ(g_renk_hearing.level_ref.index, 0);

    // A batch.fnf left by someone else is made anew, and -v ends the reading.
    dir.file("batch.fnf", "old.TTH\n");
    args d({"arenk", "new.TTH"});
    EXPECT_EQ(renk_parse_command_line(d.argc(), d.argv()), SHELL_OK);
    EXPECT_EQ(read_file(dir.file("batch.fnf")), "new.TTH\n");
    args v({"arenk", "x.TTH", "-v"});
    EXPECT_EQ(renk_parse_command_line(v.argc(), v.argv()), SHELL_EXIT);
    // "x.TTH" comes before "-v", and the parse before left a batch.fnf, yet none remains once the
    // parse ends with SHELL_EXIT.
    EXPECT_FALSE(test_support::exists(dir.file("batch.fnf")));
    EXPECT_EQ(renk_early_request(v.argc(), v.argv()), 'v');
    args h({"arenk", "-i", "-v", "-h"});  // the -v here is -i's file name
    EXPECT_EQ(renk_early_request(h.argc(), h.argv()), 'h');
}

TEST_F(RenkShell, RecomputeTakesPlainNamesBesideTheResultFile) {
    struct name_case {
        const char* result;
        const char* name;
        const char* path;  // nullptr: refused
    };
    // The path is the result file's name up to its last slash, with the given name added: "data/"
    // and "26L15H01.CAL". A result without a slash gives the bare name. A space is allowed, but a
    // slash, a backslash, a newline, an empty name, "." and ".." are refused.
    const name_case cases[] = {
        {"data/26L15H00.TTH", "26L15H01.CAL", "data/26L15H01.CAL"},
        {"26L15H00.TTH", "H1.CAL", "H1.CAL"},
        {"/abs/dir/r.TTH", "p 1.cal", "/abs/dir/p 1.cal"},
        {"data/r.TTH", "../x.CAL", nullptr},
        {"data/r.TTH", "/etc/passwd", nullptr},
        {"data/r.TTH", "sub/x.CAL", nullptr},
        {"data/r.TTH", "..", nullptr},
        {"data/r.TTH", ".", nullptr},
        {"data/r.TTH", "", nullptr},
        {"data/r.TTH", "a\nb.CAL", nullptr},
        {"data/r.TTH", "a\\b.CAL", nullptr},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const int rc = renk_recompute_path(c.result, c.name, &out);
        EXPECT_EQ(rc, c.path ? 0 : 1);
        // The output string is compared only when the name was accepted; after a refusal its
        // content is left open.
        if (c.path) {
            EXPECT_EQ(out, c.path);
        }
    }
    std::string out;
    // These are 128 plain letters that would pass the other rules, so it is the length that gets
    // the name refused.
    EXPECT_EQ(renk_recompute_path("r.TTH", std::string(128, 'n').c_str(), &out), 1);
}

}  // namespace
