/*
 * Derives the per-bin threshold corrections from a load impedance, either one just computed or one
 * read back from a file. Both routes go through the same table builder, so a saved load gives
 * corrections by the same formulas as a fresh one.
 */
#include "thevenin/renk_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "thevenin/one_source_files.h"

namespace {
// |PfPl| below this counts as this in the forward-pressure table.
constexpr double PFPL_FLOOR = 1e-9;
constexpr double G_FLOOR = 1e-40;  // conductance below which G10 is "none"

bool finite(cdouble z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }
}  // namespace

double renk_surge_impedance(double diam_cm) {
    // Written as a negated comparison so that NaN is refused too. For 0.8 cm the area is 0.503
    // cm^2 and the result about 79.6 ohms.
    if (!(diam_cm > 0) || !std::isfinite(diam_cm)) return 0;
    return RENK_RHO_C / (std::numbers::pi * diam_cm * diam_cm / 4);
}

cdouble renk_forward_ratio(cdouble zl, double z0) { return (1.0 + z0 / zl) / 2.0; }

double renk_conductance_db(cdouble zl) {
    if (!finite(zl) || zl == cdouble(0, 0)) return RENK_G10_NONE;
    const double g = (1.0 / zl).real();
    // A negative conductance fails this test as well, so the logarithm never sees it.
    return g >= G_FLOOR && std::isfinite(g) ? 10 * std::log10(g) : RENK_G10_NONE;
}

void renk_load_tables_of(std::span<const cfloat> zl, double z0, renk_load_tables* out) {
    const size_t n = zl.size();
    out->g10.assign(n, RENK_G10_NONE);
    out->fpl.assign(n, 0.0);
    out->tml.assign(n, 0.0);
    for (size_t k = 1; k < n; k++) {
        const cdouble z(zl[k]);
        out->g10[k] = renk_conductance_db(z);
        const cdouble r = renk_forward_ratio(z, z0);
        if (!finite(z) || z == cdouble(0, 0) || !finite(r)) {
            out->fpl[k] = out->tml[k] = NAN;
            continue;
        }
        out->fpl[k] = 20 * std::log10(std::max(std::abs(r), PFPL_FLOOR));
        // A load equal to z0 gives a ratio of 1 and both corrections 0 dB; a very large load gives
        // 1/2, so FPL is -6.02 dB and TML 0.
        out->tml[k] = 20 * std::log10(std::abs(1.0 - r) + std::abs(r));
    }
}

int renk_read_load_tables(const char* thl_path, double diam_cm, renk_load_tables* out, double* rate, int* npts) {
    *out = renk_load_tables{};
    one_load_file f;
    if (read_one_load_file(thl_path, RENK_LOAD_MAX_BINS, &f) < 2) return 1;
    // The transform length: rate / df, a whole number of at least 2 (count - 1) bins.
    const double n = f.rate / f.df;
    // The tolerance is relative: near 2048 the quotient may miss a whole number by about 0.002.
    if (!std::isfinite(n) || n < 2 || n > 2.0 * RENK_LOAD_MAX_BINS || std::abs(n - std::round(n)) > 1e-6 * n)
        return 1;
    renk_load_tables_of(f.zl, renk_surge_impedance(diam_cm), out);
    *rate = f.rate;
    *npts = int(std::lround(n));
    return 0;
}
