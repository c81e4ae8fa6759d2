// fast / fsst against FFTW's single-precision real transforms (in place on
// the same n + 2 float layout, FFTW_MEASURE plans), side by side: each
// iteration times one transform of each, and the counters give the times
// per transform and ratio = our time / FFTW time.  Target: ratio <= 2 at
// n = 2048 and 8192.
#include "signal/fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <ctime>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bench/thread_clock.h"

namespace {

struct fftw_buffer {
    float* p;
    explicit fftw_buffer(std::size_t n) : p(fftwf_alloc_real(n)) {}
    ~fftw_buffer() { fftwf_free(p); }
};

std::vector<float> random_input(std::size_t n)
{
    std::mt19937 gen(1234);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n + 2, 0.0f);
    for (std::size_t i = 0; i < n; ++i) x[i] = d(gen);
    return x;
}

// Times `ours` and `theirs` (each restoring its input first) in
// alternation, in blocks of `reps` transforms so that reading the clock costs
// nothing measurable.
template <class A, class B>
void side_by_side(benchmark::State& state, std::size_t n, A ours, B theirs)
{
    const int reps = int(std::max<std::size_t>(1, 65536 / n));
    double t_ours = 0, t_theirs = 0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        for (int r = 0; r < reps; ++r) ours();
        const double t1 = thread_seconds();
        for (int r = 0; r < reps; ++r) theirs();
        const double t2 = thread_seconds();
        t_ours += t1 - t0;
        t_theirs += t2 - t1;
    }
    const double count = double(state.iterations()) * reps;
    state.counters["ours_us"] = 1e6 * t_ours / count;
    state.counters["fftw_us"] = 1e6 * t_theirs / count;
    state.counters["ratio"] = t_ours / t_theirs;
}

// FFTW's measuring planner tries many plans; on a busy machine that alone
// took minutes.  A limit of 0.3 s (wall time) per plan keeps its best plan of
// that time; on a loaded machine FFTW's plans, and so the ratios, are then
// somewhat less favourable to FFTW than on an idle one.
constexpr double PLAN_SECONDS = 0.3;

void BM_fast_vs_fftw(benchmark::State& state)
{
    fftwf_set_timelimit(PLAN_SECONDS);
    const std::size_t n = std::size_t(state.range(0));
    const std::vector<float> input = random_input(n);
    std::vector<float> ours(n + 2);
    fftw_buffer theirs(n + 2);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), theirs.p, reinterpret_cast<fftwf_complex*>(theirs.p), FFTW_MEASURE);
    side_by_side(
        state, n,
        [&] {
            std::memcpy(ours.data(), input.data(), (n + 2) * sizeof(float));
            fast(ours.data(), n);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            std::memcpy(theirs.p, input.data(), (n + 2) * sizeof(float));
            fftwf_execute(plan);
            benchmark::DoNotOptimize(theirs.p);
        });
    fftwf_destroy_plan(plan);
}

void BM_fsst_vs_fftw(benchmark::State& state)
{
    fftwf_set_timelimit(PLAN_SECONDS);
    const std::size_t n = std::size_t(state.range(0));
    std::vector<float> spectrum = random_input(n);
    fast(spectrum.data(), n);
    std::vector<float> ours(n + 2);
    fftw_buffer theirs(n + 2);
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(int(n), reinterpret_cast<fftwf_complex*>(theirs.p), theirs.p, FFTW_MEASURE);
    side_by_side(
        state, n,
        [&] {
            std::memcpy(ours.data(), spectrum.data(), (n + 2) * sizeof(float));
            fsst(ours.data(), n);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            std::memcpy(theirs.p, spectrum.data(), (n + 2) * sizeof(float));
            fftwf_execute(plan);
            benchmark::DoNotOptimize(theirs.p);
        });
    fftwf_destroy_plan(plan);
}

// Real time decides how long each case runs, so a busy machine does not make
// the run longer; the ratio comes from the thread's CPU time.
BENCHMARK(BM_fast_vs_fftw)->RangeMultiplier(2)->Range(256, 16384)->UseRealTime();
BENCHMARK(BM_fsst_vs_fftw)->RangeMultiplier(2)->Range(256, 16384)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
