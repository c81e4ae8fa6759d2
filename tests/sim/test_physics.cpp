// Transforms, filters and acoustic models of the simulated devices against
// independent references: naive DFT, power series, closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "sim/acoustics.h"
#include "sim/conv.h"
#include "sim/device.h"
#include "sim/fft.h"
#include "sim/rng.h"
#include "sim/settings.h"
#include "sim/sim.h"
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

// The converter filter is causal (its impulse response over the whole
// design period has no energy in the half before time 0), has the magnitude
// it is designed for, and delays low frequencies by a fraction of a sample.
TEST(SimDevice, ConverterFilterIsCausalWithItsMagnitude) {
  for (double rate : {8000.0, 32000.0, 44100.0, 48000.0, 96000.0}) {
    const size_t n = sim_pow2_at_least(std::max<size_t>(2048, size_t(rate / 4)));
    const std::vector<cd> a = sim_converter_response(n, rate);
    ASSERT_EQ(a.size(), n / 2 + 1) << rate;
    std::vector<cd> x(n), h;
    for (size_t k = 0; k <= n / 2; ++k) x[k] = a[k];
    for (size_t k = 1; k < n / 2; ++k) x[n - k] = std::conj(a[k]);
    sim_dft(x, h);  // forward on a Hermitian spectrum: n times the time-reversed response
    double before = 0.0, total = 0.0;
    for (size_t j = 0; j < n; ++j) {
      const double e = std::norm(h[j]);
      total += e;
      if (j >= 1 && j < n / 2) before += e;  // h[n - j]: times -1 .. -(n/2 - 1)
    }
    EXPECT_LT(10.0 * std::log10(before / total), -120.0) << rate;
    for (size_t k = 0; k <= n / 2; k += 7) {
      const double f = double(k) * rate / double(n);
      EXPECT_NEAR(std::abs(a[k]), sim_antialias(f, rate), 1e-9) << rate << " " << f;
    }
    EXPECT_NEAR(std::abs(a[n / 2]), 1e-3 / (1.0 + 1e-3), 1e-9);
    // Group delay at low frequencies, in samples.
    const double gd = -std::arg(a[2] / a[1]) / (2.0 * PI / double(n));
    EXPECT_GT(gd, 0.0) << rate;
    EXPECT_LT(gd, 0.2) << rate;
  }
  EXPECT_TRUE(sim_converter_response(1000, 48000.0).empty());
}

// Energy of the designed responses before time 0 (on the design grid, over
// the whole period), re their total: with the converter filter of minimum
// phase 42 to 89 dB down (paths 0-1 the microphone, 2-3 the eardrum, 4 the
// emission's way back), with the same magnitude at zero phase only 24 to 65
// dB.  What remains comes from the model's own transfers, which are not
// periodic in frequency at Nyquist (the sources' sound-tube delays of 3 to
// 4 samples, the canal's, the small cavity's half-wave resonance near
// Nyquist at 32 kHz), and is largest at 32 kHz.
TEST(SimDevice, DesignedResponsesAreNearlyCausal) {
  quiet_defaults();
  for (double rate : {32000.0, 44100.0, 48000.0}) {
    const size_t n = sim_pow2_at_least(std::max<size_t>(2048, size_t(rate / 4)));
    const std::vector<cd> conv = sim_converter_response(n, rate);
    for (int kind : {SIM_EAR, SIM_CAVITIES}) {
      for (int cav = 1; cav <= (kind == SIM_EAR ? 1 : 5); ++cav) {
        sim_probe_model m;
        m.kind = kind == SIM_EAR ? SIM_LOAD_EAR : SIM_LOAD_CAVITY;
        m.cav_len = sim_settings{}.cavity_lengths[size_t(cav - 1)];
        std::vector<sim_point> pts(n / 2 + 1);
        for (size_t k = 1; k <= n / 2; ++k) pts[k] = sim_probe_point(double(k) * rate / double(n), m);
        for (int path = 0; path < (kind == SIM_EAR ? 5 : 2); ++path) {
          double before[2] = {0, 0}, total[2] = {0, 0};
          for (int minph = 0; minph < 2; ++minph) {
            std::vector<cd> x(n, 0.0), h;
            for (size_t k = 1; k <= n / 2; ++k) {
              const double f = double(k) * rate / double(n);
              const sim_point& p = pts[k];
              const cd v = path < 2 ? p.mic[path] : path < 4 ? p.drum[path - 2] : p.back * sim_emission_highpass(f);
              x[k] = v * (minph ? conv[k] : cd(sim_antialias(f, rate)));
            }
            x[n / 2] = x[n / 2].real();
            for (size_t k = 1; k < n / 2; ++k) x[n - k] = std::conj(x[k]);
            sim_dft(x, h);  // n times the time-reversed response
            for (size_t j = 0; j < n; ++j) {
              total[minph] += std::norm(h[j]);
              if (j >= 1 && j < n / 2) before[minph] += std::norm(h[j]);
            }
          }
          const double zero_db = 10 * std::log10(before[0] / total[0]), min_db = 10 * std::log10(before[1] / total[1]);
          SCOPED_TRACE(testing::Message() << "rate " << rate << " kind " << kind << " cavity " << cav << " path " << path);
          EXPECT_LT(min_db, zero_db - 7.0);
          EXPECT_LT(min_db, path == 4 ? -40.0 : -45.0);
        }
      }
    }
  }
}

// The filters a device applies reproduce the model, Ps Zl / (Zs + Zl) at
// the microphone (and in the ear the eardrum and emission paths) times the
// converter filter, from 100 Hz to half Nyquist.  The energy a designed
// response has before time 0, which the causal filter drops, shows here as
// a deviation flat in frequency that differs per load; the tail cut adds
// one of about -75 dB at low frequencies.  Worst (dB re each response's
// peak): microphone and eardrum 58 down at 32 kHz (source 1 in the 1.2 cm
// cavity, whose half-wave resonance lies near Nyquist; -75 to -100
// elsewhere), 74 down at 44.1 and 48 kHz; the emission path 47 down.
TEST(SimDevice, FiltersReproduceTheModelWithTheConverterFilter) {
  quiet_defaults();
  struct tc {
    int kind;
    int cavity;
    double rate;
  };
  std::vector<tc> cases;
  for (double rate : {32000.0, 44100.0, 48000.0}) {
    cases.push_back({SIM_EAR, 1, rate});
    for (int cav = 1; cav <= 5; ++cav) cases.push_back({SIM_CAVITIES, cav, rate});
  }
  for (const tc& c : cases) {
    ASSERT_EQ(sim_set("cavity", std::to_string(c.cavity).c_str()), SIM_OK);
    sim_device d;
    open_device(d, c.kind, c.rate);
    const double top = 0.5 * c.rate / 2.0;  // 8 kHz at 32 kHz
    struct path {
      const char* name;
      const std::vector<double>* h;
      std::function<cd(const sim_point&, double)> model;
    };
    std::vector<path> paths;
    for (int s = 0; s < 2; ++s) {
      paths.push_back({s ? "mic 2" : "mic 1", &d.h_mic[s], [s](const sim_point& p, double) { return p.mic[s]; }});
      if (c.kind == SIM_EAR)
        paths.push_back({s ? "drum 2" : "drum 1", &d.h_drum[s], [s](const sim_point& p, double) { return p.drum[s]; }});
    }
    if (c.kind == SIM_EAR)
      paths.push_back({"back", &d.h_back, [](const sim_point& p, double f) { return p.back * sim_emission_highpass(f); }});
    for (const path& pa : paths) {
      std::vector<cd> model, fir;
      double peak = 0.0;
      for (double f = 100.0; f <= top; f *= 1.01) {
        const cd m = pa.model(sim_probe_point(f, d.model), f) * sim_fir_response(d.h_conv, f, c.rate);
        model.push_back(m);
        fir.push_back(sim_fir_response(*pa.h, f, c.rate));
        peak = std::max(peak, std::abs(m));
      }
      double worst = 0.0;
      for (size_t i = 0; i < model.size(); ++i) worst = std::max(worst, std::abs(fir[i] - model[i]));
      const double db = 20.0 * std::log10(worst / peak);
      const double bound = pa.h == &d.h_back ? -45.0 : c.rate < 40000.0 ? -55.0 : -70.0;
      EXPECT_LT(db, bound) << "kind " << c.kind << " cavity " << c.cavity << " rate " << c.rate << " " << pa.name;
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
