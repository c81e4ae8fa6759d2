// The simulated devices as a sound-card library backend.  Devices run as
// fast as they are polled: done(k) computes segment k and reports it
// complete.  With "pace = real" a segment completes only once its duration
// has passed since start, measured on the monotonic clock.
#include <chrono>
#include <cstdio>
#include <deque>

#include "sim/device.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct sim_slot {
  sim_device dev;
  bool running = false;
  std::deque<int32_t> pending;  // queued segments (within the sweep), oldest first
  clock_type::time_point t0;
  uint64_t played = 0;          // samples completed since start
  int64_t completed = 0;        // segments completed since start
};

sim_slot g_slots[SIM_NDEV];

sim_slot* slot_of(io_device* d) { return static_cast<sim_slot*>(d->backend_data); }

void op_name(int32_t local, char* buf, size_t len) {
  if (!buf || len == 0) return;
  std::snprintf(buf, len, "%s", (local >= 0 && local < SIM_NDEV) ? SIM_DEVICE_NAMES[local] : "");
}

int32_t op_count() {
  sim_settings_refresh();
  return SIM_NDEV;
}

int op_open(io_device* d) {
  if (d->local < 0 || d->local >= SIM_NDEV) return 1;
  sim_settings_refresh();
  if (sim_settings_now().fail_open) {
    std::fprintf(stderr, "sim: %s: does not open (fail_open)\n", SIM_DEVICE_NAMES[d->local]);
    return 1;
  }
  sim_slot& s = g_slots[d->local];
  const double rate = io_nearest_rate_in_mask(IO_ALL_RATES, d->requested_rate);
  const int rc = sim_device_open(s.dev, d->local, rate, d->nin, d->nout, d->in_offset, d->out_offset,
                                 d->ad_fullscale, d->da_fullscale);
  if (rc != SIM_OK) {
    std::fprintf(stderr, "sim: %s: %s\n", SIM_DEVICE_NAMES[d->local], sim_status_text(rc));
    return 1;
  }
  d->dev_bytes = 4;
  d->dev_interleaved = 0;
  d->nin_dev = d->nin;
  d->nout_dev = d->nout;
  d->in_mask_dev = d->in_mask;
  d->out_mask_dev = d->out_mask;
  d->rates = IO_ALL_RATES;
  d->rate = rate;
  s.running = false;
  s.pending.clear();
  d->backend_data = &s;
  return 0;
}

int op_prepare(io_device* d) {
  sim_slot* s = slot_of(d);
  if (!s) return -1;
  s->pending.clear();
  s->running = false;
  sim_device_begin(s->dev);
  return 0;
}

int op_queue(io_device* d, int32_t k) {
  sim_slot* s = slot_of(d);
  if (!s || k < 0 || k >= d->nseg) return -1;
  s->pending.push_back(k);
  return 0;
}

int op_start(io_device* d) {
  sim_slot* s = slot_of(d);
  if (!s) return 1;
  s->running = true;
  s->t0 = clock_type::now();
  s->played = 0;
  s->completed = 0;
  return 0;
}

int op_done(io_device* d, int32_t k) {
  sim_slot* s = slot_of(d);
  if (!s || !s->running) return -1;
  // The library asks about the oldest segment it has queued.
  if (s->pending.empty() || s->pending.front() != k) return 0;
  const int32_t n = d->seg_size[k];
  if (n < 0) return 0;
  // A card that stops delivering: its backend gives up on the segment.
  const int64_t fail_after = sim_settings_now().fail_after;
  if (fail_after > 0 && s->completed >= fail_after - 1) {
    std::fprintf(stderr, "sim: %s stopped streaming (fail_after)\n", SIM_DEVICE_NAMES[d->local]);
    d->running = 0;  // the library's next poll answers "not running"
    return -1;
  }
  if (sim_settings_now().paced) {
    const double elapsed = std::chrono::duration<double>(clock_type::now() - s->t0).count();
    if (elapsed * d->rate < double(s->played + uint64_t(n))) return 0;
  }
  const int32_t* out[SIM_CHANNELS] = {nullptr, nullptr};
  int32_t* in[SIM_CHANNELS] = {nullptr, nullptr};
  for (int c = 0; c < d->nout_dev; ++c)
    out[d->out_offset + c] = static_cast<const int32_t*>(io_dev_buffer_out(d, k, c));
  for (int c = 0; c < d->nin_dev; ++c) in[d->in_offset + c] = static_cast<int32_t*>(io_dev_buffer_in(d, k, c));
  sim_device_process(s->dev, out, in, size_t(n));
  s->played += uint64_t(n);
  s->completed++;
  s->pending.pop_front();
  return 1;
}

void op_stop(io_device* d) {
  sim_slot* s = slot_of(d);
  if (!s) return;
  const sim_settings& set = sim_settings_now();
  if (s->dev.segments > 0 && !set.truth.empty()) {
    if (sim_device_write_truth(s->dev, set.truth.c_str()) != SIM_OK)
      std::fprintf(stderr, "sim: %s: %s\n", set.truth.c_str(), sim_status_text(SIM_ERR_TRUTH));
  }
  s->running = false;
  s->pending.clear();
}

void op_close(io_device* d) {
  sim_slot* s = slot_of(d);
  if (s) s->running = false;
  d->backend_data = nullptr;
}

const io_backend_ops SIM_OPS = {
    "sim",
    IO_TYPE_SIM,
    IO_ERR_OPEN_WAVE,  // a failed open can only be a bad channel request
    op_name,
    op_count,
    op_stop,
    op_close,
    op_open,
    op_prepare,
    op_start,
    op_queue,
    op_done,
    nullptr,  // set_latency: no converter latency to compensate; the loopback's is a setting
    nullptr,  // rates: all 27 standard rates
    nullptr,  // select: the card table decides
};

}  // namespace

const io_backend_ops* io_sim_backend() { return &SIM_OPS; }
