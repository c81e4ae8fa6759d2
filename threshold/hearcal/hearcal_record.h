// The recording of channel A's calibration on the engine: the stimulus on
// output A (attenuated, output B silent), buffers taken in pairs with
// artifact rejection, the limit keys in counts.  No screen: progress and
// keys go through a callback, so tests drive it directly.
//
// One thread; the engine must be set up (engine_setup, engine_init_device).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Loads `loaded` (the stimulus as loaded, npts samples) into output A at
// `atten_db` (engine attenuation, samples scaled down by 10^(atten/20)) with
// gain 1 and zeros into output B; *sent receives the samples output A
// plays.  0, or a dsp_ status.
int hearcal_load_channel_a(std::span<const int16_t> loaded, double atten_db, std::vector<int16_t>* sent);

struct hearcal_progress {
    int32_t sets = 0;          // buffers wanted (an even number: pairs)
    int32_t accepted = 0;      // buffers accepted (two per accepted pair)
    int32_t tried = 0;         // pairs tried
    double level_counts = 0;   // artifact level of the last pair: peak |A - B| / sweeps
    double limit_counts = 0;   // the limit per sweep; the callback may change it (limit keys)
    bool rejected = false;     // the last pair was rejected
};

struct hearcal_recording_setup {
    int32_t npts = 0;
    double rate = 0;           // Hz; becomes the rate the device runs at
    int32_t sets = 4;          // buffers to accept, rounded up to whole pairs
    int32_t sweeps = 32;       // sweeps per buffer
    int32_t skip = 1;          // sweeps skipped before the first buffer
    double limit_counts = 0;   // artifact limit in counts per sweep; <= 0: no rejection
    int32_t max_pairs = 0;     // pairs tried before giving up; 0: no end
    // After each pair: shows the progress, reads keys; nonzero aborts.
    int (*step)(void* ctx, hearcal_progress& p) = nullptr;
    // While a buffer is being recorded (each poll): keys (the limit keys
    // change p.limit_counts, which the next pair is judged by); nonzero aborts.
    int (*wait)(void* ctx, hearcal_progress& p) = nullptr;
    void* ctx = nullptr;
};

struct hearcal_recorded {
    std::vector<int32_t> sum;  // npts sums of the accepted buffers
    int32_t sweeps = 0;        // sweeps summed
    int32_t buffers = 0;
    double limit_counts = 0;   // the limit in force at the end
    bool clipped = false;      // the input reached the converter's full scale (or a sum overflowed)
};

enum : int {
    HEARCAL_REC_FAILED = -1,   // the engine refused (prepare, start, read)
    HEARCAL_REC_ABORTED = 0,   // the callback aborted, or max_pairs ran out
    HEARCAL_REC_DONE = 1,
};

// A pair is rejected when |A[i] - B[i]| exceeds limit x sweeps at any
// sample (equal is accepted); limit <= 0 rejects nothing.
bool hearcal_pair_rejected(std::span<const int32_t> a, std::span<const int32_t> b, double limit_counts,
                           int32_t sweeps, double* level_counts);

// The limit keys in counts per sweep, c the current artifact level: Home
// 0.8 c (truncated), End c (rounded), Right/Left +-2, Ctrl-Right/Ctrl-Left
// +-20; never below 0.  Other keys change nothing.
double hearcal_limit_key(int key, double limit_counts, double level_counts);

// Records: starts the engine, takes buffers in pairs until `sets` are
// accepted, stops the engine.  HEARCAL_REC_*; *out is filled on DONE.
int hearcal_record(hearcal_recording_setup& s, hearcal_recorded* out);
