// Test backends for the engine tests (see fake_backend.h).
#include "tests/engine/fake_backend.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "sim/sim.h"

#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/support/fake_device.h"

namespace {

// Shared by both fake backends and, through fake(), by the tests. engine_test_reset restores the
// budget and the log but leaves opens running, so a test must compare opens before and after a
// call.
fake_state g_fake;

// One device's run state. completed never passes queued, and both return to 0 on open and on
// prepare.
struct fake_device {
  bool running = false;
  int64_t queued = 0, completed = 0;
};
fake_device g_dev[FAKE_DEVICES];

const char* const NAMES[FAKE_DEVICES] = {"Fake loopback", "Gina24 fake", "Fake broken",
                                         "Layla3G fake"};

fake_device& dev_of(io_device* d) { return *static_cast<fake_device*>(d->backend_data); }

int fake_open(io_device* d, int index) {
  if (index == FAKE_BROKEN) return 5;  // not 101..160: the library reports open_error
  test_support::fake_device_take_request(d);
  g_dev[index] = fake_device{};
  // The state lives in the static g_dev array, so fake_close only drops this pointer and nothing
  // is freed. dev_of needs it set, which is why fake_stop checks it first.
  d->backend_data = &g_dev[index];
  ++g_fake.opens;
  g_fake.in_offset = d->in_offset;
  g_fake.out_offset = d->out_offset;
  return 0;
}

int wave_open(io_device* d) { return fake_open(d, d->local); }
// Local number 0 of this backend becomes index 3, keeping its g_dev slot apart from the wave
// devices' 0 to 2.
int asio_open(io_device* d) { return fake_open(d, FAKE_LAYLA + d->local); }
void wave_name(int32_t local, char* buf, size_t len) {
  std::snprintf(buf, len, "%s", local >= 0 && local < 3 ? NAMES[local] : "");
}
void asio_name(int32_t local, char* buf, size_t len) {
  std::snprintf(buf, len, "%s", local == 0 ? NAMES[FAKE_LAYLA] : "");
}
int32_t wave_count() { return 3; }
int32_t asio_count() { return 1; }
void fake_stop(io_device* d) {
  if (d->backend_data) dev_of(d).running = false;
}
void fake_close(io_device* d) { d->backend_data = nullptr; }
int fake_prepare(io_device* d) {
  dev_of(d).queued = dev_of(d).completed = 0;
  return 0;
}
int fake_start(io_device* d) {
  dev_of(d).running = true;
  return 0;
}
int fake_queue(io_device* d, int32_t) {
  ++dev_of(d).queued;
  return 0;
}
// Completes at most one segment per call: -1 when stopped, 0 when nothing is queued or the budget
// is spent, 1 when a segment is done. With budget 1 and two segments queued, the first call
// returns 1 and the second 0; a negative budget is never counted down.
int fake_done(io_device* d, int32_t k) {
  fake_device& f = dev_of(d);
  if (!f.running) return -1;
  if (f.completed >= f.queued || g_fake.budget == 0) return 0;
  if (g_fake.budget > 0) --g_fake.budget;
  const size_t n = size_t(d->seg_size[k]);
  for (int c = 0; c < 2 && c < d->nout_dev; ++c) {
    const auto* out = static_cast<const int32_t*>(io_dev_buffer_out(d, k, c));
    // An output channel without a matching input is still logged, just not looped back.
    auto* in = c < d->nin_dev ? static_cast<int32_t*>(io_dev_buffer_in(d, k, c)) : nullptr;
    if (out && in) std::memcpy(in, out, n * sizeof(int32_t));
    if (out && g_fake.log) g_fake.played[c].emplace_back(out, out + n);
  }
  ++f.completed;
  return 1;
}

const io_backend_ops WAVE_OPS = {"fake", IO_TYPE_WAVE, IO_ERR_OPEN_WAVE, wave_name, wave_count,
                                 fake_stop, fake_close, wave_open, fake_prepare, fake_start,
                                 fake_queue, fake_done, nullptr, nullptr, nullptr};
const io_backend_ops ASIO_OPS = {"fake-asio", IO_TYPE_ASIO, IO_ERR_OPEN_ASIO, asio_name,
                                 asio_count, fake_stop, fake_close, asio_open, fake_prepare,
                                 fake_start, fake_queue, fake_done, nullptr, nullptr, nullptr};

}  // namespace

fake_state& fake() { return g_fake; }

void engine_test_register() {
  static bool done = false;
  if (done) return;
  done = true;
  // Registration order fixes the list numbers that the FAKE_ constants rely on, so the wave
  // devices must come first.
  io_register_backend(&WAVE_OPS);
  io_register_backend(&ASIO_OPS);
  io_register_backend(io_sim_backend());
  // The memory is allocated once, at the first dsp_init: take the longest
  // map so that every map's addresses lie inside it whatever test runs first.
  dsp_set_memory_map(4);
  dsp_init("2");
}

void engine_test_reset(int map_type, int mode, const char* device_text) {
  engine_test_register();
  // Stop any run left by the previous test before its map, mode and device change.
  dsp_run(1);
  dsp_set_memory_map(map_type);
  dsp_set_mode(mode);
  dsp_init(device_text);
  dsp_set_channel_offsets(0, 0);
  dsp_set_attenuation(0);
  const int none[2] = {0, 0};
  dsp_set_filters(nullptr, nullptr, none);
  g_fake.budget = -1;
  g_fake.log = false;
  g_fake.played[0].clear();
  g_fake.played[1].clear();
}

int engine_test_device(const char* name) {
  engine_test_register();
  char buf[128];
  // The whole name must match, case included, unlike the fragments dsp_init accepts.
  for (int d = 0; d < dev_count(); ++d)
    if (dev_name(d, buf, sizeof buf) == 0 && std::strcmp(buf, name) == 0) return d;
  return -1;
}
