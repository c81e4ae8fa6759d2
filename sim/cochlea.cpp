#include "sim/cochlea.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fft.h"
#include "sim/rng.h"

namespace {
constexpr double PI = std::numbers::pi;
// Route gains that place the emissions of a typical adult ear: DPOAE about
// 0-10 dB SPL for 65/55 dB primaries, TEOAE about 10-20 dB SPL for an 80 dB
// peSPL click (see the README for the levels this gives).
constexpr double REFLECTION_GAIN = 0.030;
constexpr double DISTORTION_GAIN = 0.30;
constexpr double EVEN_GAIN = 0.02;
constexpr double ROUGHNESS = 0.6;
constexpr uint64_t ROUGHNESS_STREAM = 0x6f6165;
}  // namespace

double sim_oae_scale_db(const sim_oae_params& p, double f) {
  if (p.scale.empty() || f <= 0) return 0.0;
  if (f <= p.scale.front().first) return p.scale.front().second;
  if (f >= p.scale.back().first) return p.scale.back().second;
  for (size_t i = 1; i < p.scale.size(); ++i) {
    if (f <= p.scale[i].first) {
      const double x0 = std::log(p.scale[i - 1].first), x1 = std::log(p.scale[i].first);
      const double t = x1 > x0 ? (std::log(f) - x0) / (x1 - x0) : 1.0;
      return p.scale[i - 1].second + t * (p.scale[i].second - p.scale[i - 1].second);
    }
  }
  return p.scale.back().second;
}

int sim_cochlea_make(sim_cochlea& c, double rate, const sim_oae_params& p, uint64_t seed) {
  if (rate < 2000.0) return 1;
  c = sim_cochlea{};
  c.rate = rate;
  const double f_top = std::min(SIM_OAE_F_HIGH, 0.42 * rate);
  for (double f = SIM_OAE_F_LOW; f <= f_top; f *= std::pow(2.0, 1.0 / 6.0)) c.cf.push_back(f);
  c.nch = c.cf.size();
  const size_t n = c.nch;
  c.pr.resize(n); c.pi.resize(n); c.gin.resize(n);
  c.wrr.resize(n); c.wri.resize(n); c.wd.resize(n); c.we.resize(n);
  c.dr.resize(n); c.dd.resize(n);
  const double knee = std::sqrt(2.0) * 20e-6 * std::pow(10.0, p.knee_db / 20.0);
  c.knee2_inv = 1.0 / (knee * knee);
  const double g_all = std::pow(10.0, p.gain_db / 20.0);
  const double g_r = REFLECTION_GAIN * g_all * std::pow(10.0, p.refl_db / 20.0);
  const double g_d = DISTORTION_GAIN * g_all * std::pow(10.0, p.dist_db / 20.0);
  sim_rng rng;
  sim_rng_seed(rng, seed, ROUGHNESS_STREAM);
  size_t dmax = 0;
  for (size_t i = 0; i < n; ++i) {
    const double f = c.cf[i];
    const double erb = 24.7 * (4.37 * f / 1000.0 + 1.0);
    // Two cascaded one-pole sections: 3 dB bandwidth = 1.287 b / (2 pi).
    const double b = 2.0 * PI * erb / 1.287;
    const double r = std::exp(-b / rate);
    c.pr[i] = r * std::cos(2.0 * PI * f / rate);
    c.pi[i] = r * std::sin(2.0 * PI * f / rate);
    c.gin[i] = 2.0 * (1.0 - r) * (1.0 - r);  // |z| = amplitude of a real tone at cf
    const double s = std::pow(10.0, sim_oae_scale_db(p, f) / 20.0);
    const double n1 = sim_rng_gauss(rng), n2 = sim_rng_gauss(rng);
    c.wrr[i] = g_r * s * (1.0 + ROUGHNESS * n1 / std::sqrt(2.0));
    c.wri[i] = g_r * s * (ROUGHNESS * n2 / std::sqrt(2.0));
    c.wd[i] = g_d * s;
    c.we[i] = EVEN_GAIN * g_d * s / knee;
    // The resonators' own group delay at the centre, 2 / b, is part of the
    // latency.
    const double latency = p.delay_1k * std::pow(f / 1000.0, -p.delay_exp);
    c.dr[i] = size_t(std::max(0.0, latency - 2.0 / b) * rate + 0.5);
    c.dd[i] = c.dr[i];
    dmax = std::max(dmax, std::max(c.dr[i], c.dd[i]));
  }
  c.ring_len = sim_pow2_at_least(dmax + SIM_OAE_CHUNK + 1);
  c.ring_mask = c.ring_len - 1;
  c.dc_r = 1.0 - 2.0 * PI * 20.0 / rate;
  c.tmp_r.resize(SIM_OAE_CHUNK); c.tmp_i.resize(SIM_OAE_CHUNK);
  c.tmp_e.resize(SIM_OAE_CHUNK); c.even.resize(SIM_OAE_CHUNK);
  sim_cochlea_reset(c);
  return 0;
}

void sim_cochlea_reset(sim_cochlea& c) {
  c.s1r.assign(c.nch, 0.0); c.s1i.assign(c.nch, 0.0);
  c.s2r.assign(c.nch, 0.0); c.s2i.assign(c.nch, 0.0);
  c.ring_r.assign(c.nch * c.ring_len, 0.0);
  c.ring_i.assign(c.nch * c.ring_len, 0.0);
  c.ring_e.assign(c.nch * c.ring_len, 0.0);
  c.pos = 0;
  c.dc_x = c.dc_y = 0.0;
}

namespace {

// out[t] += wr * re[(at + t) & mask] - wi * im[...] for t < n, in at most
// two contiguous runs of the ring.
void add_delayed(double* out, const double* re, const double* im, double wr, double wi,
                 size_t at, size_t n, size_t len) {
  size_t t = 0;
  while (t < n) {
    const size_t start = (at + t) & (len - 1);
    const size_t run = std::min(n - t, len - start);
    const double* a = re + start;
    const double* b = im ? im + start : nullptr;
    double* o = out + t;
    if (b)
      for (size_t j = 0; j < run; ++j) o[j] += wr * a[j] - wi * b[j];
    else
      for (size_t j = 0; j < run; ++j) o[j] += wr * a[j];
    t += run;
  }
}

void store(double* ring, const double* src, size_t at, size_t n, size_t len) {
  size_t t = 0;
  while (t < n) {
    const size_t start = (at + t) & (len - 1);
    const size_t run = std::min(n - t, len - start);
    std::copy(src + t, src + t + run, ring + start);
    t += run;
  }
}

void run_chunk(sim_cochlea& c, const double* x, double* y, size_t n) {
  const size_t L = c.ring_len;
  double* tr = c.tmp_r.data();
  double* ti = c.tmp_i.data();
  double* te = c.tmp_e.data();
  for (size_t i = 0; i < c.nch; ++i) {
    const double ar = c.pr[i], ai = c.pi[i], g = c.gin[i];
    double s1r = c.s1r[i], s1i = c.s1i[i], s2r = c.s2r[i], s2i = c.s2i[i];
    for (size_t t = 0; t < n; ++t) {
      const double n1r = ar * s1r - ai * s1i + x[t];
      const double n1i = ar * s1i + ai * s1r;
      const double n2r = ar * s2r - ai * s2i + n1r;
      const double n2i = ar * s2i + ai * s2r + n1i;
      s1r = n1r; s1i = n1i; s2r = n2r; s2i = n2i;
      tr[t] = g * n2r;
      ti[t] = g * n2i;
    }
    c.s1r[i] = s1r; c.s1i[i] = s1i; c.s2r[i] = s2r; c.s2i[i] = s2i;
    const double k2 = c.knee2_inv;
    for (size_t t = 0; t < n; ++t) {
      const double m2 = tr[t] * tr[t] + ti[t] * ti[t];
      const double q = std::sqrt(std::sqrt(std::sqrt(1.0 + m2 * k2)));
      const double gain = 1.0 / (q * q * q);
      tr[t] *= gain;
      ti[t] *= gain;
      te[t] = m2 * gain * gain;
    }
    store(&c.ring_r[i * L], tr, c.pos, n, L);
    store(&c.ring_i[i * L], ti, c.pos, n, L);
    store(&c.ring_e[i * L], te, c.pos, n, L);
  }
  std::fill(y, y + n, 0.0);
  double* ev = c.even.data();
  std::fill(ev, ev + n, 0.0);
  for (size_t i = 0; i < c.nch; ++i) {
    const double* rr = &c.ring_r[i * L];
    const double* ri = &c.ring_i[i * L];
    add_delayed(y, rr, ri, c.wrr[i], c.wri[i], c.pos + L - c.dr[i], n, L);
    add_delayed(y, rr, nullptr, c.wd[i], 0.0, c.pos + L - c.dd[i], n, L);
    add_delayed(ev, &c.ring_e[i * L], nullptr, c.we[i], 0.0, c.pos + L - c.dd[i], n, L);
  }
  for (size_t t = 0; t < n; ++t) {
    c.dc_y = ev[t] - c.dc_x + c.dc_r * c.dc_y;
    c.dc_x = ev[t];
    y[t] += c.dc_y;
  }
  c.pos = (c.pos + n) & c.ring_mask;
}

}  // namespace

void sim_cochlea_run(sim_cochlea& c, const double* drum, double* emission, size_t n) {
  size_t done = 0;
  while (done < n) {
    const size_t m = std::min(SIM_OAE_CHUNK, n - done);
    run_chunk(c, drum + done, emission + done, m);
    done += m;
  }
}
