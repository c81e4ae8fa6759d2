// Measuring the probe's sources: the engine as the sweep-set loop's buffer
// source, and one source's calibration run (`measure_source`) that the
// in-ear calibration and the probe calibration in cavities share.  The
// response sums go to g_cal.resp[s], the transfer to g_source[s].
//
// Clipping: the simulated and real microphones both clip at the AD full
// scale; a buffer the engine's rule takes as clipped (engine_input_clipped)
// gives a wrong transfer.
//
// One thread; the engine must be set up (engine_setup, engine_init_device).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "oae/dpoae/acquire.h"

// The engine as a buffer source: prepares and starts acquisitions of
// `sweeps` sweeps of npts samples on nic channels, one per buffer (each
// skips `skip` sweeps).  `peak` keeps the largest |value| read since it was
// last cleared.
//
// Continuous averaging (`run_sweeps` > 0): one run of `run_sweeps` sweeps
// hands out a buffer every `sweeps` sweeps (dsp_set_block_sweeps), each
// exactly `sweeps` sweeps however seldom the loop polls; a run that ends
// before the loop has its sets is started again (`restarts` counts them).
struct engine_source {
    int32_t npts = 0, nic = 1, sweeps = 1, skip = 0, ramp = 0;
    int32_t run_sweeps = 0;    // > 0: continuous averaging, sweeps per run
    int32_t restarts = 0;      // continuous runs started again after ending
    double rate = 0;           // Hz; set to the rate obtained
    int started = 0;
    int failed = 0;            // the engine refused (prepare or start)
    int64_t peak = 0;
};
// acquire_io::next_buffer for an engine_source (ctx).
int engine_next_buffer(void* ctx, std::span<int32_t> buffer);
// Stops the engine and marks the source as not started.
void engine_source_stop(engine_source& src);

// One source's calibration run.
struct source_run {
    int32_t npts = 0;
    double rate = 0;
    int32_t sweeps = 16;             // calibration sweeps per buffer
    int32_t sets = 2;                // sweep sets
    int32_t skip = 0;                // sweeps skipped before the first buffer
    double adsn = 0, mpsn = 0;
    int cavity = 0;                  // 0 in the ear (no artifact rejection)
    double hpf_hz = 0;               // artifact high-pass in cavities
    std::span<const int16_t> stimulus;   // the attenuated calibration stimulus, npts
    // After every buffer: the keys (Esc aborts); may be null.
    int (*keys)(void* ctx, acq_params& p, acq_result& r) = nullptr;
    void (*set_judged)(void* ctx, const acq_result& r, int accepted) = nullptr;
    void* ctx = nullptr;
};

struct source_result {
    double agreement = 0;            // A/B agreement, %
    int clipped = 0;                 // 1: the input reached the AD full scale
    double peak_fraction = 0;        // largest per-sweep peak / 2^23
    int32_t buffers = 0;
};

// Loads the stimulus on source s (0 or 1) alone (the other silent), runs the
// sweep-set loop in calibration mode for `sets` sets, forms A + B into
// g_cal.resp[s] and builds g_source[s].  Returns 1 when measured; 0 when
// aborted or the engine failed (g_cal.resp[s] and g_source[s] untouched).
// A clipped run is measured and flagged in `out` (the caller redoes it).
int measure_source(int s, const source_run& run, source_result* out);

// ---- both sources, the calibration file and its reuse ----------------------------
// The in-ear calibration the DPOAE tests share: the file last accepted (it
// stays in use until the program ends or F2 re-calibrates), the grid it was
// measured on (another rate or buffer size measures again), and the file
// pick mode ("&File" in a check: later calibrations pick a file instead of
// measuring).  Viewing a result never changes it.
struct dp_cal_memory {
    std::string name;
    int32_t rate = 0, npts = 0;
    int pick_mode = 0;
};
extern dp_cal_memory g_dp_cal;

constexpr int CAL_CLIP_RETRIES = 3;
struct both_run {
    source_run run;                      // stimulus: filled here from `loaded`
    std::span<const int16_t> loaded;     // the calibration stimulus as loaded, npts
    const char* stimulus_name = "";
    double atten_db = 20;                // calibration attenuation; raised when clipping
    double dasn[2] = {0, 0};             // DA counts per volt of source 1 and 2
    int nsrc = 2;                        // sources measured: 1 (source 1 only) or 2
    int max_raises = CAL_CLIP_RETRIES;   // clipping retries (0: the attenuation is fixed)
    // Before each source: "Calibrating source %d ..." and the like (s 0 or 1,
    // the attenuation in use, `clipped_before` 1 after a clipped try).
    void (*announce)(void* ctx, int s, double atten_db, int clipped_before) = nullptr;
    // After each source measured (g_cal.resp[s] and its grid set): the
    // response is drawn; may be null.
    void (*measured)(void* ctx, int s) = nullptr;
};

// Measures source 1 then source 2 (or source 1 alone) at atten_db.  A run whose input clipped
// is measured again with both sources 10 dB further down (the file holds one
// attenuation for both), at most max_raises times; `atten_db` ends as
// the attenuation used.  Fills g_cal (grid, sweeps, sets, attenuation,
// sensitivities, stimulus as loaded, both responses; one cavity, two
// sources).  Returns 1 when both were measured without clipping, 2 when the
// last try still clipped (measured, but the transfer is not to be trusted),
// 0 when aborted or the engine failed.  `agreement` gets the A/B agreement
// of each source.
int measure_both_sources(both_run& b, double agreement[2]);

// Writes g_cal as a new calibration file with an automatic "D...CAL" name in
// the working folder.  0 with *name set; 1 when no name is free or the
// write failed (nothing is remembered; the caller says so).
int save_in_ear_calibration(std::string* name);

// Loads calibration file `name` (cavity 0) into g_cal and rebuilds both
// transfers from it.  0, or 1 when the file cannot be read, does not hold
// two sources or was made at another rate or buffer size.
int load_in_ear_calibration(const char* name, int32_t rate, int32_t npts);
