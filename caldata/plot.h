// Response and spectrum plots: waveforms of averaged responses, level
// spectra, the DPOAE result plot, and spectrum helpers (level at a
// frequency, peak and valley search).
//
// All drawing goes through framework/screen.h into the current panel
// (g_plot.panel), which the caller sets.  Levels are dB SPL; waveform values
// are shown in millivolts or millipascals ("display units").  One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct plot_panel {
    int left = 0, top = 0, right = 0, bottom = 0;  // pixels, both edges inside
    int fg = 15, bg = 0;                           // palette indices
};

enum : int { UNITS_VOLTS = 0, UNITS_PASCALS = 1 };

// Abscissa kinds of the result plot, in the order of the result settings.
enum : int {
    ABSCISSA_F2 = 0,  // "F2 frequency"
    ABSCISSA_F1,      // "F1 frequency"
    ABSCISSA_FD,      // "Fd frequency"
    ABSCISSA_L2,      // "L2 level"
    ABSCISSA_L1,      // "L1 level"
    ABSCISSA_L3,      // "L3 level"
    ABSCISSA_TRIAL,   // "Trial sweep"
    ABSCISSA_KINDS
};
extern const char* const abscissa_names[ABSCISSA_KINDS];

// Statistics of the last waveform, in display units (mV or mPa).
struct wave_stats {
    double mean = 0, rms = 0, max = 0, min = 0, p2p = 0;
};

struct plot_state {
    plot_panel* panel = nullptr;  // where the next plot goes

    // Display scaling (set by the test or calibration before plotting).
    double adsn = 3276.7;        // AD counts per volt
    double mpsn = 1;             // microphone volts per pascal
    int units = UNITS_PASCALS;   // "Display Units (V or Pa)"
    int rate = 32000;            // Hz: time ticks and spectrum bins

    // Kept between calls so a redraw can reuse the previous scale.
    double full_scale = 0;        // waveform peak-to-peak over the panel height, mV or mPa
    double tick_step = 0;         // waveform tick step, mV or mPa
    double pixels_per_sample = 0;
    int spectrum_top = 0;         // dB at the top of the last spectrum
    wave_stats stats;

    // Power spectrum (squared RMS pressure in units of (20 uPa)^2) of a
    // transform of length n: power[k] is bin k at k * rate / n, k = 0 .. n/2.
    std::vector<float> power;
    int power_n = 0;

    // Result plot.
    int min_ord = -40, max_ord = 80;   // "MinLevOrd", "MaxLevOrd", dB
    int min_abs = 10, max_abs = 100;   // "MinLevAbs", "MaxLevAbs", dB
    int min_oct = -2, max_oct = 4;     // "MinFrqOct", "MaxFrqOct", octaves re 1 kHz
    int series_colour[4] = {12, 9, 10, 13};
    int trial_counter = 0;             // points placed on a "Trial sweep" axis
    int last_x[4] = {}, last_y[4] = {};
    int area_left = 0, area_top = 0, area_right = 0, area_bottom = 0;
    int result_kind = ABSCISSA_F2;
    double axis_lo = 0, axis_hi = 1;   // abscissa range (octaves re 1 kHz, dB or trials)
};

extern plot_state g_plot;

// Sets adsn and mpsn for the following plots.
void set_plot_scaling(double adsn, double mpsn);
// Copies a power spectrum of `n / 2 + 1` bins of a length-n transform.
void set_plot_spectrum(const float* power, int n, int rate);

// ---- scale and tick rules ----------------------------------------------------
// Tick spacing in pixels for a step that is `x` pixels long.
double nice_step(double x);

struct full_scale_choice {
    double counts = 0;  // the count raised until the scale is reached
    double scale = 0;   // scale * counts: full scale in volts (before the unit factor)
    double full = 0;    // full scale in mV or mPa
    double step = 0;    // tick step in mV or mPa
};
// `scale`: volts per count; `counts`: the span to show, in counts.
full_scale_choice nice_full_scale(double scale, double counts);

// ---- drawing -------------------------------------------------------------------
// Full-scale label "%5.*f%s" at the top right of the panel; `value` in mV or mPa.
void label_y_scale(double value);
// Tick labels along the bottom of the panel for `span` units from `start`;
// `unit` ("ms", "kHz") at the right end.
void label_x_axis(int from_start, const char* unit, double start, double span);

// Waveform of a 32-bit sum of `sweeps` sweeps.  `rescale` picks a new full
// scale; otherwise the previous one is kept.
void plot_sum_waveform(int sweeps, const int32_t* values, size_t count, int rescale);
// Waveform of 16-bit samples (one sweep each), or with `spectrum_mode` a trace
// of levels in dB shown in a window `range_db` deep below 6 dB above the largest.
void plot_samples(const int16_t* values, size_t count, int rescale, int range_db,
                  int spectrum_mode);
// Level trace of g_plot.power from 0 to `range_khz` kHz in a window
// `range_db` deep.  `density` shows dB per Hz.  `mode` 0 clears the panel and
// draws the axes; 1 adds the trace to the last spectrum with its top level.
void plot_spectrum(double range_khz, int range_db, int density, int colour, int mode);

// One condition of the DPOAE result plot.
struct result_values {
    double f1 = 0, f2 = 0, fd = 0;  // Hz: primaries and the DP of interest
    double l1 = 0, l2 = 0, l3 = 0;  // dB: stimulus levels (l3: level at F3)
    double level[4] = {};           // dB: level at F1, at F2 (F3 when F1 == F2), DP, noise
    int sfoae = 0;                  // SFOAE format (sideband legend)
};
// `index`: the condition's number from 0; `group_index`: its place in its
// group (0 starts a new group, later points join the previous ones by lines);
// `points`: conditions x repeats (the "Trial sweep" axis length); `first`
// clears the panel and draws the axes.  Returns the x pixel of the point.
int result_point(const result_values& values, int index, int group_index, int points, int kind,
                 int first);

// ---- spectrum helpers (on g_plot.power) --------------------------------------------
// 10 log10 of the power at the bin nearest f; -400 outside bins 1 .. n/2.
double level_at(double f);
// Frequency of the largest (smallest) power between f_lo and f_hi, refined by
// a parabola through the neighbours.
double find_peak(double f_lo, double f_hi);
double find_valley(double f_lo, double f_hi);
