// Streaming speed of the simulated devices through the sound-card library:
// two channels at 48 kHz, two tones, segments of 4096 samples (the engine's
// sweeps).  The counter "sim_s_per_s" is simulated seconds per second of
// computer time, the ratio of the device's clock to the wall clock in the same
// run; the programs' tests need at least 50 for the ear.  The loopback (a
// plain copy) is the floor the library itself costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/thread_clock.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"

namespace {

constexpr int32_t SEGMENT = 4096;
constexpr double RATE = 48000.0;

void stream_device(benchmark::State& state, const char* name, bool noise, bool emissions) {
  sim_set("noise_mic", noise ? "-20" : "off");
  sim_set("noise_body", noise ? "10" : "off");
  sim_set("emissions", emissions ? "on" : "off");
  sim_set("truth", "none");
  const int dev = dev_find_by_name(name);
  if (dev < 0) {
    state.SkipWithError("no simulated device");
    return;
  }
  std::vector<int32_t> buf[8];
  void* in[4];
  void* out[4];
  for (int i = 0; i < 8; ++i) buf[i].assign(SEGMENT, 0);
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < SEGMENT; ++t) {
      buf[4 + 2 * s][size_t(t)] = int32_t(2e8 * std::sin(2.0 * M_PI * 341.0 * t / SEGMENT));
      buf[5 + 2 * s][size_t(t)] = int32_t(4e8 * std::sin(2.0 * M_PI * 280.0 * t / SEGMENT));
    }
  for (int i = 0; i < 4; ++i) in[i] = buf[i].data(), out[i] = buf[4 + i].data();
  const int32_t fmt[2] = {IO_FMT_INT32, 0}, sizes[2] = {SEGMENT, SEGMENT};
  io_set_fmt(dev, fmt);
  io_open(dev, RATE, 2, 2);
  io_prepare(dev, in, out, sizes, 2, 0);
  io_start(dev);
  int64_t segments = 0;
  const double cpu0 = thread_seconds();
  for (auto _ : state) {
    const int32_t before = io_segments_done(dev);
    int32_t now = before;
    while (now == before) now = io_segments_done(dev);
    segments += now - before;
  }
  const double cpu_s = thread_seconds() - cpu0;
  io_close(dev);
  // Per second of this thread's CPU time, which a busy machine changes little.
  state.counters["sim_s_per_s"] = cpu_s > 0 ? double(segments) * SEGMENT / RATE / cpu_s : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  io_register_backend(io_sim_backend());
  // Real time decides how long each case runs, so the run's length does not
  // grow with the machine's load.
  benchmark::RegisterBenchmark("ear_tones_noise_emissions",
                               [](benchmark::State& s) { stream_device(s, "Simulated ear", true, true); })
      ->UseRealTime();
  benchmark::RegisterBenchmark("ear_tones_noise_no_emissions",
                               [](benchmark::State& s) { stream_device(s, "Simulated ear", true, false); })
      ->UseRealTime();
  benchmark::RegisterBenchmark("cavities_tones_noise",
                               [](benchmark::State& s) { stream_device(s, "Simulated cavities", true, false); })
      ->UseRealTime();
  benchmark::RegisterBenchmark("loopback_tones",
                               [](benchmark::State& s) { stream_device(s, "Simulated loopback", false, false); })
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
