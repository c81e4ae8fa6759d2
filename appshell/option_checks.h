// What both programs' option forms use: the value checks the rows run
// after a value was edited, and the builders of form rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/menu.h"

// ---- checks ------------------------------------------------------------------
enum : int32_t {
    OPTIONS_MIN_BUFFER = 128,  // smallest buffer size a form accepts, samples
    OPTIONS_MIN_RAMP = 16,     // shortest ramp, samples
};

// Longest buffer a form accepts: the acquisition engine's maximum
// (engine.max_samples, set at start-up); the 16-bit field's limit before
// the engine is set up.
int32_t options_max_buffer();

// The checks the rows run after a value was stored; each corrects the value
// in place.  They are exposed for the tests and for forms elsewhere.
int16_t options_buffer_size(int32_t samples);      // 128 ... options_max_buffer()
int32_t options_at_least_one(int32_t value);       // 0 or less becomes 1
// The rate the sound card supports nearest to `rate` (the engine's rule);
// `rate` itself while no device has been chosen (the test moves it when it
// opens the device).
int32_t options_nearest_rate(int32_t rate);

// ---- form rows ------------------------------------------------------------------
namespace form_rows {

// Text rows: the editor stores `width` characters and a terminator.
template <size_t N>
constexpr int16_t text_width(const char (&)[N]) {
    static_assert(N >= 2 && N - 1 <= INT16_MAX, "text setting too small or too large");
    return static_cast<int16_t>(N - 1);
}

constexpr menu_item END = {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr};

inline menu_item row(const char* label, void* value, int32_t kind, int16_t width, uint8_t decimals = 0,
                     menu_action action = nullptr) {
    return {label, value, kind, width, decimals, 1, action, nullptr};
}
inline menu_item choice_row(const char* label, choice* value) { return row(label, value, ITEM_CHOICE, 0); }
inline menu_item form_row(const char* label, menu_action opens) {
    return row(label, nullptr, ITEM_ACTION, 0, 0, opens);
}

// A row action gets the address of its row's `value` field; *value points at
// the setting.  They return 0: the form stays open and redraws its rows.
template <typename T>
T& setting(void** value) {
    return *static_cast<T*>(*value);
}
int check_buffer_size(void** value);         // int16_t: options_buffer_size
int check_at_least_one_short(void** value);  // int16_t: options_at_least_one
int check_at_least_one_long(void** value);   // int32_t: options_at_least_one
int check_rate(void** value);                // int32_t: at least 1, then the device's nearest rate

// A choice row is as wide as its longest name.
void fit_choice_widths(menu_item* rows);
// Opens a form at (menu_x, next_menu_y) with its choice rows fitted.
int open_form(menu_item* rows);

}  // namespace form_rows
