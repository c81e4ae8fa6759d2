// Spectra of averaged responses in the programs' level convention: 10 log10
// of a power bin is dB SPL re 20 uPa at the eardrum side of the microphone,
// with the microphone's transfer (caldata/mic_transfer.h, or the constant
// sensitivity when no table is loaded) taken out.
//
// Units: a response sum holds engine accumulator counts; `adsn` is counts
// per volt for one sweep, so sum / sweeps / adsn is volts at the A/D input;
// the microphone gives H(f) volts per pascal.  For an unscaled FFT of n
// points X(k) of the per-sweep average,
//     w(f)  = (H(f) * adsn * p0 * n)^2 / 2
//     power = |X(k)|^2 / w(f)            (squared RMS pressure in p0^2)
// so a sine of amplitude a pascals reads 10 log10(a^2 / 2 / p0^2) dB SPL in
// its bin.
//
// Buffers longer than a power of two are zero-padded to the next one.  The
// result vectors are reused from call to call (no allocation while the
// length stays the same).  One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr double SPECTRUM_P0 = 2e-5;       // reference pressure, Pa
constexpr double SPECTRUM_FLOOR = 1e-40;   // lowest power: -400 dB
constexpr double SPECTRUM_FLOOR_DB = -400;
constexpr std::size_t SPECTRUM_MAX_POINTS = std::size_t(1) << 24;

// The FFT length for `npts` samples: the smallest power of two >= npts, at
// least 2; 0 when npts is 0 or above SPECTRUM_MAX_POINTS.
std::size_t spectrum_length(std::size_t npts);

// w(f) for an n-point transform, in counts^2 per p0^2 (see above), with the
// sensitivity `adsn` (counts/V) and the microphone at f (the transfer table,
// else `mpsn` V/Pa).  `mic_phase` (may be null) receives the microphone's
// phase at f, radians.  0 when a sensitivity is not positive.
double spectrum_weight(double f, std::size_t n, float adsn, float mpsn, float* mic_phase);

// 10 log10 of a power in p0^2, or -400 when it is below the floor (or NaN).
double power_db(double power);

struct response_spectrum {
    std::size_t n = 0;          // transform length, a power of two
    double rate = 0;            // Hz; bin k lies at k * rate / n
    std::vector<float> x;       // complex spectrum of the per-sweep average, counts,
                                // n + 2 floats: bin k real at 2k, imaginary at 2k + 1
    std::vector<float> power;   // n/2 + 1 bins, p0^2 (10 log10 = dB SPL)
    std::vector<float> phase;   // n/2 + 1 bins, radians, microphone phase removed
};

// Spectrum of a response sum of `sweeps` sweeps (`sum`, accumulator counts)
// at `rate` Hz.  Returns n, or 0 (and leaves `out` empty) when sweeps or rate
// are not positive, the sum is empty or longer than SPECTRUM_MAX_POINTS.
std::size_t response_spectrum_of_sum(std::span<const int32_t> sum, double sweeps, double rate,
                                     float adsn, float mpsn, response_spectrum* out);

// The same for samples already averaged per sweep (counts per sweep).
std::size_t response_spectrum_of_samples(std::span<const float> samples, double rate, float adsn,
                                         float mpsn, response_spectrum* out);

// Level (dB SPL) of the component at `f` Hz of a response sum of `sweeps`
// sweeps, by one DFT term over the sum's own length (no padding), with w(f)
// for that length.  Exact for a tone with a whole number of periods in the
// buffer whatever the length, where a padded spectrum would spread it over
// several bins; for a power-of-two length and f on its grid it is the power
// bin of response_spectrum_of_sum.  -400 when there is no level to give.
double response_level_at(std::span<const int32_t> sum, double sweeps, double rate, double f, float adsn,
                         float mpsn);
