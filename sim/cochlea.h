// Otoacoustic emissions of the simulated ear: one nonlinear model for any
// stimulus.  The eardrum pressure drives a bank of cochlear channels (second-
// order complex resonators, ERB-wide, six per octave); each channel's output
// is compressed by an instantaneous saturating gain on its envelope,
// z * (1 + |z|^2 / knee^2)^(-3/8) (growth 0.25 dB/dB above the knee), and
// sent back to the eardrum after a delay that falls with the channel's
// centre frequency.  Two routes leave each channel: a place-fixed
// "reflection" route with a full round-trip delay and a seeded random
// roughness of the channel weights (stimulus-frequency and transient
// emissions), and a smooth "distortion" route with half that delay (the
// distortion products); a small even-order term gives F2-F1.  Output: an
// emission pressure source at the eardrum in Pa.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct sim_oae_params {
  bool on = true;
  double gain_db = 0.0;         // both routes
  double refl_db = 0.0;         // reflection route only
  double dist_db = 0.0;         // distortion route only (and F2-F1 term)
  double knee_db = 30.0;        // dB SPL of a tone at a channel's centre where compression starts
  double delay_1k = 0.010;      // s, round-trip latency at 1 kHz
  double delay_exp = 0.66;      // latency ~ (f / 1 kHz)^-delay_exp
  // Gain by frequency: (Hz, dB) points, interpolated on log frequency and
  // held beyond the ends; empty = 0 dB everywhere.
  std::vector<std::pair<double, double>> scale;
};

struct sim_cochlea {
  double rate = 0.0;
  size_t nch = 0;
  std::vector<double> cf;             // Hz
  std::vector<double> pr, pi;         // pole of each channel's two sections
  std::vector<double> gin;            // input gain: unit response at cf
  std::vector<double> s1r, s1i, s2r, s2i;
  std::vector<double> wrr, wri;       // reflection weights (complex)
  std::vector<double> wd;             // distortion weights (real)
  std::vector<double> we;             // even-order weights, 1/Pa
  std::vector<size_t> dr, dd;         // delays in samples
  double knee2_inv = 0.0;             // 1 / knee amplitude^2, 1/Pa^2
  size_t ring_len = 0, ring_mask = 0; // power of two
  size_t pos = 0;                     // ring position of the next sample
  std::vector<double> ring_r, ring_i, ring_e;  // [channel][ring_len]
  double dc_x = 0.0, dc_y = 0.0, dc_r = 0.0;   // DC blocker of the even term
  std::vector<double> tmp_r, tmp_i, tmp_e, even;
};

// Channel centre frequency range.
constexpr double SIM_OAE_F_LOW = 400.0;
constexpr double SIM_OAE_F_HIGH = 12000.0;
constexpr size_t SIM_OAE_CHUNK = 1024;

// Builds the channels for `rate`; `seed` draws the reflection roughness.
// Returns 0, or 1 when the rate is below 2 kHz.
int sim_cochlea_make(sim_cochlea& c, double rate, const sim_oae_params& p, uint64_t seed);
void sim_cochlea_reset(sim_cochlea& c);
// Eardrum pressure (Pa) in, emission source pressure (Pa) out; n samples.
void sim_cochlea_run(sim_cochlea& c, const double* drum, double* emission, size_t n);
// Frequency scale of `p` at f, in dB.
double sim_oae_scale_db(const sim_oae_params& p, double f);
