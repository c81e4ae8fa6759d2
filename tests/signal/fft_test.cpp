// Real FFT: naive DFT and NumPy references, layout cases, round trips and
// the fatal length check.
#include "signal/fft.h"

#include "tests/signal/helpers.h"

#include <cstdio>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

// "x2048.f32": the scratch files exchanged with NumPy.
std::string numbered(const char* stem, std::size_t n, const char* ext) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%zu.%s", stem, n, ext);
    return name;
}

// Float pass mark against a double reference: 100 dB signal to error.
constexpr double PASS_DB = 100.0;

std::vector<float> random_signal(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n + 2, 0.0f);
    for (std::size_t i = 0; i < n; ++i) x[i] = d(gen);
    return x;
}

// n + 2 values in the spectrum layout, computed directly in double.
std::vector<double> naive_dft(const std::vector<float>& x, std::size_t n)
{
    std::vector<double> X(n + 2, 0.0);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t) {
            double a = -2.0 * M_PI * double((k * t) % n) / double(n);
            re += x[t] * std::cos(a);
            im += x[t] * std::sin(a);
        }
        X[2 * k] = re;
        X[2 * k + 1] = im;
    }
    return X;
}

// Every code path (scalar, SSE2, AVX2 where the processor has it) against
// the naive DFT, and the round trip.
TEST(Fft, MatchesNaiveDftAndRoundTrips)
{
    for (std::size_t n = 2; n <= 4096; n *= 2) {
        std::vector<float> x = random_signal(n, unsigned(n));
        const std::vector<double> want = naive_dft(x, n);
        for (int simd : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " simd " << simd);
            const int before = fft_set_simd(simd);
            std::vector<float> b = x;
            fast(b.data(), n);
            EXPECT_GT(testutil::snr_db(want, b, n + 2), PASS_DB);
            EXPECT_EQ(b[1], 0.0f);
            EXPECT_EQ(b[n + 1], 0.0f);
            fsst(b.data(), n);
            EXPECT_GT(testutil::snr_db(x, b, n), PASS_DB);
            fft_set_simd(before);
        }
    }
}

// Round trips at the lengths too large for the naive DFT, including lengths
// beyond the twiddle tables (2^17, 2^18).
TEST(Fft, RoundTripLargeLengths)
{
    for (std::size_t n : {8192u, 65536u, 131072u, 262144u}) {
        SCOPED_TRACE(n);
        std::vector<float> x = random_signal(n, 7);
        std::vector<float> b = x;
        fast(b.data(), n);
        fsst(b.data(), n);
        EXPECT_GT(testutil::snr_db(x, b, n), PASS_DB - 10);
    }
}

TEST(Fft, SpectrumLayoutCases)
{
    // Constant 1 of length 8: only DC, 8.
    std::vector<float> b(10, 0.0f);
    for (int i = 0; i < 8; ++i) b[i] = 1.0f;
    fast(b.data(), 8);
    EXPECT_FLOAT_EQ(b[0], 8.0f);
    for (int i = 1; i < 10; ++i) EXPECT_NEAR(b[i], 0.0f, 1e-6) << i;
    fsst(b.data(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(b[i], 1.0f, 1e-6) << i;

    // Length 2: (x0 + x1, 0, x0 - x1, 0).
    float two[4] = {3.0f, 1.0f, 99.0f, 99.0f};
    fast(two, 2);
    EXPECT_FLOAT_EQ(two[0], 4.0f);
    EXPECT_FLOAT_EQ(two[1], 0.0f);
    EXPECT_FLOAT_EQ(two[2], 2.0f);
    EXPECT_FLOAT_EQ(two[3], 0.0f);
    fsst(two, 2);
    EXPECT_FLOAT_EQ(two[0], 3.0f);
    EXPECT_FLOAT_EQ(two[1], 1.0f);

    // Cosine at harmonic k: b[2k] = n/2; sine: b[2k+1] = -n/2; every other
    // element near 0.  Includes k = n/2 for the cosine (value n there).
    struct tone { std::size_t n, k; bool sine; };
    for (tone t : {tone{16, 1, false}, tone{16, 3, true}, tone{1024, 100, false}, tone{1024, 511, true},
                   tone{4096, 2047, false}, tone{64, 32, false}}) {
        SCOPED_TRACE(testing::Message() << "n=" << t.n << " k=" << t.k << " sine=" << t.sine);
        std::vector<float> x(t.n + 2, 0.0f);
        for (std::size_t i = 0; i < t.n; ++i) {
            double a = 2.0 * M_PI * double(t.k * i % t.n) / double(t.n);
            x[i] = float(t.sine ? std::sin(a) : std::cos(a));
        }
        fast(x.data(), t.n);
        double tol = 1e-5 * double(t.n);
        for (std::size_t i = 0; i < t.n + 2; ++i) {
            double want = 0.0;
            if (!t.sine && i == 2 * t.k) want = (2 * t.k == t.n) ? double(t.n) : double(t.n) / 2;
            if (t.sine && i == 2 * t.k + 1) want = -double(t.n) / 2;
            EXPECT_NEAR(x[i], want, tol) << "element " << i;
        }
    }
}

TEST(FftDeathTest, NonPowerOfTwoEndsProgram)
{
    std::vector<float> b(64, 0.0f);
    for (std::size_t n : {0u, 1u, 6u, 12u, 48u}) {
        SCOPED_TRACE(n);
        EXPECT_EXIT(fast(b.data(), n), testing::ExitedWithCode(1), "^fast: n is not a power of two\n$");
        EXPECT_EXIT(fsst(b.data(), n), testing::ExitedWithCode(1), "^fsst: n is not a power of two\n$");
    }
    EXPECT_EQ(fft_length_ok(std::size_t(1) << 31), 1);
    EXPECT_EQ(fft_length_ok((std::size_t(1) << 32)), 0);
    EXPECT_EQ(fft_length_ok(3u << 10), 0);
}

// Independent check against NumPy: rfft of random data, and irfft of a random
// spectrum whose imaginary DC and n/2 parts hold garbage that fsst ignores.
TEST(Fft, AgreesWithNumpy)
{
    testutil::temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const char* script = R"PY(
import sys, numpy as np
d = sys.argv[1]
for n in map(int, sys.argv[2:]):
    x = np.fromfile(f"{d}/x{n}.f32", dtype=np.float32).astype(np.float64)
    X = np.fft.rfft(x)
    out = np.empty(n + 2); out[0::2] = X.real; out[1::2] = X.imag
    out.tofile(f"{d}/X{n}.f64")
    S = np.fromfile(f"{d}/s{n}.f32", dtype=np.float32).astype(np.float64)
    spectrum = S[0::2] + 1j * S[1::2]
    spectrum[0] = spectrum[0].real; spectrum[-1] = spectrum[-1].real
    np.fft.irfft(spectrum, n).tofile(f"{d}/y{n}.f64")
)PY";
    const std::vector<std::size_t> sizes = {2, 4, 32, 2048, 8192, 65536};
    std::string args = "'";
    args += dir.path;
    args += "'";
    for (std::size_t n : sizes) {
        std::vector<float> x = random_signal(n, unsigned(3 * n + 1));
        x.resize(n);
        ASSERT_TRUE(testutil::write_raw(dir.file(numbered("x", n, "f32")), x));
        std::vector<float> s = random_signal(n, unsigned(5 * n + 2));  // n + 2 values
        std::mt19937 gen(11);
        s[n] = std::uniform_real_distribution<float>(-1, 1)(gen);
        s[1] = 123.0f;      // ignored by fsst
        s[n + 1] = -77.0f;  // ignored by fsst
        ASSERT_TRUE(testutil::write_raw(dir.file(numbered("s", n, "f32")), s));
        args += ' ';
        args += std::to_string(n);
    }
    ASSERT_EQ(testutil::run_python(dir, script, args), 0);
    for (std::size_t n : sizes) {
        SCOPED_TRACE(n);
        std::vector<float> b = testutil::read_raw<float>(dir.file(numbered("x", n, "f32")));
        b.resize(n + 2);
        fast(b.data(), n);
        auto want = testutil::read_raw<double>(dir.file(numbered("X", n, "f64")));
        ASSERT_EQ(want.size(), n + 2);
        EXPECT_GT(testutil::snr_db(want, b, n + 2), PASS_DB);

        std::vector<float> s = testutil::read_raw<float>(dir.file(numbered("s", n, "f32")));
        fsst(s.data(), n);
        auto y = testutil::read_raw<double>(dir.file(numbered("y", n, "f64")));
        ASSERT_EQ(y.size(), n);
        EXPECT_GT(testutil::snr_db(y, s, n), PASS_DB);
    }
}

}  // namespace
