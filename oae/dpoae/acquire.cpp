/*
 * Sums the A and B buffers of one condition, judging each pair before it counts. acquire_condition
 * pulls buffers through the caller's next_buffer, gets the peak of A - B from set_artifact_peak
 * and compares it with the threshold made from the limit. Outside a calibration a noise-floor
 * check can also refuse the pair, and fits is asked before add touches the sums. With
 * use_meter_limit the loop reads its limit from g_meter and writes the level back, so limit keys
 * handled in the caller's keys callback act from the next set on. ab_agreement is independent of
 * the loop and compares two finished sums.
 */
#include "oae/dpoae/acquire.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "oae/checkfit/checkfit.h"
#include "oae/dpoae/analysis.h"
#include "signal/filter.h"

int64_t set_artifact_peak(std::span<const int32_t> a, std::span<const int32_t> b, int32_t npts,
                          double hpf_hz, double rate, std::vector<int32_t>& work) {
    const size_t n = std::min({size_t(std::max(npts, 0)), a.size(), b.size()});
    work.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // What A and B have in common cancels, which leaves the part that differs between them.
        const int64_t d = int64_t(a[i]) - int64_t(b[i]);
        work[i] = int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
    }
    // The cut-off must lie below half the sampling rate; otherwise the difference is judged
    // unfiltered.
    if (n > 0 && hpf_hz > 0 && rate > 0 && hpf_hz / rate < 0.5) {
        // std::vector<int32_t> storage is 4-byte aligned, as to_float needs.
        to_float(work.data(), n);
        // The filter works in place on the same storage as floats, so work holds no valid integers
        // until to_int has run.
        periodic_butterworth(reinterpret_cast<float*>(work.data()), n, 6, 1, hpf_hz / rate);
        to_int(work.data(), n);
    }
    int64_t peak = 0;
    // Widened first, because the magnitude of INT32_MIN does not fit in 32 bits.
    for (size_t i = 0; i < n; ++i) peak = std::max<int64_t>(peak, std::llabs(int64_t(work[i])));
    return peak;
}

double ab_agreement(std::span<const int32_t> a, std::span<const int32_t> b) {
    const size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double c = 0, va = 0, vb = 0;
    for (size_t i = 0; i < n; ++i) {
        // Taking out the means keeps a dc offset from counting as agreement. A gain does not
        // matter either: 1, 2, 3 against 2, 4, 6 gives c = 4, va = 2, vb = 8 and so 100 percent.
        const double x = a[i] - ma, y = b[i] - mb;
        c += x * y;
        va += x * x;
        vb += y * y;
    }
    // Opposed signals give 0 instead of a negative figure, and a constant input cannot cause a
    // division by zero.
    if (!(c > 0 && va > 0 && vb > 0)) return 0;
    return 100.0 * c / std::sqrt(va * vb);
}

namespace {

// True when adding `set` to `sum` keeps every value within 32 bits.
bool fits(std::span<const int32_t> sum, std::span<const int32_t> set) {
    // The set must be at least as long as the sum, here and in add.
    for (size_t i = 0; i < sum.size(); ++i) {
        const int64_t v = int64_t(sum[i]) + int64_t(set[i]);
        if (v > INT32_MAX || v < INT32_MIN) return false;
    }
    return true;
}

void add(std::span<int32_t> sum, std::span<const int32_t> set) {
    // Does not check for overflow itself; call it only after fits has returned true for the same
    // pair.
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += set[i];
}

}  // namespace

int32_t acquire_condition(acq_params& p, const acquire_io& io, acq_result& r) {
    r = acq_result{};
    const int32_t nic = std::clamp(p.nic, 1, 2);
    const size_t m = size_t(std::max(p.npts, 0)) * size_t(nic);
    r.sum_a.assign(m, 0);
    r.sum_b.assign(m, 0);
    // Leaves p.sets_target as it was, unlike the endings of the loop below.
    if (m == 0 || !io.next_buffer || p.sweeps < 1) {
        r.ended_by = ACQ_ENDED_SOURCE;
        return 0;
    }
    std::vector<int32_t> a(m), b(m), work;
    dp_spectra set_spectra, sum_spectra;
    const size_t n_first = size_t(p.npts);   // the artifact rule looks at channel 1
    int half = 0;                            // 0: next buffer is A, 1: B
    bool aborted = false;

    // The target is read again on each pass, since the keys callback may change it.
    while (r.accepted_sets < p.sets_target) {
        const int got = io.next_buffer(io.ctx, half == 0 ? std::span<int32_t>(a) : std::span<int32_t>(b));
        if (got == ACQ_END) {
            r.ended_by = ACQ_ENDED_SOURCE;
            break;
        }
        // With ACQ_NONE the pass falls through to the keys, so they still work while a buffer is
        // awaited.
        if (got == ACQ_BUFFER) {
            r.buffers++;
            if (half == 0) {
                half = 1;
            } else {
                half = 0;
                // The set: D = A - B on channel 1, high-passed, against the limit.
                const int64_t peak = set_artifact_peak(std::span<const int32_t>(a).first(n_first),
                                                       std::span<const int32_t>(b).first(n_first),
                                                       p.npts, p.hpf_hz, p.rate, work);
                const double limit = p.use_meter_limit ? g_meter.limit_mpa : p.limit_mpa;
                r.last_peak_mpa = artifact_level_mpa(double(peak), p.sweeps, p.adsn, p.mpsn);
                if (p.use_meter_limit) g_meter.level_mpa = r.last_peak_mpa;
                bool accept = true;
                // reject_all wins over no_reject. The latter skips only the artifact rule, so the
                // noise-floor check below can still refuse a set.
                if (p.reject_all) accept = false;
                else if (!p.no_reject)
                    accept = peak <= reject_threshold_counts(limit, p.adsn, p.mpsn, p.sweeps);
                if (accept && !p.calibrating && p.nfsb != 0) {
                    // When no spectra can be computed, the set stays accepted.
                    if (compute_spectra(&set_spectra, std::span<const int32_t>(a).first(n_first),
                                        std::span<const int32_t>(b).first(n_first), 1, p.sweeps,
                                        p.rate, float(p.adsn), float(p.mpsn), true) > 0 &&
                        noise_floor_check(set_spectra, p.nfsb, p.f_interest, p.spacing,
                                          p.nf_separation))
                        accept = false;
                }
                // A set that would wrap a sum or pass the record's 16-bit
                // total sweeps (the sweeps in each of the A and B sums)
                // ends the condition with what was summed.
                if (accept) {
                    // The total includes the set about to be added: at 1024 sweeps, 63 sets make
                    // 64512 and fit, while the 64th would make 65536 and ends the condition.
                    const int64_t total = int64_t(r.accepted_sets + 1) * p.sweeps;
                    // Both sums are tested before either is changed, so a refused set never leaves
                    // A and B with different numbers of buffers.
                    if (total > ACQ_MAX_TOTAL_SWEEPS || !fits(r.sum_a, a) || !fits(r.sum_b, b)) {
                        // The caller is told of a rejection, but rejected_sets does not rise and
                        // set_judged is not called for this set.
                        if (io.set_rejected) io.set_rejected(io.ctx);
                        r.ended_by = ACQ_ENDED_OVERFLOW;
                        break;
                    }
                }
                if (accept) {
                    add(r.sum_a, a);
                    add(r.sum_b, b);
                    r.accepted_sets++;
                    // The figures come from the running sums and not from the single set, so they
                    // describe everything accepted so far.
                    if (!p.calibrating &&
                        compute_spectra(&sum_spectra,
                                        std::span<const int32_t>(r.sum_a).first(n_first),
                                        std::span<const int32_t>(r.sum_b).first(n_first),
                                        r.accepted_sets, p.sweeps, p.rate, float(p.adsn),
                                        float(p.mpsn), true) > 0) {
                        const dp_measure dm = measure_frequency(sum_spectra, p.nnsb, p.signal_mode,
                                                                p.reduction_threshold,
                                                                p.f_interest, p.spacing);
                        r.s_db = dm.level;
                        r.n_db = dm.noise;
                    }
                } else {
                    r.rejected_sets++;
                    if (io.set_rejected) io.set_rejected(io.ctx);
                }
                if (io.set_judged) io.set_judged(io.ctx, r, accept ? 1 : 0);
                // Either criterion is enough: S = 5 and N = -12 differ by 17 and stop the
                // condition at an snr_target of 15.
                if (accept && !p.calibrating && p.early_stop &&
                    (r.n_db < p.noise_target || r.s_db - r.n_db > p.snr_target)) {
                    p.sets_target = r.accepted_sets;
                    r.ended_by = ACQ_ENDED_CRITERION;
                    break;
                }
            }
        }
        if (io.keys) {
            const int k = io.keys(io.ctx, p, r);
            if (k == ACQ_ABORT) {
                aborted = true;
                r.ended_by = ACQ_ENDED_ABORT;
                break;
            }
            if (k == ACQ_STOP) {
                r.ended_by = ACQ_ENDED_KEY;
                break;
            }
        }
    }
    // An A buffer without its B is not part of any set.
    r.pending_a = half;
    // After an ending short of the target, the target becomes the count reached.
    if (r.ended_by != ACQ_ENDED_TARGET || r.accepted_sets < p.sets_target)
        p.sets_target = r.accepted_sets;
    // The complement marks an abort even before the first buffer: ~0 is -1, where a negated 0
    // could not be told from a normal return.
    return aborted ? ~r.buffers : r.buffers;
}
