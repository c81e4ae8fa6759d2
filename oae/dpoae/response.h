// One condition of a result read back from its response file (.BIN): the
// record's sums, the sweeps and sets they hold, and the levels recomputed
// from them (the viewer, SFOAE extraction, independent checks).
//
// One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "oae/dpoae/analysis.h"
#include "oae/dpoae/response_files.h"

// Sweeps per buffer and sets of a record of `total` sweeps: the header's
// sweeps when it divides the total, else the current sweeps when that
// divides it, else 1 sweep and `total` sets.
void infer_sets(int32_t header_sweeps, int32_t total, int32_t current_sweeps, int32_t* sweeps,
                int32_t* sets);

struct dp_record_view {
    bin_header header;
    bin_record record;
    std::vector<int32_t> a, b;   // both channels as stored
    int32_t sweeps = 0, sets = 0;
    int channel = 0;             // the input channel analysed (0 or 1)
    dp_condition c;              // F1 ... L4 of the record
    dp_condition_result result;
};

// Record k of the response file `bin_path`: reads it, infers sweeps and sets
// and measures channel `channel` (0, or 1 when the file has two) with the
// parameters of `st` (nnsb, mode, format; rate and npts from the file).
// RESP_OK, a resp_ status, or RESP_E_ARGUMENT for a record of 0 sweeps or a
// channel the file does not hold.
int read_response_record(const char* bin_path, size_t k, int channel, const dpoae_state& st,
                         dp_spectra* spectra, dp_record_view* out);
