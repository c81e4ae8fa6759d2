// The two hosts behind host_main (private to platform/).
#pragma once

#include <cstdint>

struct screen_host;
struct script_runner;
union SDL_Event;

int64_t host_clock_ms();

// Headless: no window; events come only from the script runner (none: the
// window closes at the first wait for a message).  The end of the script, or
// its failure, closes the window.
const screen_host* headless_host_open(script_runner* run);
void headless_host_close();

// SDL2 window.  sdl_host_init starts SDL's video and returns 0 when a display
// is there; sdl_desktop_width is then the usable width of the first display.
int sdl_host_init();
int sdl_desktop_width();
// Opens a fixed-size window of width x height logical pixels, each shown as
// scale x scale pixels, captioned "zudad".  Script events (if any) come
// before the window's own; when the script ends the user takes over, when it
// fails the window closes.  Returns a HOST_ status.
int sdl_host_open(int width, int height, int scale, script_runner* run, const screen_host** host);
void sdl_host_close();
// Turns one SDL event into screen_event_* calls (keys, text, mouse, closing,
// exposure); `scale` maps window pixels back to logical ones.
void sdl_host_translate(const SDL_Event& ev, int scale);
