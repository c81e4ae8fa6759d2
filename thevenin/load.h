// Load impedance of an unknown load (an ear canal, a test cavity) from a
// recording of the probe in it and the probe's Thevenin source: the source
// scale iteration on the surge impedance, the forward-to-total pressure ratio
// PfPl, the intensity factor SILf, the "LD_THV" file (extension "THL") and
// the bounded FPL/SIL correction of a calibration transfer.
//
// Spectra are per FFT bin k = 0 .. bins (bins = npts/2), pressures Pa per
// volt of drive, impedances CGS acoustic ohms (1 ohm = 1e5 Pa s/m^3).
// Nothing here draws or reads keys: everything goes through thev_ui.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "thevenin/thevenin.h"

// One token (source) of the load computation, bins + 1 values per array.
struct load_channel {
    std::vector<cfloat> pl;     // measured load pressure; bin 0 = 1e-9
    std::vector<cfloat> zl;     // load impedance; bin 0 = estimated surge impedance
    std::vector<cfloat> pfpl;   // (1 + Z0e / Zl) / 2, spike-filtered; bin 0 = Pl[0]
    std::vector<cfloat> pf;     // PfPl * Pl; bin 0 = 1e-9
    std::vector<float> silf;    // |P| * SILf is intensity in pressure units; 1e-9 where Re Zl <= 0
    double z0e = 0;             // estimated surge impedance of the load
    double scale = 1;           // x of the source-scale iteration
    double length = 0;          // length estimate of the load, cm
};

struct load_state {
    int nsrc = 0;               // tokens computed (1 or 2)
    int npts = 0, bins = 0, rate = 0;
    double attn = 0;            // of the load recording
    int sets = 0;
    double diam = 0.8, temp = 25;
    double z0n = 0;             // nominal surge impedance of the tube
    thev_source src[THEV_MAX_SRC];   // Ps, Zs, Px of the source file
    load_channel ch[THEV_MAX_SRC];
    std::string cal_path, ths_path, thl_path;
    bool written = false;       // the THL file was written
};

enum : int {
    LOAD_ERR_CANCELLED = 20,    // a file pick was cancelled
    LOAD_ERR_THS = 21,          // "Error reading THS file."
    LOAD_ERR_MISMATCH = 22,     // "Error THS & CAL mismatch:"
};

// Surge impedance of the load Zl[1 .. n-1] (n = bins): starting at z0n, each
// of `iterations` steps Z <- Z (1 + mean(w Re R) / mean(w)), R the
// reflectance (Zl - Z) / (Zl + Z) and w the falling half of a Blackman
// window.  Bin 0 (a placeholder) is not used.
double estimate_surge(std::span<const cfloat> zl, size_t n, double z0n, int iterations);

// Zl, PfPl, Pf and SILf of one token from Ps, Zs (source file) and Pl, with
// `surge` scale iterations and the resistance floor `minres`; z0n and the
// tube diameter (cm) from the working settings.  All spans bins + 1 long.
void compute_load_channel(std::span<const cfloat> ps, std::span<const cfloat> zs,
                          std::span<const cfloat> pl, double z0n, double diam, int surge,
                          double minres, load_channel* out);

// Intensity factor of a load impedance for a tube of diameter `diam` cm:
// 2e-5 / sqrt(A 1e5 1e-12) sqrt(Re Zl / |Zl|^2), 1e-9 when Re Zl <= 0.
float load_intensity_factor(cfloat zl, double diam);

// The load computation: `cal_path` (the recording, cavity 0) and
// `ths_path` (the Thevenin source); either may be a pattern ("*.cal",
// "*.ths"), then ui.pick_file chooses.  Writes "<cal>.THL" when the rate,
// attenuation, buffer size and bin count of both agree.  THEV_OK only when
// the load was computed and the file written; LOAD_ERR_MISMATCH leaves `out`
// computed when only the rate or attenuation differ.
int compute_load(const char* cal_path, const char* ths_path, const thev_settings& set,
                 thev_ui& ui, load_state* out = nullptr);

// "thl1.txt" / "thl2.txt" of token t in `dir`.
int write_load_text(const load_state& ld, int t, const std::string& dir);
// Bottom-panel lines "surge impedance = ..." and "  cavity length = ...".
std::vector<std::string> load_result_lines(const load_state& ld);

// ---- FPL/SIL correction -------------------------------------------------------------
// The corrected transfer of a calibration bin is the SPL transfer times a
// factor (|PfPl| for FPL, SILf for SIL).  A factor below 1 asks for more
// drive than the SPL calibration: it is bounded to LOAD_MAX_BOOST_DB more
// drive; a factor above LOAD_MAX_CUT_DB is bounded too (it needs a null
// deeper than any ear gives).  Bounded bins are counted; when more than
// LOAD_MAX_BOUNDED_FRACTION of the bins are, the conversion is refused.
constexpr double LOAD_MAX_BOOST_DB = 20;
constexpr double LOAD_MAX_CUT_DB = 40;
constexpr double LOAD_MAX_BOUNDED_FRACTION = 0.1;

struct load_correction {
    std::vector<float> gain;    // factor per bin (bounded), 1 at bin 0
    std::vector<float> phase;   // radians to add (FPL: arg PfPl), 0 at bin 0
    std::vector<float> fpl_db, sil_db, refl_db;   // lookup tables, floored at -800
    int bounded = 0;            // bins whose factor was bounded
    int first_bounded = -1;     // lowest such bin
    bool refused = false;
};

// Correction of token t for the first n bins (n <= bins + 1).
load_correction load_fpl_sil_correction(const load_state& ld, int t, size_t n, bool sil);
