// Menu bar, pull-down menus and forms.
//
// [SECTION] state
// [SECTION] labels and hotkeys
// [SECTION] menu bar
// [SECTION] row drawing
// [SECTION] boxes
#include "framework/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/form.h"
#include "framework/printing/print.h"
#include "framework/screen.h"

namespace {

// ---- [SECTION] state ---------------------------------------------------------

struct bar_state {
    // The table is kept by pointer and its labels are read again at every draw.
    const bar_item* items = nullptr;
    int count = 0;
    int current = 0;
    // Stays 0 until draw_menu_bar() computes it, so menu_bar_x() gives 0 for each index before the
    // first draw.
    int item_width = 0;
    int pulldown_x = -1;  // left edge of the pull-down opened from the bar
    bool open = false;    // open the current item's pull-down at the next step
    bool leave = false;   // menu_bar_loop returns at its next step
};

// One running open_menu(); lives on that call's stack.
struct box_state {
    menu_item* rows = nullptr;
    int count = 0;  // rows before the end row
    // Outer edges in pixels, set once by open_menu(); the row positions and the mouse hit test are
    // both derived from them.
    int left = 0, top = 0, right = 0, bottom = 0;
    int current = 0;
    menu_key_handler handler = nullptr;  // the end row's default handler
    // The box that was innermost when this one opened; open_menu() makes it innermost again
    // afterwards.
    box_state* parent = nullptr;
};

bar_state g_bar;
box_state* g_box = nullptr;  // innermost running box

// Boxes nested deeper than MENU_MAX_DEPTH share the last slot, because the index is clamped.
int g_bottoms[MENU_MAX_DEPTH];  // bottom of each open box, outermost first
int g_depth = 0;

void (*g_deferred)(int) = nullptr;
// Kept apart from the pointer, so a request with nullptr is taken and cleared like another but
// calls nothing.
bool g_deferred_pending = false;

// ---- [SECTION] labels and hotkeys --------------------------------------------

// Label without its "&": the part before it and the part after it.
struct label_parts {
    int before = 0;         // characters before "&" (whole label when none)
    const char* after = "";  // text after "&"
    bool has_amp = false;
};

// Only the first "&" is a marker; later ones remain text. "Save &As" gives before = 5 and after =
// "As". Without a marker, after is empty, so printing with "%.*s%s" works for both forms. The
// parts point into the label and own nothing.
label_parts split_label(const char* label) {
    label_parts p;
    if (!label) return p;
    const char* amp = std::strchr(label, '&');
    if (!amp) {
        p.before = static_cast<int>(std::strlen(label));
        return p;
    }
    p.before = static_cast<int>(amp - label);
    p.after = amp + 1;
    p.has_amp = true;
    return p;
}

// Characters the label takes on the row, with the space before the value.
int label_columns(const char* label) {
    // "&Name" takes 0 + 4 + 1 = 5 columns; the marker itself is not counted.
    label_parts p = split_label(label);
    return p.before + static_cast<int>(std::strlen(p.after)) + 1;
}

// Folds only ASCII letters. Codes with KEY_EXTENDED set pass unchanged.
int upper(int key) {
    if (!(key & KEY_EXTENDED) && key >= 'a' && key <= 'z') return key - 'a' + 'A';
    return key;
}

// Hotkey of a row: the character after "&", else the first character.
int row_hotkey(const char* label) {
    if (!label || !*label) return 0;
    label_parts p = split_label(label);
    unsigned char c = p.has_amp ? static_cast<unsigned char>(*p.after)
                                : static_cast<unsigned char>(*label);
    return upper(c);
}

// Hotkey of a bar item: the character after "&" as written; none without "&".
int bar_hotkey(const char* label) {
    // menu_bar_loop() compares this with the upper-cased key, so a letter marked in a bar label
    // has to be a capital to be reached.
    label_parts p = split_label(label);
    return p.has_amp ? static_cast<unsigned char>(*p.after) : 0;
}

int choice_count(const choice* c) {
    int n = 0;
    if (c && c->names)
        while (c->names[n]) ++n;
    return n;
}

const char* choice_name(const choice* c) {
    int n = choice_count(c);
    if (c && c->index >= 0 && c->index < n) return c->names[c->index];
    return "";  // an index past the names shows nothing until the next advance
}

// Wraps after the last name: with three names, index 2 becomes 0. An index outside the names also
// ends up at 0 or, when negative, starts again there.
void advance_choice(choice* c) {
    if (!c) return;
    int n = choice_count(c);
    if (c->index < 0 || c->index + 1 >= n)
        c->index = 0;
    else
        c->index += 1;
}

// Characters of the value part when the box is measured.
int value_columns(const menu_item& row) {
    // A text longer than its declared width widens the box, but no value claims more than 24
    // columns: width 10 with a 15-character text gives 15, with a 40-character text 24.
    int w = row.width;
    if (row.kind == ITEM_TEXT && row.value) {
        int len = static_cast<int>(strnlen(static_cast<const char*>(row.value), 4096));
        w = std::max(w, len);
    }
    return std::min(24, std::max(0, w));
}

// ---- [SECTION] menu bar ------------------------------------------------------

void draw_bar_item(int i, bool highlighted) {
    // Leaves g_screen.field_width set for this item, so callers save it before drawing and put it
    // back.
    const screen_roles& r = g_screen.roles;
    int fg = highlighted ? r.highlight_fg : r.normal_fg;
    int bg = highlighted ? r.highlight_bg : r.normal_bg;
    int w = g_bar.item_width;
    // The right edge is inclusive: with w = 80, item 2 covers 160 to 239 and item 3 starts at 240.
    int left = i * w, right = left + w - 1;
    fill_rect(left, 0, right, g_screen.row_height, bg);
    draw_frame(left, 0, right, g_screen.row_height, r.frame);
    set_colours(fg, bg);
    // The text starts 4 pixels in, and 7 pixels in total are kept from the text. At least one
    // column remains however narrow the item is.
    g_screen.field_width = std::max(1, (w - 7) / g_screen.char_width);
    const char* label = g_bar.items[i].label;
    label_parts p = split_label(label);
    int tx = left + 4, ty = g_screen.baseline_offset;
    print_at(tx, ty, "%.*s%s", p.before, label, p.after);
    if (p.has_amp && p.before < g_screen.field_width)
        underline_char(tx + g_screen.char_width * p.before, ty);
}

}  // namespace

void set_menu_bar(const bar_item* items) {
    // Resets the whole bar state, so the item width has to be computed again by a draw. A null
    // table leaves an empty bar, for which drawing and looping return at once.
    g_bar = bar_state{};
    g_bar.items = items;
    if (items)
        while (g_bar.count < MENU_MAX_BAR_ITEMS && items[g_bar.count].label) ++g_bar.count;
}

int menu_bar_item_width() { return g_bar.item_width; }
int menu_bar_count() { return g_bar.count; }
int menu_bar_x(int index) { return index * g_bar.item_width; }
void leave_menu_bar() { g_bar.leave = true; }

void draw_menu_bar() {
    if (g_bar.count == 0) return;
    size_t longest = 0;
    for (int i = 0; i < g_bar.count; ++i) longest = std::max(longest, std::strlen(g_bar.items[i].label));
    // The longest label decides the width unless the items would not fit side by side. With a
    // 640-pixel screen, 4 items and a longest label of 5 characters, "&" included, this is
    // min(160, 48) = 48.
    g_bar.item_width = std::min(g_screen.screen_width / g_bar.count,
                                8 * static_cast<int>(longest) + 8);
    int fg, bg;
    get_colours(&fg, &bg);
    int fw = g_screen.field_width;
    for (int i = 0; i < g_bar.count; ++i) draw_bar_item(i, i == g_bar.current);
    set_colours(fg, bg);
    g_screen.field_width = fw;
}

int menu_bar_loop() {
    if (g_bar.count == 0) return 0;
    g_bar.current = 0;
    g_bar.open = false;
    // Clears an earlier request: leave_menu_bar() counts only when called while the loop runs.
    g_bar.leave = false;
    draw_menu_bar();
    int hot[MENU_MAX_BAR_ITEMS];
    for (int i = 0; i < g_bar.count; ++i) hot[i] = bar_hotkey(g_bar.items[i].label);

    // The item that should be current. Key handling only sets it; the top of the loop does the
    // redraw and updates g_bar.current.
    int wanted = 0;
    int key = 0;
    while (!stop_requested()) {
        // Wraps in both directions. The second modulo is needed because % keeps the sign: with 5
        // items, -1 becomes 4 and 5 becomes 0.
        wanted = ((wanted % g_bar.count) + g_bar.count) % g_bar.count;
        if (wanted != g_bar.current) {
            int fw = g_screen.field_width;
            draw_bar_item(g_bar.current, false);
            draw_bar_item(wanted, true);
            g_screen.field_width = fw;
            g_bar.current = wanted;
        }
        if (g_bar.open) {
            // Valid only while the action runs, so that menu_x() places its pull-down under this
            // item.
            g_bar.pulldown_x = g_bar.current * g_bar.item_width;
            int result = g_bar.items[g_bar.current].action
                             ? g_bar.items[g_bar.current].action(g_bar.current)
                             : 0;
            g_bar.pulldown_x = -1;
            put_key(result);
            draw_menu_bar();
            // The arrow put back above is read by the next get_key() and moves to the neighbour.
            // Keeping open set then opens that neighbour's pull-down without another Enter.
            g_bar.open = (result == KEY_LEFT || result == KEY_RIGHT);
        }
        // Tested on both sides of get_key(), since either the item's action or the idle handler
        // run during the wait may ask to leave.
        if (g_bar.leave) return key;
        key = get_key();
        if (g_bar.leave) return key;

        int k = upper(key);
        int hit = -1;
        // A zero hotkey means the item has none and must not match. With duplicates, the leftmost
        // item wins.
        for (int i = 0; i < g_bar.count && hit < 0; ++i)
            if (hot[i] && hot[i] == k) hit = i;
        if (hit >= 0) {
            wanted = hit;
            g_bar.open = true;
        } else if (key == 16 || key == 23) {  // Ctrl-P, Ctrl-W
            print_screen();
        } else if (key == KEY_BREAK) {
            return key;
        } else if (key == KEY_ENTER || key == KEY_DOWN) {
            g_bar.open = true;
        } else if (key == KEY_LEFT) {
            wanted = g_bar.current - 1;
        } else if (key == KEY_RIGHT) {
            wanted = g_bar.current + 1;
        } else if (key == MOUSE_LEFT && g_screen.mouse_y <= g_screen.row_height &&
                   g_bar.item_width > 0) {
            int i = (g_screen.mouse_x + 1) / g_bar.item_width;
            // The items may not fill the screen width, so a click to the right of the last one is
            // ignored.
            if (i >= 0 && i < g_bar.count) {
                wanted = i;
                g_bar.open = true;
            }
        }
    }
    return KEY_BREAK;
}

// ---- [SECTION] row drawing ---------------------------------------------------

namespace {

// Draws the row in mode 0 (normal), 1 (highlighted) or 2 (highlighted, choice advanced). It
// changes the current colours and leaves field_width at the columns left for the value, which
// activate() relies on.
void draw_row(box_state& b, int r, int mode) {
    menu_item& row = b.rows[r];
    const screen_roles& c = g_screen.roles;
    int fg, bg;
    // Disabled colours win over the highlight, even on the current row.
    if (!row.enabled) {
        fg = c.disabled_fg;
        bg = c.disabled_bg;
    } else if (mode >= 1) {
        fg = c.highlight_fg;
        bg = c.highlight_bg;
    } else {
        fg = c.normal_fg;
        bg = c.normal_bg;
    }
    // A row's bottom is the next row's top, so neighbours share one pixel line. With b.top = 20
    // and a row height of 16, row 2 spans 53 to 69 and row 3 starts at 69.
    int top = b.top + 1 + r * g_screen.row_height;
    int bottom = top + g_screen.row_height;
    set_colours(fg, bg);
    fill_rect(b.left, top, b.right, bottom, bg);
    draw_frame(b.left, top, b.right, bottom, c.frame);
    // Columns of the whole row while label and value are printed; the label's share is subtracted
    // at the end.
    g_screen.field_width = std::max(1, (b.right - b.left - 7) / g_screen.char_width);

    // Advancing comes before printing, so the new name is the one shown. Each mode 2 draw changes
    // the variable, so plain redraws have to use mode 0 or 1.
    if (mode == 2 && row.kind == ITEM_CHOICE && row.value)
        advance_choice(static_cast<choice*>(row.value));

    label_parts p = split_label(row.label);
    const char* lab = row.label;
    int tx = b.left + 4, ty = top + g_screen.baseline_offset;
    int w = row.width;
    int prec = row.precision;
    if (!row.value) {
        print_at(tx, ty, "%.*s%s", p.before, lab, p.after);
    } else {
        switch (row.kind) {
        case ITEM_TEXT:
            print_at(tx, ty, "%.*s%s %s", p.before, lab, p.after, static_cast<const char*>(row.value));
            break;
        case ITEM_CHAR:
            print_at(tx, ty, "%.*s%s %c", p.before, lab, p.after, *static_cast<const char*>(row.value));
            break;
        case ITEM_SHORT:
        case ITEM_INT:
        case ITEM_LONG:
        case ITEM_FLOAT:
        case ITEM_DOUBLE: {
            // As the editor shows it: a number too long for its row in
            // exponent form, never cut.
            char text[EDIT_MAX_TEXT + 1];
            format_field_value(text, sizeof text, w, prec, row.kind, row.value);
            print_at(tx, ty, "%.*s%s %s", p.before, lab, p.after, text);
            break;
        }
        case ITEM_CHOICE:
            print_at(tx, ty, "%.*s%s %s", p.before, lab, p.after, choice_name(static_cast<const choice*>(row.value)));
            break;
        default:
            print_at(tx, ty, "%.*s%s", p.before, lab, p.after);
            break;
        }
    }
    // Without "&" the first character is underlined, the same one row_hotkey() takes.
    int underline_at = p.has_amp ? p.before : 0;
    if (underline_at < g_screen.field_width)
        underline_char(tx + g_screen.char_width * underline_at, ty);
    // What is left of the row for the value (the editor's field).
    g_screen.field_width = std::max(1, g_screen.field_width - label_columns(row.label));
}

void draw_all(box_state& b) {
    for (int r = 0; r < b.count; ++r) draw_row(b, r, r == b.current ? 1 : 0);
}

}  // namespace

// Does not move the selection: the running box still treats its own current row as selected.
int draw_item(int row, int mode) {
    if (!g_box || row < 0 || row >= g_box->count) return 0;
    draw_row(*g_box, row, mode);
    return row_hotkey(g_box->rows[row].label);
}

void redraw_menu() {
    if (g_box) draw_all(*g_box);
}

// ---- [SECTION] boxes ---------------------------------------------------------

int menu_x() { return g_bar.pulldown_x >= 0 ? g_bar.pulldown_x : 320; }

// With two boxes open this reads slot 1, the inner one's bottom, so a box opened there lies
// directly below it.
int next_menu_y() {
    return g_depth > 0 ? g_bottoms[std::min(g_depth, static_cast<int>(MENU_MAX_DEPTH)) - 1]
                       : g_screen.row_height;
}

// There is one slot: a second call before the box closes replaces the first function.
void defer_action(void (*fn)(int result)) {
    g_deferred = fn;
    g_deferred_pending = true;
}

namespace {

// Looks for the next enabled row in direction dir, wrapping at the ends. With 4 rows, from 0
// upwards it tries 3, 2, 1 and then 0 itself. If no row is enabled, the selection stays where it
// was.
int step_row(const box_state& b, int from, int dir) {
    for (int i = 1; i <= b.count; ++i) {
        int r = ((from + dir * i) % b.count + b.count) % b.count;
        if (b.rows[r].enabled) return r;
    }
    return from;
}

// Edits (or advances) the current row and runs its action.
void activate(box_state& b, int mode) {
    menu_item& row = b.rows[b.current];
    // Remains 0 for rows without an editor, so their action still runs; only a cancelled edit (-1)
    // suppresses it.
    int edited = 0;
    if (row.kind != ITEM_CHOICE && row.kind != ITEM_ACTION && row.value) {
        int fg, bg;
        get_colours(&fg, &bg);
        draw_row(b, b.current, 1);  // sets field_width to the value's columns
        // Must match where draw_row() prints the value: left edge 100, 8-pixel characters and
        // "&Name" give 100 + 40 + 4 = 144.
        int x = b.left + g_screen.char_width * label_columns(row.label) + 4;
        int y = b.top + 1 + b.current * g_screen.row_height + g_screen.baseline_offset;
        edited = edit_field(x, y, row.width, row.precision, row.kind, row.value);
        set_colours(fg, bg);
    }
    // Shows the stored value, or the old one after a cancel. For a choice, mode 2 makes this draw
    // the step that advances it, before the action sees the value.
    draw_row(b, b.current, mode);
    // No action while the program stops (Ctrl-C inside the editor).
    if (row.action && edited >= 0 && !stop_requested()) {
        // The action gets the address of the value field, so it may point the row at another
        // variable.
        int key = row.action(&row.value);
        // The box loop reads this code like a typed key; returning MENU_CLOSE_KEY therefore closes
        // the box.
        put_key(key);
        // The action may have changed other rows' values or enabled flags.
        draw_all(b);
    }
}

int run_box(box_state& b) {
    bool pushed = push_box(b.left, b.top, b.right, b.bottom) != 0;
    // Removes the box only if push_box() succeeded, so that pushes and pops stay paired.
    auto close = [&](int result) {
        if (pushed) pop_box();
        return result;
    };
    int hot[MENU_MAX_ROWS];
    for (int r = 0; r < b.count; ++r) {
        draw_row(b, r, 0);
        hot[r] = row_hotkey(b.rows[r].label);
    }
    b.current = 0;
    draw_row(b, 0, 1);

    // As in the bar loop, key handling only records the wanted row and act_mode; the next pass
    // moves the highlight first and then activates.
    int wanted = 0;
    int act_mode = 0;  // 0: nothing to activate; else the drawing mode
    for (;;) {
        if (wanted != b.current) {
            draw_row(b, b.current, 0);
            draw_row(b, wanted, 1);
            b.current = wanted;
        }
        // The current row can be disabled: row 0 is selected at the start without a test, and an
        // action may switch rows off.
        if (act_mode && b.rows[b.current].enabled) activate(b, act_mode);
        act_mode = 0;

        int key = get_key();
        if (key == KEY_BREAK) return 0;  // stopping: the box stays
        // Tested before hotkeys and the default handler, so neither can take over Esc.
        if (key == MENU_CLOSE_KEY) return close(0);

        auto mode_for = [&](int r) { return b.rows[r].kind == ITEM_CHOICE ? 2 : 1; };
        int k = upper(key);
        int hit = -1;
        // The first enabled row with the hotkey wins; a disabled row does not block a later one
        // with the same letter.
        for (int r = 0; r < b.count && hit < 0; ++r)
            if (hot[r] == k && b.rows[r].enabled) hit = r;
        if (hit >= 0) {
            wanted = hit;
            act_mode = mode_for(hit);
        } else if (key == KEY_ENTER) {
            act_mode = mode_for(b.current);
        } else if (key == KEY_UP || key == KEY_SHIFT_TAB) {
            wanted = step_row(b, b.current, -1);
        } else if (key == KEY_DOWN || key == KEY_TAB) {
            wanted = step_row(b, b.current, +1);
        } else if (key == KEY_LEFT || key == KEY_RIGHT) {
            // The box closes with the arrow as its result, which lets the menu bar go on to the
            // neighbouring item.
            return close(key);
        } else if (key == MOUSE_LEFT) {
            int mx = g_screen.mouse_x, my = g_screen.mouse_y;
            // The click is used up by closing and is not passed on to what lies underneath.
            if (mx < b.left || mx > b.right || my < b.top || my > b.bottom) return close(0);
            int r = (my - b.top) / g_screen.row_height;
            // The box is one pixel taller than its rows, so the division can yield b.count. With
            // top 20, height 16 and 3 rows, y = 68 gives 48 / 16 = 3, which is no row.
            if (r < b.count && b.rows[r].enabled) {
                if (r != b.current) {
                    wanted = r;
                    // The first click on a choice row only selects it, as mode 1 does not advance;
                    // a further click on the now current row does. Other kinds are activated by
                    // the first click.
                    act_mode = 1;
                } else {
                    act_mode = mode_for(r);
                }
            }
        } else if (b.handler) {
            // The handler's result is fed back as a key, so it can close the box or trigger a row.
            put_key(b.handler(key));
        }
    }
}

}  // namespace

int open_menu(int x, int y, menu_item* rows) {
    if (stop_requested()) return KEY_BREAK;
    if (!rows) return 0;
    box_state b;
    b.rows = rows;
    int m = 0;
    while (b.count < MENU_MAX_ROWS && rows[b.count].label) {
        const menu_item& r = rows[b.count];
        // The widest row, label and value together, sets the box width.
        m = std::max(m, label_columns(r.label) + value_columns(r));
        ++b.count;
    }
    // Rows past the limit are not shown; such a table has no default handler.
    if (b.count == 0) return 0;
    if (!rows[b.count].label) b.handler = rows[b.count].handler;
    b.left = x;
    b.top = y;
    // One spare column is added for the margins. A box that would pass the screen edge is
    // narrowed, not moved left.
    b.right = std::min(x + g_screen.char_width * (m + 1), g_screen.screen_width - 1);
    b.bottom = y + b.count * g_screen.row_height + 1;

    int fg, bg;
    get_colours(&fg, &bg);
    int fw = g_screen.field_width;

    // Linked in before the box runs, so draw_item(), redraw_menu() and nested menus opened by its
    // actions find it. The box lives on this stack frame, so g_box must be reset before returning.
    b.parent = g_box;
    g_box = &b;
    g_bottoms[std::min(g_depth, static_cast<int>(MENU_MAX_DEPTH) - 1)] = b.bottom;
    ++g_depth;
    int result = run_box(b);
    --g_depth;
    g_box = b.parent;

    set_colours(fg, bg);
    g_screen.field_width = fw;

    if (g_deferred_pending) {
        // Flag and pointer are cleared before the call, so fn may open another menu or defer a new
        // action without being run twice. The box is already unlinked here, so next_menu_y() gives
        // the position below the enclosing box.
        g_deferred_pending = false;
        void (*fn)(int) = g_deferred;
        g_deferred = nullptr;
        if (fn) fn(result);
    }
    return result;
}
