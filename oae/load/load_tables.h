// The DPOAE side of the load computation: the conversion of the in-ear
// source transfers (g_source) to forward-pressure (FPL) or intensity (SIL)
// levels, and the FPL, SIL and reflectance tables the result lines read.
// One set of tables, for the last source converted.  One thread.
#pragma once

#include <string>
#include <vector>

#include "thevenin/load.h"

struct load_tables {
    std::vector<float> fpl, sil, refl;   // dB per bin, floored at -800
    double df = 0;                       // Hz per bin
    int bounded = 0;                     // bins whose correction was bounded (all sources)
};

extern load_tables g_load_tables;

// The [PROBE] settings the Thevenin and load computations use.
thev_settings probe_thev_settings();

// Converts g_source[s] for the sources the load holds: FPL multiplies each
// bin's magnitude by |PfPl| and adds arg PfPl to its phase, SIL multiplies
// by SILf; each factor bounded (thevenin/load.h).  All or nothing: another
// bin width than the transfer's ("Error THS & CAL mismatch:" "npts = ..."),
// or too many bounded bins ("Level correction refused:") leave g_source and
// the tables as they were and return 0.  Bounded bins are said in a
// message.  Returns the bins converted (of the last source).
int convert_to_fpl_sil(const load_state& ld, int sil, thev_ui& ui);

// compute_load of the in-ear recording `cal_path` with the source file
// `ths_path`, then convert_to_fpl_sil.  0 on any failure.
int calibrate_to_fpl_sil(const char* cal_path, const char* ths_path, int sil,
                         const thev_settings& set, thev_ui& ui);

// Level-unit preparation of a DPOAE test for "FPL" (sil 0) or "SIL" (sil 1):
// the load of the in-ear calibration `cal_path` with the [DPOAE] "thsf"
// source file (picked from "*.ths" when none is set), then the conversion
// of g_source.  Messages go to boxes; the test's screen is not drawn on.
// Returns the bins converted and the source file used, or 0 after saying
// that the levels can't be set in that unit.
int prepare_fpl_sil_levels(const char* cal_path, int sil, std::string* ths_used);

// For each of the four frequencies, bin b = round(f / df): when
// 0 < b < table length, fpl = level + FPL table, sil = level + SIL table,
// refl = reflectance table; else fpl = sil = level and refl = 0.
void load_levels(const double freqs[4], const double levels[4], float fpl[4], float sil[4],
                 float refl[4]);

void free_load_tables();

// Reads the load file named like `path` with the extension "THL" (looked up
// as given, then without regard to case) into `ld`: Zl (bin 0 the load's
// surge impedance), Pl and PfPl of the tokens it holds (a token of zeros was
// not measured), Pf and SILf recomputed for a tube of `diam` cm, z0n from the
// file.  0, or 1 when no usable file was read (`ld` then empty).
int read_load_state(const char* path, double diam, load_state* ld);

// The tables of a result measured in FPL or SIL, from the load file of its
// calibration `cal_path` (the last token, as after the conversion).  0, or 1
// with the tables freed.
int restore_load_tables(const char* cal_path);
