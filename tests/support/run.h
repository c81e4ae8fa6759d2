// Running programs from the tests: a shell command with its output
// collected, and whole runs of the built asobu under the headless host.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/files.h"

namespace test_support {

// Runs `cmd` with /bin/sh and returns what it wrote to stdout; `status`
// gets the raw wait status (-1 if the shell could not be started).
inline std::string run_command(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = st;
    return out;
}

// Exit code from a wait status; -1 when the program did not exit normally.
inline int exit_code(int wait_status) {
    return wait_status != -1 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

struct run_result {
    int status = -1;     // exit code, -1 if killed or not started
    std::string output;  // stdout and stderr together
};

// Runs the built program (asobu, arenk) headless in `dir` with `script` (written there as
// script.txt) and `extra` arguments, already quoted.  The environment has
// no SOBU_INI and a plain PATH, plus `env` ("NAME=value ..."), so the
// settings file is the one in `dir` and nothing of the caller's leaks in.
// JACK_DEFAULT_SERVER names a server that does not exist: a JACK server
// running for the backend tests would otherwise come first in the device
// list and the program would measure its silence instead of the simulator.
inline run_result run_program(const char* program, const temp_dir& dir, const std::string& script,
                              const std::string& extra = "", const std::string& env = "") {
    dir.file("script.txt", script);
    const std::string cmd = "cd '" + dir.path + "' && env -u SOBU_INI PATH=/usr/bin:/bin JACK_DEFAULT_SERVER=pirl_tests_no_jack " + env + " '" +
                            PIRL_BINARY_DIR "/apps/" + program + "' --headless --script script.txt " + extra + " 2>&1";
    run_result r;
    int st = -1;
    r.output = run_command(cmd, &st);
    r.status = exit_code(st);
    return r;
}
inline run_result run_asobu(const temp_dir& dir, const std::string& script, const std::string& extra = "",
                            const std::string& env = "") {
    return run_program("asobu", dir, script, extra, env);
}
// The same for arenk, which reads "renk.ini" in `dir` (no other place).
inline run_result run_arenk(const temp_dir& dir, const std::string& script, const std::string& extra = "",
                            const std::string& env = "") {
    return run_program("arenk", dir, script, extra, env);
}

}  // namespace test_support
