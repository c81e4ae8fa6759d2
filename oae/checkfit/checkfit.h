// The probe-fit check ("checkfit") that every in-ear and cavity measurement
// runs first, the in-test menus around it, and the artifact meter with its
// limit keys that the TEOAE and DPOAE averaging share.
//
// Knows nothing of a program's shell: callers hand in their panes, forms and
// settings, so asobu's tests and arenk can all use it.  Everything runs on
// the program's one thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "framework/menu.h"

struct checkfit_rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // pixels, edges inside
    int fg = 15, bg = 0;                            // palette indices
};

// ---- artifact meter and limit keys ------------------------------------------
// The process-wide meter: the pane (the shell draws its "Artifact"/"Limit"
// boxes), the rejection limit and the current artifact level, both in mPa.
struct artifact_meter {
    checkfit_rect pane;
    double limit_mpa = 1;
    double level_mpa = 0;
};
extern artifact_meter g_meter;

constexpr double METER_MIN_LIMIT = 0.1;  // mPa: the limit keys stop here

// Full scale of the meter in mPa: ceil(max(level, limit) x 1.1 / 5) x 5, at
// least 5 (so an empty meter still has a scale).
double meter_full_scale(double level_mpa, double limit_mpa);

// Draws g_meter into its pane: the limit as "%4.*f mPa" (1 decimal below
// 100 mPa) 54 pixels right of the left edge on the lower row, the bar
// (light green on brown) from the left edge to level / full scale of the
// width and the limit mark (light red) at limit / full scale, below the
// line at bottom - 10.  Nothing when the pane is empty.
void meter_draw();

// The limit keys, with c the current level and s one hundredth of the full
// scale: Home 0.8 c, End c, Right/Left +-s, Ctrl-Right/Ctrl-Left +-10 s;
// other keys change nothing.  The limit stays at or above METER_MIN_LIMIT.
// Returns the new limit.
double meter_apply_limit_key(int key, double limit_mpa, double level_mpa);

// The end-row handler of the in-test menus and the measurement loops' key
// handler: applies a key with the 0x800 bit to g_meter, redraws the meter
// and returns 0 (keys without that bit are ignored, also 0).
int meter_limit_key(int key);

// The rejection threshold of a set in accumulator counts:
// sweeps x trunc(limit / 1000 x adsn x mpsn), in 64 bits (no wrap-around).
int64_t reject_threshold_counts(double limit_mpa, double adsn, double mpsn, int32_t sweeps);

// Peak counts of a sum of `sweeps` sweeps as an artifact level in mPa:
// peak / sweeps / (adsn x mpsn) x 1000; 0 for bad sensitivities.
double artifact_level_mpa(double peak_counts, int32_t sweeps, double adsn, double mpsn);

// ---- in-test menus --------------------------------------------------------------
// Runs an in-test menu: installs `idle` as idle handler, opens the rows at
// (x, y) and removes the handler when the box has closed.  Left and Right,
// which close a box, are limit keys here: they are applied to the meter and
// the menu opens again.  Returns open_menu's result (0 after Esc or Ctrl-C,
// 3 when the program is stopping).
int intest_menu_run(menu_item* rows, int x, int y, void (*idle)(int));

// Runs a form (patient information, options) with the idle handler
// suspended and reinstalled afterwards; returns 32 (Space: refresh).
int intest_run_form(int (*form)());

// The acquisition step of every idle handler and measurement loop: polls
// the engine; when a set is complete reads its first `count` sums into
// *out, restarts the engine for the next set and returns 1; else 0.
int intest_take_set(int32_t count, std::vector<int32_t>* out);

// Elapsed-time helper on the framework's clock: `seconds` <= 0 never runs out.
struct intest_timer {
    int64_t start_ms = 0;
    double seconds = 0;
};
void intest_timer_start(intest_timer& t, double seconds);
int intest_timer_expired(const intest_timer& t);

// ---- the probe-fit check ----------------------------------------------------------
enum : int {
    CHECKFIT_MENU_TEOAE = 0,  // "&Continue", "& Refresh", "Patient &Info...", "&Options..."
    CHECKFIT_MENU_PROBE = 1,  // as above, then "&Test" (disabled) and "&File"
    CHECKFIT_MENU_HEARING = 2,  // "&Continue", "Space& Refresh", "Patient &Info...",
                                // "&Options...", "&Test..." (enabled by test_enabled)
};
enum : int {
    CHECKFIT_FAILED = -1,     // the engine could not be prepared or started
    CHECKFIT_STOPPED = 0,     // Esc, Ctrl-C or the program stopping
    CHECKFIT_CONTINUE = 1,    // "&Continue" (or the check timer's "C")
    CHECKFIT_FILE = 2,        // "&File": continue in file mode
    CHECKFIT_TEST = 3,        // "&Test..." of CHECKFIT_MENU_HEARING
};

struct checkfit_setup {
    int menu = CHECKFIT_MENU_TEOAE;
    bool test_enabled = false;    // CHECKFIT_MENU_HEARING: "&Test..." can be chosen
    int x = 0, y = 0;             // top-left corner of the menu
    int32_t size = 0;             // samples of one sweep (one sub-buffer)
    int32_t sweeps = 1;           // sweeps per set (the check sweeps)
    int32_t skip = 0;             // sweeps skipped at the start of every set (0: none)
    double rate = 0;              // Hz; becomes the rate the device runs at
    double check_seconds = 0;     // the check timer: types "C" when it runs out; 0 off
    double refresh_seconds = 0;   // the refresh timer; 0 off
    int (*patient_form)() = nullptr;  // "Patient &Info..." (null: row disabled)
    int (*options_form)() = nullptr;  // "&Options..." (null: row disabled)
    // A set has come in: the sum of `sweeps` sweeps with its mean removed.
    void (*show)(std::span<const int32_t> response, int32_t sweeps) = nullptr;
    // The refresh action and timer: clear the plots (null: nothing).
    void (*refresh)() = nullptr;
};

// Runs the check: prepares the engine for one buffer of `size` samples and
// `sweeps` sweeps (after `skip` skipped ones) on one input channel (the caller has loaded and sent the
// check stimulus and set the attenuation), starts it and keeps it running
// from the idle handler while the menu waits; every complete set is read,
// the engine restarted, the mean removed (rounded half away from zero) and
// the set handed to `show`.  When the menu closes the engine is stopped.
// Returns one of CHECKFIT_*.
int checkfit_run(checkfit_setup& setup);

// Removes the mean of a sum in place (each sample minus the rounded mean).
void remove_mean(std::span<int32_t> values);

// ---- the display of asobu's checks ----------------------------------------------------
// What checkfit_show_fit draws and where.  A caller fills it before
// checkfit_run and passes checkfit_show_fit as `show`.
struct checkfit_display {
    checkfit_rect info;           // text pane of the five lines
    int first_line_y = 0;         // baseline of the first of them
    checkfit_rect response;       // waveform pane
    checkfit_rect spectrum;       // spectrum pane (empty: no spectrum)
    const char* stimulus_name = "";
    double attenuation_db = 0;
    double adsn = 1, mpsn = 1;    // counts per volt for one sweep; V/Pa
    int units = 1;                // 0 volts, 1 pascals
    double rate = 32000;
    int32_t shown_samples = 0;    // samples of the response drawn (0: all)
    double spectrum_khz = 8;
    int spectrum_db = 40;
};
extern checkfit_display g_checkfit_display;

// Stimulus statistics of a sum in volts at the A/D input.
struct checkfit_levels {
    double p2p = 0, rms = 0, min = 0, max = 0, dc = 0;
};
checkfit_levels checkfit_measure(std::span<const int32_t> sum, int32_t sweeps, double adsn);

// 20 log10(x), -800 for x below 1e-39.
double checkfit_db(double x);

// "value unit": volts (or pascals, volts / mpsn) in thousandths with 2
// decimals below 1, 1 below 10, else 0, and "mV" or "mPa".  Returns the
// decimals used; `text` gets e.g. "63.2mPa".
int checkfit_value_text(double volts, double mpsn, int units, char* text, int size);

// The `show` of asobu's checks: the five lines "Checking Microphone Fit
// ...", "Stimulus: ... Attenu: ...", "Measured Value: ...", "rms = ...",
// "min = ... max = ... dc = ...", the response over shown_samples with a time
// axis in ms, and its spectrum.
void checkfit_show_fit(std::span<const int32_t> response, int32_t sweeps);
