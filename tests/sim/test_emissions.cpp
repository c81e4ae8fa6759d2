// Emissions, noise, artifacts and reproducibility of the simulated ear,
// driven directly (no sound-card library), analysed with a direct DFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "sim/device.h"
#include "sim/fft.h"
#include "sim/settings.h"
#include "sim_test_util.h"

using namespace simtest;
using cd = std::complex<double>;

namespace {

constexpr size_t N = 4096;          // samples per segment at 48 kHz: 11.72 Hz bins
constexpr double RATE = 48000.0;
constexpr double DF = RATE / double(N);

struct dp_result {
  cd dp, f1, f2;                    // emission at 2F1-F2 and the primaries at the mic (Pa)
  double other[3];                  // levels of 3F1-2F2, 2F2-F1, F2-F1 (dB SPL)
};

// Primaries on bins k1 (source 2) and k2 (source 1) at l1 / l2 dB SPL at the
// microphone; analysis of the emission in the third segment.
dp_result run_dp(size_t k1, size_t k2, double l1, double l2) {
  sim_device d;
  open_device(d, SIM_EAR);
  std::vector<int32_t> out[2] = {sine(N, k2, drive_for(d, 0, double(k2) * DF, l2)),
                                 sine(N, k1, drive_for(d, 1, double(k1) * DF, l1))};
  run_segments(d, out, 3);
  dp_result r;
  r.dp = bin(d.last_em, 0, N, 2 * k1 - k2);
  r.f1 = bin(d.last_lin, 0, N, k1);
  r.f2 = bin(d.last_lin, 0, N, k2);
  const size_t others[3] = {3 * k1 - 2 * k2, 2 * k2 - k1, k2 - k1};
  for (int i = 0; i < 3; ++i) r.other[i] = db_spl(std::abs(bin(d.last_em, 0, N, others[i])));
  return r;
}

size_t k_of(double f) { return size_t(f / DF + 0.5); }

}  // namespace

// 65/55 dB SPL primaries, F2/F1 = 1.22, F2 from 1 to 8 kHz: 2F1-F2 between
// -5 and +15 dB SPL; the other orders present but weaker.
TEST(SimEmissions, DpoaeLevelsAcrossFrequency) {
  quiet_defaults();
  for (double f2 : {1000.0, 2000.0, 3000.0, 4000.0, 6000.0, 8000.0}) {
    const size_t k2 = k_of(f2), k1 = k_of(f2 / 1.22);
    const dp_result r = run_dp(k1, k2, 65.0, 55.0);
    EXPECT_NEAR(db_spl(std::abs(r.f1)), 65.0, 0.05) << f2;
    EXPECT_NEAR(db_spl(std::abs(r.f2)), 55.0, 0.05) << f2;
    const double dp = db_spl(std::abs(r.dp));
    EXPECT_GE(dp, -5.0) << f2;
    EXPECT_LE(dp, 15.0) << f2;
    for (double o : r.other) {
      EXPECT_LT(o, dp) << f2;
      EXPECT_GT(o, dp - 60.0) << f2;
    }
  }
}

// Growth with L1 = L2 + 10: 0.5 to 2 dB per dB of L2 between 30 and 70 dB SPL.
TEST(SimEmissions, DpoaeGrowth) {
  quiet_defaults();
  for (double f2 : {1500.0, 4000.0}) {
    const size_t k2 = k_of(f2), k1 = k_of(f2 / 1.22);
    const double lo = db_spl(std::abs(run_dp(k1, k2, 40.0, 30.0).dp));
    const double hi = db_spl(std::abs(run_dp(k1, k2, 80.0, 70.0).dp));
    const double slope = (hi - lo) / 40.0;
    EXPECT_GE(slope, 0.5) << f2;
    EXPECT_LE(slope, 2.0) << f2;
  }
}

// Group delay of 2F1-F2 with F2 fixed and F1 moved by one bin: the phase of
// the DP relative to 2 phi(F1) - phi(F2) at the microphone falls with the
// DP frequency by a few milliseconds' worth.
TEST(SimEmissions, DpoaeGroupDelayOfAFewMilliseconds) {
  quiet_defaults();
  for (double f2 : {1000.0, 2000.0, 4000.0}) {
    const size_t k2 = k_of(f2), k1 = k_of(f2 / 1.22);
    const dp_result a = run_dp(k1, k2, 65.0, 55.0), b = run_dp(k1 - 1, k2, 65.0, 55.0);
    const double pa = std::arg(a.dp) - (2.0 * std::arg(a.f1) - std::arg(a.f2));
    const double pb = std::arg(b.dp) - (2.0 * std::arg(b.f1) - std::arg(b.f2));
    const double dphi = std::remainder(pb - pa, 2.0 * PI);
    const double dfdp = -2.0 * DF;  // 2 F1 - F2 moves by twice F1's step
    const double tau = -dphi / (2.0 * PI * dfdp);
    EXPECT_GT(tau, 0.002) << f2;
    EXPECT_LT(tau, 0.015) << f2;
  }
}

namespace {

// Emission after a click repeated every 1024 samples whose peak at the
// microphone is `pe` dB peSPL.
std::vector<double> click_emission(double pe) {
  const size_t n = 1024;
  sim_device d;
  open_device(d, SIM_EAR);
  std::vector<int32_t> out[2] = {std::vector<int32_t>(n, 0), std::vector<int32_t>(n, 0)};
  out[0][0] = out[0][1] = 100000000;
  run_segments(d, out, 1);
  double peak = 0.0;
  for (double x : d.last_lin) peak = std::max(peak, std::fabs(x));
  const double scale = std::sqrt(2.0) * P_REF * std::pow(10.0, pe / 20.0) / peak;
  out[0][0] = out[0][1] = int32_t(std::lround(100000000 * scale));
  sim_device_begin(d);
  run_segments(d, out, 6);
  return d.last_em;
}

double window_db(const std::vector<double>& x, double t0, double t1) {
  double e = 0.0;
  const size_t a = size_t(t0 * RATE), b = size_t(t1 * RATE);
  for (size_t t = a; t < b; ++t) e += x[t] * x[t];
  return 10.0 * std::log10(e / double(b - a) / (P_REF * P_REF));
}

// Time of the envelope peak of x band-limited to [lo, hi] Hz, after `from` s.
double band_latency(const std::vector<double>& x, double lo, double hi, double from) {
  const size_t n = x.size();
  std::vector<cd> in(x.begin(), x.end()), spectrum, back;
  sim_dft(in, spectrum);
  for (size_t k = 0; k < n; ++k) {
    const double f = double(k) * RATE / double(n);
    spectrum[k] = (k <= n / 2 && f >= lo && f <= hi) ? std::conj(spectrum[k]) * 2.0 : cd(0.0, 0.0);
  }
  sim_dft(spectrum, back);  // conj trick: the inverse up to conjugation and 1/n
  size_t best = 0;
  double env = 0.0;
  for (size_t t = size_t(from * RATE); t < n; ++t)
    if (std::abs(back[t]) > env) env = std::abs(back[t]), best = t;
  return double(best) / RATE;
}

}  // namespace

// An 80 dB peSPL click: 10-20 dB SPL of emission between 6 and 16 ms, the
// 1 kHz part later than the 4 kHz part, and compressive growth.
TEST(SimEmissions, TeoaeEchoLevelLatencyAndGrowth) {
  quiet_defaults();
  const std::vector<double> e80 = click_emission(80.0), e70 = click_emission(70.0);
  const double w80 = window_db(e80, 0.006, 0.016), w70 = window_db(e70, 0.006, 0.016);
  EXPECT_GE(w80, 10.0);
  EXPECT_LE(w80, 20.0);
  EXPECT_LT(w80 - w70, 9.0) << "growth must be compressive";
  EXPECT_GT(w80 - w70, 2.0);
  const double t1k = band_latency(e80, 700.0, 1400.0, 0.002);
  const double t4k = band_latency(e80, 2800.0, 5600.0, 0.001);
  EXPECT_GT(t1k, 0.007);
  EXPECT_LT(t1k, 0.013);
  EXPECT_GT(t4k, 0.0025);
  EXPECT_LT(t4k, 0.0055);
}

// A tone evokes an emission at its own frequency, delayed by several ms;
// a tone just above it suppresses it.
TEST(SimEmissions, SfoaeDelayedAndSuppressed) {
  quiet_defaults();
  const size_t kp = k_of(1500.0), ks = k_of(1550.0);
  auto probe = [&](size_t k, bool suppress) {
    sim_device d;
    open_device(d, SIM_EAR);
    std::vector<int32_t> out[2] = {sine(N, k, drive_for(d, 0, double(k) * DF, 40.0)),
                                   suppress ? sine(N, ks, drive_for(d, 1, double(ks) * DF, 60.0))
                                            : std::vector<int32_t>(N, 0)};
    run_segments(d, out, 3);
    return std::make_pair(bin(d.last_em, 0, N, k), bin(d.last_lin, 0, N, k));
  };
  const auto alone = probe(kp, false), with = probe(kp, true);
  const double level = db_spl(std::abs(alone.first));
  EXPECT_GT(level, -10.0);
  EXPECT_LT(level, 25.0);
  EXPECT_GT(level - db_spl(std::abs(with.first)), 6.0);
  // Delay: phase of emission re stimulus over +-2 bins around the probe.
  double sum = 0.0;
  for (int dk : {-2, 2}) {
    const auto other = probe(size_t(long(kp) + dk), false);
    const double d0 = std::arg(alone.first / alone.second), d1 = std::arg(other.first / other.second);
    sum += -std::remainder(d1 - d0, 2.0 * PI) / (2.0 * PI * double(dk) * DF);
  }
  EXPECT_GT(sum / 2.0, 0.003);
  EXPECT_LT(sum / 2.0, 0.025);
}

// "emissions off" removes them; "oae_scale" scales them by frequency.
TEST(SimEmissions, SwitchAndFrequencyScale) {
  quiet_defaults();
  const size_t k2 = k_of(4000.0), k1 = k_of(4000.0 / 1.22);
  const double base = db_spl(std::abs(run_dp(k1, k2, 65.0, 55.0).dp));
  ASSERT_EQ(sim_set("oae_scale", "1000:0 2000:-20 10000:-20"), SIM_OK);
  EXPECT_NEAR(db_spl(std::abs(run_dp(k1, k2, 65.0, 55.0).dp)), base - 20.0, 0.5);
  ASSERT_EQ(sim_set("emissions", "off"), SIM_OK);
  sim_device d;
  open_device(d, SIM_EAR);
  std::vector<int32_t> out[2] = {sine(N, k2, 1.0), sine(N, k1, 1.0)};
  run_segments(d, out, 2);
  EXPECT_TRUE(std::all_of(d.last_em.begin(), d.last_em.end(), [](double x) { return x == 0.0; }));
}

namespace {

// Power spectral density (Pa^2/Hz, one-sided) of input 1, in the silence of
// `kind`: Hann-windowed periodograms of `segs` - 1 segments of N samples
// (the first is left out), averaged over [lo, hi] Hz.
double silence_psd(int kind, size_t segs, double lo, double hi) {
  sim_device d;
  open_device(d, kind);
  std::vector<int32_t> out[2] = {std::vector<int32_t>(N, 0), std::vector<int32_t>(N, 0)};
  const run_result r = run_segments(d, out, segs);
  const double pa_per_count = FS_VOLTS / FULL / sim_settings_now().mic_sens;
  double sum = 0.0;
  size_t cnt = 0;
  for (size_t s = 1; s < segs; ++s) {
    std::vector<cd> x(N), X;
    double w2 = 0.0;
    for (size_t t = 0; t < N; ++t) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * PI * double(t) / double(N));
      x[t] = w * double(r.in[0][s * N + t]) * pa_per_count;
      w2 += w * w;
    }
    sim_dft(x, X);
    for (size_t k = size_t(lo / DF + 0.5); k <= size_t(hi / DF + 0.5); ++k) {
      sum += 2.0 * std::norm(X[k]) / (w2 * RATE);
      ++cnt;
    }
  }
  return sum / double(cnt);
}

}  // namespace

// The microphone noise measured from silence matches its setting within
// 1 dB; the body noise follows its low-frequency level and corner.
TEST(SimNoise, SpectralLevelsMatchSettings) {
  quiet_defaults();
  ASSERT_EQ(sim_set("noise_mic", "-15"), SIM_OK);
  const double mic = 10.0 * std::log10(silence_psd(SIM_CAVITIES, 9, 1000.0, 10000.0) / (P_REF * P_REF));
  EXPECT_NEAR(mic, -15.0, 1.0);
  ASSERT_EQ(sim_set("noise_mic", "off"), SIM_OK);
  ASSERT_EQ(sim_set("noise_body", "12"), SIM_OK);
  ASSERT_EQ(sim_set("emissions", "off"), SIM_OK);
  for (double f : {100.0, 300.0, 1200.0}) {
    // Two one-pole low-passes at the corner: S0 / (1 + (f/fc)^2)^2, averaged
    // over the same bins as the measurement.
    double mean = 0.0;
    int bins = 0;
    for (size_t k = size_t(0.7 * f / DF + 0.5); k <= size_t(1.3 * f / DF + 0.5); ++k, ++bins)
      mean += 1.0 / std::pow(1.0 + std::pow(double(k) * DF / 150.0, 2.0), 2.0);
    const double expect = 12.0 + 10.0 * std::log10(mean / bins);
    const double got = 10.0 * std::log10(silence_psd(SIM_EAR, 17, 0.7 * f, 1.3 * f) / (P_REF * P_REF));
    EXPECT_NEAR(got, expect, 1.0) << f;
  }
}

// Transients at the set rate and size.
TEST(SimNoise, ArtifactsAtRateAndSize) {
  quiet_defaults();
  ASSERT_EQ(sim_set("artifact_rate", "5"), SIM_OK);
  ASSERT_EQ(sim_set("artifact_size", "200"), SIM_OK);
  sim_device d;
  open_device(d, SIM_CAVITIES);
  std::vector<int32_t> out[2] = {std::vector<int32_t>(N, 0), std::vector<int32_t>(N, 0)};
  const size_t segs = 47;  // about 4 s
  const run_result r = run_segments(d, out, segs);
  const double pa_per_count = FS_VOLTS / FULL / sim_settings_now().mic_sens;
  size_t events = 0, quiet = 0;
  double peak = 0.0;
  for (int32_t v : r.in[0]) {
    const double p = std::fabs(double(v) * pa_per_count);
    peak = std::max(peak, p);
    if (p > 0.05 && quiet > size_t(0.07 * RATE)) ++events;
    quiet = p > 0.05 ? 0 : quiet + 1;
  }
  EXPECT_GE(events, 8u);
  EXPECT_LE(events, 35u);
  EXPECT_GT(peak, 0.19);
  EXPECT_LT(peak, 0.6);
}

// The same seed and settings give the same samples; another seed does not.
TEST(SimNoise, SameSeedSameSamples) {
  auto record = [](const char* seed) {
    quiet_defaults();
    sim_set("noise_mic", "-10");
    sim_set("noise_body", "10");
    sim_set("artifact_rate", "3");
    sim_set("seed", seed);
    sim_device d;
    open_device(d, SIM_EAR);
    std::vector<int32_t> out[2] = {sine(N, 100, 0.3), sine(N, 83, 0.3)};
    run_result r = run_segments(d, out, 4);
    sim_device_begin(d);  // a second run continues the noise, it does not repeat it
    const run_result again = run_segments(d, out, 1);
    EXPECT_FALSE(std::equal(again.in[0].begin(), again.in[0].end(), r.in[0].begin()));
    return r;
  };
  const run_result a = record("42"), b = record("42"), c = record("43");
  EXPECT_EQ(a.in[0], b.in[0]);
  EXPECT_EQ(a.in[1], b.in[1]);
  EXPECT_NE(a.in[0], c.in[0]);
}

// Beyond full scale the AD samples stop at the limits, and the run counts them.
TEST(SimNoise, ClipsAtFullScale) {
  quiet_defaults();
  sim_device d;
  open_device(d, SIM_CAVITIES);
  std::vector<int32_t> out[2] = {sine(N, k_of(500.0), 2.4), sine(N, k_of(500.0), 2.4)};
  const run_result r = run_segments(d, out, 2);
  EXPECT_EQ(*std::max_element(r.in[0].begin(), r.in[0].end()), INT32_MAX);
  EXPECT_EQ(*std::min_element(r.in[0].begin(), r.in[0].end()), INT32_MIN);
  EXPECT_GT(d.clipped, 0);
}

// A run that ends, as the averaging engine's do, with an offset segment and
// silence is described by its last steady segment.
TEST(SimTruth, DescribesTheLastSteadySegment) {
  quiet_defaults();
  const std::string path = scratch_dir() + "/truth.txt";
  const size_t k2 = k_of(2000.0), k1 = k_of(2000.0 / 1.22);
  sim_device d;
  open_device(d, SIM_EAR);
  std::vector<int32_t> tones[2] = {sine(N, k2, 0.1), sine(N, k1, 0.2)};
  run_segments(d, tones, 3);
  const cd steady_dp = bin(d.last_em, 0, N, 2 * k1 - k2);
  std::vector<int32_t> ramp[2] = {tones[0], tones[1]};
  for (int c = 0; c < 2; ++c)
    for (size_t t = 0; t < N; ++t) ramp[c][t] = int32_t(double(ramp[c][t]) * double(N - t) / double(N));
  run_segments(d, ramp, 1);
  std::vector<int32_t> silence[2] = {std::vector<int32_t>(N, 0), std::vector<int32_t>(N, 0)};
  run_segments(d, silence, 2);
  ASSERT_EQ(sim_device_write_truth(d, path.c_str()), SIM_OK);
  const truth t = read_truth(path);
  EXPECT_EQ(t.num("segments"), 6.0);
  EXPECT_EQ(t.num("analysed_segment"), 3.0);
  EXPECT_EQ(t.keys.at("analysed_segment_kind"), "steady");
  const auto row = t.row("emission", "2f1-f2");
  ASSERT_EQ(row.size(), 5u);
  EXPECT_NEAR(std::atof(row[2].c_str()), steady_dp.real(), 1e-6 * std::abs(steady_dp));
  EXPECT_NEAR(std::atof(row[3].c_str()), steady_dp.imag(), 1e-6 * std::abs(steady_dp));
  EXPECT_NE(sim_device_write_truth(d, (scratch_dir() + "/no/such/dir/t.txt").c_str()), SIM_OK);
}
