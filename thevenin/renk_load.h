// The threshold program's load computation: the load impedance of one
// recording (an ear, a test cavity) from the one-source Thevenin file named
// in "probe.fnf", the forward-pressure ratio, the per-bin tables of the
// threshold results (conductance G10, FPL and TML corrections), the load
// file ("LD_THV", extension "THL") and the dump "load.dat".
//
// Spectra per FFT bin k = 0 .. bins (bins = npts/2); pressures Pa per volt
// of drive; impedances CGS acoustic ohms; conductance level G10 in dB re
// 1 CGS acoustic mho.  No screen: the caller shows what is returned.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "thevenin/one_source_files.h"

// ---- "probe.fnf" -----------------------------------------------------------------
constexpr const char* RENK_PROBE_FNF = "probe.fnf";
constexpr size_t RENK_FNF_MAX_NAME = 41;

enum : int {
    RENK_FNF_OK = 0,
    RENK_FNF_MISSING = 1,   // "Can't open Thevenin source file-name file"
    RENK_FNF_EMPTY = 2,     // the first line names nothing (blank, or begins with a blank)
};
// The source file named in `dir`/probe.fnf: its first line, at most 41
// characters, cut at the first blank or control character.  RENK_FNF_*.
int read_probe_fnf(const std::string& dir, std::string* name);

// ---- the computation ---------------------------------------------------------------
struct renk_load {
    int bins = 0;
    double rate = 0, df = 0;
    double z0 = 0;
    std::vector<cfloat> pl;     // measured load pressure (before the crosstalk), bins + 1
    std::vector<cfloat> p;      // pressure the impedance was computed from (pl - px with crosstalk)
    std::vector<cfloat> zl;     // load impedance, Re >= minres; bin 0 holds z0
    std::vector<cfloat> pfpl;   // (1 + z0 / zl) / 2; bin 0 holds pl[0]
    std::vector<double> g10;    // 10 log10 Re(1/zl), -400 below 1e-40 and at bin 0
    std::vector<double> fpl;    // 20 log10 max(|pfpl|, 1e-9); 0 at bin 0
    std::vector<double> tml;    // 20 log10(|1 - pfpl| + |pfpl|); 0 at bin 0
};

enum : int {
    RENK_LOAD_OK = 0,
    RENK_LOAD_MISMATCH = 1,     // the source file's bins or rate differ from the recording's
};

// Zl = Zs P / (Ps - P) per bin (P = pl - px when `crosstalk`), Re Zl raised
// to `minres`, then PfPl and the tables.  `pl` holds bins + 1 values of a
// recording at `rate`; the source must have as many bins at the same rate.
int renk_compute_load(const one_source_file& src, std::span<const cfloat> pl, double rate, double diam,
                      bool crosstalk, double minres, renk_load* out);

// "LD_THV" = bins, rate, df, zl, pl, pr (bins values each: bins 0 .. bins-1),
// tsf = `source_name`; written beside `path` and renamed.  0, or 1.
int write_renk_load_file(const char* path, const renk_load& ld, const std::string& source_name);

// "load.dat" in `dir` (current directory when empty): per bin from 1 the
// frequency, Zl, G10, P, Ps, Zs and the model impedance of a closed tube of
// length `lentst` cm (diameter `diam`, temperature `temp`).  0, or 1.
int write_renk_load_dat(const renk_load& ld, const one_source_file& src, double lentst, double diam,
                        double temp, const std::string& dir);
