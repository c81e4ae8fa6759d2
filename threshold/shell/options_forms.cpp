// arenk's option forms: System (with I/O Sensitivity), Hearing (six
// sub-forms and three choices), Probe (with Calibration and Thevenin
// Computation) and Tone.  Every row edits the settings-block variable that
// "renk.ini" loads (threshold/shell/renk_settings.h) in place.
//
// Every form opens at (menu_x, next_menu_y): under the Options pull-down, a
// sub-form under its parent.
#include "appshell/option_checks.h"
#include "framework/menu.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

namespace {

using namespace form_rows;

// The form rows below store the addresses of fields in these blocks. That works because the blocks
// are globals which renk_default_settings overwrites by assignment, so their addresses stay the
// same when File > New restores the defaults. Blocks that were allocated anew would leave the rows
// editing old memory.
renk_system_settings& sys = g_renk_system;
renk_hearing_settings& hear = g_renk_hearing;
renk_probe_settings& probe = g_renk_probe;
renk_tone_settings& tone = g_renk_tone;

// A line of help inside a form: drawn disabled, never selected.
menu_item help_row(const char* text) { return {text, nullptr, ITEM_ACTION, 0, 0, 0, nullptr, nullptr}; }

// ---- System ------------------------------------------------------------------------
// AD: engine accumulator counts per volt of one sweep (7 digits); DA: 16-bit
// stimulus counts per volt (5 digits); engine/README.md.
menu_item sensitivity_rows[] = {
    row("&MP (V/Pa)  :", &sys.mp_sensitivity, ITEM_FLOAT, 8, 3),
    row("&AD (cnt/V) :", &sys.ad_sensitivity, ITEM_FLOAT, 8, 0),
    row("DA&1 (cnt/V):", &sys.da1_sensitivity, ITEM_FLOAT, 8, 0),
    row("DA&2 (cnt/V):", &sys.da2_sensitivity, ITEM_FLOAT, 8, 0),
    row("&LS1 (V/Pa) :", &sys.ls1_sensitivity, ITEM_FLOAT, 8, 3),
    row("L&S2 (V/Pa) :", &sys.ls2_sensitivity, ITEM_FLOAT, 8, 3),
    END,
};

// This is the one form with work to do after it closes. The other openers simply return what
// open_form gives, because their values are read from the settings blocks when they are needed.
int open_sensitivity(void**) {
    const int result = open_form(sensitivity_rows);
    // The measurements use the working copy: it takes the values just typed.
    renk_use_sensitivities();
    // The form's own result goes back to the parent form unchanged; refreshing the working copy
    // does not alter it.
    return result;
}

// The units choice edits an index into the name list the settings block carries, so the labels
// offered come from RENK_UNITS_NAMES and not from this table.
menu_item system_rows[] = {
    choice_row("Display &Units (mV or mPa) =", &sys.display_units),
    form_row("I/O &Sensitivity ...", open_sensitivity),
    END,
};

// ---- Hearing -----------------------------------------------------------------------
menu_item frequency_rows[] = {
    row("Frequency &Begin (Hz) :", &hear.freq_start, ITEM_FLOAT, 7, 0),
    row("Frequency &End (Hz) :", &hear.freq_stop, ITEM_FLOAT, 7, 0),
    row("Points per &Octave :", &hear.per_octave, ITEM_SHORT, 4, 0, check_at_least_one_short),
    END,
};
// The start level and initial step are copied into the session's parameters by renk_hear_params
// when a test begins, so a change made here applies from the next test on.
menu_item level_rows[] = {
    row("&Start Level (dB) :", &hear.level_start, ITEM_FLOAT, 6, 1),
    row("&Initial Step Size (dB) :", &hear.level_step, ITEM_FLOAT, 6, 1),
    row("&Final Step Size (dB):", &hear.level_end, ITEM_FLOAT, 6, 1),
    END,
};
// Duration and ramp belong to the hearing block, but the skipped sweeps belong to the tone block.
// The Tone form edits the same variable, so a change in either form shows in both, and
// hearing_test reads it from there. The tone block's ramp, in contrast, is a separate value.
menu_item shape_rows[] = {
    row("Tone &Duration (sec) :", &hear.tone_duration, ITEM_FLOAT, 6, 2),
    row("&Ramp Time (ms) :", &hear.ramp, ITEM_FLOAT, 6, 1),
    row("S&kipped Sweeps :", &tone.skips, ITEM_SHORT, 4),
    END,
};
// All three are in seconds, unlike the ramp time, which is in milliseconds. hearing_test hands
// them to the session as they stand.
menu_item timing_rows[] = {
    row("&Min Delay Between Tones (sec): ", &hear.min_gap, ITEM_FLOAT, 6, 2),
    row("Max &Delay Between Tones (sec): ", &hear.max_gap, ITEM_FLOAT, 6, 2),
    row("Response &Timeout (sec): ", &hear.response_time, ITEM_FLOAT, 6, 2),
    END,
};
// The check keeps the number of trials from being set below one here. The standard deviation is
// the other stopping value, and both reach the session through renk_hear_params.
menu_item stopping_rows[] = {
    row("&Maximum of Trials :", &hear.max_trials, ITEM_SHORT, 5, 0, check_at_least_one_short),
    row("&Std. Dev. of Level (dB):", &hear.min_sd, ITEM_FLOAT, 6, 1),
    END,
};
// Each choice stores an index. Procedure and Task are cast straight to the session's enumerations,
// while Random, Connect and High Frequency count as on only when the index is 1.
menu_item threshold_rows[] = {
    choice_row("&Procedure =", &hear.algo),
    choice_row("&Task =", &hear.task),
    choice_row("&Random =", &hear.random),
    choice_row("&Connect =", &hear.connect),
    choice_row("&High Frequency =", &hear.hfthr),
    END,
};

// The openers give each form the callback signature a form row needs. The tables are static and
// the edits go to the settings blocks, so a form opened again shows the current values.
int open_frequencies(void**) { return open_form(frequency_rows); }
int open_levels(void**) { return open_form(level_rows); }
int open_shape(void**) { return open_form(shape_rows); }
int open_timing(void**) { return open_form(timing_rows); }
int open_stopping(void**) { return open_form(stopping_rows); }
int open_threshold(void**) { return open_form(threshold_rows); }

// Simulate Listener at index 1 makes hearing_test skip the sound device altogether. Level
// Reference is range-checked where it is used, and an index outside the list falls back to SPL.
menu_item hearing_rows[] = {
    form_row("Tone &Frequencies ...", open_frequencies),
    form_row("Tone &Levels ...", open_levels),
    form_row("Tone &Shape ...", open_shape),
    form_row("&Timing ...", open_timing),
    form_row("Stopping &Rules ...", open_stopping),
    form_row("T&hreshold ...", open_threshold),
    choice_row("Le&vel Reference =", &hear.level_ref),
    choice_row("&Conductance =", &hear.cond_thl),
    choice_row("Si&muluate Listener =", &hear.simulate),
    END,
};

// ---- Probe -------------------------------------------------------------------------
menu_item calibration_rows[] = {
    row("&Sweeps per Set :", &probe.sweeps, ITEM_SHORT, 5, 0, check_at_least_one_short),
    row("S&weep Sets :", &probe.sets, ITEM_SHORT, 5, 0, check_at_least_one_short),
    row("&Stimulus File :", probe.calibrate, ITEM_TEXT, text_width(probe.calibrate)),
    row("&Attenuation :", &probe.atten, ITEM_FLOAT, 5, 1),
    row("&Number of Cavities to Test :", &probe.ncav, ITEM_SHORT, 4, 0, check_at_least_one_short),
    row("Artifact &Limit (mPa) :", &probe.limit, ITEM_FLOAT, 7, 2),
    help_row("(Limit 0 = no artifact rejection)"),
    END,
};
// Iterate Length and Also Iterate have three answers each, so code that reads them must tell index
// 1 from index 2 and not just test for nonzero.
menu_item thevenin_rows[] = {
    row("Te&mperatue (deg C) :", &probe.temp, ITEM_FLOAT, 5, 1),
    row("f&1_erf (Hz) :", &probe.f1_erf, ITEM_FLOAT, 6, 0),
    row("f&2_erf (Hz) :", &probe.f2_erf, ITEM_FLOAT, 6, 0),
    choice_row("&Iterate Length :", &probe.iterate),
    choice_row("&Compute Crosstalk :", &probe.crosstalk),
    choice_row("&Also Iterate :", &probe.ext_iter),
    choice_row("&Debug :", &probe.debug),
    END,
};

int open_calibration(void**) { return open_form(calibration_rows); }
int open_thevenin(void**) { return open_form(thevenin_rows); }

// The item type must match the type of the variable behind the pointer: the rate is a long because
// common rates such as 48000 do not fit in 16 bits, while the size is a short. Size and rate here
// also go into the hearing test's frequency list through renk_freq_params, so editing them affects
// more than the probe.
menu_item probe_rows[] = {
    row("&Size of Token :", &probe.size, ITEM_SHORT, 6, 0, check_buffer_size),
    row("&Rate of Clock (Hz) :", &probe.rate, ITEM_LONG, 6, 0, check_rate),
    row("&Checkfit Sweeps :", &probe.chk_swps, ITEM_SHORT, 5, 0, check_at_least_one_short),
    row("Spectrum Frequency Range (kH&z) :", &probe.fft_khz, ITEM_SHORT, 4),
    row("Spectrum Level Range (d&B) :", &probe.fft_db, ITEM_SHORT, 4),
    choice_row("Compute for Chec&kfit :", &probe.checkfit_compute),
    form_row("C&alibration...", open_calibration),
    form_row("&Thevenin Computation...", open_thevenin),
    END,
};

// ---- Tone --------------------------------------------------------------------------
menu_item tone_rows[] = {
    row("&Rate of Clock (Hz) :", &tone.rate, ITEM_LONG, 6, 0, check_rate),
    row("&Buffer Size :", &tone.size, ITEM_SHORT, 6, 0, check_buffer_size),
    row("&Ramp Time (ms) :", &tone.ramp, ITEM_FLOAT, 6, 1),
    row("&Skipped Sweeps :", &tone.skips, ITEM_SHORT, 4),
    row("Spectrum &Frequency Range (kHz) :", &tone.fft_khz, ITEM_SHORT, 4),
    row("Spectrum &Level Range (dB) :", &tone.fft_db, ITEM_SHORT, 4),
    END,
};

}  // namespace

// The menu items of the Options pull-down call these four. They keep the tables private to this
// source and return the result of open_form.
int renk_options_system_form() { return open_form(system_rows); }
int renk_options_hearing_form() { return open_form(hearing_rows); }
int renk_options_probe_form() { return open_form(probe_rows); }
int renk_options_tone_form() { return open_form(tone_rows); }
