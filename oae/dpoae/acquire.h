// The sweep-set loop of the DPOAE test, the in-ear calibration and the probe
// calibration in cavities: buffers come in alternately as A and B, each set
// (A then B) is judged on its difference D = A - B after the periodic
// high-pass and the artifact rule the TEOAE test uses, accepted sets are
// added to the sums; outside a calibration the noise-floor check rejects
// sets and the S/N criteria stop a condition early.
//
// Where buffers come from (the engine, a sweep file, a test) and what the
// screen shows are the caller's: `acquire_io` hands them in.  The loop never
// draws and never talks to the engine itself.
//
// Units: buffers and sums are engine accumulator counts, `npts` values per
// input channel (channel c at c * npts), each buffer the sum of `sweeps`
// sweeps.  One thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Sets of `sweeps` sweeps (A and B) whose total would pass this many sweeps
// cannot be stored in the 16-bit total-sweeps field of a response record.
constexpr int32_t ACQ_MAX_TOTAL_SWEEPS = 65535;

enum acq_next : int {
    ACQ_NONE = 0,      // no buffer ready yet
    ACQ_BUFFER = 1,    // a buffer was copied
    ACQ_END = -1,      // no more buffers (device stopped, file ended or sync word)
};

enum acq_key_result : int {
    ACQ_GO_ON = 0,     // keep acquiring
    ACQ_STOP = 1,      // stop the condition (N, B, F2): the target becomes the count
    ACQ_ABORT = 2,     // stop the condition and the test (Esc, Ctrl-C)
};

// Why acquire_condition returned (acq_result::ended_by).
enum acq_end : int {
    ACQ_ENDED_TARGET = 0,    // sets_target sets accepted
    ACQ_ENDED_CRITERION,     // S/N criterion met (early stop)
    ACQ_ENDED_KEY,           // ACQ_STOP from the keys
    ACQ_ENDED_ABORT,         // ACQ_ABORT from the keys
    ACQ_ENDED_SOURCE,        // the buffer source ended
    ACQ_ENDED_OVERFLOW,      // the next set would wrap a sum or pass ACQ_MAX_TOTAL_SWEEPS
};

struct acq_params {
    int32_t npts = 0;          // samples per buffer and channel
    int32_t nic = 1;           // input channels, 1 or 2
    int32_t sweeps = 1;        // sweeps per buffer
    int32_t sets_target = 1;   // sets wanted
    double rate = 0;           // Hz
    double adsn = 0;           // accumulator counts per volt for one sweep
    double mpsn = 0;           // microphone V/Pa
    double hpf_hz = 0;         // artifact high-pass cut-off of D (0: none)
    double limit_mpa = 2;      // artifact limit (the meter's limit when `use_meter_limit`)
    int use_meter_limit = 1;   // take the limit from g_meter at every set (the limit keys move it)
    int calibrating = 0;       // calibration: no noise check, no S/N, no early stop
    int no_reject = 0;         // every set accepted (play-back, in-ear calibration)
    int reject_all = 0;        // every set rejected (F1-adjust); re-read after every key
    int early_stop = 0;        // stop on the S/N criteria (real time only)
    // Outside the calibration: the frequency of interest and its spacing
    // (Hz), the condition's criteria and the analysis settings.
    double f_interest = 0, spacing = 0;
    double noise_target = -99, snr_target = 99;   // stop when N < noise or S - N > snr
    int nfsb = 0;                                  // noise-floor check side bins (0 off)
    double nf_separation = 0;                      // dB
    int nnsb = 0, signal_mode = 0;
    double reduction_threshold = 0;
};

struct acq_result {
    std::vector<int32_t> sum_a, sum_b;  // npts * nic each
    int32_t accepted_sets = 0;
    int32_t buffers = 0;                // buffers acquired (rejected ones included)
    int32_t rejected_sets = 0;
    int ended_by = ACQ_ENDED_TARGET;
    int pending_a = 0;                  // 1: ended after an A buffer without its B (record
                                        // mode steps back over it before the sync word)
    double last_peak_mpa = 0;           // artifact level of the last judged set
    double s_db = -400, n_db = -400;    // S and N at the frequency of interest, last accepted set
};

// The caller's side of the loop.  `ctx` is passed back unchanged.
struct acquire_io {
    void* ctx = nullptr;
    // Copies the next buffer (npts * nic values) into `buffer`; ACQ_BUFFER,
    // ACQ_NONE (nothing ready: called again) or ACQ_END.  Required.
    int (*next_buffer)(void* ctx, std::span<int32_t> buffer) = nullptr;
    // A set was rejected (record mode steps back over its two buffers).
    void (*set_rejected)(void* ctx) = nullptr;
    // A set was judged (accepted or not): meter, counts, spectra, "S/N=".
    void (*set_judged)(void* ctx, const acq_result& r, int accepted) = nullptr;
    // After every buffer: the pending keys; one of acq_key_result.
    int (*keys)(void* ctx, acq_params& p, acq_result& r) = nullptr;
};

// Runs the loop until `sets_target` sets are accepted (p.sets_target may be
// lowered by the keys), the keys stop or abort it, the source ends, the S/N
// criterion is met, or the next accepted set would wrap a 32-bit sum or
// make the record's total sweeps pass ACQ_MAX_TOTAL_SWEEPS (the condition
// then ends as with N).  `r` is reset first.  Returns the buffers acquired,
// or their bitwise complement when aborted.
int32_t acquire_condition(acq_params& p, const acquire_io& io, acq_result& r);

// The artifact judgement of one set: D = A - B over the first npts values,
// high-passed (periodic, sixth order) when hpf_hz > 0; returns max |D| in
// counts.  `work` is scratch (resized).
int64_t set_artifact_peak(std::span<const int32_t> a, std::span<const int32_t> b, int32_t npts,
                          double hpf_hz, double rate, std::vector<int32_t>& work);

// A/B agreement of two sums over n values in percent: 100 c / sqrt(va vb),
// c the covariance and va, vb the variances; 0 unless all three are positive.
double ab_agreement(std::span<const int32_t> a, std::span<const int32_t> b);
