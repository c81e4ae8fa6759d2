// Transforms, filters and acoustic models of the simulated devices against
// independent references: naive DFT, power series, closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "sim/acoustics.h"
#include "sim/conv.h"
#include "sim/device.h"
#include "sim/fft.h"
#include "sim/rng.h"
#include "sim_test_util.h"

using namespace simtest;
using cd = std::complex<double>;

TEST(SimFft, MatchesNaiveDftForPowerOfTwoAndOtherLengths) {
  sim_rng r;
  sim_rng_seed(r, 7, 1);
  for (size_t n : {size_t(1), size_t(2), size_t(16), size_t(1024), size_t(3), size_t(12), size_t(1000), size_t(4097)}) {
    std::vector<cd> x(n), y;
    for (auto& v : x) v = cd(sim_rng_gauss(r), sim_rng_gauss(r));
    sim_dft(x, y);
    double err = 0.0, norm = 0.0;
    for (size_t k = 0; k < n; ++k) {
      cd ref(0.0, 0.0);
      for (size_t t = 0; t < n; ++t) ref += x[t] * std::polar(1.0, -2.0 * PI * double((k * t) % n) / double(n));
      err = std::max(err, std::abs(ref - y[k]));
      norm = std::max(norm, std::abs(ref));
    }
    EXPECT_LT(err, 1e-11 * norm) << "n = " << n;
  }
}

TEST(SimFft, InverseUndoesForward) {
  sim_fft_plan p;
  ASSERT_EQ(sim_fft_plan_make(p, 256), 0);
  EXPECT_NE(sim_fft_plan_make(p, 100), 0);
  ASSERT_EQ(sim_fft_plan_make(p, 256), 0);
  std::vector<cd> x(256), y;
  for (size_t t = 0; t < x.size(); ++t) x[t] = cd(std::sin(0.1 * double(t)), double(t % 7));
  y = x;
  sim_fft_run(p, y.data(), false);
  sim_fft_run(p, y.data(), true);
  for (size_t t = 0; t < x.size(); ++t) EXPECT_NEAR(std::abs(x[t] - y[t]), 0.0, 1e-12);
}

// 2 J1(x) / (x J0(x)) from the power series of J0 and J1.
static cd series_ratio(cd x) {
  cd j0(0.0, 0.0), j1(0.0, 0.0), term0(1.0, 0.0), term1 = x / 2.0;
  const cd q = -(x * x) / 4.0;
  for (int k = 0; k < 80; ++k) {
    j0 += term0;
    j1 += term1;
    term0 *= q / double((k + 1) * (k + 1));
    term1 *= q / double((k + 1) * (k + 2));
  }
  return 2.0 * j1 / (x * j0);
}

TEST(SimTube, BesselRatioMatchesPowerSeries) {
  const cd dir = std::polar(1.0, -PI / 4.0);  // the argument's direction in a tube
  for (double m : {0.0005, 0.01, 0.5, 3.0, 8.0, 12.0}) {
    const cd x = m * dir;
    const cd ref = series_ratio(x), got = sim_bessel_ratio(x);
    EXPECT_LT(std::abs(got - ref), 1e-9 * std::abs(ref)) << "|x| = " << m;
  }
  EXPECT_LT(std::abs(sim_bessel_ratio(cd(2.0, 0.0)) - series_ratio(cd(2.0, 0.0))), 1e-12);
}

// At large rv the exact tube constants approach the classic low-order
// approximations: alpha = w/c (1.045/rv + 1.080/rv^2 + 0.750/rv^3),
// beta = w/c (1 + 1.045/rv), Re Zc = rho c / A (1 + 0.369/rv).
TEST(SimTube, ApproachesClassicLowOrderApproximation) {
  const sim_air air = sim_air_at(25.0);
  const double diam = 0.8, a = diam / 2.0, area = PI * a * a;
  for (double f : {1000.0, 4000.0, 10000.0}) {
    const double w = 2.0 * PI * f;
    const double rv = a * std::sqrt(air.rho * w / air.mu);
    const double alpha = w / air.c * (1.045 / rv + 1.080 / (rv * rv) + 0.750 / (rv * rv * rv));
    const double beta = w / air.c * (1.0 + 1.045 / rv);
    const double z0 = air.rho * air.c / area * (1.0 + 0.369 / rv);
    const sim_line l = sim_tube_line(f, diam, air);
    EXPECT_NEAR(l.gamma.real() / alpha, 1.0, 0.03) << f;
    EXPECT_NEAR(l.gamma.imag() / beta, 1.0, 2e-4) << f;
    EXPECT_NEAR(l.zc.real() / z0, 1.0, 2e-3) << f;
  }
}

TEST(SimTube, AirAtRoomTemperature) {
  const sim_air air = sim_air_at(25.0);
  // 331.3 m/s sqrt(1 + T/273.15); 1.184 kg/m^3; 1.85e-5 Pa s.
  EXPECT_NEAR(air.c, 33130.0 * std::sqrt(1.0 + 25.0 / 273.15), 50.0);
  EXPECT_NEAR(air.rho, 1.184e-3, 0.005e-3);
  EXPECT_NEAR(air.mu, 1.85e-4, 0.02e-4);
}

// |Z| of a closed tube has its minima at the odd quarter-wave frequencies
// and its maxima at the half-wave frequencies; losses move them by well
// under 1.5 %.
TEST(SimTube, ClosedTubeExtremaAtQuarterAndHalfWave) {
  const sim_air air = sim_air_at(25.0);
  const double c = 33130.0 * std::sqrt(1.0 + 25.0 / 273.15);
  for (double len : sim_settings{}.cavity_lengths) {
    const double fq = c / (4.0 * len), fh = c / (2.0 * len);
    double fmin = 0, zmin = 1e300, fmax = 0, zmax = 0;
    for (double f = 0.8 * fq; f <= 1.2 * fq; f += 0.5) {
      const double z = std::abs(sim_closed_tube(f, len, 0.8, air));
      if (z < zmin) zmin = z, fmin = f;
    }
    for (double f = 0.8 * fh; f <= 1.2 * fh; f += 0.5) {
      const double z = std::abs(sim_closed_tube(f, len, 0.8, air));
      if (z > zmax) zmax = z, fmax = f;
    }
    EXPECT_NEAR(fmin / fq, 1.0, 0.015) << "L = " << len;
    EXPECT_NEAR(fmax / fh, 1.0, 0.015) << "L = " << len;
    EXPECT_LT(zmin, 0.1 * std::abs(sim_closed_tube(0.5 * fq, len, 0.8, air)));
  }
}

TEST(SimConv, MatchesDirectConvolutionForAnyChunking) {
  sim_rng r;
  sim_rng_seed(r, 3, 2);
  const size_t lens[4] = {700, 300, 1000, 5};
  std::vector<std::vector<double>> h(4);
  for (int i = 0; i < 4; ++i) {
    h[size_t(i)].resize(lens[i]);
    for (auto& v : h[size_t(i)]) v = sim_rng_gauss(r);
  }
  const size_t N = 3000;
  std::vector<double> x0(N), x1(N);
  for (size_t t = 0; t < N; ++t) x0[t] = sim_rng_gauss(r), x1[t] = sim_rng_gauss(r);
  std::vector<double> r0(N, 0.0), r1(N, 0.0);
  for (size_t t = 0; t < N; ++t)
    for (size_t j = 0; j <= t; ++j) {
      if (j < lens[0]) r0[t] += h[0][j] * x0[t - j];
      if (j < lens[1]) r0[t] += h[1][j] * x1[t - j];
      if (j < lens[2]) r1[t] += h[2][j] * x0[t - j];
      if (j < lens[3]) r1[t] += h[3][j] * x1[t - j];
    }
  const std::vector<std::vector<size_t>> chunkings = {{3000}, {256, 256, 2488}, {1, 99, 37, 1000, 1863}, {128, 5, 2867}};
  for (const auto& chunks : chunkings) {
    sim_conv c;
    ASSERT_EQ(sim_conv_make(c, 2, 2, 256, h), 0);
    std::vector<double> y0(N), y1(N);
    size_t pos = 0;
    for (size_t m : chunks) {
      const double* in[2] = {x0.data() + pos, x1.data() + pos};
      double* out[2] = {y0.data() + pos, y1.data() + pos};
      sim_conv_run(c, in, out, m);
      pos += m;
    }
    ASSERT_EQ(pos, N);
    for (size_t t = 0; t < N; ++t) {
      ASSERT_NEAR(y0[t], r0[t], 1e-9) << t;
      ASSERT_NEAR(y1[t], r1[t], 1e-9) << t;
    }
  }
}

TEST(SimConv, FirFromResponseRecoversCausalImpulse) {
  const size_t n = 1024;
  std::vector<double> h(300);
  for (size_t j = 0; j < h.size(); ++j) h[j] = std::pow(0.9, double(j)) * std::cos(0.3 * double(j));
  std::vector<cd> half(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k)
    for (size_t j = 0; j < h.size(); ++j) half[k] += h[j] * std::polar(1.0, -2.0 * PI * double(k * j) / double(n));
  const std::vector<double> g = sim_fir_from_response(half, -200.0);
  ASSERT_GE(g.size(), 200u);
  for (size_t j = 0; j < 200; ++j) EXPECT_NEAR(g[j], h[j], 1e-10) << j;
  EXPECT_TRUE(sim_fir_from_response(std::vector<cd>(6), -80.0).empty());
}

// The filters a device applies reproduce the model Ps Zl / (Zs + Zl) in
// band, within 60 dB of the response's peak (the cut of the impulse
// responses leaves an error about 70 dB down, flat in frequency).
TEST(SimDevice, FiltersReproduceTheModelInBand) {
  quiet_defaults();
  for (int kind : {SIM_EAR, SIM_CAVITIES}) {
    sim_device d;
    open_device(d, kind);
    for (int s = 0; s < 2; ++s) {
      double peak = 0.0;
      for (double f = 100.0; f <= 18000.0; f *= 1.02) peak = std::max(peak, std::abs(sim_probe_point(f, d.model).mic[s]));
      for (double f = 100.0; f <= 18000.0; f *= 1.02) {
        const cd model = sim_probe_point(f, d.model).mic[s];
        const cd fir = sim_fir_response(d.h_mic[s], f, d.rate);
        EXPECT_LT(std::abs(fir - model), 1e-3 * peak) << "kind " << kind << " source " << s << " f " << f;
      }
    }
  }
}

// The probe is usable for DPOAE up to F2 = 8 kHz: in the ear each source
// gives 65 dB SPL (0.0566 Pa peak) at the microphone with at most 1.2 V
// from 200 Hz to 8.5 kHz, and the two sources differ.
TEST(SimDevice, SourcesArePlausibleAndDifferent) {
  quiet_defaults();
  sim_probe_model m;
  double diff = 0.0;
  for (double f = 200.0; f <= 8500.0; f *= 1.02) {
    const sim_point p = sim_probe_point(f, m);
    for (int s = 0; s < 2; ++s) EXPECT_GT(std::abs(p.mic[s]) * 1.2, 0.0566) << f;
    diff = std::max(diff, std::abs(std::log(std::abs(p.ps[0] / p.ps[1]))));
    EXPECT_GT(std::abs(p.zs[0]), std::abs(p.zl)) << "a probe source is stiffer than the ear at " << f;
  }
  EXPECT_GT(diff, 0.1);
}
