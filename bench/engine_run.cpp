// Long engine runs on an in-process loopback device that completes segments
// as fast as they are polled (time-compressed): sweeps per second, and the
// engine's own cost per sample against memcpy of the same data (two output
// channels written and one input channel read per sample) in the same run.
// Times are the thread's CPU time, so a busy machine does not inflate them.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/thread_clock.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/support/fake_device.h"

namespace {

// One loopback device: every queued segment completes when asked, its
// output copied to its input.
struct loop_state {
  bool running = false;
  int64_t queued = 0, completed = 0;
};
loop_state g_loop;

void loop_name(int32_t, char* buf, size_t len) { std::snprintf(buf, len, "Bench loopback"); }
int32_t loop_count() { return 1; }
void loop_stop(io_device*) { g_loop.running = false; }
void loop_close(io_device*) {}
int loop_open(io_device* d) {
  test_support::fake_device_take_request(d);
  return 0;
}
int loop_prepare(io_device*) {
  g_loop.queued = g_loop.completed = 0;
  return 0;
}
int loop_start(io_device*) {
  g_loop.running = true;
  return 0;
}
int loop_queue(io_device*, int32_t) {
  ++g_loop.queued;
  return 0;
}
int loop_done(io_device* d, int32_t k) {
  if (!g_loop.running) return -1;
  if (g_loop.completed >= g_loop.queued) return 0;
  const size_t bytes = size_t(d->seg_size[k]) * sizeof(int32_t);
  for (int c = 0; c < d->nin_dev && c < d->nout_dev; ++c)
    std::memcpy(io_dev_buffer_in(d, k, c), io_dev_buffer_out(d, k, c), bytes);
  ++g_loop.completed;
  return 1;
}

const io_backend_ops LOOP_OPS = {"bench", IO_TYPE_WAVE, IO_ERR_OPEN_WAVE, loop_name, loop_count,
                                 loop_stop, loop_close, loop_open, loop_prepare, loop_start,
                                 loop_queue, loop_done, nullptr, nullptr, nullptr};

void set_up_once() {
  static bool done = false;
  if (done) return;
  done = true;
  io_register_backend(&LOOP_OPS);
  engine_setup(ENGINE_OAE);
  dsp_init("Bench");
}

// One acquisition of `sweeps` sweeps of n samples, polled to its end.
void run_once(int32_t n, int32_t sweeps) {
  double rate = 48000;
  prepare_acquisition(2, n, 1, n / 8, sweeps, &rate);
  dsp_run(1);
  dsp_run(0);
  while (dsp_is_running()) dsp_poll();
}

void BM_engine_run(benchmark::State& state) {
  set_up_once();
  const int32_t n = int32_t(state.range(0));
  const int32_t sweeps = int32_t(state.range(1));
  const bool filtered = state.range(2) != 0;
  engine.stimulus_length = n;
  for (int32_t i = 0; i < n; ++i) engine.stim_wide[i] = (i * 7919) % 65536 * 4096;
  send_stimulus(0, 1, true, 0.5f);
  send_stimulus(1, 1, true, 0.5f);
  // Third-order high-pass, as the programs use (coefficients of a typical
  // design; only the cost matters here).
  const float a[4] = {1.0f, -2.9f, 2.8f, -0.9f};
  const float b[4] = {0.95f, -2.85f, 2.85f, -0.95f};
  const float* as[2] = {a, a};
  const float* bs[2] = {b, b};
  const int orders[2] = {filtered ? 3 : 0, 0};
  dsp_set_filters(as, bs, orders);

  // The reference: per sweep, n samples of two output channels written and
  // one input channel read, as plain copies.
  std::vector<int32_t> src(3 * size_t(n), 1), dst(3 * size_t(n));
  double engine_s = 0, copy_s = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double t0 = thread_seconds();
    run_once(n, sweeps);
    const double t1 = thread_seconds();
    // Segments played: skipped + sweeps + ramp segments.
    for (int32_t s = 0; s < sweeps + 3; ++s) {
      std::memcpy(dst.data(), src.data(), dst.size() * sizeof(int32_t));
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
    }
    const double t2 = thread_seconds();
    const double e = t1 - t0;
    engine_s += e;
    copy_s += t2 - t1;
    // Wall time of the iteration: the library's minimum time then bounds
    // the run on a busy machine; the counters come from CPU time.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double samples = double(state.iterations()) * (sweeps + 3) * n;
  state.counters["sweeps_per_s"] =
      benchmark::Counter(double(state.iterations()) * (sweeps + 3) / engine_s);
  state.counters["ns_per_sample"] = benchmark::Counter(1e9 * engine_s / samples);
  state.counters["memcpy_ns_per_sample"] = benchmark::Counter(1e9 * copy_s / samples);
  state.counters["x_memcpy"] = benchmark::Counter(copy_s > 0 ? engine_s / copy_s : 0);
  const int none[2] = {0, 0};
  dsp_set_filters(nullptr, nullptr, none);
}

// n, sweeps, filter on channel 1.
BENCHMARK(BM_engine_run)
    ->Args({2048, 256, 0})
    ->Args({2048, 256, 1})
    ->Args({16383, 64, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
