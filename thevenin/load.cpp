// [SECTION] surge impedance and load impedance
// [SECTION] the load computation
// [SECTION] FPL/SIL correction
#include "thevenin/load.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal/fft.h"
#include "thevenin/format.h"

// [SECTION] surge impedance and load impedance -----------------------------------------

double estimate_surge(std::span<const cfloat> zl, size_t n, double z0n, int iterations) {
    // Clamping n keeps the loops inside zl. With no bin above 0, or with z0n zero, negative or
    // NaN, z0n comes back unchanged, so callers must still test the result.
    n = std::min(n, zl.size());
    if (n < 2 || !(z0n > 0)) return z0n;
    // Falling half of a Blackman window over bins 1 .. n-1: the low bins,
    // where the load is best known, weigh most.  Bin 0 is a placeholder.
    std::vector<double> w(n);
    double wsum = 0;
    for (size_t i = 1; i < n; ++i) {
        const double a = std::numbers::pi * double(i) / double(n);
        // For n = 4 the weights of bins 1, 2 and 3 are about 0.774, 0.34 and 0.066.
        w[i] = 0.42 + 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
        wsum += w[i];
    }
    const double wmean = wsum / double(n - 1);
    double z = z0n;
    for (int it = 0; it < iterations; ++it) {
        double acc = 0;
        for (size_t i = 1; i < n; ++i) {
            const cdouble zi(zl[i]);
            const cdouble den = zi + z;
            // A skipped bin still has its weight in wsum, so it acts like a reflectance of zero
            // and only slows the step instead of skewing it.
            if (std::abs(den) < 1e-30 || !std::isfinite(std::abs(zi))) continue;
            acc += w[i] * ((zi - z) / den).real();
        }
        // A purely resistive load of 300 with z = 100 has reflectance 0.5 in each bin, so z goes
        // to 150, then 200, then 240, closing in on 300. The step vanishes when the weighted mean
        // reflectance is zero.
        const double next = z * (1 + acc / double(n - 1) / wmean);
        if (!(next > 0) || !std::isfinite(next)) break;  // keep the last usable value
        z = next;
    }
    return z;
}

float load_intensity_factor(cfloat zl, double diam) {
    const double r = zl.real();
    const double mag2 = std::norm(cdouble(zl));
    // The negated comparisons also catch NaN, which would pass a plain r <= 0 test and reach the
    // square root.
    if (!(r > 0) || !(mag2 > 0) || !std::isfinite(mag2)) return 1e-9f;
    // The diameter is in cm, so dividing by 10000 turns cm² into m². For 0.8 cm the area is about
    // 5.03e-5 m², and a purely resistive load of about 79.6 ohms gives a factor of 1.
    const double area_m2 = std::numbers::pi * diam * diam / 4 / 10000;
    return float(2e-5 / std::sqrt(area_m2 * 1e5 * 1e-12) * std::sqrt(r / mag2));
}

namespace {

// Zl = Zs Pl / (x Ps - Pl) for k >= 1, bin 0 the placeholder 1e-9.
void load_impedance(std::span<const cfloat> ps, std::span<const cfloat> zs,
                    std::span<const cfloat> pl, double x, std::vector<cfloat>& zl) {
    zl[0] = 1e-9f;
    for (size_t k = 1; k < zl.size(); ++k) {
        cdouble den = x * cdouble(ps[k]) - cdouble(pl[k]);
        // Keeps the quotient from dividing by zero where x Ps and Pl cancel; the bin then gets a
        // very large impedance.
        if (std::abs(den) < 1e-30) den = 1e-30;
        zl[k] = cfloat(cdouble(zs[k]) * cdouble(pl[k]) / den);
    }
}

}  // namespace

void compute_load_channel(std::span<const cfloat> ps, std::span<const cfloat> zs,
                          std::span<const cfloat> pl, double z0n, double diam, int surge,
                          double minres, load_channel* out) {
    // The shortest input sets the length of each array, so unequal spans are cut rather than read
    // past their end.
    const size_t nb = std::min({ps.size(), zs.size(), pl.size()});
    load_channel& c = *out;
    c.pl.assign(pl.begin(), pl.begin() + std::ptrdiff_t(nb));
    // Must come before bin 0 is written. Apart from pl, the fields of the output keep what they
    // held.
    if (nb == 0) return;
    c.pl[0] = 1e-9f;
    c.zl.assign(nb, 0);
    // Passing bins rather than nb to estimate_surge leaves out the top bin as well as bin 0.
    const size_t bins = nb - 1;
    // Source scale: Ps is scaled until the load's surge impedance is the
    // tube's.  The final Zl uses the loop's own formula (Zs is not scaled).
    double x = 1;
    // The same setting counts the scale steps here and the iterations inside each estimate. With
    // 0, x stays 1 and the estimate is z0n itself.
    for (int i = 0; i < surge; ++i) {
        load_impedance(ps, zs, c.pl, x, c.zl);
        const double z0e = estimate_surge(c.zl, bins, z0n, surge);
        if (!(z0e > 0) || !(z0n > 0)) break;
        // An estimate above nominal raises x, which enlarges x Ps against Pl and so lowers Zl.
        // With Zs = 100, Ps = 1 and Pl = 0.5, Zl is 100 at x = 1 and 66.7 at x = 1.25.
        x *= z0e / z0n;
    }
    c.scale = x;
    // The loop changes x after its last Zl, so Zl has to be computed once more to match the stored
    // scale.
    load_impedance(ps, zs, c.pl, x, c.zl);
    // The floor is applied only after the scale is settled, so it does not influence x, but z0e,
    // PfPl and SILf below all see the floored values.
    for (size_t k = 1; k < nb; ++k)
        if (c.zl[k].real() < minres) c.zl[k].real(float(minres));
    c.z0e = estimate_surge(c.zl, bins, z0n, surge);
    c.pfpl.assign(nb, 0);
    for (size_t k = 1; k < nb; ++k) {
        const cdouble z(c.zl[k]);
        // The ratio is 1 where Zl equals z0e, 0.667 where it is three times z0e, and tends to 0.5
        // for a very large Zl. The 1e9 stands in where Zl is practically zero.
        c.pfpl[k] = cfloat(std::abs(z) > 1e-30 ? (1.0 + c.z0e / z) / 2.0 : cdouble(1e9, 0));
    }
    c.pfpl[0] = c.pl[0];
    // Has to follow load_impedance, which resets bin 0 to its placeholder on each call.
    c.zl[0] = float(c.z0e);
    // Spike filter: a bin more than twice or less than half its neighbours'
    // mean (a resonance of Zl caught between bins) takes that mean.
    for (size_t k = 2; k + 2 <= bins; ++k) {
        // The mean is complex, so a replaced bin takes its phase from the neighbours too. With
        // neighbours 0.6 and 0.8, magnitudes from 0.35 to 1.4 are kept.
        const cfloat a = (c.pfpl[k - 1] + c.pfpl[k + 1]) / 2.0f;
        const float m = std::abs(c.pfpl[k]), am = std::abs(a);
        if (m > 2 * am || m < am / 2) c.pfpl[k] = a;
    }
    c.pf.assign(nb, 1e-9f);
    c.silf.assign(nb, 1e-9f);
    for (size_t k = 1; k < nb; ++k) {
        // Uses the filtered ratio, while SILf comes from the impedance, which the spike filter
        // does not touch.
        c.pf[k] = c.pfpl[k] * c.pl[k];
        c.silf[k] = load_intensity_factor(c.zl[k], diam);
    }
}

// [SECTION] the load computation --------------------------------------------------------

namespace {

// The callbacks in thev_ui are optional; text for an unset one is dropped.
void say(thev_ui& ui, const std::string& text) {
    if (ui.status) ui.status(text.c_str());
}

void tell(thev_ui& ui, const char* line1, const std::string& line2) {
    if (ui.message) ui.message(line1, line2.c_str());
}

bool is_pattern(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The name itself, or the user's pick when it is a pattern; empty: cancelled.
std::string resolve(const char* name, const char* kind, thev_ui& ui) {
    // A null name becomes an empty string, which compute_load treats as a cancelled pick.
    const std::string n = name ? name : "";
    if (!is_pattern(n)) return n;
    if (!ui.pick_file) return {};
    const std::string prompt = thev_format("Select %s file and press enter.", kind);
    return ui.pick_file(n.c_str(), prompt.c_str(), "Or press escape to cancel.");
}

// std::complex guarantees real and imaginary parts side by side, so the pointer covers twice
// v.size() floats and is valid until the vector is resized.
const float* flat(const std::vector<cfloat>& v) { return reinterpret_cast<const float*>(v.data()); }
float* flat(std::vector<cfloat>& v) { return reinterpret_cast<float*>(v.data()); }

}  // namespace

std::vector<std::string> load_result_lines(const load_state& ld) {
    return {thev_format("surge impedance = %6.1f %6.1f", ld.ch[0].z0e, ld.ch[1].z0e),
            thev_format("  cavity length = %6.2f %6.2f cm", ld.ch[0].length, ld.ch[1].length)};
}

int compute_load(const char* cal_path, const char* ths_path, const thev_settings& set,
                 thev_ui& ui, load_state* out) {
    load_state local;
    load_state& ld = out ? *out : local;
    // Clears results left from an earlier call, so an early return cannot leave old channels or a
    // set written flag.
    ld = load_state{};
    ld.cal_path = resolve(cal_path, "CAL", ui);
    if (ld.cal_path.empty()) return LOAD_ERR_CANCELLED;
    ld.ths_path = resolve(ths_path, "THS", ui);
    if (ld.ths_path.empty()) return LOAD_ERR_CANCELLED;

    if (read_calibration(ld.cal_path.c_str(), 0) == CAL_READ_FAILED) {
        tell(ui, "Can't open calibration file", ld.cal_path);
        return THEV_ERR_OPEN;
    }
    if (ui.show_record) ui.show_record(ld.cal_path.c_str());
    // Copied at once because g_cal is shared and is overwritten when the source file is read
    // below.
    const int npts = g_cal.npts, rate = g_cal.rate, nsrc = g_cal.nsrc, nadc = g_cal.nadc;
    const double attn = g_cal.attn;
    const int sets = g_cal.sets;
    // The test against 4 comes first because a negative npts would turn into a huge value when
    // cast to size_t.
    if (npts < 4 || size_t(npts) > CAL_MAX_NPTS || !fft_length_ok(size_t(npts))) {
        say(ui, thev_format("Can't compute: npts = %d is not a power of two up to %zu", npts,
                            CAL_MAX_NPTS));
        return THEV_ERR_SIZE;
    }
    ld.npts = npts;
    ld.bins = npts / 2;
    ld.rate = rate;
    ld.attn = attn;
    ld.sets = sets;
    const size_t nb = size_t(ld.bins) + 1;
    for (auto& s : ld.src) {
        s.ps.assign(nb, 0);
        s.zs.assign(nb, 0);
        s.px.assign(nb, 0);
    }
    const int count = read_source_file(ld.ths_path.c_str(), flat(ld.src[0].zs), flat(ld.src[0].ps),
                                       flat(ld.src[0].px), flat(ld.src[1].zs), flat(ld.src[1].ps),
                                       flat(ld.src[1].px), nb);
    if (count <= 0) {
        tell(ui, "Error reading THS file.", ld.ths_path);
        say(ui, "Error reading THS file.");
        return LOAD_ERR_THS;
    }
    // Taken before the token loop, which reads the recording into g_cal again.
    const int ths_rate = g_cal.rate;
    const double ths_attn = g_cal.attn;
    // Another buffer size at the same rate gives bins of another width:
    // nothing can be paired, so nothing is computed.
    if (count != ld.bins) {
        tell(ui, "Error THS & CAL mismatch:", thev_format("npts = %d %d", 2 * count, npts));
        return LOAD_ERR_MISMATCH;
    }

    ld.diam = set.diacav;
    ld.temp = set.temp;
    ld.z0n = tube_surge_impedance(ld.diam, ld.temp);
    const double c = air_properties(ld.temp).c;
    // A product of 4 gives 2 tokens, and a product of 0 still gives 1.
    ld.nsrc = std::clamp(std::min(nadc * nsrc, 2), 1, THEV_MAX_SRC);
    for (int t = 0; t < ld.nsrc; ++t) {
        say(ui, thev_format("Reading pressure for token %d...", t + 1));
        // The recording is read again because g_cal now holds the source file's header. The arrays
        // were sized from the first read, so a different npts must stop here.
        if (read_calibration(ld.cal_path.c_str(), 0) == CAL_READ_FAILED || g_cal.npts != npts) {
            tell(ui, "Can't read calibration file", ld.cal_path);
            return THEV_ERR_READ;
        }
        if (ui.plot_response) ui.plot_response(t, g_cal);
        std::vector<cfloat> pl;
        const int rc = record_pressure(g_cal, t, 0, &pl);
        if (rc != THEV_OK || pl.size() != nb) {
            tell(ui, "Can't read calibration file", ld.cal_path);
            return rc != THEV_OK ? rc : THEV_ERR_SIZE;
        }
        ld.ch[t].length =
            estimate_length(pl, size_t(ld.bins), c, rate, ld.diam, set.max_len).length;
        const double length = ld.ch[t].length;
        compute_load_channel(ld.src[t].ps, ld.src[t].zs, pl, ld.z0n, ld.diam, set.surge,
                             set.minres, &ld.ch[t]);
        ld.ch[t].length = length;
        if (set.write_txt) write_load_text(ld, t, set.dump_dir);
    }

    // On this return and the next, the channels are filled but thl_path is empty and written stays
    // false.
    if (ths_rate != rate) {
        tell(ui, "Error THS & CAL mismatch:", thev_format("rate = %d %d", ths_rate, rate));
        return LOAD_ERR_MISMATCH;
    }
    if (std::fabs(ths_attn - attn) > 0.05) {
        tell(ui, "Error THS & CAL mismatch:", thev_format("attn = %6.0f %6.0f", ths_attn, attn));
        return LOAD_ERR_MISMATCH;
    }
    if (ui.panel) ui.panel(load_result_lines(ld));
    ld.thl_path = thev_replace_extension(ld.cal_path, "THL");
    // The file's Z0 spectrum is the nominal tube value in each bin; the estimate travels in bin 0
    // of zl.
    std::vector<cfloat> z0(nb, cfloat(float(ld.z0n), 0));
    for (int t = ld.nsrc; t < THEV_MAX_SRC; ++t) {  // a missing second token is written as zeros
        ld.ch[t].zl.assign(nb, 0);
        ld.ch[t].pl.assign(nb, 0);
        ld.ch[t].pfpl.assign(nb, 0);
    }
    g_cal.rate = rate;  // the file's rate and df come from the recording
    g_cal.npts = npts;
    const load_channel &a = ld.ch[0], &b = ld.ch[1];
    if (write_load_file(ld.thl_path.c_str(), flat(z0), flat(a.zl), flat(a.pl), flat(a.pfpl),
                        flat(b.zl), flat(b.pl), flat(b.pfpl), attn, ld.bins, sets) != 0) {
        tell(ui, "Error writing THL file.", ld.thl_path);
        say(ui, "Error writing THL file.");
        return THEV_ERR_WRITE;
    }
    ld.written = true;
    say(ui, thev_format("Wrote Thevenin load file %s", ld.thl_path.c_str()));
    return THEV_OK;
}

// [SECTION] FPL/SIL correction -----------------------------------------------------------

load_correction load_fpl_sil_correction(const load_state& ld, int t, size_t n, bool sil) {
    load_correction r;
    // The result then has empty arrays and refused is false, so a caller has to check the size of
    // gain as well. A token that was not computed ends the same way, since its silf is empty.
    if (t < 0 || t >= THEV_MAX_SRC) return r;
    const load_channel& c = ld.ch[t];
    n = std::min({n, c.pfpl.size(), c.silf.size(), c.zl.size()});
    r.gain.assign(n, 1);
    r.phase.assign(n, 0);
    r.fpl_db.assign(n, 0);
    r.sil_db.assign(n, 0);
    r.refl_db.assign(n, 0);
    // 20 dB of boost gives a lower limit of 0.1, and 40 dB of cut an upper limit of 100.
    const double lo = std::pow(10.0, -LOAD_MAX_BOOST_DB / 20), hi = std::pow(10.0, LOAD_MAX_CUT_DB / 20);
    for (size_t k = 1; k < n; ++k) {
        const cdouble p(c.pfpl[k]);
        const double g = std::abs(p);
        // std::max returns its first argument when that is NaN, so a NaN ratio survives to the
        // bounding test below.
        double f = sil ? double(c.silf[k]) : std::max(g, 1e-9);
        // The phase is kept even when the magnitude is bounded below.
        if (!sil && g >= 1e-9 && std::isfinite(g)) r.phase[k] = float(std::arg(p));
        if (!(f >= lo) || !(f <= hi)) {
            f = !(f >= lo) ? lo : hi;  // NaN counts as too small: the larger drive is bounded
            ++r.bounded;
            if (r.first_bounded < 0) r.first_bounded = int(k);
        }
        r.gain[k] = float(f);
        // The tables hold the unbounded values and are filled for both modes, so they can differ
        // from gain in bounded bins.
        r.fpl_db[k] = float(std::max(thev_db(cfloat(float(std::max(g, 1e-9)), 0)), -800.0));
        r.sil_db[k] = float(thev_db(cfloat(c.silf[k], 0)));
        const cdouble z(c.zl[k]);
        const double den = std::abs(z + ld.z0n);
        // Reflectance is taken against the nominal z0n, not the estimated z0e.
        r.refl_db[k] = den > 0 ? float(thev_db(cfloat(float(std::abs(z - ld.z0n) / den), 0))) : -800.0f;
        if (!std::isfinite(r.fpl_db[k])) r.fpl_db[k] = -800;
        if (!std::isfinite(r.sil_db[k])) r.sil_db[k] = -800;
        if (!std::isfinite(r.refl_db[k])) r.refl_db[k] = -800;
    }
    // Bin 0 is left out of the count. With n = 513 the limit is 51.2, so 51 bounded bins pass and
    // 52 are refused.
    r.refused = n > 1 && double(r.bounded) > LOAD_MAX_BOUNDED_FRACTION * double(n - 1);
    return r;
}
