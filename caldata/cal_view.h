// Showing calibration records: the information block, the stored responses
// as waveforms with their spectra, the file pick action, the loader of the
// Open dialog's "DPCAL" type and the calibration viewer's key loop.
//
// caldata does not know the program's screen layout: the shell hands the
// panels over with set_calibration_panels (a layout from the screen size is
// used until it does).  One thread.
#pragma once

#include <vector>

#include "caldata/plot.h"

struct cal_view_panels {
    plot_panel text;       // information block
    plot_panel response;   // waveforms of a full display
    plot_panel spectrum;   // spectra of a full display
    plot_panel lower;      // the lower response panel: display without the block
    plot_panel source[2];  // the two source panels of the DPOAE calibration screen
};

// Sets the panels; a panel with right <= left is left to the default layout.
void set_calibration_panels(const cal_view_panels& panels);
// The panels in use (defaults filled in).
cal_view_panels calibration_panels();

// Clears the band between the menu bar row and the panels (the top of the
// program's information pane under the default layout), so nothing of the
// screen that was there stays above the records shown.
void clear_above_calibration_panels();

// Depth of the spectrum window, dB.
constexpr int CAL_SPECTRUM_RANGE_DB = 80;

// Power spectrum (10 log10 of a bin is dB SPL)
// of stored response `which` (0 or 1) of g_cal, averaged over 2 reps sets
// sweeps, zero-padded to a power of two n.  Fills g_plot's spectrum and
// returns n, or 0 when the record holds no such response.
int calibration_spectrum(int which);

// Shows the loaded record (g_cal).  `full`: clears the text panel, prints the
// information block ("Filename:", ...) and draws every stored response in the
// response panel (one strip each) with the spectra overlaid in the spectrum
// panel.  Otherwise calls the stimulus hook with the record's stimulus name
// and draws the responses in the lower panel, without the block.
void show_calibration(const char* path, int full);

// Draws stored response i of g_cal (0 or 1) as it is measured or loaded:
// its waveform in strip i of `strips` equal strips of `response` and its
// spectrum in `spectrum`, over the trace already there when i > 0.
void draw_calibration_response(int i, const plot_panel& response, int strips, const plot_panel& spectrum);

// Called by show_calibration (not full) to load the record's stimulus; null
// (the default) loads nothing.
extern void (*g_cal_stimulus_hook)(const char* name);
// Called by the viewer's "i" key for a file of fewer than two cavities with
// the display form (0 forward pressure, 1 intensity); null: "i" does nothing.
extern void (*g_cal_load_view_hook)(const char* path, int sil);

// Called by the calibration viewer after it has shown record `record` (from
// 0) of `path`; null (the default): nothing more is shown.
extern void (*g_cal_record_view_hook)(const char* path, int record);

// read_calibration, then the message box "Not a valid DPOAE calibration
// file" with the name when a file that exists could not be used.
int read_calibration_checked(const char* path, int cavity_index);

// Menu action: picks a "*.CAL" file, reads cavity 0 and shows it in the lower
// panel and both responses in the source panels.  Returns 0.
int pick_calibration_file(void** value);

// Reads cavity 0 of `path` (with the messages of read_calibration_checked, and
// "Can't open file" / name / "Press any key to continue" when the file cannot
// be opened) and shows it in full without waiting for keys: for batch mode.
// 0 on success, 1 otherwise.
int show_calibration_file(const char* path);

// The calibration viewer: shows record (cavity) 0 of `path` and runs its keys
// until Esc, Ctrl-C or a click on the menu bar row.  Tab / Right: next
// record, Left / Shift-Tab: previous (wrapping); "i": the load display form;
// F7 or a left click in the spectrum panel swaps the response and spectrum
// panels.  Returns 0, or 1 when the file cannot be opened or used (a message
// box said so).
int view_calibration(const char* path);

// Loader of the Open dialog's "DPCAL" type (and of calibration and probe
// files in batch mode): views the file named in file_name.
void calibration_loader(int result);
