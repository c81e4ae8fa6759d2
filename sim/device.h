// One simulated device's signal chain, independent of the sound-card
// library: DA counts -> volts -> the probe's two Thevenin sources -> the load
// (ear canal and eardrum, a closed cavity, or an electrical loopback) ->
// microphone pressure (+ emissions, noise, artifacts) -> volts -> AD counts.
// The backend (sim/backend.cpp) wraps it; tests drive it directly too.
// Main thread only.
//
// [SECTION] Devices and their state
// [SECTION] Operations
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/acoustics.h"
#include "sim/cochlea.h"
#include "sim/conv.h"
#include "sim/rng.h"

// [SECTION] Devices and their state

enum sim_kind { SIM_EAR = 0, SIM_CAVITIES = 1, SIM_LOOPBACK = 2 };
constexpr int SIM_NDEV = 3;
constexpr int SIM_CHANNELS = 2;  // inputs and outputs of every device
extern const char* const SIM_DEVICE_NAMES[SIM_NDEV];

struct sim_artifact {
  long long start;  // sample of the event's first sample, relative to the segment
  double amp;       // Pa, signed
};

struct sim_device {
  int kind = SIM_EAR;
  double rate = 0.0;
  int nin = 0, nout = 0, in_off = 0, out_off = 0;
  double ad_fs[SIM_CHANNELS] = {1.0, 1.0};  // volts at full scale, device channels
  double da_fs[SIM_CHANNELS] = {1.0, 1.0};

  // Filters, designed for (rate, model generation).
  bool designed = false;
  double design_rate = 0.0;
  uint64_t model_gen = 0;
  sim_probe_model model;                // as designed (cavity length filled in)
  int cavity = 0;                       // 1-based, cavities device
  std::vector<double> cavity_lengths;
  size_t block = 256;
  std::vector<double> h_mic[2], h_drum[2], h_back;  // impulse responses, Pa/V and Pa/Pa
  std::vector<double> h_conv;           // the converter filter alone (in every one above)
  sim_conv fwd, back;
  bool oae_on = false;
  sim_cochlea cochlea;

  // Random sources, seeded once per seed setting (not per run, so that
  // repeated runs do not repeat their noise).
  bool seeded = false;
  uint64_t seed_gen = 0;
  sim_rng rng_mic[SIM_CHANNELS], rng_body, rng_art;
  double body_y1 = 0.0, body_y2 = 0.0;
  double art_next = -1.0;               // samples from segment start to the next event
  std::vector<sim_artifact> events;
  std::vector<double> art_shape;        // unit-peak transient, Pa per Pa

  std::vector<int32_t> loop_hist[SIM_CHANNELS];  // last `latency` output samples

  // Work buffers, one segment long.
  std::vector<double> v[SIM_CHANNELS], mic, drum, em_drum, mic_em, common, noise0;

  // The run so far (since sim_device_begin) and the segment the truth file
  // describes: the last steady one (drive identical to the segment before,
  // as in the sweeps an averaging engine sums), else the last one with any
  // drive, else the last one.
  uint64_t segments = 0, samples = 0;
  size_t last_n = 0;
  uint64_t last_index = 0;              // 1-based number of that segment in the run
  int last_quality = -1;                // 2 steady, 1 driven, 0 silent
  std::vector<double> last_v[SIM_CHANNELS], last_lin, last_em, last_noise;
  std::vector<double> prev_v[SIM_CHANNELS];  // drive of the segment before
  int32_t clipped = 0;                  // AD samples clipped in the run
};

// [SECTION] Operations

// Opens `kind` for nin inputs and nout outputs from the channel offsets at
// `rate` Hz, with the card's full-scale volts of device channels 0 and 1.
// Returns SIM_OK, SIM_ERR_CHANNELS or SIM_ERR_RATE.  Keeps the random state
// of an earlier open.
int sim_device_open(sim_device& d, int kind, double rate, int nin, int nout, int in_off, int out_off,
                    const double ad_fs[SIM_CHANNELS], const double da_fs[SIM_CHANNELS]);

// Starts a run: filters brought up to the settings, acoustic state silent,
// run counters cleared.
void sim_device_begin(sim_device& d);

// Plays and records n samples.  out[c] holds the DA samples of device output
// channel c (null: not opened, silent); in[c] receives the AD samples of
// device input channel c (null: not opened).  32-bit samples, full scale
// 2^31.
void sim_device_process(sim_device& d, const int32_t* const out[SIM_CHANNELS],
                        int32_t* const in[SIM_CHANNELS], size_t n);

// Writes what the device knows about the run into `path` (see sim/README.md
// for the layout).  SIM_OK or SIM_ERR_TRUTH.
int sim_device_write_truth(const sim_device& d, const char* path);

// Magnitude of the converters' anti-alias filtering applied to every
// acoustic transfer: 1 up to 0.85 x Nyquist, a half cosine down to 0 at
// Nyquist, lifted by 1e-3 (-60 dB at Nyquist).  Keeps the designed impulse
// responses short.
double sim_antialias(double f, double rate);
// The converter filter itself: minimum phase with the magnitude above, on
// the grid k * rate / grid, k = 0 .. grid/2 (grid a power of two, >= 4;
// empty otherwise).  Causal, so that every transfer it is part of is causal
// too; its phase reaches about -12 degrees at half Nyquist.
std::vector<sim_cplx> sim_converter_response(size_t grid, double rate);
// Second-order Butterworth high-pass at 200 Hz on the emission path.
sim_cplx sim_emission_highpass(double f);

// Actual response of an impulse response at frequency f (Hz) and rate.
sim_cplx sim_fir_response(const std::vector<double>& h, double f, double rate);
