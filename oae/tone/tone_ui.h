// The tone generator of asobu: Test > Tone (`tone_test`, declared in
// oae/shell/actions.h), the TONE options hook, the tone form and the
// calibration form of the "v" key.  Built on the core of oae/tone/tone.h.
//
// One thread (the program's); the test runs modally from its deferred action.
#pragma once

#include <cstdint>

#include "framework/menu.h"

// Choices of the tone form, kept for the program's life.
struct tone_choices {
    choice channel;    // "A", "B": the output that plays
    choice remove_dc;  // "No", "Yes"
    choice mode;       // "Repeated", "Once"
};
extern tone_choices g_tone_choices;

// The tone's working values after `tone_prepare`: the buffer size within
// the engine, the rate the device gives (the setting while no device is
// open), the ramp in whole samples, and frequency and duration on the grid.
// They are written back to g_tone, which the forms show.
struct tone_grid {
    double rate = 0;
    int32_t size = 0;
    int32_t ramp = 0;  // samples
};
tone_grid tone_prepare();

// What the calibration form works on: the microphone rms of the last
// recording (V), the output reference value of each output (rms of its
// played tone in 16-bit stimulus counts, 0 for the silent one), the
// microphone sensitivity in use (V/Pa) and the playing channel (0 = A).
struct tone_calibration {
    int channel = 0;
    double measured_rms = 0;
    double reference[2] = {0, 0};
    double mic_sens = 0;
};
// The "v" form at (menu_x, 0): "&MIC (V)  :" rewrites the AD sensitivity,
// "REC&1 (V) :" (channel A only) and "REC&2 (V) :" (channel B only) the
// loudspeaker and DA sensitivities of their output, in g_system (the working
// values every test reads until the settings are loaded again).  Returns
// the form's result.
int tone_calibration_form(tone_calibration& c);
