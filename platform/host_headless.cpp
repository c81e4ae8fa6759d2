// The headless host: a logical screen with no window, driven by a key script
// in real time.
#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/host.h"
#include "platform/hosts.h"
#include "platform/script.h"

// Runs a logical screen without a window, with script_poll as the one source of events. Opening
// stores the runner that headless_wait and headless_process share. The wait only reports whether
// something is due, and the processing step delivers it. When the script ends or fails, processing
// sends a close event and sets g_closed, after which both calls return -1.
int64_t host_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

script_runner* g_run = nullptr;
bool g_closed = false;

void sleep_ms(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int script_state(bool blocked, int* wait_ms) {
    *wait_ms = 0;
    // Without a runner the script counts as ended, so the next headless_process closes the screen
    // instead of sleeping forever.
    if (!g_run) return SCRIPT_DONE;
    return script_poll(g_run, host_clock_ms(), blocked, wait_ms);
}

int headless_wait(int timeout_ms) {
    if (g_closed) return -1;
    const int64_t start = host_clock_ms();
    for (;;) {
        int wait_ms = 0;
        if (script_state(false, &wait_ms) != SCRIPT_WAITING) return 1;  // an event, or the closing
        if (timeout_ms == 0) return 0;
        int64_t left = timeout_ms < 0 ? wait_ms : timeout_ms - (host_clock_ms() - start);
        if (left <= 0) return 0;
        // Sleeping for the shorter of the two times keeps both the caller's deadline and the
        // script's next step: with 50 ms left and a step due in 20, it sleeps 20 and polls again.
        sleep_ms(std::min<int64_t>(left, wait_ms));
    }
}

int headless_process() {
    if (g_closed) return -1;
    for (;;) {
        int wait_ms = 0;
        switch (script_state(true, &wait_ms)) {
        case SCRIPT_READY:
            script_deliver(g_run);
            return 0;
        case SCRIPT_WAITING:
            sleep_ms(wait_ms);
            break;
        default:  // the end of the script, or its failure, closes the window
            screen_event_close();
            g_closed = true;
            return 0;
        }
    }
}

const screen_host HEADLESS = {headless_wait, headless_process, nullptr, nullptr, host_clock_ms};

}  // namespace

const screen_host* headless_host_open(script_runner* run) {
    g_run = run;
    g_closed = false;
    return &HEADLESS;
}

void headless_host_close() {
    g_run = nullptr;
    g_closed = false;
}
