// Streaming FIR filtering for the simulated devices: uniformly partitioned
// overlap-save convolution of up to two real inputs into up to two real
// outputs (a 2 x 2 matrix of filters), accepting any number of samples per
// call.  A call that ends inside a block computes that block's outputs with
// the missing inputs taken as zero (exact, the filters being causal) and
// recomputes the block when the rest arrives.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "sim/fft.h"

struct sim_conv {
  size_t block = 0;      // B samples per partition and per output block
  size_t parts = 0;      // P partitions
  size_t nin = 0, nout = 0;
  size_t bins = 0;       // B + 1 spectral points kept (FFT of 2B, real signals)
  sim_fft_plan plan;     // 2B points
  // Filter spectra, [(out * nin + in) * parts + p][bins].
  std::vector<sim_cplx> h;
  // Input block spectra, ring of `parts` slots: [(slot * nin + in)][bins].
  std::vector<sim_cplx> fdl;
  size_t head = 0;       // slot of the block being filled
  std::vector<double> prev[2], cur[2];
  size_t fill = 0;       // samples of the current block received
  size_t emitted = 0;    // samples of the current block already output
  std::vector<sim_cplx> work;
  std::vector<sim_cplx> acc[2];
};

// Sets up filters h[out * nin + in] (any lengths, empty = no path) with
// partitions of `block` samples (a power of two).  Returns 0, or 1 for bad
// counts or block size.
int sim_conv_make(sim_conv& c, size_t nin, size_t nout, size_t block,
                  const std::vector<std::vector<double>>& h);

// Clears the filter memory (silence before the next sample).
void sim_conv_reset(sim_conv& c);

// Filters n samples: in[i][0..n) -> out[o][0..n).  An input pointer may be
// null (silence); out pointers must be valid.
void sim_conv_run(sim_conv& c, const double* const* in, double* const* out, size_t n);

// Impulse response (real, causal) from a response sampled at k * rate / n for
// k = 0 .. n/2 (n = 2 * (half.size() - 1), a power of two): inverse FFT of
// the Hermitian spectrum, cut where the energy left in the rest of the first
// half falls below `tail_db` (negative dB) of the total, and at most n/2
// samples; the last quarter of the kept part is faded out with a half cosine
// so that the cut adds no step.  Empty when the spectrum size is not 2^k + 1.
std::vector<double> sim_fir_from_response(std::span<const sim_cplx> half, double tail_db);

// Replaces the filters, keeping the input history when the partition count
// and block stay the same (a change of load while streaming); otherwise the
// engine is made anew and starts from silence.  Returns as sim_conv_make.
int sim_conv_set_filters(sim_conv& c, size_t nin, size_t nout, size_t block,
                         const std::vector<std::vector<double>>& h);
