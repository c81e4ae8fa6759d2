// Second-order IIR sections: samples per second of periodic_butterworth
// (each section runs twice over the buffer: settle, then filter) for one
// section (order 2) and the sixth-order low-pass of averaged responses.
// The "ratio" counter is filter time over the time of a plain copy of the
// same buffer in the same run, so it does not depend on the machine's load.
#include "signal/filter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

void BM_periodic_butterworth(benchmark::State& state)
{
    const std::size_t n = 8192;
    const int order = int(state.range(0));
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    std::vector<float> input(n), y(n), copy(n);
    for (float& v : input) v = d(gen);
    using clock = std::chrono::steady_clock;
    double filter_s = 0, copy_s = 0;
    for (auto _ : state) {
        y = input;
        const auto t0 = clock::now();
        periodic_butterworth(y.data(), n, order, 0, 0.05);
        benchmark::DoNotOptimize(y.data());
        const auto t1 = clock::now();
        std::memcpy(copy.data(), input.data(), n * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        filter_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    // Buffer samples filtered per second, and section-samples (one section
    // applied to one sample, counting both passes) per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["section_samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(n) * 2.0 * (order / 2), benchmark::Counter::kIsRate);
    state.counters["ratio"] = copy_s > 0 ? filter_s / copy_s : 0.0;
}

BENCHMARK(BM_periodic_butterworth)->Arg(2)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
