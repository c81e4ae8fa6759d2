/*
 * Stands in for real sound hardware so that tests can script how devices behave. The backend
 * tables point the library at one shared set of hooks, and those hooks read and write a per-device
 * record that tests reach by list number. Opening copies the scripted format into the library's
 * device, queueing logs the output samples, and polling hands out completions and fills the input
 * buffers. Setup has to come before other use, because it names the devices and registers the
 * tables.
 */
#include "tests/soundlib/fake_backend.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// 7 + 3 = 10 records, list numbers 0 to 9. The simulated backend reports 50 devices, but only its
// first three have a record; at() throws for a higher number.
constexpr int FAKE_STATEFUL = FAKE_SIM_FIRST + 3;

std::array<fake_dev, FAKE_STATEFUL>& devices() {
  static std::array<fake_dev, FAKE_STATEFUL> d;
  return d;
}

// Keeps -100 until fake_setup has tried the fourth registration.
int fourth_result = -100;

const char* const wave_names[FAKE_WAVE_COUNT] = {"Speakers (built-in)", "M-Audio Delta 44",
                                                 "Line Out Mono", "Gina24 Rack"};
const char* const asio_names[FAKE_ASIO_COUNT] = {"Generic Low Latency", "Babyface (1) ASIO",
                                                 "Layla3G Out 1"};

std::string default_name(int dev) {
  if (dev < FAKE_ASIO_FIRST) return wave_names[dev];
  if (dev < FAKE_SIM_FIRST) return asio_names[dev - FAKE_ASIO_FIRST];
  return "Sim device " + std::to_string(dev - FAKE_SIM_FIRST);
}

fake_dev& of(const io_device* d) { return devices().at(static_cast<size_t>(d->index)); }

// Fills slot k with the pattern for segment seg. Interleaved channels share a buffer: with two
// channels, sample 3 of channel 1 lands at 1 + 3 * 2 = 7, and for segment 0 it holds 100 + 10 + 3
// = 113.
void write_input(const io_device* d, int32_t k, int64_t seg) {
  for (int32_t c = 0; c < d->nin_dev; ++c) {
    void* p = io_dev_buffer_in(d, k, c);
    if (!p) continue;
    const size_t stride = d->dev_interleaved ? static_cast<size_t>(d->nin_dev) : 1;
    const size_t off = d->dev_interleaved ? static_cast<size_t>(c) : 0;
    for (int32_t i = 0; i < d->seg_size[k]; ++i) {
      const int32_t v = fake_input_value(seg, c, i);
      if (d->dev_bytes == 2)
        static_cast<int16_t*>(p)[off + i * stride] = static_cast<int16_t>(v);
      else
        static_cast<int32_t*>(p)[off + i * stride] = v;
    }
  }
}

// Every output channel of slot k, channel after channel.
std::vector<int64_t> output_channels(const io_device* d, int32_t k) {
  std::vector<int64_t> out;
  for (int32_t c = 0; c < d->nout_dev; ++c) {
    const void* p = io_dev_buffer_out(d, k, c);
    // A missing buffer ends the log entry early, keeping the channels gathered so far.
    if (!p) return out;
    const size_t stride = d->dev_interleaved ? static_cast<size_t>(d->nout_dev) : 1;
    const size_t off = d->dev_interleaved ? static_cast<size_t>(c) : 0;
    for (int32_t i = 0; i < d->seg_size[k]; ++i)
      out.push_back(d->dev_bytes == 2 ? static_cast<const int16_t*>(p)[off + i * stride]
                                      : static_cast<const int32_t*>(p)[off + i * stride]);
  }
  return out;
}

// One instance per backend. Hooks given a local number add FIRST to find the record (ASIO local 1
// is list number 5), while hooks given a device use its index directly.
template <int FIRST, int COUNT>
struct fake_ops {
  static void name(int32_t local, char* buf, size_t len) {
    std::snprintf(buf, len, "%s", devices().at(FIRST + local).name.c_str());
  }
  static int32_t count() { return COUNT; }
  static void stop(io_device* d) {
    ++of(d).stops;
    of(d).running = false;
  }
  static void close(io_device* d) { ++of(d).closes; }
  static int open(io_device* d) {
    fake_dev& f = of(d);
    ++f.opens;
    // A scripted failure is counted but leaves the device's format untouched.
    if (f.open_result != 0) return f.open_result;
    d->dev_bytes = f.dev_bytes;
    d->dev_interleaved = f.interleaved;
    // Mask 3 selects device channels 0 and 1, so a mono caller meets a two-channel device.
    if (f.widen_mono && d->nin == 1) {
      d->nin_dev = 2;
      d->in_mask_dev = 3;
    }
    if (f.widen_mono && d->nout == 1) {
      d->nout_dev = 2;
      d->out_mask_dev = 3;
    }
    d->rates = f.rates ? f.rates : IO_ALL_RATES;
    d->rate = io_nearest_rate_in_mask(d->rates, d->requested_rate);
    return 0;
  }
  static int prepare(io_device* d) {
    fake_dev& f = of(d);
    ++f.prepares;
    // Completions granted before prepare are dropped here. The call counters keep running, so
    // fail_queue_at and auto_every count across prepares until fake_reset.
    f.pending = 0;
    f.next_slot = 0;
    f.hw_done = 0;
    f.queued_slots.clear();
    f.played.clear();
    return f.prepare_result;
  }
  static int start(io_device* d) {
    ++of(d).starts;
    of(d).running = true;
    return 0;
  }
  static int queue(io_device* d, int32_t k) {
    fake_dev& f = of(d);
    // The failing call is counted too, so only that one fails and it leaves no log entry. The
    // default -1 never matches.
    if (f.queue_calls++ == f.fail_queue_at) return -1;
    f.queued_slots.push_back(k);
    f.played.push_back(output_channels(d, k));
    return 0;
  }
  // Returns -1 when stopped, 0 when nothing is pending, and 1 for a completed segment. Each call
  // reports at most one, so three pending segments take three calls.
  static int done(io_device* d, int32_t k) {
    fake_dev& f = of(d);
    ++f.done_calls;
    if (!f.running) return -1;
    // With auto_every 3, calls 3, 6 and 9 each add a completion.
    if (f.auto_every > 0 && f.done_calls % f.auto_every == 0) ++f.pending;
    if (f.pending == 0) return 0;
    // A wrong slot is only flagged; the segment still completes, and the expected slot then
    // follows k, wrapping from nseg - 1 to 0.
    if (k != f.next_slot) f.slot_mismatch = true;
    write_input(d, k, f.hw_done);
    --f.pending;
    ++f.hw_done;
    f.next_slot = (k + 1) % d->nseg;
    return 1;
  }
  static int32_t rates(int32_t local) { return devices().at(FIRST + local).rates; }
  static int32_t select(int32_t) { return 2; }
};

using wave_ops = fake_ops<FAKE_WAVE_FIRST, FAKE_WAVE_COUNT>;
using asio_ops = fake_ops<FAKE_ASIO_FIRST, FAKE_ASIO_COUNT>;
using sim_ops = fake_ops<FAKE_SIM_FIRST, FAKE_SIM_REPORTED>;

// Simulated devices beyond the stateful ones share one name pattern.
void sim_name(int32_t local, char* buf, size_t len) {
  std::snprintf(buf, len, "Sim device %d", static_cast<int>(local));
}

const io_backend_ops wave_table = {"fakewave", IO_TYPE_WAVE, IO_ERR_OPEN_ALSA, wave_ops::name,
                                   wave_ops::count, wave_ops::stop, wave_ops::close, wave_ops::open,
                                   wave_ops::prepare, wave_ops::start, wave_ops::queue,
                                   wave_ops::done, nullptr, wave_ops::rates, nullptr};
const io_backend_ops asio_table = {"fakeasio", IO_TYPE_ASIO, IO_ERR_OPEN_ASIO, asio_ops::name,
                                   asio_ops::count, asio_ops::stop, asio_ops::close, asio_ops::open,
                                   asio_ops::prepare, asio_ops::start, asio_ops::queue,
                                   asio_ops::done, nullptr, asio_ops::rates, nullptr};
const io_backend_ops sim_table = {"fakesim", IO_TYPE_SIM, IO_ERR_OPEN_WAVE, sim_name,
                                  sim_ops::count, sim_ops::stop, sim_ops::close, sim_ops::open,
                                  sim_ops::prepare, sim_ops::start, sim_ops::queue, sim_ops::done,
                                  nullptr, nullptr, sim_ops::select};
// A separate copy, so the fourth registration passes a table with its own address.
const io_backend_ops fourth_table = sim_table;

}  // namespace

// Later calls return at once. The environment and names are set before registration and dev_count,
// so they are in place when the library looks.
void fake_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // An empty configuration directory and no line-form file: built-in rows.
  char tmpl[] = "/tmp/soundlib_cfgXXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir) setenv("XDG_CONFIG_HOME", dir, 1);
  unsetenv("PIRL.CFG");
  setenv("PIRL_CFG", "/nonexistent/pirl.cfg", 1);
  for (int i = 0; i < FAKE_STATEFUL; ++i) devices()[static_cast<size_t>(i)].name = default_name(i);
  io_register_backend(&wave_table);
  io_register_backend(&asio_table);
  io_register_backend(&sim_table);
  fourth_result = io_register_backend(&fourth_table);
  dev_count();
}

int fake_fourth_registration() { return fourth_result; }

fake_dev& fake_device(int dev) { return devices().at(static_cast<size_t>(dev)); }

void fake_reset(int dev) {
  // Closing comes first, so anything the close hooks write to the record is wiped by the fresh
  // one. Assigning in place keeps references from fake_device valid.
  io_close(dev);
  fake_dev fresh;
  fresh.name = default_name(dev);
  devices().at(static_cast<size_t>(dev)) = fresh;
}

void fake_complete(int dev, int n) { fake_device(dev).pending += n; }
