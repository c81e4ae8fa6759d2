// DP level and noise computation.
//
// [SECTION] Spectra
// [SECTION] One frequency
// [SECTION] Analysed frequencies
// [SECTION] End of a condition
#include "oae/dpoae/analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "oae/shell/settings.h"

namespace {
constexpr double PI = 3.14159265358979323846;
using cplx = std::complex<double>;
}  // namespace

// ============================================================================
// [SECTION] Spectra
// ============================================================================
namespace {

// Power and phase of the combined spectrum X = (A +- B) / 2 per bin.
void combine(dp_spectra* s) {
    // The a.x and b.x arrays hold interleaved pairs, real part at 2k and imaginary at 2k + 1, so n
    // points give n/2 + 1 bins.
    const std::size_t bins = s->n / 2 + 1;
    s->power.resize(bins);
    s->phase.resize(bins);
    const double sign = s->sum ? 1 : -1;
    for (std::size_t k = 0; k < bins; ++k) {
        const cplx x = (cplx(s->a.x[2 * k], s->a.x[2 * k + 1]) +
                        sign * cplx(s->b.x[2 * k], s->b.x[2 * k + 1])) / 2.0;
        float mic_phase = 0;
        // One call supplies both the weight and the microphone phase for the bin. A weight that is
        // not positive gives zero power instead of a division by zero.
        const double w = spectrum_weight(double(k) * s->rate / double(s->n), s->n, s->adsn, s->mpsn,
                                         &mic_phase);
        s->power[k] = w > 0 ? float(std::norm(x) / w) : 0.0f;
        // The difference is not wrapped, so it can lie outside -pi ... pi.
        s->phase[k] = float(std::arg(x) - mic_phase);
    }
}

}  // namespace

std::size_t compute_spectra(dp_spectra* s, std::span<const int32_t> a, std::span<const int32_t> b,
                            int32_t sets, int32_t sweeps, double rate, float adsn, float mpsn,
                            bool sum) {
    // The difference reuses the transforms kept in s. Every argument but s and sum is ignored
    // here, so a successful call with sum set has to come first.
    if (!sum) {
        if (s->n == 0) return 0;
        s->sum = false;
        combine(s);
        return s->n;
    }
    // Writing the rate test as !(rate > 0) also turns away NaN. Returning here leaves s untouched,
    // so the spectra of an earlier call remain usable.
    if (sets <= 0 || sweeps <= 0 || a.empty() || a.size() != b.size() || !(rate > 0)) return 0;
    // The product is formed in double because two int32_t factors could overflow.
    const double per = double(sets) * double(sweeps);
    const std::size_t na = response_spectrum_of_sum(a, per, rate, adsn, mpsn, &s->a);
    const std::size_t nb = response_spectrum_of_sum(b, per, rate, adsn, mpsn, &s->b);
    // By now s->a or s->b may have been overwritten, so n is cleared. A later difference call then
    // returns 0 instead of combining mismatched spectra.
    if (na == 0 || na != nb) {
        s->n = 0;
        return 0;
    }
    // combine() reads the size, rate, sensitivities and sign from s, so all of them must be stored
    // before it runs.
    s->n = na;
    s->rate = rate;
    s->adsn = adsn;
    s->mpsn = mpsn;
    s->sum = true;
    combine(s);
    return s->n;
}

// ============================================================================
// [SECTION] One frequency
// ============================================================================
namespace {

// The 2h + 1 bins around k0 of A and B; bins outside 1 ... n/2 - 1 are 0.
struct side_bins {
    int h = 0;
    // Each vector has 2h + 1 values, with the analysed bin at index h.
    std::vector<double> v[4];       // Re A, Im A, Re B, Im B
    std::vector<bool> included;     // side bins used for the noise and the fits
    int count = 0;                  // included bins
};

// Copies the bins into arrays of their own, so that the reductions can alter them without touching
// the spectra. g is the spacing, in bins, at which neighbours are left out.
side_bins take_bins(const dp_spectra& s, long k0, int h, long g) {
    side_bins sb;
    sb.h = h;
    const std::size_t m = std::size_t(2 * h + 1);
    for (auto& v : sb.v) v.assign(m, 0.0);
    sb.included.assign(m, false);
    for (int j = 0; j <= 2 * h; ++j) {
        const long k = k0 - h + j;
        // Leaves out DC and the n/2 bin as well as indices beyond the spectrum. Such a position
        // keeps its 0 but can still be marked included and counted below.
        if (2 * k > 0 && 2 * k < long(s.n)) {
            sb.v[0][j] = s.a.x[2 * k];
            sb.v[1][j] = s.a.x[2 * k + 1];
            sb.v[2][j] = s.b.x[2 * k];
            sb.v[3][j] = s.b.x[2 * k + 1];
        }
        // With h = 4 and g = 3 the offsets -3, 0 and 3 drop out and six bins remain. The sign of g
        // does not matter to the remainder test, while g = 1 or -1 excludes every bin and leaves
        // count at 0.
        const long off = j - h;
        // A spacing of 0 bins leaves only the centre out.
        const bool excluded = off == 0 || (g != 0 && off % g == 0);
        sb.included[j] = !excluded;
        if (!excluded) ++sb.count;
    }
    return sb;
}

// Removes the mean of the included bins from all values when the side bins
// are mostly a common offset (t > variance / mean square).
void reduce_mean(std::vector<double>& v, const std::vector<bool>& inc, int count, double t) {
    // With no included bin the mean would divide by zero.
    if (count < 1) return;
    double sum = 0, sq = 0;
    for (std::size_t j = 0; j < v.size(); ++j)
        if (inc[j]) sum += v[j], sq += v[j] * v[j];
    const double mu = sum / count, q = sq / count;
    double var = 0;
    for (std::size_t j = 0; j < v.size(); ++j)
        if (inc[j]) var += (v[j] - mu) * (v[j] - mu);
    var /= count;
    // Side bins 3 and 5 have mean 4, mean square 17 and variance 1; the ratio 0.06 is small, so 4
    // is subtracted. Values 1 and -1 give a ratio of 1, and a threshold below 1 leaves them alone.
    if (!(q > 0) || !(t > var / q)) return;
    // The centre bin is shifted too although it took no part in the mean, which is how the
    // reduction reaches the level and phase.
    for (double& x : v) x -= mu;
}

// Removes a least-squares line through the included bins when it explains
// them (t > residual mean square / mean square).
void reduce_line(std::vector<double>& v, const std::vector<bool>& inc, int count, double t) {
    if (count < 2) return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, sq = 0;
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (!inc[j]) continue;
        const double x = double(j);
        sx += x, sy += v[j], sxx += x * x, sxy += x * v[j], sq += v[j] * v[j];
    }
    // Values 1, 2, 4, 5 at j = 0, 1, 3, 4 give den = 4 * 26 - 8 * 8 = 40, slope 1 and intercept 1.
    // The residual is 0, so the line is removed, taking 3 from the centre at j = 2.
    const double den = count * sxx - sx * sx;
    if (!(den > 0)) return;
    const double a = (count * sxy - sx * sy) / den;
    const double b = (sy - a * sx) / count;
    double r = 0;
    for (std::size_t j = 0; j < v.size(); ++j)
        if (inc[j]) r += (v[j] - a * double(j) - b) * (v[j] - a * double(j) - b);
    r /= count;
    const double q = sq / count;
    if (!(q > 0) || !(t > r / q)) return;
    for (std::size_t j = 0; j < v.size(); ++j) v[j] -= a * double(j) + b;
}

// With n = 4096 and a rate of 48000, 1000 Hz gives 85.33 and so bin 85. A result that is not
// finite or is huge becomes -1, below the first usable bin, instead of being converted.
long bin_of(double f, const dp_spectra& s) {
    const double k = std::round(double(s.n) * f / s.rate);
    return std::isfinite(k) && std::fabs(k) < 1e15 ? long(k) : -1;
}

// The fallback is 0 here, not -1, because take_bins() reads 0 as "exclude only the centre".
long spacing_bins(double spacing, const dp_spectra& s) {
    const double g = std::round(double(s.n) * spacing / s.rate);
    return std::isfinite(g) && std::fabs(g) < 1e15 ? long(g) : 0;
}

}  // namespace

dp_measure measure_frequency(const dp_spectra& s, int nnsb, int mode, double threshold, double f,
                             double spacing) {
    // Starts at the floor values, so every early return and every skipped step below reports
    // DP_FLOOR_DB.
    dp_measure out;
    if (!(f > 0) || s.n == 0 || !(s.rate > 0)) return out;
    nnsb = std::clamp(nnsb, -8, 8);
    const long k0 = bin_of(f, s);
    const int h = nnsb > 0 ? nnsb : -nnsb;
    // For nnsb <= 0 the spacing 1 + h exceeds every offset, so only the centre is kept out of the
    // mean and line fits.
    const long g = nnsb > 0 ? spacing_bins(spacing, s) : 1 + h;
    side_bins sb = take_bins(s, k0, h, g);

    double m = 1;
    if (mode == SIGNAL_DPNR1 && h >= 1) {
        // A mean fitted to 2h side bins uses up one of their 2h degrees of freedom: with h = 4, m
        // = 7/8 = 0.875. The noise power is divided by m further down.
        m = 1 - 0.5 / h;
        const double t = threshold > 0 ? threshold : m;
        for (auto& v : sb.v) reduce_mean(v, sb.included, sb.count, t);
    } else if (mode == SIGNAL_DPNR2 && h > 1) {
        // A line has two fitted parameters, so h = 4 gives m = 6/8 = 0.75. At h = 1 the factor
        // would be 0, hence the condition h > 1.
        m = 1 - 1.0 / h;
        const double t = threshold > 0 ? threshold : m;
        for (auto& v : sb.v) reduce_line(v, sb.included, sb.count, t);
    }

    float mic_phase = 0;
    const double w = spectrum_weight(f, s.n, s.adsn, s.mpsn, &mic_phase);
    if (!(w > 0)) return out;
    // Index h is the centre bin, read after any reduction. The weight above is taken at f itself,
    // not at the bin's own frequency.
    const cplx c = (cplx(sb.v[0][h], sb.v[1][h]) + cplx(sb.v[2][h], sb.v[3][h])) / 2.0;
    const double p = std::norm(c) / w;
    // Keeps zero and non-finite powers away from the logarithm; level and phase then stay at their
    // defaults.
    if (p >= SPECTRUM_FLOOR && std::isfinite(p)) {
        out.level = 10 * std::log10(p);
        out.phase = (std::arg(c) - mic_phase) * 180 / PI;
    }

    // Side bins of the sum estimate the noise for nnsb > 0. Otherwise whatever A and B share
    // cancels in A - B, so the centre can be used too, and nnsb = 0 still has that one bin.
    double sum = 0;
    int j_count = 0;
    for (int j = 0; j <= 2 * h; ++j) {
        const cplx a(sb.v[0][j], sb.v[1][j]), b(sb.v[2][j], sb.v[3][j]);
        if (nnsb > 0) {
            if (!sb.included[j]) continue;
            sum += std::norm((a + b) / 2.0);
        } else {
            sum += std::norm((a - b) / 2.0);
        }
        ++j_count;
    }
    if (j_count > 0) {
        // Mean power per counted bin, weighted as the level is. If every side bin was excluded,
        // the noise remains at the floor.
        const double noise = sum / (j_count * w * m);
        if (noise >= SPECTRUM_FLOOR && std::isfinite(noise)) out.noise = 10 * std::log10(noise);
    }
    return out;
}

int noise_floor_check(const dp_spectra& set, int nfsb, double f, double spacing, double separation) {
    if (nfsb == 0 || !(f > 0) || set.n == 0 || !(set.rate > 0)) return 0;
    // Only the magnitude of nfsb counts here, unlike the sign of nnsb in measure_frequency().
    const int e = std::min(std::abs(nfsb), 64);
    side_bins sb = take_bins(set, bin_of(f, set), e, spacing_bins(spacing, set));
    double noise = 0, signal = 0;
    for (int j = 0; j <= 2 * e; ++j) {
        if (!sb.included[j]) continue;
        const cplx a(sb.v[0][j], sb.v[1][j]), b(sb.v[2][j], sb.v[3][j]);
        // Noise unrelated between A and B has the same expected power in half the sum and half the
        // difference, so the two totals should be close. Both run over the same bins, so no
        // averaging is needed before the ratio.
        noise += std::norm((a - b) / 2.0);
        signal += std::norm((a + b) / 2.0);
    }
    if (!(noise > SPECTRUM_FLOOR) || !(signal > SPECTRUM_FLOOR)) return 0;
    // The distance counts in both directions. Totals of 4 and 1 lie 6.02 dB apart, which rejects
    // the set at a separation of 6 but not at 7.
    return std::fabs(10 * std::log10(noise / signal)) > separation ? 1 : 0;
}

// ============================================================================
// [SECTION] Analysed frequencies
// ============================================================================
namespace {

struct dp_entry {
    // Multipliers of F1 and F2; the frequency is c1 * F1 + c2 * F2.
    int c1, c2;
    const char* name;  // nine characters, as the result file's heading
};
// The DP table; entry 3 of the High Order format is 5 F1 - 4 F2.  Entries 7
// and 10 keep their heading names while the frequencies are the 2 F1 - F2
// products of the octave primaries.
const dp_entry DP_TABLE[11] = {
    {2, -1, "2*F1-F2  "}, {3, -2, "3*F1-2*F2"}, {4, -3, "4*F1-3*F2"}, {-1, 2, "2*F2-F1  "},
    {-1, 1, "F2-F1    "}, {0, 2, "2*F2     "},  {2, 0, "2*F1     "},  {4, -2, "4*F2-2*F1"},
    {0, 4, "4*F2     "},  {4, 0, "4*F1     "},  {8, -4, "8*F2-4*F1"},
};
const dp_entry HIGH_ORDER_3 = {5, -4, "5*F1-4*F2"};

}  // namespace

int analysed_count(int data_format, int dp_octave) {
    switch (data_format) {
    case FORMAT_NORMAL: return 1;
    case FORMAT_MULTI: return 9;
    case FORMAT_SFOAE: return 4;
    // Octave settings 0, 1 and 2 give 5, 8 and 11 entries. The clamp keeps the count within the 11
    // rows of DP_TABLE.
    default: return 3 * std::clamp(dp_octave, 0, 2) + 5;
    }
}

dp_frequencies analysed_frequencies(const dp_condition& c, const dpoae_state& st) {
    dp_frequencies out;
    const int fmt = st.data_format.index;
    const double f1 = c.f1, f2 = c.f2, f3 = c.f3, f4 = c.f4;
    auto add = [&](double f, const char* name) {
        out.f.push_back(f);
        out.names.push_back(name);
    };
    if (fmt == FORMAT_SFOAE) {
        // The modulation frequency is whole cycles per buffer times buffers per second: 4 cycles
        // in 2048 points at 48000 give 93.75 Hz.
        const double fm = st.npts > 0 ? double(st.mod_cycles) * st.rate / st.npts : 0;
        add(f2 - fm, "F2-Fm    ");
        add(f2 + fm, "F2+Fm    ");
        add(f1 - fm, "F1-Fm    ");
        add(f1 + fm, "F1+Fm    ");
        out.interest = 0;
        return out;
    }
    // Multi takes five table rows and appends four products with F3 and F4, which makes the nine
    // of analysed_count(). The two functions must be changed together.
    const int count = fmt == FORMAT_MULTI ? 5 : analysed_count(fmt, st.dp_octave.index);
    for (int i = 0; i < count; ++i) {
        const dp_entry& e = (i == 3 && fmt == FORMAT_HIGH_ORDER) ? HIGH_ORDER_3 : DP_TABLE[i];
        // The result can be zero or negative, as F2 - F1 is for equal primaries. It keeps its
        // place in the list, and measure_frequency() returns floor values for it.
        add(e.c1 * f1 + e.c2 * f2, e.name);
    }
    if (fmt == FORMAT_MULTI) {
        add(2 * f1 - f3, "2*F1-F3  ");
        add(2 * f3 - f1, "2*F3-F1  ");
        add(2 * f1 - f4, "2*F1-F4  ");
        add(2 * f4 - f1, "2*F4-F1  ");
    }
    // The limit of 4 fits every format reaching this line other than Normal, since each has at
    // least five entries.
    out.interest = fmt == FORMAT_NORMAL ? 0 : std::clamp(st.dp_freq.index, 0, 4);
    return out;
}

// ============================================================================
// [SECTION] End of a condition
// ============================================================================
double rep_at(const dp_spectra& s, double f) {
    if (s.n == 0 || !(f > 0)) return 0;
    const long k = bin_of(f, s);
    if (k < 1 || k > long(s.n / 2)) return 0;
    const double ar = s.a.x[2 * k], ai = s.a.x[2 * k + 1];
    const double br = s.b.x[2 * k], bi = s.b.x[2 * k + 1];
    const double den = std::sqrt((ar * ar + ai * ai) * (br * br + bi * bi));
    if (!(den > 0)) return 0;
    // This is 100 times the absolute cosine of the angle between the two bins. Amplitudes cancel
    // out, 60 degrees apart gives 50, and opposite phases give 100 just as equal ones do.
    return 100 * std::fabs(ar * br + ai * bi) / den;
}

int measure_condition(dp_spectra* s, std::span<const int32_t> a, std::span<const int32_t> b,
                      int32_t sets, int32_t sweeps, double rate, float adsn, float mpsn,
                      const dp_condition& c, const dpoae_state& st, dp_condition_result* out) {
    *out = dp_condition_result{};
    // Filled in before the transform, so that a failed condition still carries its frequencies and
    // names, with one floor measure for each.
    out->freqs = analysed_frequencies(c, st);
    out->dps.assign(out->freqs.f.size(), dp_measure{});
    if (compute_spectra(s, a, b, sets, sweeps, rate, adsn, mpsn, true) == 0) return 1;
    const double spacing = double(c.f2) - double(c.f1);
    const int mode = st.signal_mode.index;
    const double t = st.reduction_threshold;
    for (std::size_t i = 0; i < out->freqs.f.size(); ++i)
        out->dps[i] = measure_frequency(*s, st.nnsb, mode, t, out->freqs.f[i], spacing);
    const double prim[4] = {c.f1, c.f2, c.f3, c.f4};
    for (int i = 0; i < 4; ++i) out->primaries[i] = measure_frequency(*s, st.nnsb, mode, t, prim[i], spacing);
    // Rep belongs to the first analysed frequency, which need not be the DP of interest.
    out->rep = out->freqs.f.empty() ? 0 : rep_at(*s, out->freqs.f[0]);
    return 0;
}

std::vector<std::string> level_lines(const dp_condition_result& r, const dp_condition& c,
                                     const dpoae_state& st) {
    std::vector<std::string> out;
    char line[96];
    const int i = r.freqs.interest;
    // An interest index outside the results falls back to a default measure, which prints as
    // -400.0.
    const dp_measure dp = i >= 0 && size_t(i) < r.dps.size() ? r.dps[size_t(i)] : dp_measure{};
    if (st.data_format.index == FORMAT_SFOAE) {
        out.emplace_back("        1     2    sb   ");
    } else if (c.f1 == c.f2) {
        out.emplace_back("        1     2    res  ");
    } else {
        // The same clamp as in analysed_frequencies() keeps the printed name in step with the
        // frequency, provided st is the state the condition was measured with.
        const int k = st.data_format.index == FORMAT_NORMAL ? 0 : std::clamp(st.dp_freq.index, 0, 4);
        const double fd = size_t(i) < r.freqs.f.size() ? r.freqs.f[size_t(i)] : 0;
        std::snprintf(line, sizeof line, "Fd = %s = %.0f Hz    ", DP_FREQ_NAMES[k], fd);
        out.emplace_back(line);
        out.emplace_back("        1     2     dp  ");
    }
    std::snprintf(line, sizeof line, "A+B: %5.1f %5.1f %5.1f dB SPL ", r.primaries[0].level,
                  r.primaries[1].level, dp.level);
    out.emplace_back(line);
    std::snprintf(line, sizeof line, "A-B: %5.1f %5.1f %5.1f dB SPL ", r.primaries[0].noise,
                  r.primaries[1].noise, dp.noise);
    out.emplace_back(line);
    return out;
}
