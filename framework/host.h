// The boundary between the virtual screen and whatever shows it.
//
// The framework never talks to a window system.  A host (platform/: an SDL2
// window or a headless host driven by a key script) fills one screen_host
// table and installs it with screen_set_host() before the program runs.  The
// host turns its own events into calls of the screen_event_* functions below,
// which apply the key rules of the screen (scan-code keys, Ctrl variants,
// Shift-Tab, Ctrl-C, window closing) so that every host gives the same codes.
//
// Contract:
// - Everything runs on the program's one thread.  Hosts call screen_event_*
//   only from inside process_event(), i.e. while the framework waits for keys
//   (get_key, poll_key, wait_key, pump_message).
// - wait_event(timeout_ms): waits until an event can be taken, at most
//   timeout_ms milliseconds (0: only look; -1: no limit).  Returns 1 when an
//   event is ready, 0 when the time ran out, -1 when the host has closed and no
//   event will ever come again.  It processes nothing.
// - process_event(): takes the next event, waiting for one if none is ready,
//   and hands it to the screen_event_* functions.  One call is one window
//   message: a key, a mouse move, a click, an exposure, the window closing.
//   Returns 0, or -1 when the host has closed (the end of the message loop).
// - repaint(x, y, w, h): shows that rectangle of the surface (logical pixels,
//   already clipped to the screen) in the window.  Called by the framework for
//   fill_rect at once and for everything else before it waits for keys.
// - set_title(text): the window caption.
// - clock_ms(): a monotonic clock in milliseconds (wait_key and key scripts).
// A NULL operation is skipped; a NULL clock falls back to the steady clock.
//
// With no host installed (unit tests) there are never window messages:
// get_key only calls the idle handler, which may feed keys with put_key.
#pragma once

#include <cstdint>

struct screen_host {
    int (*wait_event)(int timeout_ms);
    int (*process_event)();
    void (*repaint)(int x, int y, int w, int h);
    void (*set_title)(const char* text);
    int64_t (*clock_ms)();
};

// Installs the host (nullptr: none).  The table must outlive its use.
void screen_set_host(const screen_host* host);
const screen_host* screen_get_host();

// Keys without a character, as a host reports them to screen_event_key_down.
enum screen_vkey : int {
    VKEY_NONE = 0,  // any other key: only the Ctrl and Shift state is recorded
    VKEY_F1, VKEY_F2, VKEY_F3, VKEY_F4, VKEY_F5,
    VKEY_F6, VKEY_F7, VKEY_F8, VKEY_F9, VKEY_F10,
    VKEY_HOME, VKEY_END, VKEY_UP, VKEY_DOWN, VKEY_LEFT, VKEY_RIGHT,
    VKEY_PGUP, VKEY_PGDN, VKEY_INS, VKEY_DEL,
};

// A key went down with the given Ctrl and Shift state (0 or 1).  Records the
// state and, for the keys of screen_vkey, writes the key code into the key
// register: Ctrl variants of Home, End, Left and Right (Ctrl before Shift),
// Shift+Left / Shift+Right as "4" / "6"; the other keys ignore Ctrl and Shift.
void screen_event_key_down(int vkey, int ctrl, int shift);
// A character (1-255; Ctrl-letters are 1-26).  3 also raises the stop flag;
// 9 with Shift held at the last key-down becomes KEY_SHIFT_TAB.
void screen_event_char(int ch);
void screen_event_mouse_move(int x, int y);
// A button went down: MOUSE_LEFT or MOUSE_RIGHT into the key register.
void screen_event_mouse_button(int right);
// The window is closing: KEY_BREAK into the key register and the stop flag set.
void screen_event_close();

// The framework's clock: the host's, or the steady clock without a host.
int64_t screen_clock_ms();
