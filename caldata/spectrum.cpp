/*
 * Turns response sums or averaged samples into calibrated power and phase spectra, and measures
 * single components. Both spectrum functions size and zero the buffer in start_spectrum, copy
 * their samples in, and let finish_spectrum transform it in place and divide each bin by its
 * weight. response_level_at skips the FFT and sums one DFT term directly. Nothing is kept here
 * between calls: results live in the caller's struct.
 */
#include "caldata/spectrum.h"

#include <cmath>
#include <numbers>

#include "caldata/mic_transfer.h"
#include "signal/fft.h"

std::size_t spectrum_length(std::size_t npts) {
    // The upper limit also bounds the doubling below: 1000 points give 1024, 1025 give 2048.
    if (npts == 0 || npts > SPECTRUM_MAX_POINTS) return 0;
    std::size_t n = 2;
    while (n < npts) n *= 2;
    return n;
}

double spectrum_weight(double f, std::size_t n, float adsn, float mpsn, float* mic_phase) {
    float ph = 0;
    double h = mic_sensitivity(f, &ph, mpsn);
    if (mic_phase) *mic_phase = ph;
    if (!(h > 0) || !(adsn > 0)) return 0;
    // A sine of A counts peaks at |X| = A * n / 2, so |X|^2 / (w * w / 2) leaves half its squared
    // amplitude, the mean square. The factor n thus cancels the length of the unscaled transform.
    double w = h * double(adsn) * SPECTRUM_P0 * double(n);
    return w * w / 2;
}

double power_db(double power) {
    return power >= SPECTRUM_FLOOR ? 10 * std::log10(power) : SPECTRUM_FLOOR_DB;
}

namespace {

// Transforms out->x (already holding the padded samples) and fills power
// and phase.
void finish_spectrum(double rate, float adsn, float mpsn, response_spectrum* out) {
    const std::size_t n = out->n;
    fast(out->x.data(), n);
    out->rate = rate;
    out->power.resize(n / 2 + 1);
    out->phase.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; k++) {
        float mic_phase;
        double w = spectrum_weight(double(k) * rate / double(n), n, adsn, mpsn, &mic_phase);
        double re = out->x[2 * k], im = out->x[2 * k + 1];
        // A zero weight means no usable sensitivity; storing 0 avoids the division, and power_db
        // turns it into the floor level.
        out->power[k] = w > 0 ? float((re * re + im * im) / w) : 0.0f;
        out->phase[k] = float(std::atan2(im, re) - mic_phase);
    }
}

bool start_spectrum(std::size_t npts, double rate, response_spectrum* out) {
    std::size_t n = spectrum_length(npts);
    if (n == 0 || !(rate > 0)) {
        *out = response_spectrum{};
        return false;
    }
    out->n = n;
    // Clears the whole buffer, since samples past the input must be zero padding and a reused
    // vector still holds the previous spectrum. The two extra floats hold bin n/2.
    out->x.assign(n + 2, 0.0f);
    return true;
}

}  // namespace

std::size_t response_spectrum_of_sum(std::span<const int32_t> sum, double sweeps, double rate,
                                     float adsn, float mpsn, response_spectrum* out) {
    if (!(sweeps > 0) || !start_spectrum(sum.size(), rate, out)) {
        *out = response_spectrum{};
        return 0;
    }
    const double per_sweep = 1.0 / sweeps;
    for (std::size_t i = 0; i < sum.size(); i++) out->x[i] = float(sum[i] * per_sweep);
    finish_spectrum(rate, adsn, mpsn, out);
    return out->n;
}

std::size_t response_spectrum_of_samples(std::span<const float> samples, double rate, float adsn,
                                         float mpsn, response_spectrum* out) {
    if (!start_spectrum(samples.size(), rate, out)) return 0;
    for (std::size_t i = 0; i < samples.size(); i++) out->x[i] = samples[i];
    finish_spectrum(rate, adsn, mpsn, out);
    return out->n;
}

double response_level_at(std::span<const int32_t> sum, double sweeps, double rate, double f, float adsn,
                         float mpsn) {
    if (sum.empty() || !(sweeps > 0) || !(rate > 0) || !std::isfinite(f)) return SPECTRUM_FLOOR_DB;
    const double w = spectrum_weight(f, sum.size(), adsn, mpsn, nullptr);
    if (!(w > 0)) return SPECTRUM_FLOOR_DB;
    double re = 0, im = 0;
    for (std::size_t t = 0; t < sum.size(); t++) {
        // Cycles taken modulo 1 so that long buffers keep their precision.
        double cycles = f * double(t) / rate;
        cycles -= std::floor(cycles);
        // At f = 1000 and rate = 32000, sample 40 is at 1.25 cycles, which becomes 0.25 and an
        // angle of pi / 2.
        const double a = 2 * std::numbers::pi * cycles;
        re += double(sum[t]) * std::cos(a);
        im -= double(sum[t]) * std::sin(a);
    }
    re /= sweeps;
    im /= sweeps;
    return power_db((re * re + im * im) / w);
}
