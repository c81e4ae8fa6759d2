// Second-order IIR sections: samples per second of periodic_butterworth
// (each section runs twice over the buffer: settle, then filter) for one
// section (order 2) and the sixth-order low-pass of averaged responses.
// The "ratio" counter is filter time over the time of a plain copy of the
// same buffer in the same run (thread CPU time, copies timed in batches so
// that the clock's own cost does not count).
#include "signal/filter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/thread_clock.h"

namespace {

void BM_periodic_butterworth(benchmark::State& state)
{
    const std::size_t n = 8192;
    const int order = int(state.range(0));
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    std::vector<float> input(n), y(n), copy(n);
    for (float& v : input) v = d(gen);
    constexpr int COPIES = 16;
    double filter_s = 0, copy_s = 0;
    for (auto _ : state) {
        y = input;
        const double t0 = thread_seconds();
        periodic_butterworth(y.data(), n, order, 0, 0.05);
        benchmark::DoNotOptimize(y.data());
        const double t1 = thread_seconds();
        for (int i = 0; i < COPIES; ++i) {
            std::memcpy(copy.data(), input.data(), n * sizeof(float));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        const double t2 = thread_seconds();
        filter_s += t1 - t0;
        copy_s += (t2 - t1) / COPIES;
    }
    // Buffer samples filtered per second, and section-samples (one section
    // applied to one sample, counting both passes) per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["section_samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(n) * 2.0 * (order / 2), benchmark::Counter::kIsRate);
    state.counters["ratio"] = copy_s > 0 ? filter_s / copy_s : 0.0;
}

// Real time bounds the run on a busy machine; the ratio is CPU time.
BENCHMARK(BM_periodic_butterworth)->Arg(2)->Arg(6)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
