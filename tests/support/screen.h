// A known screen for tests that draw: whatever a previous test left is closed
// and forgotten first.
#pragma once

#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"

namespace test_support {

// Closes any open screen, resets its state and opens a fresh one, cleared,
// drawn through `host` (nullptr: no host, nothing is shown anywhere).
inline void fresh_screen(const screen_host* host = nullptr) {
    screen_close();
    g_screen = screen_state{};
    screen_set_host(host);
    screen_open();
    clear_screen();
}

// Texts as drawn, with their place: screen_set_text_observer(keep_drawn_text,
// &vector) collects them, (nullptr, nullptr) stops.
struct drawn_text {
    int x, y;
    std::string text;
};
inline void keep_drawn_text(void* user, int x, int y, const char* text) {
    static_cast<std::vector<drawn_text>*>(user)->push_back({x, y, text});
}

}  // namespace test_support
