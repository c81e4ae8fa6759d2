// The threshold program's load tables: from the load impedance Zl of an ear
// (per FFT bin, bin 0 holding Z0 as in the "LD_THV" file) the conductance
// level G10, the forward-pressure correction and the third ("TML")
// correction that turn a threshold in dB SPL into SIL, FPL and TML.
//
// CGS units: impedances in acoustic ohms, conductance in acoustic mhos,
// diameters in cm.  Pure functions, except the file reader.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "thevenin/tube.h"

// rho c of air as the threshold program takes it (g / (cm^2 s)).
constexpr double RENK_RHO_C = 40.0;
// The value of a conductance level (dB) where there is none.
constexpr double RENK_G10_NONE = -400.0;

// Surge impedance of the probe tube: rho c / (pi D^2 / 4), D in cm; 0 when
// D is not above 0.
double renk_surge_impedance(double diam_cm);

// Ratio of forward to total pressure in a load zl seen from a tube of surge
// impedance z0: (1 + z0 / zl) / 2.
cdouble renk_forward_ratio(cdouble zl, double z0);

// 10 log10 Re(1 / zl) (dB re 1 acoustic mho), RENK_G10_NONE when Re(1/zl)
// is below 1e-40 or zl is 0 or not finite.
double renk_conductance_db(cdouble zl);

// Per bin k of `zl` (bin 0 is not a frequency: G10 -400, corrections 0):
//   g10[k] = renk_conductance_db(zl[k]);
//   fpl[k] = 20 log10 max(|PfPl|, 1e-9);
//   tml[k] = 20 log10(|1 - PfPl| + |PfPl|);
// PfPl = renk_forward_ratio(zl[k], z0).  A bin whose Zl is 0 or not finite
// gets NaN corrections (read as "no table" at that bin).
struct renk_load_tables {
    std::vector<double> g10, fpl, tml;
};
void renk_load_tables_of(std::span<const cfloat> zl, double z0, renk_load_tables* out);

// The tables of a load impedance file ("LD_THV", read_one_load_file) with
// the tube diameter `diam_cm`: 0 with `out`, `rate` (Hz) and `npts` (the
// transform length, rate / df rounded) set; 1 when the file cannot be read
// or its bin width does not divide its rate into a sensible length (`out`
// then empty).
int renk_read_load_tables(const char* thl_path, double diam_cm, renk_load_tables* out, double* rate, int* npts);

// Bins a load file may hold (a transform of up to 32768 points).
constexpr size_t RENK_LOAD_MAX_BINS = 16385;
