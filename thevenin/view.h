// Screen forms of the Thevenin computation's hooks: the result panels in
// the calibration text panel, the cavity responses in the response panel,
// |Ps| ("Pressure:") and |Zs| ("Impedance:") in the two halves of the
// spectrum panel (caldata's calibration panels), message boxes, Yes/No
// questions, the pick list with its prompt box and Esc / Ctrl-C / the stop
// flag as the abort check.  The
// status line is the program's: the caller sets ui.status.  One thread.
#pragma once

#include "caldata/plot.h"
#include "thevenin/thevenin.h"

// Fills every hook of `ui` except `status`.
void thev_screen_hooks(thev_ui* ui);

// Lines longer than `width` characters broken at a blank (or at `width`),
// continued with a 4-blank indent; trailing blanks dropped.
std::vector<std::string> thev_wrap(const std::vector<std::string>& lines, size_t width);
// Half j (0 upper, 1 lower) of `p`, a gap of one pixel row between them.
plot_panel thev_half_panel(const plot_panel& p, int j);
// The spectrum plot labels its top in dB SPL: relabels the last one drawn in
// `panel` in plain dB (dB re 1 Pa/V or 1 ohm); returns the x it was drawn at.
int thev_relabel_top_db(const plot_panel& panel);
// The text lines at the top of the calibration text panel, cleared first,
// wrapped to its width.
void thev_draw_panel(const std::vector<std::string>& lines);
// A status text in the bottom three rows of the calibration text panel
// (cleared first, wrapped to its width): the menus and the plots use the
// rest of the screen.
void thev_panel_status(const char* text);
// 20 log10 |z| of bins 0 .. bins of `z` as a level trace over frequency
// in `panel` with `label` at its top left (cut where it would reach the
// top's level).
void thev_plot_magnitude(const std::vector<cfloat>& z, int npts, int rate, const char* label,
                         plot_panel panel, int colour);
