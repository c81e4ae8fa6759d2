// The DPOAE sweep-set loop on scripted buffers: which sets it accepts (the
// artifact rule on the high-passed A - B, no_reject, F1-adjust), what the
// sums hold, how it ends (target, keys, abort between A and B, source end,
// a sum that would wrap, the 16-bit total sweeps, the S/N early stop) and
// what it returns.
#include "oae/dpoae/acquire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "caldata/mic_transfer.h"
#include "oae/checkfit/checkfit.h"

namespace {

constexpr int32_t NPTS = 256;
constexpr double RATE = 32000;
constexpr double ADSN = 3153612;   // counts per volt for one sweep
constexpr double MPSN = 0.05;      // V/Pa
constexpr int32_t SWEEPS = 4;
// 2 mPa: trunc(0.002 * ADSN * MPSN) = 315 counts per sweep.
constexpr int64_t LIMIT_COUNTS = 315 * SWEEPS;

// Buffer k (0-based, A and B alternating) as the test describes it.
using buffer_fn = std::function<void(int k, std::span<int32_t> out)>;

struct script {
    buffer_fn make;
    int end_after = -1;                // ACQ_END after this many buffers (-1 never)
    int none_every = 0;                // ACQ_NONE before every n-th buffer (0 never)
    int stop_after = -1, abort_after = -1;   // keys after this many buffers
    int k = 0, calls = 0, rejected = 0, judged = 0;
};

int next(void* ctx, std::span<int32_t> out) {
    script& s = *static_cast<script*>(ctx);
    if (s.end_after >= 0 && s.k >= s.end_after) return ACQ_END;
    if (s.none_every > 0 && (s.calls++ % s.none_every) == 0) return ACQ_NONE;
    s.make(s.k++, out);
    return ACQ_BUFFER;
}
void rejected(void* ctx) { static_cast<script*>(ctx)->rejected++; }
void judged(void* ctx, const acq_result&, int) { static_cast<script*>(ctx)->judged++; }
int keys(void* ctx, acq_params&, acq_result& r) {
    const script& s = *static_cast<script*>(ctx);
    if (s.abort_after >= 0 && r.buffers >= s.abort_after) return ACQ_ABORT;
    if (s.stop_after >= 0 && r.buffers >= s.stop_after) return ACQ_STOP;
    return ACQ_GO_ON;
}

acq_params params(int32_t sets) {
    acq_params p;
    p.npts = NPTS;
    p.sweeps = SWEEPS;
    p.sets_target = sets;
    p.rate = RATE;
    p.adsn = ADSN;
    p.mpsn = MPSN;
    p.limit_mpa = 2;
    p.use_meter_limit = 0;
    p.calibrating = 1;
    return p;
}

// A tone of `amp` counts at bin 16, the same in A and B: D = 0.
void tone(int, std::span<int32_t> out, double amp = 1000) {
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int32_t(std::lround(amp * std::sin(2 * std::numbers::pi * 16 * double(i % NPTS) / NPTS)));
}

struct Acquire : ::testing::Test {
    void SetUp() override { g_mic = mic_transfer{}; }
    int32_t run(acq_params& p, script& s, acq_result& r) {
        acquire_io io;
        io.ctx = &s;
        io.next_buffer = next;
        io.set_rejected = rejected;
        io.set_judged = judged;
        io.keys = keys;
        return acquire_condition(p, io, r);
    }
};

TEST_F(Acquire, SetsAcceptedRejectedAndSummed) {
    // Set j has an A - B peak of spike[j] counts in sample 100.
    struct tc {
        const char* name;
        std::vector<int> spike;   // per set
        int32_t sets;
        int no_reject, reject_all, stop_after;
        int32_t want_sets, want_buffers, want_rejected;
    };
    const int over = int(LIMIT_COUNTS) + 1, under = int(LIMIT_COUNTS);
    const tc cases[] = {
        {"clean", {0, 0, 0}, 3, 0, 0, -1, 3, 6, 0},
        {"at the limit is accepted", {under, under}, 2, 0, 0, -1, 2, 4, 0},
        {"artifacts rejected", {0, over, 0, over, 0}, 3, 0, 0, -1, 3, 10, 2},
        {"no_reject keeps them", {over, over, over}, 3, 1, 0, -1, 3, 6, 0},
        {"F1-adjust rejects all until N", {0, 0, 0, 0}, 3, 0, 1, 8, 0, 8, 4},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        script s;
        const std::vector<int> spike = c.spike;
        s.make = [spike](int k, std::span<int32_t> out) {
            tone(k, out);
            const size_t set = size_t(k / 2);
            if (k % 2 == 0 && set < spike.size()) out[100] += spike[set];
        };
        s.stop_after = c.stop_after;
        s.none_every = 3;
        acq_params p = params(c.sets);
        p.no_reject = c.no_reject;
        p.reject_all = c.reject_all;
        acq_result r;
        EXPECT_EQ(run(p, s, r), c.want_buffers);
        EXPECT_EQ(r.accepted_sets, c.want_sets);
        EXPECT_EQ(r.buffers, c.want_buffers);
        EXPECT_EQ(r.rejected_sets, c.want_rejected);
        EXPECT_EQ(s.rejected, c.want_rejected);
        EXPECT_EQ(s.judged, c.want_buffers / 2);
        EXPECT_EQ(p.sets_target, c.want_sets);
        // The sums hold exactly the accepted sets.
        std::vector<int64_t> a(NPTS), b(NPTS);
        for (int k = 0; k < c.want_buffers; k += 2) {
            std::vector<int32_t> x(NPTS), y(NPTS);
            s.make(k, x);
            s.make(k + 1, y);
            const size_t set = size_t(k / 2);
            const bool accepted = !c.reject_all && (c.no_reject || set >= spike.size() ||
                                                    spike[set] <= LIMIT_COUNTS);
            if (!accepted) continue;
            for (int i = 0; i < NPTS; ++i) {
                a[size_t(i)] += x[size_t(i)];
                b[size_t(i)] += y[size_t(i)];
            }
        }
        for (int i = 0; i < NPTS; ++i) {
            ASSERT_EQ(r.sum_a[size_t(i)], a[size_t(i)]) << i;
            ASSERT_EQ(r.sum_b[size_t(i)], b[size_t(i)]) << i;
        }
    }
}

TEST_F(Acquire, EndsAndReturns) {
    struct tc {
        const char* name;
        int abort_after, end_after;
        int32_t sweeps;
        double big;   // tone amplitude, counts
        int32_t want_return, want_sets;
        int want_end, want_pending;
    };
    const tc cases[] = {
        {"abort between A and B", 3, -1, SWEEPS, 1000, ~3, 1, ACQ_ENDED_ABORT, 1},
        {"abort after a set", 4, -1, SWEEPS, 1000, ~4, 2, ACQ_ENDED_ABORT, 0},
        {"source ends", -1, 5, SWEEPS, 1000, 5, 2, ACQ_ENDED_SOURCE, 1},
        // 1.5e9 per buffer: the second set would wrap the 32-bit sums.
        {"sum would wrap", -1, -1, SWEEPS, 1.5e9, 4, 1, ACQ_ENDED_OVERFLOW, 0},
        // Two sets of 40000 sweeps pass the 16-bit total of a record (the
        // sweeps in each sum); two of 30000 fit it.
        {"total sweeps", -1, -1, 40000, 1000, 4, 1, ACQ_ENDED_OVERFLOW, 0},
        {"total sweeps that fit", -1, -1, 30000, 1000, 6, 2, ACQ_ENDED_OVERFLOW, 0},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        script s;
        const double amp = c.big;
        s.make = [amp](int k, std::span<int32_t> out) { tone(k, out, amp); };
        s.abort_after = c.abort_after;
        s.end_after = c.end_after;
        acq_params p = params(10);
        p.sweeps = c.sweeps;
        p.no_reject = 1;
        acq_result r;
        EXPECT_EQ(run(p, s, r), c.want_return);
        EXPECT_EQ(r.accepted_sets, c.want_sets);
        EXPECT_EQ(p.sets_target, c.want_sets);
        EXPECT_EQ(r.ended_by, c.want_end);
        EXPECT_EQ(r.pending_a, c.want_pending);
        // The sums never wrapped: each holds want_sets times the tone.
        std::vector<int32_t> one(NPTS);
        tone(0, one, amp);
        for (int i = 0; i < NPTS; ++i)
            ASSERT_EQ(int64_t(r.sum_a[size_t(i)]), int64_t(one[size_t(i)]) * c.want_sets) << i;
    }
}

TEST_F(Acquire, HighPassKeepsSetsWithSlowDrift) {
    // A - B carries a drift of one cycle per buffer (125 Hz) far above the
    // limit: the artifact high-pass at 1 kHz removes it, without it the set
    // is rejected.
    script s;
    s.make = [](int k, std::span<int32_t> out) {
        tone(k, out);
        if (k % 2 == 0)
            for (size_t i = 0; i < out.size(); ++i)
                out[i] += int32_t(std::lround(20 * LIMIT_COUNTS *
                                              std::sin(2 * std::numbers::pi * double(i) / NPTS)));
    };
    for (const double hpf : {0.0, 1000.0}) {
        SCOPED_TRACE(hpf);
        s.k = 0;
        acq_params p = params(1);
        p.hpf_hz = hpf;
        s.end_after = 2;
        acq_result r;
        run(p, s, r);
        EXPECT_EQ(r.accepted_sets, hpf > 0 ? 1 : 0);
    }
    // The peak of a high-passed D: a tone well above the cut-off passes.
    std::vector<int32_t> a(NPTS), b(NPTS, 0), work;
    tone(0, a, 10000);   // bin 16, 2 kHz
    const int64_t peak = set_artifact_peak(a, b, NPTS, 500, RATE, work);
    EXPECT_NEAR(double(peak), 10000, 250);
}

TEST_F(Acquire, EarlyStopOnTheCriteriaOutsideTheCalibration) {
    // A loud tone at the frequency of interest: S - N is large after one set.
    struct tc {
        const char* name;
        int calibrating, early_stop;
        double snr_target;
        int32_t want_sets;
        int want_end;
    };
    const tc cases[] = {
        {"stops on SNR", 0, 1, 20, 1, ACQ_ENDED_CRITERION},
        {"criterion not met", 0, 1, 400, 3, ACQ_ENDED_TARGET},
        {"record / play-back: no early stop", 0, 0, 20, 3, ACQ_ENDED_TARGET},
        {"calibration: no early stop", 1, 1, 20, 3, ACQ_ENDED_TARGET},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        script s;
        s.make = [](int k, std::span<int32_t> out) {
            tone(k, out, 20000);
            // a little noise so the side bins are not silent
            for (size_t i = 0; i < out.size(); ++i) out[i] += int32_t((i * 7919 + size_t(k) * 31) % 17) - 8;
        };
        acq_params p = params(3);
        p.calibrating = c.calibrating;
        p.early_stop = c.early_stop;
        p.snr_target = c.snr_target;
        p.f_interest = 16 * RATE / NPTS;
        p.spacing = 8 * RATE / NPTS;
        p.nnsb = 2;
        acq_result r;
        run(p, s, r);
        EXPECT_EQ(r.accepted_sets, c.want_sets);
        EXPECT_EQ(r.ended_by, c.want_end);
        if (!c.calibrating) {
            EXPECT_GT(r.s_db - r.n_db, 20);
        }
    }
}

TEST(AbAgreement, CovarianceOverVariances) {
    const std::vector<int32_t> a = {1, 2, 3, 4}, b = {2, 4, 6, 8}, c = {4, 3, 2, 1}, z = {5, 5, 5, 5};
    EXPECT_NEAR(ab_agreement(a, b), 100, 1e-9);
    EXPECT_EQ(ab_agreement(a, c), 0);   // negative covariance
    EXPECT_EQ(ab_agreement(a, z), 0);   // no variance
    const std::vector<int32_t> d = {1, 3, 2, 4};
    // c = 4, va = vb = 5 about the mean 2.5
    EXPECT_NEAR(ab_agreement(a, d), 80, 1e-9);
}

}  // namespace
