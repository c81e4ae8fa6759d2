// Key scripts: tokens, key names, parsing, extension commands and the runner.
//
// [SECTION] tokens
// [SECTION] key names and characters
// [SECTION] parsing
// [SECTION] extension commands
// [SECTION] running
#include "platform/script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "fileio/fileio.h"
#include "framework/host.h"
#include "framework/screen.h"
#include "platform/host.h"

namespace {

// Parses key scripts into command lists and runs them step by step against the screen. Each line
// is split into tokens, checked, and stored with its keys and texts already in the screen's
// character set, so most mistakes surface before anything runs. A host starts a runner, then
// alternates polling, which performs waits, checks and file output itself, with delivering one
// input event whenever the poll reports one ready. The runner's index, event count and deadline
// carry the position between calls. Finishing comes last: it detaches the text observer and
// settles the expects and logs that were not reached.
constexpr int DEFAULT_EXPECT_MS = 10000;
// This is 86400000, which fits a 32-bit int, so the parsed times can be narrowed to the int field
// of a command without loss.
constexpr long MAX_MS = 24L * 3600 * 1000;  // one day
constexpr long MAX_COUNT = 100000;
constexpr long MAX_COORD = 65535;

// ============================================================================
// [SECTION] tokens
// ============================================================================

struct token {
    std::string text;
    // Lets the parser tell \"5\" from 5: numbers must be bare words, while the texts of text and
    // expect must be quoted.
    bool quoted = false;
    size_t end = 0;  // offset just past the token in the line
};

// Splits a line into words and "quoted strings" (\" and \\ inside quotes).
// A # that starts a word outside quotes begins a comment; *comment_at is its
// offset (or the line's length).  Returns false with *error for an
// unterminated string.
bool tokenize(const std::string& line, std::vector<token>* out, size_t* comment_at, std::string* error) {
    size_t i = 0, n = line.size();
    *comment_at = n;
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        if (line[i] == '#') {
            *comment_at = i;
            break;
        }
        token t;
        if (line[i] == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\')) c = line[i++];
                t.text += c;
            }
            if (!closed) {
                *error = "unterminated string";
                return false;
            }
            // Refuses \"ab\"cd, which would otherwise split into two tokens with no blank between
            // them.
            if (i < n && line[i] != ' ' && line[i] != '\t') {
                *error = "text after a closing quote";
                return false;
            }
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t') t.text += line[i++];
        }
        t.end = i;
        out->push_back(std::move(t));
    }
    return true;
}

// Accepts a bare decimal number within lo..hi and leaves *value alone otherwise.
bool parse_long(const token& t, long lo, long hi, long* value) {
    if (t.quoted || t.text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(t.text.c_str(), &end, 10);
    // errno catches numbers too large for a long, and *end catches trailing characters, as in 12x.
    if (errno || *end || v < lo || v > hi) return false;
    *value = v;
    return true;
}

bool iequals(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// ============================================================================
// [SECTION] key names and characters
// ============================================================================

int script_key_name(const std::string& name, script_key* key) {
    *key = script_key{};
    // One printable character (UTF-8, in the screen's character set).
    std::string one;
    // Tried before the names: a name that converts to exactly one screen byte is that character,
    // even if it took several UTF-8 bytes. F1 converts to two bytes and falls through to the
    // table.
    if (!name.empty() && host_utf8_to_cp1252(name.c_str(), &one) == 0 && one.size() == 1) {
        unsigned char c = static_cast<unsigned char>(one[0]);
        // Blanks and control characters are refused as literal keys. A space is written with the
        // name Space instead.
        if (c < 33 || c == 127 || c == 0xA0) return 1;
        key->ch = c;
        return 0;
    }
    struct named { const char* name; int vkey, ctrl, shift, ch; };
    static const named NAMES[] = {
        {"Esc", VKEY_NONE, 0, 0, KEY_ESC}, {"Enter", VKEY_NONE, 0, 0, KEY_ENTER},
        {"Tab", VKEY_NONE, 0, 0, KEY_TAB}, {"ShiftTab", VKEY_NONE, 0, 1, KEY_TAB},
        {"Backspace", VKEY_NONE, 0, 0, KEY_BACKSPACE}, {"Space", VKEY_NONE, 0, 0, ' '},
        {"Up", VKEY_UP, 0, 0, 0}, {"Down", VKEY_DOWN, 0, 0, 0},
        {"Left", VKEY_LEFT, 0, 0, 0}, {"Right", VKEY_RIGHT, 0, 0, 0},
        {"Home", VKEY_HOME, 0, 0, 0}, {"End", VKEY_END, 0, 0, 0},
        {"PgUp", VKEY_PGUP, 0, 0, 0}, {"PgDn", VKEY_PGDN, 0, 0, 0},
        {"Ins", VKEY_INS, 0, 0, 0}, {"Del", VKEY_DEL, 0, 0, 0},
        {"F1", VKEY_F1, 0, 0, 0}, {"F2", VKEY_F2, 0, 0, 0}, {"F3", VKEY_F3, 0, 0, 0},
        {"F4", VKEY_F4, 0, 0, 0}, {"F5", VKEY_F5, 0, 0, 0}, {"F6", VKEY_F6, 0, 0, 0},
        {"F7", VKEY_F7, 0, 0, 0}, {"F8", VKEY_F8, 0, 0, 0}, {"F9", VKEY_F9, 0, 0, 0},
        {"F10", VKEY_F10, 0, 0, 0},
        {"CtrlLeft", VKEY_LEFT, 1, 0, 0}, {"CtrlRight", VKEY_RIGHT, 1, 0, 0},
        {"CtrlHome", VKEY_HOME, 1, 0, 0}, {"CtrlEnd", VKEY_END, 1, 0, 0},
        {"CtrlUp", VKEY_UP, 1, 0, 0}, {"CtrlDown", VKEY_DOWN, 1, 0, 0},
    };
    // Names match in any letter case, so pgup and PgUp are the same key.
    for (const named& k : NAMES)
        if (iequals(name, k.name)) {
            *key = {k.vkey, k.ctrl, k.shift, k.ch};
            return 0;
        }
    // Ctrl-A ... Ctrl-Z: the control characters 1-26.
    if (name.size() == 6 && iequals(name.substr(0, 5), "Ctrl-") && std::isalpha(static_cast<unsigned char>(name[5]))) {
        *key = {VKEY_NONE, 1, 0, std::toupper(static_cast<unsigned char>(name[5])) - 'A' + 1};
        return 0;
    }
    return 1;
}

// ============================================================================
// [SECTION] parsing
// ============================================================================

namespace {

struct extension {
    std::string name;
    int (*fn)(const char*);
};
// The list is a function-local static, built on first use, so a registration made during static
// initialization elsewhere still finds a constructed list.
std::vector<extension>& extensions() {
    static std::vector<extension> list;
    return list;
}

// Must name every command that parse_line tests for itself. Those tests come before the extension
// lookup, so an extension registered under one of these names could never run.
const char* const BUILTIN[] = {"key", "text", "move", "click", "wait", "expect", "snap", "log"};

// Parses one line into *cmd; returns false with *error.  An empty or comment
// line gives op = -1 (nothing to run).
bool parse_line(const std::string& raw, script_command* cmd, bool* empty, std::string* error) {
    std::string line = raw;
    // getline removes only the newline. Without this, a file with CR LF line ends would carry the
    // CR into the last word of a line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<token> t;
    size_t comment_at = 0;
    if (!tokenize(line, &t, &comment_at, error)) return false;
    *empty = t.empty();
    // A blank or comment line succeeds with *empty set and *cmd untouched, and script_parse then
    // drops it.
    if (t.empty()) return true;
    if (t[0].quoted) {
        *error = "a line starts with a command name";
        return false;
    }
    const std::string& name = t[0].text;
    const size_t nargs = t.size() - 1;
    long a = 0, b = 0;

    if (name == "key") {
        cmd->op = SCRIPT_KEY;
        script_key k;
        // The count is tested first, so t[1] is read only when it exists. The message below picks
        // its case in the same order.
        if (nargs < 1 || nargs > 2 || script_key_name(t[1].text, &k)) {
            *error = nargs < 1 ? "key: missing key name" : nargs > 2 ? "key: too many arguments"
                                                                      : "key: unknown key name \"" + t[1].text + "\"";
            return false;
        }
        if (nargs == 2 && !parse_long(t[2], 1, MAX_COUNT, &a)) {
            *error = "key: the count must be a number from 1 to 100000";
            return false;
        }
        cmd->keys = {k};
        cmd->count = nargs == 2 ? static_cast<int>(a) : 1;
        return true;
    }
    if (name == "text") {
        cmd->op = SCRIPT_TEXT;
        if (nargs != 1 || !t[1].quoted) {
            *error = "text: needs one \"quoted text\"";
            return false;
        }
        std::string bytes;
        if (host_utf8_to_cp1252(t[1].text.c_str(), &bytes)) {
            *error = "text: a character the screen cannot show";
            return false;
        }
        // One key per converted byte. An empty \"\" leaves no keys, and the runner then passes the
        // command without delivering an event.
        for (unsigned char c : bytes) {
            script_key k;
            k.ch = c;
            cmd->keys.push_back(k);
        }
        return true;
    }
    if (name == "move" || name == "click") {
        cmd->op = name == "move" ? SCRIPT_MOVE : SCRIPT_CLICK;
        bool right = cmd->op == SCRIPT_CLICK && nargs == 3 && t[3].text == "right";
        // Only click may have a third argument, and it must be the word right; click 10 20 left is
        // an error.
        if (nargs < 2 || nargs > (cmd->op == SCRIPT_CLICK ? 3u : 2u) || (nargs == 3 && !right) ||
            !parse_long(t[1], 0, MAX_COORD, &a) || !parse_long(t[2], 0, MAX_COORD, &b)) {
            *error = name + (cmd->op == SCRIPT_CLICK ? ": needs X Y [right]" : ": needs X Y") +
                     " (pixels, 0 to 65535)";
            return false;
        }
        cmd->x = static_cast<int>(a);
        cmd->y = static_cast<int>(b);
        cmd->right = right;
        return true;
    }
    if (name == "wait") {
        cmd->op = SCRIPT_WAIT;
        if (nargs != 1 || !parse_long(t[1], 0, MAX_MS, &a)) {
            *error = "wait: needs a time in milliseconds";
            return false;
        }
        cmd->ms = static_cast<int>(a);
        return true;
    }
    if (name == "expect") {
        cmd->op = SCRIPT_EXPECT;
        // An empty text is refused, so an expect always has something to search for.
        if (nargs < 1 || nargs > 2 || !t[1].quoted || t[1].text.empty()) {
            *error = "expect: needs a \"quoted text\" and an optional time in milliseconds";
            return false;
        }
        if (host_utf8_to_cp1252(t[1].text.c_str(), &cmd->text)) {
            *error = "expect: a character the screen cannot show";
            return false;
        }
        cmd->ms = DEFAULT_EXPECT_MS;
        if (nargs == 2) {
            if (!parse_long(t[2], 0, MAX_MS, &a)) {
                *error = "expect: the time must be a number of milliseconds";
                return false;
            }
            cmd->ms = static_cast<int>(a);
        }
        return true;
    }
    if (name == "snap" || name == "log") {
        cmd->op = name == "snap" ? SCRIPT_SNAP : SCRIPT_LOG;
        if (nargs != 1 || t[1].text.empty()) {
            *error = name + ": needs one file name";
            return false;
        }
        cmd->text = t[1].text;
        return true;
    }
    // The function is bound here, at parse time, so a name registered later is unknown to a script
    // that has already been parsed.
    for (const extension& e : extensions())
        if (e.name == name) {
            cmd->op = SCRIPT_EXTENSION;
            cmd->fn = e.fn;
            size_t from = t[0].end, to = comment_at;
            while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
            while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
            // An extension gets the raw rest of the line, with quotes and backslashes kept but the
            // comment and outer blanks cut. For a registered command foo, the line foo  \"a b\" 3
            // # x passes \"a b\" 3.
            cmd->text = line.substr(from, to - from);
            return true;
        }
    *error = "unknown command \"" + name + "\"";
    return false;
}

}  // namespace

// All or nothing: a malformed line empties the command list, so a caller never gets half a script.
// An empty text gives an empty list and succeeds.
int script_parse(const std::string& text, script* out, std::string* error) {
    out->commands.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++number;
        script_command cmd;
        cmd.line = number;
        bool empty = false;
        std::string why;
        if (!parse_line(line, &cmd, &empty, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            out->commands.clear();
            return 1;
        }
        if (!empty) out->commands.push_back(std::move(cmd));
    }
    return 0;
}

int script_load(const char* path, script* out, std::string* error) {
    // Only a regular file of at most SCRIPT_MAX_BYTES: a FIFO, a directory or
    // /dev/zero is refused at once, never waited for or read without end.
    std::string text;
    const int rc = fileio_read_file(path, SCRIPT_MAX_BYTES, &text);
    if (rc != FILEIO_OK) {
        *error = std::string("cannot read the script \"") + path + "\": " +
                 (rc == FILEIO_ERR_TOO_LARGE ? "larger than 1 MiB" : fileio_status_text(rc));
        return 2;
    }
    out->path = path;
    if (script_parse(text, out, error)) {
        *error = std::string(path) + ": " + *error;
        return 1;
    }
    return 0;
}

// ============================================================================
// [SECTION] extension commands
// ============================================================================

int script_register_command(const char* name, int (*fn)(const char* args)) {
    // Returns 1 for a missing function or an unusable name and 2 for a name already taken.
    // Letters, digits and underscores alone keep a name a single unquoted word for the tokenizer.
    if (!name || !*name || !fn) return 1;
    for (const char* p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return 1;
    for (const char* b : BUILTIN)
        if (std::strcmp(b, name) == 0) return 2;
    for (extension& e : extensions())
        if (e.name == name) return 2;
    extensions().push_back({name, fn});
    return 0;
}

// ============================================================================
// [SECTION] running
// ============================================================================

namespace {

// The number of deliveries a command needs; it must agree with what script_deliver does for each
// count. A click takes two, the move and then the button. Commands giving 0 are carried out inside
// script_poll.
int events_of(const script_command& c) {
    switch (c.op) {
    case SCRIPT_KEY: return c.count;
    case SCRIPT_TEXT: return static_cast<int>(c.keys.size());
    case SCRIPT_MOVE: return 1;
    case SCRIPT_CLICK: return 2;
    default: return 0;
    }
}

// The event count and the clock belong to one command, so both are cleared with each step; a stale
// started flag would make the next wait use an old deadline.
void next_command(script_runner* r) {
    ++r->index;
    r->done_in_command = 0;
    r->started = false;
}

// The text log of a run for `log`: one line "X Y TEXT" per text, UTF-8,
// control characters as blanks so that every text stays on its line.
void keep_text(void* user, int x, int y, const char* text) {
    std::string& drawn = static_cast<script_runner*>(user)->drawn;
    drawn += std::to_string(x) + ' ' + std::to_string(y) + ' ';
    // The cast matters where char is signed: a UTF-8 lead byte such as 0xC3 would be negative,
    // count as below 32 and be blanked.
    for (char c : host_cp1252_to_utf8(text)) drawn.push_back(static_cast<unsigned char>(c) < 32 ? ' ' : c);
    drawn.push_back('\n');
}

// Writes the texts drawn so far under a working name, then renames it.
int write_log(const script_runner* r, const std::string& path) {
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(r->drawn.data(), 1, r->drawn.size(), f) == r->drawn.size();
    // fclose is tested first so that the stream is closed even after a short write, and because
    // buffered data may fail only then. The rename happens only once all of it succeeded, so a
    // failed write leaves an earlier log in place.
    if (std::fclose(f) != 0 || !ok || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}

// Reports the reason on stderr and marks the runner failed for good: later polls return
// SCRIPT_FAILED without running or reporting anything more.
int fail(script_runner* r, const script_command& c, const std::string& why) {
    std::fprintf(stderr, "%s: line %d: %s\n", r->s->path.empty() ? "script" : r->s->path.c_str(), c.line,
                 why.c_str());
    r->failed = true;
    return SCRIPT_FAILED;
}

}  // namespace

void script_start(script_runner* r, const script* s) {
    *r = script_runner{};
    r->s = s;
    // The first expect searches from the log position at the start of the run.
    r->last_match = screen_text_log_last();
    // Observing begins now, not at the log command, so that a log holds the texts drawn since the
    // start. The observer keeps the pointer r, so the runner must stay at its address until
    // script_finish detaches it.
    for (const script_command& c : s->commands)
        if (c.op == SCRIPT_LOG) screen_set_text_observer(keep_text, r);
}

// Loops through commands that finish at once and returns only when the host has something to do.
// *wait_ms is written only with SCRIPT_WAITING.
int script_poll(script_runner* r, int64_t now_ms, bool blocked, int* wait_ms) {
    if (r->failed) return SCRIPT_FAILED;
    while (r->index < r->s->commands.size()) {
        const script_command& c = r->s->commands[r->index];
        switch (c.op) {
        case SCRIPT_KEY:
        case SCRIPT_TEXT:
        case SCRIPT_MOVE:
        case SCRIPT_CLICK:
            // The command stays current until all its events are out. For key Down 3, polls with
            // 0, 1 and 2 delivered return READY, and the next one moves on.
            if (r->done_in_command < events_of(c)) return SCRIPT_READY;
            next_command(r);
            break;
        case SCRIPT_WAIT:
            if (!r->started) {
                r->started = true;
                // The clock starts at the first poll that reaches the command, and later polls
                // keep the deadline. With wait 200 first seen at 5000 the deadline is 5200, so a
                // poll at 5150 reports 50 ms left. A wait of 0 passes at once.
                r->deadline = now_ms + c.ms;
            }
            if (now_ms < r->deadline) {
                *wait_ms = static_cast<int>(r->deadline - now_ms);
                return SCRIPT_WAITING;
            }
            next_command(r);
            break;
        case SCRIPT_EXPECT: {
            if (!r->started) {
                r->started = true;
                r->deadline = now_ms + c.ms;
            }
            // The search precedes both failure tests, so a text that has been drawn counts even if
            // this poll comes after the deadline.
            uint64_t found = screen_text_log_find(c.text.c_str(), r->last_match);
            if (found) {
                // The next expect searches on from this match, so expects follow the order of
                // drawing.
                r->last_match = found;
                next_command(r);
                break;
            }
            if (blocked)
                return fail(r, c, "expect \"" + c.text + "\": not drawn, and the program waits for a key");
            if (now_ms >= r->deadline)
                return fail(r, c, "expect \"" + c.text + "\": not drawn within " + std::to_string(c.ms) + " ms");
            *wait_ms = static_cast<int>(r->deadline - now_ms);
            return SCRIPT_WAITING;
        }
        case SCRIPT_SNAP: {
            int rc = host_write_png(c.text.c_str());
            if (rc) return fail(r, c, "snap \"" + c.text + "\": " + host_status_text(rc));
            next_command(r);
            break;
        }
        case SCRIPT_LOG:
            if (write_log(r, c.text)) return fail(r, c, "log \"" + c.text + "\": the file cannot be written");
            next_command(r);
            break;
        case SCRIPT_EXTENSION:
            // Runs inside the poll, so the script goes no further until the function returns; any
            // result but 0 fails the script.
            if (c.fn(c.text.c_str()) != 0) return fail(r, c, "command failed: " + c.text);
            next_command(r);
            break;
        }
    }
    return SCRIPT_DONE;
}

void script_deliver(script_runner* r) {
    if (r->index >= r->s->commands.size()) return;
    const script_command& c = r->s->commands[r->index];
    // i is the number of this event within the command, counted from 0. Advancing to the next
    // command is left to script_poll.
    int i = r->done_in_command++;
    switch (c.op) {
    case SCRIPT_KEY:
    case SCRIPT_TEXT: {
        // A key command repeats its single key, while a text command takes the key at the event's
        // own position.
        const script_key& k = c.keys[c.op == SCRIPT_KEY ? 0 : static_cast<size_t>(i)];
        screen_event_key_down(k.vkey, k.ctrl, k.shift);
        // Keys such as the arrows have ch 0 and send only the key-down.
        if (k.ch) screen_event_char(k.ch);
        break;
    }
    case SCRIPT_MOVE:
        screen_event_mouse_move(c.x, c.y);
        break;
    // The button event carries no position, so the move has to be delivered first.
    case SCRIPT_CLICK:
        if (i == 0)
            screen_event_mouse_move(c.x, c.y);
        else
            screen_event_mouse_button(c.right);
        break;
    default:
        break;
    }
}

int script_finish(script_runner* r) {
    // Done before the early return, so that even after a failure the screen keeps no pointer to
    // the runner. Texts already collected stay in r->drawn for the logs written below.
    screen_set_text_observer(nullptr, nullptr);
    if (r->failed) return SCRIPT_FAILED;
    // Starts at the command the run stopped in. Each expect still searches from the previous
    // match, so the order of the texts is checked here as well.
    for (; r->index < r->s->commands.size(); next_command(r)) {
        const script_command& c = r->s->commands[r->index];
        if (c.op == SCRIPT_LOG && write_log(r, c.text))
            return fail(r, c, "log \"" + c.text + "\": the file cannot be written");
        // A log that was written passes on here together with the skipped commands.
        if (c.op != SCRIPT_EXPECT) continue;
        uint64_t found = screen_text_log_find(c.text.c_str(), r->last_match);
        if (!found) return fail(r, c, "expect \"" + c.text + "\": not drawn before the program ended");
        r->last_match = found;
    }
    return SCRIPT_DONE;
}
