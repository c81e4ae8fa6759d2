// Levels in volts and pascals from the stimulus to the read-back, on the
// simulated devices, with the converter sensitivities the client derives
// from the card: DA = 16-bit stimulus counts per volt, AD = engine
// accumulator counts per volt for one sweep.
//
// - Loopback (a cable): a 16-bit stimulus of amplitude A on output 1 reads
//   back as A / DA volts, in both stimulus modes and on two card rows.
// - Ear: with source transfers measured as the in-ear calibration measures
//   them, primaries computed for 65 dB SPL by the DPOAE stimulus code arrive
//   at the microphone at 65 dB SPL (the simulator's truth), with drive levels
//   equal to the volts played, and read back at 65.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "caldata/mic_transfer.h"
#include "caldata/spectrum.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "oae/dpoae/stimulus.h"
#include "signal/stimulus.h"
#include "sim/sim.h"
#include "soundlib/cardtype.h"
#include "soundlib/soundlib.h"
#include "tests/engine/fake_backend.h"
#include "tests/support/files.h"
#include "tests/support/truth.h"

namespace {

constexpr double PI = std::numbers::pi;
constexpr double RATE = 48000;
constexpr int32_t NPTS = 4096;

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Cosine amplitude of bin k of x[0, n), by a direct sum (independent of the
// programs' FFT).
double bin_amplitude(std::span<const double> x, int32_t k) {
  std::complex<double> s;
  const size_t n = x.size();
  for (size_t t = 0; t < n; ++t) {
    const double a = -2.0 * PI * double((size_t(k) * t) % n) / double(n);
    s += x[t] * std::complex<double>(std::cos(a), std::sin(a));
  }
  return 2.0 * std::abs(s) / double(n);
}

// Runs `sweeps` sweeps (two skipped first) of the loaded stimuli and reads
// the sums into engine.response.
void acquire(int32_t sweeps) {
  double rate = RATE;
  ASSERT_EQ(prepare_acquisition(2, NPTS, 2, 0, sweeps, &rate), DSP_OK)
      << engine_client_message();
  ASSERT_EQ(rate, RATE);
  dsp_run(1);
  ASSERT_EQ(dsp_run(0), 0) << dsp_last_report().line1;
  for (int i = 0; i < 1000000 && dsp_is_running(); ++i) dsp_poll();
  ASSERT_FALSE(dsp_is_running());
  dsp_run(1);
  ASSERT_EQ(read_response(NPTS), DSP_OK) << engine_client_message();
}

void silence(int channel) {
  std::fill_n(engine.stim_wide.begin(), NPTS, 0);
  ASSERT_EQ(send_stimulus(channel, 1, true, 1.0f), DSP_OK);
}

class Levels : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_test_register();
    sim_set("latency", "0");
  }
  void TearDown() override {
    dsp_run(1);
    sim_set("truth", "none");
    if (saved_device >= 0) dev_set_fullscale(saved_device, saved_da, saved_ad);
  }

  // Gives the device's card row the full-scale volts of the built-in row
  // `row_name` (restored at the end of the test).
  void use_card_row(int device, const char* row_name) {
    const io_card_table_t& table = io_card_table();
    const io_card_type* row = nullptr;
    for (const io_card_type& r : table)
      if (std::strcmp(r.name, row_name) == 0) row = &r;
    ASSERT_NE(row, nullptr) << row_name;
    if (saved_device < 0) {
      ASSERT_EQ(dev_get_fullscale(device, saved_da, saved_ad), 0);
      saved_device = device;
    }
    double da[IO_MAX_CHANNELS], ad[IO_MAX_CHANNELS];
    for (int c = 0; c < IO_MAX_CHANNELS; ++c) {
      da[c] = row->da_fullscale[0];
      ad[c] = row->ad_fullscale[0];
    }
    ASSERT_EQ(dev_set_fullscale(device, da, ad), 0);
  }

  int saved_device = -1;
  double saved_da[IO_MAX_CHANNELS] = {}, saved_ad[IO_MAX_CHANNELS] = {};
};

TEST_F(Levels, LoopbackReadsBackTheVoltsPlayed) {
  const int loop = engine_test_device("Simulated loopback");
  ASSERT_GE(loop, 0);
  struct tc {
    engine_program program;
    bool synthesised;  // 32-bit synthesis as for the DPOAE primaries
    const char* row;
  };
  // Default: 2.56 V out, 2.66 V in; Gina3G: 7.849 V out, -8.183 V in (the
  // sign is the input's polarity; sensitivities take the magnitude).
  const tc cases[] = {
      {ENGINE_OAE, true, "Default"},       {ENGINE_OAE, false, "Default"},
      {ENGINE_THRESHOLD, false, "Default"}, {ENGINE_OAE, true, "Gina3G"},
      {ENGINE_OAE, false, "Gina3G"},       {ENGINE_THRESHOLD, false, "Gina3G"},
  };
  const double a16 = 9000;  // 16-bit scale: about a quarter of full scale
  const int32_t k = 171;    // 2003.9 Hz
  for (const tc& c : cases) {
    SCOPED_TRACE(std::string(c.row) + (c.program == ENGINE_OAE ? " 32-bit" : " 16-bit") +
                 (c.synthesised ? " synthesised" : ""));
    use_card_row(loop, c.row);
    ASSERT_EQ(engine_setup(c.program), DSP_OK);
    engine_sensitivities sens;
    ASSERT_EQ(engine_init_device("Simulated loopback", &sens), DSP_OK);
    ASSERT_EQ(dsp_device(), loop);
    float da_v[2], ad_v[2];
    ASSERT_EQ(dsp_get_fullscale(da_v, ad_v), 0);
    EXPECT_NEAR(sens.da_counts_per_volt, 32767.0 / std::fabs(double(da_v[0])), 1e-9);
    EXPECT_NEAR(sens.ad_counts_per_volt[0], 8388607.0 / std::fabs(double(ad_v[0])), 1e-6);

    engine.stimulus_length = NPTS;
    silence(1);
    for (int32_t i = 0; i < NPTS; ++i) {
      const double s = std::sin(2.0 * PI * double(k) * i / NPTS);
      if (c.synthesised)
        engine.stim_wide[size_t(i)] = int32_t(std::lround(a16 * 2147483647.0 / 32767.0 * s));
      else
        engine.stim_scaled[size_t(i)] = int16_t(std::lround(a16 * s));
    }
    ASSERT_EQ(send_stimulus(0, 1, c.synthesised, 1.0f), DSP_OK);
    const int32_t sweeps = 8;
    acquire(sweeps);

    std::vector<double> volts(NPTS);
    for (int32_t i = 0; i < NPTS; ++i)
      volts[size_t(i)] = double(engine.response[size_t(i)]) / sweeps / sens.ad_counts_per_volt[0];
    const double played = a16 / sens.da_counts_per_volt;
    EXPECT_NEAR(db(bin_amplitude(volts, k) / played), 0.0, 0.01)
        << bin_amplitude(volts, k) << " V read, " << played << " V played";
  }
}

// One source's calibration run as the in-ear calibration makes it: the
// "~lsw" sweep on that source alone, two sets of A and B buffers of 16
// sweeps (one acquisition of 64 sweeps holds the same A + B sum), and the
// DPOAE code's transfer from it.
void calibrate_source(int channel, float adsn, float mpsn, const std::string& truth_path) {
  stimulus_settings ss;
  ss.rate = RATE;
  ss.length = NPTS;
  engine.stimulus_length = NPTS;
  ASSERT_EQ(make_builtin_stimulus("~lsw", std::span<int16_t>(engine.stim_source.data(), NPTS), ss),
            NPTS);
  // 30 dB down: at the form's default of 20 dB (0.26 V peak) source 1's
  // resonance drives the simulated microphone past the AD full scale.
  attenuate_stimulus(set_attenuation(30));
  const std::vector<int16_t> stimulus(engine.stim_scaled.begin(), engine.stim_scaled.begin() + NPTS);
  std::fill_n(engine.stim_wide.begin(), NPTS, 0);
  ASSERT_EQ(send_stimulus(1 - channel, 1, true, 1.0f), DSP_OK);
  std::copy(stimulus.begin(), stimulus.end(), engine.stim_scaled.begin());
  ASSERT_EQ(send_stimulus(channel, 1, false, 1.0f), DSP_OK);
  const int sweeps = 16, sets = 2;
  acquire(2 * sets * sweeps);
  EXPECT_EQ(test_support::read_truth(truth_path).num("clipped_samples"), 0.0)
      << "source " << channel + 1;

  transfer_input in;
  in.response = std::span<const int32_t>(engine.response.data(), NPTS);
  in.sweeps = sweeps;
  in.sets = sets;
  in.stimulus = stimulus;
  in.rate = RATE;
  in.adsn = adsn;
  in.mpsn = mpsn;
  ASSERT_EQ(build_source_transfer(channel, in), 0);
}

// Primaries requested at 65 dB SPL through the measured transfers: the
// drive levels the result file gets are the volts the simulator played
// (dB re 1 V peak), the tones arrive at the microphone at 65 dB SPL, and
// the averaged response reads back at 65 dB SPL.
TEST_F(Levels, EarPrimariesComputedFor65DbSplArriveAndReadBackAt65) {
  test_support::temp_dir dir;
  const std::string truth_path = dir.path + "/truth.txt";
  ASSERT_EQ(sim_set("truth", truth_path.c_str()), 0);
  ASSERT_EQ(sim_set("mic_sens", "5"), 0);
  const float mpsn = 5;  // V/Pa, the programs' default and the simulator's
  g_mic = mic_transfer{};
  ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  engine_sensitivities sens;
  ASSERT_EQ(engine_init_device("Simulated ear", &sens), DSP_OK);
  const float adsn = float(sens.ad_counts_per_volt[0]);
  g_stim = stim_settings{};
  g_stim.rate = RATE;
  g_stim.npts = NPTS;
  g_stim.da_counts_per_volt[0] = g_stim.da_counts_per_volt[1] = sens.da_counts_per_volt;
  ASSERT_NO_FATAL_FAILURE(calibrate_source(0, adsn, mpsn, truth_path));
  ASSERT_NO_FATAL_FAILURE(calibrate_source(1, adsn, mpsn, truth_path));

  const double level = 65;
  for (const double f2 : {1000.0, 2000.0, 4000.0, 8000.0}) {
    SCOPED_TRACE("F2 " + std::to_string(f2) + " Hz");
    stim_condition c;
    c.f2 = snap_to_grid(f2, RATE, NPTS);
    c.f1 = snap_to_grid(f2 / 1.22, RATE, NPTS);
    c.l1 = c.l2 = level;
    const stim_drive drive = build_condition_stimulus(c, 1);
    ASSERT_EQ(drive.limited, 0);
    engine.stimulus_length = NPTS;
    for (int s = 0; s < 2; ++s) {
      std::copy(g_synth[size_t(s)].x.begin(), g_synth[size_t(s)].x.end(), engine.stim_wide.begin());
      ASSERT_EQ(send_stimulus(s, 1, true, 1.0f), DSP_OK);
    }
    const int32_t sweeps = 16;
    acquire(sweeps);

    const test_support::truth t = test_support::read_truth(truth_path);
    EXPECT_EQ(t.num("clipped_samples"), 0.0);
    response_spectrum r;
    ASSERT_EQ(response_spectrum_of_sum(std::span<const int32_t>(engine.response.data(), NPTS), sweeps,
                                       RATE, adsn, mpsn, &r),
              size_t(NPTS));
    // Source 1 plays F2 (drive level 1), source 2 F1 (drive level 0).
    const struct {
      int channel;
      double f, drive_db;
    } tones[] = {{1, c.f2, drive.db[1]}, {2, c.f1, drive.db[0]}};
    for (const auto& tone : tones) {
      SCOPED_TRACE("source " + std::to_string(tone.channel));
      bool found = false;
      for (const auto& row : t.rows.at("stimulus")) {
        if (row.size() != 7 || std::stoi(row[0]) != tone.channel) continue;
        if (std::fabs(std::stod(row[1]) - tone.f) > 0.01) continue;
        found = true;
        const double volts = std::hypot(std::stod(row[2]), std::stod(row[3]));
        EXPECT_NEAR(db(volts), tone.drive_db, 0.01) << "drive level, dB re 1 V peak";
        EXPECT_NEAR(std::stod(row[6]), level, 0.2) << "at the microphone";
      }
      EXPECT_TRUE(found) << "no [stimulus] row for the tone";
      const size_t k = size_t(std::lround(tone.f * NPTS / RATE));
      EXPECT_NEAR(power_db(r.power[k]), level, 0.2) << "read back";
    }
  }
}

}  // namespace
