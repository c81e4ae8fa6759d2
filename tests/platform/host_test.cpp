// Window-size rules and the mapping of SDL's key, text and mouse events to
// the screen's key codes.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "platform/hosts.h"

namespace {

// Each row runs host_logical_size once. Without a usable argument the desktop width decides: 1025
// and up gives 1024, 801 to 1024 gives 800, anything less, even 0, gives 640. A "-r" width below
// 640, not a number or far too large is passed over, so an earlier good one stands; of several
// good ones the last wins. The height is three quarters of the width with the fraction dropped:
// 1001 gives 750.
TEST(HostSize, DesktopWidthAndMinusRArguments) {
    // `separate` goes in as the last argument; rows that leave it out let a bare "-r" take its
    // width from the next argument.
    struct size_case { int desktop; std::vector<std::string> args; int w, h; bool separate = true; };
    const size_case cases[] = {
        {1280, {}, 1024, 768}, {1025, {}, 1024, 768}, {1024, {}, 800, 600}, {801, {}, 800, 600},
        {800, {}, 640, 480}, {0, {}, 640, 480},
        {800, {"-r1000"}, 1000, 750}, {1280, {"-r600"}, 1024, 768}, {800, {"-r639"}, 640, 480},
        {800, {"-r640"}, 640, 480}, {800, {"-r800", "-r1024"}, 1024, 768}, {800, {"-r1024", "-r800"}, 800, 600},
        {800, {"-r1000", "-r600"}, 1000, 750}, {800, {"x", "-rabc"}, 640, 480}, {800, {"-r1001"}, 1001, 750},
        {800, {"-r", "1000"}, 1000, 750}, {800, {"-r", "600"}, 640, 480}, {800, {"-r", "x1000"}, 640, 480},
        {800, {"-r99999999999"}, 640, 480},
        // A program whose "-r" alone is its own switch: the next argument is
        // never a width, "-rWIDTH" still is.
        {800, {"-r", "1000"}, 640, 480, false}, {800, {"-r", "1000", "-r900"}, 900, 675, false},
    };
    for (const size_case& c : cases) {
        std::vector<std::string> a = {"prog"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // These pointers reach into the strings of `a`, so `a` must be complete first: growing it
        // later could move them. No null pointer ends the list, only the count passed below.
        for (auto& s : a) argv.push_back(s.data());
        int w = 0, h = 0;
        host_logical_size(c.desktop, static_cast<int>(argv.size()), argv.data(), &w, &h, c.separate);
        std::string label = std::to_string(c.desktop);
        for (auto& s : c.args) label += " " + s;
        EXPECT_EQ(w, c.w) << label;
        EXPECT_EQ(h, c.h) << label;
    }
}

SDL_Event key_event(SDL_Keycode sym, Uint16 mod) {
    SDL_Event ev;
    // SDL_Event is a union, so zero it all; only the type, key symbol and modifiers then carry a
    // value.
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    return ev;
}

SDL_Event text_event(const char* text) {
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_TEXTINPUT;
    // One byte less than the buffer is copied, so the zeroed last byte still ends a text that is
    // too long.
    std::strncpy(ev.text.text, text, sizeof ev.text.text - 1);
    return ev;
}

// 0 in `code`: the key leaves the register as it was.
TEST(HostSdl, KeyEventsGiveTheCodesOfTheKeyTable) {
    struct key_case { SDL_Keycode sym; Uint16 mod; int code; };
    // Ctrl with a letter gives its place in the alphabet (a is 1, z is 26), except Ctrl-C. Shift
    // turns Left and Right into the digits '4' and '6' but leaves End alone, and Ctrl wins when
    // both are held.
    const key_case cases[] = {
        {SDLK_RETURN, 0, 13}, {SDLK_KP_ENTER, 0, 13}, {SDLK_ESCAPE, 0, 27}, {SDLK_BACKSPACE, 0, 8},
        {SDLK_TAB, 0, 9}, {SDLK_TAB, KMOD_LSHIFT, KEY_SHIFT_TAB}, {SDLK_TAB, KMOD_RSHIFT, KEY_SHIFT_TAB},
        {SDLK_a, KMOD_LCTRL, 1}, {SDLK_p, KMOD_RCTRL, 16}, {SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, 26},
        {SDLK_c, KMOD_LCTRL, KEY_BREAK},
        {SDLK_F1, 0, KEY_F1}, {SDLK_F10, KMOD_LCTRL, KEY_F10}, {SDLK_F11, 0, 0}, {SDLK_F12, 0, 0},
        {SDLK_HOME, 0, KEY_HOME}, {SDLK_HOME, KMOD_LCTRL, KEY_CTRL_HOME},
        {SDLK_END, KMOD_LSHIFT, KEY_END}, {SDLK_END, KMOD_RCTRL, KEY_CTRL_END},
        {SDLK_LEFT, 0, KEY_LEFT}, {SDLK_LEFT, KMOD_LSHIFT, '4'}, {SDLK_LEFT, KMOD_LCTRL | KMOD_LSHIFT, KEY_CTRL_LEFT},
        {SDLK_RIGHT, 0, KEY_RIGHT}, {SDLK_RIGHT, KMOD_RSHIFT, '6'}, {SDLK_RIGHT, KMOD_LCTRL, KEY_CTRL_RIGHT},
        {SDLK_UP, KMOD_LCTRL, KEY_UP}, {SDLK_DOWN, KMOD_LSHIFT, KEY_DOWN},
        {SDLK_PAGEUP, 0, KEY_PGUP}, {SDLK_PAGEDOWN, KMOD_LCTRL, KEY_PGDN},
        {SDLK_INSERT, 0, KEY_INS}, {SDLK_DELETE, KMOD_LSHIFT, KEY_DEL},
        {SDLK_KP_4, 0, KEY_LEFT}, {SDLK_KP_7, KMOD_LCTRL, KEY_CTRL_HOME}, {SDLK_KP_3, 0, KEY_PGDN},
        {SDLK_KP_PERIOD, 0, KEY_DEL},
        {SDLK_KP_4, KMOD_NUM, 0},  // with Num Lock the digit comes as text input
        {SDLK_a, 0, 0},            // the character comes as text input
        {SDLK_LSHIFT, KMOD_LSHIFT, 0},
        {SDLK_F1, KMOD_LALT, 0},   // Alt combinations give nothing
        {SDLK_x, KMOD_LALT, 0},
    };
    for (const key_case& c : cases) {
        // Start each row from an empty register: a row expecting 0 would otherwise see the
        // previous key, and the stop flag set by Ctrl-C would fail the rows after it.
        g_screen = screen_state{};
        sdl_host_translate(key_event(c.sym, c.mod), 1);
        EXPECT_EQ(g_screen.pending_key, c.code) << SDL_GetKeyName(c.sym) << " mod " << c.mod;
        EXPECT_EQ(g_screen.stop_flag, c.code == KEY_BREAK ? 1 : 0) << SDL_GetKeyName(c.sym);
    }
    // g_screen is global, so later tests in this process must not inherit the last row's state.
    g_screen = screen_state{};
}

TEST(HostSdl, TextMouseAndClosing) {
    struct text_case { const char* text; int code; };
    // The expected codes are single bytes: the two UTF-8 bytes of U+00B5 become 0xb5, the euro
    // sign becomes 0x80 as in Windows-1252, and a character with no such byte gives 0.
    for (text_case c : {text_case{"a", 'a'}, text_case{"A", 'A'}, text_case{" ", ' '}, text_case{"4", '4'},
                        text_case{"\xc2\xb5", 0xb5}, text_case{"\xe2\x82\xac", 0x80}, text_case{"\xe4\xb8\xad", 0}}) {
        g_screen = screen_state{};
        sdl_host_translate(text_event(c.text), 1);
        EXPECT_EQ(g_screen.pending_key, c.code) << c.text;
    }

    g_screen = screen_state{};
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_MOUSEMOTION;
    // Odd positions show that the division by the zoom drops the fraction: 301 / 2 is 150 and 99 /
    // 2 is 49.
    ev.motion.x = 301;
    ev.motion.y = 99;
    sdl_host_translate(ev, 2);  // zoomed window: logical coordinates
    EXPECT_EQ(g_screen.mouse_x, 150);
    EXPECT_EQ(g_screen.mouse_y, 49);
    EXPECT_EQ(g_screen.pending_key, 0);
    // Motion and button data share the union's storage, so the old coordinates are wiped before
    // the type changes.
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.button = SDL_BUTTON_RIGHT;
    ev.button.x = 20;
    ev.button.y = 30;
    sdl_host_translate(ev, 1);
    EXPECT_EQ(g_screen.pending_key, MOUSE_RIGHT);
    EXPECT_EQ(g_screen.mouse_x, 20);
    // The right click is still pending here; the new press replaces it.
    ev.button.button = SDL_BUTTON_LEFT;
    sdl_host_translate(ev, 1);
    EXPECT_EQ(g_screen.pending_key, MOUSE_LEFT);
    // The middle button leaves the register untouched, so the left click must be cleared by hand
    // for the check to mean anything.
    g_screen.pending_key = 0;
    ev.button.button = SDL_BUTTON_MIDDLE;
    sdl_host_translate(ev, 1);
    EXPECT_EQ(g_screen.pending_key, 0);

    // Closing the window acts as Ctrl-C does: both the pending key and the stop flag are set.
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_QUIT;
    sdl_host_translate(ev, 1);
    EXPECT_EQ(g_screen.pending_key, KEY_BREAK);
    EXPECT_EQ(g_screen.stop_flag, 1);
    g_screen = screen_state{};
}

}  // namespace
