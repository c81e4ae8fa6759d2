#include "sim/cochlea.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/fft.h"
#include "sim/rng.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define SIM_HAVE_MXCSR 1
#endif

namespace {
constexpr double PI = std::numbers::pi;
// Route gains that place the emissions of a typical adult ear: DPOAE about
// 0-10 dB SPL for 65/55 dB primaries, TEOAE about 10-20 dB SPL for an 80 dB
// peSPL click (the README lists the levels this gives).
constexpr double REFLECTION_GAIN = 0.030;
constexpr double DISTORTION_GAIN = 0.215;
constexpr double EVEN_GAIN = 0.01;
constexpr double ROUGHNESS = 0.6;
constexpr double ATTACK_S = 0.0002;    // s, energy follower of the reflection route
constexpr double RELEASE_S = 0.003;
// The distortion route's follower runs at this multiple of a channel's
// bandwidth b: it tracks the envelope of a single component (so a click
// makes little distortion) but not the beating of two tones.
constexpr double FOLLOW_BW = 2.0;
// Band-pass of the distortion route (two complex one-pole sections): centre
// and half-width of each section in units of the channel's centre frequency.
constexpr double DIST_CENTRE = 0.66;
constexpr double DIST_HALF_WIDTH = 0.15;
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
  c.lanes = (c.nch + SIM_OAE_LANES - 1) / SIM_OAE_LANES * SIM_OAE_LANES;
  const size_t L = c.lanes;
  for (auto* v : {&c.pr, &c.pi, &c.gin, &c.wrr, &c.wri, &c.wd, &c.we, &c.follow, &c.qr, &c.qi, &c.qg})
    v->assign(L, 0.0f);
  c.delay.assign(L, 0);
  const double knee = std::sqrt(2.0) * 20e-6 * std::pow(10.0, p.knee_db / 20.0);
  c.knee2_inv = float(1.0 / (knee * knee));
  const double knee_r = std::sqrt(2.0) * 20e-6 * std::pow(10.0, p.knee_refl_db / 20.0);
  c.knee2_refl_inv = float(1.0 / (knee_r * knee_r));
  c.attack = float(1.0 - std::exp(-1.0 / (ATTACK_S * rate)));
  c.release = float(1.0 - std::exp(-1.0 / (RELEASE_S * rate)));
  const double g_all = std::pow(10.0, p.gain_db / 20.0);
  const double g_r = REFLECTION_GAIN * g_all * std::pow(10.0, p.refl_db / 20.0);
  const double g_d = DISTORTION_GAIN * g_all * std::pow(10.0, p.dist_db / 20.0);
  sim_rng rng;
  sim_rng_seed(rng, seed, ROUGHNESS_STREAM);
  size_t dmax = 0;
  for (size_t i = 0; i < c.nch; ++i) {
    const double f = c.cf[i];
    const double erb = 24.7 * (4.37 * f / 1000.0 + 1.0);
    // Two cascaded one-pole sections: 3 dB bandwidth = 1.287 b / (2 pi).
    const double b = 2.0 * PI * erb / 1.287;
    const double r = std::exp(-b / rate);
    c.pr[i] = float(r * std::cos(2.0 * PI * f / rate));
    c.pi[i] = float(r * std::sin(2.0 * PI * f / rate));
    c.gin[i] = float(2.0 * (1.0 - r) * (1.0 - r));  // |z| = amplitude of a real tone at cf
    c.follow[i] = float(1.0 - std::exp(-FOLLOW_BW * b / rate));
    const double rq = std::exp(-2.0 * PI * DIST_HALF_WIDTH * f / rate);
    c.qr[i] = float(rq * std::cos(2.0 * PI * DIST_CENTRE * f / rate));
    c.qi[i] = float(rq * std::sin(2.0 * PI * DIST_CENTRE * f / rate));
    c.qg[i] = float(1.0 - rq);
    const double s = std::pow(10.0, sim_oae_scale_db(p, f) / 20.0);
    const double n1 = sim_rng_gauss(rng), n2 = sim_rng_gauss(rng);
    c.wrr[i] = float(g_r * s * (1.0 + ROUGHNESS * n1 / std::sqrt(2.0)));
    c.wri[i] = float(g_r * s * (ROUGHNESS * n2 / std::sqrt(2.0)));
    c.wd[i] = float(g_d * s);
    c.we[i] = float(EVEN_GAIN * g_d * s / knee);
    // The resonators' own group delay at the centre, 2 / b, is part of the
    // latency.
    const double latency = p.delay_1k * std::pow(f / 1000.0, -p.delay_exp);
    c.delay[i] = size_t(std::max(0.0, latency - 2.0 / b) * rate + 0.5);
    dmax = std::max(dmax, c.delay[i]);
  }
  c.ring_len = sim_pow2_at_least(dmax + 1);
  c.dc_r = 1.0 - 2.0 * PI * 20.0 / rate;
  sim_cochlea_reset(c);
  return 0;
}

void sim_cochlea_reset(sim_cochlea& c) {
  for (auto* v : {&c.s1r, &c.s1i, &c.s2r, &c.s2i, &c.env, &c.env_d, &c.dr, &c.di, &c.d2r, &c.d2i}) v->assign(c.lanes, 0.0f);
  c.ring.assign(c.ring_len * c.lanes, 0.0f);
  c.pos = 0;
  c.dc_x = c.dc_y = 0.0;
}

namespace {

// One sample through every lane; returns nothing, writes the ring row.
// Kept out of line: inlined into the sample loop, the lane loop is no longer
// vectorised by g++ 12.  An AVX2 clone (8 lanes at once, no FMA, so the same
// results) is chosen at run time where the processor has it.
__attribute__((noinline, target_clones("avx2", "default"))) void lanes_step(size_t L, float x, const float* __restrict pr, const float* __restrict pi,
                const float* __restrict gin, const float* __restrict wrr, const float* __restrict wri,
                const float* __restrict wd, const float* __restrict we, float* __restrict s1r,
                float* __restrict s1i, float* __restrict s2r, float* __restrict s2i, float* __restrict env,
                float* __restrict env_d, const float* __restrict follow, const float* __restrict qr,
                const float* __restrict qi, const float* __restrict qg, float* __restrict dr,
                float* __restrict di, float* __restrict d2r, float* __restrict d2i,
                float k2, float k2r, float att, float rel, float* __restrict row) {
  for (size_t i = 0; i < L; ++i) {
    const float n1r = pr[i] * s1r[i] - pi[i] * s1i[i] + x;
    const float n1i = pr[i] * s1i[i] + pi[i] * s1r[i];
    const float n2r = pr[i] * s2r[i] - pi[i] * s2i[i] + n1r;
    const float n2i = pr[i] * s2i[i] + pi[i] * s2r[i] + n1i;
    s1r[i] = n1r;
    s1i[i] = n1i;
    s2r[i] = n2r;
    s2i[i] = n2i;
    const float zr = gin[i] * n2r, zi = gin[i] * n2i;
    const float m2 = zr * zr + zi * zi;
    const float e = env[i] + (m2 > env[i] ? att : rel) * (m2 - env[i]);
    env[i] = e;
    // Distortion: instantaneous gain minus the gain of the followed energy at
    // the same knee, which leaves the modulation products only.
    const float g_now = 1.0f / std::sqrt(std::sqrt(1.0f + m2 * k2));
    const float ed = env_d[i] + follow[i] * (m2 - env_d[i]);
    env_d[i] = ed;
    const float g_slow = 1.0f / std::sqrt(std::sqrt(1.0f + ed * k2));
    const float g_refl = 1.0f / std::sqrt(std::sqrt(1.0f + e * k2r));
    // Distortion: w_d z (g_now - g_slow) through the band-pass.
    const float u = qg[i] * wd[i] * (g_now - g_slow);
    const float n1 = qr[i] * dr[i] - qi[i] * di[i] + u * zr;
    const float n2 = qr[i] * di[i] + qi[i] * dr[i] + u * zi;
    dr[i] = n1;
    di[i] = n2;
    const float ndr = qr[i] * d2r[i] - qi[i] * d2i[i] + qg[i] * n1;
    const float ndi = qr[i] * d2i[i] + qi[i] * d2r[i] + qg[i] * n2;
    d2r[i] = ndr;
    d2i[i] = ndi;
    // Re(w_r z g_refl) + Re(distortion) + w_e (|z g_now|^2 - followed)
    row[i] = zr * (wrr[i] * g_refl) - zi * (wri[i] * g_refl) + ndr +
             we[i] * (m2 * g_now * g_now - ed * g_slow * g_slow);
  }
}

}  // namespace

void sim_cochlea_run(sim_cochlea& c, const double* drum, double* emission, size_t n) {
#ifdef SIM_HAVE_MXCSR
  // In silence the channels' states decay into denormal floats, which the
  // processor handles a hundred times slower: flush them to zero while the
  // lanes run (flush-to-zero and denormals-are-zero), and restore the
  // caller's setting afterwards.
  const unsigned int saved_csr = _mm_getcsr();
  _mm_setcsr(saved_csr | 0x8040u);
#endif
  const size_t L = c.lanes, mask = c.ring_len - 1;
  for (size_t t = 0; t < n; ++t) {
    lanes_step(L, float(drum[t]), c.pr.data(), c.pi.data(), c.gin.data(), c.wrr.data(), c.wri.data(),
               c.wd.data(), c.we.data(), c.s1r.data(), c.s1i.data(), c.s2r.data(), c.s2i.data(), c.env.data(),
               c.env_d.data(), c.follow.data(), c.qr.data(), c.qi.data(), c.qg.data(), c.dr.data(),
               c.di.data(), c.d2r.data(), c.d2i.data(), c.knee2_inv, c.knee2_refl_inv, c.attack, c.release, &c.ring[c.pos * L]);
    double sum = 0.0;
    for (size_t i = 0; i < c.nch; ++i) sum += c.ring[((c.pos + c.ring_len - c.delay[i]) & mask) * L + i];
    c.dc_y = sum - c.dc_x + c.dc_r * c.dc_y;
    c.dc_x = sum;
    emission[t] = c.dc_y;
    c.pos = (c.pos + 1) & mask;
  }
#ifdef SIM_HAVE_MXCSR
  _mm_setcsr(saved_csr);
#endif
}
