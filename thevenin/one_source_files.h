// The one-source Thevenin files of the threshold program: the source file
// ("SRC_THV": rate, df, zs, ps, px with count + 1 values, dc, tc, lc, sr)
// and the load file ("LD_THV": rate, df, zl, pl, pr with count values, tsf),
// in the calibration container (caldata/mat.h).  Readers only; CGS units.
#pragma once

#include <cstddef>
#include <vector>

#include "thevenin/tube.h"

struct one_source_file {
    int count = 0;                  // bins in the file
    double rate = 0, df = 0;        // Hz; the caller sets its sampling rate from `rate`
    std::vector<cfloat> zs, ps, px; // count + 1 values each
};

struct one_load_file {
    int count = 0;
    double rate = 0, df = 0;
    std::vector<cfloat> zl, pl;     // count values each; zl[0] holds Z0
};

// The source file: first item "SRC_THV", then rate, df, zs, ps, px, dc, tc
// and at most 8 lengths lc (read, not kept); sr is not read.  Each complex
// item may hold at most `capacity` values: a file with more (count + 1 >
// capacity) is refused, so no array is ever indexed beyond what was read.
// Returns count, or 0 when an item is missing or bad (`out` then empty).
int read_one_source_file(const char* path, size_t capacity, one_source_file* out);

// The load file: first item "LD_THV" or "SRC_THV", then rate, df, zl and pl
// (each at most `capacity` values, count <= capacity).  Returns count or 0.
int read_one_load_file(const char* path, size_t capacity, one_load_file* out);
