// The JACK backend against a running JACK server (scripts/services.sh starts
// one on its dummy driver): the device list, the rate, the latency setting,
// and loopback runs through the library in which the program's outputs feed
// its own inputs, checked sample for sample after the latency discard.  The
// dummy server misses deadlines on a busy machine; the loopback tests know
// it from the xrun and overrun counts and run again (see run_until_exact).
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "soundlib/soundlib.h"
#include "tests/soundlib/alsa_jack_env.h"

namespace {

void quiet(const char*) {}

// A JACK client of the test's own: the reference for ports and latencies,
// the patch bay for the loopback, and a witness of the server's xruns.
//
// Connections reach the process cycles only when the server switches to the
// new graph, a cycle or more after jack_connect returns (more when clients
// are late on a busy machine).  The probe's marker, a constant on its own
// output patched to its own input, tells when that has happened: patched
// after the library's ports, it is heard once they are live.
struct probe {
  static constexpr float MARK = 0.25f;
  jack_client_t* c = nullptr;
  jack_port_t* mark_out = nullptr;
  jack_port_t* mark_in = nullptr;
  std::atomic<int> xruns{0};
  std::atomic<bool> heard{false};  // the marker arrived in the last cycle
  probe() {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const std::string name = "pirl_probe_" + std::to_string(getpid());
    c = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!c) return;
    mark_out = jack_port_register(c, "mark_out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    mark_in = jack_port_register(c, "mark_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_xrun_callback(c, [](void* arg) { static_cast<probe*>(arg)->xruns++; return 0; }, this);
    jack_set_process_callback(c, process, this);
    jack_activate(c);
  }
  ~probe() {
    if (c) jack_client_close(c);
  }
  static int process(jack_nframes_t n, void* arg) {
    probe& p = *static_cast<probe*>(arg);
    if (!p.mark_out || !p.mark_in) return 0;
    float* out = static_cast<float*>(jack_port_get_buffer(p.mark_out, n));
    std::fill(out, out + n, MARK);
    const float* in = static_cast<const float*>(jack_port_get_buffer(p.mark_in, n));
    p.heard.store(n > 0 && in[0] == MARK);
    return 0;
  }
  // Patches (or unpatches) the marker and waits, at most 10 s, until the
  // process cycles run on the graph that has it: every connection made
  // before is then live too.
  bool patch_marker(bool on) {
    const char* from = jack_port_name(mark_out);
    const char* to = jack_port_name(mark_in);
    if ((on ? jack_connect(c, from, to) : jack_disconnect(c, from, to)) != 0) return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.load() != on)
      if (std::chrono::steady_clock::now() > limit)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  std::vector<std::string> ports(unsigned long flags) const {
    std::vector<std::string> out;
    const char** p = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    for (const char** q = p; q && *q; ++q) out.emplace_back(*q);
    if (p) jack_free(p);
    return out;
  }
  // Round trip through the first physical ports, rounded down to 256.
  int32_t rounded_latency() const {
    jack_latency_range_t play{}, cap{};
    jack_port_get_latency_range(jack_port_by_name(c, ports(JackPortIsInput)[0].c_str()), JackPlaybackLatency,
                                &play);
    jack_port_get_latency_range(jack_port_by_name(c, ports(JackPortIsOutput)[0].c_str()), JackCaptureLatency,
                                &cap);
    return static_cast<int32_t>((play.max + cap.max) / 256 * 256);
  }
};

class JackDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!real_backends(&why)) GTEST_SKIP() << why;
    if (!p.c) GTEST_SKIP() << "no JACK server answers (scripts/services.sh starts one)";
    playback = p.ports(JackPortIsInput);
    ASSERT_FALSE(playback.empty()) << "the server has no physical playback port";
    first = device_named(playback[0] + " ASIO");
    ASSERT_GE(first, 0) << "no device for " << playback[0];
    ready = true;
  }
  void TearDown() override {
    if (ready) io_close_all();
  }
  bool ready = false;
  probe p;
  std::vector<std::string> playback;
  int first = -1;
};

TEST_F(JackDevices, OneDevicePerPhysicalPlaybackPortAfterTheAlsaDevices) {
  for (size_t i = 0; i < playback.size(); ++i)
    EXPECT_EQ(device_named(playback[i] + " ASIO"), first + static_cast<int>(i)) << playback[i];
  EXPECT_EQ(first + static_cast<int>(playback.size()), dev_count());  // nothing else registered
  EXPECT_LT(device_named(PCM_MISSING), first);
}

TEST_F(JackDevices, OpensAtTheServerRateWhateverIsAsked) {
  const double server = jack_get_sample_rate(p.c);
  int32_t bit = 0;
  for (int i = 0; i < IO_NRATES; ++i)
    if (io_std_rates[i] == server) bit = 1 << i;
  for (double asked : {8000.0, 44100.0, 96000.0, 0.0}) {
    ASSERT_EQ(io_open(first, asked, 2, 2), IO_OK) << asked;
    EXPECT_EQ(dev_rate(first), server) << asked;
    EXPECT_EQ(dev_rates(first), bit);
    int32_t fmt[2];
    ASSERT_EQ(io_get_fmt(first, fmt), IO_OK);
    EXPECT_EQ(fmt[0], 4);  // 32-bit integers
    EXPECT_EQ(fmt[1], 0);  // one buffer per channel
    EXPECT_EQ(io_close(first), IO_OK);
  }
}

TEST_F(JackDevices, MoreChannelsThanPhysicalPortsIsAnOpenError) {
  char text[64];
  const int n = static_cast<int>(playback.size());
  EXPECT_EQ(io_open_offset(first, 48000, 0, n, 0, 1), IO_ERR_OPEN_ASIO);
  EXPECT_EQ(io_open_offset(first, 48000, 0, n + 1, 0, 0), IO_ERR_OPEN_ASIO);
  EXPECT_STREQ(io_error_text(IO_ERR_OPEN_ASIO, text, sizeof text), "io_open - ASIO open error");
  EXPECT_EQ(io_get_fmt(first, nullptr), IO_ERR_NOT_OPEN);
}

TEST_F(JackDevices, LatencySettingIsCappedByTheRoundTrip) {
  ASSERT_EQ(io_open(first, 48000, 2, 2), IO_OK);
  const int32_t rounded = p.rounded_latency();
  struct step {
    int32_t set, answer;
  } const steps[] = {{9999, 0}, {100, 100}, {9999, 100}, {rounded + 1000, rounded}, {9999, rounded}};
  for (const step& s : steps) EXPECT_EQ(io_set_latency(first, s.set), s.answer) << s.set;
}

// [loopback] -------------------------------------------------------------------

// Known sweep: a chirp from 100 Hz to 10 kHz over a second, 24 significant
// bits left-justified (exact through JACK's floats), channel 1 a scaled,
// inverted copy.
int32_t sweep(int c, int64_t t) {
  const double x = static_cast<double>(t % 48000) / 48000.0;
  const double phase = 2.0 * M_PI * (100.0 * x + 0.5 * 9900.0 * x * x);
  const double amp = c == 0 ? 0.7 : -0.3;
  return static_cast<int32_t>(std::lround(amp * 8388607.0 * std::sin(phase))) * 256;
}

// A caller held up this long misses several segments of any size used here.
constexpr int STALL_MS = 300;

struct loop_run {
  std::vector<int32_t> sizes;
  std::vector<int64_t> start;  // start of each segment within the sweep
  int64_t sweep_len = 0;
  std::vector<std::vector<int32_t>> bufs_in, bufs_out;  // [k * 2 + c]
  std::vector<void*> in_ptr, out_ptr;
  std::vector<int32_t> rec[2];
  int32_t stall_at = -1;  // the input routine of this segment holds the caller up

  int64_t at(int64_t q) const {
    const int64_t n = static_cast<int64_t>(sizes.size());
    return (q / n) * sweep_len + start[size_t(q % n)];
  }
  static void on_output(void* user, int32_t q) {
    auto& r = *static_cast<loop_run*>(user);
    const size_t k = size_t(q) % r.sizes.size();
    for (int c = 0; c < 2; ++c)
      for (int32_t i = 0; i < r.sizes[k]; ++i) r.bufs_out[k * 2 + size_t(c)][size_t(i)] = sweep(c, r.at(q) + i);
  }
  static void on_input(void* user, int32_t q) {
    auto& r = *static_cast<loop_run*>(user);
    const size_t k = size_t(q) % r.sizes.size();
    if (q == r.stall_at) std::this_thread::sleep_for(std::chrono::milliseconds(STALL_MS));
    for (int c = 0; c < 2; ++c)
      std::copy(r.bufs_in[k * 2 + size_t(c)].begin(), r.bufs_in[k * 2 + size_t(c)].end(),
                r.rec[c].begin() + r.at(q));
  }
};

class JackLoopback : public JackDevices {
 protected:
  // Streams `total` segments of `sizes` with the outputs patched to the
  // inputs; `latency` is given to io_set_latency unless negative.  Returns
  // the completed count.
  int32_t run(loop_run& r, int32_t total, int32_t latency) {
    r.start.clear();
    r.sweep_len = 0;
    for (int32_t n : r.sizes) {
      r.start.push_back(r.sweep_len);
      r.sweep_len += n;
    }
    for (int32_t n : r.sizes)
      for (int c = 0; c < 2; ++c) {
        r.bufs_in.emplace_back(size_t(n), 0x55555555);
        r.bufs_out.emplace_back(size_t(n), 0);
      }
    for (auto& b : r.bufs_in) r.in_ptr.push_back(b.data());
    for (auto& b : r.bufs_out) r.out_ptr.push_back(b.data());
    for (auto& v : r.rec) v.assign(size_t(r.at(total)), 0x55555555);

    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    EXPECT_EQ(io_set_fmt(first, fmt), IO_OK);
    EXPECT_EQ(io_open(first, 48000, 2, 2), IO_OK);
    const std::string lib = library_client();
    for (int c = 1; c <= 2; ++c) {
      const std::string out = lib + ":out_" + std::to_string(c), in = lib + ":in_" + std::to_string(c);
      EXPECT_EQ(jack_connect(p.c, out.c_str(), in.c_str()), 0) << out;
    }
    EXPECT_TRUE(p.patch_marker(true)) << "the server never ran the patched graph";
    if (latency >= 0) io_set_latency(first, latency);
    EXPECT_EQ(set_xfer(first, loop_run::on_input, loop_run::on_output, &r), IO_OK);
    EXPECT_EQ(io_prepare(first, r.in_ptr.data(), r.out_ptr.data(), r.sizes.data(),
                         static_cast<int32_t>(r.sizes.size()), total),
              IO_OK);
    xruns_before = p.xruns.load();
    EXPECT_EQ(io_start(first), IO_OK);
    const double seconds = static_cast<double>(r.at(total)) / dev_rate(first);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 5.0);
    int32_t done = 0;
    while (done < total && std::chrono::steady_clock::now() < limit) {
      done = io_segments_done(first);
      if (done < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    overruns = io_overrun_count(first);
    xruns = p.xruns.load() - xruns_before;
    io_close(first);
    EXPECT_TRUE(p.patch_marker(false)) << "the server never ran the unpatched graph";
    return done;
  }

  // Runs `make`'s segments until the recording is the played sweep at
  // `shift`, at most RUNS times.  The direct loop keeps its alignment through
  // server xruns (the outputs are written and the inputs read in the same
  // callback), but a segment the caller queued late plays silence: a run
  // that differs is run again only when the server reported an xrun or the
  // library an overrun; one that differs undisturbed fails at once.  Every
  // run must complete all its segments.  Returns "" or the last difference.
  static constexpr int RUNS = 5;
  template <class Make>
  std::string run_until_exact(int32_t total, int32_t latency, int64_t shift, Make make) {
    std::string diff = "no run";
    for (int attempt = 1; attempt <= RUNS && !diff.empty(); ++attempt) {
      loop_run r = make();
      const int32_t done = run(r, total, latency);
      if (done != total) return "run " + std::to_string(attempt) + ": " + std::to_string(done) + " of " +
                                std::to_string(total) + " segments completed";
      diff = shifted_difference(r, shift);
      if (diff.empty()) break;
      if (overruns == 0 && xruns == 0) return "undisturbed run " + std::to_string(attempt) + ": " + diff;
      std::printf("run %d: %d overruns, %d server xruns, %s; running again\n", attempt, overruns, xruns,
                  diff.c_str());
    }
    return diff;
  }

  // Recorded sample t of channel c must be played sample t + shift (silence
  // past the end of the run), from sample `from` on.  Returns "" or the
  // first difference.
  static std::string shifted_difference(const loop_run& r, int64_t shift, int64_t from = 0) {
    const int64_t len = static_cast<int64_t>(r.rec[0].size());
    for (int c = 0; c < 2; ++c)
      for (int64_t t = from; t < len; ++t) {
        const int32_t want = t + shift < len ? sweep(c, t + shift) : 0;
        if (r.rec[c][size_t(t)] != want)
          return "channel " + std::to_string(c) + " sample " + std::to_string(t) + ": recorded " +
                 std::to_string(r.rec[c][size_t(t)]) + ", played " + std::to_string(want) + " (shift " +
                 std::to_string(shift) + ")";
      }
    return "";
  }

  int xruns_before = 0, xruns = 0;
  int32_t overruns = -1;
};

TEST_F(JackLoopback, RecordedSegmentsEqualPlayedOnesOverSeconds) {
  // Unequal segments that end inside JACK's periods; L = the whole round
  // trip, so nothing is discarded and the direct loop lines up exactly.
  const int32_t total = 57;  // 3 s at 48 kHz
  EXPECT_EQ(run_until_exact(total, p.rounded_latency(), 0, [] {
              loop_run fresh;
              fresh.sizes = {2000, 3001, 2599};
              return fresh;
            }),
            "");
}

TEST_F(JackLoopback, DiscardIsTheRoundTripLessTheLatencySetting) {
  const int32_t rounded = p.rounded_latency();
  ASSERT_GT(rounded, 100) << "the server reports no latency to discard";
  struct discard_case {
    int32_t latency;  // -1: io_set_latency not called
    int64_t shift;
  } const cases[] = {{-1, rounded}, {100, rounded - 100}, {rounded, 0}};
  for (const discard_case& dc : cases) {
    // Three segments: the caller has a segment's time to spare.
    EXPECT_EQ(run_until_exact(9, dc.latency, dc.shift, [] {
                loop_run fresh;
                fresh.sizes = {1500, 1700, 1600};
                return fresh;
              }),
              "")
        << "latency " << dc.latency;
  }
}

// What holds when the caller falls behind: the segments it had not queued
// in time are played and recorded as losses, reported as overruns, and
// still complete in their turn, so that every segment completes and the
// ones after the caller caught up hold what was played at their place.  The
// caller's input routine of segment 3 holds it up once, for STALL_MS.
TEST_F(JackLoopback, LateCallerIsReportedAndLaterSegmentsKeepTheirPlace) {
  const int32_t total = 30;  // 85 ms segments: 2.6 s
  const int32_t tail = 4;    // segments at the end checked sample for sample
  for (int attempt = 1; attempt <= RUNS; ++attempt) {
    loop_run r;
    r.sizes = {4096, 4096};
    r.stall_at = 3;
    ASSERT_EQ(run(r, total, p.rounded_latency()), total) << "segments the caller missed never completed";
    EXPECT_GT(overruns, 0) << "segments played while the caller was held up are not reported";
    const std::string diff = shifted_difference(r, 0, r.at(total - tail));
    if (diff.empty()) return;
    // The caller may have fallen behind again near the end on a busy machine.
    std::printf("run %d: the last segments differ (%s); running again\n", attempt, diff.c_str());
  }
  ADD_FAILURE() << "in no run of " << RUNS << " did the segments after the stall line up";
}

// Without a server under the name looked for, the backend lists nothing and
// the ALSA devices end the list.
TEST(JackNoServer, ListsNoDevices) {
  std::string why;
  if (!alone_in_process(&why)) GTEST_SKIP() << why;
  setenv("JACK_DEFAULT_SERVER", ("pirl_none_" + std::to_string(getpid())).c_str(), 1);
  if (!real_backends(&why)) GTEST_SKIP() << why;
  EXPECT_EQ(device_named(PCM_MISSING), dev_count() - 1);
  char name[64];
  for (int dev = 0; dev < dev_count(); ++dev) {
    ASSERT_EQ(dev_name(dev, name, sizeof name), 0);
    EXPECT_EQ(std::string(name).find(" ASIO"), std::string::npos) << name;
  }
}

// [server gone] -------------------------------------------------------------------

// A JACK server of this test's own, under a private name that the library
// then takes as the default (JACK_DEFAULT_SERVER), so it can be stopped
// without disturbing the shared one.  One fixed name per signal: JACK keeps
// at most 8 servers in its registry and only reclaims the entry of a killed
// server when a server of the same name starts again.
class JackServerGone : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    if (!alone_in_process(&why)) GTEST_SKIP() << why;
    const std::string name = "pirl_gone_" + std::to_string(GetParam());
    server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
      execlp("jackd", "jackd", "-n", name.c_str(), "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // Up to 10 s for the server to answer.
    for (int i = 0; i < 100 && !up; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (waitpid(server, nullptr, WNOHANG) == server) {
        server = -1;
        break;
      }
      jack_set_error_function(quiet);
      jack_set_info_function(quiet);
      if (jack_client_t* c = jack_client_open("pirl_wait", JackNoStartServer, nullptr)) {
        jack_client_close(c);
        up = true;
      }
    }
    if (!up) GTEST_SKIP() << "no private JACK server could be started";
    if (!real_backends(&why)) GTEST_SKIP() << why;
  }
  void TearDown() override { end_server(SIGTERM); }
  // Sends `sig` and reaps the server, killing it after 5 s.
  void end_server(int sig) {
    if (server <= 0) return;
    kill(server, sig);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(server, nullptr, WNOHANG) == server) {
        server = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    server = -1;
  }
  pid_t server = -1;
  bool up = false;
};

TEST_P(JackServerGone, StoppedServerEndsPollingWithAnError) {
  const int dev = device_named("system:playback_1 ASIO");
  ASSERT_GE(dev, 0);
  const int32_t fmt[2] = {IO_FMT_INT32, 0};
  ASSERT_EQ(io_set_fmt(dev, fmt), IO_OK);
  ASSERT_EQ(io_open(dev, 48000, 2, 2), IO_OK);
  std::vector<int32_t> buf(1024);
  void* ptr[4] = {buf.data(), buf.data(), buf.data(), buf.data()};
  const int32_t sizes[2] = {512, 512};
  ASSERT_EQ(io_prepare(dev, ptr, ptr, sizes, 2, 0), IO_OK);
  ASSERT_EQ(io_start(dev), IO_OK);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int32_t done = 0;
  while (done < 4 && std::chrono::steady_clock::now() < limit) done = io_segments_done(dev);
  ASSERT_GE(done, 4) << "the private server does not stream";

  end_server(GetParam());
  limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done >= 0 && std::chrono::steady_clock::now() < limit) {
    done = io_segments_done(dev);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(done, -1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(io_close(dev), IO_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerGone, ::testing::Values(SIGTERM, SIGKILL));

}  // namespace
