// One DPOAE condition's acquisition and analysis without the sound card:
// the sweep-set loop (the artifact judgement of A - B after the periodic
// sixth-order high-pass, the sums, the spectra of the sums and the level
// and noise at the DP after every set) and the condition's analysis at its
// end (every analysed frequency, the primaries, Rep), on buffers of 2048
// samples at 32 kHz holding 32 sweeps each (two primaries, a DP and noise).
//
// Counters: "share_of_realtime" is the CPU time over the sound time of the
// condition (2 sets_target sweeps npts / rate), which must stay well below
// 1 %; "ratio" is that CPU time over the time of plainly copying the same
// buffers in the same run (thread CPU time, so the ratio holds on a busy
// machine).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "bench/thread_clock.h"
#include "oae/dpoae/acquire.h"
#include "oae/dpoae/analysis.h"
#include "oae/dpoae/list.h"

namespace {

constexpr int32_t NPTS = 2048, SWEEPS = 32, RATE = 32000;
constexpr double ADSN = 8388607 / 2.66, MPSN = 0.005 * 1000;  // counts/V per sweep; V/Pa

struct source {
    std::vector<std::vector<int32_t>> buffers;  // a few different buffers, handed out in turn
    size_t next = 0;
};

int next_buffer(void* ctx, std::span<int32_t> b) {
    source& s = *static_cast<source*>(ctx);
    const std::vector<int32_t>& v = s.buffers[s.next++ % s.buffers.size()];
    std::memcpy(b.data(), v.data(), v.size() * sizeof(int32_t));
    return ACQ_BUFFER;
}

// A buffer of `SWEEPS` summed sweeps: F1 65 and F2 55 dB SPL, the DP at
// 2F1 - F2 at 5 dB SPL, white noise of about 20 dB SPL per sweep.
std::vector<int32_t> make_buffer(double f1, double f2, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0, 2e-5 * std::pow(10, 20 / 20.0) * MPSN * ADSN * std::sqrt(SWEEPS));
    std::vector<int32_t> v(NPTS);
    const double pa = std::sqrt(2.0) * 2e-5;
    for (int i = 0; i < NPTS; ++i) {
        double x = 0;
        for (auto [f, db] : {std::pair{f1, 65.0}, {f2, 55.0}, {2 * f1 - f2, 5.0}})
            x += pa * std::pow(10, db / 20) * std::cos(2 * M_PI * f * i / RATE);
        v[size_t(i)] = int32_t(std::lround(x * MPSN * ADSN * SWEEPS + noise(gen)));
    }
    return v;
}

void BM_dpoae_condition(benchmark::State& state) {
    const int32_t sets = int32_t(state.range(0));
    const double grid = double(RATE) / NPTS;
    dp_condition c;
    c.f2 = float(std::round(4000 / grid) * grid);
    c.f1 = float(std::round(c.f2 / 1.22 / grid) * grid);
    c.l1 = 65;
    c.l2 = 55;
    dpoae_state st = dpoae_state_defaults();
    st.rate = RATE;
    st.npts = NPTS;
    source src;
    for (unsigned k = 0; k < 4; ++k) src.buffers.push_back(make_buffer(c.f1, c.f2, 11 + k));
    std::vector<int32_t> copy(NPTS);
    dp_spectra spectra;
    double work_s = 0, copy_s = 0;
    for (auto _ : state) {
        acq_params p;
        p.npts = NPTS;
        p.sweeps = SWEEPS;
        p.sets_target = sets;
        p.rate = RATE;
        p.adsn = ADSN;
        p.mpsn = MPSN;
        p.hpf_hz = 0.5 * c.f2;
        p.use_meter_limit = 0;
        p.limit_mpa = 1e6;   // every set accepted: the whole loop runs
        p.f_interest = 2.0 * c.f1 - c.f2;
        p.spacing = c.f2 - c.f1;
        acquire_io io;
        io.ctx = &src;
        io.next_buffer = next_buffer;
        acq_result r;
        dp_condition_result out;
        const double t0 = thread_seconds();
        acquire_condition(p, io, r);
        measure_condition(&spectra, r.sum_a, r.sum_b, r.accepted_sets, SWEEPS, RATE, float(ADSN), float(MPSN), c,
                          st, &out);
        benchmark::DoNotOptimize(out.dps.data());
        const double t1 = thread_seconds();
        for (int32_t k = 0; k < 2 * sets; ++k) {
            std::memcpy(copy.data(), src.buffers[size_t(k) % src.buffers.size()].data(), NPTS * sizeof(int32_t));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        const double t2 = thread_seconds();
        work_s += t1 - t0;
        copy_s += t2 - t1;
        if (r.accepted_sets != sets) state.SkipWithError("a set was not accepted");
    }
    const double sound_s = 2.0 * sets * SWEEPS * NPTS / RATE * double(state.iterations());
    state.counters["share_of_realtime"] = sound_s > 0 ? work_s / sound_s : 0.0;
    state.counters["ratio"] = copy_s > 0 ? work_s / copy_s : 0.0;
    state.counters["conditions_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// 1 set (T = 2 s) and 10 sets (T = 20 s) per condition.
BENCHMARK(BM_dpoae_condition)->Arg(1)->Arg(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
