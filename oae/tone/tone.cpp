// The tone generator's core (see tone.h).
#include "oae/tone/tone.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "signal/names.h"

namespace {

// False for NaN and infinity as well as zero and negatives, so one call screens a value before it
// is divided by or passed to log10.
bool positive(double x) { return std::isfinite(x) && x > 0; }

}  // namespace

// [SECTION] grid -----------------------------------------------------------------------

double tone_snap_frequency(double f, double rate, int32_t size) {
    // Sizes 2 and 3 would make `top` zero, below the lowest bin allowed, so the two limits could
    // not both hold.
    if (!positive(rate) || size < 4) return f;
    const double top = double(size / 2 - 1);  // last bin below rate / 2
    // With 512 points at 32000 Hz the bins lie 62.5 Hz apart: 1020 Hz gives 16.32, so k = 16 and
    // the result is 1000 Hz.
    double k = std::floor(double(size) * f / rate + 0.5);
    if (!(k >= 1)) k = 1;  // also NaN
    if (k > top) k = top;
    return k * rate / double(size);
}

double tone_snap_duration(double seconds, double rate, int32_t size) {
    if (!positive(rate) || size < 1) return seconds;
    // 512 samples at 32000 Hz make b = 0.016 s; 0.05 s is then 3.125 buffers and comes back as
    // 0.048 s.
    const double b = double(size) / rate;
    if (!(seconds >= b)) return b;
    // A duration past any use is kept as it is: the plan caps its sets.
    const double buffers = seconds / b;
    if (buffers > 1e15) return seconds;
    return double(std::floor(buffers + 0.5)) * b;
}

// [SECTION] sets -----------------------------------------------------------------------

tone_plan tone_set_plan(double duration, double rate, int32_t size, int32_t max_sweeps) {
    tone_plan p;
    if (!positive(rate) || size < 1 || max_sweeps < 1) return p;
    const double n = duration * rate / double(size);
    if (!(n >= 1)) return p;  // one set of one sweep
    // Strictly less: with a limit of 255, n = 255 goes on to the split below and becomes two sets
    // of 128 sweeps.
    if (n < double(max_sweeps)) {
        p.sweeps = std::max(1, round_to_int(n));
        return p;
    }
    // Past 2^31 - 1 full sets the count is capped (the steps below would
    // never end where s - 1 == s in double).
    if (n / double(max_sweeps) >= double(INT32_MAX)) {
        p.sets = INT32_MAX;
        p.sweeps = max_sweeps;
        return p;
    }
    // The smallest s >= 2 with n / s <= max_sweeps.
    double s = std::max(2.0, std::ceil(n / double(max_sweeps)));
    while (s > 2 && n / (s - 1) <= double(max_sweeps)) s -= 1;
    while (n / s > double(max_sweeps)) s += 1;
    p.sets = int32_t(std::min(s, double(INT32_MAX)));
    // Rounding is per set, so the total can differ from n: n = 511 with a limit of 255 gives 3
    // sets of 170, 510 sweeps.
    p.sweeps = std::clamp(round_to_int(n / s), 1, max_sweeps);
    return p;
}

// [SECTION] drive ----------------------------------------------------------------------

namespace {
// About 65538 rather than 65536, because it maps one positive maximum, 32767, onto the other,
// 2147483647.
constexpr double WIDEN = double(TONE_FULL_SCALE) / TONE_STIMULUS_SCALE;  // 16-bit to 32-bit
}

tone_amplitude tone_drive_amplitude(double level_db, double da, double ls) {
    tone_amplitude a;
    // The level is an RMS pressure, hence the sqrt2 to reach the peak. For 94 dB, ls = 1 and da =
    // 1000 the peak is about 1.418 Pa, 1418 counts, or 92.9 million after widening.
    a.wanted = std::pow(10.0, level_db / 20) * std::numbers::sqrt2 * TONE_P0 * da * ls * WIDEN;
    if (!(a.wanted >= 1)) {  // also NaN: nonsense never plays loud
        a.a32 = 1;
        a.limited = TONE_AMPLITUDE_RAISED;
    } else if (a.wanted > double(TONE_FULL_SCALE)) {
        a.a32 = TONE_FULL_SCALE;
        a.limited = TONE_AMPLITUDE_LIMITED;
    } else {
        a.a32 = std::min(round_to_int(a.wanted), TONE_FULL_SCALE);
    }
    return a;
}

double tone_full_scale_level(double da, double ls) {
    // Inverts tone_drive_amplitude at full scale: da = 1000 and ls = 1 give 32.767 V peak, 23.17
    // Pa RMS, about 121.3 dB. A zero sensitivity makes p infinite, which ends as -400.
    const double p = double(TONE_FULL_SCALE) / WIDEN / (da * ls) / std::numbers::sqrt2;
    return positive(p) ? 20 * std::log10(p / TONE_P0) : -400;
}

double tone_output_reference(int32_t a32) { return double(a32) / WIDEN / std::numbers::sqrt2; }

double tone_drive_db(int32_t a32, double da) {
    const double v = double(a32) / WIDEN / da;
    return positive(v) ? 20 * std::log10(v) : -400;
}

// Uses f as given. The buffer repeats without a step at the join only if f is already a bin of
// this length, as tone_snap_frequency returns it.
void tone_synthesize(std::span<int32_t> out, int32_t a32, double f, double rate) {
    for (size_t i = 0; i < out.size(); ++i) {
        // The phase in cycles is taken modulo 1 first so that long buffers
        // keep full precision.
        double cycles = f * double(i) / rate;
        cycles -= std::floor(cycles);
        out[i] = round_to_int(double(a32) * std::sin(2 * std::numbers::pi * cycles));
    }
}

// [SECTION] read-outs --------------------------------------------------------------------

void tone_remove_dc(std::span<int32_t> sum) {
    if (sum.empty()) return;
    int64_t total = 0;
    for (int32_t v : sum) total += v;
    const double mean = double(total) / double(sum.size());
    // The mean keeps its fraction and each sample is rounded once, so a small offset can remain:
    // 1, 2, 2 become -1, 0, 0.
    for (int32_t& v : sum) v = round_to_int(double(v) - mean);
}

tone_readings tone_read(std::span<const int32_t> sum, int32_t sweeps, double adsn, double mic_sens,
                        double spectral_db) {
    tone_readings r;
    // Set before the checks, so the spectral level survives even when the other readings stay at
    // their defaults.
    r.spectral_db = spectral_db;
    if (sum.empty() || sweeps < 1 || !positive(adsn)) return r;
    const double e = 1.0 / (double(sweeps) * adsn);  // volts per count
    // Doubles, because one square can reach 2^62 and a 64-bit integer sum could overflow at the
    // second sample.
    double total = 0, squares = 0;
    int32_t lo = sum[0], hi = sum[0];
    for (int32_t v : sum) {
        total += double(v);
        squares += double(v) * double(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double n = double(sum.size());
    r.dc = total / n * e;
    // The mean is not subtracted, so any DC counts towards the RMS unless tone_remove_dc has run
    // on the sum first.
    r.rms = std::sqrt(squares / n) * e;
    r.min = double(lo) * e;
    r.max = double(hi) * e;
    // Converted before subtracting, since hi - lo can exceed the 32-bit range.
    r.pp = (double(hi) - double(lo)) * e;
    if (positive(mic_sens)) {
        // Takes the whole peak-to-peak swing, so a pure sine reads about 9 dB higher here than in
        // rms_db.
        if (r.pp > 0) r.pp_db = 20 * std::log10(r.pp / mic_sens / TONE_P0);
        if (r.rms > 0) r.rms_db = 20 * std::log10(r.rms / mic_sens / TONE_P0);
    }
    return r;
}

tone_scaled tone_scale(double x, int pressure) {
    struct step {
        double below, base;
        const char *volts, *pascals;
    };
    // Must stay in ascending order, as the first limit above |x| wins. The last row's 0 marks it
    // as the fallback for 1 and more, and for NaN.
    static constexpr step STEPS[] = {
        {1e-9, 1e-12, "pV ", "pPa"}, {1e-6, 1e-9, "nV ", "nPa"}, {1e-3, 1e-6, "uV ", "uPa"},
        {1, 1e-3, "mV ", "mPa"},     {0, 1, " V ", " Pa"},
    };
    const double a = std::fabs(x);
    const step* s = &STEPS[4];
    for (const step& c : STEPS)
        if (c.below > 0 && a < c.below) {
            s = &c;
            break;
        }
    tone_scaled out;
    out.value = x / s->base;
    out.unit = pressure ? s->pascals : s->volts;
    const double v = std::fabs(out.value);
    // Keeps about four significant digits: 0.0123 V becomes 12.3 with two decimals, shown as 12.30
    // mV.
    out.decimals = v < 10 ? 3 : v < 100 ? 2 : v < 1000 ? 1 : 0;
    return out;
}

std::vector<std::string> tone_readout_lines(const tone_readings& r, double mic_sens, int pressure) {
    char buf[64];
    std::vector<std::string> lines;
    // Each line is copied into its own string, which is what lets every line reuse `buf`.
    auto add = [&](const char* text) { lines.emplace_back(text); };
    const double unit = pressure && positive(mic_sens) ? mic_sens : 1;  // volts per display unit
    auto scaled = [&](double volts) {
        const tone_scaled s = tone_scale(volts / unit, pressure);
        std::snprintf(buf, sizeof buf, "  %-6.*f %s", s.decimals, s.value, s.unit);
        add(buf);
    };
    const char* kind = pressure ? "pressure" : "voltage";

    add("Spectral Level");
    std::snprintf(buf, sizeof buf, " %-5.1f dBSPL ", r.spectral_db);
    add(buf);
    add("P-P Level:");
    std::snprintf(buf, sizeof buf, " %-5.1f ppdBSPL", r.pp_db);
    add(buf);
    scaled(r.pp);
    std::snprintf(buf, sizeof buf, "RMS %s:", kind);
    add(buf);
    if (pressure) {
        std::snprintf(buf, sizeof buf, " %-5.1f dBSPL", r.rms_db);
        add(buf);
    } else {
        scaled(r.rms);
    }
    std::snprintf(buf, sizeof buf, "DC %s:", kind);
    add(buf);
    scaled(r.dc);
    return lines;
}

// [SECTION] calibration -------------------------------------------------------------------

int tone_calibrate_mic(double measured, double entered, double* ad) {
    if (!ad || !positive(measured) || !positive(entered)) return 0;
    // Readings vary as 1 / *ad: if 0.5 V was measured and 1 V entered, halving *ad makes the same
    // signal read 1 V.
    const double next = measured / entered * *ad;
    if (!positive(next)) return 0;
    *ad = next;
    return 1;
}

int tone_calibrate_output(double measured, double entered, double mic_sens, double reference,
                          double* ls, double* da) {
    if (!ls || !da || !positive(measured) || !positive(entered)) return 0;
    int changed = 0;
    // measured / mic_sens is the sound pressure in Pa, so this is output volts per pascal. It is
    // checked separately from the DA value, and either can change alone.
    const double next_ls = entered * mic_sens / measured;
    if (positive(next_ls)) {
        *ls = next_ls;
        changed = 1;
    }
    // A reference of 1000 counts and 0.5 V entered give 2000 counts per volt. A zero reference, as
    // start_tone sets for the silent channel, leaves *da alone.
    const double next_da = reference / entered;
    if (positive(next_da)) {
        *da = next_da;
        changed = 1;
    }
    return changed;
}
