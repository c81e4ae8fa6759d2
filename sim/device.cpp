// [SECTION] Design of the filters
// [SECTION] Open and begin
// [SECTION] Noise and artifacts
// [SECTION] Processing
// [SECTION] Truth file
#include "sim/device.h"

#include "fileio/fileio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "sim/fft.h"
#include "sim/settings.h"

const char* const SIM_DEVICE_NAMES[SIM_NDEV] = {"Simulated ear", "Simulated cavities",
                                                "Simulated loopback"};

namespace {

constexpr double PI = std::numbers::pi;
constexpr double FULL = 2147483648.0;       // 2^31: full scale of a 32-bit sample
constexpr double P_REF = 20e-6;             // Pa
// Impulse responses are cut where the energy left falls below this.  Closed
// air volumes relax thermally over about a second, which gives every
// acoustic response a faint slow tail; cutting it costs less than 0.01 dB.
constexpr double TAIL_DB = -80.0;
constexpr double DESIGN_SECONDS = 0.25;     // frequency grid spacing 1 / 0.25 s
constexpr double ART_FREQ = 40.0;           // Hz, ring of a movement transient
constexpr double ART_DECAY = 0.010;         // s
constexpr double AA_START = 0.85;           // converter filters flat to 0.85 x Nyquist
// Their magnitude is lifted by this much (-60 dB) so that its logarithm
// stays finite and smooth at Nyquist; the minimum-phase design below needs
// it, and the real cepstrum of a smooth log magnitude decays fast enough
// that folding it on the 0.25 s grid leaves no wrap-around.
constexpr double AA_FLOOR = 1e-3;
// The converter filter's own impulse response is cut this far down.
constexpr double CONV_TAIL_DB = -200.0;
constexpr double EMISSION_HP = 200.0;       // Hz, the emission path's lower edge

// Stream numbers of the generators (per device kind: + 16 * kind).
enum { STREAM_MIC0 = 1, STREAM_MIC1 = 2, STREAM_BODY = 3, STREAM_ART = 4 };

// [SECTION] Design of the filters

void design(sim_device& d) {
  const sim_settings& s = sim_settings_now();
  d.model = s.probe;
  d.model.kind = d.kind == SIM_EAR ? SIM_LOAD_EAR : SIM_LOAD_CAVITY;
  d.cavity_lengths = s.cavity_lengths;
  d.cavity = std::clamp(s.cavity, 1, int(s.cavity_lengths.size()));
  d.model.cav_len = s.cavity_lengths[size_t(d.cavity - 1)];
  d.block = std::clamp<size_t>(sim_pow2_at_least(size_t(d.rate / 100.0)), 128, 2048);
  d.designed = true;
  d.design_rate = d.rate;
  d.model_gen = sim_settings_model_generation();
  if (d.kind == SIM_LOOPBACK) return;

  const size_t grid = sim_pow2_at_least(std::max<size_t>(2048, size_t(d.rate * DESIGN_SECONDS)));
  const size_t half = grid / 2 + 1;
  std::vector<sim_cplx> mic[2], drum[2], back;
  for (int c = 0; c < 2; ++c) {
    mic[c].assign(half, 0.0);
    drum[c].assign(half, 0.0);
  }
  back.assign(half, 0.0);
  const std::vector<sim_cplx> conv = sim_converter_response(grid, d.rate);
  d.h_conv = sim_fir_from_response(conv, CONV_TAIL_DB);
  for (size_t k = 1; k < half; ++k) {
    const double fk = double(k) * d.rate / double(grid);
    const sim_point p = sim_probe_point(fk, d.model);
    const sim_cplx aa = conv[k];
    for (int c = 0; c < 2; ++c) {
      mic[c][k] = p.mic[c] * aa;
      drum[c][k] = p.drum[c] * aa;
    }
    back[k] = p.back * aa * sim_emission_highpass(fk);
  }
  for (int c = 0; c < 2; ++c) d.h_mic[c] = sim_fir_from_response(mic[c], TAIL_DB);
  if (d.kind == SIM_EAR) {
    for (int c = 0; c < 2; ++c) d.h_drum[c] = sim_fir_from_response(drum[c], TAIL_DB);
    d.h_back = sim_fir_from_response(back, TAIL_DB);
    sim_conv_set_filters(d.fwd, 2, 2, d.block, {d.h_mic[0], d.h_mic[1], d.h_drum[0], d.h_drum[1]});
  } else {
    for (int c = 0; c < 2; ++c) d.h_drum[c].clear();
    d.h_back.clear();
    sim_conv_set_filters(d.fwd, 2, 1, d.block, {d.h_mic[0], d.h_mic[1]});
  }
  d.oae_on = d.kind == SIM_EAR && s.oae.on;
  if (d.oae_on) {
    sim_conv_set_filters(d.back, 1, 1, d.block, {d.h_back});
    sim_cochlea_make(d.cochlea, d.rate, s.oae, s.seed);
  }
}

void ensure_design(sim_device& d) {
  if (!d.designed || d.design_rate != d.rate || d.model_gen != sim_settings_model_generation()) design(d);
}

void seed(sim_device& d) {
  const sim_settings& s = sim_settings_now();
  const uint64_t base = 16u * uint64_t(d.kind);
  sim_rng_seed(d.rng_mic[0], s.seed, base + STREAM_MIC0);
  sim_rng_seed(d.rng_mic[1], s.seed, base + STREAM_MIC1);
  sim_rng_seed(d.rng_body, s.seed, base + STREAM_BODY);
  sim_rng_seed(d.rng_art, s.seed, base + STREAM_ART);
  d.art_next = -1.0;
  d.seeded = true;
  d.seed_gen = sim_settings_seed_generation();
  // The roughness of the emissions follows the seed too.
  d.designed = false;
}

}  // namespace

double sim_antialias(double f, double rate) {
  const double nyq = rate / 2.0, edge = AA_START * nyq;
  if (f <= edge) return 1.0;
  const double x = std::min(1.0, (f - edge) / (nyq - edge));
  return (0.5 * (1.0 + std::cos(PI * x)) + AA_FLOOR) / (1.0 + AA_FLOOR);
}

// Minimum phase by the folded real cepstrum: c = IFFT(log|A|) over the full
// circle; c[0] and c[n/2] kept, c[1 .. n/2) doubled, the rest zeroed;
// A = exp(FFT(c)).  Exact for the magnitude; its phase is the Hilbert
// transform of log|A|, so the filter is causal with the least delay its
// magnitude allows (0.1 sample at low frequencies).
std::vector<sim_cplx> sim_converter_response(size_t grid, double rate) {
  sim_fft_plan plan;
  if (grid < 4 || sim_fft_plan_make(plan, grid) != 0) return {};
  std::vector<sim_cplx> x(grid);
  for (size_t k = 0; k <= grid / 2; ++k) {
    x[k] = std::log(sim_antialias(double(k) * rate / double(grid), rate));
    if (k > 0 && k < grid / 2) x[grid - k] = x[k];
  }
  sim_fft_run(plan, x.data(), true);
  for (size_t j = 1; j < grid / 2; ++j) x[j] = 2.0 * x[j].real();
  x[0] = x[0].real();
  x[grid / 2] = x[grid / 2].real();
  for (size_t j = grid / 2 + 1; j < grid; ++j) x[j] = 0.0;
  sim_fft_run(plan, x.data(), false);
  std::vector<sim_cplx> a(grid / 2 + 1);
  for (size_t k = 0; k <= grid / 2; ++k) a[k] = std::exp(x[k]);
  return a;
}

sim_cplx sim_emission_highpass(double f) {
  const sim_cplx s(0.0, f / EMISSION_HP);
  return s * s / (1.0 + std::sqrt(2.0) * s + s * s);
}

// [SECTION] Open and begin

int sim_device_open(sim_device& d, int kind, double rate, int nin, int nout, int in_off, int out_off,
                    const double ad_fs[SIM_CHANNELS], const double da_fs[SIM_CHANNELS]) {
  if (kind < 0 || kind >= SIM_NDEV) return SIM_ERR_CHANNELS;
  if (nin < 0 || nout < 0 || in_off < 0 || out_off < 0 || nin + in_off > SIM_CHANNELS ||
      nout + out_off > SIM_CHANNELS)
    return SIM_ERR_CHANNELS;
  if (!(rate >= 2000.0 && rate <= 400000.0)) return SIM_ERR_RATE;
  if (d.kind != kind) d.seeded = false, d.designed = false;
  d.kind = kind;
  d.rate = rate;
  d.nin = nin;
  d.nout = nout;
  d.in_off = in_off;
  d.out_off = out_off;
  for (int c = 0; c < SIM_CHANNELS; ++c) {
    d.ad_fs[c] = ad_fs[c] != 0.0 ? ad_fs[c] : 1.0;
    d.da_fs[c] = da_fs[c] != 0.0 ? da_fs[c] : 1.0;
  }
  return SIM_OK;
}

void sim_device_begin(sim_device& d) {
  if (!d.seeded || d.seed_gen != sim_settings_seed_generation()) seed(d);
  ensure_design(d);
  if (d.kind != SIM_LOOPBACK) {
    sim_conv_reset(d.fwd);
    if (d.oae_on) {
      sim_conv_reset(d.back);
      sim_cochlea_reset(d.cochlea);
    }
  }
  d.body_y1 = d.body_y2 = 0.0;
  d.events.clear();
  for (auto& h : d.loop_hist) h.assign(size_t(sim_settings_now().latency), 0);
  d.segments = d.samples = 0;
  d.last_n = 0;
  d.last_index = 0;
  d.last_quality = -1;
  for (auto& v : d.prev_v) v.clear();
  d.clipped = 0;
}

// [SECTION] Noise and artifacts

namespace {

// Physiological noise (ear) and transients (ear, cavities) into d.common.
void common_noise(sim_device& d, size_t n) {
  const sim_settings& s = sim_settings_now();
  std::fill(d.common.begin(), d.common.begin() + long(n), 0.0);
  if (d.kind == SIM_EAR && s.noise_body_on) {
    // White noise of one-sided density S0 has variance S0 * rate / 2; two
    // one-pole low-passes at the corner shape it.
    const double s0 = P_REF * P_REF * std::pow(10.0, s.noise_body / 10.0);
    const double sigma = std::sqrt(s0 * d.rate / 2.0);
    const double a = std::exp(-2.0 * PI * s.body_corner / d.rate);
    double y1 = d.body_y1, y2 = d.body_y2;
    for (size_t t = 0; t < n; ++t) {
      y1 = a * y1 + (1.0 - a) * sigma * sim_rng_gauss(d.rng_body);
      y2 = a * y2 + (1.0 - a) * y1;
      d.common[t] = y2;
    }
    d.body_y1 = y1;
    d.body_y2 = y2;
  }
  if (s.artifact_rate > 0.0 && s.artifact_size > 0.0) {
    if (d.art_shape.empty() || d.art_shape.size() != size_t(6.0 * ART_DECAY * d.rate)) {
      d.art_shape.resize(size_t(6.0 * ART_DECAY * d.rate));
      double peak = 0.0;
      for (size_t j = 0; j < d.art_shape.size(); ++j) {
        const double tau = double(j) / d.rate;
        d.art_shape[j] = std::sin(2.0 * PI * ART_FREQ * tau) * std::exp(-tau / ART_DECAY);
        peak = std::max(peak, std::fabs(d.art_shape[j]));
      }
      for (double& x : d.art_shape) x /= peak;
    }
    const double mean_gap = d.rate / s.artifact_rate;
    if (d.art_next < 0.0) d.art_next = -std::log(1.0 - sim_rng_uniform(d.rng_art)) * mean_gap;
    while (d.art_next < double(n)) {
      const double sign = sim_rng_uniform(d.rng_art) < 0.5 ? -1.0 : 1.0;
      d.events.push_back({(long long)d.art_next, sign * s.artifact_size * 1e-3});
      d.art_next += -std::log(1.0 - sim_rng_uniform(d.rng_art)) * mean_gap;
    }
    d.art_next -= double(n);
  }
  const long long len = (long long)d.art_shape.size();
  for (auto& e : d.events) {
    const long long from = std::max<long long>(0, e.start), to = std::min<long long>((long long)n, e.start + len);
    for (long long t = from; t < to; ++t) d.common[size_t(t)] += e.amp * d.art_shape[size_t(t - e.start)];
    e.start -= (long long)n;
  }
  std::erase_if(d.events, [len](const sim_artifact& e) { return e.start + len <= 0; });
}

int32_t to_counts(double volts, double fs, int32_t& clipped) {
  const double x = std::nearbyint(volts / fs * FULL);
  if (!(x < FULL)) return ++clipped, INT32_MAX;      // also NaN
  if (x < -FULL) return ++clipped, INT32_MIN;
  return int32_t(x);
}

// An electrical loopback: output c's volts (its DA full scale) into input c
// (its AD full scale), rounded and clipped like every input.  With equal
// full scales the counts come back unchanged.
void loopback(sim_device& d, const int32_t* const out[SIM_CHANNELS], int32_t* const in[SIM_CHANNELS], size_t n) {
  for (int c = 0; c < SIM_CHANNELS; ++c) {
    std::vector<int32_t>& hist = d.loop_hist[c];
    const size_t lat = hist.size();
    if (in[c]) {
      const double volts_per_count = d.da_fs[c] / FULL;
      for (size_t t = 0; t < n; ++t) {
        const int32_t played = t < lat ? hist[t] : (out[c] ? out[c][t - lat] : 0);
        in[c][t] = to_counts(double(played) * volts_per_count, d.ad_fs[c], d.clipped);
      }
    }
    // Keep the last `lat` output samples (older history first when n < lat).
    if (lat > 0) {
      std::vector<int32_t> next(lat);
      for (size_t j = 0; j < lat; ++j) {
        const size_t idx = j + n;  // index into hist ++ out
        next[j] = idx < lat ? hist[idx] : (out[c] ? out[c][idx - lat] : 0);
      }
      hist.swap(next);
    }
  }
}

}  // namespace

// [SECTION] Processing

void sim_device_process(sim_device& d, const int32_t* const out[SIM_CHANNELS],
                        int32_t* const in[SIM_CHANNELS], size_t n) {
  if (n == 0) return;
  const sim_settings& s = sim_settings_now();
  if (!d.seeded || d.seed_gen != sim_settings_seed_generation()) seed(d);
  ensure_design(d);
  for (auto* buf : {&d.v[0], &d.v[1], &d.mic, &d.drum, &d.em_drum, &d.mic_em, &d.common, &d.noise0})
    if (buf->size() < n) buf->resize(n);
  for (int c = 0; c < SIM_CHANNELS; ++c) {
    const double k = d.da_fs[c] / FULL;
    for (size_t t = 0; t < n; ++t) d.v[c][t] = out[c] ? double(out[c][t]) * k : 0.0;
  }

  if (d.kind == SIM_LOOPBACK) {
    loopback(d, out, in, n);
    std::fill(d.mic.begin(), d.mic.begin() + long(n), 0.0);
    std::fill(d.mic_em.begin(), d.mic_em.begin() + long(n), 0.0);
    std::fill(d.noise0.begin(), d.noise0.begin() + long(n), 0.0);
  } else {
    const double* vin[2] = {d.v[0].data(), d.v[1].data()};
    double* fout[2] = {d.mic.data(), d.drum.data()};
    sim_conv_run(d.fwd, vin, fout, n);
    if (d.oae_on) {
      sim_cochlea_run(d.cochlea, d.drum.data(), d.em_drum.data(), n);
      const double* bin[1] = {d.em_drum.data()};
      double* bout[1] = {d.mic_em.data()};
      sim_conv_run(d.back, bin, bout, n);
    } else {
      std::fill(d.mic_em.begin(), d.mic_em.begin() + long(n), 0.0);
    }
    common_noise(d, n);
    const double mic_sigma =
        s.noise_mic_on ? std::sqrt(P_REF * P_REF * std::pow(10.0, s.noise_mic / 10.0) * d.rate / 2.0) : 0.0;
    for (int c = 0; c < SIM_CHANNELS; ++c) {
      // Every channel's generator advances whether or not it is recorded, so
      // opening one input or two gives the same samples on the first.
      double* noise = d.noise0.data();
      for (size_t t = 0; t < n; ++t) {
        const double own = mic_sigma > 0.0 ? mic_sigma * sim_rng_gauss(d.rng_mic[c]) : 0.0;
        const double p = d.mic[t] + d.mic_em[t] + d.common[t] + own;
        if (c == 0) noise[t] = d.common[t] + own;
        if (in[c]) in[c][t] = to_counts(p * s.mic_sens, d.ad_fs[c], d.clipped);
      }
    }
  }
  ++d.segments;
  d.samples += n;
  bool driven = false, steady = true;
  for (int c = 0; c < SIM_CHANNELS; ++c) {
    driven = driven || std::any_of(d.v[c].begin(), d.v[c].begin() + long(n), [](double x) { return x != 0.0; });
    steady = steady && d.prev_v[c].size() == n && std::equal(d.prev_v[c].begin(), d.prev_v[c].end(), d.v[c].begin());
  }
  const int quality = driven ? (steady ? 2 : 1) : 0;
  if (quality >= d.last_quality) {
    d.last_quality = quality;
    d.last_index = d.segments;
    d.last_n = n;
    for (int c = 0; c < SIM_CHANNELS; ++c) d.last_v[c].assign(d.v[c].begin(), d.v[c].begin() + long(n));
    d.last_lin.assign(d.mic.begin(), d.mic.begin() + long(n));
    d.last_em.assign(d.mic_em.begin(), d.mic_em.begin() + long(n));
    d.last_noise.assign(d.noise0.begin(), d.noise0.begin() + long(n));
  }
  for (int c = 0; c < SIM_CHANNELS; ++c) d.prev_v[c].assign(d.v[c].begin(), d.v[c].begin() + long(n));
}

sim_cplx sim_fir_response(const std::vector<double>& h, double f, double rate) {
  sim_cplx sum(0.0, 0.0);
  const double w = 2.0 * PI * f / rate;
  // Recurrence on the rotating factor, re-anchored now and then to keep the
  // rounding error of long filters small.
  sim_cplx rot(1.0, 0.0);
  const sim_cplx step(std::cos(w), -std::sin(w));
  for (size_t j = 0; j < h.size(); ++j) {
    if ((j & 255) == 0) rot = sim_cplx(std::cos(w * double(j)), -std::sin(w * double(j)));
    sum += h[j] * rot;
    rot *= step;
  }
  return sum;
}

// [SECTION] Truth file

namespace {

double db_spl(double amp_pa) {  // amplitude of a sinusoid -> dB SPL of its rms
  const double rms = amp_pa / std::sqrt(2.0);
  return rms > 1e-30 ? 20.0 * std::log10(rms / P_REF) : -800.0;
}

// Amplitudes of the cosines in a segment: A_k = 2 X_k / n (phase re its start).
std::vector<sim_cplx> spectrum(const std::vector<double>& x, size_t n) {
  std::vector<sim_cplx> in(n), out;
  for (size_t t = 0; t < n; ++t) in[t] = t < x.size() ? x[t] : 0.0;
  sim_dft(in, out);
  for (auto& v : out) v *= 2.0 / double(n);
  return out;
}

double rms(const std::vector<double>& x, size_t from, size_t to) {
  if (to <= from) return 0.0;
  double e = 0.0;
  for (size_t t = from; t < to; ++t) e += x[t] * x[t];
  return std::sqrt(e / double(to - from));
}

struct component {
  size_t bin;
  int channel;
  sim_cplx volts, pa;
};

}  // namespace

int sim_device_write_truth(const sim_device& d, const char* path) {
  if (!path || !*path) return SIM_ERR_TRUTH;
  // Written beside the old truth file and renamed over it when complete.
  fileio_replacement out;
  if (fileio_replace_begin(&out, path) != FILEIO_OK) return SIM_ERR_TRUTH;
  FILE* f = fileio_replace_stream(&out);
  if (!f) return SIM_ERR_TRUTH;
  auto finish = [&out, f] {
    return !std::ferror(f) && fileio_replace_commit(&out) == FILEIO_OK ? SIM_OK : SIM_ERR_TRUTH;
  };
  const sim_settings& s = sim_settings_now();
  const size_t n = d.last_n;
  const double df = n ? d.rate / double(n) : 0.0;
  std::fprintf(f, "; simulated device truth of the last run\n");
  std::fprintf(f, "device = %s\n", SIM_DEVICE_NAMES[d.kind]);
  std::fprintf(f, "rate = %.10g\n", d.rate);
  std::fprintf(f, "seed = %llu\n", (unsigned long long)s.seed);
  std::fprintf(f, "segments = %llu\n", (unsigned long long)d.segments);
  std::fprintf(f, "samples = %llu\n", (unsigned long long)d.samples);
  std::fprintf(f, "analysed_segment = %llu\n", (unsigned long long)d.last_index);
  std::fprintf(f, "analysed_segment_kind = %s\n",
               d.last_quality == 2 ? "steady" : d.last_quality == 1 ? "driven" : "silent");
  std::fprintf(f, "last_segment_samples = %zu\n", n);
  std::fprintf(f, "mic_sens = %.10g\n", s.mic_sens);
  std::fprintf(f, "ad_fullscale = %.10g %.10g\n", d.ad_fs[0], d.ad_fs[1]);
  std::fprintf(f, "da_fullscale = %.10g %.10g\n", d.da_fs[0], d.da_fs[1]);
  std::fprintf(f, "clipped_samples = %d\n", d.clipped);
  std::fprintf(f, "latency = %zu\n", d.loop_hist[0].size());
  std::fprintf(f, "noise_mic = %s\n", s.noise_mic_on ? std::to_string(s.noise_mic).c_str() : "off");
  const bool body = d.kind == SIM_EAR && s.noise_body_on;
  std::fprintf(f, "noise_body = %s\n", body ? std::to_string(s.noise_body).c_str() : "off");
  std::fprintf(f, "body_corner = %.10g\n", s.body_corner);
  std::fprintf(f, "artifact_rate = %.10g\n", d.kind == SIM_LOOPBACK ? 0.0 : s.artifact_rate);
  std::fprintf(f, "artifact_size_mpa = %.10g\n", s.artifact_size);
  std::fprintf(f, "noise_rms_pa = %.10g\n", rms(d.last_noise, 0, n));
  std::fprintf(f, "emissions = %s\n", d.oae_on ? "on" : "off");
  if (d.kind == SIM_CAVITIES) {
    std::fprintf(f, "cavity = %d\n", d.cavity);
    std::fprintf(f, "cavity_count = %zu\n", d.cavity_lengths.size());
    std::fprintf(f, "cavity_lengths =");
    for (double l : d.cavity_lengths) std::fprintf(f, " %.10g", l);
    std::fprintf(f, "\ncavity_length = %.10g\n", d.model.cav_len);
    std::fprintf(f, "cavity_diam = %.10g\n", d.model.cav_diam);
    std::fprintf(f, "cavity_temp = %.10g\n", d.model.cav_temp);
  }
  if (d.kind == SIM_EAR) {
    std::fprintf(f, "canal_length = %.10g\ncanal_diam = %.10g\ncanal_temp = %.10g\n", d.model.canal_len,
                 d.model.canal_diam, d.model.canal_temp);
  }
  if (n == 0 || d.kind == SIM_LOOPBACK) return finish();

  // Tonal components of the last segment's drive, strongest 32, by frequency.
  std::vector<sim_cplx> sv[2] = {spectrum(d.last_v[0], n), spectrum(d.last_v[1], n)};
  std::vector<component> comps;
  double vmax = 0.0;
  for (int c = 0; c < 2; ++c)
    for (size_t k = 1; k < (n + 1) / 2; ++k) vmax = std::max(vmax, std::abs(sv[c][k]));
  for (int c = 0; c < 2; ++c)
    for (size_t k = 1; k < (n + 1) / 2; ++k)
      if (std::abs(sv[c][k]) > std::max(1e-3 * vmax, 1e-9)) {
        const double fk = double(k) * df;
        comps.push_back({k, c, sv[c][k], sv[c][k] * sim_fir_response(d.h_mic[c], fk, d.rate)});
      }
  std::sort(comps.begin(), comps.end(),
            [](const component& a, const component& b) { return std::abs(a.pa) > std::abs(b.pa); });
  if (comps.size() > 32) comps.resize(32);
  std::vector<component> strongest = comps;
  std::sort(comps.begin(), comps.end(), [](const component& a, const component& b) {
    return a.bin != b.bin ? a.bin < b.bin : a.channel < b.channel;
  });
  std::fprintf(f, "\n[stimulus]\n; channel f_hz volts_re volts_im mic_pa_re mic_pa_im level_db_spl\n");
  for (const auto& c : comps)
    std::fprintf(f, "%d %.10g %.10g %.10g %.10g %.10g %.4f\n", c.channel + 1, double(c.bin) * df, c.volts.real(),
                 c.volts.imag(), c.pa.real(), c.pa.imag(), db_spl(std::abs(c.pa)));

  // Emission components at the microphone: at the two strongest tones and
  // their distortion products, as cosine amplitudes re the segment start.
  if (d.kind == SIM_EAR) {
    const std::vector<sim_cplx> se = spectrum(d.last_em, n);
    std::fprintf(f, "\n[emission]\n; name f_hz pa_re pa_im level_db_spl\n");
    size_t k1 = 0, k2 = 0;
    if (!strongest.empty()) k1 = strongest[0].bin;
    for (const auto& c : strongest)
      if (c.bin != k1) {
        k2 = c.bin;
        break;
      }
    if (k2 && k2 < k1) std::swap(k1, k2);
    auto put = [&](const char* name, long long k) {
      if (k <= 0 || k >= (long long)((n + 1) / 2)) return;
      const sim_cplx a = se[size_t(k)];
      std::fprintf(f, "%s %.10g %.10g %.10g %.4f\n", name, double(k) * df, a.real(), a.imag(), db_spl(std::abs(a)));
    };
    const long long a = (long long)k1, b = (long long)k2;
    if (k1 && k2) {
      put("f1", a);
      put("f2", b);
      put("2f1-f2", 2 * a - b);
      put("3f1-2f2", 3 * a - 2 * b);
      put("2f2-f1", 2 * b - a);
      put("f2-f1", b - a);
    } else if (k1) {
      put("f1", a);
    }
    const size_t w0 = size_t(0.006 * d.rate), w1 = size_t(0.016 * d.rate);
    std::fprintf(f, "\n[emission_levels]\n; name level_db_spl (rms of the emission at the microphone)\n");
    const double all = rms(d.last_em, 0, n);
    std::fprintf(f, "segment %.4f\n", all > 0 ? 20.0 * std::log10(all / P_REF) : -800.0);
    if (w1 <= n) {
      const double win = rms(d.last_em, w0, w1);
      std::fprintf(f, "window_6_16ms %.4f\n", win > 0 ? 20.0 * std::log10(win / P_REF) : -800.0);
    }
  }

  // Linear transfer on the segment's frequency grid: the filters actually
  // applied (mic) and the model they were made from (Ps with the converter
  // filter, Zs, Zl).
  std::fprintf(f, "\n[transfer]\n; f_hz mic1_re mic1_im mic2_re mic2_im ps1_re ps1_im zs1_re zs1_im "
                  "ps2_re ps2_im zs2_re zs2_im zl_re zl_im  (Pa/V, acoustic ohms)\n");
  const size_t kmax = n / 2, stride = std::max<size_t>(1, (kmax + 4095) / 4096);
  for (size_t k = stride; k <= kmax; k += stride) {
    const double fk = double(k) * df;
    const sim_point p = sim_probe_point(fk, d.model);
    const sim_cplx m1 = sim_fir_response(d.h_mic[0], fk, d.rate), m2 = sim_fir_response(d.h_mic[1], fk, d.rate);
    // The sources as the converters see them: Ps times the converter filter.
    const sim_cplx conv = sim_fir_response(d.h_conv, fk, d.rate);
    const sim_cplx ps1 = p.ps[0] * conv, ps2 = p.ps[1] * conv;
    std::fprintf(f, "%.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g %.10g\n",
                 fk, m1.real(), m1.imag(), m2.real(), m2.imag(), ps1.real(), ps1.imag(), p.zs[0].real(),
                 p.zs[0].imag(), ps2.real(), ps2.imag(), p.zs[1].real(), p.zs[1].imag(), p.zl.real(),
                 p.zl.imag());
  }
  return finish();
}
