// The SDL2 window host: a fixed-size window showing the surface pixel for
// pixel (or zoomed by a whole factor), keys and mouse mapped to the screen's
// key rules, and an optional key script fed before the window's own events.
//
// [SECTION] state
// [SECTION] event translation
// [SECTION] painting
// [SECTION] host table
// [SECTION] open and close
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/host.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "platform/hosts.h"
#include "platform/script.h"

// ============================================================================
// [SECTION] state
// ============================================================================

namespace {

SDL_Window* g_window = nullptr;
int g_width = 0, g_height = 0, g_scale = 1;
script_runner* g_run = nullptr;  // nullptr once the script has ended
bool g_closed = false;

}  // namespace

// ============================================================================
// [SECTION] event translation
// ============================================================================

namespace {

int vkey_of(SDL_Keycode sym, bool num_lock) {
    // With Num Lock off the keypad's digits are the cursor keys.
    if (!num_lock) {
        switch (sym) {
        case SDLK_KP_7: return VKEY_HOME;
        case SDLK_KP_8: return VKEY_UP;
        case SDLK_KP_9: return VKEY_PGUP;
        case SDLK_KP_4: return VKEY_LEFT;
        case SDLK_KP_6: return VKEY_RIGHT;
        case SDLK_KP_1: return VKEY_END;
        case SDLK_KP_2: return VKEY_DOWN;
        case SDLK_KP_3: return VKEY_PGDN;
        case SDLK_KP_0: return VKEY_INS;
        case SDLK_KP_PERIOD: return VKEY_DEL;
        default: break;
        }
    }
    switch (sym) {
    case SDLK_F1: return VKEY_F1;
    case SDLK_F2: return VKEY_F2;
    case SDLK_F3: return VKEY_F3;
    case SDLK_F4: return VKEY_F4;
    case SDLK_F5: return VKEY_F5;
    case SDLK_F6: return VKEY_F6;
    case SDLK_F7: return VKEY_F7;
    case SDLK_F8: return VKEY_F8;
    case SDLK_F9: return VKEY_F9;
    case SDLK_F10: return VKEY_F10;
    case SDLK_HOME: return VKEY_HOME;
    case SDLK_END: return VKEY_END;
    case SDLK_UP: return VKEY_UP;
    case SDLK_DOWN: return VKEY_DOWN;
    case SDLK_LEFT: return VKEY_LEFT;
    case SDLK_RIGHT: return VKEY_RIGHT;
    case SDLK_PAGEUP: return VKEY_PGUP;
    case SDLK_PAGEDOWN: return VKEY_PGDN;
    case SDLK_INSERT: return VKEY_INS;
    case SDLK_DELETE: return VKEY_DEL;
    default: return VKEY_NONE;
    }
}

// The character a key types that SDL reports without text input: Enter, Esc,
// Backspace, Tab, and Ctrl with a letter (1-26).  0: none.
int char_of(SDL_Keycode sym, bool ctrl) {
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KEY_ENTER;
    case SDLK_ESCAPE: return KEY_ESC;
    case SDLK_BACKSPACE: return KEY_BACKSPACE;
    case SDLK_TAB: return KEY_TAB;
    default: break;
    }
    if (ctrl && sym >= SDLK_a && sym <= SDLK_z) return static_cast<int>(sym - SDLK_a) + 1;
    return 0;
}

void paint_all();

}  // namespace

void sdl_host_translate(const SDL_Event& ev, int scale) {
    if (scale < 1) scale = 1;
    switch (ev.type) {
    case SDL_KEYDOWN: {
        const Uint16 mod = ev.key.keysym.mod;
        // With Alt held the window system sends system keys, which give no code.
        if (mod & KMOD_ALT) return;
        const bool ctrl = mod & KMOD_CTRL, shift = mod & KMOD_SHIFT;
        screen_event_key_down(vkey_of(ev.key.keysym.sym, mod & KMOD_NUM), ctrl, shift);
        if (int ch = char_of(ev.key.keysym.sym, ctrl)) screen_event_char(ch);
        break;
    }
    case SDL_TEXTINPUT: {
        // Characters typed with Ctrl or the left Alt held are not text; the
        // right Alt (AltGr on many layouts) types characters.
        const SDL_Keymod held = SDL_GetModState();
        if ((held & KMOD_LALT) || ((held & KMOD_CTRL) && !(held & KMOD_RALT))) return;
        std::string bytes;
        if (host_utf8_to_cp1252(ev.text.text, &bytes)) return;
        for (unsigned char c : bytes)
            if (c >= 32) screen_event_char(c);
        break;
    }
    case SDL_MOUSEMOTION:
        screen_event_mouse_move(ev.motion.x / scale, ev.motion.y / scale);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button != SDL_BUTTON_LEFT && ev.button.button != SDL_BUTTON_RIGHT) return;
        screen_event_mouse_move(ev.button.x / scale, ev.button.y / scale);
        screen_event_mouse_button(ev.button.button == SDL_BUTTON_RIGHT);
        break;
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && g_window &&
            (ev.window.data1 != g_width * g_scale || ev.window.data2 != g_height * g_scale))
            SDL_SetWindowSize(g_window, g_width * g_scale, g_height * g_scale);
        if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            ev.window.event == SDL_WINDOWEVENT_SHOWN)
            paint_all();
        break;
    case SDL_QUIT:
        screen_event_close();
        break;
    default:
        break;
    }
}

// ============================================================================
// [SECTION] painting
// ============================================================================

namespace {

// Copies a rectangle of logical pixels to the window, zoomed.
void sdl_repaint(int x, int y, int w, int h) {
    if (!g_window) return;
    SDL_Surface* win = SDL_GetWindowSurface(g_window);
    if (!win) return;
    x = std::max(x, 0);
    y = std::max(y, 0);
    w = std::min(w, g_width - x);
    h = std::min(h, g_height - y);
    if (w <= 0 || h <= 0) return;
    Uint32 colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = SDL_MapRGB(win->format, screen_palette[i].r, screen_palette[i].g, screen_palette[i].b);
    screen_surface_view v = screen_surface();
    if (SDL_MUSTLOCK(win)) SDL_LockSurface(win);
    const int bpp = win->format->BytesPerPixel;
    for (int ly = y; ly < y + h; ++ly) {
        for (int lx = x; lx < x + w; ++lx) {
            // Before screen_open (and after screen_close) the window is black.
            uint8_t index = 0;
            if (v.pixels && lx < v.width && ly < v.height) index = v.pixels[static_cast<size_t>(ly) * v.width + lx] & 15;
            Uint32 c = colours[index];
            for (int sy = 0; sy < g_scale; ++sy) {
                auto* row = static_cast<uint8_t*>(win->pixels) + static_cast<size_t>(ly * g_scale + sy) * win->pitch;
                for (int sx = 0; sx < g_scale; ++sx) {
                    uint8_t* p = row + static_cast<size_t>(lx * g_scale + sx) * bpp;
                    switch (bpp) {
                    case 4: *reinterpret_cast<Uint32*>(p) = c; break;
                    case 2: *reinterpret_cast<Uint16*>(p) = static_cast<Uint16>(c); break;
                    default: SDL_memcpy(p, &c, static_cast<size_t>(bpp)); break;
                    }
                }
            }
        }
    }
    if (SDL_MUSTLOCK(win)) SDL_UnlockSurface(win);
    SDL_Rect r = {x * g_scale, y * g_scale, w * g_scale, h * g_scale};
    SDL_UpdateWindowSurfaceRects(g_window, &r, 1);
}

void paint_all() { sdl_repaint(0, 0, g_width, g_height); }

}  // namespace

// ============================================================================
// [SECTION] host table
// ============================================================================

namespace {

// What the script offers now: SCRIPT_READY, SCRIPT_WAITING (*wait_ms), or
// SCRIPT_DONE (no script, or it ended: the user has the window) or
// SCRIPT_FAILED.
int script_state(int* wait_ms) {
    *wait_ms = -1;
    if (!g_run) return SCRIPT_DONE;
    int rc = script_poll(g_run, host_clock_ms(), false, wait_ms);
    if (rc == SCRIPT_DONE) g_run = nullptr;
    return rc;
}

int sdl_wait(int timeout_ms) {
    if (g_closed) return -1;
    const int64_t start = host_clock_ms();
    for (;;) {
        int wait_ms = -1;
        int st = script_state(&wait_ms);
        if (st == SCRIPT_READY || st == SCRIPT_FAILED) return 1;
        if (timeout_ms == 0) return SDL_PollEvent(nullptr) ? 1 : 0;
        int64_t left = timeout_ms < 0 ? -1 : timeout_ms - (host_clock_ms() - start);
        if (timeout_ms >= 0 && left <= 0) return SDL_PollEvent(nullptr) ? 1 : 0;
        int slice = -1;
        if (left >= 0) slice = static_cast<int>(left);
        if (wait_ms >= 0) slice = slice < 0 ? wait_ms : std::min(slice, wait_ms);
        if (slice < 0 ? SDL_WaitEvent(nullptr) : SDL_WaitEventTimeout(nullptr, std::max(slice, 1))) return 1;
    }
}

int sdl_process() {
    if (g_closed) return -1;
    for (;;) {
        int wait_ms = -1;
        int st = script_state(&wait_ms);
        if (st == SCRIPT_READY) {
            script_deliver(g_run);
            return 0;
        }
        if (st == SCRIPT_FAILED) {
            g_run = nullptr;
            screen_event_close();
            g_closed = true;
            return 0;
        }
        SDL_Event ev;
        int got = wait_ms < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, std::max(wait_ms, 1));
        if (got) {
            sdl_host_translate(ev, g_scale);
            if (ev.type == SDL_QUIT) g_closed = true;
            return 0;
        }
    }
}

void sdl_set_title(const char* text) {
    if (g_window) SDL_SetWindowTitle(g_window, text);
}

const screen_host SDL_HOST = {sdl_wait, sdl_process, sdl_repaint, sdl_set_title, host_clock_ms};

}  // namespace

// ============================================================================
// [SECTION] open and close
// ============================================================================

int sdl_host_init() {
    // Without a display server SDL would fall back to its off-screen driver,
    // which shows nothing to anyone: that is no display.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return HOST_ERR_NO_DISPLAY;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return HOST_ERR_NO_DISPLAY;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return HOST_ERR_NO_DISPLAY;
    }
    return 0;
}

int sdl_desktop_width() {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0) return r.w;
    if (SDL_GetDisplayBounds(0, &r) == 0) return r.w;
    return 0;
}

int sdl_host_open(int width, int height, int scale, script_runner* run, const screen_host** host) {
    *host = nullptr;
    g_width = width;
    g_height = height;
    g_scale = std::max(scale, 1);
    // A click that brings the focus is a click, as on the original system;
    // SDL would otherwise drop a click that arrives within 10 ms of the focus
    // (or is processed that soon after it, on a busy machine).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    g_window = SDL_CreateWindow("zudad", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width * g_scale,
                                height * g_scale, SDL_WINDOW_SHOWN);
    if (!g_window) {
        std::fprintf(stderr, "cannot create the window: %s\n", SDL_GetError());
        return HOST_ERR_WINDOW;
    }
    SDL_StartTextInput();
    g_run = run;
    g_closed = false;
    paint_all();
    *host = &SDL_HOST;
    return HOST_OK;
}

void sdl_host_close() {
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    g_run = nullptr;
    g_closed = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}
