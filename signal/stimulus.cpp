// Built-in stimuli and stimulus loading.
#include "signal/stimulus.h"

#include "framework/form.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "signal/fft.h"
#include "signal/names.h"
#include "signal/tfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Generates the built-in sweeps and noise as 16-bit samples and loads a named stimulus into the
// caller's buffer. load_stimulus tries the built-in names first, then a file, asking for another
// name until one loads or the user gives up; after that it settles rate and length by questions,
// applies the polarity and records what is in place. User contact goes through the callbacks in
// stimulus_prompts, and the functions at the end supply the framework's screen versions.
constexpr double SSW_SECONDS = 0.001;
constexpr double SSW_LOW = 125.0, SSW_HIGH = 5657.0;
constexpr std::size_t NAME_CHARS = 42;

int16_t clip16(double v)
{
    // The range is symmetric, so a generated sample can be negated without overflow.
    return int16_t(round_to_int(std::clamp(v, -32767.0, 32767.0)));
}

}  // namespace

int make_sweep(std::span<int16_t> buffer, int n, double f_lo, double f_hi, const stimulus_settings& s)
{
    n = std::clamp(n, 0, int(buffer.size()));
    const double R = s.rate, p = s.steepness;
    // The sweep runs an octave past f_hi if that stays below R/2. At 48000 Hz an f_hi of 5657
    // gives F = 11314.
    const double F = (f_hi > 0 && 2 * f_hi < R / 2) ? 2 * f_hi : R / 2;
    double phi = 0.0;
    for (int i = 0; i < n; ++i) {
        const double h = n > 1 ? F * i / (n - 1) : 0.0;
        double w;
        // The weight is 1/2 at a corner frequency and falls off faster for a larger p. h = 0 is
        // kept out of the division and gets weight 0.
        if (f_lo > 0 && h > 0) w = 1.0 / (std::pow(f_lo / h, p) + 1.0);
        else w = h > 0 ? 1.0 : 0.0;
        if (f_hi > 0) w = w / (std::pow(h / f_hi, p) + 1.0);
        // The phase is the running sum of the frequency steps, which keeps the sine continuous
        // while h changes from sample to sample.
        phi += 2.0 * M_PI * h / R;
        buffer[std::size_t(i)] = clip16(w * 32767.0 * std::sin(phi));
    }
    const std::size_t end = std::min(buffer.size(), std::size_t(std::max(s.length, 0)));
    for (std::size_t i = std::size_t(n); i < end; ++i) buffer[i] = 0;
    return n;
}

int make_noise(std::span<int16_t> buffer, int n, const stimulus_settings& s)
{
    n = std::clamp(n, 0, int(buffer.size()));
    if (n < 2) return 0;
    std::size_t m = 2;
    while (m < std::size_t(n)) m *= 2;
    // Uniform integers 0..32767 from the seed: the phases.
    std::mt19937 gen(s.noise_seed);
    std::uniform_int_distribution<int> draw(0, 32767);
    std::vector<float> x(m + 2, 0.0f);
    // x holds the half spectrum as (re, im) pairs for k = 0..m/2, hence m + 2 floats. The first
    // and last bins are real; the others get magnitude 1 and a random phase.
    x[0] = 1.0f;
    x[m] = 1.0f;
    for (std::size_t k = 1; k < m / 2; ++k) {
        const double theta = draw(gen) * 2.0 * M_PI / 32767.0;
        x[2 * k] = float(std::cos(theta));
        x[2 * k + 1] = float(std::sin(theta));
    }
    fsst(x.data(), m);
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        sum += x[std::size_t(i)];
        sum2 += double(x[std::size_t(i)]) * x[std::size_t(i)];
    }
    const double var = (sum2 - sum * sum / n) / n;
    const double sd = var > 0 ? std::sqrt(var) : 0.0;
    // Dividing by the measured deviation cancels the transform's own scale. Crest factor 4 gives a
    // deviation of about 8192; a flat signal or a crest factor of 0 or less gives silence.
    const double scale = sd > 0 && s.crest_factor > 0 ? 32767.0 / s.crest_factor / sd : 0.0;
    for (int i = 0; i < n; ++i) buffer[std::size_t(i)] = clip16(scale * x[std::size_t(i)]);
    return n;
}

int make_builtin_stimulus(const char* name, std::span<int16_t> buffer, const stimulus_settings& s)
{
    const int L = std::clamp(s.length, 0, int(buffer.size()));
    if (!name || !name[0]) {
        std::fill(buffer.begin(), buffer.begin() + L, int16_t(0));
        return L;
    }
    if (std::strcmp(name, "~lsw") == 0) return make_sweep(buffer, L, 0.0, 0.0, s);
    if (std::strcmp(name, "~ssw") == 0) {
        // 48 samples at 48000 Hz. make_sweep clears the rest up to L, but the value returned is
        // this short length.
        const int n = std::min(round_to_int(s.rate * SSW_SECONDS), L);
        if (n <= 0) return 0;
        return make_sweep(buffer, n, SSW_LOW, SSW_HIGH, s);
    }
    if (std::strcmp(name, "~bbn") == 0) return make_noise(buffer, L, s);
    if (std::strcmp(name, "~cal") == 0 && s.threshold_program) return L;
    return 0;
}

int load_stimulus(stimulus_state& st, const char* name_in, int T, const stimulus_settings& s,
                  const stimulus_prompts& prompts)
{
    // Without an ask callback the answer is no, so a mismatch in rate or length ends the load.
    auto ask = [&](const char* l1, const char* l2) { return prompts.ask ? prompts.ask(l1, l2) : 0; };
    const int L = std::max(s.length, 0);
    T = std::max(T, 0);
    const int invert = s.invert ? 1 : 0;
    char name[NAME_CHARS + 1];
    std::snprintf(name, sizeof name, "%s", name_in ? name_in : "");
    if (st.name == name && st.token == T && st.invert == invert) return T;  // already in place

    if (st.buffer.size() < std::size_t(std::max(L, T))) st.buffer.resize(std::size_t(std::max(L, T)), 0);
    std::span<int16_t> buf(st.buffer);
    int S;
    double rate;
    // The second test accepts silence when L is 0, where the returned length would look like an
    // unknown name. S is L even for "~ssw", whose zero tail belongs to the stimulus.
    if (make_builtin_stimulus(name, buf, s) != 0 || !name[0]) {
        S = L;
        rate = s.rate;
    } else {
        for (;;) {
            // The name is not empty on the first pass, so an empty one here was typed by the user
            // and cancels.
            if (!name[0] || (prompts.stop && prompts.stop())) {
                if (prompts.close) prompts.close();
                return 0;
            }
            long info = 0;
            // A result of 0 blocks is handled like a failed read. info is the length of the whole
            // file, which can exceed the L samples offered here.
            if (read_waveform_file(name, buf.first(std::size_t(L)), &rate, &info) >= 1) {
                S = int(std::min<long>(info, 1L << 30));
                break;
            }
            char line[NAME_CHARS + 48];
            std::snprintf(line, sizeof line, "stimulus file '%s' not found or open error.", name);
            if (!prompts.retype || !prompts.retype(line, "Please retype stimulus file name: ", name, sizeof name)) {
                if (prompts.close) prompts.close();
                return 0;
            }
            if (name[0] && make_builtin_stimulus(name, buf, s) != 0) {
                S = L;
                rate = s.rate;
                break;
            }
        }
        if (prompts.close) prompts.close();
        if (rate != s.rate &&
            !ask("Stimulus uses a different sampling rate", "Do you still wish to use this stimulus?"))
            return 0;
    }
    if (T < S) {
        if (!ask("The stimulus is longer than the token.", "Do you want to truncate the stimulus?"))
            return 0;
    } else if (S < T) {
        if (!ask("The stimulus is shorter than the token.", "Do you want to extend the stimulus with zeros?"))
            return 0;
        std::fill(buf.begin() + S, buf.begin() + T, int16_t(0));
    }
    if (invert) {
        const std::size_t n = std::size_t(std::min(S, L));
        // -32768 has no positive counterpart in 16 bits and becomes 32767.
        for (std::size_t i = 0; i < n && i < buf.size(); ++i) buf[i] = buf[i] == INT16_MIN ? INT16_MAX : int16_t(-buf[i]);
    }
    st.name = name;
    st.token = T;
    st.invert = invert;
    st.rate = rate;
    st.samples = S;
    if (prompts.changed) prompts.changed();
    return T;
}

// ---- the framework's prompts ------------------------------------------------
namespace {

int ask_box(const char* line1, const char* line2)
{
    return message_box(1, {line1, line2});
}

// The prompt area: the three text rows above the bottom of the screen.
int prompt_top() { return g_screen.screen_height - 4 * g_screen.row_height; }

void close_prompt()
{
    fill_rect(0, prompt_top(), g_screen.screen_width - 1, g_screen.screen_height - 1, g_screen.roles.background);
}

int retype_prompt(const char* line1, const char* line2, char* name, std::size_t size)
{
    // Clears what an earlier, longer message left in the prompt area.
    close_prompt();
    const int y = prompt_top() + g_screen.baseline_offset;
    const int x = g_screen.char_width;
    print_at(x, y, "%s", line1);
    print_at(x, y + g_screen.row_height, "%s", line2);
    // Editing works on a copy, so the caller's name stays as it was when the user gives up.
    char text[NAME_CHARS + 1];
    std::snprintf(text, sizeof text, "%s", name);
    // The field starts right behind line2, which assumes that characters are char_width wide.
    const int edit_x = x + g_screen.char_width * int(std::strlen(line2));
    int got = edit_field(edit_x, y + g_screen.row_height, int(NAME_CHARS), 0, ITEM_TEXT, text);
    if (got <= 0) return 0;
    // An entry of blanks becomes empty, which load_stimulus takes as a cancel.
    trim_right(text);
    std::snprintf(name, size, "%s", text);
    return 1;
}

}  // namespace

stimulus_prompts default_stimulus_prompts()
{
    stimulus_prompts p;
    p.ask = ask_box;
    p.retype = retype_prompt;
    p.close = close_prompt;
    p.changed = nullptr;
    p.stop = stop_requested;
    return p;
}
