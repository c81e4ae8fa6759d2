// The threshold program's version of the source computation: one source
// (channel A) per calibration, its recordings handed in explicitly (the
// "tok%d"/"car%d"/"stm%d" items of a "PROBE_CAL" file, read by the
// program), the tube Z0 coth(gamma' L) with gamma' = gamma + d_alpha +
// i d_beta (no end reflection, no simple tube), the fits "Temp+Diam" and
// "Src.Rfl." (d_alpha, d_beta with twice the iterations), the source file of
// its own layout ("SRC_THV" with count, rate, df, zs, ps, px, dc, tc, lc,
// sr), the dump "thev.dat" and the name file "probe.fnf" that its load
// computation reads.
//
// Units and hooks as thevenin.h.  One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "thevenin/thevenin.h"

// One recording of channel A in a cavity.
struct renk_recording {
    std::vector<int32_t> response;   // summed response, npts AD counts
    std::vector<int16_t> stimulus;   // the unattenuated stimulus, npts
    int64_t sweeps = 0;              // sweeps summed in `response`
    double attn_db = 0;              // attenuation it was played at
    double da = 0, ad = 0, mp = 0;   // DA, AD counts per volt; microphone V/Pa
};

// The "&Also Iterate :" choices of the threshold program.
enum : int { RENK_ITER_NONE = 0, RENK_ITER_TD = 1, RENK_ITER_SR = 2 };

struct renk_probe_input {
    int rate = 0, npts = 0;
    std::vector<renk_recording> cavities;   // more than 8: the first 8 are used
    thev_settings set;                      // z_cav is ignored (always the lossy tube);
                                            // ext_iter is one of RENK_ITER_*
    bool one_cavity = false;                // "Set nc=1?" answered Yes (Debug)
    std::string ths_path;                   // the source file to write ("....THS")
};

enum : int {
    RENK_SOURCE_WRITTEN = 0,   // the source file was written
    RENK_NOT_A_SOURCE = 10,    // fewer than 2 cavities: the caller computes a load instead
};

// The source computation: pressures ("Reading cavity pressures ..."),
// lengths, "Probe Calibration" panel, fits, the source file, "thev.dat"
// (in set.dump_dir), and the question "Use the 'Thevenin source' file" /
// name / "for 'load impedance' calculations?" whose Yes writes "probe.fnf"
// (in set.dump_dir).  RENK_SOURCE_WRITTEN, RENK_NOT_A_SOURCE, or a THEV_ERR_*.
int renk_compute_source(const renk_probe_input& in, thev_ui& ui, thev_state* out = nullptr);

// The panel lines: "Probe Calibration", per cavity "#%d: fz/p=%.0f/%.0f Hz,
// L=%.3f cm ", then "error = %6.3f  " (seconds 0) or "error = %6.3f (%.0f
// sec)   ".
std::vector<std::string> renk_result_lines(thev_state& st, double seconds);

// The source file of source 0 of `st`: 0, or 1 when it cannot be written.
int write_renk_source_file(const char* path, const thev_state& st);
// "thev.dat" in `dir`: 0 or 1.
int write_renk_thev_dat(const thev_state& st, const std::string& dir);
// "probe.fnf" in `dir` holding `ths_name` and a line end: 0 or 1.
int write_probe_fnf(const std::string& ths_name, const std::string& dir);
