// Real FFT and its inverse, in place.
//
// Spectrum layout for a length n = 2^m (m >= 1): n + 2 floats holding the
// n/2 + 1 complex harmonics k = 0..n/2, element 2k the real part and 2k + 1
// the imaginary part.  Elements 1 and n + 1 (imaginary parts of the DC and
// n/2 terms) are 0 after `fast` and ignored by `fsst`.  The caller allocates
// n + 2 floats.  Harmonic k lies at k * rate / n Hz.
//
// Neither function allocates per call (the twiddle tables up to n = 65536
// are built once, on first use, thread-safely; larger lengths compute their
// twiddles as they go).  Both may run on any thread; calls on distinct
// buffers may run concurrently.
#pragma once

#include <cstddef>

// Forward transform, unscaled: X[k] = sum_t x[t] e^(-2 pi i k t / n).
// The n samples in b[0..n-1] become the n + 2 spectrum values.
// A length that is not a power of two (or below 2) writes
// "fast: n is not a power of two" to stderr and ends the program (status 1).
void fast(float* b, std::size_t n);

// Inverse transform scaled by 1/n, so that fsst(fast(x)) == x.  The spectrum
// in b[0..n+1] becomes n real samples in b[0..n-1]; b[n], b[n+1] are left
// undefined.  A bad length ends the program with "fsst: n is not a power of
// two" (status 1).
void fsst(float* b, std::size_t n);

// 1 when n is 2^m with 1 <= m <= 31, else 0.  Lets callers check a length
// from a file or a setting before they hand it to fast/fsst.
int fft_length_ok(std::size_t n);

// Caps the instruction set the transforms use (0 scalar, 1 SSE2, 2 AVX2 and
// FMA when the processor has them, the default) and returns the previous
// cap.  For tests and benchmarks that check every code path; results agree
// to rounding.
int fft_set_simd(int level);
