// Key scripts: parsing, key names, and whole runs of a program under the
// headless host (host_main in this process).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "platform/script.h"
#include "tests/support/files.h"

namespace {

// ---- parsing -----------------------------------------------------------------

TEST(ScriptParse, EveryCommandOfAGoodScript) {
    const char* text =
        "# a comment line\n"
        "\n"
        "key Esc\n"
        "key Down 3   # trailing comment\n"
        "text \"a \\\"b\\\" #c\"\n"
        "move 10 20\n"
        "click 30 40\n"
        "click 50 60 right\n"
        "wait 250\r\n"
        "expect \"Level\"\n"
        "expect \"dB\" 500\n"
        "snap \"my screen.png\"\n";
    script s;
    std::string error;
    ASSERT_EQ(script_parse(text, &s, &error), 0) << error;
    ASSERT_EQ(s.commands.size(), 10u);
    const auto& c = s.commands;
    EXPECT_EQ(c[0].op, SCRIPT_KEY);
    EXPECT_EQ(c[0].line, 3);
    EXPECT_EQ(c[0].keys[0].ch, KEY_ESC);
    EXPECT_EQ(c[1].keys[0].vkey, VKEY_DOWN);
    EXPECT_EQ(c[1].count, 3);
    EXPECT_EQ(c[2].op, SCRIPT_TEXT);
    std::string typed;
    // A text command holds one key per character. Joining them again shows that \" loses its
    // backslash and that a # inside quotes does not start a comment.
    for (const script_key& k : c[2].keys) typed += static_cast<char>(k.ch);
    EXPECT_EQ(typed, "a \"b\" #c");
    EXPECT_EQ(c[3].op, SCRIPT_MOVE);
    EXPECT_EQ(c[3].x, 10);
    EXPECT_EQ(c[3].y, 20);
    EXPECT_EQ(c[4].op, SCRIPT_CLICK);
    EXPECT_EQ(c[4].right, 0);
    EXPECT_EQ(c[5].right, 1);
    EXPECT_EQ(c[6].op, SCRIPT_WAIT);
    // This line of the script ends in \r\n, so the carriage return must not count as part of the
    // number; other trailing characters, as in "10ms", are refused in the next test.
    EXPECT_EQ(c[6].ms, 250);
    EXPECT_EQ(c[7].op, SCRIPT_EXPECT);
    EXPECT_EQ(c[7].text, "Level");
    // An expect without a time gets the default of 10000 ms.
    EXPECT_EQ(c[7].ms, 10000);
    EXPECT_EQ(c[8].ms, 500);
    EXPECT_EQ(c[9].op, SCRIPT_SNAP);
    EXPECT_EQ(c[9].text, "my screen.png");
    EXPECT_EQ(c[9].line, 12);
}

TEST(ScriptParse, MalformedLinesAreReportedWithTheirNumber) {
    struct bad { const char* text; const char* error; };
    const bad cases[] = {
        {"key Esc\nkey\n", "line 2: key: missing key name"},
        {"key Escape\n", "line 1: key: unknown key name \"Escape\""},
        {"key a 0\n", "line 1: key: the count must be"},
        {"key a 2 3\n", "line 1: key: too many arguments"},
        {"key #\n", "line 1: key: missing key name"},
        {"\n\ntext abc\n", "line 3: text: needs one \"quoted text\""},
        {"text \"abc\n", "line 1: unterminated string"},
        {"text \"abc\"def\n", "line 1: text after a closing quote"},
        {"move 10\n", "line 1: move: needs X Y"},
        {"move -1 5\n", "line 1: move: needs X Y"},
        {"click 1 2 left\n", "line 1: click: needs X Y [right]"},
        {"wait soon\n", "line 1: wait: needs a time"},
        {"wait 10ms\n", "line 1: wait: needs a time"},
        {"expect Level\n", "line 1: expect: needs a \"quoted text\""},
        {"expect \"\"\n", "line 1: expect: needs a \"quoted text\""},
        {"expect \"x\" long\n", "line 1: expect: the time must be"},
        {"snap\n", "line 1: snap: needs one file name"},
        {"log a.txt b.txt\n", "line 1: log: needs one file name"},
        {"key a\nfrobnicate 3\n", "line 2: unknown command \"frobnicate\""},
        {"\"key\" a\n", "line 1: a line starts with a command name"},
    };
    for (const bad& b : cases) {
        script s;
        std::string error;
        EXPECT_EQ(script_parse(b.text, &s, &error), 1) << b.text;
        // rfind from position 0 can match only at the start, so the table needs just the beginning
        // of each message and the rest may be worded freely.
        EXPECT_EQ(error.rfind(b.error, 0), 0u) << "got: " << error;
        // A failed parse leaves no commands, not even those of good lines before the bad one: in
        // the first case "key Esc" is valid and is still not there.
        EXPECT_TRUE(s.commands.empty());
    }
}

TEST(ScriptParse, KeyNamesGiveTheCodesOfTheKeyTable) {
    struct name_code { const char* name; int code; };
    // The code is what ends up in the key register, so different names may share one: CtrlUp gives
    // KEY_UP. Ctrl with a letter gives its place in the alphabet in either case (A is 1, z is 26),
    // and a two-byte UTF-8 name gives one code.
    const name_code cases[] = {
        {"Esc", 27}, {"Enter", 13}, {"Tab", 9}, {"ShiftTab", KEY_SHIFT_TAB}, {"Backspace", 8},
        {"Space", 32}, {"Up", KEY_UP}, {"Down", KEY_DOWN}, {"Left", KEY_LEFT}, {"Right", KEY_RIGHT},
        {"Home", KEY_HOME}, {"End", KEY_END}, {"PgUp", KEY_PGUP}, {"PgDn", KEY_PGDN},
        {"Ins", KEY_INS}, {"Del", KEY_DEL}, {"F1", KEY_F1}, {"F5", KEY_F5}, {"F10", KEY_F10},
        {"CtrlLeft", KEY_CTRL_LEFT}, {"CtrlRight", KEY_CTRL_RIGHT}, {"CtrlHome", KEY_CTRL_HOME},
        {"CtrlEnd", KEY_CTRL_END}, {"CtrlUp", KEY_UP}, {"CtrlDown", KEY_DOWN},
        {"Ctrl-A", 1}, {"Ctrl-P", 16}, {"Ctrl-z", 26}, {"a", 'a'}, {"Z", 'Z'}, {"4", '4'}, {"\"", '"'}, {"\xc3\xa9", 0xe9}, {"\xc2\xb5", 0xb5},
    };
    for (const name_code& c : cases) {
        script_key k;
        ASSERT_EQ(script_key_name(c.name, &k), 0) << c.name;
        // The register and the stop flag are global, so each name starts from a fresh state;
        // otherwise the key of the case before could pass for this one.
        g_screen = screen_state{};
        screen_event_key_down(k.vkey, k.ctrl, k.shift);
        // Keys such as the arrows may come without a character; a ch of 0 means there is no
        // character event to send.
        if (k.ch) screen_event_char(k.ch);
        EXPECT_EQ(g_screen.pending_key, c.code) << c.name;
        EXPECT_EQ(g_screen.stop_flag, 0) << c.name;
    }
    // Ctrl-C stands outside the table because it also raises the stop flag, which the loop above
    // requires to stay 0.
    script_key k;
    ASSERT_EQ(script_key_name("Ctrl-C", &k), 0);
    g_screen = screen_state{};
    screen_event_key_down(k.vkey, k.ctrl, k.shift);
    screen_event_char(k.ch);
    EXPECT_EQ(g_screen.pending_key, KEY_BREAK);
    EXPECT_EQ(g_screen.stop_flag, 1);
    // A blank must be written as Space, and a name of plain characters must be exactly one long.
    // The last entry is a single character that the screen's character set does not have.
    for (const char* bad : {"F11", "Ctrl-", "Ctrl-1", "CtrlPgUp", "", " ", "\t", "ab", "\xe4\xb8\xad"}) EXPECT_NE(script_key_name(bad, &k), 0) << bad;
    g_screen = screen_state{};
}

// ---- whole runs under the headless host --------------------------------------

struct run_log {
    std::vector<int> keys;        // what get_key returned, in order
    std::vector<int> hooked;      // what the key hook saw
    std::vector<std::string> args;
    int width = 0, height = 0;
    int mouse_x = -1, mouse_y = -1;
    bool use_idle = false;
};
// The hook and the program are plain functions without a context argument, so they report through
// this global. SetUp clears it once per test; a second run in the same test adds to what the first
// one left.
run_log g_log;

int hook(int key) {
    g_log.hooked.push_back(key);
    if (key == 'x') put_key('y');  // hooks act through the key register
    // Read after put_key, so a key replaced above is returned in its new form: for 'x' the log
    // holds 'x' while the program receives 'y'.
    return g_screen.pending_key;
}

// Draws "ready", echoes each key as "key N", ends on KEY_BREAK.
int program(int argc, char** argv) {
    // Shows which options the host left in place. An empty list also proves that the program was
    // never started, which the error tests rely on.
    for (int i = 0; i < argc; ++i) g_log.args.push_back(argv[i]);
    screen_open();
    clear_screen();
    screen_size(&g_log.width, &g_log.height);
    set_key_hook(hook);
    // With an idle handler the program does not block in get_key, so time passes while a script
    // waits; without one an expect that cannot be met fails at once.
    if (g_log.use_idle) set_idle_handler([](int) {});
    text_out(8, 20, "ready", 15, 1);
    for (;;) {
        int k = get_key();
        g_log.keys.push_back(k);
        if (k == MOUSE_LEFT || k == MOUSE_RIGHT) mouse_position(&g_log.mouse_x, &g_log.mouse_y);
        // Placed after the push and before the drawing: the recorded keys end with KEY_BREAK, but
        // no text is ever drawn for it.
        if (k == KEY_BREAK) break;
        char line[32];
        std::snprintf(line, sizeof line, "key %d", k);
        // Each key is drawn over the one before, so only the last stays visible. Expects still
        // find earlier ones because they go by the order of drawing, not by the picture.
        text_out(8, 40, line, 14, 1);
    }
    set_key_hook(nullptr);
    set_idle_handler(nullptr);
    screen_close();
    // Differs from the host's own codes, 2 for bad options or scripts and 3 for a failed step, so
    // a 7 from host_main means the program's result came through.
    return 7;
}

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = run_log{};
        g_screen = screen_state{};
        dir = test_support::make_temp_dir("/tmp/pirl_script_");
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // for an empty name before removing the tree.
        ASSERT_FALSE(dir.empty()) << "could not make a scratch directory";
    }
    void TearDown() override {
        g_screen = screen_state{};
        if (!dir.empty()) test_support::remove_tree(dir);
    }
    // Writes the script to a file, runs the program under host_main in this process and returns
    // its code. Captured stderr replaces err on each call, so check it before the next run.
    int run(const std::string& script_text, std::vector<std::string> extra = {}) {
        const std::string path = dir + "/run.txt";
        test_support::write_file(path, script_text);
        std::vector<std::string> a = {"prog", "--headless", "--script", path};
        a.insert(a.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // These pointers refer to the strings in a, which must not grow or change from here on.
        // The closing null is not part of the count passed to host_main.
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int rc = host_main(static_cast<int>(a.size()), argv.data(), program);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string dir, err;
};

TEST_F(HeadlessRun, KeysArriveOnePerMessageThroughTheHookAndTheEndCloses) {
    int rc = run("expect \"ready\"\nkey Down 2\nkey x\ntext \"ab\"\nkey ShiftTab\nclick 33 44 right\n"
                 "expect \"key 1026\"\n");
    EXPECT_EQ(rc, 7) << err;
    // The click's move, which the hook sees as 0, is not returned by get_key, and the KEY_BREAK
    // from the end of the script arrives without passing through the hook.
    EXPECT_EQ(g_log.keys, (std::vector<int>{KEY_DOWN, KEY_DOWN, 'y', 'a', 'b', KEY_SHIFT_TAB, MOUSE_RIGHT, KEY_BREAK}));
    // The hook sees every message: the click's move (0) and its button.
    EXPECT_EQ(g_log.hooked, (std::vector<int>{KEY_DOWN, KEY_DOWN, 'x', 'a', 'b', KEY_SHIFT_TAB, 0, MOUSE_RIGHT}));
    EXPECT_EQ(g_log.mouse_x, 33);
    EXPECT_EQ(g_log.mouse_y, 44);
    EXPECT_EQ(stop_requested(), 1);
    EXPECT_EQ(err, "");
}

TEST_F(HeadlessRun, HostOptionsAreRemovedAndMinusRSizesTheScreen) {
    EXPECT_EQ(run("", {"-r800", "data.dat", "--scale", "2", "-r1000"}), 7) << err;
    // Only --scale and its value are taken out; -r stays visible to the program. Of two -r options
    // the last one counts, and the height is three quarters of the width: 1000 gives 750.
    EXPECT_EQ(g_log.args, (std::vector<std::string>{"prog", "-r800", "data.dat", "-r1000"}));
    EXPECT_EQ(g_log.width, 1000);
    EXPECT_EQ(g_log.height, 750);
    EXPECT_EQ(g_log.keys, (std::vector<int>{KEY_BREAK}));
}

TEST_F(HeadlessRun, ExpectsMatchInDrawingOrder) {
    // "key 97" then "key 98" are drawn; expecting "key 9" twice finds both,
    // a third time there is nothing after the second: the run fails.
    EXPECT_EQ(run("text \"ab\"\nexpect \"key 9\"\nexpect \"key 98\"\nexpect \"key 9\" 100\n"), 3);
    EXPECT_NE(err.find("line 4"), std::string::npos) << err;
    EXPECT_NE(err.find("\"key 9\""), std::string::npos) << err;
}

TEST_F(HeadlessRun, ExpectTimesOutWhileTheProgramKeepsRunning) {
    g_log.use_idle = true;  // the program never blocks: the expect waits its time
    int64_t t0 = screen_clock_ms();
    EXPECT_EQ(run("key a\nexpect \"never drawn\" 150\nkey b\n"), 3);
    // Only the lower bound is checked, since a loaded machine may take longer.
    EXPECT_GE(screen_clock_ms() - t0, 150);
    EXPECT_NE(err.find("line 2: expect \"never drawn\": not drawn within 150 ms"), std::string::npos) << err;
    // The failure closes the window: the program unwinds with KEY_BREAK.
    EXPECT_EQ(g_log.keys, (std::vector<int>{'a', KEY_BREAK}));
}

TEST_F(HeadlessRun, ExpectFailsAtOnceWhenTheProgramOnlyWaitsForKeys) {
    EXPECT_EQ(run("key a\nexpect \"never drawn\"\n"), 3);
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_EQ(g_log.keys, (std::vector<int>{'a', KEY_BREAK}));
}

TEST_F(HeadlessRun, WaitLetsTimePassBeforeTheNextKey) {
    g_log.use_idle = true;
    int64_t t0 = screen_clock_ms();
    EXPECT_EQ(run("wait 120\nkey a\n"), 7) << err;
    EXPECT_GE(screen_clock_ms() - t0, 120);
    EXPECT_EQ(g_log.keys, (std::vector<int>{'a', KEY_BREAK}));
}

TEST_F(HeadlessRun, ScriptFileErrorsEndTheRunBeforeTheProgramStarts) {
    // The whole script is parsed before anything starts, so the valid first line is not played
    // either.
    EXPECT_EQ(run("key a\nkey Nope\n"), 2);
    EXPECT_NE(err.find("line 2: key: unknown key name"), std::string::npos) << err;
    EXPECT_TRUE(g_log.args.empty()) << "the program must not run";

    std::string missing = dir + "/missing.txt";
    std::vector<std::string> a = {"prog", "--headless", "--script", missing};
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_main(4, argv.data(), program), 2);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read the script"), std::string::npos) << err;
    EXPECT_TRUE(g_log.args.empty());
}

TEST_F(HeadlessRun, BadHostOptionsEndTheRun) {
    for (std::vector<std::string> a : {std::vector<std::string>{"prog", "--scale", "0"},
                                       std::vector<std::string>{"prog", "--scale", "x"},
                                       std::vector<std::string>{"prog", "--headless", "--script"}}) {
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_main(static_cast<int>(a.size()), argv.data(), program), 2);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_TRUE(g_log.args.empty());
}

TEST_F(HeadlessRun, SnapWritesTheScreenInThePalettesColours) {
    std::string png = dir + "/screen.png";
    ASSERT_EQ(run("expect \"ready\"\nkey a\nsnap " + png + "\n"), 7) << err;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    // Set after the begin call, which fills in the file's own format, and before the size and the
    // read, which depend on it. RGB means 3 bytes a pixel, as the lambda below assumes.
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
        return rgb_color{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(600, 300).b, 170);  // background: blue 0, 0, 170
    EXPECT_EQ(at(600, 300).r, 0);
    // "key 97" in yellow (255, 255, 85) on the text row after the key.
    int yellow = 0;
    // The six characters of "key 97" are sought in 48 by 14 pixels just above y 40. Asking for
    // more than 20 yellow ones avoids tying the test to exact glyph shapes.
    for (int y = 26; y < 40; ++y)
        for (int x = 8; x < 56; ++x) yellow += at(x, y).r == 255 && at(x, y).g == 255 && at(x, y).b == 85;
    EXPECT_GT(yellow, 20);
}

TEST_F(HeadlessRun, LogKeepsEveryTextWithItsPlaceInDrawingOrder) {
    const std::string early = dir + "/early.txt", late = dir + "/late.txt";
    // More texts than the screen's own log keeps: the log has them all.
    ASSERT_EQ(run("expect \"ready\"\ntext \"ab\"\nexpect \"key 98\"\nlog " + early +
                  "\nkey c 5000\nexpect \"key 99\"\nlog \"" + late + "\"\n"),
              7)
        << err;
    EXPECT_EQ(test_support::read_file(early), "8 20 ready\n8 40 key 97\n8 40 key 98\n");
    std::string want = "8 20 ready\n8 40 key 97\n8 40 key 98\n";
    for (int i = 0; i < 5000; ++i) want += "8 40 key 99\n";
    // A later log starts again from the first text of the run, so this one has 3 + 5000 lines.
    EXPECT_EQ(test_support::read_file(late), want);
    EXPECT_FALSE(test_support::exists(late + ".part"));

    // A log not reached when the program ends is written all the same.
    ASSERT_EQ(run("key Ctrl-C\nkey a\nlog " + early + "\n"), 7) << err;
    // Ctrl-C ends the program before the script reaches its log line. The file from the first run
    // is replaced, not extended.
    EXPECT_EQ(test_support::read_file(early), "8 20 ready\n");
    // One that cannot be written fails the run.
    EXPECT_EQ(run("key a\nlog " + dir + "/no/such/dir/x.txt\nkey b\n"), 3);
    EXPECT_NE(err.find("line 2: log"), std::string::npos) << err;
}

TEST_F(HeadlessRun, SnapToAnUnwritablePlaceFailsTheRun) {
    EXPECT_EQ(run("key a\nsnap " + dir + "/no/such/dir/x.png\nkey b\n"), 3);
    EXPECT_NE(err.find("line 2: snap"), std::string::npos) << err;
}

std::vector<std::string> g_sim_calls;
int sim_command(const char* args) {
    g_sim_calls.push_back(args);
    // Gives 1 for exactly "fail" and 0 otherwise; a nonzero result fails the run at that line.
    return std::strcmp(args, "fail") == 0;
}

TEST_F(HeadlessRun, RegisteredCommandsRunInTheirTurn) {
    g_sim_calls.clear();
    EXPECT_EQ(script_register_command("sim", sim_command), 0);
    // 2 means the name is taken, by an earlier registration or a built-in command; 1 means it
    // cannot be a name, here because of the blank.
    EXPECT_EQ(script_register_command("sim", sim_command), 2);
    EXPECT_EQ(script_register_command("key", sim_command), 2);
    EXPECT_EQ(script_register_command("bad name", sim_command), 1);
    EXPECT_EQ(run("sim noise 0.5   # comment\nkey a\nsim  probe  \"ear 1\" \n"), 7) << err;
    // The handler gets the rest of the line with the comment and outer blanks removed, while inner
    // double blanks and quotes stay as written.
    EXPECT_EQ(g_sim_calls, (std::vector<std::string>{"noise 0.5", "probe  \"ear 1\""}));
    EXPECT_EQ(g_log.keys, (std::vector<int>{'a', KEY_BREAK}));
    EXPECT_EQ(run("key a\nsim fail\nkey b\n"), 3);
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
}

TEST_F(HeadlessRun, ExpectsLeftWhenTheProgramEndsAreCheckedAgainstWhatWasDrawn) {
    EXPECT_EQ(run("key Ctrl-C\nexpect \"ready\"\n"), 7) << err;
    EXPECT_EQ(run("key Ctrl-C\nexpect \"goodbye\"\n"), 3);
    EXPECT_NE(err.find("line 2: expect \"goodbye\": not drawn before the program ended"), std::string::npos) << err;
}

TEST(HostText, UnassignedCodesGiveTheReplacementCharacter) {
    // 0x81 and 0x9d have no character in code page 1252; each becomes U+FFFD, three bytes in
    // UTF-8.
    EXPECT_EQ(host_cp1252_to_utf8("a\x81\x9d"), "a\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(host_cp1252_to_utf8("\xff"), "\xc3\xbf");
}

TEST(HostText, Utf8ToTheScreensCharacterSet) {
    struct conv { const char* in; const char* out; int rc; };
    // Result 1 covers both a valid character the set lacks and broken UTF-8, such as a lone lead
    // byte. The euro sign shows that three bytes can shrink to one, 0x80.
    const conv cases[] = {
        {"abc", "abc", 0}, {"\xc2\xb5Pa", "\xb5Pa", 0}, {"\xe2\x82\xac", "\x80", 0},
        {"\xe2\x80\x93", "\x96", 0}, {"\xe4\xb8\xad", "", 1}, {"\xc3", "", 1}, {"\xff", "", 1},
    };
    for (const conv& c : cases) {
        std::string out;
        EXPECT_EQ(host_utf8_to_cp1252(c.in, &out), c.rc) << c.in;
        if (c.rc == 0) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(host_cp1252_to_utf8(out.c_str()), c.in) << "and back";
        }
    }
}

}  // namespace
