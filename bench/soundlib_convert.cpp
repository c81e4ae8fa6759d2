// Sample conversion members on one segment, each next to a plain memcpy of
// the bytes the member writes, timed in the same run.  The "ratio" counter is
// conversion time / memcpy time: copy members should stay near 1, converting
// members within a small factor.  One benchmark iteration is a batch of
// REPEAT conversions and REPEAT copies, its time the wall time; conv_ns and
// memcpy_ns are per conversion and, like the ratio, from the thread's CPU
// time, which a busy machine changes little.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/thread_clock.h"
#include "soundlib/convert.h"

namespace {

constexpr int32_t SEGMENT = 4096;  // samples per channel, as the engine's sweeps
constexpr int REPEAT = 64;         // conversions per timed batch

struct conv_case {
  const char* label;
  int32_t dev_bytes;
  int32_t type;          // caller type: 1 int16, 2 int32, 3 float, 4 double
  int caller_interleaved;
  int dev_interleaved;
  int32_t nc_app, nc_dev;
  bool input;
};

const conv_case cases[] = {
    {"copy_int32_in", 4, 2, 0, 0, 2, 2, true},
    {"copy_int32_out", 4, 2, 0, 0, 2, 2, false},
    {"copy_int16_interleaved_in", 2, 1, 1, 1, 2, 2, true},
    {"copy_int16_interleaved_out", 2, 1, 1, 1, 2, 2, false},
    {"int32_to_int16_in", 4, 1, 0, 0, 2, 2, true},
    {"int16_to_int32_out", 4, 1, 0, 0, 2, 2, false},
    {"int32_to_float_in", 4, 3, 0, 0, 2, 2, true},
    {"float_to_int32_out", 4, 3, 0, 0, 2, 2, false},
    {"int32_to_double_in", 4, 4, 0, 0, 2, 2, true},
    {"double_to_int32_out", 4, 4, 0, 0, 2, 2, false},
    {"int16_to_double_in", 2, 4, 0, 0, 2, 2, true},
    {"double_to_int16_out", 2, 4, 0, 0, 2, 2, false},
    {"int32_deinterleave_in", 4, 2, 0, 1, 2, 2, true},
    {"int32_interleave_out", 4, 2, 0, 1, 2, 2, false},
    {"float_from_interleaved_in", 4, 3, 0, 1, 2, 2, true},
    {"float_to_interleaved_out", 4, 3, 0, 1, 2, 2, false},
    {"mono_from_stereo_in", 4, 2, 1, 1, 1, 2, true},
    {"mono_to_stereo_out", 4, 2, 1, 1, 1, 2, false},
};

size_t caller_bytes(int32_t type) { return type == 1 ? 2 : (type == 4 ? 8 : 4); }

// Buffers of one segment (nseg = 1) in a given layout, holding a tone at
// 0.9 of full scale in the given sample type (1 int16, 2 int32, 3 float,
// 4 double), so no denormal or out-of-range values distort the timing.
struct side {
  std::vector<std::vector<uint64_t>> store;
  std::vector<void*> ptrs;
  side(bool interleaved, int32_t channels, int32_t type) {
    const size_t per = interleaved ? static_cast<size_t>(channels) : 1;
    const int32_t count = interleaved ? 1 : channels;
    const size_t n = SEGMENT * per;
    for (int32_t c = 0; c < count; ++c) {
      store.emplace_back(n + 1, 0);
      void* p = store.back().data();
      for (size_t i = 0; i < n; ++i) {
        const double v = 0.9 * std::sin(0.01 * static_cast<double>(i));
        switch (type) {
          case 1: static_cast<int16_t*>(p)[i] = static_cast<int16_t>(v * 32767); break;
          case 2: static_cast<int32_t*>(p)[i] = static_cast<int32_t>(v * 2147483647.0); break;
          case 3: static_cast<float*>(p)[i] = static_cast<float>(v); break;
          default: static_cast<double*>(p)[i] = v; break;
        }
      }
    }
    for (auto& s : store) ptrs.push_back(s.data());
  }
};

void run_case(benchmark::State& state, const conv_case& cc) {
  const int idx = io_conv_index(cc.dev_bytes, cc.type, cc.caller_interleaved, cc.dev_interleaved,
                                cc.nc_app != cc.nc_dev);
  const io_conv_fn fn = cc.input ? io_conv_input(idx) : io_conv_output(idx);
  if (!fn) {
    state.SkipWithError("no such member");
    return;
  }
  side app(cc.caller_interleaved, cc.nc_app, cc.type);
  side dev(cc.dev_interleaved, cc.nc_dev, cc.dev_bytes == 2 ? 1 : 2);
  const int32_t size[1] = {SEGMENT};
  const io_conv_args args{app.ptrs.data(), dev.ptrs.data(), size, cc.nc_app, cc.nc_dev, 1.0};

  // Reference: memcpy of as many bytes as the member writes.
  const size_t written = cc.input ? SEGMENT * static_cast<size_t>(cc.nc_app) * caller_bytes(cc.type)
                                  : SEGMENT * static_cast<size_t>(cc.nc_dev) * cc.dev_bytes;
  std::vector<unsigned char> from(written, 3), to(written);

  double conv_s = 0, copy_s = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double t0 = thread_seconds();
    for (int r = 0; r < REPEAT; ++r) {
      fn(args, 0, false);
      benchmark::ClobberMemory();
    }
    const double t1 = thread_seconds();
    for (int r = 0; r < REPEAT; ++r) {
      std::memcpy(to.data(), from.data(), written);
      benchmark::ClobberMemory();
    }
    const double t2 = thread_seconds();
    conv_s += t1 - t0;
    copy_s += t2 - t1;
    // The iteration time is the wall time the whole batch took, conversions
    // and copies: the library runs each case for its minimum time of that,
    // so a run's length does not grow with the machine's load.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double conversions = static_cast<double>(REPEAT) * static_cast<double>(state.iterations());
  state.counters["ratio"] = copy_s > 0 ? conv_s / copy_s : 0.0;
  state.counters["conv_ns"] = conversions > 0 ? conv_s * 1e9 / conversions : 0.0;
  state.counters["memcpy_ns"] = conversions > 0 ? copy_s * 1e9 / conversions : 0.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * REPEAT * static_cast<int64_t>(written));
}

}  // namespace

int main(int argc, char** argv) {
  for (const conv_case& cc : cases)
    benchmark::RegisterBenchmark(cc.label, [&cc](benchmark::State& s) { run_case(s, cc); })
        ->UseManualTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
