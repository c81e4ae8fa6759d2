// The settings-file reader core: tokens, numbers, rules, the section loop and
// the search for the file.
//
// [SECTION] Tokens and numbers
// [SECTION] Rules
// [SECTION] Reader
// [SECTION] Locating the file
// [SECTION] Counters
#include "appshell/settings_reader.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fileio/fileio.h"
#include "framework/printing/print.h"

// Turns a settings text file into assignments on the caller's variables. The reader cuts each line
// into a key and a value token, tracks the section it is in, and hands the value to the first rule
// whose name begins the key; the rule then checks, converts and stores it. Refused values raise no
// error, so the status tells only whether the file could be opened. A caller normally locates the
// file first and passes the found path to the reader.
const char* settings_status_text(int status) {
    switch (status) {
    case SETTINGS_OK: return "no error";
    case SETTINGS_NOT_FOUND: return "settings file not found";
    case SETTINGS_OPEN_FAILED: return "settings file cannot be opened";
    case SETTINGS_WRITE_FAILED: return "counters file cannot be written";
    default: return "unknown settings status";
    }
}

// ============================================================================
// [SECTION] Tokens and numbers
// ============================================================================
std::string settings_cut_token(const std::string& line, size_t* pos, size_t max_chars) {
    // For "Gain = 2.5" the first call returns "Gain" and leaves *pos at 5, on the "="; the second
    // call skips that separator and the blank and returns "2.5". A further separator inside a
    // value ends it, so "a:b" yields only "a".
    size_t i = *pos;
    while (i < line.size() && settings_is_separator(line[i])) ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string token;
    while (i < line.size() && !settings_is_separator(line[i])) {
        // Characters beyond the limit are still consumed, so *pos reaches the real separator and
        // the next token does not start in the middle of this one.
        if (token.size() < max_chars) token.push_back(line[i]);
        ++i;
    }
    while (!token.empty() && token.back() == ' ') token.pop_back();
    *pos = i;
    return token;
}

bool settings_is_separator(char c) {
    return c == '\t' || c == '\r' || c == '\n' || c == '=' || c == ':';
}

bool settings_starts_with(const std::string& text, const char* prefix) {
    size_t n = strlen(prefix);
    if (text.size() < n) return false;
    // The casts to unsigned char are needed because toupper is undefined for negative char values
    // other than EOF. An empty prefix matches every text.
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

double settings_decimal(const char* text, size_t* used) {
    if (used) *used = 0;
    if (!text) return 0;
    size_t i = 0;
    std::string num;
    if (text[i] == '+' || text[i] == '-') num.push_back(text[i++]);
    size_t digits = 0;
    while (isdigit(static_cast<unsigned char>(text[i]))) {
        num.push_back(text[i++]);
        ++digits;
    }
    if (text[i] == '.') {
        num.push_back(text[i++]);
        while (isdigit(static_cast<unsigned char>(text[i]))) {
            num.push_back(text[i++]);
            ++digits;
        }
    }
    // A lone sign or point counts as no number, and *used is still 0 here.
    if (digits == 0) return 0;
    if (text[i] == 'e' || text[i] == 'E') {
        size_t j = i + 1;
        if (text[j] == '+' || text[j] == '-') ++j;
        // The exponent is taken only if a digit follows it: "3e5" is read whole, while "3e+" gives
        // 3 with *used at 1.
        if (isdigit(static_cast<unsigned char>(text[j]))) {
            num.append(text + i, j - i);
            while (isdigit(static_cast<unsigned char>(text[j]))) num.push_back(text[j++]);
            i = j;
        }
    }
    if (used) *used = i;
    // strtod sees only the characters collected above, so its own "inf", "nan" and hexadecimal
    // forms cannot get in.
    return strtod(num.c_str(), nullptr);
}

int settings_first_upper(const std::string& v) {
    return v.empty() ? 0 : std::toupper(static_cast<unsigned char>(v[0]));
}

void settings_choice_by_letter(choice* c, const std::string& v, const char* letters) {
    int f = settings_first_upper(v);
    // Must come before strchr, which would find the terminator for 0 and set an index one past the
    // last letter.
    if (f == 0) return;
    const char* p = strchr(letters, f);
    if (p) c->index = static_cast<int32_t>(p - letters);
}

// ============================================================================
// [SECTION] Rules
// ============================================================================
namespace {

// Text without a number gives 0, so whether it is stored depends on the range of the rule.
double decimal_value(const std::string& text) { return settings_decimal(text.c_str(), nullptr); }

bool in_range(const key_rule& k, double v) {
    if (!std::isfinite(v)) return false;
    // An open bound excludes the limit itself: with lo = 0 and lo_open set, 0 is refused and 0.001
    // passes.
    if (k.lo_open ? !(v > k.lo) : !(v >= k.lo)) return false;
    if (k.hi_open ? !(v < k.hi) : !(v <= k.hi)) return false;
    return true;
}

// These adapters give the printer setters the std::string signature that a custom rule calls.
void printer_port(const std::string& v) { set_print_port(v.c_str()); }
void printer_type(const std::string& v) { set_print_type_name(v.c_str()); }
void printer_orient(const std::string& v) { set_print_orientation_name(v.c_str()); }
void printer_label(const std::string& v) { set_page_label(v.c_str()); }

}  // namespace

settings_section settings_printer_section() {
    using namespace settings_rule;
    return {"[PRINTER]", {
        custom("Port", printer_port),
        custom("Type", printer_type),
        custom("Orient", printer_orient),
        custom("Label", printer_label),
    }};
}

// The target is cast according to k.kind without a check, so a rule must pair its kind with a
// pointer to the matching type; the builders in settings_rule do this.
void settings_apply_rule(const key_rule& k, const std::string& value) {
    switch (k.kind) {
    case K_IGNORE:
        return;
    case K_FLOAT: {
        double v = decimal_value(value);
        float f = static_cast<float>(v);
        // The second finite test catches values that fit a double but not a float, such as 1e39.
        if (in_range(k, v) && std::isfinite(f)) *static_cast<float*>(k.target) = f;
        return;
    }
    case K_INT16: {
        // The fraction is cut before the range test, so with a lower limit of 1 the value 0.9
        // becomes 0 and is refused. The INT16 limits are tested before the cast, which would
        // otherwise be undefined for larger values.
        double v = std::trunc(decimal_value(value));
        if (in_range(k, v) && v >= INT16_MIN && v <= INT16_MAX)
            *static_cast<int16_t*>(k.target) = static_cast<int16_t>(v);
        return;
    }
    case K_INT32: {
        double v = std::trunc(decimal_value(value));
        if (in_range(k, v) && v >= INT32_MIN && v <= INT32_MAX)
            *static_cast<int32_t*>(k.target) = static_cast<int32_t>(v);
        return;
    }
    case K_TEXT:
        // Text longer than the buffer is cut to size - 1 characters and still terminated.
        snprintf(static_cast<char*>(k.target), k.size, "%s", value.c_str());
        return;
    case K_YESNO: {
        int f = settings_first_upper(value);
        if (f == 'N') *static_cast<int32_t*>(k.target) = 0;
        else if (f == 'Y') *static_cast<int32_t*>(k.target) = 1;
        return;
    }
    case K_YES_ELSE_NO:
        static_cast<choice*>(k.target)->index = settings_first_upper(value) == 'Y' ? 1 : 0;
        return;
    case K_NAMES: {
        choice* c = static_cast<choice*>(k.target);
        // The list must end with a null pointer. The earliest match wins, so a name that begins
        // another one hides it if listed first.
        for (int32_t i = 0; k.names[i]; ++i) {
            if (settings_starts_with(value, k.names[i])) {
                c->index = i;
                return;
            }
        }
        return;
    }
    case K_COUNT:
        raise_counter(static_cast<int32_t*>(k.target), decimal_value(value));
        return;
    case K_CUSTOM:
        k.custom(value);
        return;
    }
}

// ============================================================================
// [SECTION] Reader
// ============================================================================
int read_settings_sections(const char* path, const std::vector<settings_section>& sections) {
    // A FIFO, a directory or a device is refused at once (never waited for,
    // never read without end); so is a file beyond SETTINGS_TOTAL_MAX.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fileio_fopen_read(path), fclose);
    if (!file) return SETTINGS_OPEN_FAILED;
    // Points into the caller's vector; null means that lines are skipped until a known header
    // appears.
    const settings_section* current = nullptr;
    std::string line;
    fileio_lines lines;
    lines.f = file.get();
    lines.max_line = SETTINGS_LINE_MAX;
    lines.max_total = SETTINGS_TOTAL_MAX;
    // One line, at most SETTINGS_LINE_MAX characters kept; the rest of an
    // overlong line is dropped, never read as a line of its own.
    while (fileio_read_line(&lines, &line)) {
        // Trailing separators go; the tokens are cut from what is left.
        while (!line.empty() && settings_is_separator(line.back())) line.pop_back();
        size_t pos = 0;
        std::string key = settings_cut_token(line, &pos, SETTINGS_TOKEN_MAX);
        bool header = false;
        for (const settings_section& s : sections) {
            // Headers are matched as prefixes too, so text after the closing bracket does no harm.
            if (settings_starts_with(key, s.header)) {
                current = &s;
                header = true;
                break;
            }
        }
        // An unknown section: its lines are skipped, not read into the
        // section before it.
        if (!header && !key.empty() && key[0] == '[') current = nullptr;
        if (header || !current || key.empty()) continue;
        // The value starts after the separator that ended the key.
        std::string value = settings_cut_token(line, &pos, SETTINGS_TOKEN_MAX);
        for (const key_rule& k : current->keys) {
            // The rule name has to begin the key, not equal it: a rule "Port" also takes a key
            // "Portable". A key without a matching rule is ignored.
            if (settings_starts_with(key, k.name)) {
                settings_apply_rule(k, value);
                break;
            }
        }
    }
    return SETTINGS_OK;
}

// ============================================================================
// [SECTION] Locating the file
// ============================================================================
namespace {

bool file_exists(const std::string& path) {
    struct stat st;
    // Only existence is tested; a file that exists but cannot be read is still chosen and fails
    // later, on opening.
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string join_dir(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace

int find_settings_file(const std::string& name, const std::string& program_dir,
                       const char* path_list, std::string* found) {
    if (name.empty()) return SETTINGS_NOT_FOUND;
    if (file_exists(name)) {
        *found = name;
        return SETTINGS_OK;
    }
    // A name with a slash was meant as a path, so it is not searched for in other directories.
    if (name.find('/') != std::string::npos) return SETTINGS_NOT_FOUND;
    if (!program_dir.empty() && file_exists(join_dir(program_dir, name))) {
        *found = join_dir(program_dir, name);
        return SETTINGS_OK;
    }
    if (path_list) {
        std::string list = path_list;
        size_t start = 0;
        // With "/a:/b" start takes the values 0 and 3, then 6, which is past the size of 5 and
        // ends the loop. The "<=" also admits the empty entry after a trailing colon, which is
        // then passed over.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string dir = list.substr(start, end - start);
            // An empty entry would mean the working directory, tried above.
            if (!dir.empty() && file_exists(join_dir(dir, name))) {
                *found = join_dir(dir, name);
                return SETTINGS_OK;
            }
            start = end + 1;
        }
    }
    return SETTINGS_NOT_FOUND;
}

// ============================================================================
// [SECTION] Counters
// ============================================================================
void raise_counter(int32_t* counter, double value) {
    // An overflowing number such as 1e999 arrives as infinity and changes nothing, whereas a
    // finite 1e12 is capped below at INT32_MAX.
    if (!std::isfinite(value)) return;
    value = std::trunc(value);
    if (value > INT32_MAX) value = INT32_MAX;
    // The cap above keeps the cast in range, and anything below INT32_MIN fails this comparison.
    // With the counter at 7, a value of 7.9 leaves it alone and 9.8 sets it to 9.
    if (value > *counter) *counter = static_cast<int32_t>(value);
}
