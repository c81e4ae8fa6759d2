// Complex spectra of averaged responses and of stimuli, for the transfer
// computations that divide one by the other (probe and cavity pressures).
//
// Layout: n/2 + 1 complex bins of an unscaled n-point real FFT (bin k at
// k * rate / n Hz).  No zero padding: a response to a periodic stimulus is
// periodic in n, and padding would smear the ratio of the two spectra, so
// only FFT lengths (powers of two) are accepted.  One thread.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "caldata/calibration.h"

// Number of sweeps a stored response sum covers: both sub-averages of every
// set, 2 * reps * sets (at least 1).
int calibration_summed_sweeps(const cal_record& rec);

// Spectrum of the per-sweep average sum / sweeps (counts per sweep).  Returns
// the number of bins (n/2 + 1), 0 when the length is not a power of two from
// 2 to CAL_MAX_NPTS or sweeps is not positive (out is then empty).
size_t complex_sum_spectrum(std::span<const int32_t> sum, double sweeps,
                            std::vector<std::complex<float>>* out);
// Spectrum of 16-bit samples (one sweep).  The same returns.
size_t complex_sample_spectrum(std::span<const int16_t> samples,
                               std::vector<std::complex<float>>* out);
