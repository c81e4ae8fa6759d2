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
// OPTIONS_MIN_BUFFER, options_max_buffer, options_buffer_size,
// options_at_least_one and options_nearest_rate are shared with arenk's
// forms: appshell/option_checks.h.
#include "appshell/option_checks.h"
