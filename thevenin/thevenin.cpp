// [SECTION] status texts and helpers
// [SECTION] allocation and the working tube
// [SECTION] cavity pressures
// [SECTION] length estimate
// [SECTION] source solution and error
// [SECTION] fits
// [SECTION] the source computation
#include "thevenin/format.h"
#include "thevenin/thevenin.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "caldata/complex_spectrum.h"
#include "signal/fft.h"
#include "thevenin/simplex.h"

// [SECTION] status texts and helpers -----------------------------------------

const char* thev_error_text(int status) {
    switch (status) {
        case THEV_OK: return "ok";
        case THEV_ERR_OPEN: return "Can't open calibration file";
        case THEV_ERR_READ: return "Can't read calibration file";
        case THEV_ERR_CAVITIES: return "wrong number of cavities";
        case THEV_ERR_SIZE: return "buffer size not usable";
        case THEV_ERR_WRITE: return "Error writing Thevenin source file";
        case THEV_ERR_BAND: return "error band empty";
    }
    return "unknown Thevenin status";
}

namespace {

// The ui hooks are optional, so these helpers test each one before calling it and a caller may
// leave them empty.
void say(thev_ui& ui, const std::string& text) {
    if (ui.status) ui.status(text.c_str());
}

void tell(thev_ui& ui, const char* line1, const std::string& line2) {
    if (ui.message) ui.message(line1, line2.c_str());
}

// Without a clock both ends of a timing read 0 and the elapsed time comes out as 0.
double now(thev_ui& ui) { return ui.seconds ? ui.seconds() : 0.0; }

bool is_file(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

}  // namespace

// Cuts at the first dot of the last path component, not the last dot: "run.1/ear.left.dat" with
// "PRB" becomes "run.1/ear.PRB". Dots in directory names are ignored, and a name without a dot
// simply gets the extension appended.
std::string thev_replace_extension(const std::string& path, const char* ext) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find('.', start);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + ext;
}

// Tries the exact name first, then scans the directory for a regular file whose name differs only
// in case. Returns an empty string when there is none or the directory can't be opened. A path
// without a slash is looked up in "." but returned without that prefix.
std::string find_with_extension(const std::string& path, const char* ext) {
    const std::string want = thev_replace_extension(path, ext);
    if (is_file(want)) return want;
    const size_t slash = want.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : want.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? want : want.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (const dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) != 0) continue;
        const std::string p = slash == std::string::npos ? std::string(e->d_name) : dir + e->d_name;
        // readdir gives no fixed order, so taking the lowest name keeps the choice the same from
        // run to run.
        if (is_file(p) && (found.empty() || p < found)) found = p;  // lowest name when several
    }
    closedir(d);
    return found;
}

// [SECTION] allocation and the working tube ------------------------------------

int thev_allocate(thev_state& st, int ncav, int nsrc, int npts, int rate) {
    // Both checks come before any change to st, so a refused call leaves the state as it was.
    if (ncav < 1 || ncav > THEV_MAX_CAV || nsrc < 1 || nsrc > THEV_MAX_SRC) return THEV_ERR_CAVITIES;
    if (npts < 4 || size_t(npts) > CAL_MAX_NPTS || !fft_length_ok(size_t(npts)) || rate <= 0)
        return THEV_ERR_SIZE;
    st.ncav = ncav;
    st.nsrc = nsrc;
    st.npts = npts;
    st.rate = rate;
    st.bins = npts / 2;
    // An npts-sample real signal has npts/2 + 1 bins, counting DC and the top bin; 1024 samples
    // give 513. The spectra and each cavity's row of zc have this length.
    const size_t nb = size_t(st.bins) + 1;
    for (auto& s : st.src) {  // both sources always: a missing second one is written as zeros
        s.ps.assign(nb, 0);
        s.zs.assign(nb, 0);
        s.px.assign(nb, 0);
        s.p.assign(size_t(ncav), std::vector<cfloat>(nb, 0));
    }
    st.zc.assign(size_t(ncav) * nb, 0);
    st.gamma.assign(nb, 0);
    st.tube = tube_model{};
    // thev_update_tube compares neither rate nor npts, although gamma depends on both through the
    // bin spacing, so the cached tube has to be invalidated on every allocation.
    st.tube.diam = -1;  // forces the first update
    thev_update_tube(st);
    return THEV_OK;
}

double thev_df(const thev_state& st) { return st.npts > 0 ? double(st.rate) / st.npts : 0.0; }

// Rebuilds the tube and the per-bin gamma only when diameter, temperature, impedance kind, offsets
// or bin count have changed. The fits call this for each trial, and a lengths-only fit changes
// none of these, so it reuses the table. A new input to gamma must be added to the test, or stale
// values will be used.
void thev_update_tube(thev_state& st) {
    if (st.tube.diam == st.diam && st.tube.temp == st.temp && st.tube.kind == st.set.z_cav &&
        st.gamma_dalpha == st.dalpha && st.gamma_dbeta == st.dbeta && !st.gamma.empty() &&
        st.gamma.size() == size_t(st.bins) + 1)
        return;
    st.tube = make_tube(st.diam, st.temp, st.set.z_cav);
    st.gamma.assign(size_t(st.bins) + 1, 0);
    st.gamma_dalpha = st.dalpha;
    st.gamma_dbeta = st.dbeta;
    const double df = thev_df(st);
    const cdouble offset(st.dalpha, st.dbeta);
    // Bin 0 keeps its zero; solve_thevenin sets the source values of that bin by hand.
    for (size_t k = 1; k < st.gamma.size(); ++k)
        st.gamma[k] = tube_gamma(st.tube, double(k) * df) + offset;
}

// Turns the error band's two frequencies into inclusive bin numbers. Both outputs are written even
// when the band is refused, so callers that ignore the status still get bins within range.
int thev_band(const thev_state& st, int* k1, int* k2) {
    const double df = thev_df(st);
    auto bin = [&](double f) {
        // Rounds to the nearest bin: at 48000 Hz and 1024 points the spacing is 46.875 Hz, so 1000
        // Hz gives 21.33 and bin 21. The clamp keeps DC out of the band, and a non-finite
        // quotient, as from a zero spacing, becomes bin 1.
        const double b = std::floor(f / df + 0.5);
        return int(std::clamp(std::isfinite(b) ? b : 1.0, 1.0, double(std::max(st.bins, 1))));
    };
    *k1 = bin(st.set.f1_erf);
    *k2 = bin(st.set.f2_erf);
    return *k1 <= *k2 && df > 0 ? THEV_OK : THEV_ERR_BAND;
}

// [SECTION] cavity pressures ------------------------------------------------------

int recording_pressure(std::span<const int32_t> response, int64_t summed_sweeps,
                       std::span<const int16_t> stimulus, double da, double ad, double mp,
                       double attn_db, int smooth, std::vector<cfloat>* out) {
    // Deconvolves the recorded response by the stimulus, bin by bin, and scales the ratio to
    // pressure. Clearing the output first means the early failures leave it empty rather than
    // holding an older spectrum.
    out->clear();
    const size_t n = response.size();
    if (n == 0 || stimulus.size() < n) return THEV_ERR_READ;
    if (!(ad > 0) || !(mp > 0) || !(da > 0) || !std::isfinite(attn_db)) return THEV_ERR_READ;
    std::vector<cfloat> x, stim;
    if (!complex_sum_spectrum(response, summed_sweeps, &x)) return THEV_ERR_SIZE;
    const bool silent = std::all_of(stimulus.begin(), stimulus.begin() + std::ptrdiff_t(n),
                                    [](int16_t v) { return v == 0; });
    // An all-zero stimulus would leave nothing to divide by. A unit impulse at sample 0 has a flat
    // spectrum with zero phase, so the result keeps the response's own shape.
    if (silent) {
        std::vector<int16_t> impulse(n, 0);
        impulse[0] = 1;
        complex_sample_spectrum(impulse, &stim);
    } else {
        complex_sample_spectrum(stimulus.first(n), &stim);
    }
    // Response volts per stimulus volt, then pascals: X/ad/mp over S/da.
    // The stored stimulus is the unattenuated one; the drive was attn dB less.
    double factor = da / (mp * ad);
    // An attenuation of 20 dB multiplies the result by 10.
    if (attn_db != 0) factor *= std::pow(10.0, attn_db / 20);
    out->resize(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
        const cdouble sk(stim[k]);
        // Dividing by S is done as conj(S)/|S|^2. The floor avoids a division by zero, and a bin
        // where the stimulus is exactly zero gives pressure 0.
        const double d = std::max(std::norm(sk), 1e-20);
        (*out)[k] = cfloat(cdouble(x[k]) * std::conj(sk) / d * factor);
    }
    if (smooth >= 2) smooth_spectrum(*out, out->size(), smooth);
    return THEV_OK;
}

int record_pressure(const cal_record& rec, int s, int smooth, std::vector<cfloat>* out) {
    out->clear();
    if (s < 0 || s >= THEV_MAX_SRC || rec.npts <= 0) return THEV_ERR_READ;
    const size_t n = size_t(rec.npts);
    if (rec.resp[s].size() < n || rec.stim.size() < n) return THEV_ERR_READ;
    // When the first source's factor is zero, adsn serves for either source and cancels against
    // the ad divisor. A zero for the second source alone is not replaced and fails the da > 0 test
    // in recording_pressure.
    const double da = rec.dasn[0] == 0 ? rec.adsn : rec.dasn[s];
    return recording_pressure({rec.resp[s].data(), n}, calibration_summed_sweeps(rec),
                              {rec.stim.data(), n}, da, rec.adsn, rec.mpsn, rec.attn, smooth, out);
}

// Loads item j of the file into the global g_cal and keeps only its pressure spectrum in st. Each
// call overwrites g_cal, so a caller must first copy whatever it still needs from the previous
// record.
int cavity_pressure(thev_state& st, int s, int j, const char* path, thev_ui& ui) {
    if (j < 0 || j >= st.ncav || s < 0 || s >= st.nsrc) return THEV_ERR_READ;
    if (read_calibration(path, j) != CAL_READ_ITEMS) return THEV_ERR_READ;
    // The arrays in st were sized from the first record, so a cavity with another length can't be
    // stored beside the others.
    if (g_cal.npts != st.npts) return THEV_ERR_SIZE;
    if (ui.plot_response) ui.plot_response(s, g_cal);
    std::vector<cfloat> p;
    const int rc = record_pressure(g_cal, s, st.set.smooth, &p);
    if (rc != THEV_OK) return rc;
    if (p.size() != size_t(st.bins) + 1) return THEV_ERR_SIZE;
    st.src[s].p[size_t(j)] = std::move(p);
    return THEV_OK;
}

// [SECTION] length estimate --------------------------------------------------------

length_estimate estimate_length(std::span<const cfloat> p, size_t n, double c, int rate,
                                double diam, double max_len) {
    // Finds the echo from the tube's far end as a peak in the autocorrelation, computed as the
    // inverse transform of |P|^2. Unusable input, or a search range with no room, returns the
    // default length_estimate.
    length_estimate e;
    const size_t len = 2 * n;
    if (n < 2 || p.size() < n || !fft_length_ok(len) || rate <= 0 || !(c > 0)) return e;
    std::vector<float> r(len + 2, 0.0f);
    for (size_t k = 0; k < n; ++k) r[2 * k] = std::norm(p[k]);
    // The real parts of the DC and top bins sit at r[0] and r[2n]; tiny values there keep a steady
    // offset from lifting every lag.
    r[0] = 1e-9f;
    r[2 * n] = 1e-9f;
    fsst(r.data(), len);  // autocorrelation, lag m at r[m]
    const double x = c / (2.0 * rate);  // cm of tube per lag
    // The search starts about one diameter along the tube. With c = 35000 cm/s and 50000 Hz a lag
    // is 0.35 cm, so a diameter of 0.8 cm starts at lag 2 and a max_len of 8 cm ends at lag 23.
    long m1 = std::max(1L, std::lround(diam / x));
    long m2 = std::lround(max_len / x);
    m2 = std::min(m2, long(len) - 2);  // the last lag that has a following lag
    if (m1 >= m2) return e;
    // The slope down from lag 0 could outweigh the echo, so the search walks down it first. If the
    // values fall all the way, the peak ends up at m2.
    long m = m1;
    while (m < m2 && r[size_t(m)] > r[size_t(m) + 1]) ++m;  // leave the first decay
    long peak = m;
    for (long i = m + 1; i <= m2; ++i)
        if (r[size_t(i)] > r[size_t(peak)]) peak = i;
    const double a = r[size_t(peak) - 1], b = r[size_t(peak)], d = r[size_t(peak) + 1];
    // Fits a parabola through the peak and its neighbours: values 2, 4, 3 give den = -3 and delta
    // = 0.17, a shift towards the larger neighbour.
    const double den = a - 2 * b + d;
    double delta = den != 0 ? 0.5 * (a - d) / den : 0.0;
    // Within half a lag: a wider step is not the peak's own parabola and can
    // reach a length of zero.
    if (!std::isfinite(delta)) delta = 0;
    delta = std::clamp(delta, -0.5, 0.5);
    e.lag = int(peak);
    e.length = std::max((double(peak) + delta) * x, x / 2);
    // Quarter-wave frequency of the closed tube, with the half-wave one at twice that: 3.5 cm at
    // 35000 cm/s gives 2500 and 5000 Hz.
    e.fz1 = c / (4 * e.length);
    e.fpk = 2 * e.fz1;
    return e;
}

// [SECTION] source solution and error ------------------------------------------------

void solve_thevenin(thev_state& st, int s, int nb, std::span<const double> lengths) {
    // Finds the source pressure ps and impedance zs that best explain the cavity pressures as p =
    // ps * z / (zs + z), separately in each bin below nb. st.zc is shared by the sources and
    // overwritten here, so anything that reads it, such as residuals, must follow the solution for
    // the same source and lengths. The caller must pass a valid s.
    thev_update_tube(st);
    const size_t stride = size_t(st.bins) + 1;
    nb = std::clamp(nb, 0, st.bins + 1);
    const int nc = std::min(st.ncav, int(lengths.size()));
    thev_source& src = st.src[s];
    if (nb < 1 || nc < 1) return;
    for (int j = 0; j < nc; ++j)
        for (int k = 1; k < nb; ++k)
            st.zc[size_t(j) * stride + size_t(k)] =
                cavity_impedance_g(st.tube, st.gamma[size_t(k)], lengths[size_t(j)], st.refl);
    // Bin 0 has no computed gamma, so it gets fixed values: almost no pressure and the tube's z0
    // as impedance.
    src.ps[0] = 1e-20f;
    src.px[0] = 1e-20f;
    src.zs[0] = cfloat(float(st.tube.z0), 0);
    // One cavity gives one equation for two unknowns, so only the impedances and bin 0 are filled.
    if (nc < 2) return;
    for (size_t k = 1; k < size_t(nb); ++k) {
        // Two cavities fix both unknowns exactly. With z = 1 and 3 and p = 1 and 1.5, delta is
        // -1.5, which gives zs = 1 and ps = 2.
        if (nc == 2) {
            const cdouble z1 = st.zc[k], z2 = st.zc[stride + k];
            const cdouble p1(src.p[0][k]), p2(src.p[1][k]);
            const cdouble delta = p2 * z1 - p1 * z2;
            const double dd = std::max(std::norm(delta), 1e-40);
            const cdouble inv = std::conj(delta) / dd;
            src.zs[k] = cfloat(z1 * z2 * (p1 - p2) * inv);
            src.ps[k] = cfloat(p1 * p2 * (z1 - z2) * inv);
            continue;
        }
        // With more cavities this is least squares on the linear form ps * z - zs * p = p * z. The
        // sums are the terms of its 2 by 2 normal equations, and g is their determinant.
        double a = 0, c = 0;
        cdouble b = 0, u = 0, v = 0;
        for (int j = 0; j < nc; ++j) {
            const cdouble z = st.zc[size_t(j) * stride + k];
            const cdouble p(src.p[size_t(j)][k]);
            const double zz = std::norm(z), pp = std::norm(p);
            a += zz;
            c += pp;
            b += std::conj(z) * p;
            u += zz * p;
            v += pp * z;
        }
        double g = a * c - std::norm(b);
        // g falls to about zero when the cavities' pressures are proportional to their impedances,
        // so that the equations can't separate ps from zs; the floor avoids a division by zero.
        if (std::fabs(g) < 1e-20) g = 1e-20;
        src.ps[k] = cfloat((c * u - b * v) / g);
        src.zs[k] = cfloat((std::conj(b) * u - a * v) / g);
    }
}

namespace {

// Residual sums of source s over bins 1 .. nb-1 after a solution: N and Dn
// over the band (N of cavity `only` when it is >= 0), the crosstalk taken out
// of N when `crosstalk`; Px filled then.
void residuals(thev_state& st, int s, int nb, int k1, int k2, int only, bool crosstalk,
               double* num, double* den) {
    // Needs ps, zs and zc as solve_thevenin has just left them for this source, for at least nb
    // bins.
    const size_t stride = size_t(st.bins) + 1;
    thev_source& src = st.src[s];
    double n = 0, d = 0;
    for (size_t k = 1; k < size_t(nb); ++k) {
        const cdouble ps(src.ps[k]), zs(src.zs[k]);
        const bool band = int(k) >= k1 && int(k) <= k2;
        cdouble sum = 0;
        for (int j = 0; j < st.ncav; ++j) {
            const cdouble z = st.zc[size_t(j) * stride + k];
            const cdouble p(src.p[size_t(j)][k]);
            const cdouble e = p - ps * z / (zs + z);
            sum += e;
            if (band) {
                if (only < 0 || only == j) n += std::norm(e);
                d += std::norm(p);
            }
        }
        if (crosstalk) {
            src.px[k] = cfloat(sum / double(st.ncav));
            // Crosstalk is taken as the part of the residual common to all cavities, their mean.
            // Removing it leaves the spread about the mean: residuals 1, 2 and 3 have squares
            // summing to 14, less 36/3 = 12, leaving 2.
            if (band) n -= std::norm(sum) / st.ncav;
        }
    }
    *num = n;
    *den = d;
}

// The estimate can round up by half a lag and its parabola can add another half, which makes up
// the one lag allowed here.
bool length_ok(const thev_state& st, double l) {
    // One lag of slack above Max_Len: the length estimate's parabola may
    // reach that far.
    const double lag = air_properties(st.temp).c / (2.0 * std::max(st.rate, 1));
    return std::isfinite(l) && l > 0 && l <= st.set.max_len + lag;
}

}  // namespace

// Objective of the fits: params holds the ncav lengths, followed by the extra values that
// st.fit_mode calls for. Accepted extras are written into st, so after a fit st holds the last
// trial, not necessarily the best. Out-of-range values return THEV_PENALTY, which steers the
// simplex back without a separate bounds mechanism.
double thevenin_error(thev_state& st, int s, std::span<const double> params) {
    if (s < 0 || s >= st.nsrc || int(params.size()) < st.ncav || st.ncav < 2) return THEV_PENALTY;
    const size_t nc = size_t(st.ncav);
    if (st.fit_mode == THEV_FIT_TD) {
        if (params.size() < nc + 2) return THEV_PENALTY;
        const double d = params[nc], t = params[nc + 1];
        // Written as a negated condition so that a NaN, which fails every comparison, is refused
        // too.
        if (!(d > 0 && d <= TUBE_MAX_DIAM && t >= TUBE_MIN_TEMP && t <= TUBE_MAX_TEMP))
            return THEV_PENALTY;
        st.diam = d;
        st.temp = t;
    } else if (st.fit_mode == THEV_FIT_R) {
        if (params.size() < nc + 1) return THEV_PENALTY;
        const double r = params[nc];
        if (!(r >= 0 && r <= TUBE_MAX_REFL)) return THEV_PENALTY;
        st.refl = r;
    } else if (st.fit_mode == THEV_FIT_SR) {
        if (params.size() < nc + 2) return THEV_PENALTY;
        const double da = params[nc], db = params[nc + 1];
        if (!(std::fabs(da) <= THEV_MAX_GAMMA_OFFSET && std::fabs(db) <= THEV_MAX_GAMMA_OFFSET))
            return THEV_PENALTY;
        st.dalpha = da;
        st.dbeta = db;
    }
    if (!(st.refl >= 0 && st.refl <= TUBE_MAX_REFL)) return THEV_PENALTY;
    for (size_t j = 0; j < nc; ++j)
        if (!length_ok(st, params[j])) return THEV_PENALTY;
    int k1 = 1, k2 = 0;
    thev_band(st, &k1, &k2);
    // During a fit, bins above the band can't affect the error, so solving stops at k2. The
    // spectra above it are then left from an earlier solution.
    const int nb = st.fitting ? std::min(k2 + 1, st.bins + 1) : st.bins + 1;
    solve_thevenin(st, s, nb, params.first(nc));
    double n = 0, d = 0;
    residuals(st, s, nb, k1, k2, -1, st.set.crosstalk != 0, &n, &d);
    // No pressure in the band, or an empty band, counts as no error instead of 0/0.
    if (d == 0) return 0;
    // A residual of 1% of the pressure amplitude gives n/d = 1e-4 and so an error of 1.
    const double e = 1e4 * n / d;
    return std::isfinite(e) ? e : THEV_PENALTY;
}

// Splits each source's error among its cavities. All cavities share the same denominator, so the
// shares add up to the source's error before any crosstalk is removed.
void cavity_errors(thev_state& st) {
    const int mode = st.fit_mode;
    // Only the lengths are passed below; an extended mode would expect extra values after them and
    // return the penalty. The caller's mode is put back at the end.
    st.fit_mode = THEV_FIT_LENGTH;
    st.fitting = false;
    int k1 = 1, k2 = 0;
    thev_band(st, &k1, &k2);
    for (int s = 0; s < st.nsrc; ++s) {
        solve_thevenin(st, s, st.bins + 1, {st.lc[s], size_t(st.ncav)});
        for (int j = 0; j < st.ncav && j < THEV_MAX_CAV; ++j) {
            double n = 0, d = 0;
            // Crosstalk is off because the term it subtracts belongs to the sum over all cavities,
            // not to a single one.
            residuals(st, s, st.bins + 1, k1, k2, j, false, &n, &d);
            st.cav_err[s][j] = d > 0 && std::isfinite(n / d) ? 1e4 * n / d : 0.0;
        }
    }
    // The solution above replaced Px: restore it with the error step.
    for (int s = 0; s < st.nsrc; ++s) thevenin_error(st, s, {st.lc[s], size_t(st.ncav)});
    st.fit_mode = mode;
}

// [SECTION] fits ---------------------------------------------------------------------

namespace {

// One simplex fit of source s over `params`; returns true when Esc ended it.
bool run_fit(thev_state& st, int s, std::vector<double>& params, int report_every, thev_ui& ui) {
    simplex_result res;
    simplex_minimize(
        params, st.set.niter, report_every,
        [&](std::span<const double> p) { return thevenin_error(st, s, p); },
        [&](std::span<const double> p, double e) { show_fit_progress(st, p, e, ui); }, ui.abort,
        &res);
    // The working diam/temp/refl and the spectra follow the best vertex, not
    // the last one evaluated.
    thevenin_error(st, s, params);
    return res.status == SIMPLEX_ABORTED;
}

}  // namespace

// Refines the estimated lengths in two stages: lengths alone, then, if ext_iter asks for it,
// lengths together with extra tube parameters, starting from the first result. An abort in the
// first stage skips the second, but the best values so far are still kept.
int fit_source(thev_state& st, int s, thev_ui& ui, bool* aborted) {
    *aborted = false;
    // With two cavities the solution fits the pressures exactly at nearly any lengths, so the
    // error gives nothing to minimise.
    if (st.ncav <= 2 || s < 0 || s >= st.nsrc) return THEV_OK;
    const bool go = st.set.iterate == THEV_ITERATE_YES ||
                    (st.set.iterate == THEV_ITERATE_MAYBE && ui.ask && ui.ask("Iterate?", ""));
    if (!go) return THEV_OK;
    int k1 = 0, k2 = 0;
    // Checked before fitting, since an empty band would make thevenin_error return 0 for any
    // lengths in range.
    if (thev_band(st, &k1, &k2) != THEV_OK) {
        say(ui, "error band empty");
        return THEV_ERR_BAND;
    }
    say(ui, "Iterating lengths ...      ");
    const double t0 = now(ui);
    const size_t nc = size_t(st.ncav);
    std::vector<double> params(st.lc[s], st.lc[s] + nc);
    st.fitting = true;
    st.fit_mode = THEV_FIT_LENGTH;
    *aborted = run_fit(st, s, params, st.ncav, ui);
    if (!*aborted && st.set.ext_iter != THEV_FIT_LENGTH) {
        // Any other extended setting falls back to fitting the reflection.
        st.fit_mode = st.set.ext_iter == THEV_FIT_TD || st.set.ext_iter == THEV_FIT_SR
                          ? st.set.ext_iter
                          : THEV_FIT_R;
        const int niter = st.set.niter;
        if (st.fit_mode == THEV_FIT_TD) {
            params.push_back(st.diam);
            params.push_back(st.temp);
        } else if (st.fit_mode == THEV_FIT_SR) {
            params.push_back(st.dalpha);
            params.push_back(st.dbeta);
            // Doubled through st.set because run_fit takes its limit from there; the original is
            // restored afterwards. Limits above INT32_MAX / 2 stay as they are, since doubling
            // would overflow.
            st.set.niter = niter > INT32_MAX / 2 ? niter : 2 * niter;
        } else {
            params.push_back(st.refl);
        }
        *aborted = run_fit(st, s, params, int(params.size()), ui);
        st.set.niter = niter;
    }
    std::copy(params.begin(), params.end(), st.lc[s]);
    // Cleared before the result is shown, so that later evaluations solve all bins again and not
    // just those up to k2.
    st.fitting = false;
    st.fit_mode = THEV_FIT_LENGTH;
    show_channel_result(st, s, std::max(now(ui) - t0, 0.0), ui);
    return THEV_OK;
}

// [SECTION] the source computation ---------------------------------------------------

int compute_thevenin_source(const char* path, const thev_settings& set, thev_ui& ui,
                            thev_state* out) {
    // A null path is treated as empty. Failures before the pressures are read return without
    // touching *out.
    const std::string prb = find_with_extension(path ? path : "", "PRB");
    if (prb.empty()) {
        tell(ui, "Can't open calibration file", thev_replace_extension(path ? path : "", "PRB"));
        return THEV_ERR_OPEN;
    }
    thev_state st;
    st.set = set;
    st.data_path = prb;
    // The first record supplies the counts, rate and attenuation for the whole run. They are
    // copied out of g_cal because the cavity reads below replace it.
    if (read_calibration(prb.c_str(), 0) != CAL_READ_ITEMS) {
        tell(ui, "Not a valid DPOAE calibration file", prb);
        return THEV_ERR_READ;
    }
    if (ui.show_record) ui.show_record(prb.c_str());
    st.diam = set.diacav;
    st.temp = set.temp;
    st.refl = 1;
    st.attn = g_cal.attn;
    st.sets = g_cal.sets;
    const int ncav = g_cal.ncav;
    // The cavity count has to be checked before thev_allocate, whose failure is reported below as
    // a problem with npts.
    if (ncav < THEV_MIN_CAV) {
        say(ui, thev_format("Too few cavities: ncav = %d < %d", ncav, THEV_MIN_CAV));
        return THEV_ERR_CAVITIES;
    }
    if (ncav > THEV_MAX_CAV) {
        say(ui, thev_format("Too many cavities: ncav = %d > %d", ncav, THEV_MAX_CAV));
        return THEV_ERR_CAVITIES;
    }
    const int nsrc = std::clamp(g_cal.nsrc, 1, THEV_MAX_SRC);
    const int npts = g_cal.npts;
    if (npts / 2 <= 0) {
        say(ui, "thev freq. range too small");
        return THEV_ERR_SIZE;
    }
    if (thev_allocate(st, ncav, nsrc, npts, g_cal.rate) != THEV_OK) {
        say(ui, thev_format("Can't compute: npts = %d is not a power of two up to %zu", npts,
                       CAL_MAX_NPTS));
        return THEV_ERR_SIZE;
    }

    for (int s = 0; s < nsrc; ++s) {
        say(ui, thev_format("Reading pressures for source %d...", s + 1));
        // Taken afresh for each source, because a diameter and temperature fit of the previous one
        // may have changed st.temp.
        const double c = air_properties(st.temp).c;
        for (int j = 0; j < ncav; ++j) {
            const int rc = cavity_pressure(st, s, j, prb.c_str(), ui);
            if (rc != THEV_OK) {
                say(ui, thev_format("Can't read cavity %d of %s", j + 1, prb.c_str()));
                // The partly filled state is handed over, so the caller can see what was read
                // before the failure.
                if (out) *out = std::move(st);
                return rc;
            }
            const length_estimate e =
                estimate_length(st.src[s].p[size_t(j)], size_t(st.bins), c, st.rate, st.diam,
                                set.max_len);
            // These estimates are the starting point of fit_source, and remain the result when no
            // fit is run.
            st.lc[s][j] = e.length;
            st.fz1[s][j] = e.fz1;
            st.fpk[s][j] = e.fpk;
        }
        show_channel_result(st, s, 0, ui);
        if (ui.plot_source) ui.plot_source(st, s);
        bool aborted = false;
        fit_source(st, s, ui, &aborted);
        // Saved per source because st.refl is shared: the next source starts from this value and
        // its fit may overwrite it.
        st.r_fit[s] = st.refl;
        if (set.write_txt) write_source_text(st, s, set.dump_dir);
    }
    show_probe_summary(st, ui);
    for (int s = 0; s < nsrc; ++s)
        if (ui.plot_source) ui.plot_source(st, s);

    const std::string ths = thev_replace_extension(prb, "THS");
    float lc[THEV_MAX_SRC][THEV_MAX_CAV] = {};
    for (int s = 0; s < THEV_MAX_SRC; ++s)
        for (int j = 0; j < ncav; ++j) lc[s][j] = float(st.lc[s][j]);
    // std::complex<float> is laid out as a real and an imaginary float, so a spectrum can be
    // passed as interleaved pairs without copying.
    auto f = [](const std::vector<cfloat>& v) { return reinterpret_cast<const float*>(v.data()); };
    const thev_source &a = st.src[0], &b = st.src[1];
    const int wrc = write_source_file(ths.c_str(), f(a.zs), f(a.ps), f(a.px), lc[0], f(b.zs),
                                      f(b.ps), f(b.px), st.diam, st.temp, st.attn, lc[1], st.bins,
                                      ncav, st.sets);
    if (wrc != 0)
        tell(ui, "Error writing Thevenin source file", ths);
    else
        say(ui, thev_format("Wrote Thevenin source file %s", ths.c_str()));
    if (set.write_txt) write_cavity_dumps(st, set.dump_dir);
    // Must come before st is moved into *out, so that the cavity errors are part of the result. A
    // failed write doesn't stop this: the caller still gets the full state along with
    // THEV_ERR_WRITE.
    cavity_errors(st);
    if (out) *out = std::move(st);
    return wrc != 0 ? THEV_ERR_WRITE : THEV_OK;
}
