// The DPOAE test behind Test > DPOAE: in-ear calibration (check phase,
// both sources, the calibration file and its reuse), the condition loop over
// the list with the sweep-set loop on the engine, the result files and the
// save question.  Real-time input only so far.
//
// One thread; draws on the shell's panes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "oae/dpoae/calibrate.h"
#include "oae/dpoae/list.h"

// The test's working copy of everything it uses.
struct dp_work {
    dpoae_state st;
    int32_t rate = 0, npts = 0, sweeps = 1;
    double adsn = 0, mpsn = 0, dasn[2] = {0, 0};
    std::string cal_name;            // calibration used by this test ("" none)
    int input_mode = 0;              // 0 real time, 1 record, 2 play-back (INPUT_MODE_NAMES)
    int run_state = 0;               // 1 running, -1 back, -2 re-calibrate, 2 re-calibrated
    int adjusting = 0;               // F1-adjust mode
    double level_offset = 0, phase_offset = 0;          // F1-adjust, dB and degrees
    double applied_level = 0, applied_phase = 0;        // last synthesised
};

struct pane;
// Text line `row` (from 0) of a pane, cut to its width.
void dp_pane_row(const pane& p, int row, const char* text);
// A formatted line `row` of the information pane (the test's status lines).
void dp_info_row(int row, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Test > DPOAE.
void dpoae_test();

struct stim_drive;
// Sets the stimulus prompts of a test (stim_screen.cpp): the "SL"
// threshold question and the noise-band overflow box.
void dp_install_stimulus_prompts();
// What a condition's stimulus could not give, as said on screen: "level not
// reached: F1 -21.9 dB" (played below the request), a limited octave
// harmonic, a noise band limited, lowered against overflow or left out; ""
// when everything was played as asked.
std::string stimulus_limit_text(const stim_drive& d);
// Says it on row 1 of the information pane (blanked when "").
void dp_show_stimulus_limits(const stim_drive& d);
// The sweep file a play-back test reads ("out.swp" until one is named; File >
// Open of a DPSWP file names it and sets the input mode to "PLAY BACK").
void dpoae_set_playback_file(const char* path);
const char* dpoae_playback_file();

// The calibration step of a test start: 1 to go on (w.cal_name set; "" when
// the file could not be written), 0 when the user aborted.
int calibrate_in_ear(dp_work& w);

// The grid (the nearest rate, the buffer size) and the converter and
// microphone sensitivities from the settings; 0 when they are not usable
// (a box said why, ending with `end_line`).
int dp_set_up_work(dp_work& w, const char* end_line);
// The calibration run of the DPOAE settings: grid, sweeps, sets, skipped
// sweeps, sensitivities, the stimulus `loaded` (as loaded; the caller keeps
// it) with its name, the attenuation "atten" and dp_announce_source.  The
// caller adds the keys (and, in cavities, the rejection).
both_run dp_calibration_run(const dp_work& w, std::span<const int16_t> loaded);
// "Calibrating source %d ..." on the information pane, and the raised
// attenuation after a clipped try (both_run::announce).
void dp_announce_source(void* ctx, int s, double atten_db, int clipped_before);
// The calibration stimulus (the DPOAE "calibrate" setting, "~lsw" when
// empty) loaded into engine.stim_source for w.rate and w.npts; 0, or 1 when
// it cannot be loaded.
int dp_load_cal_stimulus(const dp_work& w);
// The check phase of a calibration (in the ear or in a cavity): the
// stimulus on source 1 at the check attenuation, the lines `title`,
// "Stimulus: ... Attenu:" and "Calibration file: `name`" (when not empty),
// and the probe-fit check with its menu.  One of CHECKFIT_*.
int dp_check_phase(dp_work& w, const std::string& name, const char* title);

// F2 during a test: check, both sources, a new file (no question).  1 when
// a new calibration is in use, 0 when the old one stays.
int recalibrate(dp_work& w);

// A key in F1-adjust mode: Up/Down +-1 dB, PgUp/PgDn +-10 dB (the platform
// has no Ctrl+Up/Down), Right/Left +-1 degree, Ctrl+Right/Left +-10; Space
// ends the mode.  Returns 1 when the offsets changed (F1 is to be
// re-synthesised), 2 for Space, 0 otherwise.
int adjust_key(dp_work& w, int key);
// The F1-adjust keys on rows 2 to 4 of the information pane (`shown` 1), or
// those rows blanked (0).
void adjust_help(int shown);

// A condition the grid can play: F1, F2 in (0, rate / 2), F3, F4 in
// [0, rate / 2) and, without modulation, the DP frequency in (0, rate / 2).
int condition_valid(const dp_work& w, const dp_condition& c);
