// The window host as a real process: without a display, and as an SDL window
// on an Xvfb server driven by real X key and mouse events from xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.h"

namespace {

using test_support::read_file;

const char* const DEMO = PIRL_SCREEN_DEMO;

bool on_path(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((d + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts argv with DISPLAY set to `display` (unset when empty), stdout and
// stderr to the given files, in directory `dir`.
pid_t spawn(const std::vector<std::string>& args, const std::string& display, const std::string& dir,
            const std::string& out, const std::string& err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // X11's own libraries keep memory to the end; that is not ours to report.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(126);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The exit code, or -1 when the process had to be killed after timeout_ms.
int wait_exit(pid_t pid, int timeout_ms) {
    for (int t = 0; t < timeout_ms; t += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Every wait below is for an event (a line of output, a file, a window, the
// focus); the limits only end a test that has already failed, and are wide
// because a loaded machine running sanitized builds is slow.
constexpr int EVENT_MS = 60000;
// The scripts' expects must outlast everything the test does meanwhile.
#define SCRIPT_MS " 120000"

bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms = EVENT_MS) {
    for (int t = 0; t < timeout_ms; t += 20) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string run(const std::string& command) { return test_support::run_command(command); }

TEST(Window, WithoutADisplayAScriptRunsHeadlessAndNoScriptIsAnError) {
    const test_support::temp_dir tmp("/tmp/pirl_window_");
    const std::string& dir = tmp.path;
    pid_t pid = spawn({DEMO}, "", dir, dir + "/out", dir + "/err");
    EXPECT_EQ(wait_exit(pid, EVENT_MS), 2);
    EXPECT_EQ(read_file(dir + "/err"), "no display: give --script FILE or set DISPLAY\n");
    EXPECT_EQ(read_file(dir + "/out"), "");

    std::ofstream(dir + "/s.txt") << "expect \"ready\"\nkey a\n";
    pid = spawn({DEMO, "--script", "s.txt", "-r1000"}, "", dir, dir + "/out", dir + "/err");
    EXPECT_EQ(wait_exit(pid, EVENT_MS), 0) << read_file(dir + "/err");
    EXPECT_EQ(read_file(dir + "/out"), "ready 1000x750\nkey 97\nkey 3\nend\n");
}

TEST(Window, HelpAndUnknownLongOptionsNeedNoDisplay) {
    const test_support::temp_dir tmp("/tmp/pirl_window_");
    const std::string& dir = tmp.path;
    struct option_case {
        std::vector<std::string> args;
        int exit;
        std::string out_start, err;
    } const cases[] = {
        {{"--help"}, 0, "usage: pirl_screen_demo [options]\nwindow options:\n", ""},
        {{"-r800", "--help", "data.dat"}, 0, "usage: pirl_screen_demo [options]\n", ""},
        {{"--bogus"}, 2, "", "pirl_screen_demo: unknown option --bogus; --help lists the options\n"},
        {{"--", "x"}, 2, "", "pirl_screen_demo: unknown option --; --help lists the options\n"},
        {{"--help", "--scale", "0"}, 2, "", "--scale needs a whole number from 1 to 8\n"},
    };
    for (const option_case& c : cases) {
        std::vector<std::string> args = {DEMO};
        args.insert(args.end(), c.args.begin(), c.args.end());
        pid_t pid = spawn(args, "", dir, dir + "/out", dir + "/err");
        EXPECT_EQ(wait_exit(pid, EVENT_MS), c.exit) << c.args[0];
        const std::string out = read_file(dir + "/out");
        EXPECT_EQ(out.rfind(c.out_start, 0), 0u) << out;
        if (c.exit == 0) {
            EXPECT_NE(out.find("  --script FILE "), std::string::npos) << out;
        }
        EXPECT_EQ(read_file(dir + "/err"), c.err);
    }
}

class Xvfb : public ::testing::Test {
protected:
    void SetUp() override { start("1024x768x24"); }
    void start(const char* screen) {
        if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("xwininfo"))
            GTEST_SKIP() << "Xvfb, xdotool or xwininfo is not installed (Debian: xvfb, xdotool, x11-utils)";
        // Xvfb picks a free display number itself and writes it to the pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = fork();
        if (server == 0) {
            close(fds[0]);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, EVENT_MS) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
        dir = test_support::make_temp_dir("/tmp/pirl_window_");
        ASSERT_FALSE(dir.empty()) << "could not make a scratch directory";
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        if (!dir.empty()) test_support::remove_tree(dir);
    }
    // An X client command on our server; none may hang the test.
    std::string x(const std::string& command) {
        return run("DISPLAY=" + display + " timeout 30 " + command + " 2>&1");
    }
    // The id of the window with that title once it is mapped.
    std::string find_window(const std::string& title = "screen demo") {
        for (int t = 0; t < EVENT_MS; t += 100) {
            std::string id = x("xdotool search --onlyvisible --name '^" + title + "$'");
            if (!id.empty() && id.find_first_not_of("0123456789\n") == std::string::npos)
                return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    // Gives the (mapped) window the keyboard focus and waits until the
    // server says it has it: keys sent before would go nowhere.
    bool focus(const std::string& id) {
        for (int t = 0; t < EVENT_MS; t += 100) {
            x("xdotool windowfocus --sync " + id);
            std::string now = x("xdotool getwindowfocus");
            if (now.substr(0, now.find('\n')) == id) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string client_size(const std::string& id) {
        std::string info = x("xwininfo -id " + id);
        auto field = [&](const char* name) {
            size_t at = info.find(name);
            return at == std::string::npos ? std::string("?") : std::to_string(std::atoi(info.c_str() + at + std::strlen(name)));
        };
        return field("Width: ") + "x" + field("Height: ");
    }
    pid_t server = -1;
    std::string display, dir;
};

TEST_F(Xvfb, RealKeysReachTheProgramWithTheirCodesAndBoxesRestoreTheScreen) {
    // The script takes snaps around a box that X key events open and close;
    // after it the keys of the X server alone drive the program.
    std::ofstream(dir + "/s.txt") << "expect \"ready\"" SCRIPT_MS "\nsnap before.png\n"
                                     "expect \"box open\"" SCRIPT_MS "\nsnap open.png\n"
                                     "expect \"box closed\"" SCRIPT_MS "\nsnap after.png\n";
    const std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = spawn({DEMO, "--script", "s.txt"}, display, dir, out, err);
    ASSERT_TRUE(wait_for_text(out, "ready")) << read_file(err);
    // A desktop 1024 pixels wide gives 800 x 600, exactly the client area.
    EXPECT_EQ(read_file(out), "ready 800x600\n");
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << "no window";
    EXPECT_EQ(client_size(id), "800x600");
    // A resize from outside is undone.
    x("xdotool windowsize " + id + " 300 200");
    std::string size;
    for (int t = 0; t < EVENT_MS && (size = client_size(id)) != "800x600"; t += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(size, "800x600");

    ASSERT_TRUE(focus(id)) << "the window never had the focus";
    x("xdotool mousemove --window " + id + " 5 5");
    x("xdotool key --delay 30 m");
    // Snaps appear whole (written under another name, then renamed).
    ASSERT_TRUE(wait_for_text(dir + "/open.png", "PNG")) << read_file(err);
    x("xdotool key --delay 30 Escape");
    ASSERT_TRUE(wait_for_text(dir + "/after.png", "PNG")) << read_file(err);
    std::string before = read_file(dir + "/before.png"), open = read_file(dir + "/open.png");
    EXPECT_EQ(read_file(dir + "/after.png"), before) << "the screen under the box is restored exactly";
    EXPECT_NE(open, before);

    x("xdotool key --delay 30 Escape F1 ctrl+Left ctrl+Up shift+Tab a Return ctrl+a shift+Left shift+Right "
      "ctrl+Home Next F11 alt+x Delete");
    ASSERT_TRUE(wait_for_text(out, "key 2131\n")) << read_file(out);
    x("xdotool mousemove --window " + id + " 100 50 click 1");
    ASSERT_TRUE(wait_for_text(out, "key 1025")) << read_file(out);
    x("xdotool key ctrl+c");
    EXPECT_EQ(wait_exit(pid, EVENT_MS), 0) << read_file(err);
    EXPECT_EQ(read_file(out),
              "ready 800x600\nkey 109\nkey 27\n"
              "key 27\nkey 2107\nkey 2163\nkey 2120\nkey 2063\nkey 97\nkey 13\nkey 1\nkey 52\nkey 54\n"
              "key 2167\nkey 2129\nkey 2131\nkey 1025 at 100 50\nkey 3\nend\n");
}

#ifdef PIRL_ASOBU
TEST_F(Xvfb, AsobuPullDownOpensOnXKeysAndEscRestoresTheScreen) {
    if (access(PIRL_ASOBU, X_OK) != 0) GTEST_SKIP() << PIRL_ASOBU << " is not built";
    std::ofstream(dir + "/s.txt") << "expect \"Test\"" SCRIPT_MS "\nsnap before.png\n"   // the menu bar is up
                                     "expect \"About SOBU\"" SCRIPT_MS "\nsnap open.png\n"  // the File pull-down's last row
                                     "expect \"Test\"" SCRIPT_MS "\nsnap after.png\n";     // the bar redrawn after Esc
    const std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = spawn({PIRL_ASOBU, "--script", "s.txt"}, display, dir, out, err);
    std::string id = find_window("SOBU");
    ASSERT_FALSE(id.empty()) << "no window; stderr: " << read_file(err);
    EXPECT_EQ(client_size(id), "800x600");
    ASSERT_TRUE(wait_for_text(dir + "/before.png", "PNG")) << read_file(err);
    ASSERT_TRUE(focus(id)) << "the window never had the focus";
    x("xdotool key --delay 30 f");
    ASSERT_TRUE(wait_for_text(dir + "/open.png", "PNG")) << read_file(err);
    x("xdotool key --delay 30 Escape");
    ASSERT_TRUE(wait_for_text(dir + "/after.png", "PNG")) << read_file(err);
    std::string before = read_file(dir + "/before.png");
    EXPECT_NE(read_file(dir + "/open.png"), before) << "the pull-down is on the screen";
    EXPECT_EQ(read_file(dir + "/after.png"), before) << "the screen under the pull-down is restored exactly";
    x("xdotool key ctrl+c");
    EXPECT_EQ(wait_exit(pid, EVENT_MS), 0) << read_file(err);
}
#endif

class XvfbLarge : public Xvfb {
protected:
    void SetUp() override { start("2048x1536x24"); }
};

TEST_F(XvfbLarge, ZoomedWindowKeepsLogicalCoordinates) {
    // 2048 desktop pixels zoomed by 2 are 1024 logical ones: 800 x 600.
    const std::string out = dir + "/out", err = dir + "/err";
    pid_t pid = spawn({DEMO, "--scale", "2"}, display, dir, out, err);
    ASSERT_TRUE(wait_for_text(out, "ready")) << read_file(err);
    EXPECT_EQ(read_file(out), "ready 800x600\n");
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << "no window";
    EXPECT_EQ(client_size(id), "1600x1200");
    // The click follows the focus at once: the host takes a click that
    // comes with the focus as a click.
    ASSERT_TRUE(focus(id)) << "the window never had the focus";
    x("xdotool mousemove --window " + id + " 201 101 click 3");
    ASSERT_TRUE(wait_for_text(out, "key 1026")) << read_file(out);
    x("xdotool key ctrl+c");
    EXPECT_EQ(wait_exit(pid, EVENT_MS), 0) << read_file(err);
    EXPECT_EQ(read_file(out), "ready 800x600\nkey 1026 at 100 50\nkey 3\nend\n");
}

}  // namespace
