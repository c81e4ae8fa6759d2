/*
 * Turns the settings of the threshold test into a list of test frequencies that lie on FFT bins.
 * build_frequency_list checks the settings its branch needs, fills a local list from the chosen
 * set or from F2 and the ratio, then snaps and range-checks the values in one common loop before
 * the optional shuffle. The result moves to the caller only after the last check, so a failure
 * leaves the caller's list empty. The random generator belongs to the caller and advances only
 * when a shuffle is asked for.
 */
#include "threshold/freqlist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

const char* freq_set_name(freq_set s) {
    switch (s) {
        case FREQ_STD_NOTCH: return "Std+Notch";
        case FREQ_STANDARD: return "Standard";
        case FREQ_NOTCH: return "Notch";
        case FREQ_SINGLE: return "Single";
        case FREQ_WIDE: return "Wide";
        case FREQ_OPTIONAL: return "Optional";
    }
    return "?";
}

const char* f2_set_name(f2_set s) {
    switch (s) {
        case F2SET_F2: return "F2";
        case F2SET_F1: return "F1";
        case F2SET_FD: return "Fd";
        case F2SET_ALL: return "F2,F1,Fd";
    }
    return "?";
}

const char* freq_error_text(int status) {
    switch (status) {
        case FREQ_OK: return "OK";
        case FREQ_ERR_TOO_MANY: return "Too many frequencies (at most 64)";
        case FREQ_ERR_RANGE: return "Frequency out of range";
        case FREQ_ERR_SETTING: return "Invalid frequency settings";
    }
    return "Unknown error";
}

// With 2048 samples at 32000 Hz a bin is 15.625 Hz wide: 11200 Hz is bin 716.8, rounds to 717 and
// becomes 11203.125 Hz. A frequency below half a bin becomes 0.
double snap_to_bin(double f, int size, double rate) {
    return std::floor(f * size / rate + 0.5) * rate / size;
}

namespace {

constexpr double WIDE_SET[] = {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000, 9000, 10000, 11200};

int fail(int status, std::string* message, const char* text) {
    if (message) *message = text;
    return status;
}

// Start of the notch band: notch/2 lowered by quarter octaves to at most
// Obn_max.  Both are checked finite and above 0 first, so the loop ends.
double notch_band_start(double notch, double obn_max) {
    // A notch of 6000 starts at 3000 under a limit of 4000. A notch of 10000 starts at 5000, then
    // steps down to about 4204 and 3536.
    double c = notch / 2;
    while (c > obn_max) c /= std::pow(2.0, 0.25);
    return c;
}

bool usable(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

int build_frequency_list(const freq_list_params& p, hear_rng* g, std::vector<double>* out, int* nstd,
                         std::string* message) {
    out->clear();
    *nstd = p.hfthr ? 7 : 5;
    if (p.size < 1 || !usable(p.rate)) return fail(FREQ_ERR_SETTING, message, "Invalid rate or buffer size");
    std::vector<double> f;
    if (p.protocol == 2) {
        if (!usable(p.f2) || !usable(p.ratio))
            return fail(FREQ_ERR_SETTING, message, "F2 and Ratio must be above 0");
        const double f2 = snap_to_bin(p.f2, p.size, p.rate);
        const double f1 = snap_to_bin(p.f2 / p.ratio, p.size, p.rate);
        // A whole-number combination of two bin frequencies lies on a bin itself. With F2 1000 and
        // ratio 1.2, F1 snaps from 833.3 to 828.125 and Fd is 656.25 Hz, bin 42. A ratio of 2 or
        // more brings Fd to about 0 or below, which the range check further down rejects.
        const double fd = 2 * f1 - f2;
        switch (p.f2set) {
            case F2SET_F2: f = {f2}; break;
            case F2SET_F1: f = {f1}; break;
            case F2SET_FD: f = {fd}; break;
            case F2SET_ALL: f = {f2, f1, fd}; break;
        }
    } else {
        const bool needs_notch = p.set == FREQ_STD_NOTCH || p.set == FREQ_NOTCH || p.set == FREQ_SINGLE;
        if (needs_notch && (!usable(p.notch) || !usable(p.obn_max)))
            return fail(FREQ_ERR_RANGE, message, "Notch frequency must be above 0 Hz");
        const double c = needs_notch ? notch_band_start(p.notch, p.obn_max) : 0;
        const double hf[] = {9000, 10000};
        switch (p.set) {
            case FREQ_STD_NOTCH:
                f = {500, 1000, 2000, 4000, 8000};
                if (p.hfthr) f.insert(f.end(), hf, hf + 2);
                // Seven quarter-octave steps span one and a half octaves. When the start was not
                // lowered, i = 4 lands on the notch itself.
                for (int i = 0; i < 7; i++) f.push_back(c * std::pow(2.0, i / 4.0));
                break;
            case FREQ_STANDARD:
                for (int i = 0; i < 5; i++) f.push_back(500 * std::pow(2.0, i));
                if (p.hfthr) f.insert(f.end(), hf, hf + 2);  // nfreq = nstd = 7
                break;
            case FREQ_NOTCH:
                for (int i = 0; i < 7; i++) f.push_back(c * std::pow(2.0, i / 4.0));
                // The high frequencies replace the top two band points here, so the list keeps its
                // length of 7.
                if (p.hfthr) {
                    f[5] = 9000;
                    f[6] = 10000;
                }
                break;
            case FREQ_SINGLE: f = {p.notch}; break;
            // Ignores hfthr, since the set already holds 9000 and 10000 Hz.
            case FREQ_WIDE: f.assign(std::begin(WIDE_SET), std::end(WIDE_SET)); break;
            case FREQ_OPTIONAL: {
                if (!usable(p.freq_start) || !usable(p.freq_stop) || p.per_octave < 1)
                    return fail(FREQ_ERR_SETTING, message, "Invalid frequency range or points per octave");
                // The absolute value permits a stop below the start; the list then runs downwards.
                // From 500 to 8000 Hz at 1 per octave, n is 4 and the list has five points.
                const double octaves = std::fabs(std::log2(p.freq_stop / p.freq_start));
                const double n = std::floor(octaves * p.per_octave + 0.5);
                const int extra = p.hfthr ? 2 : 0;
                // n stays a double until it has passed this limit, so a huge points-per-octave
                // value cannot overflow the conversion to int below.
                if (n + 1 + extra > FREQ_LIST_MAX)
                    return fail(FREQ_ERR_TOO_MANY, message, "Too many frequencies (at most 64)");
                // Less than half a step between start and stop rounds n to 0, which would divide
                // by zero in i / n.
                if (n < 1) {
                    f = {p.freq_start};
                } else {
                    for (int i = 0; i <= int(n); i++)
                        f.push_back(p.freq_start * std::pow(p.freq_stop / p.freq_start, i / n));
                }
                if (p.hfthr) f.insert(f.end(), hf, hf + 2);
                break;
            }
        }
    }
    if (f.size() > size_t(FREQ_LIST_MAX)) return fail(FREQ_ERR_TOO_MANY, message, "Too many frequencies (at most 64)");
    for (double& v : f) {
        v = snap_to_bin(v, p.size, p.rate);
        // Tested after snapping, because rounding can move a low value to 0 or a high one onto
        // rate / 2. Both ends are excluded.
        if (!std::isfinite(v) || !(v > 0) || !(v < p.rate / 2)) {
            if (message) {
                char text[96];
                std::snprintf(text, sizeof text, "Frequency %.0f Hz outside 0 .. %.0f Hz", v, p.rate / 2);
                *message = text;
            }
            return FREQ_ERR_RANGE;
        }
    }
    if (p.random) {
        const int n = int(f.size());
        // Swapping keeps each frequency exactly once; drawing a equal to b changes nothing. The
        // loop takes two numbers per entry from the generator.
        for (int i = 0; i < n; i++) {
            // next_uniform is below 1, so each index is below n.
            const int a = std::min(n - 1, int(next_uniform(g) * n));
            const int b = std::min(n - 1, int(next_uniform(g) * n));
            std::swap(f[size_t(a)], f[size_t(b)]);
        }
    }
    *out = std::move(f);
    return FREQ_OK;
}
