// TEOAE arithmetic: modes, combinations, filter, window, rejection peak and
// the results.  No drawing, no engine.
#include <algorithm>
#include <cmath>
#include <vector>

#include "caldata/spectrum.h"
#include "oae/teoae/teoae.h"
#include "signal/fft.h"
#include "signal/filter.h"
#include "signal/names.h"

//                      name          n  ch1               ch2              linear           residual      div m
const teoae_mode TEOAE_MODES[TEOAE_MODES_COUNT] = {
    {"+1", 1, {1}, {0}, {1}, {1}, 1, 1},
    {"+1 -1", 2, {1, -1}, {0, 0}, {1, 0}, {1, 1}, 1, 1},
    {"+1 +1 -2", 3, {1, 1, -2}, {0, 0, 0}, {1, 1, 0}, {1, 1, 1}, 1, 2},
    {"+1 +1 +1 -3", 4, {1, 1, 1, -3}, {0, 0, 0, 0}, {1, 1, 1, 0}, {1, 1, 1, 1}, 1, 3},
    {"L R B", 3, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {1, 1, -1}, 1, 1},
    {"L R L R B*2", 5, {1, 0, 1, 0, 2}, {0, 1, 0, 1, 2}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, -1}, 1, 1},
};

const teoae_mode& teoae_mode_of(int index) {
    return TEOAE_MODES[index >= 0 && index < TEOAE_MODES_COUNT ? index : 0];
}

// Counts how many sub-buffers' worth of response the linear sum holds, which is needed to scale it
// back to one presentation: "+1 +1 -2" gives 1 + 1 + 0 = 2.
int teoae_linear_weight_sum(const teoae_mode& m) {
    int s = 0;
    for (int j = 0; j < m.n; ++j) s += m.linear[j];
    return s;
}

namespace {
// Clamps while still in 64 bits; narrowing first would wrap an overflowing sum to the wrong sign.
int32_t saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
int32_t saturate32(double v) {
    // NaN fails to equal itself. It would pass through the clamp, and converting it to an integer
    // is undefined.
    if (!(v == v)) return 0;
    return int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
}
// The floor keeps a zero amplitude from becoming minus infinity.
double db20(double x) { return x < 1e-39 ? -800 : 20 * std::log10(x); }
}  // namespace

// The sub-buffers lie back to back in raw. With "+1 +1 -2", a response proportional to the
// stimulus gives r, r and -2r, so the residual weights 1, 1, 1 cancel it and leave what does not
// scale with level. For samples 100, 90 and -150 the linear value is 190 and the residual 40.
void teoae_combine(const teoae_mode& m, std::span<const int32_t> raw, int32_t size,
                   std::span<int32_t> linear, std::span<int32_t> residual) {
    if (size < 1) return;
    const size_t n = std::min({size_t(size), linear.size(), residual.size()});
    const int div = m.divisor != 0 ? m.divisor : 1;
    for (size_t i = 0; i < n; ++i) {
        int64_t l = 0, r = 0;
        for (int j = 0; j < m.n; ++j) {
            // The stride is the full size even when an output span is shorter; samples beyond the
            // end of raw count as zero.
            const size_t k = size_t(j) * size_t(size) + i;
            const int64_t v = k < raw.size() ? raw[k] : 0;
            l += m.linear[j] * v;
            r += m.residual[j] * v;
        }
        linear[i] = saturate32(l);
        residual[i] = saturate32(r / div);
    }
}

void teoae_filter(std::span<int32_t> x, double f1, double f2, double rate) {
    if (x.empty() || !(rate > 0)) return;
    const bool hp = f1 > 0 && f1 < rate / 2, lp = f2 > 0 && f2 < rate / 2;
    // Returning here leaves the samples exact, since the float copy below cannot hold every
    // integer above 2^24.
    if (!hp && !lp) return;
    std::vector<float> y(x.begin(), x.end());
    if (hp) periodic_butterworth(y.data(), y.size(), 2, 1, f1 / rate);
    if (lp) periodic_butterworth(y.data(), y.size(), 6, 0, f2 / rate);
    for (size_t i = 0; i < x.size(); ++i) x[i] = saturate32(double(y[i]));
}

// Both ends of the search are included: at 48000 Hz it covers samples 48 to 192. A buffer that
// ends before the first of them gives 0.
double teoae_residue(std::span<const int32_t> x, double rate, int32_t sweeps, double adsn) {
    if (sweeps < 1 || !(adsn > 0) || !(rate > 0)) return 0;
    const int64_t lo = std::max<int64_t>(0, round_to_int(0.001 * rate));
    const int64_t hi = std::min<int64_t>(int64_t(x.size()) - 1, round_to_int(0.004 * rate));
    int64_t peak = 0;
    for (int64_t i = lo; i <= hi; ++i) peak = std::max<int64_t>(peak, std::llabs(int64_t(x[size_t(i)])));
    return 2.0 * double(peak) / (double(sweeps) * adsn);
}

// With start 100 and ramp 4, samples 96 to 99 get 0, 0.25, 0.5 and 0.75, and sample 100 gets 1.
// The fall begins at full weight on sample `end` itself and reaches 0 at end + ramp.
void teoae_window(std::span<int32_t> x, int32_t start, int32_t end, int32_t ramp) {
    const int64_t size = int64_t(x.size());
    if (ramp < 1) ramp = 1;
    for (int64_t i = 0; i < size; ++i) {
        double w;
        if (i < int64_t(start) - ramp) w = 0;
        else if (i < start) w = double(i - (int64_t(start) - ramp)) / ramp;  // rising, k / ramp
        else if (i < end) w = 1;
        else if (i < int64_t(end) + ramp) w = double(ramp - (i - end)) / ramp;  // falling
        else w = 0;
        if (w != 1) x[size_t(i)] = saturate32(double(x[size_t(i)]) * w);
    }
}

// The magnitude is taken in 64 bits because that of INT32_MIN does not fit in 32. An empty range
// gives 0.
int64_t teoae_peak(std::span<const int32_t> x, int32_t start, int32_t end) {
    const int64_t lo = std::max<int64_t>(0, start), hi = std::min<int64_t>(int64_t(x.size()), end);
    int64_t peak = 0;
    for (int64_t i = lo; i < hi; ++i) peak = std::max<int64_t>(peak, std::llabs(int64_t(x[size_t(i)])));
    return peak;
}

// ---- results ---------------------------------------------------------------------

double teoae_band_repro(std::span<const int64_t> a, std::span<const int64_t> b, double rate, double f_lo,
                        double f_hi) {
    const size_t size = std::min(a.size(), b.size());
    const size_t n = spectrum_length(size);
    if (n < 4 || !(rate > 0)) return 0;
    // Bin k is read below as a real and imaginary pair at 2k and 2k + 1, so n + 2 floats leave
    // room for the pair of bin n / 2.
    std::vector<float> fa(n + 2, 0.0f), fb(n + 2, 0.0f);
    for (size_t i = 0; i < size; ++i) {
        fa[i] = float(a[i]);
        fb[i] = float(b[i]);
    }
    fast(fa.data(), n);
    fast(fb.data(), n);
    // DC and the last bin take no part.
    const int64_t last = int64_t(n / 2);
    // Converts Hz to bins: at 48000 Hz with n = 1024, 707.1 to 1414.2 Hz becomes bins 15 to 29.
    // The upper bin is excluded, so bands that share an edge share no bin.
    const int64_t lo = std::max<int64_t>(1, round_to_int(f_lo * double(n) / rate));
    const int64_t hi = std::min<int64_t>(last, round_to_int(f_hi * double(n) / rate));
    double cross = 0, pa = 0, pb = 0;
    for (int64_t k = lo; k < hi; ++k) {
        const double ar = fa[2 * k], ai = fa[2 * k + 1], br = fb[2 * k], bi = fb[2 * k + 1];
        // Real part of A times the conjugate of B: in-phase components add, opposite ones
        // subtract.
        cross += ar * br + ai * bi;
        pa += ar * ar + ai * ai;
        pb += br * br + bi * bi;
    }
    const double prod = pa * pb;
    if (!(cross > 0) || !(prod > 0)) return 0;
    // Identical spectra also stop at 99.9.
    return std::min(99.9, 100 * cross / std::sqrt(prod));
}

teoae_results teoae_compute(std::span<const int64_t> a, std::span<const int64_t> b, int32_t start,
                            int32_t end, double summed_sweeps, double adsn, double mpsn, double rate) {
    teoae_results r;
    const int64_t size = int64_t(std::min(a.size(), b.size()));
    const int64_t lo = std::max<int64_t>(0, start), hi = std::min<int64_t>(size, end);
    const double n = double(hi - lo);
    // Leaves valid at 0, also when clipping puts the window's end before its start.
    if (!(n > 0) || !(summed_sweeps > 0) || !(adsn > 0) || !(mpsn > 0)) return r;
    double sa = 0, sb = 0, saa = 0, sbb = 0, ss = 0, sss = 0, sd = 0, sdd = 0, sab = 0;
    for (int64_t i = lo; i < hi; ++i) {
        const double x = double(a[size_t(i)]), y = double(b[size_t(i)]);
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        ss += x + y;
        sss += (x + y) * (x + y);
        sd += x - y;
        sdd += (x - y) * (x - y);
        sab += x * y;
    }
    // Buffers that are identical over the window make sdd zero and leave no noise estimate, so
    // they count as no result too.
    if (saa == 0 || sbb == 0 || sss == 0 || sdd == 0) return r;
    // 1 / 20 uPa / 2: the A + B sum holds twice `summed_sweeps` sweeps.
    const double k = 25000.0 / (summed_sweeps * adsn * mpsn);
    // Subtracting the squared mean removes any DC offset from the RMS. Rounding can push a tiny
    // variance below zero, hence the max before the root.
    r.echo = db20(std::sqrt(std::max(0.0, (sss - ss * ss / n) / n)) * k);
    // A - B cancels what repeats in both buffers. The same factor k applies because half the
    // difference carries as much independent noise as the mean of A and B.
    r.noise = db20(std::sqrt(std::max(0.0, (sdd - sd * sd / n) / n)) * k);
    const double cov = (sab - sb * sa / n) / n;
    const double va = (saa - sa * sa / n) / n, vb = (sbb - sb * sb / n) / n;
    // Correlation over the window with means removed; a constant buffer has no variance and gives
    // 0 instead of a division by zero.
    const double rr = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
    r.repro = std::max(rr, 0.0) * 100;
    // The first band is broad and overlaps the upper three octave bands; the 353.6-707.1 band lies
    // below it.
    static const double edges[5][2] = {
        {707.1, 5659.9}, {353.6, 707.1}, {707.1, 1414.2}, {1414.2, 2828.4}, {2828.4, 5656.9}};
    for (int j = 0; j < 5; ++j) r.band[size_t(j)] = teoae_band_repro(a, b, rate, edges[j][0], edges[j][1]);
    r.valid = 1;
    return r;
}

// Compares shape, not level: {1, 2, 3} against {2, 4, 6} gives covariance 4/3 and variances 2/3
// and 8/3, hence 100. A pure gain change therefore does not lower the result.
double teoae_stability(std::span<const int32_t> x, std::span<const int32_t> y, int32_t n) {
    const int64_t m = std::min<int64_t>({int64_t(x.size()), int64_t(y.size()), int64_t(n)});
    if (m < 1) return 0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int64_t i = 0; i < m; ++i) {
        const double u = x[size_t(i)], v = y[size_t(i)];
        sx += u;
        sy += v;
        sxx += u * u;
        syy += v * v;
        sxy += u * v;
    }
    const double d = double(m);
    const double cov = (sxy - sx * sy / d) / d;
    const double vx = (sxx - sx * sx / d) / d, vy = (syy - sy * sy / d) / d;
    if (!(cov > 0) || !(vx > 0) || !(vy > 0)) return 0;
    return 100 * cov / std::sqrt(vx * vy);
}
