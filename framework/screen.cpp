// Virtual screen: the surface of palette indices, drawing primitives, text,
// saved regions and boxes, and the key register with its event loop.
//
// [SECTION] state
// [SECTION] surface helpers (clipping, invalid area)
// [SECTION] open, close, clear
// [SECTION] lines and the line batch
// [SECTION] pixels, rectangles, frames, cells
// [SECTION] text: text_out, print_at, text log
// [SECTION] saved regions and boxes
// [SECTION] host and host events
// [SECTION] key register and event loop
#include "framework/screen.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/host.h"
#include "framework/screen_font.h"

// ============================================================================
// [SECTION] state
// ============================================================================

screen_state g_screen;

rgb_color screen_palette[16] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

void screen_set_monochrome(int on) {
    // The colours as built, kept at the first call.
    static rgb_color colours[16];
    static bool kept = false;
    if (!kept) {
        std::copy(std::begin(screen_palette), std::end(screen_palette), std::begin(colours));
        kept = true;
    }
    for (int i = 0; i < 16; ++i) screen_palette[i] = !on || i == 0 ? colours[i] : colours[i < 8 ? 0 : 7];
}

namespace {

constexpr int LINE_BATCH_MAX = 256;  // points per polyline
constexpr int REGION_STACK_MAX = 32;
constexpr int BOX_STACK_MAX = 32;
constexpr int PRINT_MAX = 256;       // characters of formatted text

struct saved_region {
    // The part of the requested rectangle that lay on the screen, and where it
    // sits inside the requested rectangle (so it goes back to the same place
    // relative to the restore point).
    int dx = 0, dy = 0, w = 0, h = 0;
    std::vector<uint8_t> pixels;
};

struct box_rect {
    int left, top, right, bottom;
};

struct surface_state {
    bool open = false;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;

    // Line batch.
    std::array<int, LINE_BATCH_MAX> bx{}, by{};
    int batch_count = 0;
    int batch_colour = 0;
    long polylines = 0;

    // Area drawn since the window was last repainted.
    bool dirty = false;
    int dirty_x1 = 0, dirty_y1 = 0, dirty_x2 = 0, dirty_y2 = 0;

    std::vector<saved_region> regions;
    std::vector<box_rect> boxes;

    // Text log: a ring of the last SCREEN_TEXT_LOG_SIZE texts.
    std::vector<std::string> log = std::vector<std::string>(SCREEN_TEXT_LOG_SIZE);
    uint64_t log_last = 0;
    screen_text_observer_fn observer = nullptr;  // sees every text with its place
    void* observer_user = nullptr;

    const screen_host* host = nullptr;
    bool host_closed = false;
};

surface_state s;

// Colours outside the palette draw black.
uint8_t palette_index(int colour) {
    return colour >= 0 && colour < 16 ? static_cast<uint8_t>(colour) : 0;
}

}  // namespace

// ============================================================================
// [SECTION] surface helpers (clipping, invalid area)
// ============================================================================

namespace {

// Orders the corners and clips the rectangle to the surface; false when
// nothing of it is on the screen.
bool clip_rect(int& x1, int& y1, int& x2, int& y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, s.width - 1);
    y2 = std::min(y2, s.height - 1);
    return x1 <= x2 && y1 <= y2;
}

void invalidate(int x1, int y1, int x2, int y2) {
    if (!clip_rect(x1, y1, x2, y2)) return;
    if (!s.dirty) {
        s.dirty = true;
        s.dirty_x1 = x1, s.dirty_y1 = y1, s.dirty_x2 = x2, s.dirty_y2 = y2;
        return;
    }
    s.dirty_x1 = std::min(s.dirty_x1, x1);
    s.dirty_y1 = std::min(s.dirty_y1, y1);
    s.dirty_x2 = std::max(s.dirty_x2, x2);
    s.dirty_y2 = std::max(s.dirty_y2, y2);
}

// Lets the window show what was drawn since the last repaint.
void repaint_dirty() {
    if (!s.dirty) return;
    s.dirty = false;
    if (s.host && s.host->repaint)
        s.host->repaint(s.dirty_x1, s.dirty_y1, s.dirty_x2 - s.dirty_x1 + 1,
                        s.dirty_y2 - s.dirty_y1 + 1);
}

inline void plot(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < s.width && y < s.height)
        s.pixels[static_cast<size_t>(y) * s.width + x] = c;
}

// Fills the rectangle with both corners included, clipped to the surface.
// Returns false when nothing of it is on the screen.
bool fill_clipped(int x1, int y1, int x2, int y2, uint8_t c) {
    if (!clip_rect(x1, y1, x2, y2)) return false;
    for (int y = y1; y <= y2; ++y)
        std::memset(&s.pixels[static_cast<size_t>(y) * s.width + x1], c,
                    static_cast<size_t>(x2 - x1 + 1));
    return true;
}

}  // namespace

// ============================================================================
// [SECTION] open, close, clear
// ============================================================================

void screen_open() {
    if (s.open) return;
    int w = std::max(g_screen.screen_width, 1);
    int h = std::max(g_screen.screen_height, 1);
    s.width = w;
    s.height = h;
    s.pixels.assign(static_cast<size_t>(w) * h, 0);  // black
    s.batch_count = 0;
    s.regions.clear();
    s.boxes.clear();
    s.open = true;
    g_screen.screen_width = w;
    g_screen.screen_height = h;

    // Metrics from the font: char_width is its average width, the rest
    // follow from its height and ascent.
    g_screen.char_width = SCREEN_FONT_WIDTH;
    g_screen.text_top_offset = SCREEN_FONT_ASCENT + 2;
    g_screen.text_cell_height = SCREEN_FONT_HEIGHT + 3;
    g_screen.row_height = SCREEN_FONT_HEIGHT + 6;
    g_screen.baseline_offset = SCREEN_FONT_HEIGHT + 3;
    invalidate(0, 0, w - 1, h - 1);
}

void screen_close() {
    if (!s.open) return;
    flush_lines();
    repaint_dirty();
    s.open = false;
    s.pixels.clear();
    s.pixels.shrink_to_fit();
    s.width = s.height = 0;
    s.regions.clear();
    s.boxes.clear();
    s.dirty = false;
}

void screen_size(int* width, int* height) {
    if (width) *width = g_screen.screen_width;
    if (height) *height = g_screen.screen_height;
}

void clear_screen() {
    flush_lines();
    fill_clipped(0, 0, s.width - 1, s.height - 1, palette_index(g_screen.roles.background));
    invalidate(0, 0, s.width - 1, s.height - 1);
    flush_lines();
}

screen_surface_view screen_surface() {
    if (!s.open) return {0, 0, nullptr};
    return {s.width, s.height, s.pixels.data()};
}

// ============================================================================
// [SECTION] lines and the line batch
// ============================================================================

namespace {

// One segment without its final pixel, as the window system draws lines.
// Steps along the major axis; the minor coordinate is rounded from the exact
// line.  Only the steps that fall on the screen along the major axis are
// visited, so segments with far-away ends cost no more than visible ones.
void draw_segment(int x1, int y1, int x2, int y2, uint8_t c) {
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const bool x_major = adx >= ady;
    const int64_t major = x_major ? adx : ady, minor = x_major ? ady : adx;
    if (major == 0) return;  // a point: nothing drawn
    const int64_t m0 = x_major ? x1 : y1, n0 = x_major ? y1 : x1;
    const int sm = x_major ? sx : sy, sn = x_major ? sy : sx;
    const int64_t m_limit = (x_major ? s.width : s.height) - 1;
    const int64_t n_limit = (x_major ? s.height : s.width) - 1;

    // Steps k = 0 .. major-1 whose major coordinate m0 + sm*k is in 0..m_limit.
    int64_t k_lo = 0, k_hi = major - 1;
    if (sm > 0) {
        k_lo = std::max(k_lo, -m0);
        k_hi = std::min(k_hi, m_limit - m0);
    } else {
        k_lo = std::max(k_lo, m0 - m_limit);
        k_hi = std::min(k_hi, m0);
    }
    for (int64_t k = k_lo; k <= k_hi; ++k) {
        // 128 bits: with ends near the int range, 2 * k * minor needs 65.
        int64_t step = static_cast<int64_t>((__int128{2} * k * minor + major) / (__int128{2} * major));
        int64_t n = n0 + sn * step;
        if (n < 0 || n > n_limit) continue;
        int64_t m = m0 + sm * k;
        if (x_major)
            s.pixels[static_cast<size_t>(n) * s.width + static_cast<size_t>(m)] = c;
        else
            s.pixels[static_cast<size_t>(m) * s.width + static_cast<size_t>(n)] = c;
    }
}

}  // namespace

void flush_lines() {
    int n = s.batch_count;
    s.batch_count = 0;
    if (n < 2 || !s.open) return;
    uint8_t c = palette_index(s.batch_colour);
    int x1 = s.bx[0], x2 = s.bx[0], y1 = s.by[0], y2 = s.by[0];
    for (int i = 0; i + 1 < n; ++i) {
        draw_segment(s.bx[i], s.by[i], s.bx[i + 1], s.by[i + 1], c);
        x1 = std::min(x1, s.bx[i + 1]);
        x2 = std::max(x2, s.bx[i + 1]);
        y1 = std::min(y1, s.by[i + 1]);
        y2 = std::max(y2, s.by[i + 1]);
    }
    ++s.polylines;
    invalidate(x1, y1, x2, y2);
}

void draw_line(int x1, int y1, int x2, int y2, int colour) {
    if (s.batch_count > 0 &&
        (colour != s.batch_colour || x1 != s.bx[s.batch_count - 1] || y1 != s.by[s.batch_count - 1]))
        flush_lines();
    if (s.batch_count == 0) {
        s.batch_colour = colour;
        s.bx[0] = x1;
        s.by[0] = y1;
        s.batch_count = 1;
    }
    s.bx[s.batch_count] = x2;
    s.by[s.batch_count] = y2;
    ++s.batch_count;
    if (s.batch_count == LINE_BATCH_MAX) {
        flush_lines();
        s.bx[0] = x2;
        s.by[0] = y2;
        s.batch_colour = colour;
        s.batch_count = 1;
    }
}

long screen_polylines_drawn() { return s.polylines; }

// ============================================================================
// [SECTION] pixels, rectangles, frames, cells
// ============================================================================

void fill_rect(int x1, int y1, int x2, int y2, int colour) {
    if (!fill_clipped(x1, y1, x2, y2, palette_index(colour))) return;
    // Shown at once, unlike everything else.
    if (s.host && s.host->repaint) {
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        x1 = std::max(x1, 0);
        y1 = std::max(y1, 0);
        x2 = std::min(x2, s.width - 1);
        y2 = std::min(y2, s.height - 1);
        s.host->repaint(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    }
}

void draw_frame(int x1, int y1, int x2, int y2, int colour) {
    draw_line(x1, y1, x2, y1, colour);
    draw_line(x2, y1, x2, y2, colour);
    draw_line(x2, y2, x1, y2, colour);
    draw_line(x1, y2, x1, y1, colour);
    flush_lines();
}

void set_pixel(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
    plot(x, y, palette_index(colour));
    invalidate(x, y, x, y);
}

int get_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
    return s.pixels[static_cast<size_t>(y) * s.width + x];
}

void underline_char(int x, int y) {
    draw_line(x, y + 1, x + g_screen.char_width, y + 1, g_screen.fg);
    flush_lines();
}

void cell_fill(int x, int y, int colour) {
    fill_rect(x, y - g_screen.baseline_offset + 2, x + 8, y, colour);
}

void cell_frame(int x, int y, int colour) {
    draw_frame(x, y - g_screen.baseline_offset + 2, x + 8, y, colour);
}

// ============================================================================
// [SECTION] text: text_out, print_at, text log
// ============================================================================

void set_colours(int fg, int bg) {
    g_screen.fg = fg;
    g_screen.bg = bg;
}

void get_colours(int* fg, int* bg) {
    if (fg) *fg = g_screen.fg;
    if (bg) *bg = g_screen.bg;
}

void text_out(int x, int y, const char* text, int fg, int bg) {
    if (!text) return;
    size_t n = std::strlen(text);
    s.log_last++;
    s.log[s.log_last % SCREEN_TEXT_LOG_SIZE].assign(text, n);
    if (s.observer) s.observer(s.observer_user, x, y, text);
    if (!s.open || n == 0) return;

    const uint8_t f = palette_index(fg), b = palette_index(bg);
    const int top = y - g_screen.text_top_offset - 1;
    for (size_t i = 0; i < n; ++i) {
        int64_t cx = x + static_cast<int64_t>(i) * SCREEN_FONT_WIDTH;
        if (cx >= s.width) break;
        if (cx + SCREEN_FONT_WIDTH <= 0) continue;
        unsigned ch = static_cast<unsigned char>(text[i]);
        const uint8_t* rows = ch >= SCREEN_FONT_FIRST ? screen_font_glyphs[ch - SCREEN_FONT_FIRST] : nullptr;
        for (int r = 0; r < SCREEN_FONT_HEIGHT; ++r) {
            uint8_t bits = rows ? rows[r] : 0;
            for (int c = 0; c < SCREEN_FONT_WIDTH; ++c)
                plot(static_cast<int>(cx) + c, top + r, (bits & (0x80 >> c)) ? f : b);
        }
    }
    int64_t right = x + static_cast<int64_t>(n) * SCREEN_FONT_WIDTH - 1;
    invalidate(x, top, static_cast<int>(std::min<int64_t>(right, s.width)),
               top + g_screen.text_cell_height - 1);
}

int vprint_at(int x, int y, const char* format, va_list args) {
    char buf[PRINT_MAX + 1];
    int len = std::vsnprintf(buf, sizeof buf, format, args);
    if (len < 0) return 0;
    int n = std::min(len, PRINT_MAX);
    int w = std::min(g_screen.field_width, PRINT_MAX);
    if (w <= 0) return 0;  // no room for even one character
    const int cw = g_screen.char_width;
    if (n > w) {
        n = w;
        buf[n] = '\0';
        int dot_x = x + cw * (w - 1);
        set_pixel(dot_x + 2, y, g_screen.fg);
        set_pixel(dot_x + 4, y, g_screen.fg);
        set_pixel(dot_x + 6, y, g_screen.fg);
    } else if (n == w) {
        fill_clipped(x + cw * (w - 1), y, x + cw * w - 1, y, palette_index(g_screen.bg));
        invalidate(x + cw * (w - 1), y, x + cw * w - 1, y);
    }
    text_out(x, y, buf, g_screen.fg, g_screen.bg);
    return n;
}

int print_at(int x, int y, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprint_at(x, y, format, args);
    va_end(args);
    return n;
}

uint64_t screen_text_log_find(const char* needle, uint64_t after) {
    if (!needle) return 0;
    uint64_t oldest = s.log_last >= SCREEN_TEXT_LOG_SIZE ? s.log_last - SCREEN_TEXT_LOG_SIZE + 1 : 1;
    for (uint64_t i = std::max(after + 1, oldest); i <= s.log_last; ++i)
        if (s.log[i % SCREEN_TEXT_LOG_SIZE].find(needle) != std::string::npos) return i;
    return 0;
}

const char* screen_text_log_entry(uint64_t number) {
    if (number == 0 || number > s.log_last || s.log_last - number >= SCREEN_TEXT_LOG_SIZE) return nullptr;
    return s.log[number % SCREEN_TEXT_LOG_SIZE].c_str();
}

uint64_t screen_text_log_last() { return s.log_last; }

void screen_set_text_observer(screen_text_observer_fn fn, void* user) {
    s.observer = fn;
    s.observer_user = fn ? user : nullptr;
}

// ============================================================================
// [SECTION] saved regions and boxes
// ============================================================================
// Both stacks flush the line batch before they copy pixels, so that lines
// drawn before a box opens are part of the picture saved under it, and lines
// drawn inside a box are not drawn over the picture restored when it closes.

void save_region(int x1, int y1, int x2, int y2) {
    if (static_cast<int>(s.regions.size()) >= REGION_STACK_MAX) return;
    flush_lines();
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    saved_region r;
    int cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    int cx2 = std::min(x2, s.width - 1), cy2 = std::min(y2, s.height - 1);
    if (cx1 <= cx2 && cy1 <= cy2) {
        r.dx = cx1 - x1;
        r.dy = cy1 - y1;
        r.w = cx2 - cx1 + 1;
        r.h = cy2 - cy1 + 1;
        r.pixels.resize(static_cast<size_t>(r.w) * r.h);
        for (int y = 0; y < r.h; ++y)
            std::memcpy(&r.pixels[static_cast<size_t>(y) * r.w],
                        &s.pixels[static_cast<size_t>(cy1 + y) * s.width + cx1], static_cast<size_t>(r.w));
    }
    s.regions.push_back(std::move(r));
}

void restore_region(int x, int y) {
    if (s.regions.empty()) return;
    flush_lines();
    saved_region r = std::move(s.regions.back());
    s.regions.pop_back();
    int64_t ox = int64_t{x} + r.dx, oy = int64_t{y} + r.dy;
    for (int row = 0; row < r.h; ++row) {
        int64_t ty = oy + row;
        if (ty < 0 || ty >= s.height) continue;
        int64_t from = std::max<int64_t>(0, -ox), to = std::min<int64_t>(r.w, s.width - ox);
        if (from >= to) continue;
        std::memcpy(&s.pixels[static_cast<size_t>(ty) * s.width + static_cast<size_t>(ox + from)],
                    &r.pixels[static_cast<size_t>(row) * r.w + static_cast<size_t>(from)],
                    static_cast<size_t>(to - from));
    }
    if (r.w > 0)
        invalidate(static_cast<int>(std::clamp<int64_t>(ox, -1, s.width)),
                   static_cast<int>(std::clamp<int64_t>(oy, -1, s.height)),
                   static_cast<int>(std::clamp<int64_t>(ox + r.w - 1, -1, s.width)),
                   static_cast<int>(std::clamp<int64_t>(oy + r.h - 1, -1, s.height)));
}

int push_box(int left, int top, int right, int bottom) {
    // Refused when either stack is full, so that a box is never pushed
    // without the picture under it.
    if (static_cast<int>(s.boxes.size()) >= BOX_STACK_MAX ||
        static_cast<int>(s.regions.size()) >= REGION_STACK_MAX)
        return 0;
    save_region(left, top, right, bottom);
    flush_lines();
    s.boxes.push_back({left, top, right, bottom});
    return 1;
}

void pop_box() {
    if (s.boxes.empty()) return;
    box_rect b = s.boxes.back();
    s.boxes.pop_back();
    restore_region(std::min(b.left, b.right), std::min(b.top, b.bottom));
    flush_lines();
}

void set_window_title(const char* text) {
    if (s.host && s.host->set_title && text) s.host->set_title(text);
}

// ============================================================================
// [SECTION] host and host events
// ============================================================================

void screen_set_host(const screen_host* host) {
    s.host = host;
    s.host_closed = false;
}

const screen_host* screen_get_host() { return s.host; }

int64_t screen_clock_ms() {
    if (s.host && s.host->clock_ms) return s.host->clock_ms();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void screen_event_key_down(int vkey, int ctrl, int shift) {
    g_screen.ctrl_down = ctrl ? 1 : 0;
    g_screen.shift_down = shift ? 1 : 0;
    int code = 0;
    switch (vkey) {
    case VKEY_F1: case VKEY_F2: case VKEY_F3: case VKEY_F4: case VKEY_F5:
    case VKEY_F6: case VKEY_F7: case VKEY_F8: case VKEY_F9: case VKEY_F10:
        code = KEY_F1 + (vkey - VKEY_F1);
        break;
    case VKEY_HOME: code = ctrl ? KEY_CTRL_HOME : KEY_HOME; break;
    case VKEY_END: code = ctrl ? KEY_CTRL_END : KEY_END; break;
    case VKEY_LEFT: code = ctrl ? int{KEY_CTRL_LEFT} : shift ? int{'4'} : int{KEY_LEFT}; break;
    case VKEY_RIGHT: code = ctrl ? int{KEY_CTRL_RIGHT} : shift ? int{'6'} : int{KEY_RIGHT}; break;
    case VKEY_UP: code = KEY_UP; break;
    case VKEY_DOWN: code = KEY_DOWN; break;
    case VKEY_PGUP: code = KEY_PGUP; break;
    case VKEY_PGDN: code = KEY_PGDN; break;
    case VKEY_INS: code = KEY_INS; break;
    case VKEY_DEL: code = KEY_DEL; break;
    default: break;  // keys outside the table leave the register alone
    }
    if (code) g_screen.pending_key = code;
}

void screen_event_char(int ch) {
    if (ch <= 0 || ch > 255) return;
    if (ch == KEY_BREAK) g_screen.stop_flag = 1;
    g_screen.pending_key = (ch == KEY_TAB && g_screen.shift_down) ? KEY_SHIFT_TAB : ch;
}

void screen_event_mouse_move(int x, int y) {
    g_screen.mouse_x = x;
    g_screen.mouse_y = y;
}

void screen_event_mouse_button(int right) {
    g_screen.pending_key = right ? MOUSE_RIGHT : MOUSE_LEFT;
}

void screen_event_close() {
    g_screen.pending_key = KEY_BREAK;
    g_screen.stop_flag = 1;
}

// ============================================================================
// [SECTION] key register and event loop
// ============================================================================

namespace {

// 1 when a window message can be taken now (the end of the message loop
// counts as one), 0 when none is waiting or there is no host.
int message_waiting() {
    if (!s.host || !s.host->wait_event) return 0;
    if (s.host_closed) return 1;
    return s.host->wait_event(0) != 0 ? 1 : 0;
}

}  // namespace

int pump_message() {
    int result;
    if (!s.host || !s.host->process_event || s.host_closed || s.host->process_event() < 0) {
        // The message loop has ended (or there never was one).
        s.host_closed = s.host != nullptr;
        g_screen.pending_key = KEY_BREAK;
        result = KEY_BREAK;
    } else {
        result = g_screen.pending_key;
    }
    if (!g_screen.stop_flag && g_screen.key_hook) return g_screen.key_hook(result);
    return result;
}

int get_key() {
    flush_lines();
    repaint_dirty();
    int code = 0;
    while ((code = g_screen.pending_key) == 0) {
        if (g_screen.stop_flag) {
            code = KEY_BREAK;
            break;
        }
        if (message_waiting()) {
            pump_message();
        } else if (g_screen.idle_handler) {
            g_screen.idle_handler(0);
        } else if (s.host) {
            pump_message();  // nothing else to do: block until a message comes
        } else {
            // No host and no idle handler: no key can ever arrive.
            code = KEY_BREAK;
            break;
        }
        repaint_dirty();
    }
    g_screen.pending_key = 0;
    return code;
}

int poll_key() {
    flush_lines();
    repaint_dirty();
    if (g_screen.pending_key == 0 && message_waiting()) {
        pump_message();
        repaint_dirty();
    }
    return g_screen.pending_key;
}

int wait_key(int milliseconds) {
    if (milliseconds <= 0) return 0;
    const int64_t start = screen_clock_ms();
    for (;;) {
        if (poll_key()) return get_key();
        int64_t left = milliseconds - (screen_clock_ms() - start);
        if (left <= 0) return 0;
        // Sleep until a message comes or the time is up, without taking it.
        if (s.host && s.host->wait_event && !s.host_closed)
            s.host->wait_event(static_cast<int>(std::min<int64_t>(left, 10)));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 1)));
    }
}

void put_key(int code) { g_screen.pending_key = code; }

void mouse_position(int* x, int* y) {
    if (x) *x = g_screen.mouse_x;
    if (y) *y = g_screen.mouse_y;
}

int stop_requested() { return g_screen.stop_flag ? 1 : 0; }
void request_stop() { g_screen.stop_flag = 1; }
void clear_stop() { g_screen.stop_flag = 0; }

void set_idle_handler(idle_fn fn) { g_screen.idle_handler = fn; }
idle_fn idle_handler() { return g_screen.idle_handler; }
void set_key_hook(key_hook_fn fn) { g_screen.key_hook = fn; }

void pause_ms(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
