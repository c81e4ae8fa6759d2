// The shell of asobu: command line, settings-file location from the
// environment, pane geometry, and whole runs of the program under the
// headless host driven by key scripts.
#include "oae/shell/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caldata/plot.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/settings.h"
#include "tests/support/run.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::run_asobu;
using test_support::run_result;
using test_support::temp_dir;

// argv for parse_command_line from a list of words (argv[0] first).
struct args {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit args(std::vector<std::string> w) : words(std::move(w)) {
        for (std::string& s : words) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        g_shell = shell_state{};
        snprintf(g_shell.batch_list_path, sizeof g_shell.batch_list_path, "%s/26L15B00.TMP",
                 dir.path.c_str());
    }
    temp_dir dir;
};

TEST_F(CommandLine, OptionsAndDataFiles) {
    const std::string list = g_shell.batch_list_path;
    args a({"asobu", "-i", "other.ini", "-f", "files.lst", "-p", "-r", "1000", "-r800",
            "one.dat", "-x", "*.dat", "tw?.tok", "two.tok", "--scale"});
    EXPECT_EQ(parse_command_line(a.argc(), a.argv()), SHELL_OK);
    EXPECT_STREQ(g_shell.settings_path, "other.ini");
    EXPECT_STREQ(g_shell.batch_file_path, "files.lst");
    EXPECT_EQ(g_shell.print_batch, 1);
    EXPECT_EQ(g_shell.batch_list_path, list);
    EXPECT_EQ(read_file(list), "one.dat\ntwo.tok\n");

    // Parsed again (File > New): the list is written anew, not appended.
    EXPECT_EQ(parse_command_line(a.argc(), a.argv()), SHELL_OK);
    EXPECT_EQ(read_file(list), "one.dat\ntwo.tok\n");
}

TEST_F(CommandLine, NoDataFileEmptiesTheListName) {
    args a({"asobu", "-p", "*.dat", "-f"});
    EXPECT_EQ(parse_command_line(a.argc(), a.argv()), SHELL_OK);
    EXPECT_STREQ(g_shell.batch_list_path, "");
    EXPECT_STREQ(g_shell.batch_file_path, "");  // -f with nothing after it
    EXPECT_STREQ(g_shell.settings_path, "sobu.ini");
}

TEST_F(CommandLine, NamesThatCannotBeListedAreSkipped) {
    const std::string list = g_shell.batch_list_path;
    args a({"asobu", "a\nb.dat", std::string(200, 'n'), "ok.dat", "", "-i",
            std::string(300, 'i')});
    EXPECT_EQ(parse_command_line(a.argc(), a.argv()), SHELL_OK);
    EXPECT_EQ(read_file(list), "ok.dat\n");
    EXPECT_STREQ(g_shell.settings_path, "sobu.ini");  // too long a path is refused, not cut
}

TEST_F(CommandLine, ListThatCannotBeCreated) {
    snprintf(g_shell.batch_list_path, sizeof g_shell.batch_list_path, "%s/no/dir/B.TMP",
             dir.path.c_str());
    args a({"asobu", "one.dat"});
    EXPECT_EQ(parse_command_line(a.argc(), a.argv()), SHELL_BATCH_FAILED);
    EXPECT_STREQ(g_shell.batch_list_path, "");
}

TEST_F(CommandLine, VersionEndsParsing) {
    args a({"asobu", "-v", "-p"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_command_line(a.argc(), a.argv()), SHELL_EXIT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              SOBU_VERSION_BANNER "\n" SOBU_DESCRIPTION "\n" SOBU_INSTITUTION "\n");
    EXPECT_EQ(g_shell.print_batch, 0);
}

// -v and -h are answered before the window, in the order the command line
// is read: the name after -f or -i and the width after a lone -r are values.
TEST(CommandLineEarly, VersionAndHelpFollowTheReadingOrder) {
    struct early_case {
        std::vector<std::string> words;
        int request;
    } const cases[] = {
        {{"asobu"}, 0},
        {{"asobu", "-v"}, 'v'},
        {{"asobu", "one.dat", "-p", "-h"}, 'h'},
        {{"asobu", "-h", "-v"}, 'h'},
        {{"asobu", "-f", "-v"}, 0},
        {{"asobu", "-i", "-h", "-p"}, 0},
        {{"asobu", "-r", "800", "-v"}, 'v'},
        {{"asobu", "-r", "-v"}, 'v'},
        {{"asobu", "-i"}, 0},
        {{"asobu", "-version"}, 'v'},
    };
    for (const early_case& c : cases) {
        args a(c.words);
        std::string label;
        for (const std::string& w : c.words) label += w + " ";
        EXPECT_EQ(shell_early_request(a.argc(), a.argv()), c.request) << label;
    }
}

TEST(BatchList, NameIsAFreeAutomaticName) {
    temp_dir dir;
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    char name[SHELL_PATH_SIZE];
    ASSERT_EQ(name_batch_list(name, sizeof name), 0);
    std::string first = name;
    ASSERT_EQ(first.size(), 12u) << first;
    EXPECT_TRUE(isdigit(first[0]) && isdigit(first[1]) && first[2] >= 'A' && first[2] <= 'L' &&
                isdigit(first[3]) && isdigit(first[4]))
        << first;
    EXPECT_EQ(first.substr(5), "B00.TMP");
    dir.file(first, "");
    ASSERT_EQ(name_batch_list(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), first.substr(0, 5) + "B01.TMP");
    char tiny[8];
    EXPECT_NE(name_batch_list(tiny, sizeof tiny), 0);
    ASSERT_EQ(chdir(old_cwd), 0);
}

// The environment names the settings file; the found file replaces the name.
TEST(ReadSettings, EnvironmentAndProgramDirectory) {
    temp_dir dir;
    std::string a = dir.file("a.ini", "[TONE]\nlevel=71\n");
    std::string b = dir.file("b.ini", "[TONE]\nlevel=72\n");
    dir.file("sobu.ini", "[TONE]\nlevel=73\n");
    struct {
        const char* dotted;      // value of "SOBU.INI" (nullptr: unset)
        const char* underscore;  // value of SOBU_INI
        float level;
        std::string path;
    } cases[] = {
        {a.c_str(), b.c_str(), 71, a},   // the dotted name first
        {nullptr, b.c_str(), 72, b},
        {nullptr, nullptr, 73, dir.path + "/sobu.ini"},  // program directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        g_shell = shell_state{};
        g_shell.program_dir = dir.path;
        set_default_settings();
        if (c.dotted) setenv("SOBU.INI", c.dotted, 1);
        else unsetenv("SOBU.INI");
        if (c.underscore) setenv("SOBU_INI", c.underscore, 1);
        else unsetenv("SOBU_INI");
        EXPECT_EQ(read_settings(), SHELL_OK);
        EXPECT_FLOAT_EQ(g_tone.level, c.level);
        EXPECT_EQ(std::string(g_shell.settings_path), c.path);
    }
    unsetenv("SOBU.INI");
    unsetenv("SOBU_INI");
    g_shell = shell_state{};
    snprintf(g_shell.settings_path, sizeof g_shell.settings_path, "%s/none.ini", dir.path.c_str());
    set_default_settings();
    EXPECT_EQ(read_settings(), SHELL_NO_SETTINGS);
    EXPECT_FLOAT_EQ(g_tone.level, 65);
}

TEST(Panes, Geometry) {
    struct expected { const pane* p; pane want; };
    // 640 x 480, R 13, B 10: 35 B < H, so S = H / 5 = 96 and T = H / 4 = 120.
    compute_panes(640, 480, 13, 10);
    const expected small[] = {
        {&stimulus_pane, {0, 27, 160, 124, 14, 3}},
        {&stimulus_detail_pane, {161, 27, 280, 124, 14, 3}},
        {&info_pane, {281, 14, 639, 124, 9, 7}},
        {&response_pane, {0, 125, 519, 479, 15, 5}},
        {&meter_pane, {520, 444, 639, 479, 14, 6}},
        {&count_pane, {520, 125, 639, 253, 15, 1}},
        {&spectrum_pane, {520, 254, 639, 443, 14, 2}},
        {&prompt_pane, {100, 371, 540, 467, 5, 15}},
    };
    // 640 x 480 with B 14: 35 B >= H, so S = 7 B = 98; 36 B >= H, T = 9 B = 126.
    const expected big_font[] = {
        {&info_pane, {281, 20, 639, 138, 9, 7}},
        {&count_pane, {520, 139, 639, 273, 15, 1}},
        {&spectrum_pane, {520, 274, 639, 431, 14, 2}},
    };
    auto check = [](const expected* e, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const pane& p = *e[i].p;
            const pane& w = e[i].want;
            EXPECT_EQ(p.left, w.left) << i;
            EXPECT_EQ(p.top, w.top) << i;
            EXPECT_EQ(p.right, w.right) << i;
            EXPECT_EQ(p.bottom, w.bottom) << i;
            EXPECT_EQ(p.fg, w.fg) << i;
            EXPECT_EQ(p.bg, w.bg) << i;
        }
    };
    check(small, std::size(small));
    compute_panes(640, 480, 19, 14);
    check(big_font, std::size(big_font));
}

// Drawn panes: each filled with its background inside a frame; the meter's
// line under which its bar goes; the plots draw into the response pane.
TEST(Panes, LayoutDrawsEveryPaneAndSetsThePlotPanel) {
    screen_open();
    clear_screen();
    lay_out_main_screen();
    const int frame = g_screen.roles.frame;
    for (const pane* p : {&stimulus_pane, &stimulus_detail_pane, &info_pane, &response_pane,
                          &count_pane, &spectrum_pane}) {
        EXPECT_EQ(get_pixel((p->left + p->right) / 2, (p->top + p->bottom) / 2), p->bg);
        EXPECT_EQ(get_pixel(p->left, (p->top + p->bottom) / 2), frame);
        EXPECT_EQ(get_pixel((p->left + p->right) / 2, p->bottom), frame);
    }
    int w, h;
    screen_size(&w, &h);
    EXPECT_EQ(get_pixel(meter_pane.left + 40, h - 11), frame);
    EXPECT_EQ(get_pixel(meter_pane.left + 40, h - 5), meter_pane.bg);
    EXPECT_EQ(get_pixel(prompt_pane.left + 1, prompt_pane.top + 1), response_pane.bg);  // not drawn
    ASSERT_NE(g_plot.panel, nullptr);
    EXPECT_EQ(g_plot.panel->left, response_pane.left);
    EXPECT_EQ(g_plot.panel->bottom, response_pane.bottom);
    EXPECT_EQ(g_plot.panel->bg, response_pane.bg);
    EXPECT_EQ(plot_box.top, response_pane.top);
    screen_close();
}

TEST(Panes, SensitivitiesReachThePlots) {
    set_level_sensitivities(0.05f, 1000);
    EXPECT_DOUBLE_EQ(g_plot.mpsn, 0.05f);
    EXPECT_DOUBLE_EQ(g_plot.adsn, 1000);
    set_level_sensitivities(0.1f, 0);  // 0: not known before the device opens
    EXPECT_DOUBLE_EQ(g_plot.mpsn, 0.1f);
    EXPECT_DOUBLE_EQ(g_plot.adsn, 1000);
}

// ---- whole runs of the program --------------------------------------------------------
// Width and height from a PNG's header.
void png_size(const std::string& png, int* w, int* h) {
    *w = *h = 0;
    if (png.size() < 24) return;
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    *w = be32(16);
    *h = be32(20);
}

TEST(AsobuRun, EachPullDownOpensAndEscRestoresTheScreen) {
    temp_dir dir;
    // The bar item is made current first (the bar keeps the opened item
    // highlighted); then the pull-down opens, by hotkey or Enter, and Esc
    // must give back exactly the screen that was under it.
    struct pull_down { const char* select; const char* open; const char* text; } menus[] = {
        {"", "key f", "Change Directory..."},
        {"", "key Enter", "Exit          (^C)"},
        {"key Right 2", "key o", "TONE..."},
        {"key Right 4", "key Down", "Cavity"},
    };
    for (const pull_down& m : menus) {
        SCOPED_TRACE(m.text);
        std::string script = "expect \"Artifact\"\n" + std::string(m.select) +
                             "\nwait 50\nsnap before.png\n" + m.open + "\nexpect \"" + m.text +
                             "\"\nsnap open.png\nkey Esc\nwait 50\nsnap after.png\n";
        run_result r = run_asobu(dir, script);
        EXPECT_EQ(r.status, 0) << r.output;
        std::string before = read_file(dir.path + "/before.png");
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(read_file(dir.path + "/open.png") != before);
        EXPECT_TRUE(read_file(dir.path + "/after.png") == before);
    }
}

TEST(AsobuRun, ArrowKeysWalkThePullDowns) {
    temp_dir dir;
    // Right in the last pull-down opens the first, Left goes back.
    run_result r = run_asobu(dir,
                             "key t\nexpect \"Cavity\"\nkey Right\nexpect \"Extract SFOAE\"\n"
                             "key Left\nexpect \"Tone\"\nkey Esc\n");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(AsobuRun, GlobalKeys) {
    temp_dir dir;
    struct { const char* keys; const char* text; } cases[] = {
        {"key F9\n", "Program paused"},
        {"key F1\n", SOBU_VERSION_BANNER},
        {"key F2\n", "Device List:"},
        {"key F2\n", ": Simulated loopback"},  // the library's devices are listed
        {"key f\nkey a\n", SOBU_VERSION_BANNER},  // File > About
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::string script = "expect \"Artifact\"\nsnap before.png\n" + std::string(c.keys) +
                             "expect \"" + c.text + "\"\nkey Space\nkey Esc\nsnap after.png\n";
        run_result r = run_asobu(dir, script);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(read_file(dir.path + "/after.png") == read_file(dir.path + "/before.png"));
    }
}

// Each Test item and View show their status word on the menu bar (then
// blank it); the menus close.
TEST(AsobuRun, StatusWords) {
    temp_dir dir;
    struct { const char* keys; const char* word; } cases[] = {
        {"key t\nexpect \"Cavity\"\nkey d\n", "DPOAE "},
        {"key t\nexpect \"Cavity\"\nkey t\n", "TEOAE "},
        {"key t\nexpect \"Cavity\"\nkey p\n", "Probe "},
        {"key t\nexpect \"Cavity\"\nkey c\n", "Cavity"},
        {"key t\nexpect \"Cavity\"\nkey e\n", "Tone  "},
        {"expect \"Artifact\"\nkey v\n", "VIEW "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::string script = std::string(c.keys) + "expect \"" + c.word + "\" 2000\n" +
                             "expect \"     \" 2000\n";
        run_result r = run_asobu(dir, script);
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

// Ctrl-W prints even while the pause box is shown; F1 there only closes the
// box: the handler does not open a second one over it.
TEST(AsobuRun, KeysWhileThePauseBoxIsShown) {
    temp_dir dir;
    run_result r = run_asobu(dir,
                             "key F9\nexpect \"Program paused\"\nkey Ctrl-W\nwait 100\n"
                             "key F1\nexpect \"SOBU version\" 300\n");
    EXPECT_TRUE(exists(dir.path + "/screen.ps"));
    EXPECT_NE(r.output.find("expect \"SOBU version\": not drawn"), std::string::npos) << r.output;
    // F1 on its own does show it.
    r = run_asobu(dir, "key F1\nexpect \"SOBU version\" 300\nkey Esc\n");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(AsobuRun, CtrlADrawsTheScreenAgain) {
    temp_dir dir;
    run_result r = run_asobu(dir, "expect \"Artifact\"\nkey Ctrl-A\nexpect \"Artifact\" 2000\n");
    EXPECT_EQ(r.status, 0) << r.output;
    // Without Ctrl-A nothing is drawn again.
    r = run_asobu(dir, "expect \"Artifact\"\nkey Space\nexpect \"Artifact\" 300\n");
    EXPECT_NE(r.status, 0);
}

TEST(AsobuRun, ExitEndsTheProgram) {
    temp_dir dir;
    run_result r = run_asobu(dir, "key f\nkey x\nexpect \"never drawn\"\n");
    EXPECT_NE(r.output.find("before the program ended"), std::string::npos) << r.output;
}

// Data files on the command line go to a batch list in the working
// directory, which is deleted when the program ends.
TEST(AsobuRun, BatchListLivesWhileTheProgramRuns) {
    temp_dir dir;
    dir.file("s.txt", "wait 1500\n");
    // While the program runs (1.5 s), copy the list as soon as it exists.
    std::string cmd = "cd '" + dir.path + "' && ('" PIRL_BINARY_DIR "/apps/asobu' --headless " +
                      "--script s.txt one.dat 'a*.dat' two.tok & " +
                      "for i in $(seq 100); do ls *.TMP >/dev/null 2>&1 && break; sleep 0.01; done; " +
                      "cat *.TMP > seen.txt; wait)";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir.path + "/seen.txt"), "one.dat\ntwo.tok\n");
    std::string left = "ls '" + dir.path + "'/*.TMP >/dev/null 2>&1";
    EXPECT_NE(system(left.c_str()), 0);  // deleted at the end
}

// -i names the settings file that File > New reads; the first reading uses
// "sobu.ini".  The print port tells which file was read.
TEST(AsobuRun, FileNewReadsTheSettingsAgain) {
    temp_dir dir;
    dir.file("sobu.ini", "[PRINTER]\nPort=first.ps\n");
    dir.file("other.ini", "[PRINTER]\nPort=second.ps\n");
    run_result r = run_asobu(dir,
                             "expect \"Artifact\"\nkey Ctrl-W\nwait 100\n"
                             "key f\nkey n\nexpect \"Artifact\"\nkey Ctrl-W\nwait 100\n",
                             "-i other.ini");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(exists(dir.path + "/first.ps"));
    EXPECT_TRUE(exists(dir.path + "/second.ps"));
    EXPECT_FALSE(exists(dir.path + "/screen.ps"));
}

// File > Change Directory: the typed directory becomes the working one
// (the default print port "screen.ps" then lands there); a directory that
// does not exist leaves it unchanged.
TEST(AsobuRun, ChangeDirectory) {
    temp_dir dir;
    ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
    run_result r = run_asobu(dir,
                             "key f\nkey d\nexpect \"Current Directory =\"\nkey Enter\n"
                             "key Ctrl-K\ntext \"nowhere\"\nkey Enter\n"
                             "key Enter\nkey Ctrl-K\ntext \"sub\"\nkey Enter\n"
                             "key Esc\nkey Esc\nkey Ctrl-W\nwait 100\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(exists(dir.path + "/sub/screen.ps"));
    EXPECT_FALSE(exists(dir.path + "/screen.ps"));
}

TEST(AsobuRun, ScreenWidthOption) {
    temp_dir dir;
    run_result r = run_asobu(dir, "snap wide.png\n", "-r1000");
    EXPECT_EQ(r.status, 0) << r.output;
    int w, h;
    png_size(read_file(dir.path + "/wide.png"), &w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 750);
}

TEST(AsobuRun, VersionDrawsNothing) {
    temp_dir dir;
    run_result r = run_asobu(dir, "snap never.png\n", "-v");
    EXPECT_NE(r.output.find(SOBU_VERSION_BANNER "\n" SOBU_DESCRIPTION "\n" SOBU_INSTITUTION "\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(exists(dir.path + "/never.png"));
}

// The script's text log holds what its expects found, in order, each with
// the place it was drawn at.
TEST(AsobuRun, ScriptLogHoldsTheTextsTheExpectsFound) {
    temp_dir dir;
    run_result r = run_asobu(dir, "expect \"Test\"\nkey F\nexpect \"About SOBU\"\nkey Esc\nlog texts.txt\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string log = read_file(dir.path + "/texts.txt");
    size_t test = std::string::npos, about = std::string::npos, lines = 0;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string line = log.substr(at, end - at);
        int x = 0, y = 0, n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %n", &x, &y, &n), 2) << line;
        const std::string text = line.substr(static_cast<size_t>(n));
        if (test == std::string::npos && text.find("Test") != std::string::npos) test = lines;
        if (text.find("About SOBU") != std::string::npos) about = lines;
        ++lines;
    }
    EXPECT_NE(test, std::string::npos) << log;
    EXPECT_NE(about, std::string::npos) << log;
    EXPECT_LT(test, about);
}

// Without a display and without a script: -v, -h and --help answer and end
// with 0 (nothing is drawn, no batch list is left), an unknown long option
// is one line and exit code 2.
TEST(AsobuRun, VersionAndHelpNeedNoDisplay) {
    const std::string version = SOBU_VERSION_BANNER "\n" SOBU_DESCRIPTION "\n" SOBU_INSTITUTION "\n";
    struct option_case {
        std::string args;
        int exit;
        std::string out, err;  // out: its start
    } const cases[] = {
        {"-v", 0, "", version},
        {"one.dat -v", 0, "", version},
        {"-h", 0, "usage: asobu [options] [data files]\n", ""},
        {"--help", 0, "usage: asobu [options] [data files]\n", ""},
        {"--version", 2, "", "asobu: unknown option --version; --help lists the options\n"},
        {"-f -v", 2, "", "no display: give --script FILE or set DISPLAY\n"},
    };
    for (const option_case& c : cases) {
        temp_dir dir;
        int st = -1;
        const std::string out = test_support::run_command(
            "cd '" + dir.path + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SOBU_INI '" PIRL_BINARY_DIR
            "/apps/asobu' " + c.args + " 2>err.txt", &st);
        EXPECT_EQ(test_support::exit_code(st), c.exit) << c.args;
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << c.args << ": " << out;
        EXPECT_EQ(read_file(dir.path + "/err.txt"), c.err) << c.args;
        if (c.out.empty()) {
            EXPECT_EQ(out, "") << c.args;
        }
        EXPECT_EQ(test_support::dir_names(dir.path), std::vector<std::string>{"err.txt"}) << c.args;
    }
    // The usage lists every option of the command line and of the window.
    const std::string usage = test_support::run_command("env -u DISPLAY '" PIRL_BINARY_DIR "/apps/asobu' --help");
    for (const char* option : {"-rWIDTH", "-i FILE", "-f LIST", "-p ", "-v ", "-h ", "--headless", "--script FILE",
                               "--scale N", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// The settings file named by the environment reaches the printer: Ctrl-W
// prints black-and-white PostScript to the port it names.
TEST(AsobuRun, SettingsReachThePrinter) {
    temp_dir dir;
    dir.file("my.ini", "[PRINTER]\nPort=print.eps\nType=PostScript\nLabel=Test Lab\n");
    run_result r = run_asobu(dir, "expect \"Artifact\"\nkey Ctrl-W\nexpect \"Test Lab\"\nwait 100\n",
                             "", "SOBU_INI=my.ini");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string eps = read_file(dir.path + "/print.eps");
    EXPECT_EQ(eps.rfind("%!PS-Adobe-2.0 EPSF-2.0\n", 0), 0u);
    EXPECT_NE(eps.find("%%Title: SOBU\n"), std::string::npos);
    EXPECT_NE(eps.find("\nimage\n"), std::string::npos);  // black and white
    EXPECT_FALSE(exists(dir.path + "/screen.ps"));
}

}  // namespace
