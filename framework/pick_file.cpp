// File pick list.
//
// [SECTION] matching and listing
// [SECTION] drawing
// [SECTION] pick_file
#include "framework/pick_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"

// Lets the user pick one file from a directory listing and passes the result through file_name,
// which holds the pattern on entry and the chosen name on return. pick_file lists the matches
// once, then loops: draw the list, perhaps show a preview, read a key or click, move the
// selection. g_first and g_selected are changed directly by that loop, so the position survives
// even a cancelled call. Since a choice overwrites file_name, callers must set the pattern again
// before the next call.
char file_name[FILE_NAME_SIZE] = "";
char file_dir[FILE_NAME_SIZE] = "";

namespace {

pick_preview_fn g_preview = nullptr;
void (*g_loader)(int) = nullptr;

// Remembered between calls: the last pattern listed and the positions in it.
std::string g_last_pattern;
int g_first = 0;     // index of the first name shown
int g_selected = 0;  // index of the selected name

// ---- [SECTION] matching and listing ------------------------------------------

// Regular files of the pattern's directory whose names match its last
// component, sorted by name (the directory itself returns them unordered).
std::vector<std::string> list_matches(const char* pattern) {
    std::vector<std::string> names;
    const char* slash = std::strrchr(pattern, '/');
    std::string dir = slash ? std::string(pattern, static_cast<size_t>(slash - pattern + 1)) : std::string();
    const char* glob = slash ? slash + 1 : pattern;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    // An unreadable directory looks the same to the caller as one without matches.
    if (!d) return names;
    while (dirent* ent = readdir(d)) {
        // Hidden files are listed only by a pattern that starts with ".".
        if (ent->d_name[0] == '.' && glob[0] != '.') continue;
        if (!pick_match(glob, ent->d_name)) continue;
        std::string path = dir + ent->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed, while directories
        // and dangling links are dropped.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(ent->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// ---- [SECTION] drawing -------------------------------------------------------

struct pick_layout {
    int left, top, right, bottom;                  // the list
    int p_left, p_top, p_right, p_bottom;          // the preview box
};

void draw_list(const pick_layout& l, const std::vector<std::string>& names) {
    const screen_roles& r = g_screen.roles;
    fill_rect(l.left, l.top, l.right, l.bottom, r.highlight_bg);
    draw_frame(l.left, l.top, l.right, l.bottom, r.frame);
    g_screen.field_width = PICK_NAME_WIDTH + 1;
    // The window can start less than a page from the end, so the rows left may be fewer than
    // PICK_ROWS: 25 names with g_first 20 show 5.
    int shown = std::min(static_cast<int>(PICK_ROWS), static_cast<int>(names.size()) - g_first);
    for (int i = 0; i < shown; ++i) {
        int n = g_first + i;
        if (n == g_selected)
            set_colours(r.normal_fg, r.normal_bg);
        else
            set_colours(r.highlight_fg, r.highlight_bg);
        print_at(l.left + g_screen.char_width, l.top + (i + 1) * g_screen.baseline_offset,
                 "%-*s", static_cast<int>(PICK_NAME_WIDTH), names[static_cast<size_t>(n)].c_str());
    }
}

void clear_preview(const pick_layout& l) {
    const screen_roles& r = g_screen.roles;
    fill_rect(l.p_left, l.p_top, l.p_right, l.p_bottom, r.normal_bg);
    draw_frame(l.p_left, l.p_top, l.p_right, l.p_bottom, r.frame);
}

void draw_preview(const pick_layout& l, const std::string& path) {
    clear_preview(l);
    if (!g_preview) return;
    char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1] = {};
    // The count comes from a callback, so it is held within the array before it is used as a loop
    // limit.
    int n = std::clamp(g_preview(path.c_str(), lines), 0, static_cast<int>(PICK_PREVIEW_LINES));
    const screen_roles& r = g_screen.roles;
    set_colours(r.normal_fg, r.normal_bg);
    g_screen.field_width = PICK_PREVIEW_WIDTH;
    for (int i = 0; i < n; ++i) {
        lines[i][PICK_PREVIEW_WIDTH] = '\0';
        print_at(l.p_left + g_screen.char_width, l.p_top + (i + 1) * g_screen.baseline_offset,
                 "%s", lines[i]);
    }
}

}  // namespace

// On a mismatch the last "*" takes one more character and matching restarts just after it. For
// "*.dat" and "a.b.dat", the first "." matches but "d" fails against "b"; resume moves on until
// the star covers "a.b" and ".dat" fits. Earlier stars need no retry, because their shortest match
// leaves the most text for the rest.
int pick_match(const char* pattern, const char* name) {
    // Iterative glob with one backtrack point for the last "*".
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || std::toupper(static_cast<unsigned char>(*pattern)) == std::toupper(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    while (*pattern == '*') ++pattern;
    // The name is used up here, so any pattern character other than a trailing "*" means it was
    // too short: "a?" does not match "a".
    return *pattern == '\0';
}

void set_pick_preview(pick_preview_fn fn) { g_preview = fn; }
void set_pick_loader(void (*fn)(int result)) { g_loader = fn; }

// ---- [SECTION] pick_file -----------------------------------------------------

int pick_file(int preview) {
    std::string pattern(file_name);
    std::vector<std::string> names = list_matches(pattern.c_str());
    const int count = static_cast<int>(names.size());
    if (count == 0) {
        message_box(0, {"Warning: File not found!", pattern.c_str(), "Press any key to continue"});
        return 'N';
    }
    if (pattern != g_last_pattern) {
        g_last_pattern = pattern;
        g_first = 0;
        g_selected = 0;
    }
    // The directory may have changed since the positions were remembered.
    g_selected = std::clamp(g_selected, 0, count - 1);
    // Keeps the selection inside the window. If 30 and 20 were remembered as g_selected and
    // g_first and only 25 names remain, the selection becomes 24, the allowed range for g_first is
    // 10 to 24, and 20 stays.
    g_first = std::clamp(g_first, std::max(0, g_selected - PICK_ROWS + 1), g_selected);

    const char* slash = std::strrchr(pattern.c_str(), '/');
    // Previews read from the pattern's own directory, whereas choose() builds its result from
    // file_dir.
    std::string list_dir = slash ? pattern.substr(0, static_cast<size_t>(slash - pattern.c_str() + 1)) : "";

    const int cw = g_screen.char_width;
    pick_layout l;
    l.left = menu_bar_x(2);
    l.top = 6 * g_screen.row_height;
    // Beyond the 24 name characters there is one column of margin on the left and two on the
    // right.
    l.right = l.left + cw * (PICK_NAME_WIDTH + 3);
    l.bottom = l.top + g_screen.baseline_offset * PICK_ROWS;
    l.p_left = l.right + 20;
    l.p_right = l.p_left + 28 * cw;
    l.p_top = l.top;
    l.p_bottom = l.top + 6 * g_screen.baseline_offset;

    int saved_fg, saved_bg;
    get_colours(&saved_fg, &saved_bg);
    int saved_field = g_screen.field_width;
    auto restore_state = [&]() {
        set_colours(saved_fg, saved_bg);
        g_screen.field_width = saved_field;
    };

    bool list_pushed = push_box(l.left, l.top, l.right, l.bottom) != 0;
    bool preview_pushed = preview && push_box(l.p_left, l.p_top, l.p_right, l.p_bottom) != 0;
    auto close = [&](int result) {
        // The preview box was pushed last, so it has to be popped first.
        if (preview_pushed) pop_box();
        if (list_pushed) pop_box();
        restore_state();
        return result;
    };
    if (preview) clear_preview(l);

    int previewed = -1;  // the file whose preview is on show
    for (;;) {
        draw_list(l, names);
        int key = 0;
        if (preview && previewed != g_selected) {
            clear_preview(l);
            previewed = -1;
            // The preview appears once the selection has rested a while.
            key = wait_key(PICK_PREVIEW_MS);
            // A key that arrives during the wait is handled below without calling the preview
            // function, so fast scrolling does not stop for each file. A timeout draws the preview
            // and then blocks in get_key().
            if (key == 0) {
                draw_preview(l, list_dir + names[static_cast<size_t>(g_selected)]);
                previewed = g_selected;
            }
        }
        if (key == 0) key = get_key();

        const int shown = std::min(static_cast<int>(PICK_ROWS), count - g_first);
        const int last_shown = g_first + shown - 1;
        // file_name = file_dir + the selected name; false when it does not fit.
        auto choose = [&]() {
            const std::string& chosen = names[static_cast<size_t>(g_selected)];
            char full[FILE_NAME_SIZE];
            int n = std::snprintf(full, sizeof full, "%s%s", file_dir, chosen.c_str());
            // snprintf returns the full length it wanted, so 127 characters fit and 128 are
            // refused. Building in a local buffer leaves file_name untouched on failure, and the
            // list stays open.
            if (n < 0 || n >= static_cast<int>(sizeof full)) {
                message_box(0, {"Error: file name too long", chosen.c_str(), "Press any key to continue"});
                return false;
            }
            std::memcpy(file_name, full, static_cast<size_t>(n) + 1);
            if (preview) defer_action(g_loader);
            return true;
        };
        switch (key) {
        case KEY_ENTER:
            if (choose()) return close(27);
            break;
        case MOUSE_LEFT: {
            int mx = g_screen.mouse_x, my = g_screen.mouse_y;
            if (mx < l.left || mx > l.right || my < l.top || my > l.bottom) return close(0);
            // Rows are baseline_offset high, as in draw_list. With 16 pixels, a click 40 below the
            // top is row 2; a click on the bottom edge gives row 15 and is ignored.
            int row = (my - l.top) / g_screen.baseline_offset;
            if (row >= 0 && row < shown) {
                // The first click on a name selects it, and a click on the selected name chooses
                // it.
                if (g_first + row == g_selected) {
                    if (choose()) return close(27);
                } else {
                    g_selected = g_first + row;
                }
            }
            break;
        }
        case KEY_ESC:
            return close(0);
        case KEY_TAB:
            return close('N');
        case KEY_BREAK:
            restore_state();  // the boxes stay: the program is stopping
            return 0;
        case KEY_UP:
            if (g_selected > 0) --g_selected;
            if (g_selected < g_first) g_first = g_selected;
            break;
        case KEY_DOWN:
            if (g_selected < count - 1) ++g_selected;
            if (g_selected >= g_first + PICK_ROWS) g_first = g_selected - PICK_ROWS + 1;
            break;
        case KEY_PGUP:
            // The first press goes to the top of the page; only a press made there turns the page.
            if (g_selected != g_first) {
                g_selected = g_first;
            } else {
                g_first = std::max(0, g_first - PICK_ROWS);
                g_selected = g_first;
            }
            break;
        case KEY_PGDN:
            if (g_selected != last_shown) {
                g_selected = last_shown;
            } else {
                // The last page stays full. With 40 names, from g_first 0 and g_selected 14, one
                // press gives 15 and 29, and the next gives 25 and 39.
                g_first = std::min(g_first + PICK_ROWS, std::max(0, count - PICK_ROWS));
                g_selected = std::min(g_first + PICK_ROWS, count) - 1;
            }
            break;
        case KEY_HOME:
            g_selected = g_first;
            break;
        case KEY_END:
            g_selected = last_shown;
            break;
        case KEY_CTRL_HOME:
            g_first = 0;
            g_selected = 0;
            break;
        case KEY_CTRL_END:
            g_first = std::max(0, count - PICK_ROWS);
            g_selected = count - 1;
            break;
        default:
            break;
        }
    }
}
