/*
 * Turns integer response sums or stimulus samples into complex spectra: both entry points feed one
 * template, which scales the values to float, transforms them in place and copies out the bins.
 */
#include "caldata/complex_spectrum.h"

#include <algorithm>

#include "signal/fft.h"

int calibration_summed_sweeps(const cal_record& rec) {
    const long s = 2L * rec.reps * rec.sets;
    return s < 1 || s > 0x7fffffff ? 1 : int(s);
}

namespace {

template <typename T>
size_t spectrum_of(std::span<const T> x, double scale, std::vector<std::complex<float>>* out) {
    out->clear();
    const size_t n = x.size();
    if (n < 2 || n > CAL_MAX_NPTS || !fft_length_ok(n) || !(scale > 0)) return 0;
    // The transform leaves n/2 + 1 pairs, so the buffer needs n + 2 floats: 2050 for 2048 samples.
    std::vector<float> b(n + 2);
    for (size_t i = 0; i < n; ++i) b[i] = float(double(x[i]) * scale);
    fast(b.data(), n);
    out->resize(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) (*out)[k] = {b[2 * k], b[2 * k + 1]};
    return out->size();
}

}  // namespace

size_t complex_sum_spectrum(std::span<const int32_t> sum, double sweeps,
                            std::vector<std::complex<float>>* out) {
    // Sweeps that are zero, negative or NaN become scale 0, which spectrum_of refuses.
    return spectrum_of(sum, sweeps > 0 ? 1.0 / sweeps : 0.0, out);
}

size_t complex_sample_spectrum(std::span<const int16_t> samples,
                               std::vector<std::complex<float>>* out) {
    return spectrum_of(samples, 1.0, out);
}
