// The TEOAE test: set-up, the probe-fit check, the stimulus phase with its
// level loop and correction, the measurement with rejection and A/B
// alternation, the results and the saving of the data file.
//
// [SECTION] set-up and stimuli
// [SECTION] display
// [SECTION] check phase
// [SECTION] stimulus phase
// [SECTION] measurement
// [SECTION] the test
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "caldata/mic_transfer.h"
#include "caldata/plot.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "fileio/fileio.h"
#include "framework/form.h"
#include "framework/host.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/options.h"
#include "oae/shell/patient.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "oae/teoae/teoae_file.h"
#include "oae/teoae/teoae_work.h"
#include "signal/fft.h"
#include "signal/filter.h"
#include "signal/names.h"
#include "signal/stimulus.h"

// Runs a measurement as a chain of phases that share g_teo, the engine's stimulus buffers and the
// work vectors below. teoae_setup_work turns the settings into g_teo first; then the probe check,
// the stimulus phase and the measurement follow, with a way back from the second to the first. In
// the last two, send_sub_stimuli fills the outputs, take_sets fetches a complete set into g_raw,
// and combine_set splits it into a linear part and a residual. The stimulus phase steers level and
// correction with these, while the measurement adds accepted residuals alternately to A and B and
// writes the file. The teoae_show functions draw from g_teo.
teoae_work g_teo;

namespace {

// The list ends with a null pointer. Index 1, "On", is the value the code compares with when it
// asks whether the correction is active.
const char* const OFF_ON_NAMES[] = {"Off", "On", nullptr};
constexpr double DEFAULT_TARGET = 0.3162;  // V p-p at the microphone
// A factor of 100000 is 100 dB, the upper end of the range that apply_attenuation accepts.
constexpr double MAX_ATTEN_FACTOR = 100000;
// The automatic level loop raises the level by at most this much per set,
// so a probe that slipped out (nothing measured) is not answered with a
// jump to full level.
constexpr double MAX_LEVEL_STEP_DB = 10;
// The correction looks at the first 125 samples, fades them in and out over 25, transforms them
// with 512 points and changes 25 samples of the stimulus. Bins from 170 up stay zero, so at 44100
// Hz, with 86.1 Hz per bin, it acts up to about 14.6 kHz.
constexpr int CORR_TAPER = 25, CORR_SPAN = 125, CORR_N = 512, CORR_BINS = 170;

stimulus_state g_stim;
// g_raw holds the n sub-buffers of a set one after the other; g_res holds one sub-buffer's length
// of residual, which is filtered and windowed in place.
std::vector<int32_t> g_raw, g_res;
// It is cleared on entering the stimulus phase and then kept, because the measurement sends its
// stimuli with the correction found there.
std::vector<int32_t> g_corr(CORR_TAPER, 0);  // correction accumulator, stimulus counts
std::vector<float> g_stim_spectrum;          // first 125 samples of the stimulus, 512-point FFT

// The largest positive 24-bit sample, 8388607.
int32_t full_scale_counts() { return (1 << 23) - 1; }

// Volts p-p at the A/D input that fill it.
double full_scale_pp() { return 2.0 * full_scale_counts() / (g_teo.ad_sens > 0 ? g_teo.ad_sens : 1); }

// One text line of info_pane at baseline y (nothing below the pane).
void info_line_at(int y, const char* text) {
    if (y > info_pane.bottom) return;
    // Field width and colours are global to the screen, so they are saved here and put back below.
    // The text is padded to nearly the pane's width, which erases what a longer earlier line left
    // behind.
    const int saved = g_screen.field_width;
    g_screen.field_width = (info_pane.right - info_pane.left) / g_screen.char_width - 1;
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(info_pane.fg, info_pane.bg);
    print_at(info_pane.left + g_screen.char_width / 2, y, "%-*s", g_screen.field_width, text);
    set_colours(fg, bg);
    g_screen.field_width = saved;
}

// Line k from the bottom of info_pane (0 = the last).
void info_text_line(int line_from_bottom, const char* text) {
    info_line_at(info_pane.bottom - 4 - line_from_bottom * g_screen.baseline_offset, text);
}

}  // namespace

// ============================================================================
// [SECTION] set-up and stimuli
// ============================================================================
void teoae_setup_work(std::string* notes) {
    // Can run repeatedly: besides the start of a test, the options form calls it through
    // teoae_options_hook. It overwrites target and adjust from g_teoae, so a change made during
    // the test survives just because it is written to g_teoae too. The mode comes first, as the
    // size and sweep limits depend on its number of sub-buffers and weights. A null notes pointer
    // applies the limits without reporting them.
    teoae_work& w = g_teo;
    auto note = [&](const char* text) {
        if (notes) *notes += std::string(notes->empty() ? "" : "\n") + text;
    };
    w.mode = std::clamp<int>(g_teoae.mode.index, 0, TEOAE_MODES_COUNT - 1);
    const teoae_mode& m = teoae_mode_of(w.mode);
    w.rate = options_nearest_rate(std::max<int32_t>(g_teoae.rate, 1));
    int32_t size = std::max<int32_t>(g_teoae.size, 16);
    // The n sub-buffers share the engine's memory, so 65536 samples in a mode with 4 of them leave
    // 16384 for one. When the engine gives no maximum, the requested size stands.
    const int32_t most = engine.max_samples > 0 ? engine.max_samples / m.n : size;
    if (size > most) {
        size = most;
        char t[80];
        snprintf(t, sizeof t, "Buffer size limited to %d samples in mode \"%s\"", int(size), m.name);
        note(t);
    }
    w.size = size;
    w.sweeps = std::max<int32_t>(g_teoae.sweeps, 1);
    // Sweep counts are shorts in the data file: (linear weights) x sweeps and
    // pairs x sweeps must fit.
    const int wsum = std::max(teoae_linear_weight_sum(m), 1);
    // The product is formed in 64 bits so that a large setting can't overflow before it is
    // compared. With a weight sum of 6 the limit is 32767 / 6 = 5461 sweeps.
    if (int64_t(wsum) * w.sweeps > 32767) {
        w.sweeps = 32767 / wsum;
        note("Sweeps per set limited so that the file's sweep counts fit");
    }
    w.sets = std::max<int32_t>(g_teoae.sets, 1);
    if (int64_t(w.sets / 2) * w.sweeps > 32767) {
        // Runs after the sweep limit, so sweeps is between 1 and 32767 and the quotient is at
        // least 1. With 100 sweeps per set it gives 654 sets: 327 pairs and 32700 summed sweeps.
        w.sets = 2 * (32767 / w.sweeps);
        note("Sweep sets limited so that the file's sweep counts fit");
    }
    const double span_ms = double(size) * 1000.0 / w.rate;
    // Times in milliseconds become sample numbers, cut to whole samples: 5 ms at 44100 Hz is 220.
    // They are first held within the buffer's length, so neither end can lie beyond it.
    w.win_start = int32_t(std::clamp<double>(g_teoae.time1, 0, span_ms) * w.rate / 1000);
    w.win_end = int32_t(std::clamp<double>(g_teoae.time2, 0, span_ms) * w.rate / 1000);
    w.win_ramp = std::max<int32_t>(1, int32_t(g_teoae.ramp * w.rate / 1000));
    g_meter.limit_mpa = std::max<double>(g_teoae.limit, METER_MIN_LIMIT);
    float mic = g_system.mp_sensitivity > 0 ? g_system.mp_sensitivity : 1.0f;
    // The sensitivity is handed over by address, and mic_sens is taken from it after the call
    // rather than from the setting.
    load_mic_transfer(g_system.mp_transfer, int(w.rate), int(size), &mic);
    w.mic_sens = mic > 0 ? mic : 1;
    w.ad_sens = g_system.ad_sensitivity > 0 ? g_system.ad_sensitivity : 1;
    w.target = g_teoae.target > 0 ? g_teoae.target : DEFAULT_TARGET;
    // full_scale_pp reads g_teo.ad_sens, so this test must stay below the line that sets it.
    if (w.target > full_scale_pp()) {
        w.target = full_scale_pp();
        note("Target limited to the microphone's full scale");
    }
    w.units = g_system.display_units.index == 0 ? 0 : 1;
    // A setting other than 'A' counts as manual, so an unknown character can't start the level
    // loop.
    w.adjust = g_teoae.adjust == 'A' ? 'A' : 'M';
    w.correction.names = OFF_ON_NAMES;
    w.view_start = 0;
    w.view_len = size;
    const float cut[2] = {g_teoae.hpf1, g_teoae.hpf2};
    if (dsp_is_on()) set_response_filters(DESIGN_BESSEL, 3, cut, w.rate);
}

// Opening and closing the options form rerun the whole set-up silently. After a subform just the
// rate is brought up to date, so the remaining values wait until the form closes.
void teoae_options_hook(int phase) {
    if (phase == OPTIONS_OPENING || phase == OPTIONS_CLOSED) teoae_setup_work(nullptr);
    else if (phase == OPTIONS_SUBFORM_CLOSED) g_teo.rate = options_nearest_rate(g_teoae.rate);
}

namespace {

// Loads `name` for one sub-buffer; the samples go to engine.stim_source.
int load_teoae_stimulus(const char* name) {
    // Returns 0 on success and 1 when nothing was loaded. The source buffer alone is filled here;
    // the caller must follow with apply_attenuation before the sub-stimuli are built, since they
    // are made from the attenuated copy.
    stimulus_settings s;
    s.rate = g_teo.rate;
    s.length = g_teo.size;
    g_stim = stimulus_state{};  // another rate or size must not reuse the last load
    if (load_stimulus(g_stim, name, g_teo.size, s, default_stimulus_prompts()) <= 0) return 1;
    engine.stimulus_length = g_teo.size;
    // A stimulus shorter than the sub-buffer is followed by zeros, so samples of an earlier,
    // longer one can't remain.
    for (int32_t i = 0; i < g_teo.size; ++i)
        engine.stim_source[size_t(i)] = size_t(i) < g_stim.buffer.size() ? g_stim.buffer[size_t(i)] : 0;
    const char* base = strrchr(name, '/');
    g_teo.stimulus_name = base ? base + 1 : name;
    return 0;
}

// The stimulus spectrum the correction divides by: the first 125 samples of
// the stimulus as played (after attenuation), so that one correction step
// removes a fixed share of the residual whatever the attenuation.
void transform_correction_stimulus() {
    // The real transform works in place and returns 257 complex bins as pairs, which takes 514
    // floats. The vector starts at zero, so the 125 samples are padded to 512.
    g_stim_spectrum.assign(CORR_N + 2, 0.0f);
    for (int i = 0; i < CORR_SPAN && i < g_teo.size; ++i) g_stim_spectrum[size_t(i)] = engine.stim_scaled[size_t(i)];
    fast(g_stim_spectrum.data(), CORR_N);
}

// Sets the attenuation for the current mode: the factor is at least the
// mode's largest stimulus factor m, so that m x the attenuated stimulus fits
// 16 bits.  Returns 1 when it was limited.
int apply_attenuation(double db) {
    // Leaves the attenuation really used in atten_factor and atten_db, which can differ from the
    // request. For a mode with m = 3, a request of 6 dB is a factor of about 2 and is raised to 3,
    // or 9.5 dB.
    teoae_work& w = g_teo;
    const teoae_mode& m = teoae_mode_of(w.mode);
    double f = set_attenuation(db);
    // Outside 0 ... 100 dB the attenuation is held at the end.
    w.atten_limited = !(db >= 0 && db <= 100);
    if (f < m.m) {
        f = m.m;
        set_attenuation(20 * std::log10(double(m.m)));
        w.atten_limited = 1;
    }
    w.atten_factor = f;
    w.atten_db = 20 * std::log10(f);
    // This produces the attenuated samples that the transform on the next step reads, so the two
    // can't be exchanged.
    attenuate_stimulus(f);
    transform_correction_stimulus();
    return w.atten_limited;
}

// Builds the n sub-stimuli of both outputs in 32 bits and sends them;
// `n_sub` 1 and factors {1}, {0} for the check.
int send_sub_stimuli(const teoae_mode& m, bool corrected) {
    const int32_t size = g_teo.size;
    // The attenuated stimulus is copied before the loops and put back after them, so the next call
    // starts again from the plain stimulus.
    std::vector<int16_t> one(engine.stim_scaled.begin(), engine.stim_scaled.begin() + size);
    int rc = 0;
    for (int c = 0; c < 2; ++c) {
        const int* fac = c == 0 ? m.ch1 : m.ch2;
        for (int j = 0; j < m.n; ++j)
            for (int32_t i = 0; i < size; ++i) {
                int64_t v = int64_t(fac[j]) * one[size_t(i)];
                v = std::clamp<int64_t>(v, -32768, 32767);
                // The 16-bit value goes into the upper half of a 32-bit word: a sample of 1000
                // with factor -3 becomes -3000 x 65536. The sub-stimuli lie one after another, the
                // j-th starting at j x size.
                engine.stim_wide[size_t(j) * size + size_t(i)] = int32_t(v * 65536);
            }
        // Mode 3 on output 1: the correction comes off the compensating
        // (fourth) sub-stimulus, after all of them were built.
        if (c == 0 && corrected && m.n == 4 && m.ch1[3] == -3)
            for (int i = 0; i < CORR_TAPER && i < size; ++i) {
                const size_t k = size_t(3) * size + size_t(i);
                // The correction is in 16-bit counts, so it is shifted up by the same 65536. The
                // subtraction is done in 64 bits and then clamped, because wrapping around would
                // turn a loud sample into its opposite.
                const int64_t v = int64_t(engine.stim_wide[k]) - int64_t(g_corr[size_t(i)]) * 65536;
                engine.stim_wide[k] = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
            }
        const int r = send_stimulus(c, m.n, true, 1.0f);
        // A failure on one output does not keep the other from being sent; the last error is
        // returned.
        if (r != 0) rc = r;
    }
    std::copy(one.begin(), one.end(), engine.stim_scaled.begin());
    return rc;
}

// Prepares and starts the engine for n sub-buffers; 0 when running.
int start_sets(int n, int32_t sweeps, int skip) {
    // The engine is stopped before the buffers are laid out again and started once the preparation
    // has worked. A set already under way is lost, which the callers want when the stimulus has
    // changed.
    dsp_run(1);
    if (prepare_acquisition(2, n * g_teo.size, skip, 0, sweeps, &g_teo.rate) != 0) return 1;
    return dsp_run(0) < 0 ? 1 : 0;
}

// A complete set of `count` samples: read, engine restarted, each of the
// `n` sub-buffers' mean removed.  1 when a set was read.
int take_sets(int n) {
    // Does not wait: without a complete set it returns 0 at once, so it can be polled from the
    // menu's idle handler and from the measuring loop. Each sub-buffer loses its own mean before
    // the parts are weighted, so an offset differing between them does not enter the combinations.
    if (!intest_take_set(n * g_teo.size, &g_raw)) return 0;
    for (int j = 0; j < n; ++j)
        remove_mean(std::span<int32_t>(g_raw).subspan(size_t(j) * g_teo.size, size_t(g_teo.size)));
    return 1;
}

// Forms both combinations of g_raw into g_teo.linear and g_res.
void combine_set() {
    // Both targets are set to the current size and cleared first, so a changed buffer size takes
    // effect with the next set.
    const teoae_mode& m = teoae_mode_of(g_teo.mode);
    g_teo.linear.assign(size_t(g_teo.size), 0);
    g_res.assign(size_t(g_teo.size), 0);
    teoae_combine(m, g_raw, g_teo.size, g_teo.linear, g_res);
}

// Measures the combination made by the last combine_set. The sum holds weight sum x sweeps
// responses, and passing that count scales the result to one response at stimulus level.
double linear_pp_volts() {
    const teoae_mode& m = teoae_mode_of(g_teo.mode);
    const int wsum = std::max(teoae_linear_weight_sum(m), 1);
    const checkfit_levels l = checkfit_measure(g_teo.linear, wsum * g_teo.sweeps, g_teo.ad_sens);
    return l.p2p;
}

}  // namespace

// ============================================================================
// [SECTION] display
// ============================================================================
namespace {
plot_panel panel_of(const pane& p, int fg) { return {p.left, p.top, p.right, p.bottom, fg, p.bg}; }

// A second trace over the waveform just drawn in `p`, on its scale.
void overlay_trace(const plot_panel& p, const std::vector<int32_t>& v, int32_t sweeps, int colour) {
    // Relies on g_plot.full_scale as the preceding plot_sum_waveform left it, so it must follow
    // that call directly. With nothing plotted there is no scale, and no trace is drawn.
    if (v.empty() || !(g_plot.full_scale > 0)) return;
    const double unit = g_plot.units == UNITS_PASCALS ? 1000 / (g_plot.mpsn > 0 ? g_plot.mpsn : 1) : 1000;
    // Converts a summed count to millivolts, or to millipascals when pascals are shown. At 10000
    // counts per volt and 100 sweeps, a sum of 2000000 is 2000 mV.
    const double k = unit / (std::max(sweeps, 1) * (g_plot.adsn > 0 ? g_plot.adsn : 1));
    const int height = p.bottom - p.top, width = p.right - p.left, centre = (p.top + p.bottom) / 2;
    int px = 0, py = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const int x = p.left + 1 + int(double(i) * width / double(v.size()));
        // The full scale covers the whole height, so in a pane 200 pixels high with a full scale
        // of 4, a value of 1 lies 50 pixels above the centre. Screen rows grow downward, hence the
        // minus sign.
        const double y = centre - double(v[i]) * k * height / g_plot.full_scale;
        const int yi = int(std::clamp(y, double(p.top), double(p.bottom)));
        if (i > 0) draw_line(px, py, x, yi, colour);
        px = x;
        py = yi;
    }
    flush_lines();
}
}  // namespace

// Also serves the file viewer, which passes the reference record with its own sweep count; the
// test passes the loaded stimulus as one sweep. With null or no values just the name is drawn. The
// caller's plot panel is put back at the end, since g_plot is shared by the plots on the screen.
void teoae_show_stimulus(const int32_t* values, int32_t count, int32_t sweeps, const char* name) {
    const pane& p = stimulus_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
    plot_panel* old = g_plot.panel;
    // Static, because g_plot keeps their addresses while drawing and they must not vanish with a
    // stack frame.
    static plot_panel wave, detail;
    wave = panel_of(p, p.fg);
    // The top text row is left free for the stimulus name.
    wave.top += g_screen.row_height;
    g_plot.panel = &wave;
    g_plot.rate = int(g_teo.rate);
    set_plot_scaling(g_teo.ad_sens, g_teo.mic_sens);
    if (values && count > 0) plot_sum_waveform(std::max(sweeps, 1), values, size_t(count), 1);
    char text[64];
    snprintf(text, sizeof text, "Stim: %.40s", name ? name : "");
    text_out(p.left + 4, p.top + g_screen.baseline_offset, text, p.fg, p.bg);
    if (values && count > 0) {
        static response_spectrum s;
        const size_t n = response_spectrum_of_sum(std::span<const int32_t>(values, size_t(count)),
                                                  std::max(sweeps, 1), g_teo.rate, float(g_teo.ad_sens),
                                                  float(g_teo.mic_sens), &s);
        // A sum that yields no spectrum leaves the detail pane as it was.
        if (n > 0) {
            detail = panel_of(stimulus_detail_pane, stimulus_detail_pane.fg);
            set_plot_spectrum(s.power.data(), int(n), int(g_teo.rate));
            g_plot.panel = &detail;
            plot_spectrum(g_teoae.fft_khz, g_teoae.fft_db, 0, stimulus_detail_pane.fg, 0);
        }
    }
    g_plot.panel = old;
}

// The number is padded to three places, so "  8%" fully covers an earlier "100%" without the pane
// being cleared.
void teoae_show_stability(double percent) {
    const pane& p = stimulus_pane;
    char text[16];
    snprintf(text, sizeof text, "%3.0f%%", percent);
    text_out(p.right - 40, p.bottom - g_screen.baseline_offset, text, p.fg, p.bg);
}

// Recomputes the figures from the sums in g_teo and then draws text, traces and spectra. It does
// not clear the response pane; callers that move the view do that first. Results that are not
// valid leave the text lines alone, and without sums nothing is plotted.
void teoae_show_results() {
    teoae_work& w = g_teo;
    w.results = teoae_compute(w.a, w.b, w.win_start, w.win_end, w.summed_sweeps, w.ad_sens, w.mic_sens,
                              w.rate);
    const teoae_results& r = w.results;
    char line[120];
    if (r.valid) {
        snprintf(line, sizeof line, "Echo: %5.1lf dB SPL  Noise: %5.1lf dB SPL", r.echo, r.noise);
        info_text_line(1, line);
        snprintf(line, sizeof line, "Repro: %4.1f%%  (%4.1f | %4.1f %4.1f %4.1f %4.1f)", r.repro, r.band[0],
                 r.band[1], r.band[2], r.band[3], r.band[4]);
        info_text_line(0, line);
    }
    if (w.a.empty() || w.summed_sweeps < 1) return;

    // A and B from view_start for view_len samples.
    const int32_t start = std::clamp<int32_t>(w.view_start, 0, w.size - 1);
    const int32_t len = std::clamp<int32_t>(w.view_len, 1, w.size - start);
    std::vector<int32_t> va(static_cast<size_t>(len)), vb(static_cast<size_t>(len));
    for (int32_t i = 0; i < len; ++i) {
        // The plot code takes 32-bit values while the sums are 64 bits wide; they are held at the
        // ends of the range instead of wrapping round.
        va[size_t(i)] = int32_t(std::clamp<int64_t>(w.a[size_t(start + i)], INT32_MIN, INT32_MAX));
        vb[size_t(i)] = int32_t(std::clamp<int64_t>(w.b[size_t(start + i)], INT32_MIN, INT32_MAX));
    }
    plot_panel* old = g_plot.panel;
    set_plot_scaling(w.ad_sens, w.mic_sens);
    g_plot.units = w.units;
    g_plot.rate = int(w.rate);
    const pane& rp = response_pane;
    static plot_panel upper, lower;
    const double t0 = start * 1000.0 / w.rate, span = len * 1000.0 / w.rate;
    // Split view gives A and B a half of the pane each. Otherwise B is laid over A using A's
    // scale, so a difference in height between the two traces is a real one.
    if (w.split) {
        const int mid = (rp.top + rp.bottom) / 2;
        upper = {rp.left, rp.top, rp.right, mid, COLOR_LIGHT_GREEN, rp.bg};
        lower = {rp.left, mid + 1, rp.right, rp.bottom, COLOR_YELLOW, rp.bg};
        g_plot.panel = &upper;
        plot_sum_waveform(w.summed_sweeps, va.data(), va.size(), 1);
        text_out(rp.left + 60, rp.top + g_screen.baseline_offset, "A", upper.fg, rp.bg);
        g_plot.panel = &lower;
        plot_sum_waveform(w.summed_sweeps, vb.data(), vb.size(), 1);
        text_out(rp.left + 60, mid + 1 + g_screen.baseline_offset, "B", lower.fg, rp.bg);
        label_x_axis(1, "ms", t0, span);
    } else {
        upper = {rp.left, rp.top, rp.right, rp.bottom, COLOR_LIGHT_GREEN, rp.bg};
        g_plot.panel = &upper;
        plot_sum_waveform(w.summed_sweeps, va.data(), va.size(), 1);
        overlay_trace(upper, vb, w.summed_sweeps, COLOR_YELLOW);
        text_out(rp.left + 60, rp.top + g_screen.baseline_offset, "A", COLOR_LIGHT_GREEN, rp.bg);
        text_out(rp.left + 60 + 2 * g_screen.char_width, rp.top + g_screen.baseline_offset, "B", COLOR_YELLOW,
                 rp.bg);
        label_x_axis(1, "ms", t0, span);
    }

    // Spectra of A and B.
    static response_spectrum sa;
    static plot_panel sp;
    sp = panel_of(spectrum_pane, COLOR_LIGHT_GREEN);
    g_plot.panel = &sp;
    int mode = 0;
    // The spectra cover the whole of A and B, not just the part in view. The one result structure
    // is reused, so A must be drawn before B is computed.
    for (const std::vector<int64_t>* s : {&w.a, &w.b}) {
        std::vector<int32_t> v(s->size());
        for (size_t i = 0; i < v.size(); ++i) v[i] = int32_t(std::clamp<int64_t>((*s)[i], INT32_MIN, INT32_MAX));
        const size_t n = response_spectrum_of_sum(v, w.summed_sweeps, w.rate, float(w.ad_sens),
                                                  float(w.mic_sens), &sa);
        if (n == 0) break;
        set_plot_spectrum(sa.power.data(), int(n), int(w.rate));
        plot_spectrum(g_teoae.fft_khz, g_teoae.fft_db, 0, mode == 0 ? COLOR_LIGHT_GREEN : COLOR_YELLOW, mode);
        mode = 1;
    }
    g_plot.panel = old;
}

// ============================================================================
// [SECTION] check phase
// ============================================================================
namespace {

// Wipes the inside of the response pane and leaves its frame. It has no arguments so that it can
// serve as the refresh callback of the probe check as well.
void refresh_plot() {
    const pane& p = response_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
}

// Returns the result of the check; a stimulus that can't be loaded counts as a stop. The stimulus
// must be attenuated and sent before checkfit_run, which is given settings and callbacks but no
// stimulus samples.
int check_phase() {
    if (load_teoae_stimulus(g_teoae.checkfit) != 0) return CHECKFIT_STOPPED;
    // A single sub-stimulus with factor 1 on the first output and 0 on the second, so the second
    // output stays silent.
    static const teoae_mode check_mode = {"check", 1, {1}, {0}, {1}, {1}, 1, 1};
    const int saved_mode = g_teo.mode;
    g_teo.mode = 0;  // one sub-buffer, factor 1
    // The mode is switched just for this call, because apply_attenuation reads it from g_teo.
    // Otherwise a mode with a large factor would force more attenuation on a check that plays the
    // stimulus once.
    apply_attenuation(g_teo.atten_db);
    g_teo.mode = saved_mode;
    send_sub_stimuli(check_mode, false);
    {
        std::vector<int32_t> shown(engine.stim_source.begin(), engine.stim_source.begin() + g_teo.size);
        teoae_show_stimulus(shown.data(), g_teo.size, 1, g_teo.stimulus_name.c_str());
    }
    checkfit_display& d = g_checkfit_display;
    d.info = {info_pane.left, info_pane.top, info_pane.right, info_pane.bottom, info_pane.fg, info_pane.bg};
    // The patient lines are drawn here, and the height they return tells the check where its own
    // text may begin.
    d.first_line_y = show_patient_lines();
    d.response = {response_pane.left, response_pane.top, response_pane.right, response_pane.bottom,
                  response_pane.fg, response_pane.bg};
    d.spectrum = {spectrum_pane.left, spectrum_pane.top, spectrum_pane.right, spectrum_pane.bottom,
                  spectrum_pane.fg, spectrum_pane.bg};
    // A borrowed pointer: it stays good as long as g_teo.stimulus_name is not assigned again.
    d.stimulus_name = g_teo.stimulus_name.c_str();
    d.attenuation_db = g_teo.atten_db;
    d.adsn = g_teo.ad_sens;
    d.mpsn = g_teo.mic_sens;
    d.units = g_teo.units;
    d.rate = g_teo.rate;
    // The part before the response window is shown, but at least an eighth of the buffer: 256
    // samples for a size of 2048 and a window starting at 110.
    d.shown_samples = std::max(g_teo.win_start, g_teo.size / 8);
    d.spectrum_khz = g_teoae.fft_khz;
    d.spectrum_db = g_teoae.fft_db;

    checkfit_setup s;
    s.menu = CHECKFIT_MENU_TEOAE;
    s.x = count_pane.left;
    s.y = count_pane.top;
    s.size = g_teo.size;
    s.sweeps = std::max<int32_t>(g_teoae.chk_swps, 1);
    s.rate = g_teo.rate;
    s.check_seconds = g_dpoae.checkfit_time;
    s.refresh_seconds = g_system.refresh;
    s.patient_form = patient_form;
    s.options_form = options_teoae_form;
    s.show = checkfit_show_fit;
    s.refresh = refresh_plot;
    const int r = checkfit_run(s);
    if (r == CHECKFIT_FAILED) { const dsp_report rep = dsp_last_report(); message_box(0, {"The check could not start:", rep.line1, rep.line2}); }
    return r;
}

}  // namespace

// ============================================================================
// [SECTION] stimulus phase
// ============================================================================
namespace {

// Tells Continue from Esc, since both close the menu; it is cleared before the menu runs.
int g_stim_continue = 0;
intest_timer g_stim_refresh;
// Baseline of the "Target Value" line, just under the patient data. The measurement uses it again
// to find which of these lines to erase.
int g_stim_first_y = 0;

// Volts divided by the microphone sensitivity give pascals, and 2e-5 Pa is the reference for 0 dB
// SPL. The default target of 0.3162 V at 1 V per pascal shows as 84.0 dB.
void value_line(int y, const char* label, double volts) {
    char value[40], line[120];
    checkfit_value_text(volts, g_teo.mic_sens, g_teo.units, value, sizeof value);
    snprintf(line, sizeof line, "%s%5.1lf dB ppSPL = %s ", label, checkfit_db(volts / g_teo.mic_sens / 2e-5),
             value);
    info_line_at(y, line);
}

// Must follow a change of attenuation, mode or size: it rebuilds the outputs from the attenuated
// stimulus and drops the set in progress, so the next set read belongs entirely to the new
// stimulus.
void restart_stimulus_sets() {
    const teoae_mode& m = teoae_mode_of(g_teo.mode);
    send_sub_stimuli(m, g_teo.correction.index == 1);
    start_sets(m.n, g_teo.sweeps, 1);
}

// One correction step (mode 3): the residual divided by the linear
// response, times the stimulus, gives the compensating stimulus's error.
void correction_step() {
    // Needs linear and g_res of the same set, before the residual is filtered, and the stimulus
    // spectrum made by the last apply_attenuation.
    std::vector<float> lin(CORR_N + 2, 0.0f), res(CORR_N + 2, 0.0f);
    for (int i = 0; i < CORR_SPAN && i < g_teo.size; ++i) {
        // The weight rises over the first 25 samples, is 1 up to sample 99 and falls over the last
        // 25: 0.4 at sample 10 and 0.6 at sample 110. Cutting off hard would spread energy over
        // the spectrum.
        const double t = i < CORR_TAPER ? double(i) / CORR_TAPER
                         : i < 100     ? 1.0
                                       : double(CORR_SPAN - i) / CORR_TAPER;
        lin[size_t(i)] = float(g_teo.linear[size_t(i)] * t);
        res[size_t(i)] = float(g_res[size_t(i)] * t);
    }
    fast(lin.data(), CORR_N);
    fast(res.data(), CORR_N);
    std::vector<float> out(CORR_N + 2, 0.0f);
    for (int k = 0; k < CORR_BINS; ++k) {
        const double lr = lin[2 * k], li = lin[2 * k + 1], rr = res[2 * k], ri = res[2 * k + 1];
        const double sr = g_stim_spectrum[2 * k], si = g_stim_spectrum[2 * k + 1];
        // The floor keeps the division defined in a bin where the linear response is empty.
        const double l2 = std::max(lr * lr + li * li, 1e-9);
        // 2 R S / L = 2 R S conj(L) / |L|^2
        const double pr = rr * sr - ri * si, pi = rr * si + ri * sr;
        out[2 * k] = float(2 * (pr * lr + pi * li) / l2);
        out[2 * k + 1] = float(2 * (pi * lr - pr * li) / l2);
    }
    fsst(out.data(), CORR_N);
    // The step is added to what earlier sets found, so the correction converges over several sets.
    // Fractions of a count are cut off, and the limit of 32767 keeps it in the range of a 16-bit
    // stimulus sample.
    for (int i = 0; i < CORR_TAPER; ++i)
        g_corr[size_t(i)] = int32_t(std::clamp<double>(g_corr[size_t(i)] + std::trunc(out[size_t(i)]), -32767, 32767));
}

// Runs while the menu waits for a key and returns at once when no set is ready. For a complete set
// it updates the correction, the residue, the plot and the value lines, and in automatic mode it
// sets a new level.
void stimulus_idle(int) {
    teoae_work& w = g_teo;
    if (intest_timer_expired(g_stim_refresh)) {
        refresh_plot();
        intest_timer_start(g_stim_refresh, g_system.refresh);
    }
    const teoae_mode& m = teoae_mode_of(w.mode);
    if (!take_sets(m.n)) return;
    combine_set();
    // Placed before the filter, because teoae_filter changes g_res in place and the correction
    // needs the residual as it was recorded.
    if (w.correction.index == 1) correction_step();
    teoae_filter(g_res, g_teoae.f1, g_teoae.f2, w.rate);
    w.residue = teoae_residue(g_res, w.rate, w.sweeps, w.ad_sens);
    // Until the first pair is complete, this last linear response is what the measurement compares
    // its sets with for stability.
    w.reference = w.linear;

    plot_panel* old = g_plot.panel;
    static plot_panel rp;
    rp = panel_of(response_pane, response_pane.fg);
    g_plot.panel = &rp;
    set_plot_scaling(w.ad_sens, w.mic_sens);
    g_plot.units = w.units;
    g_plot.rate = int(w.rate);
    const int wsum = std::max(teoae_linear_weight_sum(m), 1);
    const int32_t shown = std::max(w.win_start, w.size / 8);
    plot_sum_waveform(wsum * w.sweeps, w.linear.data(), size_t(std::min(shown, w.size)), 1);
    label_x_axis(1, "ms", 0, shown * 1000.0 / w.rate);
    g_plot.panel = old;

    const double measured = linear_pp_volts();
    const int b = g_screen.baseline_offset;
    value_line(g_stim_first_y, "Target Value: ", w.target);
    value_line(g_stim_first_y + b, "Measured Value: ", measured);
    {
        char value[40];
        checkfit_value_text(w.residue, w.mic_sens, w.units, value, sizeof value);
        char line[80];
        snprintf(line, sizeof line, "Atten: %5.1lf dB  Resid: %s ", w.atten_db, value);
        info_line_at(g_stim_first_y + 2 * b, line);
    }
    // Recomputed every set: a level brought back clears it.
    const double off_db = std::fabs(checkfit_db(measured / w.target));
    // The negated form also counts a difference that is not a number as off level.
    w.level_off = !(off_db <= g_teoae.tolerance);

    if (w.adjust == 'A' && measured > 0) {
        // Attenuation grows in proportion to the excess: factor 10 with 0.2 V measured for a
        // target of 0.1 V gives factor 20, or 26 dB. Without a measured signal the level is left
        // alone.
        double f = w.atten_factor * measured / w.target;
        const bool capped = f > MAX_ATTEN_FACTOR;
        f = std::min(f, MAX_ATTEN_FACTOR);
        // Ten decibels are a factor of 0.316, so a factor of 10 can fall to 3.16 at the lowest in
        // one set. Lowering the level has no such step limit.
        f = std::max(f, w.atten_factor * std::pow(10.0, -MAX_LEVEL_STEP_DB / 20));
        apply_attenuation(20 * std::log10(f));
        // Set after the call, which has just rewritten the flag. A capped factor is exactly 100 dB
        // and so passes there as within range.
        if (capped) w.atten_limited = 1;
        restart_stimulus_sets();
        if (!w.atten_limited || !w.level_off) info_text_line(0, "Stimulus level has been adjusted      ");
        else info_text_line(0, "Warning: Target level can't be reached");
    }
}

// Returning the Esc key closes the menu, and the flag set before it tells stimulus_phase that the
// user wants to go on.
int act_stim_continue(void**) {
    g_stim_continue = 1;
    return KEY_ESC;
}
int act_stim_refresh(void**) {
    refresh_plot();
    intest_timer_start(g_stim_refresh, g_system.refresh);
    return KEY_UP;
}
int act_stim_patient(void**) { return intest_run_form(patient_form); }
int act_stim_options(void**) {
    // A full copy, because the options form runs the set-up again on g_teo and the old values
    // would be gone when they are compared.
    const teoae_work before = g_teo;
    idle_fn saved = idle_handler();
    // With the idle handler off, no set is taken while mode and sizes are changing; it would be
    // cut up with the wrong layout.
    set_idle_handler(nullptr);
    options_teoae_form();
    const teoae_work& w = g_teo;
    if (w.mode != before.mode || w.size != before.size || w.sweeps != before.sweeps || w.rate != before.rate) {
        // Another mode or buffer: the stimulus for the new size, the
        // attenuation rule of the mode, and the acquisition set up again.
        if (w.size != before.size || w.rate != before.rate) load_teoae_stimulus(g_teoae.stimulus);
        // The old attenuation is asked for again, but a new mode may need more of it. It has to
        // come after the reload and before the restart, since each step uses the result of the one
        // before.
        apply_attenuation(w.atten_db);
        restart_stimulus_sets();
    }
    set_idle_handler(saved);
    return ' ';
}
int act_stim_toggle(void**) {
    g_teo.adjust = g_teo.adjust == 'A' ? 'M' : 'A';
    g_teoae.adjust = g_teo.adjust;  // kept when the set-up runs again
    return ' ';
}

// Shows the present target in three units and reads a new one as text. An entry that can't be read
// or exceeds the microphone's range is reported and the old target stays. The idle handler is off
// meanwhile so that no value lines are drawn while the box is open.
int act_set_target(void**) {
    idle_fn saved = idle_handler();
    set_idle_handler(nullptr);
    const pane& p = prompt_pane;
    const int b = g_screen.baseline_offset;
    const int top = p.top, bottom = p.top + 2 * g_screen.row_height + 8;
    const int boxed = push_box(p.left, top, p.right, bottom) != 0;
    fill_rect(p.left, top, p.right, bottom, p.bg);
    draw_frame(p.left, top, p.right, bottom, g_screen.roles.frame);
    const double t = g_teo.target;
    char line[120];
    snprintf(line, sizeof line, "Target p-p Stimulus = %.3fV, %.3fPas, %.1fdB SPL ", t, t / g_teo.mic_sens,
             checkfit_db(t / g_teo.mic_sens / 2e-5));
    text_out(p.left + 8, top + b + 2, line, p.fg, p.bg);
    const char* prompt = "Enter your value with units (V, Pas, dB): ";
    text_out(p.left + 8, top + 2 * b + 4, prompt, p.fg, p.bg);
    char text[21] = "";
    const int saved_width = g_screen.field_width;
    g_screen.field_width = 21;
    const int r = edit_field(p.left + 8 + int(strlen(prompt)) * g_screen.char_width, top + 2 * b + 4, 20, 0,
                             ITEM_TEXT, text);
    g_screen.field_width = saved_width;
    // The box is popped just when pushing it succeeded, which keeps the two calls in balance.
    if (boxed) pop_box();
    if (r > 0) {
        float v = 0;
        if (parse_target(text, float(g_teo.mic_sens), &v) != 0)
            message_box(0, {"Target not understood:", text, "Give a number above 0 with V, Pa or dB."});
        else if (v > full_scale_pp())
            message_box(0, {"Target above the microphone's full scale:", text});
        else
            g_teo.target = g_teoae.target = v;  // kept when the set-up runs again
    }
    set_idle_handler(saved);
    return ' ';
}

// Returns 1 continue, 0 stop, -1 back to the check.
int stimulus_phase() {
    // Enters with the attenuation that the check or an earlier round left in g_teo, and starts the
    // correction from zero.
    teoae_work& w = g_teo;
    if (load_teoae_stimulus(g_teoae.stimulus) != 0) return 0;
    std::fill(g_corr.begin(), g_corr.end(), 0);
    apply_attenuation(w.atten_db);
    {
        std::vector<int32_t> shown(engine.stim_source.begin(), engine.stim_source.begin() + w.size);
        teoae_show_stimulus(shown.data(), w.size, 1, w.stimulus_name.c_str());
    }
    restart_stimulus_sets();
    // restart_stimulus_sets returns nothing, so whether the engine runs is asked here.
    if (!dsp_is_on()) {
        { const dsp_report rep = dsp_last_report(); message_box(0, {"The stimulus phase could not start:", rep.line1, rep.line2}); }
        return 0;
    }
    fill_rect(info_pane.left + 1, info_pane.top + 1, info_pane.right - 1, info_pane.bottom - 1, info_pane.bg);
    g_stim_first_y = show_patient_lines();
    if (w.atten_limited) {
        // The mode's largest factor needs this much attenuation to fit.
        char line[80];
        snprintf(line, sizeof line, "Level limited: attenuation %.1f dB in mode %s", w.atten_db,
                 teoae_mode_of(w.mode).name);
        info_text_line(0, line);
    } else {
        info_text_line(0, "You can calibrate the stimulus, now...");
    }
    meter_draw();

    menu_item rows[] = {
        {"&Continue", nullptr, ITEM_ACTION, 0, 0, 1, act_stim_continue, nullptr},
        {"& Refresh", nullptr, ITEM_ACTION, 0, 0, 1, act_stim_refresh, nullptr},
        {"Patient &Info...", nullptr, ITEM_ACTION, 0, 0, 1, act_stim_patient, nullptr},
        {"&Options...", nullptr, ITEM_ACTION, 0, 0, 1, act_stim_options, nullptr},
        {"&Set Target...", nullptr, ITEM_ACTION, 0, 0, 1, act_set_target, nullptr},
        {"&Auto/Manual=", &w.adjust, ITEM_CHAR, 0, 0, 1, act_stim_toggle, nullptr},
        {"Co&rrection", &w.correction, ITEM_CHOICE, 3, 0, 1, nullptr, nullptr},
        {nullptr, nullptr, ITEM_ACTION, 0, 0, 0, nullptr, meter_limit_key},
    };
    g_stim_continue = 0;
    // Cleared before the menu because the idle handler sets it from the first complete set on;
    // Continue pressed before that gives no level warning.
    w.level_off = 0;
    intest_timer_start(g_stim_refresh, g_system.refresh);
    intest_menu_run(rows, count_pane.left, count_pane.top, stimulus_idle);
    if (stop_requested() || !g_stim_continue) {
        dsp_run(1);
        return 0;
    }
    if (w.level_off) {
        char line[60];
        snprintf(line, sizeof line, "by more than %.0f dB ppSPL", double(g_teoae.tolerance));
        const int yes = message_box(1, {"Warning: Measured level differs from target level", line,
                                        "Do you still want to continue"});
        if (!yes) {
            dsp_run(1);
            // A "no" leads back to the probe check, unless the program has been asked to stop,
            // when the test ends.
            return stop_requested() ? 0 : -1;
        }
    }
    // The engine is left running here; the measurement stops and restarts it itself in start_sets.
    return 1;
}

}  // namespace

// ============================================================================
// [SECTION] measurement
// ============================================================================
namespace {

// Text is padded to 14 characters, so a shorter count wipes out a longer one. Row 0 has its
// baseline one line below the pane's top, and extra shifts the lower group down as a block.
void count_line(int row, const char* text, int extra = 0) {
    const pane& p = count_pane;
    const int y = p.top + (row + 1) * g_screen.baseline_offset + extra;
    char t[40];
    snprintf(t, sizeof t, "%-14s", text);
    text_out(p.left + 4, y, t, p.fg, p.bg);
}

// The stimulus-phase lines ("Target Value", "Measured Value", "Atten")
// whose glyphs reach into the two results lines at the bottom of info_pane
// are erased when the measurement starts: at 800 x 600 "Atten:" sits half a
// line above "Echo:", and its upper half would stay beside the results.
void clear_stimulus_lines_under_results() {
    const pane& p = info_pane;
    const int b = g_screen.baseline_offset;
    // Top of the upper results line. With a pane bottom of 300, a line distance of 16 and a text
    // offset of 12 this is 267. A value line in a cell 16 high with its baseline at 265 covers 252
    // to 267, just touches it and is erased.
    const int results_top = p.bottom - 4 - b - g_screen.text_top_offset - 1;
    for (int k = 0; k < 3; ++k) {
        const int top = g_stim_first_y + k * b - g_screen.text_top_offset - 1;
        const int bottom = top + g_screen.text_cell_height - 1;
        if (bottom < results_top || top >= p.bottom) continue;
        fill_rect(p.left + 1, std::max(top, p.top + 1), p.right - 1, std::min(bottom, p.bottom - 1), p.bg);
    }
}

void clear_count_pane() {
    const pane& p = count_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
}

// Progress of one measurement. The number accepted equals 2 x pairs + half, where half is 1 while
// A holds one set more than B.
struct measure_state {
    int received = 0, accepted = 0, pairs = 0, half = 0;
    std::vector<int32_t> pending;  // the accepted set waiting in A for its partner
    std::vector<int32_t> last;     // the last set received (windowed residual)
    int clipped = 0;
};

// Maps a click in count_pane to its text line (0 = first), -1 outside.
int count_pane_line() {
    int x, y;
    mouse_position(&x, &y);
    const pane& p = count_pane;
    if (x < p.left || x > p.right || y < p.top || y > p.bottom) return -1;
    return (y - p.top) / g_screen.baseline_offset;
}

// Sets the flag but does not clear it, so one flag can collect the outcome for A and B together.
std::vector<int32_t> to32(const std::vector<int64_t>& v, int* clipped) {
    std::vector<int32_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] > INT32_MAX || v[i] < INT32_MIN) *clipped = 1;
        out[i] = int32_t(std::clamp<int64_t>(v[i], INT32_MIN, INT32_MAX));
    }
    return out;
}

// Runs from the creation of the working file to its final name. The loop draws results, takes at
// most one set and handles waiting keys in each round. It ends when the wanted pairs are in, on a
// stop, or when the engine has stopped.
void measure() {
    teoae_work& w = g_teo;
    const teoae_mode& m = teoae_mode_of(w.mode);
    // Two sets make a pair, so an odd count loses one: 5 sets give 2 pairs. A single set is raised
    // to one pair.
    const int32_t pairs_wanted = std::max<int32_t>(w.sets / 2, 1);

    // The data file: its final name now, written under "out.tok".
    std::string name;
    int counter = g_counters.teoae;
    if (auto_name("T", "TOK", &name, &counter) != 0) {
        message_box(0, {"No free TEOAE file name is left.", "The measurement does not start."});
        return;
    }
    teoae_writer out;
    // A leftover working file may be in the way, so a failed creation is tried once more after
    // removing it. Doing this before the engine starts saves the patient a test that could not be
    // stored.
    if (teoae_writer_open(out, TEOAE_WORKING_FILE) != 0) {
        remove(TEOAE_WORKING_FILE);
        if (teoae_writer_open(out, TEOAE_WORKING_FILE) != 0) {
            message_box(0, {"Can't create the data file", TEOAE_WORKING_FILE, "The measurement does not start."});
            return;
        }
    }

    w.a.assign(size_t(w.size), 0);
    w.b.assign(size_t(w.size), 0);
    w.summed_sweeps = 0;
    w.view_start = 0;
    w.view_len = w.size;
    w.stability_valid = 0;
    clear_stimulus_lines_under_results();
    clear_count_pane();
    count_line(0, "Space refresh");
    count_line(1, "-> or <- keys");
    count_line(2, "adjust reject");
    count_line(3, "Esc to stop");
    count_line(4, "Sweep Sets", 8);
    count_line(5, "Remaining", 8);
    char text[40];
    snprintf(text, sizeof text, "%5d (%2d)", int(pairs_wanted), int(w.sweeps));
    count_line(6, text, 8);
    count_line(7, "Accepted", 8);
    meter_draw();

    measure_state s;
    const int64_t started = screen_clock_ms();
    // stop_asked ends the loop at the next complete pair, stop_now at the next round; results_now
    // asks for a redraw without waiting for the timer.
    int stop_asked = 0, stop_now = 0, results_now = 0, shown_pairs = 0;
    intest_timer refresh;
    intest_timer_start(refresh, g_teoae.trefresh);
    int64_t last_clock = started;
    send_sub_stimuli(m, w.correction.index == 1);
    if (start_sets(m.n, w.sweeps, 1) != 0) {
        { const dsp_report rep = dsp_last_report(); message_box(0, {"The measurement could not start:", rep.line1, rep.line2}); }
        teoae_writer_close(out);
        remove(TEOAE_WORKING_FILE);
        return;
    }
    const int32_t ms = std::max<int32_t>(1, int32_t(w.rate / 1000));

    while (s.pairs < pairs_wanted) {
        if (stop_requested() || stop_now) break;
        // If A is waiting for its partner, the loop carries on until B has received a set, so a
        // normal stop loses no accepted set.
        if (stop_asked && !s.half) break;
        // Results every Trefresh seconds (0: whenever the clock moved), when
        // a pair has come in since they were last drawn; keys ask at once.
        const int64_t now = screen_clock_ms();
        const bool due = g_teoae.trefresh > 0 ? intest_timer_expired(refresh) : now != last_clock;
        if (s.pairs > 0 && ((due && s.pairs != shown_pairs) || results_now)) {
            teoae_show_results();
            intest_timer_start(refresh, g_teoae.trefresh);
            results_now = 0;
            shown_pairs = s.pairs;
        }
        last_clock = now;

        if (take_sets(m.n)) {
            s.received++;
            combine_set();
            // The order matters: the residue is taken from the filtered but unwindowed residual,
            // while the peak and the sums use the windowed one.
            teoae_filter(g_res, g_teoae.f1, g_teoae.f2, w.rate);
            w.residue = teoae_residue(g_res, w.rate, w.sweeps, w.ad_sens);
            teoae_window(g_res, w.win_start, w.win_end, w.win_ramp);
            const int64_t peak = teoae_peak(g_res, w.win_start, w.win_end);
            g_meter.level_mpa = artifact_level_mpa(double(peak), w.sweeps, w.ad_sens, w.mic_sens);
            // The limit is converted to counts of a sum over the set's sweeps, so the peak can be
            // compared without dividing it.
            const int64_t limit = reject_threshold_counts(g_meter.limit_mpa, w.ad_sens, w.mic_sens, w.sweeps);
            // Rejected sets are kept here too, so the 'd' key can show what was turned away.
            s.last = g_res;
            if (peak <= limit) {
                s.accepted++;
                // Acceptance drives the alternation, not arrival: if set 1 is accepted, 2 rejected
                // and 3 accepted, A gets set 1 and B gets set 3.
                std::vector<int64_t>& dst = s.half ? w.b : w.a;
                for (int32_t i = 0; i < w.size; ++i) dst[size_t(i)] += g_res[size_t(i)];
                if (!s.half) {
                    s.pending = g_res;
                    s.half = 1;
                } else {
                    s.half = 0;
                    s.pairs++;
                    w.summed_sweeps = s.pairs * w.sweeps;
                    snprintf(text, sizeof text, "%5d (%2d)", int(pairs_wanted - s.pairs), int(w.sweeps));
                    count_line(6, text, 8);
                    // The linear part of the set that completes the first pair becomes record 1.
                    // It is written now because the sums are added after the loop and must follow
                    // it.
                    if (s.pairs == 1) {
                        teoae_writer_reference(out, w.linear);
                        w.reference = w.linear;
                    }
                }
            }
            if (!w.reference.empty()) {
                // Before the first pair this compares with the last set of the stimulus phase,
                // afterwards with the set stored as the reference. The stretch before the window,
                // at least an eighth of the buffer, is used.
                w.stability = teoae_stability(w.linear, w.reference, std::max(w.win_start, w.size / 8));
                w.stability_valid = 1;
                teoae_show_stability(w.stability);
            }
            snprintf(text, sizeof text, "%d / %d", s.accepted, s.received);
            count_line(8, text, 8);
            meter_draw();
        }

        // Empties the key queue in each round, so several presses made during one set take effect
        // together.
        while (poll_key()) {
            const int k = get_key();
            if (k == KEY_ESC || k == KEY_BREAK) {
                // A second Esc (or Ctrl-C) ends at once, without the unpaired set.
                if (stop_asked || k == KEY_BREAK) stop_now = 1;
                stop_asked = 1;
            } else if (k == ' ') {
                if (s.pairs > 0) results_now = 1;
            } else if (k == 'd') {
                // Shows the last set alone in the response pane until the next redraw of the
                // results.
                if (s.pairs > 0 && !s.last.empty()) {
                    refresh_plot();
                    plot_panel* old = g_plot.panel;
                    static plot_panel rp;
                    rp = panel_of(response_pane, response_pane.fg);
                    g_plot.panel = &rp;
                    plot_sum_waveform(w.sweeps, s.last.data(), s.last.size(), 1);
                    g_plot.panel = old;
                }
            } else if (k == KEY_TAB) {
                w.view_start += ms;
                // Stepping past the end returns to the start. With the whole buffer in view that
                // happens on the first step, so Tab has no visible effect then.
                if (w.view_start + w.view_len >= w.size) w.view_start = 0;
                results_now = s.pairs > 0;
            } else if (k == KEY_SHIFT_TAB) {
                // At the start of the buffer the view can't go further back, and the key is passed
                // on to the artifact limit instead.
                if (w.view_start > 0) {
                    w.view_start = std::max(0, w.view_start - ms);
                    results_now = s.pairs > 0;
                } else {
                    meter_limit_key(k);
                }
            } else if (k == '+') {
                w.view_len = std::min(w.view_len + ms, w.size - w.view_start);
                results_now = s.pairs > 0;
            } else if (k == '-') {
                w.view_len = std::max(w.view_len - ms, 16);
                results_now = s.pairs > 0;
            } else if (k == MOUSE_LEFT) {
                const int line = count_pane_line();
                if (line == 0 && s.pairs > 0) results_now = 1;
                else if (line == 3) stop_asked = 1;
            } else {
                meter_limit_key(k);
            }
        }
        if (!dsp_is_on()) {  // the engine stopped: a device failure
            const dsp_report rep = dsp_last_report();
            message_box(0, {"The acquisition has stopped:", rep.line1, rep.line2});
            break;
        }
    }
    dsp_run(1);
    // Keeps the number of sets in A and B equal, which summed_sweeps assumes. It must be done
    // before the results are computed and the sums written.
    if (s.half && !s.pending.empty())  // an unpaired set leaves A
        for (int32_t i = 0; i < w.size; ++i) w.a[size_t(i)] -= s.pending[size_t(i)];
    clear_count_pane();

    // Without a complete pair there is no result, so the started file is deleted and no summary is
    // shown.
    if (s.pairs == 0) {
        teoae_writer_close(out);
        remove(TEOAE_WORKING_FILE);
        return;
    }
    // The duration is stored as a short, so it is held at 32767 seconds.
    const int seconds = int(std::min<int64_t>((screen_clock_ms() - started) / 1000, 32767));
    w.view_start = 0;
    w.view_len = w.size;
    teoae_show_results();

    teoae_file_header h;
    h.rate = w.rate;
    h.size = w.size;
    h.mode = w.mode;
    h.stimulus_pa = float(w.target / w.mic_sens);
    h.stability = float(w.stability);
    h.limit_mpa = float(g_meter.limit_mpa);
    h.residue_v = float(w.residue);
    h.duration_s = int16_t(seconds);
    const char* n = name.c_str();
    char t[40];
    // The date is read out of the automatic file name: two characters of the year, a letter for
    // the month and two of the day. A name beginning "05C17" gives " 3/17/05".
    snprintf(t, sizeof t, "%2d/%c%c/%c%c", n[2] - 'A' + 1, n[3], n[4], n[0], n[1]);
    h.date = t;
    snprintf(t, sizeof t, "%dx%d sweeps", s.pairs, int(w.sweeps));
    h.sweeps_text = t;
    // Counts paired sets, so an accepted set without a partner is not included: 45 pairs out of
    // 100 sets received read "90% (90/100)".
    snprintf(t, sizeof t, "%.0f%% (%d/%d)", 2.0 * s.pairs * 100 / std::max(s.received, 1), 2 * s.pairs,
             s.received);
    h.accept_text = t;
    int clipped = 0;
    const std::vector<int32_t> a32 = to32(w.a, &clipped), b32 = to32(w.b, &clipped);
    // Sums, index and close run in this order, and the file is closed even when a step before it
    // failed. The status of the close is tested as well.
    int rc = teoae_writer_sums(out, a32, b32, s.pairs);
    if (rc == 0) rc = teoae_writer_finish(out, h);
    const int rc_close = teoae_writer_close(out);
    if (rc != 0 || rc_close != 0) {
        message_box(0, {"Error writing the data file", TEOAE_WORKING_FILE, "The result is not saved."});
        set_data_file_name(DATA_NOT_SAVED);
        show_summary(seconds, h.date.c_str(), h.sweeps_text.c_str(), h.accept_text.c_str());
        return;
    }
    if (clipped) message_box(0, {"Warning: the sums exceeded 32 bits", "and were clipped in the data file."});

    // Answering no leaves the data in the working file, from which File > Save can still make a
    // named copy.
    const int yes = message_box(1, {"Save the file", n});
    if (yes) {
        // A file given this name meanwhile (another run in the same
        // directory) is never replaced: the next free name is taken.
        if (auto_name_keep(TEOAE_WORKING_FILE, "", "T", "TOK", &name, &counter) == FILEIO_OK) {
            raise_counter(&g_counters.teoae, counter + 1.0);
            write_counters();
            set_data_file_name(name.c_str());
        } else {
            message_box(0, {"Can't rename file!", TEOAE_WORKING_FILE, name.c_str(), "The result stays in out.tok."});
            set_data_file_name(DATA_NOT_SAVED);
        }
    } else {
        set_data_file_name(DATA_NOT_SAVED);
    }
    set_file_type(FILE_TYPE_TEOAE);
    show_summary(seconds, h.date.c_str(), h.sweeps_text.c_str(), h.accept_text.c_str());
}

}  // namespace

// ============================================================================
// [SECTION] the test
// ============================================================================
void teoae_test() {
    // Each exit before the loop leaves without a measurement. From the loop on, whichever phase
    // ends the test, the status word is cleared and the engine stopped at the bottom.
    if (init_sound_device() != 0) return;
    // One input channel: the whole memory for the sub-buffers.
    if (engine_set_response_channels(1) != 0) {
        message_box(0, {"Can't lay out the engine memory:", engine_client_message()});
        return;
    }
    lay_out_main_screen();
    show_status_word("TEOAE      ");
    std::string notes;
    teoae_setup_work(&notes);
    g_meter.pane = {meter_pane.left, meter_pane.top, meter_pane.right, meter_pane.bottom, meter_pane.fg,
                    meter_pane.bg};
    g_meter.level_mpa = 0;
    if (!notes.empty()) {
        // Up to three notes, one per line.
        std::vector<std::string> lines;
        size_t a = 0;
        while (a <= notes.size() && lines.size() < 3) {
            size_t e = notes.find('\n', a);
            if (e == std::string::npos) e = notes.size();
            lines.push_back(notes.substr(a, e - a));
            a = e + 1;
        }
        std::vector<const char*> p;
        for (auto& l : lines) p.push_back(l.c_str());
        message_box(0, int(p.size()), p.data());
    }
    clear_count_pane();
    // Saving stays off during the test; show_summary turns it on again once there is a result.
    set_file_save_enabled(0);
    // The check's attenuation is the starting level. It then lives on in g_teo, so the stimulus
    // phase begins where the check ended, and a return to the check keeps the level reached.
    g_teo.atten_db = g_teoae.chk_atten;
    meter_draw();

    // A negative result of the stimulus phase repeats the check, for instance to reseat the probe.
    // A 0 ends the test, and a 1 runs the measurement once and then ends it.
    for (;;) {
        if (check_phase() != CHECKFIT_CONTINUE) break;
        const int s = stimulus_phase();
        if (s < 0) continue;
        if (s > 0) measure();
        break;
    }
    show_status_word("           ");
    dsp_run(1);
}
