// A synthetic probe with a known Thevenin source in closed cavities of the
// lossy tube model: its pressures, and calibration files of response sums
// made from them exactly as the engine would sum them.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <functional>
#include <vector>

#include "caldata/calibration.h"
#include "signal/fft.h"
#include "thevenin/thevenin.h"

namespace synth {

constexpr double PI = std::numbers::pi;

// Source s (0, 1): pressure in Pa per volt, a band-pass with a delay.
inline cdouble true_ps(int s, double f) {
    if (f <= 0) return 0;
    const cdouble i(0, 1);
    const double g = s == 0 ? 2.0 : 1.3;
    const double fr = s == 0 ? 3200 : 2700;
    const cdouble hp = (i * f / 150.0) / (1.0 + i * f / 150.0);
    const cdouble peak = 1.0 + 0.8 * (i * f / fr * 0.3) / (1.0 - (f / fr) * (f / fr) + i * f / fr * 0.3);
    const cdouble lp = 1.0 / (1.0 + i * f / 12000.0);
    return g * hp * peak * lp * std::exp(-i * 2.0 * PI * f * (s == 0 ? 60e-6 : 45e-6));
}

// Source impedance, CGS acoustic ohms: r + i w m + 1 / (i w C), C the
// compliance of 0.08 or 0.1 cm^3 of air.
inline cdouble true_zs(int s, double f) {
    if (f <= 0) return 1e6;
    const cdouble i(0, 1);
    const double w = 2 * PI * f;
    const double r = s == 0 ? 1500 : 1200, m = s == 0 ? 0.03 : 0.04;
    const double c = (s == 0 ? 0.08 : 0.1) / 1.42e6;
    return r + i * w * m + 1.0 / (i * w * c);
}

struct probe {
    int npts = 1024, rate = 32000;
    double diam = 0.8, temp = 25;
    std::vector<double> lengths{1.2, 1.6, 2.2, 2.9, 4.0};
    int nsrc = 2;
    float adsn = 3153612.0f, da = 12799.6f, mpsn = 0.05f, attn = 20;
    int reps = 16, sets = 2;
    double noise = 0;      // rms of added noise, counts per sweep
    unsigned seed = 1;
};

// Pressure (Pa/V) in cavity j for source s at bin k.
inline cdouble true_p(const probe& pr, int s, double length, size_t k) {
    const tube_model t = make_tube(pr.diam, pr.temp, CAVITY_LOSSY);
    const double f = double(k) * pr.rate / pr.npts;
    if (k == 0) return 0;
    const cdouble zc = cavity_impedance(t, f, length, 1.0);
    return true_ps(s, f) * zc / (true_zs(s, f) + zc);
}

// Stimulus: flat-magnitude random-phase multisine, peak about 20000.
inline std::vector<int16_t> stimulus(const probe& pr) {
    const size_t n = size_t(pr.npts);
    std::vector<float> b(n + 2, 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ph(0, 2 * PI);
    for (size_t k = 1; k < n / 2; ++k) {
        const double a = ph(rng);
        b[2 * k] = float(std::cos(a));
        b[2 * k + 1] = float(std::sin(a));
    }
    fsst(b.data(), n);
    float peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(b[i]));
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = int16_t(std::lround(b[i] / peak * 20000));
    return x;
}

// Response sum (counts) of cavity `length`, source s, to `stim`: the
// per-sweep response X = P * S / da * 10^(-attn/20) * mpsn * adsn summed
// over 2 * reps * sets sweeps.
// The same for any load: pressure(k) is the pressure (Pa/V) at bin k.
template <class Pressure>
std::vector<int32_t> response_sum_of(const probe& pr, Pressure pressure,
                                     const std::vector<int16_t>& stim, std::mt19937* rng);

inline std::vector<int32_t> response_sum(const probe& pr, int s, double length,
                                         const std::vector<int16_t>& stim, std::mt19937* rng) {
    return response_sum_of(pr, [&](size_t k) { return true_p(pr, s, length, k); }, stim, rng);
}

template <class Pressure>
std::vector<int32_t> response_sum_of(const probe& pr, Pressure pressure,
                                     const std::vector<int16_t>& stim, std::mt19937* rng) {
    const size_t n = size_t(pr.npts);
    std::vector<float> b(n + 2);
    for (size_t i = 0; i < n; ++i) b[i] = stim[i];
    fast(b.data(), n);
    const double g = std::pow(10.0, -pr.attn / 20.0) * pr.mpsn * pr.adsn / pr.da;
    for (size_t k = 0; k <= n / 2; ++k) {
        const cdouble x = cdouble(b[2 * k], b[2 * k + 1]) * pressure(k) * g;
        b[2 * k] = float(x.real());
        b[2 * k + 1] = float(x.imag());
    }
    fsst(b.data(), n);
    const double sweeps = 2.0 * pr.reps * pr.sets;
    std::normal_distribution<double> noise(0, pr.noise * std::sqrt(sweeps));
    std::vector<int32_t> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = int32_t(std::lround(b[i] * sweeps + (pr.noise > 0 ? noise(*rng) : 0.0)));
    return r;
}

// Sets g_cal to the probe's record (cavity 0's responses).
inline void fill_record(const probe& pr, const std::vector<int16_t>& stim) {
    g_cal = cal_record{};
    g_cal.rate = pr.rate;
    g_cal.npts = pr.npts;
    g_cal.reps = pr.reps;
    g_cal.attn = pr.attn;
    g_cal.adsn = pr.adsn;
    g_cal.dasn[0] = g_cal.dasn[1] = pr.da;
    g_cal.mpsn = pr.mpsn;
    std::snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "%s", "multisine");
    g_cal.stim = stim;
    g_cal.ncav = int(pr.lengths.size());
    g_cal.nsrc = pr.nsrc;
    g_cal.nadc = 1;
    g_cal.diam = float(pr.diam);
    g_cal.temp = float(pr.temp);
    g_cal.sets = pr.sets;
}

// Writes the probe calibration file `path` with every cavity.  0 on success.
inline int write_probe_file(const probe& pr, const std::string& path, int ncav_item = -1) {
    const std::vector<int16_t> stim = stimulus(pr);
    std::mt19937 rng(pr.seed);
    fill_record(pr, stim);
    if (ncav_item > 0) g_cal.ncav = ncav_item;
    for (size_t j = 0; j < pr.lengths.size(); ++j) {
        for (int s = 0; s < 2; ++s)
            g_cal.resp[s] = s < pr.nsrc ? response_sum(pr, s, pr.lengths[j], stim, &rng)
                                        : std::vector<int32_t>(size_t(pr.npts), 0);
        if (write_calibration(path.c_str(), int(j)) != 0) return 1;
    }
    return 0;
}

inline double db(cdouble z) { return 20 * std::log10(std::abs(z)); }

// Hooks that keep what the computation says and answer its questions.
struct recorder {
    std::vector<std::string> status, messages, panels;
    int asks = 0;
    bool answer = false;
    int abort_after = -1;  // polls before Esc, -1 never
    int polls = 0;
    thev_ui ui() {
        thev_ui u;
        u.status = [this](const char* t) { status.push_back(t); };
        u.message = [this](const char* a, const char* b) {
            messages.push_back(std::string(a) + " | " + b);
        };
        u.ask = [this](const char*, const char*) {
            ++asks;
            return answer;
        };
        u.abort = [this] { return abort_after >= 0 && ++polls > abort_after; };
        u.panel = [this](const std::vector<std::string>& l) {
            for (const auto& s : l) panels.push_back(s);
        };
        return u;
    }
    bool said(const std::string& text) const {
        for (const auto& s : status)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace synth
