// ALSA backend: one playback and one capture PCM per device, 32-bit
// interleaved samples, linked so that they start together.  A streaming
// thread per running device moves the queued segments through the two ring
// buffers; each segment completes once its frames have been captured (or,
// without capture, played).
//
// Threads.  Everything but worker() runs on the library's thread.  worker()
// touches only the device buffers of segments that were queued (the
// `queued` counter, released by queue()) and not yet completed, and the
// cursors in `alsa_dev::thread_part`.  The counters it shares are atomic.
//
// Stream positions.  Output and input are counted in frames from the start
// of the stream; segment q (counted since prepare) occupies the same frames
// [start(q), start(q) + size) of both.  Playback runs ahead of capture by
// what its ring buffer holds; after an xrun both restart from the capture
// position, so the alignment survives.
//
// [SECTION] Device list
// [SECTION] Device state
// [SECTION] Hardware set-up
// [SECTION] Streaming thread
// [SECTION] Operations table
#include "soundlib/backends/alsa/alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soundlib/io_backend.h"

namespace {

// [SECTION] Device list ------------------------------------------------------

struct pcm_entry {
  std::string pcm;   // name given to snd_pcm_open
  std::string name;  // device name in the library's list
};

std::vector<pcm_entry>& pcm_list() {
  static std::vector<pcm_entry> list;
  return list;
}

// alsa-lib writes its own complaints to stderr; this backend reports failures
// itself, once, in its own words.
void quiet_handler(const char*, int, const char*, int, const char*, ...) {}

template <typename T, void (*Free)(T*)>
struct alsa_free {
  void operator()(T* p) const { Free(p); }
};
using pcm_info_ptr = std::unique_ptr<snd_pcm_info_t, alsa_free<snd_pcm_info_t, snd_pcm_info_free>>;
using card_info_ptr =
    std::unique_ptr<snd_ctl_card_info_t, alsa_free<snd_ctl_card_info_t, snd_ctl_card_info_free>>;
using hw_params_ptr =
    std::unique_ptr<snd_pcm_hw_params_t, alsa_free<snd_pcm_hw_params_t, snd_pcm_hw_params_free>>;
using sw_params_ptr =
    std::unique_ptr<snd_pcm_sw_params_t, alsa_free<snd_pcm_sw_params_t, snd_pcm_sw_params_free>>;

// Hardware PCM devices of one card that have a playback and a capture stream.
void list_card(int card, std::vector<pcm_entry>& out) {
  char hw[32];
  std::snprintf(hw, sizeof hw, "hw:%d", card);
  snd_ctl_t* ctl = nullptr;
  if (snd_ctl_open(&ctl, hw, SND_CTL_NONBLOCK) < 0) return;
  snd_ctl_card_info_t* ci_raw = nullptr;
  snd_pcm_info_t* pi_raw = nullptr;
  if (snd_ctl_card_info_malloc(&ci_raw) < 0 || snd_pcm_info_malloc(&pi_raw) < 0) {
    if (ci_raw) snd_ctl_card_info_free(ci_raw);
    snd_ctl_close(ctl);
    return;
  }
  card_info_ptr ci(ci_raw);
  pcm_info_ptr pi(pi_raw);
  if (snd_ctl_card_info(ctl, ci.get()) == 0) {
    int dev = -1;
    while (out.size() < size_t(IO_MAX_DEVICES) && snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
      bool both = true;
      std::string pcm_name;
      for (snd_pcm_stream_t st : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
        snd_pcm_info_set_device(pi.get(), static_cast<unsigned>(dev));
        snd_pcm_info_set_subdevice(pi.get(), 0);
        snd_pcm_info_set_stream(pi.get(), st);
        if (snd_ctl_pcm_info(ctl, pi.get()) < 0) {
          both = false;
          break;
        }
        if (pcm_name.empty()) pcm_name = snd_pcm_info_get_name(pi.get());
      }
      if (!both) continue;
      char name[128], pcm[48];
      std::snprintf(name, sizeof name, "%s, %s (hw:%d,%d)", snd_ctl_card_info_get_name(ci.get()),
                    pcm_name.c_str(), card, dev);
      // The plug layer adapts sample width and channel count to the card;
      // resampling stays off (see configure()).
      std::snprintf(pcm, sizeof pcm, "plughw:%d,%d", card, dev);
      out.push_back({pcm, name});
    }
  }
  snd_ctl_close(ctl);
}

void build_list() {
  std::vector<pcm_entry>& list = pcm_list();
  list.clear();
  snd_lib_error_set_handler(quiet_handler);
  int card = -1;
  while (list.size() < size_t(IO_MAX_DEVICES) && snd_card_next(&card) == 0 && card >= 0)
    list_card(card, list);
  // Virtual PCMs only when asked for by name.
  if (const char* env = std::getenv("PIRL_ALSA_PCM")) {
    std::string all(env);
    size_t i = 0;
    while (i < all.size() && list.size() < size_t(IO_MAX_DEVICES)) {
      const size_t j = all.find_first_of(" \t;", i);
      const std::string name = all.substr(i, j == std::string::npos ? std::string::npos : j - i);
      if (!name.empty() && name.size() < 100) list.push_back({name, name});
      if (j == std::string::npos) break;
      i = j + 1;
    }
  }
}

// [SECTION] Device state -----------------------------------------------------

constexpr int RECOVER_MAX = 3;       // xrun recoveries in a row without progress
constexpr int POLL_MS = 250;         // longest single wait of the thread
constexpr int STALL_MS = 2000;       // no frame moved for this long while due: failed

struct alsa_dev {
  snd_pcm_t* play = nullptr;
  snd_pcm_t* cap = nullptr;
  bool linked = false;
  unsigned rate = 0;
  unsigned nin = 0, nout = 0;              // device channels opened
  // Prepared streaming (read by the thread, constant while it runs).
  io_device* d = nullptr;
  std::vector<int32_t> seg_size;
  std::vector<int64_t> seg_start;          // start frame within the sweep
  int64_t sweep_len = 0;
  int64_t seg_total = 0;                   // 0 = endless
  snd_pcm_uframes_t buffer = 0, period = 0;
  // Shared with the thread.
  std::atomic<int64_t> queued{0};          // queue() calls since prepare
  std::atomic<int64_t> completed{0};       // segments captured (or played)
  std::atomic<int32_t> xruns{0};
  std::atomic<int> fault{0};               // negative errno once the device failed
  std::atomic<bool> quit{false};
  int wake_fd = -1;                        // eventfd: queue() and stop() wake the thread
  std::thread worker;
  bool running = false;
  // Library thread only.
  int64_t reported = 0;
  int32_t xruns_reported = 0;
  bool fault_told = false;
  // Thread only (set by start() before the thread exists).
  struct {
    int64_t q_out = 0, q_in = 0;           // segment being written / read
    int32_t pos_out = 0, pos_in = 0;       // frames of it done
    int64_t written = 0;                   // frames written since the last (re)start
    int64_t played_base = 0;               // stream frame of that (re)start
    bool drained = false;                  // the run is complete, PCMs dropped
  } t;
};

alsa_dev g_dev[IO_MAX_DEVICES];

alsa_dev* state(const io_device* d) {
  return (d && d->local >= 0 && d->local < IO_MAX_DEVICES) ? &g_dev[d->local] : nullptr;
}

int64_t seg_begin(const alsa_dev& s, int64_t q) {
  const int64_t n = static_cast<int64_t>(s.seg_size.size());
  return (q / n) * s.sweep_len + s.seg_start[static_cast<size_t>(q % n)];
}

int32_t seg_len(const alsa_dev& s, int64_t q) {
  return s.seg_size[static_cast<size_t>(q % static_cast<int64_t>(s.seg_size.size()))];
}

// [SECTION] Hardware set-up --------------------------------------------------

// Rates mask of an open PCM for `channels` 32-bit interleaved channels,
// without resampling.
int32_t query_rates(snd_pcm_t* pcm, unsigned channels) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (snd_pcm_hw_params_malloc(&raw) < 0) return 0;
  hw_params_ptr hw(raw);
  if (snd_pcm_hw_params_any(pcm, hw.get()) < 0 ||
      snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 0) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw.get(), SND_PCM_FORMAT_S32_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw.get(), channels) < 0)
    return 0;
  int32_t mask = 0;
  for (int i = 0; i < IO_NRATES; ++i)
    if (snd_pcm_hw_params_test_rate(pcm, hw.get(), static_cast<unsigned>(io_std_rates[i]), 0) == 0)
      mask |= 1 << i;
  return mask;
}

// Installs 32-bit interleaved `channels` at exactly `rate`, with a ring
// buffer near `buffer` frames in 4 periods, and start and stop thresholds that
// leave starting to snd_pcm_start.  Returns 0 or a negative errno; `buffer`
// and `period` receive the sizes in force.
int configure(snd_pcm_t* pcm, unsigned channels, unsigned rate, snd_pcm_uframes_t& buffer,
              snd_pcm_uframes_t& period) {
  snd_pcm_hw_params_t* hraw = nullptr;
  snd_pcm_sw_params_t* sraw = nullptr;
  if (snd_pcm_hw_params_malloc(&hraw) < 0) return -ENOMEM;
  hw_params_ptr hw(hraw);
  if (snd_pcm_sw_params_malloc(&sraw) < 0) return -ENOMEM;
  sw_params_ptr sw(sraw);
  int rc;
  unsigned r = rate;
  snd_pcm_uframes_t want_period = std::max<snd_pcm_uframes_t>(buffer / 4, 32);
  if ((rc = snd_pcm_hw_params_any(pcm, hw.get())) < 0 ||
      (rc = snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 0)) < 0 ||
      (rc = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (rc = snd_pcm_hw_params_set_format(pcm, hw.get(), SND_PCM_FORMAT_S32_LE)) < 0 ||
      (rc = snd_pcm_hw_params_set_channels(pcm, hw.get(), channels)) < 0 ||
      (rc = snd_pcm_hw_params_set_rate(pcm, hw.get(), r, 0)) < 0 ||
      (rc = snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &want_period, nullptr)) < 0 ||
      (rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &buffer)) < 0 ||
      (rc = snd_pcm_hw_params(pcm, hw.get())) < 0)
    return rc;
  snd_pcm_hw_params_get_period_size(hw.get(), &period, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer);
  snd_pcm_uframes_t boundary = 0;
  if ((rc = snd_pcm_sw_params_current(pcm, sw.get())) < 0 ||
      (rc = snd_pcm_sw_params_get_boundary(sw.get(), &boundary)) < 0 ||
      (rc = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), boundary)) < 0 ||
      (rc = snd_pcm_sw_params_set_stop_threshold(pcm, sw.get(), buffer)) < 0 ||
      (rc = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), period)) < 0 ||
      (rc = snd_pcm_sw_params(pcm, sw.get())) < 0)
    return rc;
  return 0;
}

// Both directions at the device's rate; links them when the PCMs allow it.
int configure_both(alsa_dev& s, snd_pcm_uframes_t buffer) {
  int rc = 0;
  if (s.linked) {
    snd_pcm_unlink(s.cap);
    s.linked = false;
  }
  snd_pcm_uframes_t b = buffer, p = 0;
  if (s.play && (rc = configure(s.play, s.nout, s.rate, b, p)) < 0) return rc;
  s.buffer = b;
  s.period = p;
  if (s.cap) {
    snd_pcm_uframes_t bc = buffer, pc = 0;
    if ((rc = configure(s.cap, s.nin, s.rate, bc, pc)) < 0) return rc;
    if (!s.play) {
      s.buffer = bc;
      s.period = pc;
    }
  }
  // A PCM that cannot be linked (plugins such as "null") is started right
  // after the other one instead.
  if (s.play && s.cap) s.linked = snd_pcm_link(s.cap, s.play) == 0;
  return 0;
}

void close_pcms(alsa_dev& s) {
  if (s.linked) snd_pcm_unlink(s.cap);
  s.linked = false;
  if (s.cap) snd_pcm_close(s.cap);
  if (s.play) snd_pcm_close(s.play);
  s.cap = s.play = nullptr;
}

// Nearest standard rate to `rate` that the mask holds (the library's rule,
// then the nearest allowed one if that rule fell back to 44100).
unsigned pick_rate(int32_t mask, double rate) {
  const int32_t r = io_nearest_rate_in_mask(mask, rate);
  if (mask == 0) return static_cast<unsigned>(r);
  for (int i = 0; i < IO_NRATES; ++i)
    if (io_std_rates[i] == r && (mask & (1 << i))) return static_cast<unsigned>(r);
  int best = -1;
  double dist = 0.0;
  for (int i = 0; i < IO_NRATES; ++i) {
    if (!(mask & (1 << i))) continue;
    const double dd = std::fabs(std::log10(rate / io_std_rates[i]));
    if (best < 0 || dd < dist) {
      best = i;
      dist = dd;
    }
  }
  return static_cast<unsigned>(io_std_rates[best]);
}

// [SECTION] Streaming thread -------------------------------------------------

// Writes queued output from the output cursor while the ring has room.
int pump_out(alsa_dev& s, int64_t queued) {
  auto& t = s.t;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(s.play);
  if (avail < 0) return static_cast<int>(avail);
  while (avail > 0 && t.q_out < queued) {
    const int64_t k = t.q_out % static_cast<int64_t>(s.seg_size.size());
    const int32_t len = seg_len(s, t.q_out);
    const snd_pcm_uframes_t n = static_cast<snd_pcm_uframes_t>(std::min<int64_t>(avail, len - t.pos_out));
    const int32_t* src = static_cast<const int32_t*>(s.d->dev_out[static_cast<size_t>(k)]) +
                         static_cast<size_t>(t.pos_out) * s.nout;
    const snd_pcm_sframes_t w = snd_pcm_writei(s.play, src, n);
    if (w == -EAGAIN) break;
    if (w < 0) return static_cast<int>(w);
    t.pos_out += static_cast<int32_t>(w);
    t.written += w;
    avail -= w;
    if (t.pos_out >= len) {
      ++t.q_out;
      t.pos_out = 0;
    }
  }
  return 0;
}

void complete(alsa_dev& s) {
  s.completed.fetch_add(1, std::memory_order_release);
}

// Reads captured frames into the queued input segments.
int pump_in(alsa_dev& s, int64_t queued) {
  auto& t = s.t;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(s.cap);
  if (avail < 0) return static_cast<int>(avail);
  while (avail > 0 && t.q_in < queued) {
    const int64_t k = t.q_in % static_cast<int64_t>(s.seg_size.size());
    const int32_t len = seg_len(s, t.q_in);
    const snd_pcm_uframes_t n = static_cast<snd_pcm_uframes_t>(std::min<int64_t>(avail, len - t.pos_in));
    int32_t* dst = static_cast<int32_t*>(s.d->dev_in[static_cast<size_t>(k)]) +
                   static_cast<size_t>(t.pos_in) * s.nin;
    const snd_pcm_sframes_t r = snd_pcm_readi(s.cap, dst, n);
    if (r == -EAGAIN) break;
    if (r < 0) return static_cast<int>(r);
    t.pos_in += static_cast<int32_t>(r);
    avail -= r;
    if (t.pos_in >= len) {
      ++t.q_in;
      t.pos_in = 0;
      complete(s);
    }
  }
  return 0;
}

// Output only: segments whose last frame has left the ring are complete.
int settle_played(alsa_dev& s) {
  auto& t = s.t;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_state(s.play) == SND_PCM_STATE_RUNNING) {
    const int rc = snd_pcm_delay(s.play, &delay);
    if (rc < 0) return rc;
  }
  const int64_t played = t.played_base + t.written - std::max<snd_pcm_sframes_t>(delay, 0);
  int64_t done = s.completed.load(std::memory_order_relaxed);
  while (done < t.q_out && seg_begin(s, done) + seg_len(s, done) <= played) {
    complete(s);
    ++done;
  }
  return 0;
}

// Fills the playback ring from the output cursor and starts the stream(s).
int restart(alsa_dev& s) {
  auto& t = s.t;
  int rc = 0;
  t.written = 0;
  if (s.play) {
    if ((rc = pump_out(s, s.queued.load(std::memory_order_acquire))) < 0) return rc;
    if ((rc = snd_pcm_start(s.play)) < 0) return rc;
  }
  if (s.cap && (!s.play || !s.linked)) rc = snd_pcm_start(s.cap);
  return rc < 0 ? rc : 0;
}

// After an xrun: both directions start again from the capture position (the
// playback position without capture), so output and input stay aligned.
int recover(alsa_dev& s) {
  auto& t = s.t;
  s.xruns.fetch_add(1, std::memory_order_relaxed);
  if (s.play) snd_pcm_drop(s.play);
  if (s.cap) snd_pcm_drop(s.cap);
  if (s.cap) {
    t.q_out = t.q_in;
    t.pos_out = t.pos_in;
  } else {
    t.q_out = s.completed.load(std::memory_order_relaxed);
    t.pos_out = 0;
  }
  t.played_base = seg_begin(s, t.q_out) + t.pos_out;
  int rc;
  if (s.play && (rc = snd_pcm_prepare(s.play)) < 0) return rc;
  if (s.cap && (!s.linked || !s.play) && (rc = snd_pcm_prepare(s.cap)) < 0) return rc;
  return restart(s);
}

bool is_xrun(int rc) { return rc == -EPIPE || rc == -ESTRPIPE; }

bool run_complete(const alsa_dev& s) {
  return s.seg_total > 0 && s.completed.load(std::memory_order_relaxed) >= s.seg_total;
}

void add_fds(snd_pcm_t* pcm, std::vector<pollfd>& fds) {
  const int n = snd_pcm_poll_descriptors_count(pcm);
  if (n <= 0) return;
  const size_t at = fds.size();
  fds.resize(at + static_cast<size_t>(n));
  snd_pcm_poll_descriptors(pcm, &fds[at], static_cast<unsigned>(n));
}

void worker(alsa_dev* sp) {
  alsa_dev& s = *sp;
  auto& t = s.t;
  int stalled_ms = 0, recoveries = 0;
  std::vector<pollfd> fds;
  while (!s.quit.load(std::memory_order_acquire)) {
    if (run_complete(s)) {
      // Every segment of the run is in: the device rests until stopped.
      if (!t.drained) {
        if (s.play) snd_pcm_drop(s.play);
        if (s.cap) snd_pcm_drop(s.cap);
        t.drained = true;
      }
    } else {
      const int64_t queued = s.queued.load(std::memory_order_acquire);
      const int64_t before_out = t.written, before_in = t.q_in * 1000000 + t.pos_in;
      int rc = 0;
      if (s.play) rc = pump_out(s, queued);
      if (rc >= 0 && s.cap) rc = pump_in(s, queued);
      if (rc >= 0 && !s.cap) rc = settle_played(s);
      if (is_xrun(rc) || (s.play && snd_pcm_state(s.play) == SND_PCM_STATE_XRUN) ||
          (s.cap && snd_pcm_state(s.cap) == SND_PCM_STATE_XRUN)) {
        // Recover only once the segment to restart from is queued.
        const int64_t from = s.cap ? t.q_in : s.completed.load(std::memory_order_relaxed);
        if (from < queued) {
          if (++recoveries > RECOVER_MAX) rc = -EIO;
          else if ((rc = recover(s)) >= 0) continue;
        } else {
          rc = 0;
        }
      }
      if (rc < 0 && !is_xrun(rc)) {
        s.fault.store(rc, std::memory_order_release);
        return;
      }
      const bool moved = t.written != before_out || t.q_in * 1000000 + t.pos_in != before_in;
      if (moved) {
        stalled_ms = 0;
        recoveries = 0;
      }
    }
    // Wait for the device only while it has work to do; otherwise for queue()
    // or stop().
    fds.clear();
    fds.push_back({s.wake_fd, POLLIN, 0});
    const int64_t queued = s.queued.load(std::memory_order_acquire);
    const bool due_out = s.play && !t.drained && t.q_out < queued;
    const bool due_in = s.cap && !t.drained && t.q_in < queued;
    const bool due_played = s.play && !s.cap && !t.drained &&
                            s.completed.load(std::memory_order_relaxed) < t.q_out;
    if (due_out || due_played) add_fds(s.play, fds);
    if (due_in) add_fds(s.cap, fds);
    const int wait_ms = due_played && !due_out ? 5 : POLL_MS;
    const int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) {
      s.fault.store(-errno, std::memory_order_release);
      return;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      if (read(s.wake_fd, &v, sizeof v) < 0) { /* nothing pending */ }
    }
    if (n == 0 && (due_out || due_in)) {
      stalled_ms += wait_ms;
      if (stalled_ms >= STALL_MS) {
        s.fault.store(-ETIMEDOUT, std::memory_order_release);
        return;
      }
    }
    // A device that went away shows as an error on its descriptors.
    for (snd_pcm_t* pcm : {s.play, s.cap})
      if (pcm && snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED) {
        s.fault.store(-ENODEV, std::memory_order_release);
        return;
      }
  }
}

void wake(alsa_dev& s) {
  if (s.wake_fd < 0) return;
  const uint64_t one = 1;
  if (write(s.wake_fd, &one, sizeof one) < 0) { /* counter full: already awake */ }
}

// [SECTION] Operations table -------------------------------------------------

void op_name(int32_t local, char* buf, size_t len) {
  if (!buf || len == 0) return;
  const std::vector<pcm_entry>& list = pcm_list();
  std::snprintf(buf, len, "%s",
                local >= 0 && size_t(local) < list.size() ? list[size_t(local)].name.c_str() : "");
}

int32_t op_count() {
  build_list();
  return static_cast<int32_t>(pcm_list().size());
}

int32_t op_rates(int32_t local) {
  const std::vector<pcm_entry>& list = pcm_list();
  if (local < 0 || size_t(local) >= list.size()) return 0;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, list[size_t(local)].pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return 0;
  const int32_t mask = query_rates(pcm, 2);
  snd_pcm_close(pcm);
  return mask;
}

void op_stop(io_device* d) {
  alsa_dev* s = state(d);
  if (!s) return;
  if (s->worker.joinable()) {
    s->quit.store(true, std::memory_order_release);
    wake(*s);
    s->worker.join();
  }
  if (s->play) snd_pcm_drop(s->play);
  if (s->cap) snd_pcm_drop(s->cap);
  if (s->wake_fd >= 0) close(s->wake_fd);
  s->wake_fd = -1;
  s->running = false;
  s->d = nullptr;
}

void op_close(io_device* d) {
  alsa_dev* s = state(d);
  if (!s) return;
  op_stop(d);
  close_pcms(*s);
  d->backend_data = nullptr;
}

int open_fail(alsa_dev& s, const std::string& pcm, int rc) {
  std::fprintf(stderr, "alsa: cannot open %s: %s\n", pcm.c_str(), snd_strerror(rc));
  close_pcms(s);
  return IO_ERR_OPEN_ALSA;
}

int op_open(io_device* d) {
  alsa_dev* sp = state(d);
  const std::vector<pcm_entry>& list = pcm_list();
  if (!sp || size_t(d->local) >= list.size()) return IO_ERR_OPEN_ALSA;
  alsa_dev& s = *sp;
  const std::string& pcm = list[size_t(d->local)].pcm;
  d->dev_bytes = 4;
  d->dev_interleaved = 1;
  // Mono is opened as stereo, whatever the channel offset.
  if (d->nin == 1) {
    d->nin_dev = 2;
    d->in_mask_dev = 3;
  }
  if (d->nout == 1) {
    d->nout_dev = 2;
    d->out_mask_dev = 3;
  }
  s.nin = static_cast<unsigned>(d->nin_dev);
  s.nout = static_cast<unsigned>(d->nout_dev);
  int rc;
  // Non-blocking: a device held by another program fails at once (EBUSY)
  // instead of waiting for it.
  if (s.nout > 0 && (rc = snd_pcm_open(&s.play, pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK)) < 0)
    return open_fail(s, pcm, rc);
  if (s.nin > 0 && (rc = snd_pcm_open(&s.cap, pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK)) < 0)
    return open_fail(s, pcm, rc);
  if (d->rates == 0) {
    int32_t mask = IO_ALL_RATES;
    if (s.play) mask &= query_rates(s.play, s.nout);
    if (s.cap) mask &= query_rates(s.cap, s.nin);
    d->rates = mask;
  }
  if (d->rates == 0) return open_fail(s, pcm, -EINVAL);  // no standard rate in 32 bits
  s.rate = pick_rate(d->rates, d->requested_rate);
  d->rate = s.rate;
  // A first set-up proves the format; prepare sizes the buffers for the sweep.
  if ((rc = configure_both(s, 4096)) < 0) return open_fail(s, pcm, rc);
  d->backend_data = &s;
  return 0;
}

int op_prepare(io_device* d) {
  alsa_dev* s = state(d);
  if (!s || d->nseg < 1) return -1;
  op_stop(d);
  s->d = d;
  s->seg_size.assign(d->seg_size, d->seg_size + d->nseg);
  s->seg_start.assign(static_cast<size_t>(d->nseg), 0);
  int64_t at = 0;
  int32_t shortest = INT32_MAX;
  for (int32_t k = 0; k < d->nseg; ++k) {
    s->seg_start[size_t(k)] = at;
    at += d->seg_size[k];
    shortest = std::min(shortest, d->seg_size[k]);
  }
  s->sweep_len = at;
  s->seg_total = d->seg_total;
  // The caller refills a segment while the rest of the sweep plays; the ring
  // holds at most half the shortest segment so that this time stays long.
  const snd_pcm_uframes_t want = static_cast<snd_pcm_uframes_t>(std::clamp<int32_t>(shortest / 2, 256, 8192));
  if (configure_both(*s, want) < 0) return -1;
  s->queued.store(0);
  s->completed.store(0);
  s->xruns.store(0);
  s->fault.store(0);
  s->quit.store(false);
  s->reported = 0;
  s->xruns_reported = 0;
  s->fault_told = false;
  s->t = {};
  s->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return s->wake_fd >= 0 ? 0 : -1;
}

int op_queue(io_device* d, int32_t k) {
  alsa_dev* s = state(d);
  if (!s || k < 0 || k >= d->nseg) return -1;
  s->queued.fetch_add(1, std::memory_order_release);
  if (s->running) wake(*s);
  return 0;
}

int op_start(io_device* d) {
  alsa_dev* s = state(d);
  if (!s || !s->d || s->running) return 1;
  const int rc = restart(*s);
  if (rc < 0) {
    std::fprintf(stderr, "alsa: cannot start %s: %s\n", pcm_list()[size_t(d->local)].pcm.c_str(),
                 snd_strerror(rc));
    return 1;
  }
  s->running = true;
  s->worker = std::thread(worker, s);
  return 0;
}

int op_done(io_device* d, int32_t) {
  alsa_dev* s = state(d);
  if (!s || !s->running) return -1;
  const int32_t x = s->xruns.load(std::memory_order_relaxed);
  d->overruns += x - s->xruns_reported;
  s->xruns_reported = x;
  if (s->completed.load(std::memory_order_acquire) > s->reported) {
    ++s->reported;
    return 1;
  }
  const int fault = s->fault.load(std::memory_order_acquire);
  if (fault != 0) {
    if (!s->fault_told)
      std::fprintf(stderr, "alsa: %s stopped streaming: %s\n", pcm_list()[size_t(d->local)].pcm.c_str(),
                   fault == -ETIMEDOUT ? "no data from the device" : snd_strerror(fault));
    s->fault_told = true;
    // The next poll of the library answers "not running" instead of waiting
    // for segments that will never come.
    d->running = 0;
    return -1;
  }
  return 0;
}

const io_backend_ops ALSA_OPS = {
    "alsa",
    IO_TYPE_WAVE,
    IO_ERR_OPEN_ALSA,
    op_name,
    op_count,
    op_stop,
    op_close,
    op_open,
    op_prepare,
    op_start,
    op_queue,
    op_done,
    nullptr,  // set_latency: both directions share one clock and stream position
    op_rates,
    nullptr,  // select: the card table decides
};

}  // namespace

const io_backend_ops* io_alsa_backend() { return &ALSA_OPS; }
