// Helpers shared by the simulated-device tests: a scratch directory, an
// independent single-bin DFT, tone synthesis, a truth-file reader and a
// driver that runs a device directly for whole segments.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/settings.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "tests/support/truth.h"

namespace simtest {

constexpr double PI = std::numbers::pi;
constexpr double P_REF = 20e-6;
constexpr double FULL = 2147483648.0;

// Registers the simulated backend once per process (every test program file
// shares this), before the library's first use.  0 when registered.
inline int register_sim_backend() {
  static const int rc = io_register_backend(io_sim_backend());
  return rc;
}

inline std::string scratch_dir() {
  char tmpl[] = "/tmp/simtestXXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string(".");
}

// Fresh defaults, no settings file, no noise unless a test asks for it.
inline void quiet_defaults() {
  static const std::string dir = scratch_dir();
  setenv("PIRL_SIM", (dir + "/absent.ini").c_str(), 1);
  sim_settings_reset();
  sim_set("noise_mic", "off");
  sim_set("noise_body", "off");
}

// Cosine amplitude (complex, phase re sample `from`) of bin k of x[from, from+n):
// 2/n sum x[t] exp(-2 pi i k t / n), summed directly.
inline std::complex<double> bin(const std::vector<double>& x, size_t from, size_t n, size_t k) {
  std::complex<double> s(0.0, 0.0);
  for (size_t t = 0; t < n; ++t) {
    const double a = -2.0 * PI * double((k * t) % n) / double(n);
    s += x[from + t] * std::complex<double>(std::cos(a), std::sin(a));
  }
  return s * (2.0 / double(n));
}

inline double db_spl(double amp_pa) { return 20.0 * std::log10(amp_pa / std::sqrt(2.0) / P_REF); }

// Runs a device directly: each output channel repeats `out[c]` (one segment
// of n samples) for `segs` segments; returns the recorded AD samples of
// both inputs, concatenated.
struct run_result {
  std::vector<int32_t> in[2];
};
inline run_result run_segments(sim_device& d, const std::vector<int32_t> out[2], size_t segs) {
  const size_t n = out[0].size();
  run_result r;
  for (auto& v : r.in) v.resize(n * segs);
  for (size_t s = 0; s < segs; ++s) {
    const int32_t* o[2] = {out[0].data(), out[1].data()};
    int32_t* i[2] = {r.in[0].data() + s * n, r.in[1].data() + s * n};
    sim_device_process(d, o, i, n);
  }
  return r;
}

// Full scale of the simulated card used in the direct tests, volts.
constexpr double FS_VOLTS = 2.5;

inline void open_device(sim_device& d, int kind, double rate = 48000.0) {
  const double fs[2] = {FS_VOLTS, FS_VOLTS};
  sim_device_open(d, kind, rate, 2, 2, 0, 0, fs, fs);
  sim_device_begin(d);
}

// One segment of a sine of `volts` amplitude at bin k (n samples), as DA counts.
inline std::vector<int32_t> sine(size_t n, size_t k, double volts, double phase = 0.0) {
  std::vector<int32_t> x(n);
  for (size_t t = 0; t < n; ++t)
    x[t] = int32_t(std::lround(volts / FS_VOLTS * (FULL - 1.0) *
                               std::sin(2.0 * PI * double((k * t) % n) / double(n) + phase)));
  return x;
}

// Drive (V amplitude) that gives `db` dB SPL at the microphone for bin k of
// source `src` of an opened device.
inline double drive_for(const sim_device& d, int src, double f, double db) {
  const std::complex<double> h = sim_fir_response(d.h_mic[src], f, d.rate);
  return std::sqrt(2.0) * P_REF * std::pow(10.0, db / 20.0) / std::abs(h);
}

using test_support::read_truth;
using test_support::truth;

}  // namespace simtest
