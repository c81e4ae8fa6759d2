// What arenk's menus, batch mode and main loop call in the session, result,
// calibration, probe and tone code.  Each is one named function so that the
// code that owns it fills it in without touching the menu tree.  Those not
// yet written stand in pending_actions.cpp, where each says "not yet
// available" on the prompt line (or reports "not a file of this kind");
// delete a stand-in when you define the function in your own file.
#pragma once

#include "threshold/levels.h"

// ---- Test menu (run deferred, once the menus have closed) ------------------------
void hearing_test();        // Test > Hearing: the threshold session, its menu and audiogram
void probe_test();          // Test > Probe: Ncav cavity recordings, "PROBE_CAL", Thevenin source
void cavity_test();         // Test > Cavity: one cavity recording and the load computation
void renk_tone_test();      // Test > Tone: the calibrated tone generator and its menu

// ---- calibration (called by the session) --------------------------------------------
// The hearing calibration: checkfit, channel A recording, "HEAR_CAL" file,
// ";Calibrate=" lines.  True when a calibration was accepted; false when the
// checkfit was abandoned.
bool hearing_calibration();
// The checkfit of a calibration; `probe_action` during Probe/Cavity (d10
// shown).  False when abandoned.
bool renk_checkfit(bool probe_action);
// The calibration table of channel A that tones are set by (m empty: none).
extern tone_calibration g_channel_a_cal;

// ---- File menu ----------------------------------------------------------------------
// File > Save: the patient lines of the result file shown (tth_save_header).
// Returns the menu's key (27 closes it).
int renk_file_save();

// ---- the Open dialog's and batch mode's loaders (appshell/files.h) ------------------
// HEARING, "*.TTH": the threshold result file.
void tth_open_loader(int result);    // shows file_name; may show boxes
int tth_show_file(const char* path); // batch: shows without keys or boxes; 0 when shown
int tth_view_file(const char* path); // shows and runs the viewer's keys
// CALIBRATION, "*.CAL": a calibration file of either signature.
// renk_is_cal_file: 0 when `path` is a "HEAR_CAL" or "PROBE_CAL" file
// (either form), without boxes.
int renk_is_cal_file(const char* path);
void cal_open_loader(int result);
int cal_show_file(const char* path);
int cal_view_file(const char* path);

// ---- -r: recompute while a result file is viewed ----------------------------------------
// Recomputes and rewrites the load impedance file of the calibration file
// `cal_path` (resolved by renk_recompute_path, threshold/shell/arenk_shell.h).
// 0 when rewritten.
int renk_recompute_load(const char* cal_path);
