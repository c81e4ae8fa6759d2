// The settings forms of asobu (the Options pull-down): one form per section
// of the settings file, with sub-forms.  Every row edits the settings block
// variable that "sobu.ini" loads (oae/shell/settings.h) in place; nothing is
// written back to the file.  The five entry points options_system_form ...
// options_tone_form are declared in oae/shell/actions.h.
//
// Everything runs on the program's one thread, inside the menu loop.
#pragma once

#include <cstdint>

#include "framework/menu.h"

// ---- hooks of the tests ------------------------------------------------------
// Some forms let their test prepare or recompute its working values around
// them.  Each test has one hook, called with the phase below; the test's own
// code defines it (oae/shell/pending_option_hooks.cpp holds empty stand-ins
// until then).  A hook must not open boxes of its own.
enum options_phase : int {
    OPTIONS_OPENING = 0,         // the form is about to open
    OPTIONS_CLOSED = 1,          // the form has closed (values may have changed)
    OPTIONS_SUBFORM_CLOSED = 2,  // one of its sub-forms has closed
};

// DPOAE form: OPENING (derived values for the form), CLOSED (the level unit
// and anything derived from the edited values).
void dpoae_options_hook(int phase);
// TEOAE form: OPENING and CLOSED run the TEOAE set-up (buffer size, window
// samples, limits follow the values); SUBFORM_CLOSED after the artifact form
// (the working rate becomes the TEOAE rate).
void teoae_options_hook(int phase);
// PROBE form: SUBFORM_CLOSED after its calibration and Thevenin forms,
// CLOSED after the form: the probe's derived values are recomputed.
void probe_options_hook(int phase);
// TONE form: OPENING and CLOSED run the tone set-up.
void tone_options_hook(int phase);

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
