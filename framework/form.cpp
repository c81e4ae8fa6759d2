// One-line editor.
#include "framework/form.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/menu.h"
#include "framework/screen.h"

namespace {

bool editable_kind(int32_t kind) { return kind >= ITEM_TEXT && kind <= ITEM_DOUBLE; }

bool numeric_kind(int32_t kind) {
    return kind == ITEM_SHORT || kind == ITEM_INT || kind == ITEM_LONG || kind == ITEM_FLOAT ||
           kind == ITEM_DOUBLE;
}

// Characters of a text without its trailing blanks (the padding of numbers).
int trimmed_length(const char* text) {
    int n = static_cast<int>(std::strlen(text));
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// Integer from the leading characters (spaces, sign, digits), 0 when there are
// none; clamped to [lo, hi] instead of wrapping.  Digits followed by an
// exponent ("33e5", as a number too long for its row is shown) are read as a
// real and truncated.
long long parse_integer(const char* text, long long lo, long long hi) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    if (errno == ERANGE) v = (v < 0) ? lo : hi;
    if (*end == 'e' || *end == 'E' || *end == '.') {
        char* rend = nullptr;
        double r = std::strtod(text, &rend);
        if (rend > end + 1 && std::isfinite(r)) {
            r = std::trunc(std::clamp(r, static_cast<double>(lo), static_cast<double>(hi)));
            return static_cast<long long>(r);
        }
    }
    return std::clamp(v, lo, hi);
}

// A number in exponent form with as many digits as fit in `width` ("3.2768e6",
// "-1.5e-4"): the exponent without "+" and leading zeros, the mantissa
// without trailing zeros, and never more digits than give the value back
// exactly (as a float when `is_float`).  The shortest form when none fits.
std::string exponent_form(double v, int width, bool is_float) {
    auto form = [v](int d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", d, v);
        std::string t = buf;
        size_t e = t.find('e');
        if (e == std::string::npos) return t;  // not finite
        std::string mant = t.substr(0, e);
        int exp = std::atoi(t.c_str() + e + 1);
        if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0') mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
        }
        return exp == 0 ? mant : mant + "e" + std::to_string(exp);
    };
    auto exact = [v, is_float](const std::string& t) {
        double r = std::strtod(t.c_str(), nullptr);
        return is_float ? static_cast<float>(r) == static_cast<float>(v) : r == v;
    };
    int d = 0;
    const int max_digits = is_float ? 8 : 16;
    while (d < max_digits && !exact(form(d))) ++d;
    for (; d > 0; --d) {
        std::string t = form(d);
        if (static_cast<int>(t.size()) <= width) return t;
    }
    return form(0);
}

// The text of a number as the row and the editor show it: "%d" or "%.*f",
// or, when that does not fit in `width` characters (or a nonzero real would
// show no digit but zeros), the exponent form that keeps the most digits.
std::string number_text(double v, bool real, int width, int precision, bool is_float) {
    char buf[400];
    if (real) std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    else std::snprintf(buf, sizeof buf, "%.0f", v);
    std::string fixed = buf;
    bool shows_value = true;
    if (real && v != 0 && std::isfinite(v))
        shows_value = fixed.find_first_of("123456789") != std::string::npos;
    if (static_cast<int>(fixed.size()) <= width && shows_value) return fixed;
    if (!std::isfinite(v)) return fixed;
    std::string e = exponent_form(v, width, is_float);
    return (e.size() < fixed.size() || !shows_value) ? e : fixed;
}

// Real from the leading characters; 0 when there is none or when it is not a
// finite number ("nan", "inf"); clamped to the float range for floats.
double parse_real(const char* text, bool is_float) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return 0.0;
    if (is_float) v = std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    return v;
}

// The visible window of the text: `first` is the first shown character.
struct edit_state {
    char text[EDIT_MAX_TEXT + 1] = {};
    int len = 0;
    int cursor = 0;  // position in the text, 0 ... len
    int first = 0;   // first visible character
    int field = 1;   // visible columns
};

// Scrolls so that the cursor sits just before the middle of the field.
void centre_before_middle(edit_state& e) {
    e.first = std::max(0, e.cursor - std::max(0, e.field / 2 - 1));
}

void keep_cursor_visible(edit_state& e) {
    if (e.cursor < e.first) e.first = std::max(0, e.cursor - e.field / 2);
    if (e.cursor - e.first >= e.field) centre_before_middle(e);
}

void erase(edit_state& e, int from, int to) {
    if (to <= from) return;
    std::memmove(e.text + from, e.text + to, static_cast<size_t>(e.len - to) + 1);
    e.len -= to - from;
}

}  // namespace

void format_field_value(char* out, int size, int width, int precision, int32_t kind,
                        const void* value) {
    if (!out || size < 1) return;
    out[0] = '\0';
    if (!value) return;
    width = std::clamp(width, 0, static_cast<int>(EDIT_MAX_TEXT));
    precision = std::clamp(precision, 0, 30);
    switch (kind) {
    case ITEM_TEXT:
        std::snprintf(out, static_cast<size_t>(size), "%s", static_cast<const char*>(value));
        break;
    case ITEM_SHORT:
        std::snprintf(out, static_cast<size_t>(size), "%-*s", width,
                      number_text(*static_cast<const int16_t*>(value), false, width, 0, false).c_str());
        break;
    case ITEM_INT:
    case ITEM_LONG:
        std::snprintf(out, static_cast<size_t>(size), "%-*s", width,
                      number_text(*static_cast<const int32_t*>(value), false, width, 0, false).c_str());
        break;
    case ITEM_CHAR:
        std::snprintf(out, static_cast<size_t>(size), "%c", *static_cast<const char*>(value));
        break;
    case ITEM_FLOAT:
        std::snprintf(out, static_cast<size_t>(size), "%-*s", width,
                      number_text(*static_cast<const float*>(value), true, width, precision, true).c_str());
        break;
    case ITEM_DOUBLE:
        std::snprintf(out, static_cast<size_t>(size), "%-*s", width,
                      number_text(*static_cast<const double*>(value), true, width, precision, false).c_str());
        break;
    default:
        break;
    }
}

int store_field_value(const char* text, int width, int32_t kind, void* value) {
    if (!value || !text || !editable_kind(kind)) return -1;
    // Texts are cut to their buffer; numbers are read whole (never a number
    // with its last digits cut off: the editor refuses a longer one).
    char cut[EDIT_MAX_TEXT + 1];
    const int keep = numeric_kind(kind) ? static_cast<int>(EDIT_MAX_TEXT)
                                        : std::clamp(width, 0, static_cast<int>(EDIT_MAX_TEXT));
    std::snprintf(cut, sizeof cut, "%.*s", keep, text);
    switch (kind) {
    case ITEM_TEXT:
        // The caller's buffer holds width + 1 bytes.
        std::memcpy(value, cut, std::strlen(cut) + 1);
        break;
    case ITEM_SHORT:
        *static_cast<int16_t*>(value) = static_cast<int16_t>(parse_integer(cut, INT16_MIN, INT16_MAX));
        break;
    case ITEM_INT:
    case ITEM_LONG:
        *static_cast<int32_t*>(value) = static_cast<int32_t>(parse_integer(cut, INT32_MIN, INT32_MAX));
        break;
    case ITEM_CHAR:
        // An emptied field keeps the character: a NUL would end the row text.
        if (cut[0]) *static_cast<char*>(value) = cut[0];
        break;
    case ITEM_FLOAT:
        *static_cast<float*>(value) = static_cast<float>(parse_real(cut, true));
        break;
    case ITEM_DOUBLE:
        *static_cast<double*>(value) = parse_real(cut, false);
        break;
    }
    return 0;
}

int edit_field(int x, int y, int width, int precision, int32_t kind, void* value) {
    if (width < 1 || !value || !editable_kind(kind)) return 0;

    int saved_fg, saved_bg;
    get_colours(&saved_fg, &saved_bg);
    const screen_roles& roles = g_screen.roles;
    const int fg = roles.edit_fg, bg = roles.edit_bg;
    const int cw = g_screen.char_width;

    edit_state e;
    format_field_value(e.text, sizeof e.text, width, precision, kind, value);
    e.len = static_cast<int>(std::strlen(e.text));
    // What was shown: Enter on it unchanged leaves the variable exactly as
    // it was (a longer text, the digits a shown form rounds away).
    char shown[EDIT_MAX_TEXT + 1];
    std::memcpy(shown, e.text, sizeof shown);
    const bool number = numeric_kind(kind);
    e.field = std::max(1, g_screen.field_width);

    // The row being edited, for mouse clicks: its text line and the field.
    const int row_top = y - g_screen.baseline_offset;
    const int row_bottom = row_top + g_screen.row_height;
    const int field_right = x + cw * e.field + cw;

    for (;;) {
        g_screen.field_width = e.field;
        for (int i = 0; i < e.field; ++i) cell_fill(x + cw * i, y, bg);
        set_colours(fg, bg);
        print_at(x, y, "%s", e.text + e.first);
        if (e.first > 0)
            for (int d = 2; d <= 6; d += 2) set_pixel(x + d, y, fg);
        int col = e.cursor - e.first;
        bool cursor_shown = col >= 0 && col < e.field;
        if (cursor_shown) cell_frame(x + cw * col, y, roles.cursor);

        int key = get_key();
        if (key == KEY_BREAK) {
            set_colours(saved_fg, saved_bg);
            return 0;
        }
        if (cursor_shown) cell_frame(x + cw * col, y, bg);

        switch (key) {
        case KEY_ENTER:
            if (std::strcmp(e.text, shown) != 0) {
                // A typed number longer than its row is refused: it is not
                // cut into another number.
                if (number && trimmed_length(e.text) > width) break;
                store_field_value(e.text, width, kind, value);
            }
            set_colours(saved_fg, saved_bg);
            return width;
        case KEY_ESC:
            set_colours(saved_fg, saved_bg);
            return -1;
        case 1:  // Ctrl-A
        case KEY_HOME:
            e.cursor = 0;
            e.first = 0;
            break;
        case 5:  // Ctrl-E
        case KEY_END:
            e.cursor = e.len;
            e.first = e.len > e.field ? e.cursor - e.field / 2 : 0;
            break;
        case 2:  // Ctrl-B
        case KEY_LEFT:
        case KEY_CTRL_LEFT:
            if (e.cursor > 0) --e.cursor;
            keep_cursor_visible(e);
            break;
        case 6:  // Ctrl-F
        case KEY_RIGHT:
        case KEY_CTRL_RIGHT:
            if (e.cursor < e.len) ++e.cursor;
            if (e.cursor - e.first >= e.field) centre_before_middle(e);
            break;
        case KEY_BACKSPACE:
            if (e.cursor > 0) {
                erase(e, e.cursor - 1, e.cursor);
                --e.cursor;
                keep_cursor_visible(e);
            }
            break;
        case 4:  // Ctrl-D
        case KEY_DEL:
            if (e.cursor < e.len) erase(e, e.cursor, e.cursor + 1);
            break;
        case 11:  // Ctrl-K
            e.text[e.cursor] = '\0';
            e.len = e.cursor;
            break;
        case 21:  // Ctrl-U
            erase(e, 0, e.cursor);
            e.cursor = 0;
            e.first = 0;
            break;
        case MOUSE_LEFT: {
            int mx = g_screen.mouse_x, my = g_screen.mouse_y;
            if (my < row_top || my > row_bottom || mx > field_right) {
                set_colours(saved_fg, saved_bg);
                return -1;
            }
            if (mx < x) {
                e.first = std::max(0, e.first - e.field / 2);
                e.cursor = e.first;
            } else {
                int visible = std::min(e.field, e.len - e.first);
                int c = (mx - x) / cw;
                e.cursor = e.first + std::clamp(c, 0, std::max(0, visible - 1));
            }
            break;
        }
        default:
            // Characters 32-255 (MOUSE_RIGHT, 1026, and extended keys are not text).
            // A number takes no more characters than its row keeps.
            if (number && trimmed_length(e.text) >= width) break;
            if (key >= 32 && key <= 255 && key != 127 && e.len < EDIT_MAX_TEXT) {
                std::memmove(e.text + e.cursor + 1, e.text + e.cursor,
                             static_cast<size_t>(e.len - e.cursor) + 1);
                e.text[e.cursor] = static_cast<char>(key);
                ++e.len;
                ++e.cursor;
                if (e.cursor - e.first >= e.field) centre_before_middle(e);
            }
            break;
        }
    }
}
