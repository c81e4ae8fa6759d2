// The programs' path: the acquisition engine averaging sweeps from the
// simulated ear picked as the default device.  The averaged response holds
// the distortion product that the truth file reports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "sim/sim.h"
#include "sim_test_util.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"

using namespace simtest;

TEST(SimEngine, AveragedSweepsHoldTheTruthDistortionProduct) {
  ASSERT_EQ(register_sim_backend(), 0);
  const std::string path = scratch_dir() + "/truth.txt";
  quiet_defaults();
  ASSERT_EQ(sim_set("truth", path.c_str()), SIM_OK);
  ASSERT_EQ(dsp_set_mode(2), 0);
  dsp_set_memory_map(3);
  ASSERT_EQ(dsp_init(""), 0);
  char name[100];
  ASSERT_EQ(dsp_device_name(name, sizeof name), 0);
  EXPECT_STREQ(name, "Simulated ear") << "with no sound card the ear is the default device";
  ASSERT_EQ(dsp_set_rate(48000.0), 48000);

  const int n = 4096, sweeps = 8, skip = 2;
  const size_t k1 = 280, k2 = 341;
  float da[2], ad[2];
  ASSERT_EQ(dsp_get_fullscale(da, ad), 0);
  std::vector<int32_t> a(n), b(n);
  for (int t = 0; t < n; ++t) {
    a[size_t(t)] = int32_t(0.05 / da[0] * 2147483647.0 * std::sin(2.0 * PI * double(k2) * t / n));
    b[size_t(t)] = int32_t(0.15 / da[1] * 2147483647.0 * std::sin(2.0 * PI * double(k1) * t / n));
  }
  ASSERT_EQ(dsp_write32(0, size_t(n), a.data()), 0);
  ASSERT_EQ(dsp_write32(uint32_t(2 * n), size_t(n), b.data()), 0);
  // Control block: 2 outputs, n, sweeps, skip, A, B, accumulator, map 3,
  // no ramp, one response channel, 32-bit stimuli.
  const uint16_t block[12] = {2, uint16_t(n), sweeps, skip, 0, uint16_t(2 * n), uint16_t(4 * n), 3, 0, 0, 1, 2};
  ASSERT_EQ(dsp_write(0x18000, 12, block), 0);
  ASSERT_EQ(dsp_run(0), 0);
  int32_t left = 1;
  for (int guard = 0; left > 0 && guard < 1000000; ++guard) {
    dsp_poll();
    dsp_sweeps_left(&left);
  }
  ASSERT_EQ(left, 0);
  for (int i = 0; i < 100 && dsp_is_running(); ++i) dsp_poll();  // the run closes the device: truth written
  std::vector<int32_t> acc(static_cast<size_t>(n));
  ASSERT_EQ(dsp_read32(uint32_t(4 * n), size_t(n), acc.data()), 0);
  dsp_run(1);

  // Accumulated sums of input / 256 per sweep -> Pa.
  std::vector<double> p(static_cast<size_t>(n));
  const truth t = read_truth(path);
  for (int i = 0; i < n; ++i) p[size_t(i)] = double(acc[size_t(i)]) * 256.0 / sweeps * ad[0] / FULL / t.num("mic_sens");
  const auto row = t.row("emission", "2f1-f2");
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(t.keys.at("analysed_segment_kind"), "steady");
  const std::complex<double> want(std::atof(row[2].c_str()), std::atof(row[3].c_str()));
  const std::complex<double> got = bin(p, 0, size_t(n), 2 * k1 - k2);
  EXPECT_LT(std::abs(got - want), 1e-3 * std::abs(want)) << got << " vs " << want;
}
