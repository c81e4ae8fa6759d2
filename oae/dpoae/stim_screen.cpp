// The screen side of the DPOAE stimuli: the hearing-threshold prompt of the
// "SL" unit, the noise-band overflow box, and the line that says which
// requested levels the sources could not give.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/form.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/dpoae/dpoae_test.h"
#include "oae/dpoae/stimulus.h"
#include "oae/shell/shell.h"

namespace {

constexpr int THRESHOLD_CHARS = 20;   // characters of the threshold answer
constexpr double SHORTFALL_SHOWN_DB = 0.05;   // below this the level is reached

// "Threshold at %.0f Hz (dB SPL) = " in a box on the prompt pane; 1 with
// *db set when a number was given.
int ask_threshold(double f, double* db) {
    const pane& p = prompt_pane;
    const int b = g_screen.baseline_offset;
    const int top = p.top, bottom = p.top + g_screen.row_height + 8;
    const int boxed = push_box(p.left, top, p.right, bottom) != 0;
    fill_rect(p.left, top, p.right, bottom, p.bg);
    draw_frame(p.left, top, p.right, bottom, g_screen.roles.frame);
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Threshold at %.0f Hz (dB SPL) = ", f);
    text_out(p.left + 8, top + b + 4, prompt, p.fg, p.bg);
    char text[THRESHOLD_CHARS + 1] = "";
    const int saved_width = g_screen.field_width;
    g_screen.field_width = THRESHOLD_CHARS + 1;
    const int r = edit_field(p.left + 8 + int(std::strlen(prompt)) * g_screen.char_width, top + b + 4,
                             THRESHOLD_CHARS, 0, ITEM_TEXT, text);
    g_screen.field_width = saved_width;
    if (boxed) pop_box();
    char* end = nullptr;
    const double v = r > 0 ? std::strtod(text, &end) : NAN;
    if (r > 0 && end != text && std::isfinite(v) && std::fabs(v) <= 200) {
        *db = v;
        return 1;
    }
    char line[80];
    std::snprintf(line, sizeof line, "No threshold at %.0f Hz: the level there", f);
    message_box(0, {line, "is taken as dB SPL."});
    return 0;
}

void overflow_box() { message_box(0, {"Stimulus overflow!", "Reducing WBN level!"}); }

}  // namespace

void dp_install_stimulus_prompts() {
    g_ask_threshold = ask_threshold;
    g_noise_overflow_hook = overflow_box;
}

std::string stimulus_limit_text(const stim_drive& d) {
    // Short enough for one row of the information pane (about 43 columns):
    // the shortfalls first with one "dB", then what has no number.
    static const char* const NAMES[4] = {"F1", "F2", "F3", "F4"};
    std::vector<std::string> numbers, words;
    char part[48];
    for (int i = 0; i < 4; ++i) {
        if (!(d.shortfall_db[i] >= SHORTFALL_SHOWN_DB)) continue;
        std::snprintf(part, sizeof part, "%s -%.1f", NAMES[i], d.shortfall_db[i]);
        numbers.push_back(part);
    }
    if (numbers.empty() && d.limited) words.push_back("octave harmonic limited");
    if (d.band_dropped) {
        words.push_back("band left out");
    } else if (d.band_shortfall_db >= SHORTFALL_SHOWN_DB) {
        std::snprintf(part, sizeof part, "band -%.1f", d.band_shortfall_db);
        numbers.push_back(part);
    }
    if (numbers.empty() && words.empty()) return "";
    std::string text = "level not reached: ";
    for (size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + numbers[i];
    if (!numbers.empty()) text += " dB";
    for (size_t i = 0; i < words.size(); ++i) text += (i || !numbers.empty() ? ", " : "") + words[i];
    return text;
}

void dp_show_stimulus_limits(const stim_drive& d) {
    const std::string text = stimulus_limit_text(d);
    // Row 1 of the information pane; blank when every level was reached, so
    // a message never outlives its condition.
    dp_info_row(1, "%s", text.c_str());
}
