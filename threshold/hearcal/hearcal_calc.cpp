// Channel A's table, the notch frequency and the sensitivities of a stored
// recording.
#include "threshold/hearcal/hearcal.h"

#include <algorithm>
#include <cmath>

#include "signal/fft.h"

namespace {

bool npts_ok(size_t n) {
    return n >= size_t(HEARCAL_MIN_NPTS) && n <= size_t(HEARCAL_MAX_NPTS) && fft_length_ok(n);
}

bool rate_ok(double rate) { return rate >= HEARCAL_MIN_RATE && rate <= HEARCAL_MAX_RATE; }

double magnitude(const std::vector<float>& x, size_t k) {
    return std::max(HEARCAL_MAGNITUDE_FLOOR, std::hypot(double(x[2 * k]), double(x[2 * k + 1])));
}

bool positive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

int hearcal_table(std::span<const int32_t> sum, double sweeps, std::span<const int16_t> sent, double gain,
                  double rate, tone_calibration* out) {
    const size_t n = sum.size();
    if (!out || !npts_ok(n) || sent.size() < n || !(sweeps >= 1) || !std::isfinite(sweeps) ||
        !positive(gain) || !rate_ok(rate))
        return 1;
    std::vector<float> r(n + 2), s(n + 2);
    for (size_t i = 0; i < n; i++) {
        r[i] = float(double(sum[i]) / sweeps);
        s[i] = float(double(sent[i]) * gain);
    }
    fast(r.data(), n);
    fast(s.data(), n);
    out->npts = int(n);
    out->rate = rate;
    out->m.assign(n / 2 + 1, 0.0);
    for (size_t k = 0; k <= n / 2; k++) out->m[k] = magnitude(r, k) / magnitude(s, k);
    return 0;
}

double hearcal_fz1(std::span<const float> power, double rate, size_t n, double min_hz, double max_hz) {
    if (n < 8 || power.size() < n / 2 + 1 || !positive(rate) || !std::isfinite(min_hz) ||
        !std::isfinite(max_hz) || min_hz > max_hz)
        return 0;
    const double df = rate / double(n);
    // Bins whose frequency lies in the band, kept 1 .. n/2 - 1.
    const double lo = std::max(1.0, std::ceil(min_hz / df));
    const double hi = std::min(double(n / 2 - 1), std::floor(max_hz / df));
    if (lo > hi) return 0;
    size_t best = size_t(lo);
    for (size_t k = size_t(lo); k <= size_t(hi); k++) {
        if (!std::isfinite(power[k])) return 0;
        if (power[k] < power[best]) best = k;
    }
    const double vm = power[best - 1], v0 = power[best], vp = power[best + 1];
    const double den = 2.0 * (2.0 * v0 - vm - vp);
    double offset = 0;
    // The vertex of the parabola is a minimum only where den is negative (v0
    // below the mean of its neighbours), so a flat or peaked top (|den| below
    // 1e-40, or den > 0) is not refined.  At a band edge the neighbour outside
    // may be lower: the offset stays within half a bin of the bin found.
    if (den <= -1e-40 && std::isfinite(vm) && std::isfinite(vp)) offset = std::clamp((vp - vm) / den, -0.5, 0.5);
    return (double(best) + offset) * df;
}

double hearcal_notch_after(double current_notch, double fz1) {
    if (current_notch > 0) return current_notch;
    return fz1 > 0 ? fz1 : current_notch;
}

double hearcal_hobl(double notch) { return notch * 0.7071067811865; }

double hearcal_chng(double fz1, double notch) {
    if (!(fz1 > 0) || !(notch > 0) || !std::isfinite(fz1) || !std::isfinite(notch)) return 0;
    return std::log(fz1 / notch) / 0.6931471805599;
}

double hearcal_d10(double phi, double* kept) {
    if (!std::isfinite(phi)) phi = 0;
    const double k = kept && std::isfinite(*kept) ? *kept : 0;
    // Whole cycles at once (the same as adding one at a time).
    if (k - phi > 0.5) phi += std::ceil(k - phi - 0.5);
    if (phi - k > 0.5) phi -= std::ceil(phi - k - 0.5);
    if (kept) *kept = phi;
    return phi * 1e6 / 10000.0;
}

hearcal_sensitivities hearcal_recording_sensitivities(const hearcal_recording& rec,
                                                      const hearcal_sensitivities& working) {
    hearcal_sensitivities s = working;
    s.from_file = false;
    if (rec.car_values < CAR_COUNT) return s;
    const double sweeps = rec.car[CAR_SWEEPS];
    if (!(sweeps >= 1 && sweeps <= 2147483648.0) || sweeps != std::floor(sweeps)) return s;
    const double ppc = rec.car[CAR_PA_PER_COUNT];
    double ad = rec.car[CAR_AD], mp = rec.car[CAR_MP];
    const bool ppc_ok = positive(ppc);
    if (!positive(ad) && positive(mp) && ppc_ok) ad = 1.0 / (mp * ppc * sweeps);
    if (!positive(mp) && positive(ad) && ppc_ok) mp = 1.0 / (ad * ppc * sweeps);
    if (!positive(ad) || !positive(mp)) return s;
    s.adsn = ad;
    s.mpsn = mp;
    s.sweeps = sweeps;
    s.pa_per_count = ppc_ok ? ppc : 1.0 / (ad * mp * sweeps);
    const double da = rec.car[CAR_DA_TERM];
    s.da_term = (da >= 1e-12 && da <= 1) ? da : HEARCAL_DA_TERM_DEFAULT;
    s.from_file = true;
    return s;
}

int hearcal_table_of_file(const hearcal_file& f, size_t n, const hearcal_sensitivities& working,
                          std::span<const int16_t> loaded, tone_calibration* out) {
    if (n >= f.recordings.size()) return 1;
    const hearcal_recording& r = f.recordings[n];
    const hearcal_sensitivities s = hearcal_recording_sensitivities(r, working);
    if (!s.from_file) return 1;  // the sweeps of the sum are not known
    std::span<const int16_t> sent = r.stm.empty() ? loaded : std::span<const int16_t>(r.stm);
    return hearcal_table(r.tok, s.sweeps, sent, 1.0, double(f.rate), out);
}
