// Showing DPOAE result files: the Open dialog's loader, the batch display,
// the viewer with its keys (registered for FILE_TYPE_DPOAE with
// set_file_loader by dpoae_register_loaders at start-up), File > Save of a
// viewed result (resave_result, called by the shell's file_save_action) and
// File > "&Extract SFOAE".
//
// The viewer works on a display copy of the parameters (dpoae_state); the
// settings and the next test never see what a viewed file names.  Opening a
// file makes its patient lines the current patient and the file the current
// data file.  Everything runs on the program's thread.
#pragma once

#include <string>

struct dp_spectra;
struct dp_result_point;
struct dpoae_state;
struct pane;

// Shows the whole file (information pane and result plot).  `boxes`: report
// a file that cannot be shown in a box; else say nothing.  0 when shown.
int open_dpoae_result(const char* path, bool boxes);

// The signature check of the viewers: 1 when `path` begins with ";DPOAE";
// with `report`, "Can't open file" / name / "Press any key to continue" or
// "Not a DPOAE file" / ";DPOAE signature missing" / "Press any key to
// continue" otherwise.
int is_dpoae_file(const char* path, bool report);

// Shows `path` and runs the viewer's keys: Tab, "+" or a left click in the
// response pane show the next condition, "-", Shift-Tab or a right click
// the previous one; F7 or a left click in the spectrum pane swaps the panes;
// F8 changes the input channel; Esc shows the whole file again and leaves;
// a click on the menu bar or Ctrl-C leaves.
int view_dpoae_result(const char* path);

// File > Save for a DPOAE result: rewrites the patient lines (and
// ";FileName:") into a temporary file beside the target, renames it over the
// target once complete; a "Not Saved" result ("out.dat", with "out.bin")
// gets a new name first.  0 when saved.
int resave_result();
void dpoae_register_loaders();
// The re-save of `source` into `target` (the same file or a new name):
// patient lines from `p`, ";FileName:" naming `target_name`.  0, 1 when the
// source is no DPOAE file or cannot be read, 2 when the target cannot be
// written (nothing is changed then).
struct patient_record;
int resave_result_file(const char* source, const char* target, const std::string& target_name,
                       const patient_record& p);

// Drawing shared by the viewer and the test.  One condition of the result
// plot in `where` (the test's response pane): `index` from 0 (0 clears the
// pane and draws the axes), `group_index` its place in its group, `total`
// conditions x passes; the abscissa, ranges and DP of interest from `st`.
void dp_plot_point(const dp_result_point& p, const dpoae_state& st, const pane& where, int index,
                   int group_index, int total);
// The combined spectrum of `s` in `where` from 0 to `range_khz`: mode 0
// clears the pane and scales it, mode 1 draws over the last scaling.
void dp_draw_spectrum(const dp_spectra& s, const pane& where, double range_khz, int mode, int colour);
