/*
 * Convolves one or two real signals into one or two outputs with a set of FIR filters, by
 * partitioned overlap-save FFT convolution. Setup cuts each filter into block-long pieces and
 * stores their spectra; running gathers input into a block, keeps the spectra of past blocks in a
 * ring and sums the products of pieces and matching blocks. A partly filled block is transformed
 * again on each call, so samples come out in the call that brings them in.
 */
#include "sim/conv.h"

#include <algorithm>
#include <cmath>

int sim_conv_make(sim_conv& c, size_t nin, size_t nout, size_t block,
                  const std::vector<std::vector<double>>& h) {
  if (nin < 1 || nin > 2 || nout < 1 || nout > 2 || h.size() != nin * nout) return 1;
  if (block < 16 || (block & (block - 1)) != 0) return 1;
  size_t len = 1;
  for (const auto& f : h) len = std::max(len, f.size());
  c.block = block;
  // Rounds up: 600 taps with a block of 256 give 855 / 256 = 3 parts.
  c.parts = (len + block - 1) / block;
  c.nin = nin;
  c.nout = nout;
  c.bins = block + 1;
  if (sim_fft_plan_make(c.plan, 2 * block) != 0) return 1;
  c.h.assign(nin * nout * c.parts * c.bins, sim_cplx(0.0, 0.0));
  std::vector<sim_cplx> buf(2 * block);
  for (size_t k = 0; k < nin * nout; ++k) {
    for (size_t p = 0; p < c.parts; ++p) {
      std::fill(buf.begin(), buf.end(), sim_cplx(0.0, 0.0));
      // A piece fills only the first half of the transform; the zeros after it keep circular
      // wrap-around out of the last `block` outputs, the ones conv_block delivers.
      for (size_t j = 0; j < block && p * block + j < h[k].size(); ++j) buf[j] = h[k][p * block + j];
      sim_fft_run(c.plan, buf.data(), false);
      std::copy(buf.begin(), buf.begin() + long(c.bins), c.h.begin() + long((k * c.parts + p) * c.bins));
    }
  }
  c.work.assign(2 * block, sim_cplx(0.0, 0.0));
  for (int i = 0; i < 2; ++i) c.acc[i].assign(c.bins, sim_cplx(0.0, 0.0));
  sim_conv_reset(c);
  return 0;
}

void sim_conv_reset(sim_conv& c) {
  // Clears the signal history but keeps the filter spectra. The sizes must be set first, so
  // sim_conv_make calls this at its end.
  c.fdl.assign(c.parts * c.nin * c.bins, sim_cplx(0.0, 0.0));
  for (int i = 0; i < 2; ++i) {
    c.prev[i].assign(c.block, 0.0);
    c.cur[i].assign(c.block, 0.0);
  }
  c.head = 0;
  c.fill = 0;
  c.emitted = 0;
}

namespace {

// Spectrum of the window [prev, cur] of each input into the head slot, the
// filtered sum, and outputs [emitted, fill) of the current block.  An AVX2
// clone (no FMA, so the same results) is chosen at run time where the
// processor has it.
__attribute__((target_clones("avx2", "default"))) void conv_block(sim_conv& c, double* const* out, size_t out_pos) {
  const size_t B = c.block, N = 2 * B, K = c.bins;
  sim_cplx* w = c.work.data();
  for (size_t j = 0; j < B; ++j) {
    w[j] = sim_cplx(c.prev[0][j], c.nin > 1 ? c.prev[1][j] : 0.0);
    w[B + j] = sim_cplx(c.cur[0][j], c.nin > 1 ? c.cur[1][j] : 0.0);
  }
  sim_fft_run(c.plan, w, false);
  // Two real inputs share one transform: X0 = (X(k) + X*(N-k)) / 2,
  // X1 = (X(k) - X*(N-k)) / 2i.
  sim_cplx* x0 = &c.fdl[(c.head * c.nin + 0) * K];
  sim_cplx* x1 = c.nin > 1 ? &c.fdl[(c.head * c.nin + 1) * K] : nullptr;
  for (size_t k = 0; k < K; ++k) {
    const sim_cplx a = w[k], b = std::conj(w[(N - k) % N]);
    x0[k] = 0.5 * (a + b);
    if (x1) x1[k] = sim_cplx(0.0, -0.5) * (a - b);
  }
  for (size_t o = 0; o < c.nout; ++o) {
    double* acc = reinterpret_cast<double*>(c.acc[o].data());
    std::fill(acc, acc + 2 * K, 0.0);
    for (size_t i = 0; i < c.nin; ++i) {
      for (size_t p = 0; p < c.parts; ++p) {
        // Piece p meets the input of p blocks ago: with 3 parts and head 0, p = 1 reads slot 2.
        const size_t slot = (c.head + c.parts - p) % c.parts;
        const double* x = reinterpret_cast<const double*>(&c.fdl[(slot * c.nin + i) * K]);
        const double* h = reinterpret_cast<const double*>(&c.h[((o * c.nin + i) * c.parts + p) * K]);
        for (size_t k = 0; k < 2 * K; k += 2) {
          acc[k] += h[k] * x[k] - h[k + 1] * x[k + 1];
          acc[k + 1] += h[k] * x[k + 1] + h[k + 1] * x[k];
        }
      }
    }
  }
  // Both real outputs from one inverse transform: Z = Y0 + i Y1 over all bins.
  const sim_cplx* y0 = c.acc[0].data();
  const sim_cplx* y1 = c.nout > 1 ? c.acc[1].data() : nullptr;
  const sim_cplx i1(0.0, 1.0);
  for (size_t k = 0; k < K; ++k) {
    const sim_cplx a = y0[k], b = y1 ? y1[k] : sim_cplx(0.0, 0.0);
    w[k] = a + i1 * b;
    // The mirror bin conjugates a and b separately, not their sum, so that y0 lands in the real
    // part and y1 in the imaginary part. Bins 0 and B have no partner.
    if (k > 0 && k < B) w[N - k] = std::conj(a) + i1 * std::conj(b);
  }
  sim_fft_run(c.plan, w, true);
  // Samples before `emitted` went out in earlier calls for this block.
  for (size_t j = c.emitted; j < c.fill; ++j) {
    out[0][out_pos + (j - c.emitted)] = w[B + j].real();
    if (c.nout > 1) out[1][out_pos + (j - c.emitted)] = w[B + j].imag();
  }
}

}  // namespace

void sim_conv_run(sim_conv& c, const double* const* in, double* const* out, size_t n) {
  size_t pos = 0;
  while (pos < n) {
    const size_t m = std::min(c.block - c.fill, n - pos);
    for (size_t i = 0; i < c.nin; ++i) {
      if (in[i])
        std::copy(in[i] + pos, in[i] + pos + m, c.cur[i].begin() + long(c.fill));
      else
        std::fill(c.cur[i].begin() + long(c.fill), c.cur[i].begin() + long(c.fill + m), 0.0);
    }
    const size_t out_pos = pos - 0;  // outputs for this call start where its inputs do
    c.fill += m;
    // Overwrites the same head slot until the block is full; each chunk costs a forward and an
    // inverse transform, however short it is.
    conv_block(c, out, out_pos);
    pos += m;
    c.emitted = c.fill;
    if (c.fill == c.block) {
      for (size_t i = 0; i < c.nin; ++i) std::swap(c.prev[i], c.cur[i]);
      for (size_t i = 0; i < c.nin; ++i) std::fill(c.cur[i].begin(), c.cur[i].end(), 0.0);
      // The head slot now holds a full block's spectrum; moving on makes it history and reuses the
      // oldest slot.
      c.head = (c.head + 1) % c.parts;
      c.fill = 0;
      c.emitted = 0;
    }
  }
}

std::vector<double> sim_fir_from_response(std::span<const sim_cplx> half, double tail_db) {
  if (half.size() < 3) return {};
  const size_t n = 2 * (half.size() - 1);
  sim_fft_plan plan;
  if (sim_fft_plan_make(plan, n) != 0) return {};
  std::vector<sim_cplx> x(n);
  for (size_t k = 0; k < half.size(); ++k) x[k] = half[k];
  x[0] = x[0].real();
  x[n / 2] = x[n / 2].real();
  for (size_t k = 1; k < n / 2; ++k) x[n - k] = std::conj(half[k]);
  sim_fft_run(plan, x.data(), true);
  double total = 0.0;
  for (size_t j = 0; j < n; ++j) total += x[j].real() * x[j].real();
  const double limit = total * std::pow(10.0, tail_db / 10.0);
  size_t len = n / 2;
  double tail = 0.0;
  // Walks back from the middle while the energy cut off stays within the limit, 1e-6 of the total
  // for tail_db = -60. Sample 0 is always kept.
  for (size_t j = n / 2; j-- > 1;) {
    tail += x[j].real() * x[j].real();
    if (tail > limit) break;
    len = j;
  }
  // Keep a third more than the energy rule asks and fade that part out.
  len = std::min(n / 2, len + len / 3 + 1);
  std::vector<double> h(len);
  const size_t fade = len / 4;
  for (size_t j = 0; j < len; ++j) {
    double w = 1.0;
    if (fade > 0 && j >= len - fade)
      w = 0.5 * (1.0 + std::cos(3.14159265358979323846 * double(j - (len - fade) + 1) / double(fade + 1)));
    h[j] = x[j].real() * w;
  }
  return h;
}

int sim_conv_set_filters(sim_conv& c, size_t nin, size_t nout, size_t block,
                         const std::vector<std::vector<double>>& h) {
  size_t len = 1;
  for (const auto& f : h) len = std::max(len, f.size());
  // With an unchanged layout only the spectra are replaced, so the stream continues and the new
  // filters also act on past input; 600 and 700 taps at block 256 both need 3 parts. Otherwise the
  // rebuild clears the history.
  const bool keep = c.block == block && c.nin == nin && c.nout == nout && h.size() == nin * nout &&
                    c.parts == (len + block - 1) / block;
  if (!keep) return sim_conv_make(c, nin, nout, block, h);
  sim_conv fresh;
  const int rc = sim_conv_make(fresh, nin, nout, block, h);
  if (rc != 0) return rc;
  c.h = std::move(fresh.h);
  return 0;
}
