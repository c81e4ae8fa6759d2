// Otoacoustic emissions of the simulated ear: one nonlinear model for any
// stimulus.  The eardrum pressure drives a bank of cochlear channels (second-
// order complex resonators, one ERB wide, six per octave from 400 Hz).  Each
// channel's analytic output z is compressed by an envelope gain
// G(e) = (1 + e / knee^2)^(-1/4) (growth 0.5 dB/dB above the knee) in two
// ways:
//  - reflection: G of the channel energy followed with a fast attack
//    (0.2 ms) and a slow release (3 ms), weighted by a seeded random
//    "roughness" per channel: the stimulus-frequency and transient
//    emissions, compressive and suppressible by other tones;
//  - distortion: G of the instantaneous energy minus G of the energy followed
//    with the channel's own time constant, which leaves mainly the
//    intermodulation of the tones in the channel (2F1-F2, 3F1-2F2, 2F2-F1,
//    ...), with smooth weights, shaped by a band-pass centred at 0.66 of the
//    centre frequency (where 2F1-F2 of a channel near F2 lies), so
//    that as in a real cochlea, whose filters have a shallow low-frequency
//    side, the lower products dominate; a small even-order term adds F2-F1.
// Each channel's sum goes back to the eardrum after a latency that falls with
// its centre frequency (about 10 ms at 1 kHz, 4 ms at 4 kHz).  Output: an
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
  double dist_db = 0.0;         // distortion route only (and the F2-F1 term)
  double knee_db = 50.0;        // distortion route: dB SPL of a tone at a channel's centre where compression starts
  double knee_refl_db = 30.0;   // reflection route: the same for its smoothed energy
  double delay_1k = 0.010;      // s, round-trip latency at 1 kHz
  double delay_exp = 0.66;      // latency ~ (f / 1 kHz)^-delay_exp
  // Gain by frequency: (Hz, dB) points, interpolated on log frequency and
  // held beyond the ends; empty = 0 dB everywhere.
  std::vector<std::pair<double, double>> scale;
};

// Channels are processed side by side in float arrays padded to a multiple
// of SIM_OAE_LANES (padding channels have zero weights).
constexpr size_t SIM_OAE_LANES = 8;
constexpr double SIM_OAE_F_LOW = 400.0;
constexpr double SIM_OAE_F_HIGH = 12000.0;

struct sim_cochlea {
  double rate = 0.0;
  size_t nch = 0;                      // real channels
  size_t lanes = 0;                    // nch rounded up to SIM_OAE_LANES
  std::vector<double> cf;              // Hz, nch entries
  // Per lane: pole (both sections), input gain, smoothing factor, weights.
  std::vector<float> pr, pi, gin, wrr, wri, wd, we;
  std::vector<float> follow;           // per lane: one-pole factor of the distortion route's follower
  std::vector<float> qr, qi, qg;       // per lane: band-pass pole and input gain of the distortion route
  std::vector<float> s1r, s1i, s2r, s2i, env, env_d, dr, di, d2r, d2i;  // state
  std::vector<size_t> delay;           // samples, per lane
  float knee2_inv = 0.0f;              // distortion route: 1 / knee amplitude^2, 1/Pa^2
  float knee2_refl_inv = 0.0f;         // reflection route
  float attack = 0.0f, release = 0.0f; // one-pole factors of the energy follower
  size_t ring_len = 0;                 // power of two > longest delay
  size_t pos = 0;                      // ring row of the next sample
  std::vector<float> ring;             // [row][lane]: weighted channel output, Pa
  double dc_x = 0.0, dc_y = 0.0, dc_r = 0.0;  // DC blocker on the sum
};

// Builds the channels for `rate`; `seed` draws the reflection roughness.
// Returns 0, or 1 when the rate is below 2 kHz.
int sim_cochlea_make(sim_cochlea& c, double rate, const sim_oae_params& p, uint64_t seed);
void sim_cochlea_reset(sim_cochlea& c);
// Eardrum pressure (Pa) in, emission source pressure (Pa) out; n samples.
void sim_cochlea_run(sim_cochlea& c, const double* drum, double* emission, size_t n);
// Frequency scale of `p` at f, in dB.
double sim_oae_scale_db(const sim_oae_params& p, double f);
