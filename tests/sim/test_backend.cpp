// The simulated devices through the sound-card library: the device list,
// the loopback, a two-tone run in the ear checked against the truth file,
// cavity truths against closed-tube physics, settings and the script
// command, pacing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/settings.h"
#include "sim/sim.h"
#include "sim_test_util.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"

using namespace simtest;
using cd = std::complex<double>;

namespace {

void registered() { ASSERT_EQ(register_sim_backend(), 0); }

int device(const char* name) {
  registered();
  const int d = dev_find_by_name(name);
  EXPECT_GE(d, 0) << name;
  return d;
}

// Streams `segs` segments of n samples through the library, both outputs
// playing `out` (a null entry is silent), and returns both recorded inputs.
struct stream {
  std::vector<int32_t> rec[2];
  size_t n = 0;
};
void on_input(void* user, int32_t seg) {
  auto* ctx = static_cast<std::pair<stream*, int32_t* const*>*>(user);
  stream* s = ctx->first;
  for (int c = 0; c < 2; ++c) {
    const int32_t* buf = ctx->second[(seg % 2) * 2 + c];
    s->rec[c].insert(s->rec[c].end(), buf, buf + s->n);
  }
}

stream run_library(int dev, double rate, const std::vector<int32_t> out[2], int32_t segs) {
  stream s;
  s.n = out[0].size();
  std::vector<int32_t> in_buf[4], out_buf[4];
  int32_t* in_ptr[4];
  void* out_ptr[4];
  for (int i = 0; i < 4; ++i) {
    in_buf[i].assign(s.n, 0);
    out_buf[i] = out[i % 2];
    in_ptr[i] = in_buf[i].data();
    out_ptr[i] = out_buf[i].data();
  }
  const int32_t fmt[2] = {IO_FMT_INT32, 0};
  const int32_t sizes[2] = {int32_t(s.n), int32_t(s.n)};
  std::pair<stream*, int32_t* const*> ctx(&s, in_ptr);
  EXPECT_EQ(io_set_fmt(dev, fmt), 0);
  EXPECT_EQ(io_open(dev, rate, 2, 2), 0);
  EXPECT_EQ(set_xfer(dev, on_input, nullptr, &ctx), 0);
  EXPECT_EQ(io_prepare(dev, reinterpret_cast<void* const*>(in_ptr), out_ptr, sizes, 2, segs), 0);
  EXPECT_EQ(io_start(dev), 0);
  for (int guard = 0; io_segments_done(dev) < segs && guard < 100000; ++guard) {
  }
  io_stop(dev);
  io_close(dev);
  return s;
}

void quiet_with_truth(const std::string& truth) {
  quiet_defaults();
  ASSERT_EQ(sim_set("truth", truth.c_str()), SIM_OK);
}

}  // namespace

TEST(SimBackend, ListsThreeDevicesWithAllRates) {
  registered();
  ASSERT_EQ(dev_count(), 3);
  const char* names[3] = {"Simulated ear", "Simulated cavities", "Simulated loopback"};
  for (int i = 0; i < 3; ++i) {
    char buf[64];
    ASSERT_EQ(dev_name(i, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, names[i]);
    ASSERT_EQ(io_open(i, 96000.0, 2, 2), 0);
    EXPECT_EQ(dev_rates(i), IO_ALL_RATES);
    EXPECT_EQ(dev_rate(i), 96000.0);
    int32_t f[2];
    ASSERT_EQ(io_get_fmt(i, f), 0);
    EXPECT_EQ(f[0], 4);
    io_close(i);
  }
  EXPECT_EQ(io_open(0, 47000.0, 2, 2), 0);
  EXPECT_EQ(dev_rate(0), 48000.0);
  io_close(0);
  EXPECT_NE(io_open(0, 48000.0, 3, 2), 0) << "only two inputs";
  EXPECT_NE(io_open_offset(0, 48000.0, 2, 2, 1, 0), 0) << "offset past the last input";
}

// The loopback is a cable: with equal DA and AD full scales it gives back
// exactly what was played, `latency` samples later, across segment
// boundaries; with the Default row's 2.56 V out and 2.66 V in the counts
// come back 2.56/2.66 as large (the volts are kept), and a smaller input
// range clips.
TEST(SimBackend, LoopbackCarriesVoltsAfterLatency) {
  const int dev = device("loopback");
  double da0[IO_MAX_CHANNELS], ad0[IO_MAX_CHANNELS];
  ASSERT_EQ(dev_get_fullscale(dev, da0, ad0), 0);
  struct tc {
    double da, ad;
    int latency;
  };
  const tc cases[] = {{2.5, 2.5, 0}, {2.5, 2.5, 1}, {2.5, 2.5, 37}, {2.5, 2.5, 1500},
                      {2.56, 2.66, 37}, {4.0, 2.0, 0}};
  for (const tc& c : cases) {
    SCOPED_TRACE(std::to_string(c.da) + " V to " + std::to_string(c.ad) + " V, latency " +
                 std::to_string(c.latency));
    double da[IO_MAX_CHANNELS], ad[IO_MAX_CHANNELS];
    for (int i = 0; i < IO_MAX_CHANNELS; ++i) da[i] = c.da, ad[i] = c.ad;
    ASSERT_EQ(dev_set_fullscale(dev, da, ad), 0);
    quiet_defaults();
    ASSERT_EQ(sim_set("latency", std::to_string(c.latency).c_str()), SIM_OK);
    const size_t n = 1000;
    std::vector<int32_t> out[2] = {std::vector<int32_t>(n), std::vector<int32_t>(n)};
    for (size_t t = 0; t < n; ++t) {
      out[0][t] = int32_t(t * 2654435761u);  // every bit pattern matters
      out[1][t] = -int32_t(t * 40503u) - 7;
    }
    const stream s = run_library(dev, 44100.0, out, 5);
    ASSERT_EQ(s.rec[0].size(), 5 * n);
    for (int c2 = 0; c2 < 2; ++c2)
      for (size_t t = 0; t < 5 * n; ++t) {
        const int32_t played = t < size_t(c.latency) ? 0 : out[c2][(t - size_t(c.latency)) % n];
        if (c.da == c.ad) {
          ASSERT_EQ(s.rec[c2][t], played) << "channel " << c2 << " sample " << t;
        } else {
          const double want = std::clamp(double(played) * c.da / c.ad, -FULL, FULL - 1.0);
          ASSERT_NEAR(double(s.rec[c2][t]), want, 1.0) << "channel " << c2 << " sample " << t;
        }
      }
  }
  ASSERT_EQ(dev_set_fullscale(dev, da0, ad0), 0);
}

// A noise-free two-tone run in the ear: the recorded spectrum holds the DP at
// exactly 2F1-F2, with the complex amplitude that the truth file reports.
TEST(SimBackend, TwoToneRunMatchesTruth) {
  const std::string dir = scratch_dir(), path = dir + "/truth.txt";
  quiet_with_truth(path);
  const int dev = device("Simulated ear");
  const size_t n = 4096;
  const double rate = 48000.0, df = rate / double(n);
  const size_t k2 = 341, k1 = 280;  // 3996 and 3281 Hz
  std::vector<int32_t> out[2] = {sine(n, k2, 0.05), sine(n, k1, 0.15)};
  const stream s = run_library(dev, rate, out, 4);
  const truth t = read_truth(path);
  ASSERT_EQ(t.keys.at("device"), "Simulated ear");
  EXPECT_EQ(t.num("segments"), 4.0);
  EXPECT_EQ(t.num("last_segment_samples"), double(n));
  // Counts -> Pa through the card's full scale and the microphone.
  double da[IO_MAX_CHANNELS], ad[IO_MAX_CHANNELS];
  ASSERT_EQ(dev_get_fullscale(dev, da, ad), 0);
  EXPECT_EQ(t.num("ad_fullscale"), ad[0]);
  const double pa = ad[0] / FULL / t.num("mic_sens");
  std::vector<double> last(n);
  for (size_t i = 0; i < n; ++i) last[i] = double(s.rec[0][3 * n + i]) * pa;

  const auto row = t.row("emission", "2f1-f2");
  ASSERT_EQ(row.size(), 5u);
  EXPECT_DOUBLE_EQ(std::atof(row[1].c_str()), double(2 * k1 - k2) * df);
  const cd truth_dp(std::atof(row[2].c_str()), std::atof(row[3].c_str()));
  const cd rec_dp = bin(last, 0, n, 2 * k1 - k2);
  EXPECT_LT(std::abs(rec_dp - truth_dp), 1e-3 * std::abs(truth_dp)) << rec_dp << " vs " << truth_dp;
  EXPECT_NEAR(db_spl(std::abs(rec_dp)), std::atof(row[4].c_str()), 0.01);
  // No leakage: the neighbouring bins are far below.
  for (size_t k : {2 * k1 - k2 - 1, 2 * k1 - k2 + 1}) EXPECT_LT(std::abs(bin(last, 0, n, k)), 1e-3 * std::abs(rec_dp));
  // The linear transfer of each source in the truth, times the drive, plus
  // the emission at that frequency, is what was recorded at the primaries.
  int checked = 0;
  for (const auto& r : t.rows.at("transfer")) {
    const double f = std::atof(r[0].c_str());
    for (int src = 0; src < 2; ++src) {
      const size_t k = src == 0 ? k2 : k1;
      if (std::fabs(f - double(k) * df) > 1e-6) continue;
      const cd h(std::atof(r[1 + 2 * src].c_str()), std::atof(r[2 + 2 * src].c_str()));
      const double volts = std::lround((src == 0 ? 0.05 : 0.15) / FS_VOLTS * (FULL - 1.0)) / FULL * da[src];
      const cd drive = std::polar(volts, -PI / 2.0);  // a sine is a cosine 90 degrees late
      const auto e = t.row("emission", src == 0 ? "f2" : "f1");
      ASSERT_EQ(e.size(), 5u);
      const cd em(std::atof(e[2].c_str()), std::atof(e[3].c_str()));
      EXPECT_LT(std::abs(bin(last, 0, n, k) - (h * drive + em)), 1e-4 * std::abs(h * drive)) << "source " << src + 1;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2);
}

// In the cavities device the load is the closed tube of the current cavity:
// the truth's load impedance has its minimum at the quarter-wave frequency
// of that cavity; "sim cavity N" moves the probe.
TEST(SimBackend, CavityTruthFollowsTheScriptCommand) {
  const std::string dir = scratch_dir(), path = dir + "/cav.txt";
  const int dev = device("cavities");
  const double c = 33130.0 * std::sqrt(1.0 + 25.0 / 273.15);
  for (int cav : {1, 3, 5}) {
    quiet_with_truth(path);
    ASSERT_EQ(sim_script_command(("cavity " + std::to_string(cav)).c_str()), SIM_OK);
    std::vector<int32_t> out[2] = {sine(2048, 100, 0.5), std::vector<int32_t>(2048, 0)};
    run_library(dev, 48000.0, out, 2);
    const truth t = read_truth(path);
    EXPECT_EQ(t.num("cavity"), double(cav));
    const double len = t.num("cavity_length");
    EXPECT_DOUBLE_EQ(len, sim_settings{}.cavity_lengths[size_t(cav - 1)]);
    EXPECT_EQ(t.num("cavity_diam"), 0.8);
    const double fq = c / (4.0 * len), fh = c / (2.0 * len);
    double fmin = 0, zmin = 1e300, fmax = 0, zmax = 0;
    for (const auto& r : t.rows.at("transfer")) {
      const double f = std::atof(r[0].c_str());
      const double z = std::abs(cd(std::atof(r[13].c_str()), std::atof(r[14].c_str())));
      if (f > 0.7 * fq && f < 1.3 * fq && z < zmin) zmin = z, fmin = f;
      if (f > 0.7 * fh && f < 1.3 * fh && z > zmax) zmax = z, fmax = f;
    }
    EXPECT_NEAR(fmin / fq, 1.0, 0.02) << "cavity " << cav;  // grid of 23 Hz
    EXPECT_NEAR(fmax / fh, 1.0, 0.02) << "cavity " << cav;
  }
  EXPECT_EQ(sim_script_command("cavity 9"), SIM_ERR_VALUE);
  EXPECT_EQ(sim_script_command("cavity"), SIM_ERR_ARGS);
  EXPECT_EQ(sim_script_command("cavitee 2"), SIM_ERR_KEY);
  EXPECT_NE(std::string(sim_last_message()), "");
}

// sim.ini (or $PIRL_SIM) is read when a device opens, and again when it
// changes; bad lines are reported and skipped, good ones applied.
TEST(SimSettings, FileIsReadAndReread) {
  registered();
  const std::string dir = scratch_dir(), path = dir + "/my.ini";
  sim_settings_reset();
  setenv("PIRL_SIM", path.c_str(), 1);
  {
    std::ofstream f(path);
    f << "; comment\n[sim]\nseed = 77\nnoise_mic: -30\ncavity_lengths 1 2 3\ncavity=2\n"
      << "oae_scale = 500:0 4000:-6\nbogus = 1\nmic_sens = -4\n";
  }
  ASSERT_EQ(io_open(0, 48000.0, 2, 2), 0);
  io_close(0);
  const sim_settings& s = sim_settings_now();
  EXPECT_EQ(s.seed, 77u);
  EXPECT_EQ(s.noise_mic, -30.0);
  EXPECT_EQ(s.cavity_lengths, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(s.cavity, 2);
  ASSERT_EQ(s.oae.scale.size(), 2u);
  EXPECT_EQ(s.oae.scale[1].second, -6.0);
  EXPECT_EQ(s.mic_sens, 5.0) << "a rejected value leaves the setting";
  EXPECT_NE(std::string(sim_last_message()).find(":9:"), std::string::npos) << sim_last_message();
  // A later edit (another size) is picked up at the next open.
  {
    std::ofstream f(path);
    f << "cavity = 3\npace = real\n";
  }
  ASSERT_EQ(io_open(0, 48000.0, 2, 2), 0);
  io_close(0);
  EXPECT_EQ(sim_settings_now().cavity, 3);
  EXPECT_TRUE(sim_settings_now().paced);
  EXPECT_EQ(sim_settings_now().seed, 77u) << "keys not in the file keep their values";
  sim_settings_reset();
}

TEST(SimSettings, ValuesAreChecked) {
  sim_settings_reset();
  struct {
    const char* name;
    const char* value;
    int rc;
  } cases[] = {
      {"seed", "12", SIM_OK},         {"seed", "-1", SIM_ERR_VALUE},      {"seed", "1.5", SIM_ERR_VALUE},
      {"pace", "real", SIM_OK},       {"pace", "slow", SIM_ERR_VALUE},    {"noise_mic", "off", SIM_OK},
      {"noise_mic", "-25", SIM_OK},   {"noise_mic", "loud", SIM_ERR_VALUE}, {"latency", "64", SIM_OK},
      {"latency", "-2", SIM_ERR_VALUE}, {"oae_scale", "2000:-3 1000:0", SIM_ERR_VALUE},
      {"oae_scale", "none", SIM_OK},  {"cavity_lengths", "1 x", SIM_ERR_VALUE}, {"src2_fres", "2500", SIM_OK},
      {"src1_gain", "0", SIM_ERR_VALUE}, {"EMISSIONS", "Off", SIM_OK},    {"canal_length", "nan", SIM_ERR_VALUE},
      {"truth", "none", SIM_OK},      {"no_such", "1", SIM_ERR_KEY},
  };
  for (const auto& c : cases) EXPECT_EQ(sim_set(c.name, c.value), c.rc) << c.name << " = " << c.value;
  const std::string dump = sim_settings_dump();
  EXPECT_NE(dump.find("seed = 12\n"), std::string::npos);
  EXPECT_NE(dump.find("src2_fres = 2500\n"), std::string::npos);
  EXPECT_NE(dump.find("emissions = off\n"), std::string::npos);
  sim_settings_reset();
}

// Paced in real time, a 2-second segment is not complete right after start.
TEST(SimBackend, RealTimePacing) {
  quiet_defaults();
  ASSERT_EQ(sim_set("pace", "real"), SIM_OK);
  const int dev = device("Simulated ear");
  const int32_t n = 96000;
  std::vector<int32_t> buf[4];
  void* ptr[4];
  for (int i = 0; i < 4; ++i) buf[i].assign(size_t(n), 0), ptr[i] = buf[i].data();
  const int32_t fmt[2] = {IO_FMT_INT32, 0}, sizes[2] = {n, n};
  ASSERT_EQ(io_set_fmt(dev, fmt), 0);
  ASSERT_EQ(io_open(dev, 48000.0, 2, 2), 0);
  ASSERT_EQ(io_prepare(dev, ptr, ptr, sizes, 2, 0), 0);
  ASSERT_EQ(io_start(dev), 0);
  EXPECT_EQ(io_segments_done(dev), 0);
  EXPECT_EQ(io_segments_done(dev), 0);
  io_close(dev);
  sim_settings_reset();
}
