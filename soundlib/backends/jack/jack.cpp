// JACK backend: the JACK server is the driver.  Open registers the program's
// ports ("out_1".., "in_1"..), activates the client and connects the ports to
// the physical ports from the channel offsets.  The process callback is the
// buffer switch: it copies between the port buffers and the segment buffers
// through segment cursors, discards the round-trip latency at the start of
// the input, and counts completed segments in an atomic counter that the
// library's polling lowers.
//
// Samples.  Device buffers hold 32-bit integers, one buffer per segment and
// channel; JACK ports carry floats.  Full scale is 2^31 <-> 1.0, so integers
// with at most 24 significant bits pass both ways unchanged; floats beyond
// full scale saturate.
//
// Threads.  process() runs on the JACK thread; it touches only the device
// buffers of segments that were queued (released by queue()) and not yet
// completed, and the cursors in `jack_dev::rt`.  Everything else runs on the
// library's thread.
//
// [SECTION] Server and device list
// [SECTION] Device state
// [SECTION] Process callback
// [SECTION] Operations table
#include "soundlib/backends/jack/jack.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "soundlib/io_backend.h"

namespace {

// [SECTION] Server and device list -------------------------------------------

constexpr int32_t LATENCY_QUERY = 9999;
constexpr int32_t LATENCY_GRAIN = 256;  // the discard is rounded down to this

// libjack reports every failed connection attempt on stderr; a machine
// without a server is normal here, so the backend speaks for itself.
void quiet(const char*) {}

std::string client_name() {
  const char* env = std::getenv("PIRL_JACK_CLIENT");
  std::string name = env && *env ? env : program_invocation_short_name;
  if (name.empty()) name = "pirl";
  const size_t most = static_cast<size_t>(jack_client_name_size()) - 1;
  if (name.size() > most) name.resize(most);
  return name;
}

// Opens a client of the default server without ever starting one.
jack_client_t* connect_server(const std::string& name) {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_status_t status{};
  return jack_client_open(name.c_str(), JackNoStartServer, &status);
}

// Physical ports: JackPortIsInput for playback, JackPortIsOutput for capture.
std::vector<std::string> physical_ports(jack_client_t* c, unsigned long flags) {
  std::vector<std::string> out;
  const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
  if (!ports) return out;
  for (const char** p = ports; *p; ++p) out.emplace_back(*p);
  jack_free(ports);
  return out;
}

struct server_list {
  bool built = false;
  std::vector<std::string> playback, capture;  // physical port names
};

server_list& servers() {
  static server_list s;
  return s;
}

void build_list() {
  server_list& L = servers();
  if (L.built) return;
  L.built = true;
  jack_client_t* c = connect_server(client_name());
  if (!c) return;  // no server: no devices
  L.playback = physical_ports(c, JackPortIsInput);
  L.capture = physical_ports(c, JackPortIsOutput);
  jack_client_close(c);
}

int32_t rate_mask(jack_nframes_t rate) {
  for (int i = 0; i < IO_NRATES; ++i)
    if (static_cast<jack_nframes_t>(io_std_rates[i]) == rate) return 1 << i;
  return 0;
}

// [SECTION] Device state -----------------------------------------------------

struct jack_dev {
  jack_client_t* client = nullptr;
  std::vector<jack_port_t*> outs, ins;
  std::vector<std::string> phys_out, phys_in;  // physical ports patched at open
  io_device* d = nullptr;
  int32_t latency_l = 0;                  // L: samples of latency kept
  // Set at prepare and start, read by process() while running.
  std::vector<int32_t> seg_size;
  int64_t seg_total = 0;                  // 0 = endless
  int32_t discard = 0;                    // input samples to drop at the start
  std::atomic<bool> running{false};
  std::atomic<bool> in_cycle{false};      // process() is between its checks
  std::atomic<bool> gone{false};          // the server shut the client down
  std::atomic<int64_t> queued{0};         // queue() calls since prepare
  std::atomic<int32_t> pending{0};        // C: completed, not yet reported
  std::atomic<int32_t> lost{0};           // segments the caller had not queued in time
  std::atomic<int32_t> xruns{0};
  int32_t lost_reported = 0, xruns_reported = 0;  // library thread
  bool gone_told = false;
  // process() only; reset by start() before running is set.
  struct {
    int64_t q_out = 0, q_in = 0, done = 0;
    int32_t pos_out = 0, pos_in = 0;
    int32_t discarded = 0;
    bool out_gap = false, in_gap = false;  // part of the current segment was not queued
  } rt;
};

jack_dev g_dev[IO_MAX_DEVICES];

jack_dev* state(const io_device* d) {
  return (d && d->local >= 0 && d->local < IO_MAX_DEVICES) ? &g_dev[d->local] : nullptr;
}

// Input plus output latency, in samples: the largest capture latency of the
// physical capture ports the inputs were connected to and the largest
// playback latency of the physical playback ports the outputs were connected
// to.  These are the driver's own figures; the program's ports would also
// count whatever else is patched in, and a loop back into the program makes
// JACK's latency sums around it grow without bound.
int32_t round_trip(jack_dev& s) {
  jack_nframes_t in = 0, out = 0;
  jack_latency_range_t r;
  for (const std::string& name : s.phys_out)
    if (jack_port_t* p = jack_port_by_name(s.client, name.c_str())) {
      jack_port_get_latency_range(p, JackPlaybackLatency, &r);
      out = std::max(out, r.max);
    }
  for (const std::string& name : s.phys_in)
    if (jack_port_t* p = jack_port_by_name(s.client, name.c_str())) {
      jack_port_get_latency_range(p, JackCaptureLatency, &r);
      in = std::max(in, r.max);
    }
  return static_cast<int32_t>(std::min<int64_t>(int64_t(in) + out, INT32_MAX));
}

int32_t rounded_latency(jack_dev& s) {
  return round_trip(s) / LATENCY_GRAIN * LATENCY_GRAIN;
}

// [SECTION] Process callback -------------------------------------------------

constexpr float TO_FLOAT = 1.0f / 2147483648.0f;
constexpr float TO_INT = 2147483648.0f;

int32_t to_int(float x) {
  const float v = x * TO_INT;
  if (!(v < TO_INT)) return v != v ? 0 : INT32_MAX;  // NaN is silence
  if (v < -TO_INT) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool run_over(const jack_dev& s, int64_t q) { return s.seg_total > 0 && q >= s.seg_total; }

int process(jack_nframes_t nframes, void* arg) {
  jack_dev& s = *static_cast<jack_dev*>(arg);
  const size_t nout = s.outs.size(), nin = s.ins.size();
  float* obuf[IO_MAX_CHANNELS * 4];
  for (size_t c = 0; c < nout; ++c) obuf[c] = static_cast<float*>(jack_port_get_buffer(s.outs[c], nframes));
  // Sequentially consistent with halt(): either this cycle sees running
  // false, or halt() sees in_cycle true and waits for the cycle to end.
  s.in_cycle.store(true);
  if (!s.running.load()) {
    s.in_cycle.store(false);
    for (size_t c = 0; c < nout; ++c) std::memset(obuf[c], 0, nframes * sizeof(float));
    return 0;
  }
  io_device* d = s.d;
  auto& rt = s.rt;
  const int64_t nseg = static_cast<int64_t>(s.seg_size.size());
  const int64_t queued = s.queued.load(std::memory_order_acquire);

  // Outputs first: a port connected straight back to an input of this client
  // is then heard in the same cycle.
  for (jack_nframes_t at = 0; at < nframes;) {
    const int64_t q = rt.q_out, k = q % nseg;
    const int32_t len = s.seg_size[size_t(k)];
    const jack_nframes_t n = static_cast<jack_nframes_t>(std::min<int64_t>(nframes - at, len - rt.pos_out));
    const bool have = q < queued && !run_over(s, q);
    if (!have) rt.out_gap = true;
    for (size_t c = 0; c < nout; ++c) {
      float* o = obuf[c] + at;
      if (!have) {
        std::memset(o, 0, n * sizeof(float));
        continue;
      }
      const int32_t* src = static_cast<const int32_t*>(d->dev_out[size_t(k) * nout + c]) + rt.pos_out;
      for (jack_nframes_t i = 0; i < n; ++i) o[i] = static_cast<float>(src[i]) * TO_FLOAT;
    }
    at += n;
    rt.pos_out += static_cast<int32_t>(n);
    if (rt.pos_out >= len) {
      // Silence for any part of the segment is an overrun.
      if (rt.out_gap && !run_over(s, q)) s.lost.fetch_add(1, std::memory_order_relaxed);
      rt.out_gap = false;
      ++rt.q_out;
      rt.pos_out = 0;
      if (nin == 0 && !run_over(s, q)) s.pending.fetch_add(1, std::memory_order_release);
    }
  }

  float* ibuf[IO_MAX_CHANNELS * 4];
  for (size_t c = 0; c < nin; ++c) ibuf[c] = static_cast<float*>(jack_port_get_buffer(s.ins[c], nframes));
  jack_nframes_t at = 0;
  // The first samples recorded are the round trip's: they belong to no segment.
  if (rt.discarded < s.discard) {
    const jack_nframes_t n = static_cast<jack_nframes_t>(std::min<int64_t>(nframes, s.discard - rt.discarded));
    rt.discarded += static_cast<int32_t>(n);
    at = n;
  }
  while (nin > 0 && at < nframes) {
    const int64_t q = rt.q_in, k = q % nseg;
    const int32_t len = s.seg_size[size_t(k)];
    const jack_nframes_t n = static_cast<jack_nframes_t>(std::min<int64_t>(nframes - at, len - rt.pos_in));
    const bool have = q < queued && !run_over(s, q);
    if (have)
      for (size_t c = 0; c < nin; ++c) {
        const float* x = ibuf[c] + at;
        int32_t* dst = static_cast<int32_t*>(d->dev_in[size_t(k) * nin + c]) + rt.pos_in;
        for (jack_nframes_t i = 0; i < n; ++i) dst[i] = to_int(x[i]);
      }
    else
      rt.in_gap = true;
    at += n;
    rt.pos_in += static_cast<int32_t>(n);
    if (rt.pos_in >= len) {
      ++rt.q_in;
      rt.pos_in = 0;
      // A segment the caller had not queued in time completes all the same
      // (what it holds is lost, and counted): the library matches
      // completions to segments by their order, so skipping one would put
      // every later segment's samples under the wrong number.
      if (!run_over(s, q)) {
        if (rt.in_gap) s.lost.fetch_add(1, std::memory_order_relaxed);
        s.pending.fetch_add(1, std::memory_order_release);
      }
      rt.in_gap = false;
    }
  }
  s.in_cycle.store(false);
  return 0;
}

int on_xrun(void* arg) {
  jack_dev& s = *static_cast<jack_dev*>(arg);
  if (s.running.load(std::memory_order_relaxed)) s.xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void on_shutdown(void* arg) {
  static_cast<jack_dev*>(arg)->gone.store(true, std::memory_order_release);
}

// [SECTION] Operations table -------------------------------------------------

void op_name(int32_t local, char* buf, size_t len) {
  if (!buf || len == 0) return;
  const server_list& L = servers();
  // With the input class, capture ports stand in for the playback ones.
  if (io_device_class() & IO_CLASS_INPUT) {
    if (local >= 0 && size_t(local) < L.capture.size())
      std::snprintf(buf, len, "%s (In) ASIO ", L.capture[size_t(local)].c_str());
    else
      buf[0] = '\0';
    return;
  }
  std::snprintf(buf, len, "%s",
                local >= 0 && size_t(local) < L.playback.size()
                    ? (L.playback[size_t(local)] + " ASIO").c_str()
                    : "");
}

int32_t op_count() {
  build_list();
  return static_cast<int32_t>(std::min<size_t>(servers().playback.size(), IO_MAX_DEVICES));
}

// Clears `running` and waits (at most a second) for a cycle that may still
// be using the segment buffers, so the library can free them.
void halt(jack_dev& s) {
  s.running.store(false);
  for (int i = 0; i < 1000 && s.in_cycle.load(); ++i) {
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

void op_stop(io_device* d) {
  jack_dev* s = state(d);
  if (!s) return;
  halt(*s);
  s->d = nullptr;
}

void op_close(io_device* d) {
  jack_dev* s = state(d);
  if (!s) return;
  halt(*s);
  if (s->client) {
    if (!s->gone.load()) jack_deactivate(s->client);
    jack_client_close(s->client);
  }
  s->client = nullptr;
  s->outs.clear();
  s->ins.clear();
  s->phys_out.clear();
  s->phys_in.clear();
  s->d = nullptr;
  d->backend_data = nullptr;
}

int open_fail(jack_dev& s, const char* why) {
  std::fprintf(stderr, "jack: cannot open: %s\n", why);
  if (s.client) jack_client_close(s.client);
  s.client = nullptr;
  s.outs.clear();
  s.ins.clear();
  return IO_ERR_OPEN_ASIO;
}

int op_open(io_device* d) {
  jack_dev* sp = state(d);
  if (!sp) return IO_ERR_OPEN_ASIO;
  jack_dev& s = *sp;
  const server_list& L = servers();
  if (size_t(d->out_offset) + size_t(d->nout) > L.playback.size() ||
      size_t(d->in_offset) + size_t(d->nin) > L.capture.size())
    return open_fail(s, "more channels than the server has physical ports");
  s.gone.store(false);
  s.running.store(false);
  s.client = connect_server(client_name());
  if (!s.client) return open_fail(s, "no JACK server answers");
  const jack_nframes_t rate = jack_get_sample_rate(s.client);
  d->dev_bytes = 4;
  d->dev_interleaved = 0;
  // The server's rate is the only one; the request cannot change it.
  d->rates = rate_mask(rate);
  d->rate = rate;
  char port[32];
  for (int32_t c = 0; c < d->nout; ++c) {
    std::snprintf(port, sizeof port, "out_%d", c + 1);
    jack_port_t* p = jack_port_register(s.client, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!p) return open_fail(s, "cannot register an output port");
    s.outs.push_back(p);
  }
  for (int32_t c = 0; c < d->nin; ++c) {
    std::snprintf(port, sizeof port, "in_%d", c + 1);
    jack_port_t* p = jack_port_register(s.client, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!p) return open_fail(s, "cannot register an input port");
    s.ins.push_back(p);
  }
  s.d = nullptr;
  s.latency_l = 0;
  if (jack_set_process_callback(s.client, process, &s) != 0 ||
      jack_set_xrun_callback(s.client, on_xrun, &s) != 0)
    return open_fail(s, "cannot install the callbacks");
  jack_on_shutdown(s.client, on_shutdown, &s);
  if (jack_activate(s.client) != 0) return open_fail(s, "cannot activate the client");
  s.phys_out.assign(L.playback.begin() + d->out_offset, L.playback.begin() + d->out_offset + d->nout);
  s.phys_in.assign(L.capture.begin() + d->in_offset, L.capture.begin() + d->in_offset + d->nin);
  for (size_t c = 0; c < s.outs.size(); ++c)
    jack_connect(s.client, jack_port_name(s.outs[c]), s.phys_out[c].c_str());
  for (size_t c = 0; c < s.ins.size(); ++c)
    jack_connect(s.client, s.phys_in[c].c_str(), jack_port_name(s.ins[c]));
  d->backend_data = &s;
  return 0;
}

int op_prepare(io_device* d) {
  jack_dev* s = state(d);
  if (!s || !s->client || d->nseg < 1) return -1;
  halt(*s);
  s->d = d;
  s->seg_size.assign(d->seg_size, d->seg_size + d->nseg);
  s->seg_total = d->seg_total;
  s->queued.store(0);
  s->pending.store(0);
  s->lost.store(0);
  s->xruns.store(0);
  s->lost_reported = s->xruns_reported = 0;
  return 0;
}

int op_queue(io_device* d, int32_t k) {
  jack_dev* s = state(d);
  if (!s || k < 0 || k >= d->nseg) return -1;
  s->queued.fetch_add(1, std::memory_order_release);
  return 0;
}

int op_start(io_device* d) {
  jack_dev* s = state(d);
  if (!s || !s->client || !s->d || s->gone.load()) return 1;
  s->rt = {};
  s->discard = std::max(0, rounded_latency(*s) - s->latency_l);
  s->running.store(true, std::memory_order_release);
  return 0;
}

int op_done(io_device* d, int32_t) {
  jack_dev* s = state(d);
  if (!s || !s->running.load(std::memory_order_relaxed)) return -1;
  // Pending first: a loss counted before a completion seen here is then
  // seen too, so it is reported no later than that segment.
  const int32_t c = s->pending.load(std::memory_order_acquire);
  const int32_t lost = s->lost.load(std::memory_order_relaxed);
  const int32_t xr = s->xruns.load(std::memory_order_relaxed);
  d->overruns += (lost - s->lost_reported) + (xr - s->xruns_reported);
  s->lost_reported = lost;
  s->xruns_reported = xr;
  if (c == 0) {
    if (s->gone.load(std::memory_order_acquire)) {
      if (!s->gone_told) std::fprintf(stderr, "jack: the JACK server stopped\n");
      s->gone_told = true;
      s->running.store(false);
      // The next poll of the library answers "not running".
      d->running = 0;
    }
    return s->gone.load() ? -1 : 0;
  }
  // More than one pending means the caller fell a segment behind.
  if (s->pending.fetch_sub(1, std::memory_order_acq_rel) > 1) ++d->overruns;
  return 1;
}

int32_t op_set_latency(io_device* d, int32_t samples) {
  jack_dev* s = state(d);
  if (!s || !s->client) return 0;
  if (samples == LATENCY_QUERY) return s->latency_l;
  s->latency_l = std::min(samples, rounded_latency(*s));
  return s->latency_l;
}

int32_t op_rates(int32_t) {
  jack_client_t* c = connect_server(client_name());
  if (!c) return 0;
  const int32_t mask = rate_mask(jack_get_sample_rate(c));
  jack_client_close(c);
  return mask;
}

const io_backend_ops JACK_OPS = {
    "jack",
    IO_TYPE_ASIO,
    IO_ERR_OPEN_ASIO,
    op_name,
    op_count,
    op_stop,
    op_close,
    op_open,
    op_prepare,
    op_start,
    op_queue,
    op_done,
    op_set_latency,
    op_rates,
    nullptr,  // select: the card table decides
};

}  // namespace

const io_backend_ops* io_jack_backend() { return &JACK_OPS; }
