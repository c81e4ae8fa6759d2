// Message boxes.
#include "framework/message.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "framework/screen.h"

namespace {
// Draws framed boxes over the current screen, of two kinds. message_box saves the colours, field
// width and idle handler, pushes the box, draws centred lines, waits as mode asks and then undoes
// it all at a single exit. message_text_box does not wait: its constructor pushes and draws the
// box, and its destructor pops it. The two offsets here shift message_box but not
// message_text_box.
int g_message_dx = 0;
int g_message_dy = 0;
}  // namespace

void set_message_position(int dx, int dy) {
    g_message_dx = dx;
    g_message_dy = dy;
}

int message_box(int mode, std::initializer_list<const char*> lines) {
    std::vector<const char*> v(lines);
    return message_box(mode, static_cast<int>(v.size()), v.data());
}

int message_box(int mode, int count, const char* const* lines) {
    if (stop_requested()) return 0;
    // A negative count or a null array gives a box without text that still waits as mode asks, and
    // the loops below then never read lines.
    if (count < 0 || (count > 0 && !lines)) count = 0;

    const int cw = g_screen.char_width;
    const int rh = g_screen.row_height;
    auto line_at = [&](int i) { return lines[i] ? lines[i] : ""; };

    int longest = 0;
    for (int i = 0; i < count; ++i)
        longest = std::max(longest, static_cast<int>(strnlen(line_at(i), 256)));
    // With 8-pixel characters and a longest line of 20, chars is 22 and box_w 176. On a 640-pixel
    // screen cx is 320 and left 232, and that line starts at 320 - 80 = 240, one character inside
    // the frame.
    int chars = std::clamp(longest, 8, 80) + 2;
    int box_w = std::min(chars * cw, g_screen.screen_width - 1);

    int saved_fg, saved_bg;
    get_colours(&saved_fg, &saved_bg);
    int saved_field = g_screen.field_width;
    idle_fn saved_idle = idle_handler();

    g_screen.field_width = std::max(1, box_w / cw);
    int h = box_w / 2;
    int cx = std::max(g_screen.screen_width / 2 + g_message_dx, h);
    int left = cx - h;
    int right = left + box_w;
    int top = g_screen.screen_height / 8 + g_message_dy;
    int bottom = top + rh * (count + (mode > 0 ? 1 : 0));

    set_idle_handler(nullptr);
    bool pushed = push_box(left, top, right, bottom) != 0;
    const screen_roles& roles = g_screen.roles;
    set_colours(roles.message_fg, roles.message_bg);
    fill_rect(left, top, right, bottom, roles.message_bg);
    draw_frame(left, top, right, bottom, roles.frame);

    for (int i = 0; i < count; ++i) {
        const char* s = line_at(i);
        int len = std::min(static_cast<int>(strnlen(s, 256)), g_screen.field_width);
        print_at(cx - cw * len / 2, top + g_screen.baseline_offset + i * rh, "%s", s);
    }

    int result = 0;
    if (mode == 0) {
        result = get_key();
    } else if (mode < 0) {
        // -INT_MIN does not fit in an int, so that mode becomes the longest wait instead of
        // overflowing.
        result = wait_key(mode == INT_MIN ? INT_MAX : -mode);
    } else {
        int answer_top = bottom - rh;
        draw_line(left, answer_top, right, answer_top, roles.frame);
        draw_line(left + h, answer_top, left + h, bottom, roles.frame);
        flush_lines();
        int ty = answer_top + g_screen.baseline_offset;
        print_at(left + h / 2 - cw * 3 / 2, ty, "Yes");
        print_at(left + h + h / 2 - cw, ty, "No");
        for (;;) {
            int key = get_key();
            if (key == 'Y' || key == 'y') {
                result = 1;
                break;
            }
            if (key == 'N' || key == 'n' || key == KEY_BREAK) {
                result = 0;
                break;
            }
            if (key == MOUSE_LEFT) {
                int mx = g_screen.mouse_x, my = g_screen.mouse_y;
                if (my >= answer_top && my <= bottom && mx >= left && mx <= right) {
                    // The divider's own column counts as "No". A click outside the answer row
                    // leaves the loop waiting.
                    result = mx < left + h ? 1 : 0;
                    break;
                }
            }
        }
    }

    // Without a successful push there is nothing of ours on the stack, and a pop would take down
    // someone else's box.
    if (pushed) pop_box();
    set_colours(saved_fg, saved_bg);
    g_screen.field_width = saved_field;
    set_idle_handler(saved_idle);
    return result;
}

message_text_box::message_text_box(const std::vector<std::string>& lines) {
    size_t cols = 0;
    for (const std::string& l : lines) cols = std::max(cols, l.size());
    const int left = 0, top = 2 * g_screen.row_height;
    const int right = std::min(left + int(cols + 2) * g_screen.char_width, g_screen.screen_width - 1);
    const int bottom = top + int(lines.size()) * g_screen.row_height + 4;
    pushed = push_box(left, top, right, bottom) != 0;
    // Leaves before the colours and field width are touched, so there is nothing to restore.
    if (!pushed) return;
    fill_rect(left, top, right, bottom, g_screen.roles.normal_bg);
    draw_frame(left, top, right, bottom, g_screen.roles.frame);
    int fg, bg;
    get_colours(&fg, &bg);
    const int fw = g_screen.field_width;
    set_colours(g_screen.roles.normal_fg, g_screen.roles.normal_bg);
    g_screen.field_width = int(cols) + 1;
    for (size_t i = 0; i < lines.size(); ++i)
        print_at(left + g_screen.char_width,
                 top + 2 + int(i) * g_screen.row_height + g_screen.baseline_offset, "%s", lines[i].c_str());
    g_screen.field_width = fw;
    set_colours(fg, bg);
}

message_text_box::~message_text_box() {
    // Boxes come off in reverse order, so a box pushed during this object's life must be popped
    // before it ends.
    if (pushed) pop_box();
}
