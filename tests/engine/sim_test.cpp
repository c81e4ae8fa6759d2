// End to end on the simulated devices: what the engine accumulates from the
// simulated loopback, and how averaging lowers the simulated ear's noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "engine/client.h"
#include "engine/engine.h"
#include "sim/sim.h"
#include "soundlib/soundlib.h"
#include "tests/engine/fake_backend.h"

namespace {

class Simulated : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_test_register();
    ASSERT_GT(engine_test_device("Simulated loopback"), 0);
    ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  }
  void TearDown() override { dsp_run(1); }

  // Runs the prepared block to its end (the simulated devices complete
  // segments as fast as they are polled).  A run that ended by itself leaves
  // the engine on: it is switched off before the next start.
  static void run_to_end() {
    dsp_run(1);
    ASSERT_EQ(dsp_run(0), 0) << dsp_last_report().line1;
    for (int i = 0; i < 100000 && dsp_is_running(); ++i) dsp_poll();
    ASSERT_FALSE(dsp_is_running());
  }
};

TEST_F(Simulated, LoopbackAccumulatesExactlySweepsTimesTheStimulus) {
  ASSERT_EQ(sim_set("latency", "0"), 0);
  // Equal DA and AD full scales: the loopback cable returns the counts.
  const int loop = engine_test_device("Simulated loopback");
  double da0[IO_MAX_CHANNELS], ad0[IO_MAX_CHANNELS], equal[IO_MAX_CHANNELS];
  ASSERT_EQ(dev_get_fullscale(loop, da0, ad0), 0);
  std::fill(std::begin(equal), std::end(equal), 2.5);
  ASSERT_EQ(dev_set_fullscale(loop, equal, equal), 0);
  struct restore {
    int dev;
    double* da;
    double* ad;
    ~restore() { dev_set_fullscale(dev, da, ad); }
  } restore_fullscale{loop, da0, ad0};
  ASSERT_EQ(engine_init_device("Simulated loopback", nullptr), DSP_OK);
  ASSERT_EQ(dsp_device(), loop);
  struct tc {
    int32_t n, sweeps, skip, ramp;
    float gain;
  };
  const tc cases[] = {{2048, 16, 1, 64, 1.0f}, {1000, 5, 0, 0, 0.5f}, {4096, 3, 2, 0, 1.0f}};
  std::mt19937 rng(42);
  for (const tc& c : cases) {
    SCOPED_TRACE(c.n);
    engine.stimulus_length = c.n;
    for (int32_t i = 0; i < c.n; ++i) engine.stim_wide[i] = int32_t(rng()) / 2;
    ASSERT_EQ(send_stimulus(0, 1, true, c.gain), DSP_OK);
    ASSERT_EQ(send_stimulus(1, 1, true, 1.0f), DSP_OK);
    double rate = 48000;
    ASSERT_EQ(prepare_acquisition(2, c.n, c.skip, c.ramp, c.sweeps, &rate), DSP_OK);
    EXPECT_EQ(rate, 48000.0);
    run_to_end();
    EXPECT_EQ(dsp_sweeps_accumulated(), c.sweeps);
    ASSERT_EQ(read_response(c.n), DSP_OK);
    // Every accumulated sweep played the whole stimulus at the gain given;
    // the input routine adds trunc(x / 256) per sweep.
    for (int32_t i = 0; i < c.n; ++i) {
      const double played = std::trunc(double(engine.stim_wide[i]) * double(c.gain));
      const int64_t per_sweep = int64_t(std::trunc(double(float(played) * (1.0f / 256.0f))));
      ASSERT_EQ(engine.response[i], per_sweep * c.sweeps) << i;
    }
  }
}

// With emissions off and silent stimuli the ear's microphone carries only
// noise; the average of N sweeps has 1/N of one sweep's noise power.
TEST_F(Simulated, EarNoiseFallsByTenLogNWhenAveraging) {
  ASSERT_EQ(sim_set("emissions", "off"), 0);
  ASSERT_EQ(sim_set("artifact_rate", "0"), 0);
  // The body noise lies below 150 Hz: too few independent samples per
  // buffer to estimate its power within a fraction of a dB.  The
  // microphone's white noise remains.
  ASSERT_EQ(sim_set("noise_body", "off"), 0);
  ASSERT_EQ(sim_set("noise_mic", "-20"), 0);
  ASSERT_EQ(engine_init_device("Simulated ear", nullptr), DSP_OK);
  ASSERT_EQ(dsp_device(), engine_test_device("Simulated ear"));

  const int32_t n = 8192;
  engine.stimulus_length = n;
  std::fill(engine.stim_wide.begin(), engine.stim_wide.end(), 0);
  ASSERT_EQ(send_stimulus(0, 1, true, 1.0f), DSP_OK);
  ASSERT_EQ(send_stimulus(1, 1, true, 1.0f), DSP_OK);

  // Mean square of the averaged response, in (counts / 256)^2.
  auto averaged_power = [&](int32_t sweeps) {
    double rate = 48000;
    EXPECT_EQ(prepare_acquisition(2, n, 1, 0, sweeps, &rate), DSP_OK);
    run_to_end();
    EXPECT_EQ(read_response(n), DSP_OK);
    double sum = 0, sum2 = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double v = double(engine.response[i]) / sweeps;
      sum += v;
      sum2 += v * v;
    }
    const double mean = sum / n;
    return sum2 / n - mean * mean;
  };
  const double one = averaged_power(1);
  ASSERT_GT(one, 100.0);  // noise well above the truncation step
  for (int32_t sweeps : {4, 16, 32}) {
    const double drop = 10.0 * std::log10(one / averaged_power(sweeps));
    EXPECT_NEAR(drop, 10.0 * std::log10(double(sweeps)), 0.5) << sweeps << " sweeps";
  }
}

}  // namespace

// A device that stops delivering during a run (the simulated devices'
// `fail_after`): the run ends at once with the engine off, no sweeps left to
// wait for and the report said; a run shorter than the failure point and
// the next start after the failure setting is gone run whole.
TEST_F(Simulated, DeviceThatStopsDeliveringEndsTheRunWithAReport) {
  ASSERT_EQ(engine_init_device("Simulated loopback", nullptr), DSP_OK);
  struct restore {
    ~restore() { sim_set("fail_after", "0"); }
  } restore_fail;
  struct tc {
    const char* fail_after;
    bool stops;
  };
  const tc cases[] = {{"5", true}, {"1", true}, {"200", false}, {"0", false}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.fail_after);
    ASSERT_EQ(sim_set("fail_after", c.fail_after), 0);
    engine.stimulus_length = 256;
    std::fill_n(engine.stim_wide.begin(), 256, 1 << 20);
    ASSERT_EQ(send_stimulus(0, 1, true, 1.0f), DSP_OK);
    double rate = 48000;
    ASSERT_EQ(prepare_acquisition(2, 256, 1, 16, 20, &rate), DSP_OK);
    dsp_run(1);
    ASSERT_EQ(dsp_run(0), 0);
    for (int i = 0; i < 100000 && dsp_is_running(); ++i) dsp_poll();
    ASSERT_FALSE(dsp_is_running());
    int32_t left = -1;
    dsp_sweeps_left(&left);
    EXPECT_EQ(left, 0) << "nothing left to wait for";
    EXPECT_EQ(dsp_is_on() == 0, c.stops);
    EXPECT_EQ(dsp_last_report().code, c.stops ? DSP_DEVICE_STOPPED : 0);
    if (c.stops) {
      EXPECT_LT(dsp_sweeps_accumulated(), 20);
      EXPECT_STREQ(dsp_last_report().line1, "DSP error: the sound device stopped delivering.");
    } else {
      EXPECT_EQ(dsp_sweeps_accumulated(), 20);
    }
  }
}
