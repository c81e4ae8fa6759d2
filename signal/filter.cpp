// Filter design, periodic Butterworth filtering and buffer conversions.
//
// [SECTION] prototype poles
// [SECTION] bilinear design of low-pass and high-pass kinds
// [SECTION] band kinds
// [SECTION] periodic Butterworth filter
// [SECTION] int32 <-> float conversions
#include "signal/filter.h"

#include <cmath>
#include <complex>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// ---- [SECTION] prototype poles ---------------------------------------------
// Roots of the reverse Bessel polynomial of each order, scaled so that the
// product of their magnitudes is 1; layout as prototype_poles().  Generated
// by scripts/bessel_poles.py.
const double BESSEL_POLES[BESSEL_MAX_ORDER][BESSEL_MAX_ORDER] = {
    {-1.000000000},
    {-0.866025404, 0.500000000},
    {-0.745640386, 0.711366625, -0.941600027},
    {-0.657211172, 0.830161435, -0.904758797, 0.270918733},
    {-0.590575945, 0.907206756, -0.851553619, 0.442717464, -0.926442077},
    {-0.538552682, 0.961687688, -0.799654186, 0.562171735, -0.909390683, 0.185696440},
    {-0.496691726, 1.002508508, -0.752735543, 0.650469631, -0.880002934, 0.321665276, -0.919487156},
    {-0.462174041, 1.034388681, -0.711138181, 0.718651731, -0.847325080, 0.425901754, -0.909683155, 0.141243798},
    {-0.433141556, 1.060073670, -0.674362269, 0.773054621, -0.814802111, 0.508581569, -0.891121702, 0.252658093, -0.915495780},
    {-0.408322073, 1.081274843, -0.641751387, 0.817583617, -0.783769441, 0.575914754, -0.868845964, 0.343000823, -0.909134732, 0.113958314},
    {-0.386814951, 1.099117467, -0.612687155, 0.854781389, -0.754693893, 0.631915005, -0.845304401, 0.417869692, -0.896365671, 0.208048038, -0.912906724},
    {-0.367964009, 1.114373576, -0.586636932, 0.886377275, -0.727668162, 0.679296118, -0.821729694, 0.481021212, -0.880253434, 0.287177950, -0.908447823, 0.095506365},
    {-0.351279232, 1.127591548, -0.563155984, 0.913590034, -0.702623468, 0.719961189, -0.798746069, 0.535075212, -0.862509420, 0.354741373, -0.899131467, 0.176834296, -0.911091467},
    {-0.336386822, 1.139172298, -0.541876678, 0.937304368, -0.679425643, 0.755285731, -0.776659139, 0.581917068, -0.844119916, 0.413165383, -0.886950667, 0.247007918, -0.907793214, 0.082196399},
    {-0.322996306, 1.149416155, -0.522495407, 0.958178726, -0.657919659, 0.786289550, -0.755602717, 0.622939636, -0.825663145, 0.464234875, -0.873126462, 0.308235247, -0.900698169, 0.153768120, -0.909748237},
    {-0.310878276, 1.158552841, -0.504760644, 0.976713748, -0.637950251, 0.813745354, -0.735616631, 0.659195088, -0.807479029, 0.509293376, -0.858426424, 0.362169725, -0.891172307, 0.216708968, -0.907209959, 0.072142111},
};

// Largest order that fits the design's fixed working arrays.
constexpr int MAX_ORDER = 64;

using poly = std::vector<double>;

poly multiply(const poly& p, const poly& q)
{
    poly r(p.size() + q.size() - 1, 0.0);
    for (std::size_t i = 0; i < p.size(); ++i)
        for (std::size_t j = 0; j < q.size(); ++j) r[i + j] += p[i] * q[j];
    return r;
}

poly add(const poly& p, const poly& q)
{
    poly r(std::max(p.size(), q.size()), 0.0);
    for (std::size_t i = 0; i < p.size(); ++i) r[i] += p[i];
    for (std::size_t i = 0; i < q.size(); ++i) r[i] += q[i];
    return r;
}

// ---- [SECTION] bilinear design of low-pass and high-pass kinds -----------
// Poles scaled by W = tan(pi x): with s = (1 - z^-1)/(1 + z^-1) the analog
// frequency W maps to x * sample rate exactly.  The high-pass keeps the
// low-pass denominator and moves the zeros from z = -1 to z = 1; for a
// Butterworth prototype that is the exact Butterworth high-pass.

// One low-pass or high-pass design kept as its first- and second-order
// factors, so that its response can be evaluated without the rounding of
// the expanded polynomials.
struct factored {
    std::vector<poly> nf, df;
    bool highpass = false;
};

factored design_one(const double* poles, int order, double x, int highpass)
{
    const double w = std::tan(M_PI * x);
    factored f;
    f.highpass = highpass != 0;
    const int pairs = order / 2;
    for (int i = 0; i < pairs; ++i) {
        double p = poles[2 * i] * w, q = poles[2 * i + 1] * w;
        double c = p * p + q * q;
        f.df.push_back({1.0 - 2.0 * p + c, 2.0 * (c - 1.0), 1.0 + 2.0 * p + c});
        f.nf.push_back({c, highpass ? -2.0 * c : 2.0 * c, c});
    }
    if (order & 1) {
        double r = poles[2 * pairs] * w;
        f.df.push_back({r - 1.0, r + 1.0});
        f.nf.push_back({r, highpass ? -r : r});
    }
    return f;
}

// Expanded coefficients: a[0] = 1, unity gain at 0 Hz (low-pass) or at half
// the sample rate (high-pass).
void expand(const factored& f, poly& num, poly& den)
{
    num = {1.0};
    den = {1.0};
    for (std::size_t i = 0; i < f.nf.size(); ++i) {
        num = multiply(num, f.nf[i]);
        den = multiply(den, f.df[i]);
    }
    const double a0 = den[0];
    for (double& v : den) v /= a0;
    for (double& v : num) v /= a0;
    double sb = 0.0, sa = 0.0;
    for (std::size_t j = 0; j < num.size(); ++j) {
        double s = (f.highpass && (j & 1)) ? -1.0 : 1.0;
        sb += num[j] * s;
        sa += den[j] * s;
    }
    const double gain = sb / sa;
    for (double& v : num) v /= gain;
}

using cplx = std::complex<double>;

template <class T>
cplx eval(const T* p, std::size_t n, cplx z1)  // sum p[k] z1^k
{
    cplx r = 0.0;
    for (std::size_t k = n; k-- > 0;) r = r * z1 + double(p[k]);
    return r;
}

// Response of the factored design at normalized frequency v.
cplx factored_response(const factored& f, double v)
{
    const cplx z1 = std::polar(1.0, -2.0 * M_PI * v);
    const cplx ref = f.highpass ? -1.0 : 1.0;
    cplx h = 1.0;
    for (std::size_t i = 0; i < f.nf.size(); ++i) {
        cplx g = eval(f.nf[i].data(), f.nf[i].size(), ref) / eval(f.df[i].data(), f.df[i].size(), ref);
        h *= eval(f.nf[i].data(), f.nf[i].size(), z1) / eval(f.df[i].data(), f.df[i].size(), z1) / g;
    }
    return h;
}

// Schur-Cohn step-down on the coefficients as stored: every pole inside the
// unit circle exactly when every reflection coefficient is below 1 in
// magnitude.
template <class T>
bool stable(const std::vector<T>& den)
{
    std::vector<double> a(den.begin(), den.end());
    for (std::size_t m = a.size() - 1; m >= 1; --m) {
        double k = a[m] / a[0];
        if (!(std::fabs(k) < 1.0)) return false;
        std::vector<double> next(m);
        for (std::size_t i = 0; i < m; ++i) next[i] = (a[i] - k * a[m - i]) / (1.0 - k * k);
        a.swap(next);
    }
    return true;
}

// ---- [SECTION] band kinds -----------------------------------------------
// A design in its two forms: the expanded polynomials and the factored
// parts (band-pass: product of parts, band-stop: sum of parts).
struct designed {
    poly num, den;
    std::vector<factored> parts;
    bool sum = false;
    std::vector<double> check;  // frequencies at which the expanded form is checked

    cplx exact(double v) const
    {
        cplx h = sum ? 0.0 : 1.0;
        for (const factored& f : parts) {
            if (sum) h += factored_response(f, v);
            else h *= factored_response(f, v);
        }
        return h;
    }
};

// Designs in double; returns the order or 0 (nothing designed).
int design(int family, const filter_cutoffs& fc, designed& d, int order, int kind)
{
    const double min_x = family == DESIGN_BESSEL ? 0.0013 : 1e-6;
    if (order < 1 || order > MAX_ORDER || kind < FILTER_LOWPASS || kind > FILTER_BANDSTOP) return 0;
    double poles[MAX_ORDER];
    if (prototype_poles(family, order, poles) != 0) return 0;
    auto usable = [&](double x) { return x >= min_x && x < 0.5; };
    if (!usable(fc.x1)) return 0;
    const bool band = kind == FILTER_BANDPASS || kind == FILTER_BANDSTOP;
    if (band && (!usable(fc.x2) || fc.x2 <= fc.x1)) return 0;

    d.check = {0.0, 0.5, fc.x1, 0.5 * fc.x1, fc.x1 + 0.5 * (0.5 - fc.x1)};
    if (!band) {
        d.parts.push_back(design_one(poles, order, fc.x1, kind == FILTER_HIGHPASS));
        expand(d.parts[0], d.num, d.den);
    } else {
        poly n1, d1, n2, d2;
        d.sum = kind == FILTER_BANDSTOP;
        d.parts.push_back(design_one(poles, order, fc.x1, kind == FILTER_BANDPASS));
        d.parts.push_back(design_one(poles, order, fc.x2, kind == FILTER_BANDSTOP));
        expand(d.parts[0], n1, d1);
        expand(d.parts[1], n2, d2);
        d.num = d.sum ? add(multiply(n1, d2), multiply(d1, n2)) : multiply(n1, n2);
        d.den = multiply(d1, d2);
        d.check.push_back(fc.x2);
        d.check.push_back(0.5 * (fc.x1 + fc.x2));
    }
    return order;
}

// Expanded coefficients of a high order at a low (or very high) cutoff lose
// the design to rounding, in float much sooner than in double: the poles
// crowd z = 1 or z = -1.  A design whose stored coefficients are unstable,
// or miss the factored response by more than ACCURACY_DB at the cutoffs and
// between them, is refused rather than handed out.
constexpr double ACCURACY_DB = 0.5;

template <class T>
int store(int family, const filter_cutoffs& fc, T* numo, T* deno, int order, int kind)
{
    designed d;
    if (design(family, fc, d, order, kind) == 0) return 0;
    std::vector<T> den(d.den.begin(), d.den.end());
    if (!stable(den)) return 0;
    // Rescale the numerator against the denominator as stored, so that the
    // normalised gain (0 Hz for low-pass and band-stop, half the rate for
    // high-pass, Σ of both parts' ends otherwise) survives the rounding.
    const double ref = (kind == FILTER_HIGHPASS) ? 0.5 : (kind == FILTER_BANDPASS ? -1.0 : 0.0);
    if (ref >= 0.0) {
        const cplx z1 = std::polar(1.0, -2.0 * M_PI * ref);
        cplx want = d.exact(ref);
        cplx got = eval(d.num.data(), d.num.size(), z1) / eval(den.data(), den.size(), z1);
        if (std::abs(got) > 0.0 && std::abs(want) > 0.0) {
            double g = std::abs(want) / std::abs(got);
            for (double& v : d.num) v *= g;
        }
    }
    std::vector<T> num(d.num.begin(), d.num.end());
    for (double v : d.check) {
        const cplx z1 = std::polar(1.0, -2.0 * M_PI * v);
        double got = std::abs(eval(num.data(), num.size(), z1) / eval(den.data(), den.size(), z1));
        double want = std::abs(d.exact(v));
        if (want > 1e-2) {
            if (!(std::fabs(20.0 * std::log10(got / want)) <= ACCURACY_DB)) return 0;
        } else if (!(std::fabs(got - want) <= 1e-2)) {
            return 0;
        }
    }
    std::copy(num.begin(), num.end(), numo);
    std::copy(den.begin(), den.end(), deno);
    return order;
}

// ---- [SECTION] periodic Butterworth filter ----------------------------------
struct section {
    double b0, b1, b2, a1, a2;
};

// Runs y[k] = b0 x[k] + b1 x[k-1] + b2 x[k-2] - a1 y[k-1] - a2 y[k-2] over one
// period to settle, then again writing the output.
void run_periodic(float* y, std::size_t length, const section& s)
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < length; ++k) {
            double x0 = y[k];
            double out = s.b0 * x0 + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1;
            x1 = x0;
            y2 = y1;
            y1 = out;
            if (pass == 1) y[k] = float(out);
        }
    }
}

}  // namespace

int prototype_poles(int family, int order, double* poles)
{
    if (order < 1) return -1;
    if (family == DESIGN_BESSEL) {
        if (order > BESSEL_MAX_ORDER) return -1;
        for (int i = 0; i < order; ++i) poles[i] = BESSEL_POLES[order - 1][i];
        return 0;
    }
    if (family != DESIGN_BUTTERWORTH || order > MAX_ORDER) return -1;
    for (int i = 0; i < order / 2; ++i) {
        double theta = M_PI * (2 * i + 1) / (2.0 * order);
        poles[2 * i] = -std::sin(theta);
        poles[2 * i + 1] = std::cos(theta);
    }
    if (order & 1) poles[order - 1] = -1.0;
    return 0;
}

int design_butterworth(const filter_cutoffs& cutoffs, float* num, float* den, int order, int kind)
{
    return store(DESIGN_BUTTERWORTH, cutoffs, num, den, order, kind);
}

int design_bessel(const filter_cutoffs& cutoffs, float* num, float* den, int order, int kind)
{
    return store(DESIGN_BESSEL, cutoffs, num, den, order, kind);
}

int design_filter(int family, const filter_cutoffs& cutoffs, double* num, double* den, int order, int kind)
{
    if (family != DESIGN_BUTTERWORTH && family != DESIGN_BESSEL) return 0;
    return store(family, cutoffs, num, den, order, kind);
}

void periodic_butterworth(float* y, std::size_t length, int order, int highpass, double v)
{
    if (order < 1 || !(v > 0.0 && v < 0.5) || length == 0) return;
    const double c = std::tan(M_PI * v), d = c * c;
    for (int i = 0; i < order / 2; ++i) {
        double s = std::sin((i + 0.5) * M_PI / order);
        double e = 2.0 * c * s, f = 1.0 + e + d;
        section sec;
        sec.a1 = 2.0 * (d - 1.0) / f;
        sec.a2 = (1.0 - e + d) / f;
        if (highpass) {
            sec.b0 = sec.b2 = 1.0 / f;
            sec.b1 = -2.0 / f;
        } else {
            sec.b0 = sec.b2 = d / f;
            sec.b1 = 2.0 * d / f;
        }
        run_periodic(y, length, sec);
    }
    if (order & 1) {
        // First-order section for the real pole of an odd order.
        section sec{};
        sec.a1 = (c - 1.0) / (c + 1.0);
        if (highpass) {
            sec.b0 = 1.0 / (1.0 + c);
            sec.b1 = -sec.b0;
        } else {
            sec.b0 = sec.b1 = c / (1.0 + c);
        }
        run_periodic(y, length, sec);
    }
}

// ---- [SECTION] int32 <-> float conversions ------------------------------------
void to_float(void* buffer, std::size_t length)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < length; ++i, p += 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        float f = float(v);
        std::memcpy(p, &f, 4);
    }
}

void to_int(void* buffer, std::size_t length)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < length; ++i, p += 4) {
        float f;
        std::memcpy(&f, p, 4);
        int32_t v;
        if (std::isnan(f)) v = 0;
        else if (f >= 2147483647.0f) v = std::numeric_limits<int32_t>::max();
        else if (f <= -2147483648.0f) v = std::numeric_limits<int32_t>::min();
        else v = int32_t(f);  // truncation toward zero
        std::memcpy(p, &v, 4);
    }
}
