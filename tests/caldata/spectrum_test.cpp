// Power spectra of response sums: levels of sines in dB SPL, zero padding,
// phase and refused inputs.
#include "caldata/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "caldata/mic_transfer.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr float ADSN = 3153612.0f;  // counts per volt for one sweep
constexpr float MPSN = 0.05f;       // V/Pa

// The sum of `sweeps` identical sweeps of a pressure a*cos(2 pi f t + phi)
// seen through the microphone and the A/D.
std::vector<int32_t> sine_sum(size_t npts, double rate, double f, double pascals, double phi,
                              int sweeps) {
    std::vector<int32_t> s(npts);
    for (size_t t = 0; t < npts; t++) {
        double p = pascals * std::cos(2 * PI * f * double(t) / rate + phi);
        s[t] = int32_t(std::lround(p * MPSN * ADSN * sweeps));
    }
    return s;
}

}  // namespace

TEST(ResponseSpectrum, SineOnABinReadsItsSoundPressureLevel) {
    g_mic = mic_transfer{};  // constant sensitivity
    struct Case { size_t npts; double rate; int bin; double db_spl; double phi; int sweeps; };
    const Case cases[] = {
        {2048, 32000, 64, 65.0, 0.0, 8},
        {4096, 48000, 100, 30.0, -PI / 2, 200},
        {1024, 22050, 7, 94.0, 1.0, 1},
    };
    for (const Case& c : cases) {
        double pascals = SPECTRUM_P0 * std::sqrt(2.0) * std::pow(10.0, c.db_spl / 20);
        double f = c.bin * c.rate / double(c.npts);
        auto sum = sine_sum(c.npts, c.rate, f, pascals, c.phi, c.sweeps);
        response_spectrum s;
        ASSERT_EQ(response_spectrum_of_sum(sum, c.sweeps, c.rate, ADSN, MPSN, &s), c.npts);
        EXPECT_NEAR(power_db(s.power[size_t(c.bin)]), c.db_spl, 0.01) << c.npts;
        EXPECT_NEAR(s.phase[size_t(c.bin)], c.phi, 1e-3) << c.npts;
        EXPECT_LT(power_db(s.power[size_t(c.bin) + 3]), c.db_spl - 80) << c.npts;
    }
}

TEST(ResponseSpectrum, ZeroPaddingKeepsTheEnergyOfTheSamples) {
    // 1500 samples pad to 2048; over the bins the powers add up to the mean
    // square pressure times 1500 / 2048.
    g_mic = mic_transfer{};
    const size_t npts = 1500;
    const double rate = 32000, pascals = 0.1;
    auto sum = sine_sum(npts, rate, 1234.5, pascals, 0.3, 4);
    response_spectrum s;
    ASSERT_EQ(response_spectrum_of_sum(sum, 4, rate, ADSN, MPSN, &s), 2048u);
    double total = 0, mean_square = 0;
    for (size_t k = 1; k < s.n / 2; k++) total += s.power[k];
    for (int32_t v : sum) {
        double p = v / 4.0 / ADSN / MPSN / SPECTRUM_P0;
        mean_square += p * p / npts;
    }
    EXPECT_NEAR(10 * std::log10(total), 10 * std::log10(mean_square * npts / 2048.0), 0.05);
}

TEST(ResponseSpectrum, UnusableInputsGiveNoSpectrum) {
    std::vector<int32_t> sum(64, 1);
    response_spectrum s;
    EXPECT_EQ(response_spectrum_of_sum(sum, 0, 32000, ADSN, MPSN, &s), 0u);
    EXPECT_EQ(response_spectrum_of_sum(sum, 1, 0, ADSN, MPSN, &s), 0u);
    EXPECT_EQ(response_spectrum_of_sum({}, 1, 32000, ADSN, MPSN, &s), 0u);
    EXPECT_TRUE(s.power.empty());
    EXPECT_EQ(power_db(0), SPECTRUM_FLOOR_DB);
    EXPECT_EQ(power_db(std::nan("")), SPECTRUM_FLOOR_DB);
    EXPECT_EQ(spectrum_weight(1000, 1024, 0, MPSN, nullptr), 0);
}

// One DFT term over the buffer's own length: the level of a tone with whole
// periods in any length, and the power bin itself for a power of two.
TEST(ResponseSpectrum, LevelAtAFrequencyOverTheBuffersOwnLength) {
    g_mic = mic_transfer{};
    struct Case { size_t npts; double rate; int periods; double db_spl; int sweeps; };
    const Case cases[] = {
        {2048, 32000, 64, 65.0, 16},
        {1000, 32000, 31, 65.0, 16},   // not a power of two: no padding loss
        {3000, 44100, 100, 40.0, 3},
    };
    for (const Case& c : cases) {
        const double f = c.periods * c.rate / double(c.npts);
        const std::vector<int32_t> s = sine_sum(c.npts, c.rate, f, std::sqrt(2.0) * 2e-5 * std::pow(10, c.db_spl / 20), 0.4, c.sweeps);
        EXPECT_NEAR(response_level_at(s, c.sweeps, c.rate, f, ADSN, MPSN), c.db_spl, 0.001) << c.npts;
        if (spectrum_length(c.npts) == c.npts) {
            response_spectrum r;
            ASSERT_EQ(response_spectrum_of_sum(s, c.sweeps, c.rate, ADSN, MPSN, &r), c.npts);
            EXPECT_NEAR(response_level_at(s, c.sweeps, c.rate, f, ADSN, MPSN), power_db(r.power[size_t(c.periods)]), 1e-3);
        }
    }
    const std::vector<int32_t> s = sine_sum(1000, 32000, 992, 1, 0, 1);
    EXPECT_EQ(response_level_at({}, 1, 32000, 992, ADSN, MPSN), SPECTRUM_FLOOR_DB);
    EXPECT_EQ(response_level_at(s, 0, 32000, 992, ADSN, MPSN), SPECTRUM_FLOOR_DB);
    EXPECT_EQ(response_level_at(s, 1, 32000, 992, 0, MPSN), SPECTRUM_FLOOR_DB);
    EXPECT_EQ(response_level_at(s, 1, 32000, NAN, ADSN, MPSN), SPECTRUM_FLOOR_DB);
}
