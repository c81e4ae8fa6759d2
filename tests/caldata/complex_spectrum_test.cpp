// Complex spectra of response sums and stimuli: the per-sweep average of a
// known sine against a direct DFT, the lengths refused, the summed sweep count.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "caldata/complex_spectrum.h"

// Feeds signals with known transforms to the spectrum functions and checks the n / 2 + 1 bins they
// return. A cosine summed over 24 sweeps must come back divided by the sweep count, with amplitude
// and phase intact; a unit sample must come back unscaled. Refused input must return zero and
// leave an empty vector.
TEST(ComplexSpectrum, PerSweepAverageOfASineMatchesADirectDft) {
    const size_t n = 256, k0 = 19;
    const double sweeps = 24;
    std::vector<int32_t> sum(n);
    for (size_t t = 0; t < n; ++t)
        sum[t] = int32_t(std::lround(sweeps * 1000 * std::cos(2 * std::numbers::pi * double(k0 * t) / n + 0.3)));
    std::vector<std::complex<float>> x;
    ASSERT_EQ(complex_sum_spectrum(sum, sweeps, &x), n / 2 + 1);
    for (size_t k : {size_t(0), size_t(7), k0, n / 2}) {
        std::complex<double> want = 0;
        for (size_t t = 0; t < n; ++t)
            want += double(sum[t]) / sweeps * std::polar(1.0, -2 * std::numbers::pi * double((k * t) % n) / n);
        EXPECT_LT(std::abs(std::complex<double>(x[k]) - want), 1e-3 * 1000 * n) << k;
    }
    // A cosine of amplitude 1000 puts half of it, times n, in its own bin: 500 * 256 = 128000.
    EXPECT_NEAR(std::abs(x[k0]), 1000.0 * n / 2, 0.5);
    EXPECT_NEAR(std::arg(x[k0]), 0.3, 1e-4);

    std::vector<int16_t> stim(n, 0);
    stim[0] = 1;
    ASSERT_EQ(complex_sample_spectrum(stim, &x), n / 2 + 1);
    EXPECT_EQ(x[5], std::complex<float>(1, 0));
}

TEST(ComplexSpectrum, RefusesWhatItCannotTransform) {
    // Starts with one value, so the first refused call has something to clear.
    std::vector<std::complex<float>> x{1};
    struct c { size_t n; double sweeps; } cases[] = {{0, 1}, {1, 1}, {1000, 1}, {1024, 0}, {1024, -2},
                                                     {CAL_MAX_NPTS * 2, 1}};
    for (const c& k : cases) {
        std::vector<int32_t> sum(k.n, 1);
        EXPECT_EQ(complex_sum_spectrum(sum, k.sweeps, &x), 0u) << k.n << " " << k.sweeps;
        EXPECT_TRUE(x.empty());
    }
    cal_record r;
    r.reps = 16;
    r.sets = 3;
    // 16 * 3 = 48, doubled to 96; with reps at zero or below the result is 1, still usable as a
    // divisor.
    EXPECT_EQ(calibration_summed_sweeps(r), 96);
    r.reps = 0;
    EXPECT_EQ(calibration_summed_sweeps(r), 1);
    r.reps = -4;
    EXPECT_EQ(calibration_summed_sweeps(r), 1);
}
