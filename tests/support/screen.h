// A known screen for tests that draw: whatever a previous test left is closed
// and forgotten first.
#pragma once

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

}  // namespace test_support
