// The outside stepper program: named by two environment settings, started
// directly (never through a shell, so its path is never parsed) and waited
// for while the window keeps being drawn.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/message.h"
#include "framework/screen.h"
#include "oae/probe/probe.h"

extern char** environ;

std::string stepper_path(const char* env_name) {
    const char* v = env_name ? getenv(env_name) : nullptr;
    if (!v || !*v) return "";
    struct stat sb;
    if (stat(v, &sb) != 0 || !S_ISREG(sb.st_mode) || access(v, X_OK) != 0) return "";
    return v;
}

int stepper_spawn_and_wait(const std::string& path, void (*pump)(), int* status) {
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &st, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) {
            st = -1;
            break;
        }
        if (pump) pump();
        else pause_ms(50);
    }
    if (status) *status = st;
    return 0;
}

namespace {

// Keeps the window alive while the stepper runs: messages are taken for up
// to 50 ms; keys typed meanwhile are dropped.  When the program is asked to
// stop, the wait goes on without the window (the stepper is never killed).
void pump_window() {
    if (stop_requested()) {
        pause_ms(50);
        return;
    }
    wait_key(50);
}

}  // namespace

bool launch_stepper() {
    for (int i = 0; i < 2; ++i) {
        const std::string path = stepper_path(STEPPER_ENV[i]);
        if (path.empty()) continue;
        if (message_box(1, {STEPPER_QUESTION[i]}) != 1) continue;
        if (stepper_spawn_and_wait(path, pump_window, nullptr) != 0)
            message_box(0, {"Can't start", path.c_str()});
        return true;
    }
    return false;
}
