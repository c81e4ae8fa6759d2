// Recursive filter design (Butterworth and Bessel prototypes through the
// bilinear transform), the periodic Butterworth filter for averaged
// responses, and in-place int32 <-> float conversion of response buffers.
//
// Coefficients describe H(z) = (b[0] + b[1] z^-1 + ... + b[N] z^-N)
//                             / (1 + a[1] z^-1 + ... + a[N] z^-N),
// a[0] = 1 after design.  N is the order for low-pass and high-pass designs
// and twice the order for band designs, so the caller provides N + 1 floats
// for each of b and a.
// Everything here is reentrant and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    FILTER_LOWPASS = 0,
    FILTER_HIGHPASS = 1,
    FILTER_BANDPASS = 2,
    FILTER_BANDSTOP = 3,
};

enum : int {
    DESIGN_BUTTERWORTH = 0,
    DESIGN_BESSEL = 1,
};

constexpr int BESSEL_MAX_ORDER = 16;

// Normalized cutoffs: cutoff frequency divided by the sample rate (not by
// half of it).  x2 is used by the band kinds only (x1 < x2).
struct filter_cutoffs {
    double x1 = 0.0;
    double x2 = 0.0;
};

// Design a filter of `kind` (FILTER_*) and `order` into num[0..N] and
// den[0..N].  The prototype is prewarped so that the cutoff lands on the
// requested frequency: a Butterworth design is 3 dB down exactly at x.
// A Bessel design has the Butterworth high-frequency asymptote (poles scaled
// to a unit product of magnitudes).  Returns `order`, or 0 when nothing was
// designed: order < 1, a Bessel order above 16, a cutoff below 1e-6
// (Butterworth) or 0.0013 (Bessel), a cutoff at or above 0.5, x1 >= x2 for a
// band kind, an unknown kind, or coefficients that cannot hold the design:
// unstable as stored, or more than 0.5 dB off the design at the cutoffs (high
// orders at cutoffs near 0 or 0.5; float gives out much sooner than double:
// a float Butterworth of order 4 is refused at x = 0.005 and below, a third
// order at x = 0.002 is up to 0.45 dB off at its cutoff).  The normalised
// gain (0 Hz for low-pass and band-stop, half the rate for high-pass) is
// exact for the coefficients as stored.  num and den are untouched when 0
// is returned.
int design_butterworth(const filter_cutoffs& cutoffs, float* num, float* den, int order, int kind);
int design_bessel(const filter_cutoffs& cutoffs, float* num, float* den, int order, int kind);

// The same designs in double precision (family DESIGN_BUTTERWORTH or
// DESIGN_BESSEL), for callers that filter in double: they hold far higher
// orders at low cutoffs.
int design_filter(int family, const filter_cutoffs& cutoffs, double* num, double* den, int order, int kind);

// Analog prototype poles of the given family and order (cutoff 1 rad/s):
// `order` doubles, first each conjugate pair as (re, im) of its upper member,
// largest imaginary part first, then the real pole of an odd order.
// Returns 0, or -1 for an order the family does not have (nothing written).
int prototype_poles(int design, int order, double* poles);

// Filters y[0..length-1] in place as one period of a periodic signal:
// cascaded Butterworth sections of the given order (odd orders add a
// first-order section), low-pass or high-pass (highpass != 0) at cutoff
// v = frequency / sample rate, 0 < v < 0.5.  Each section runs once over the
// buffer to reach the periodic steady state, then again storing its output,
// so there is no start-up transient.  Does nothing for order < 1 or v
// outside (0, 0.5).
void periodic_butterworth(float* y, std::size_t length, int order, int highpass, double v);

// In-place conversions of a response buffer of `length` 32-bit values.
// to_float reads int32 and leaves float in the same memory; to_int reads
// float and leaves int32, truncating toward zero and saturating at the int32
// limits (NaN becomes 0).  `buffer` must be 4-byte aligned.
void to_float(void* buffer, std::size_t length);
void to_int(void* buffer, std::size_t length);

// ---- response filters of the acquisition engine -----------------------------
// Receives the two channels' denominators, numerators and orders (0 = none;
// the arrays of such a channel are null).  dsp_set_filters has this form.
using filter_sink = int (*)(const float* const a[2], const float* const b[2], const int order[2]);

// Designs the engine's two response filters and hands them over: for input
// channel c (0, 1) with cutoffs[c] > 0 Hz, rate > 0 and order > 0, a
// high-pass of `order` at cutoffs[c] / rate, Butterworth for design 0 and
// Bessel for design 1 (no filter for any other design, or when the design
// is refused).  Returns the status of dsp_set_filters.
int set_response_filters(int design, int order, const float cutoffs[2], double rate);
// The same, handing the filters to `sink` instead.
int set_response_filters_to(filter_sink sink, int design, int order, const float cutoffs[2], double rate);
