// The prompt line of arenk's main screen.
#include <cstring>

#include "framework/screen.h"
#include "threshold/shell/arenk_shell.h"

void renk_prompt_line(const char* a, const char* b) {
    const pane& p = prompt_pane;
    const int r = g_screen.row_height;
    flush_lines();  // a plot's last lines first: they must not cross the line drawn over them
    fill_rect(p.left, p.top, p.right, p.top + r + 6, p.bg);
    draw_frame(p.left, p.top, p.right, p.top + r + 6, g_screen.roles.frame);
    const int x = p.left + 8;
    text_out(x, p.top + g_screen.baseline_offset + 3, a, p.fg, p.bg);
    text_out(x + static_cast<int>(strlen(a)) * g_screen.char_width, p.top + g_screen.baseline_offset + 3, b,
             p.fg, p.bg);
}
