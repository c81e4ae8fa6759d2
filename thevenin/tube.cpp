/*
 * Computes the acoustic impedance of a closed calibration cavity from its geometry, the air
 * temperature and the frequency. make_tube turns diameter and temperature into constants once;
 * tube_gamma and cavity_impedance_g then work per frequency from that struct without changing it,
 * so a caller can keep a bin's gamma and vary just the length. smooth_spectrum stands apart and
 * averages neighbouring bins of a spectrum.
 */
#include "thevenin/tube.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

air_props air_properties(double temp) {
    // Coefficients -1/T, 1/(2T) and the Sutherland slope at T = 300 K.
    const double dt = temp - 26.85;
    air_props a;
    a.rho = 0.0011769 * (1 - 0.00335 * dt);
    a.c = 34723 * (1 + 0.00166 * dt);
    a.mu = 1.846e-4 * (1 + 0.0025 * dt);
    return a;
}

double tube_surge_impedance(double diam, double temp) {
    const air_props a = air_properties(temp);
    const double r = diam / 2;
    return a.rho * a.c / (std::numbers::pi * r * r);
}

tube_model make_tube(double diam, double temp, int kind) {
    tube_model t;
    t.kind = kind == CAVITY_SIMPLE ? CAVITY_SIMPLE : CAVITY_LOSSY;
    t.diam = diam;
    t.temp = temp;
    t.air = air_properties(temp);
    t.radius = diam / 2;
    const double area = std::numbers::pi * t.radius * t.radius;
    t.z0 = t.air.rho * t.air.c / area;
    // 40.248 is rho c of the simple model's fixed air.
    t.z0_model = t.kind == CAVITY_SIMPLE ? 40.248 / area : t.z0;
    return t;
}

cdouble tube_gamma(const tube_model& t, double f) {
    const double w = 2 * std::numbers::pi * f;
    // The simple tube has a fixed loss and a fixed sound speed of 34400 cm/s, so temperature does
    // not enter its gamma.
    if (t.kind == CAVITY_SIMPLE) return {0.003, w / 34400};
    // Wide-tube boundary-layer losses; rv is the radius over the viscous
    // boundary-layer thickness.
    const double rv = t.radius * std::sqrt(t.air.rho * w / t.air.mu);
    const double k = w / t.air.c;
    const double alpha = k * (1.045 / rv + 1.08 / (rv * rv) + 0.75 / (rv * rv * rv));
    const double beta = k * (1 + 1.045 / rv);
    return {alpha, beta};
}

cdouble cavity_impedance_g(const tube_model& t, cdouble gamma, double length, double refl) {
    const cdouble e = refl * std::exp(-2.0 * gamma * length);
    return t.z0_model * (1.0 + e) / (1.0 - e);
}

cdouble cavity_impedance(const tube_model& t, double f, double length, double refl) {
    // At f = 0 rv is zero and the lossy gamma would be 0/0, so the surge impedance is returned
    // instead, for the simple tube too.
    if (f == 0) return {t.z0, 0};
    return cavity_impedance_g(t, tube_gamma(t, f), length, refl);
}

void smooth_spectrum(std::span<cfloat> p, size_t n, int width) {
    n = std::min(n, p.size());
    if (width > 32) width = 32;
    if (width < 2 || size_t(width) > n) return;
    const size_t w = size_t(width), h = w / 2;
    const std::vector<cfloat> in(p.begin(), p.begin() + std::ptrdiff_t(n));
    // Running sum over the unsmoothed copy, in double.
    cdouble sum = 0;
    for (size_t i = 0; i < w; ++i) sum += cdouble(in[i]);
    // With n = 10 and width = 4 this writes p[2] to p[7]; the last slide reads in[9], and one step
    // more would run past the copy.
    for (size_t i = h; i < h + n - w; ++i) {
        p[i] = cfloat(sum / double(w));
        const size_t first = i - h;
        sum += cdouble(in[first + w]) - cdouble(in[first]);
    }
}
