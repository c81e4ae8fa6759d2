// Filter design against the Bessel polynomials, closed forms and SciPy;
// periodic Butterworth filtering; int32 <-> float conversions.
#include "signal/filter.h"

#include "tests/signal/helpers.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <sstream>
#include <type_traits>
#include <vector>

namespace {

using cd = std::complex<double>;

// H(e^{i 2 pi f}) of float or double coefficients, evaluated in double.
template <class T>
cd response(const std::vector<T>& b, const std::vector<T>& a, double f)
{
    cd z1 = std::polar(1.0, -2.0 * M_PI * f), zk = 1.0, nb = 0.0, na = 0.0;
    for (std::size_t k = 0; k < b.size(); ++k, zk *= z1) {
        nb += double(b[k]) * zk;
        na += double(a[k]) * zk;
    }
    return nb / na;
}

// Schur-Cohn step-down: every root of a[0] + a[1] z^-1 + ... inside the unit
// circle exactly when every reflection coefficient has magnitude below 1.
template <class T>
bool stable(const std::vector<T>& af)
{
    std::vector<double> a(af.begin(), af.end());
    for (double& v : a) v /= double(af[0]);
    for (std::size_t m = a.size() - 1; m >= 1; --m) {
        double k = a[m];
        if (!(std::fabs(k) < 1.0)) return false;
        std::vector<double> next(m);
        for (std::size_t i = 0; i < m; ++i) next[i] = (a[i] - k * a[m - i]) / (1.0 - k * k);
        a = next;
    }
    return true;
}

struct design_case {
    int family, order, kind;
    double x1, x2;
};

// The float interface (design_butterworth / design_bessel) or the double one.
template <class T>
int run_design(const design_case& c, std::vector<T>& b, std::vector<T>& a)
{
    std::size_t len = std::size_t((c.kind >= FILTER_BANDPASS ? 2 : 1) * std::max(c.order, 0) + 1);
    b.assign(len, T(0));
    a.assign(len, T(0));
    filter_cutoffs fc{c.x1, c.x2};
    if constexpr (std::is_same_v<T, double>)
        return design_filter(c.family, fc, b.data(), a.data(), c.order, c.kind);
    else
        return c.family == DESIGN_BESSEL ? design_bessel(fc, b.data(), a.data(), c.order, c.kind)
                                         : design_butterworth(fc, b.data(), a.data(), c.order, c.kind);
}

// Each prototype row against its polynomial: the product of (s - p) over the
// row's poles and their conjugates equals theta_n(g s) / g^n, theta_n the
// reverse Bessel polynomial and g = theta_n(0)^(1/n).
TEST(FilterDesign, BesselRowsAreScaledBesselPolynomialRoots)
{
    for (int n = 1; n <= BESSEL_MAX_ORDER; ++n) {
        SCOPED_TRACE(n);
        double poles[BESSEL_MAX_ORDER];
        ASSERT_EQ(prototype_poles(DESIGN_BESSEL, n, poles), 0);
        std::vector<cd> roots;
        for (int i = 0; i < n / 2; ++i) {
            EXPECT_GT(poles[2 * i + 1], 0.0);
            if (i > 0) {
                EXPECT_LT(poles[2 * i + 1], poles[2 * i - 1]);  // largest imaginary first
            }
            roots.push_back({poles[2 * i], poles[2 * i + 1]});
            roots.push_back({poles[2 * i], -poles[2 * i + 1]});
        }
        if (n & 1) roots.push_back({poles[n - 1], 0.0});
        std::vector<cd> p = {1.0};  // ascending powers
        for (cd r : roots) {
            std::vector<cd> q(p.size() + 1, 0.0);
            for (std::size_t i = 0; i < p.size(); ++i) {
                q[i + 1] += p[i];
                q[i] -= r * p[i];
            }
            p = q;
        }
        // theta_n coefficients a_k = (2n-k)! / (2^(n-k) k! (n-k)!) in long double.
        std::vector<long double> a(n + 1);
        for (int k = 0; k <= n; ++k) {
            long double v = 1.0L;
            for (int j = n + 1; j <= 2 * n - k; ++j) v *= j;  // (2n-k)! / n!
            for (int j = 2; j <= k; ++j) v /= j;
            long double nf_over_nk = 1.0L;
            for (int j = n - k + 1; j <= n; ++j) nf_over_nk *= j;  // n! / (n-k)!
            v *= nf_over_nk;
            v /= std::pow(2.0L, n - k);
            a[k] = v;
        }
        long double g = std::pow(a[0], 1.0L / n);
        for (int k = 0; k <= n; ++k) {
            double want = double(a[k] * std::pow(g, (long double)(k - n)));
            EXPECT_NEAR(p[k].real(), want, 2e-8 * std::max(1.0, std::fabs(want))) << "coefficient " << k;
            EXPECT_NEAR(p[k].imag(), 0.0, 1e-9);
        }
    }
    // The rows as published.
    double p4[4];
    ASSERT_EQ(prototype_poles(DESIGN_BESSEL, 4, p4), 0);
    EXPECT_DOUBLE_EQ(p4[0], -0.657211172);
    EXPECT_DOUBLE_EQ(p4[1], 0.830161435);
    EXPECT_DOUBLE_EQ(p4[2], -0.904758797);
    EXPECT_DOUBLE_EQ(p4[3], 0.270918733);
    double p0[1];
    EXPECT_EQ(prototype_poles(DESIGN_BESSEL, 17, p0), -1);
    EXPECT_EQ(prototype_poles(DESIGN_BESSEL, 0, p0), -1);
}

// -3 dB at the requested cutoff.  The double form holds it to 0.01 dB over
// the rows below; the float form to 0.005 dB where its coefficients are well
// conditioned (low orders, or cutoffs away from 0 and 0.5).
TEST(FilterDesign, ButterworthIsThreeDbDownAtTheRequestedCutoff)
{
    struct row { bool as_float; int max_order; std::vector<double> xs; double tol_db; };
    const std::vector<double> all = {0.002, 0.005, 0.01, 0.05, 0.1, 0.25, 0.4, 0.45};
    for (const row& r : {row{false, 5, all, 0.01}, row{false, 16, {0.05, 0.1, 0.25, 0.4, 0.45}, 0.01},
                         row{true, 2, all, 0.005}, row{true, 6, {0.1, 0.25, 0.4}, 0.005}})
        for (int kind : {FILTER_LOWPASS, FILTER_HIGHPASS})
            for (int order = 1; order <= r.max_order; ++order)
                for (double x : r.xs) {
                    SCOPED_TRACE(testing::Message() << (r.as_float ? "float" : "double") << " kind " << kind
                                                    << " order " << order << " x " << x);
                    design_case c{DESIGN_BUTTERWORTH, order, kind, x, 0};
                    double db;
                    if (r.as_float) {
                        std::vector<float> b, a;
                        ASSERT_EQ(run_design(c, b, a), order);
                        db = 20.0 * std::log10(std::abs(response(b, a, x)));
                    } else {
                        std::vector<double> b, a;
                        ASSERT_EQ(run_design(c, b, a), order);
                        db = 20.0 * std::log10(std::abs(response(b, a, x)));
                    }
                    EXPECT_NEAR(db, -10.0 * std::log10(2.0), r.tol_db);
                }
}

// Every design handed out is stable as stored; low-pass designs have
// Σb/Σa = 1 and a zero at half the rate, high-pass designs unity gain at half
// the rate and a zero at DC, band-stop designs pass both ends.  Designs the
// stored form cannot hold are refused, never handed out; low orders (and
// orders up to `must_mid` in the middle of the band) are always designed.
// Tolerances: what a design handed out promises at its ends, in either
// form: the normalised end of a low-pass or high-pass exactly (to rounding),
// other pass ends within the 0.5 dB accuracy limit (6 %), stop ends below
// -40 dB.  The accuracy inside the well-conditioned range is checked against
// SciPy and the closed-form -3 dB point above.
template <class T>
void check_edges_and_stability(int must_lphp, int must_band, int must_mid)
{
    const bool is_float = std::is_same_v<T, float>;
    const double gain_tol = 0.06, zero_tol = 1e-2;
    int refused = 0;
    for (int family : {DESIGN_BUTTERWORTH, DESIGN_BESSEL})
        for (int order = 1; order <= 16; ++order)
            for (int kind = FILTER_LOWPASS; kind <= FILTER_BANDSTOP; ++kind)
                for (double x : {0.002, 0.01, 0.05, 0.1, 0.2, 0.35}) {
                    const bool band = kind >= FILTER_BANDPASS;
                    design_case c{family, order, kind, x, band ? std::min(0.45, x * 4) : 0};
                    SCOPED_TRACE(testing::Message() << (is_float ? "float" : "double") << " family " << family
                                                    << " order " << order << " kind " << kind << " x " << x);
                    std::vector<T> b, a;
                    int got = run_design(c, b, a);
                    if (order <= (band ? must_band : must_lphp) || (!band && order <= must_mid && x >= 0.05 && x <= 0.2)) {
                        ASSERT_EQ(got, order);
                    }
                    if (got == 0) {
                        ++refused;
                        continue;
                    }
                    ASSERT_EQ(got, order);
                    EXPECT_EQ(a[0], T(1));
                    EXPECT_TRUE(stable(a));
                    if (kind == FILTER_LOWPASS) {
                        double sb = 0, sa = 0;
                        for (std::size_t j = 0; j < b.size(); ++j) sb += b[j], sa += a[j];
                        EXPECT_NEAR(sb / sa, 1.0, 1e-3);  // the sums cancel: 1e-3 is the evaluation's own limit
                        EXPECT_NEAR(std::abs(response(b, a, 0.5)), 0.0, zero_tol);
                    }
                    if (kind == FILTER_HIGHPASS) {
                        EXPECT_NEAR(std::abs(response(b, a, 0.5)), 1.0, 1e-3);
                        EXPECT_NEAR(std::abs(response(b, a, 0.0)), 0.0, zero_tol);
                    }
                    if (kind == FILTER_BANDPASS) {
                        EXPECT_NEAR(std::abs(response(b, a, 0.0)), 0.0, zero_tol);
                        EXPECT_NEAR(std::abs(response(b, a, 0.5)), 0.0, zero_tol);
                    }
                    if (kind == FILTER_BANDSTOP) {
                        EXPECT_NEAR(std::abs(response(b, a, 0.0)), 1.0, gain_tol);
                        EXPECT_NEAR(std::abs(response(b, a, 0.5)), 1.0, gain_tol);
                    }
                }
    // The grid reaches past what the stored form can hold.
    EXPECT_GT(refused, 0);
}

TEST(FilterDesign, EdgeGainsAndStabilityFloat) { check_edges_and_stability<float>(2, 1, 6); }
TEST(FilterDesign, EdgeGainsAndStabilityDouble) { check_edges_and_stability<double>(5, 2, 8); }

TEST(FilterDesign, RefusedDesignsLeaveCoefficientsAlone)
{
    for (design_case c : {design_case{DESIGN_BESSEL, 3, FILTER_HIGHPASS, 0.001, 0},
                          design_case{DESIGN_BESSEL, 17, FILTER_LOWPASS, 0.1, 0},
                          design_case{DESIGN_BUTTERWORTH, 0, FILTER_LOWPASS, 0.1, 0},
                          design_case{DESIGN_BUTTERWORTH, 2, FILTER_LOWPASS, 5e-7, 0},
                          design_case{DESIGN_BUTTERWORTH, 2, FILTER_LOWPASS, 0.5, 0},
                          design_case{DESIGN_BUTTERWORTH, 2, FILTER_BANDPASS, 0.2, 0.1},
                          design_case{DESIGN_BUTTERWORTH, 2, 4, 0.2, 0}}) {
        SCOPED_TRACE(testing::Message() << c.family << " " << c.order << " " << c.kind << " " << c.x1);
        std::vector<float> b(40, 7.0f), a(40, 7.0f);
        filter_cutoffs fc{c.x1, c.x2};
        int got = c.family == DESIGN_BESSEL ? design_bessel(fc, b.data(), a.data(), c.order, c.kind)
                                            : design_butterworth(fc, b.data(), a.data(), c.order, c.kind);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(b[0], 7.0f);
        EXPECT_EQ(a[0], 7.0f);
    }
    // x = 0.001 is below the Bessel limit but a Butterworth is designed.
    std::vector<float> b, a;
    EXPECT_EQ(run_design({DESIGN_BUTTERWORTH, 2, FILTER_HIGHPASS, 0.001, 0}, b, a), 2);
    EXPECT_EQ(run_design({DESIGN_BESSEL, 2, FILTER_HIGHPASS, 0.001, 0}, b, a), 0);
}

// Magnitude responses against SciPy.  Butterworth low/high-pass: scipy's
// butter(n, 2x).  Bessel low-pass: bessel(n, 2x, norm="phase"), the norm
// whose asymptote is the Butterworth one.  Bessel high-pass: the low-pass
// denominator with n zeros at z = 1, unity gain at half the rate.  Band kinds:
// the cascade (band-pass) or sum (band-stop) of SciPy's high- and low-pass.
TEST(FilterDesign, MagnitudeMatchesScipy)
{
    // The last column is the float form's tolerance: 0.05 dB where its
    // coefficients are well conditioned, its 0.5 dB limit where they are not.
    struct scipy_case { design_case c; double float_db; };
    const std::vector<scipy_case> cases = {
        {{DESIGN_BUTTERWORTH, 2, FILTER_LOWPASS, 0.1, 0}, 0.05},
        {{DESIGN_BUTTERWORTH, 6, FILTER_LOWPASS, 0.03, 0}, 0.5},
        {{DESIGN_BUTTERWORTH, 3, FILTER_HIGHPASS, 0.01, 0}, 0.05},
        {{DESIGN_BUTTERWORTH, 6, FILTER_HIGHPASS, 0.2, 0}, 0.05},
        {{DESIGN_BESSEL, 1, FILTER_LOWPASS, 0.05, 0}, 0.05},
        {{DESIGN_BESSEL, 4, FILTER_LOWPASS, 0.05, 0}, 0.05},
        {{DESIGN_BESSEL, 9, FILTER_LOWPASS, 0.1, 0}, 0.05},
        {{DESIGN_BESSEL, 16, FILTER_LOWPASS, 0.2, 0}, 0.05},
        {{DESIGN_BESSEL, 3, FILTER_HIGHPASS, 0.005, 0}, 0.05},
        {{DESIGN_BESSEL, 8, FILTER_HIGHPASS, 0.1, 0}, 0.05},
        {{DESIGN_BUTTERWORTH, 2, FILTER_BANDPASS, 0.05, 0.2}, 0.05},
        {{DESIGN_BESSEL, 3, FILTER_BANDPASS, 0.02, 0.3}, 0.05},
        {{DESIGN_BUTTERWORTH, 3, FILTER_BANDSTOP, 0.05, 0.2}, 0.05},
        {{DESIGN_BESSEL, 2, FILTER_BANDSTOP, 0.1, 0.25}, 0.05},
        {{DESIGN_BESSEL, 3, FILTER_HIGHPASS, 100.0 / 48000, 0}, 0.1},  // the engine's response filter
    };
    const char* script = R"PY(
import sys, numpy as np
from scipy import signal
f = np.linspace(0.0, 0.5, 257)
w = 2 * np.pi * f
def lp_hp(fam, n, x, kind):
    if fam == 0:
        return signal.butter(n, 2 * x, 'low' if kind == 0 else 'high')
    b, a = signal.bessel(n, 2 * x, 'low', norm='phase')
    if kind == 0:
        return b, a
    b = np.poly1d([1.0, -1.0]) ** n
    b = b.coeffs
    s = (-1.0) ** np.arange(len(a))
    b = b / (np.sum(b * s) / np.sum(a * s))
    return b, a
def resp(b, a):
    return signal.freqz(b, a, worN=w)[1]
for line in sys.stdin:
    fam, n, kind, x1, x2 = line.split()
    fam, n, kind, x1, x2 = int(fam), int(n), int(kind), float(x1), float(x2)
    if kind < 2:
        h = resp(*lp_hp(fam, n, x1, kind))
    elif kind == 2:
        h = resp(*lp_hp(fam, n, x1, 1)) * resp(*lp_hp(fam, n, x2, 0))
    else:
        h = resp(*lp_hp(fam, n, x1, 0)) + resp(*lp_hp(fam, n, x2, 1))
    print(" ".join("%.12g" % v for v in np.abs(h)))
)PY";
    testutil::temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    {
        std::ofstream in(dir.file("cases.txt"));
        in.precision(17);
        for (const auto& sc : cases) in << sc.c.family << " " << sc.c.order << " " << sc.c.kind << " " << sc.c.x1 << " " << sc.c.x2 << "\n";
    }
    std::string out;
    ASSERT_EQ(testutil::run_python(dir, script, "< '" + dir.file("cases.txt") + "'", &out), 0);
    std::istringstream lines(out);
    for (const auto& sc : cases) {
        const design_case& c = sc.c;
        SCOPED_TRACE(testing::Message() << "family " << c.family << " order " << c.order << " kind " << c.kind
                                        << " x " << c.x1 << "," << c.x2);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream vals(line);
        std::vector<double> want(257);
        for (double& v : want) ASSERT_TRUE(vals >> v);
        std::vector<double> bd, ad;
        std::vector<float> bf, af;
        ASSERT_EQ(run_design(c, bd, ad), c.order);
        ASSERT_EQ(run_design(c, bf, af), c.order);
        // Double: 0.001 dB where the response is above -60 dB, 1e-6 below.
        // Float: the case's tolerance and 1e-3 (rounding of the coefficients).
        for (int i = 0; i <= 256; ++i) {
            double f = 0.5 * i / 256.0;
            double gd = std::abs(response(bd, ad, f)), gf = std::abs(response(bf, af, f));
            if (want[i] > 1e-3) {
                EXPECT_NEAR(20 * std::log10(gd / want[i]), 0.0, 0.001) << "double, f = " << f;
                EXPECT_NEAR(20 * std::log10(gf / want[i]), 0.0, sc.float_db) << "float, f = " << f;
            } else {
                EXPECT_NEAR(gd, want[i], 1e-6) << "double, f = " << f;
                EXPECT_NEAR(gf, want[i], 1e-3) << "float, f = " << f;
            }
        }
    }
}

// One period of a tone on an FFT bin keeps its shape and is scaled by the
// Butterworth magnitude; constants pass the low-pass and vanish in the high-pass.
TEST(PeriodicButterworth, TonesAndConstants)
{
    const std::size_t L = 1024;
    for (int highpass : {0, 1})
        for (int order = 1; order <= 7; ++order)
            for (int bin : {20, 51, 200}) {
                const double v = 51.0 / L;  // the cutoff sits on bin 51
                SCOPED_TRACE(testing::Message() << "hp " << highpass << " order " << order << " bin " << bin);
                std::vector<float> y(L);
                for (std::size_t k = 0; k < L; ++k) y[k] = float(std::cos(2 * M_PI * double(bin * k) / L));
                periodic_butterworth(y.data(), L, order, highpass, v);
                double re = 0, im = 0;
                for (std::size_t k = 0; k < L; ++k) {
                    re += y[k] * std::cos(2 * M_PI * double(bin * k) / L);
                    im += y[k] * std::sin(2 * M_PI * double(bin * k) / L);
                }
                double gain = 2.0 * std::hypot(re, im) / L;
                double r = std::tan(M_PI * double(bin) / L) / std::tan(M_PI * v);
                double want = highpass ? 1.0 / std::sqrt(1.0 + std::pow(r, -2.0 * order))
                                       : 1.0 / std::sqrt(1.0 + std::pow(r, 2.0 * order));
                EXPECT_NEAR(gain, want, 1e-4);
                if (bin == 51) {
                    EXPECT_NEAR(gain, M_SQRT1_2, 1e-4);
                }
            }
    for (int highpass : {0, 1})
        for (int order : {2, 3, 6}) {
            std::vector<float> y(512, 1000.0f);
            periodic_butterworth(y.data(), y.size(), order, highpass, 0.02);
            for (std::size_t k = 0; k < y.size(); ++k)
                ASSERT_NEAR(y[k], highpass ? 0.0f : 1000.0f, 0.01f) << "hp " << highpass << " order " << order << " k " << k;
        }
    // No filter: order 0 or a cutoff outside (0, 0.5).
    for (double v : {0.0, -0.1, 0.5}) {
        std::vector<float> y = {1.0f, -2.0f, 3.0f};
        periodic_butterworth(y.data(), y.size(), 4, 1, v);
        EXPECT_EQ(y, (std::vector<float>{1.0f, -2.0f, 3.0f}));
    }
}

TEST(Conversions, IntFloatInPlace)
{
    std::vector<int32_t> buf = {0, 1, -1, 123456, -7654321, 16777216, INT32_MAX, INT32_MIN};
    std::vector<int32_t> orig = buf;
    to_float(buf.data(), buf.size());
    for (std::size_t i = 0; i < buf.size(); ++i) {
        float f;
        std::memcpy(&f, &buf[i], 4);
        EXPECT_EQ(f, float(orig[i])) << i;
    }
    to_int(buf.data(), buf.size());
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(buf[i], orig[i]) << i;
    EXPECT_EQ(buf[6], INT32_MAX);  // 2^31 as float saturates
    EXPECT_EQ(buf[7], INT32_MIN);

    std::vector<float> f = {2.9f, -2.9f, 0.5f, -0.5f, NAN, 1e20f, -1e20f};
    to_int(f.data(), f.size());
    std::vector<int32_t> got(f.size());
    std::memcpy(got.data(), f.data(), f.size() * 4);
    EXPECT_EQ(got, (std::vector<int32_t>{2, -2, 0, 0, 0, INT32_MAX, INT32_MIN}));
}

}  // namespace
