// Small complex FFT for the simulated devices: radix-2 transforms with a
// reusable plan (the convolution engine runs them per block), and a DFT of
// any length by Bluestein's chirp method (for analysing one segment).
// sim/ keeps its own transform so that it depends on nothing it simulates for.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

using sim_cplx = std::complex<double>;

// Radix-2 plan for n = 2^k points (n >= 1).
struct sim_fft_plan {
  size_t n = 0;
  // Twiddles of every stage, stage of span `len` at [len/2 - 1, len - 1):
  // exp(-2 pi i j / len) for j < len/2, stored as (re, im) pairs.
  std::vector<double> twiddle;
  std::vector<uint32_t> bitrev;    // bit-reversed index of each point
};

// Fills `plan` for n points.  Returns 0, or 1 when n is not a power of two
// or is above 2^24.
int sim_fft_plan_make(sim_fft_plan& plan, size_t n);

// In-place transform of plan.n points: forward X[k] = sum x[j] e^{-2 pi i jk/n};
// inverse uses e^{+...} and divides by n.
void sim_fft_run(const sim_fft_plan& plan, sim_cplx* x, bool inverse);

// DFT of any length (forward, no scaling) into `out` (resized to in.size()).
// Powers of two go straight to the radix-2 transform.
void sim_dft(std::span<const sim_cplx> in, std::vector<sim_cplx>& out);

// Smallest power of two >= n (n >= 1).
size_t sim_pow2_at_least(size_t n);
