// The reader core of the programs' settings files ("sobu.ini", "renk.ini"):
// the tokenizer, the rule kinds of a key table, the section loop and the
// search for the file.  Each program builds its own table of sections and
// keys from the rule builders below; a value that fails its rule leaves the
// setting as it was, silently.
//
// Everything runs on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/menu.h"

// ---- status codes of the settings family (0 = success) ----------------------
enum : int {
    SETTINGS_OK = 0,
    SETTINGS_NOT_FOUND = 1,      // no settings file anywhere: defaults stay
    SETTINGS_OPEN_FAILED = 2,    // found but cannot be opened
    SETTINGS_WRITE_FAILED = 3,   // counters file cannot be written
};
const char* settings_status_text(int status);

// A line longer than SETTINGS_LINE_MAX characters is cut there (its rest is
// dropped, never read as a line of its own).
constexpr size_t SETTINGS_LINE_MAX = 400;
// Bytes read at most from a settings file (a real one holds a few KiB); the
// rest of a larger file is ignored.
constexpr size_t SETTINGS_TOTAL_MAX = size_t(1) << 20;
// Characters kept of a key or value token.
constexpr size_t SETTINGS_TOKEN_MAX = 78;

// ---- tokens and numbers of settings-style lines (also list and result files) ----
// "=", ":", tab, CR and LF end a token.
bool settings_is_separator(char c);
// Cuts one token from `line` at *pos: skips separators, then blanks; copies up
// to the next separator (at most `max_chars` kept); drops trailing blanks.
// *pos ends on the separator that ended the token.
std::string settings_cut_token(const std::string& line, size_t* pos, size_t max_chars);
// Does `text` begin with `prefix`, letters compared without regard to case?
bool settings_starts_with(const std::string& text, const char* prefix);
// A plain decimal number at the start of `text`: optional sign, digits, a
// point, digits, an exponent; no "inf", "nan" or hexadecimal forms.  *used
// (may be null) receives the characters taken, 0 when there is no number
// (the value is then 0).  An overflow gives +-inf, which every check refuses.
double settings_decimal(const char* text, size_t* used);
// First letter of a value, upper-cased (0 when empty).
int settings_first_upper(const std::string& v);
// Sets c->index to the position of the value's first letter (upper-cased) in
// `letters`; a value beginning with another letter, or empty, changes nothing.
void settings_choice_by_letter(choice* c, const std::string& v, const char* letters);

// ---- key tables ----------------------------------------------------------------
enum settings_kind {
    K_IGNORE,       // recognised, ignored
    K_FLOAT,        // float, range-checked
    K_INT16,        // int16_t, truncated, range-checked (and must fit)
    K_INT32,        // int32_t, truncated, range-checked (and must fit)
    K_TEXT,         // char buffer of `size` bytes
    K_YESNO,        // int32_t 0/1 by the first letter N / Y; other letters change nothing
    K_YES_ELSE_NO,  // choice 1 when the first letter is Y, else 0
    K_NAMES,        // choice: first of `names` that prefixes the value
    K_COUNT,        // raise the int32_t counter
    K_CUSTOM,       // `custom` handles the value
};

struct key_rule {
    const char* name;
    settings_kind kind;
    void* target;
    double lo = -std::numeric_limits<double>::infinity();  // accepted range
    double hi = std::numeric_limits<double>::infinity();
    bool lo_open = false;      // true: value must be > lo (else >= lo)
    bool hi_open = false;      // true: value must be < hi (else <= hi)
    size_t size = 0;           // K_TEXT buffer size
    const char* const* names = nullptr;  // K_NAMES match list
    void (*custom)(const std::string& value) = nullptr;
};

// One section: its header ("[SYSTEM]") and its keys.  Order matters: the
// first key that prefixes the line's key token wins.
struct settings_section {
    const char* header;
    std::vector<key_rule> keys;
};

// Applies one rule to a value token.
void settings_apply_rule(const key_rule& k, const std::string& value);

// Reads the settings file at `path` over the current values with the given
// sections.  A section header that is not known (a token beginning with "[")
// ends the current section, so its lines are skipped; lines before the first
// known section are skipped too.  SETTINGS_OPEN_FAILED when the file cannot
// be read (a FIFO, a directory, a device, no permission).
int read_settings_sections(const char* path, const std::vector<settings_section>& sections);

// The [PRINTER] section both programs share: "Port", "Type", "Orient",
// "Label" go straight to the screen printer's setters.
settings_section settings_printer_section();

// The rule builders, for the programs' tables (`using namespace settings_rule;`).
namespace settings_rule {
constexpr double INF = std::numeric_limits<double>::infinity();
inline key_rule ignore(const char* name) { return {name, K_IGNORE, nullptr}; }
inline key_rule real(const char* name, float* f, double lo = -INF, bool lo_open = false,
                     double hi = INF, bool hi_open = false) {
    return {name, K_FLOAT, f, lo, hi, lo_open, hi_open};
}
inline key_rule positive(const char* name, float* f) { return real(name, f, 0, true); }
inline key_rule short_int(const char* name, int16_t* v, double lo = -INF, bool lo_open = false,
                          double hi = INF) {
    return {name, K_INT16, v, lo, hi, lo_open, false};
}
inline key_rule long_int(const char* name, int32_t* v, double lo = -INF, bool lo_open = false,
                         double hi = INF) {
    return {name, K_INT32, v, lo, hi, lo_open, false};
}
template <size_t N>
key_rule text(const char* name, char (&buf)[N]) {
    key_rule k{name, K_TEXT, buf};
    k.size = N;
    return k;
}
inline key_rule yes_no(const char* name, int32_t* v) { return {name, K_YESNO, v}; }
inline key_rule yes_else_no(const char* name, choice* c) { return {name, K_YES_ELSE_NO, c}; }
inline key_rule names(const char* name, choice* c, const char* const* list) {
    key_rule k{name, K_NAMES, c};
    k.names = list;
    return k;
}
inline key_rule count(const char* name, int32_t* counter) { return {name, K_COUNT, counter}; }
inline key_rule custom(const char* name, void (*fn)(const std::string&)) {
    key_rule k{name, K_CUSTOM, nullptr};
    k.custom = fn;
    return k;
}
}  // namespace settings_rule

// ---- locating the file ------------------------------------------------------------
// Where the settings are read from.  `name` is the settings name; `program_dir`
// the program's directory ("" for none); `path_list` the value of PATH
// (":"-separated, null for none).  On success `found` holds the file to read.
// A name with a directory part is only tried as given.
int find_settings_file(const std::string& name, const std::string& program_dir,
                       const char* path_list, std::string* found);

// ---- counters ---------------------------------------------------------------------
// Raises *counter to the truncated value when that is larger (never lowers it).
void raise_counter(int32_t* counter, double value);
