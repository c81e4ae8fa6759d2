// Key scripts: parsing and running.  The language is described in
// platform/README.md.
//
// A script is parsed whole before the program starts; a runner then hands
// its commands to a host one window message at a time (script_poll /
// script_deliver), on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum script_op : int {
    SCRIPT_KEY,     // keys: one key, `count` times
    SCRIPT_TEXT,    // keys: one key per character
    SCRIPT_MOVE,    // x, y
    SCRIPT_CLICK,   // x, y, right
    SCRIPT_WAIT,    // ms
    SCRIPT_EXPECT,  // text, ms
    SCRIPT_SNAP,    // text: the PNG file
    SCRIPT_LOG,     // text: the file for the screen's text log
    SCRIPT_EXTENSION,  // fn(text): a registered command
};

// One key as a window delivers it: a key-down (vkey of framework/host.h,
// VKEY_NONE for a character key) with its Ctrl and Shift state, then the
// character it types (0: none).
struct script_key {
    int vkey = 0;
    int ctrl = 0, shift = 0;
    int ch = 0;
};

struct script_command {
    int line = 0;
    script_op op = SCRIPT_KEY;
    std::vector<script_key> keys;
    int count = 1;
    int x = 0, y = 0, right = 0;
    int ms = 0;
    std::string text;
    int (*fn)(const char* args) = nullptr;
};

struct script {
    std::string path;
    std::vector<script_command> commands;
};

// Parses a whole script.  Returns 0, or 1 with "line N: what is wrong" in
// *error for the first malformed line.
int script_parse(const std::string& text, script* out, std::string* error);
// Longest script file read (a script of a whole session is a few KiB).
constexpr size_t SCRIPT_MAX_BYTES = size_t(1) << 20;
// Reads and parses a file.  Returns 0, 1 for a malformed line, 2 when the file
// cannot be read, is not a regular file or is larger than SCRIPT_MAX_BYTES;
// *error says why.
int script_load(const char* path, script* out, std::string* error);

// The key a NAME of the `key` command stands for; returns 0 when NAME is known.
int script_key_name(const std::string& name, script_key* key);

// Extension commands (registered before a script is parsed).
int script_register_command(const char* name, int (*fn)(const char* args));

// ---- running ---------------------------------------------------------------
struct script_runner {
    const script* s = nullptr;
    size_t index = 0;        // current command
    int done_in_command = 0; // events already delivered of the current command
    bool started = false;    // the current command's clock has started
    int64_t deadline = 0;    // of the current wait or expect
    uint64_t last_match = 0; // text-log number of the last expect's match
    bool failed = false;
    std::string drawn;       // with a log command: "X Y TEXT\n" per text drawn
};

enum : int {
    SCRIPT_READY,   // an event can be delivered now
    SCRIPT_WAITING, // nothing before *wait_ms milliseconds (or a text appears)
    SCRIPT_DONE,    // every command has run
    SCRIPT_FAILED,  // an expect timed out or a command failed (reported)
};

void script_start(script_runner* r, const script* s);
// Runs the commands that are not window messages (waits, expects, snaps,
// extensions) as far as it can at time now_ms and says what comes next.
// `blocked`: the program waits for a message and cannot draw meanwhile, so an
// expect that is not met yet never will be and fails at once.
int script_poll(script_runner* r, int64_t now_ms, bool blocked, int* wait_ms);
// Delivers the next event through the screen_event_* functions (only after
// script_poll said SCRIPT_READY).
void script_deliver(script_runner* r);
// After the program has ended: the expects not reached yet are checked
// against what was drawn and the logs not reached yet are written; other
// commands are skipped.  Returns SCRIPT_DONE or SCRIPT_FAILED.
int script_finish(script_runner* r);
