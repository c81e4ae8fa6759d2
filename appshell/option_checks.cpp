// The value checks of the option forms.
#include "appshell/option_checks.h"

#include <algorithm>
#include <cstring>

#include "engine/client.h"

// Forces edited option values into usable ranges and opens the forms that hold them. The row
// checks fetch the stored value through setting<T>, pass it to the plain options functions and
// write the result back in place. The buffer ceiling is worked out from engine.max_samples at each
// call, so it follows the engine once that is set up.
int32_t options_max_buffer() {
    return engine.max_samples > 0 ? std::min<int32_t>(engine.max_samples, INT16_MAX) : INT16_MAX;
}

int16_t options_buffer_size(int32_t samples) {
    // The ceiling never exceeds INT16_MAX, so the cast loses nothing: with engine.max_samples at
    // 0, 40000 becomes 32767 and 50 becomes 128.
    return static_cast<int16_t>(std::clamp(samples, int32_t{OPTIONS_MIN_BUFFER}, options_max_buffer()));
}

int32_t options_at_least_one(int32_t value) { return value < 1 ? 1 : value; }

int32_t options_nearest_rate(int32_t rate) {
    const int32_t nearest = nearest_rate(rate);
    return nearest > 0 ? nearest : rate;
}


namespace form_rows {

int check_buffer_size(void** value) {
    int16_t& size = setting<int16_t>(value);
    size = options_buffer_size(size);
    return 0;
}

int check_at_least_one_short(void** value) {
    int16_t& n = setting<int16_t>(value);
    n = static_cast<int16_t>(options_at_least_one(n));
    return 0;
}

int check_at_least_one_long(void** value) {
    int32_t& n = setting<int32_t>(value);
    n = options_at_least_one(n);
    return 0;
}

int check_rate(void** value) {
    int32_t& rate = setting<int32_t>(value);
    // Raised to 1 first, so the rate lookup never sees zero or a negative.
    rate = options_nearest_rate(options_at_least_one(rate));
    return 0;
}

void fit_choice_widths(menu_item* rows) {
    for (menu_item* r = rows; r->label; ++r) {
        if (r->kind != ITEM_CHOICE || !r->value) continue;
        const choice* c = static_cast<const choice*>(r->value);
        size_t longest = 0;
        for (const char* const* n = c->names; n && *n; ++n) longest = std::max(longest, strlen(*n));
        r->width = static_cast<int16_t>(std::min<size_t>(longest, INT16_MAX));
    }
}

int open_form(menu_item* rows) {
    fit_choice_widths(rows);
    return open_menu(menu_x(), next_menu_y(), rows);
}

}  // namespace form_rows
