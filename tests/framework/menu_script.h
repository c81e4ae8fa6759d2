// Key scripts for the dialog tests, with no window.  A fake host delivers the
// scripted steps as window messages on a virtual clock: each step is ready
// `delay` virtual milliseconds after the previous one was taken, so timed
// waits (message boxes, the pick list's preview) run without sleeping.  A
// step is a key, optionally a mouse position, and optionally a check run just
// before the key arrives.  When a dialog asks for a message after the script
// has run out, the host reports that the message loop ended (KEY_BREAK into
// the register), so the dialog unwinds and the test sees overrun().
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"
#include "tests/support/screen.h"

namespace dialog_test {

struct step {
    int key = 0;
    int mouse_x = -1, mouse_y = -1;  // >= 0: move the mouse first
    std::function<void()> check;     // runs before the key arrives
    int delay = 0;                   // virtual ms after the previous step
};

struct script_state {
    std::deque<step> steps;
    bool overrun = false;
    int64_t now = 0;         // virtual clock, ms
    int64_t last_taken = 0;  // when the previous step was taken
};

inline script_state& st() {
    static script_state s;
    return s;
}
inline std::deque<step>& script() { return st().steps; }
inline bool& overrun() { return st().overrun; }

inline int64_t ready_at() { return st().last_taken + script().front().delay; }

inline int fake_wait(int timeout_ms) {
    script_state& s = st();
    if (s.steps.empty()) {
        if (timeout_ms < 0) return -1;
        s.now += timeout_ms;
        return 0;
    }
    int64_t ready = ready_at();
    if (s.now >= ready) return 1;
    s.now = timeout_ms < 0 ? ready : std::min(s.now + timeout_ms, ready);
    return s.now >= ready ? 1 : 0;
}

inline int fake_process() {
    script_state& s = st();
    if (s.steps.empty()) {
        s.overrun = true;
        return -1;
    }
    s.now = std::max(s.now, ready_at());
    step next = s.steps.front();
    s.steps.pop_front();
    s.last_taken = s.now;
    if (next.check) next.check();
    if (next.mouse_x >= 0) screen_event_mouse_move(next.mouse_x, next.mouse_y);
    put_key(next.key);
    return 0;
}

inline int64_t fake_clock() { return st().now; }

inline const screen_host FAKE_HOST = {fake_wait, fake_process, nullptr, nullptr, fake_clock};

inline step press(int key) {
    step s;
    s.key = key;
    return s;
}
inline step press_at(int key, int x, int y) {
    step s = press(key);
    s.mouse_x = x;
    s.mouse_y = y;
    return s;
}

inline void keys(std::initializer_list<int> codes) {
    for (int c : codes) script().push_back(step{c, -1, -1, nullptr, 0});
}
inline void text_keys(const char* text) {
    for (const char* p = text; *p; ++p)
        script().push_back(step{static_cast<unsigned char>(*p), -1, -1, nullptr, 0});
}
inline void click(int x, int y, int code = MOUSE_LEFT) { script().push_back(step{code, x, y, nullptr, 0}); }
inline void check_then(std::function<void()> fn, int key) {
    script().push_back(step{key, -1, -1, std::move(fn), 0});
}
inline void key_after(int delay_ms, int key) { script().push_back(step{key, -1, -1, nullptr, delay_ms}); }

// The whole surface, pending lines drawn, for "restored exactly" comparisons.
inline std::vector<uint8_t> snapshot() {
    flush_lines();
    screen_surface_view v = screen_surface();
    return {v.pixels, v.pixels + static_cast<size_t>(v.width) * static_cast<size_t>(v.height)};
}

// True when some text drawn after log number `after` equals `text` exactly.
inline bool drawn_exactly(const char* text, uint64_t after) {
    for (uint64_t n = screen_text_log_find(text, after); n; n = screen_text_log_find(text, n))
        if (const char* e = screen_text_log_entry(n); e && std::string(e) == text) return true;
    return false;
}

// A fresh 640 x 480 screen cleared to blue, driven by the script.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        st() = script_state{};
        test_support::fresh_screen(&FAKE_HOST);
    }
    void TearDown() override {
        EXPECT_FALSE(overrun()) << "the dialog wanted more keys than the script gave";
        EXPECT_TRUE(script().empty()) << script().size() << " scripted steps were not used";
        screen_close();
        screen_set_host(nullptr);
        g_screen = screen_state{};
        st() = script_state{};
    }
};

}  // namespace dialog_test
