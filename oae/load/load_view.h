// The load computation on the screen: File > "Create &Load File", the level
// plots of a load ("SPL:", "SPL+FPL:", "SPL+SIL:"), the load's impedance and
// pressure beside the source's, and show_load_file behind the calibration
// viewer's "i" key.  One thread.
#pragma once

#include <string>
#include <vector>

#include "caldata/plot.h"
#include "thevenin/load.h"

// What the level plots need of one load, per token (bins + 1 values, bin 0
// unused): the load pressure Pl (Pa per volt peak of drive), the forward
// pressure Pf and the intensity factor SILf.
struct load_levels_view {
    int nsrc = 0;
    int npts = 0, rate = 0;
    std::vector<cfloat> pl[THEV_MAX_SRC], pf[THEV_MAX_SRC];
    std::vector<float> silf[THEV_MAX_SRC];
};

load_levels_view load_view_of(const load_state& ld);

// The plotted value of bin k: the level of Pl ("SPL"), of Pf ("+FPL") or of
// |Pl| SILf ("+SIL") as dB SPL for 1 V peak of drive, i.e. 20 log10 of the
// rms pressure over 20 uPa.  `kind` 0, 1 or 2.
double load_plot_db(const load_levels_view& v, int t, size_t k, int kind);

// The level plots in the two halves of `panel`: "SPL:" on top, "SPL+FPL:"
// (sil 0) or "SPL+SIL:" (sil 1) below, one trace per token in its channel
// colour.
void draw_load_levels(const load_levels_view& v, int sil, plot_panel panel);

// Reads the load file named like `path` with the extension "THL", recomputes
// Pf and SILf of both tokens (the working tube diameter of [PROBE]) and draws
// the level plots in the calibration viewer's spectrum panel.  0, or 1 with
// a message when the file cannot be read.
int show_load_file(const char* path, int sil);

// File > "Create &Load File": the load of a picked calibration file with a
// picked Thevenin source file, its plots, and the THL file.
int create_load_file_action();

// Registers show_load_file as the calibration viewer's "i" key.
void load_register_view();
