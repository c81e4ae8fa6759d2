// Virtual screen, drawing primitives and key input.
//
// All drawing goes to an off-screen surface of palette indices (0-15) of
// screen_width x screen_height pixels; the window host (platform/) shows it.
// Everything here runs on the program's one thread.
#pragma once

#include <cstdarg>
#include <cstdint>

// ---- key codes -------------------------------------------------------------
// Characters are their own codes; keys without a character are 0x800 plus
// their PC scan code.
enum : int {
    KEY_BREAK = 3,
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_EXTENDED = 0x800,
    KEY_F1 = 2107, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10,
    KEY_HOME = 2119,
    KEY_UP = 2120,
    KEY_PGUP = 2121,
    KEY_LEFT = 2123,
    KEY_RIGHT = 2125,
    KEY_END = 2127,
    KEY_DOWN = 2128,
    KEY_PGDN = 2129,
    KEY_INS = 2130,
    KEY_DEL = 2131,
    KEY_SHIFT_TAB = 2063,
    KEY_CTRL_LEFT = 2163,
    KEY_CTRL_RIGHT = 2164,
    KEY_CTRL_END = 2165,
    KEY_CTRL_HOME = 2167,
    MOUSE_LEFT = 1025,
    MOUSE_RIGHT = 1026,
};

// ---- palette and colour roles ---------------------------------------------
enum : int {
    COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN, COLOR_RED, COLOR_MAGENTA,
    COLOR_BROWN, COLOR_LIGHT_GREY, COLOR_DARK_GREY, COLOR_LIGHT_BLUE,
    COLOR_LIGHT_GREEN, COLOR_LIGHT_CYAN, COLOR_LIGHT_RED, COLOR_LIGHT_MAGENTA,
    COLOR_YELLOW, COLOR_WHITE,
};

struct rgb_color { uint8_t r, g, b; };
extern rgb_color screen_palette[16];
// Monochrome (on != 0): entries 1-7 take colour 0, entries 8-15 colour 7;
// off gives the colours back.  Takes effect at the next repaint.
void screen_set_monochrome(int on);

// Colour roles read by menus and forms (foreground on background).
struct screen_roles {
    int normal_fg = 0, normal_bg = 15;
    int highlight_fg = 15, highlight_bg = 2;
    int disabled_fg = 7, disabled_bg = 15;
    int frame = 8;
    int edit_fg = 14, edit_bg = 1;
    int message_fg = 5, message_bg = 15;
    int cursor = 12;
    int background = 1;
};

// ---- screen state ----------------------------------------------------------
using key_hook_fn = int (*)(int key);
using idle_fn = void (*)(int);

struct screen_state {
    int screen_width = 640, screen_height = 480;
    int char_width = 8;
    int row_height = 13;
    int baseline_offset = 10;
    int text_top_offset = 0;
    int text_cell_height = 0;
    int field_width = 34;
    int fg = 15, bg = 1;
    screen_roles roles;

    int pending_key = 0;
    int stop_flag = 0;
    int mouse_x = 0, mouse_y = 0;
    int ctrl_down = 0, shift_down = 0;
    idle_fn idle_handler = nullptr;
    key_hook_fn key_hook = nullptr;
};

// The one process-wide screen state.
extern screen_state g_screen;

// ---- screen ----------------------------------------------------------------
void screen_open();
void screen_close();
void screen_size(int* width, int* height);
void clear_screen();
void fill_rect(int x1, int y1, int x2, int y2, int colour);
void draw_line(int x1, int y1, int x2, int y2, int colour);
void draw_frame(int x1, int y1, int x2, int y2, int colour);
void set_pixel(int x, int y, int colour);
int get_pixel(int x, int y);
void flush_lines();
void set_colours(int fg, int bg);
void get_colours(int* fg, int* bg);
void text_out(int x, int y, const char* text, int fg, int bg);
int print_at(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vprint_at(int x, int y, const char* format, va_list args);
void underline_char(int x, int y);
void cell_fill(int x, int y, int colour);
void cell_frame(int x, int y, int colour);
void save_region(int x1, int y1, int x2, int y2);
void restore_region(int x, int y);
int push_box(int left, int top, int right, int bottom);
void pop_box();
void set_window_title(const char* text);

// ---- events ----------------------------------------------------------------
int get_key();
int poll_key();
int wait_key(int milliseconds);
void put_key(int code);
void mouse_position(int* x, int* y);
int stop_requested();
void request_stop();
void clear_stop();
void set_idle_handler(idle_fn fn);
idle_fn idle_handler();
void set_key_hook(key_hook_fn fn);
int pump_message();
void pause_ms(int milliseconds);

// ---- surface and text log --------------------------------------------------
// Read access to the surface, for PNG output, printing and tests: `pixels`
// holds width x height palette indices, row by row from the top (nullptr and
// 0 x 0 while the screen is closed).  Valid until the next drawing call.
struct screen_surface_view {
    int width, height;
    const uint8_t* pixels;
};
screen_surface_view screen_surface();

// Every text drawn by text_out is kept in a bounded log (the most recent
// SCREEN_TEXT_LOG_SIZE texts), each with a running number starting at 1.
enum : int { SCREEN_TEXT_LOG_SIZE = 4096 };
// The number of the first logged text after number `after` that contains
// `needle`, or 0 when none does.
uint64_t screen_text_log_find(const char* needle, uint64_t after);
// The text with that number, or nullptr when it has left the log.
const char* screen_text_log_entry(uint64_t number);
// The number of the latest text (0: none yet).
uint64_t screen_text_log_last();
// Calls fn(user, x, y, text) for every text as it enters the log, with the
// place it was drawn at (logical pixels, as given to text_out, also when off
// the screen); key scripts keep the whole run's texts this way.  One observer
// at a time; nullptr removes it.
using screen_text_observer_fn = void (*)(void* user, int x, int y, const char* text);
void screen_set_text_observer(screen_text_observer_fn fn, void* user);

// Polylines drawn since the program started (one per flush of two or more
// points); lets tests see how the line batch splits long chains.
long screen_polylines_drawn();
