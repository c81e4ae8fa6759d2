#include "sim/fft.h"

#include <cmath>
#include <numbers>

size_t sim_pow2_at_least(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

int sim_fft_plan_make(sim_fft_plan& plan, size_t n) {
  if (n == 0 || (n & (n - 1)) != 0 || n > (size_t(1) << 24)) return 1;
  plan.n = n;
  plan.twiddle.assign(2 * (n > 1 ? n - 1 : 1), 0.0);
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    for (size_t j = 0; j < half; ++j) {
      const double a = -2.0 * std::numbers::pi * double(j) / double(len);
      plan.twiddle[2 * (half - 1 + j)] = std::cos(a);
      plan.twiddle[2 * (half - 1 + j) + 1] = std::sin(a);
    }
  }
  plan.bitrev.resize(n);
  int bits = 0;
  while ((size_t(1) << bits) < n) ++bits;
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (size_t(1) << b)) r |= uint32_t(1) << (bits - 1 - b);
    plan.bitrev[i] = r;
  }
  return 0;
}

// Runs on every block of the devices' filters: the first two stages need no
// multiplications and are done together; an AVX2 clone (no FMA, so the same
// results) is chosen at run time where the processor has it.
__attribute__((target_clones("avx2", "default"))) void sim_fft_run(const sim_fft_plan& plan, sim_cplx* xc,
                                                                  bool inverse) {
  const size_t n = plan.n;
  for (size_t i = 0; i < n; ++i) {
    const size_t r = plan.bitrev[i];
    if (r > i) std::swap(xc[i], xc[r]);
  }
  // Plain doubles, (re, im) interleaved: std::complex products carry NaN
  // checks that cost more than the transform itself.
  double* x = reinterpret_cast<double*>(xc);
  const double sgn = inverse ? -1.0 : 1.0;
  size_t len = 2;
  if (n >= 4) {
    // Spans 2 and 4: twiddles 1 and -i (forward) or +i (inverse).
    for (size_t base = 0; base < n; base += 4) {
      double* p = x + 2 * base;
      const double a0r = p[0] + p[2], a0i = p[1] + p[3];
      const double a1r = p[0] - p[2], a1i = p[1] - p[3];
      const double a2r = p[4] + p[6], a2i = p[5] + p[7];
      const double a3r = p[4] - p[6], a3i = p[5] - p[7];
      // a3 * (-i sgn) = (a3i sgn, -a3r sgn)
      const double b3r = sgn * a3i, b3i = -sgn * a3r;
      p[0] = a0r + a2r;
      p[1] = a0i + a2i;
      p[4] = a0r - a2r;
      p[5] = a0i - a2i;
      p[2] = a1r + b3r;
      p[3] = a1i + b3i;
      p[6] = a1r - b3r;
      p[7] = a1i - b3i;
    }
    len = 8;
  }
  for (; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const double* tw = &plan.twiddle[2 * (half - 1)];
    for (size_t base = 0; base < n; base += len) {
      double* a = x + 2 * base;
      double* b = x + 2 * (base + half);
      for (size_t j = 0; j < half; ++j) {
        const double wr = tw[2 * j], wi = sgn * tw[2 * j + 1];
        const double br = b[2 * j] * wr - b[2 * j + 1] * wi;
        const double bi = b[2 * j] * wi + b[2 * j + 1] * wr;
        const double ar = a[2 * j], ai = a[2 * j + 1];
        b[2 * j] = ar - br;
        b[2 * j + 1] = ai - bi;
        a[2 * j] = ar + br;
        a[2 * j + 1] = ai + bi;
      }
    }
  }
  if (inverse) {
    const double s = 1.0 / double(n);
    for (size_t i = 0; i < 2 * n; ++i) x[i] *= s;
  }
}

void sim_dft(std::span<const sim_cplx> in, std::vector<sim_cplx>& out) {
  const size_t n = in.size();
  out.assign(n, sim_cplx(0.0, 0.0));
  if (n == 0) return;
  sim_fft_plan plan;
  if ((n & (n - 1)) == 0) {
    out.assign(in.begin(), in.end());
    sim_fft_plan_make(plan, n);
    sim_fft_run(plan, out.data(), false);
    return;
  }
  // Bluestein: jk = (j^2 + k^2 - (k-j)^2) / 2 turns the DFT into a
  // convolution with the chirp exp(i pi m^2 / n), done with a power-of-two FFT.
  const size_t m = sim_pow2_at_least(2 * n - 1);
  std::vector<sim_cplx> chirp(n), a(m), b(m);
  for (size_t j = 0; j < n; ++j) {
    // j^2 mod 2n keeps the angle exact for large j.
    const size_t q = (j * j) % (2 * n);
    const double ang = std::numbers::pi * double(q) / double(n);
    chirp[j] = sim_cplx(std::cos(ang), -std::sin(ang));
  }
  for (size_t j = 0; j < n; ++j) a[j] = in[j] * chirp[j];
  b[0] = std::conj(chirp[0]);
  for (size_t j = 1; j < n; ++j) b[j] = b[m - j] = std::conj(chirp[j]);
  sim_fft_plan_make(plan, m);
  sim_fft_run(plan, a.data(), false);
  sim_fft_run(plan, b.data(), false);
  for (size_t i = 0; i < m; ++i) a[i] *= b[i];
  sim_fft_run(plan, a.data(), true);
  for (size_t k = 0; k < n; ++k) out[k] = a[k] * chirp[k];
}
