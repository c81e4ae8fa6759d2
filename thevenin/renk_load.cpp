/*
 * Computes a load impedance from one recording and a stored source, then saves it in binary and
 * text form. The name file leads to the source file, which the caller reads and passes in as a
 * record. The impedance is limited from below first and everything derived from it comes
 * afterwards, so the ratio and the tables agree with the impedance that is stored.
 */
#include "thevenin/renk_load.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "thevenin/mat_items.h"
#include "thevenin/renk_tables.h"
#include "thevenin/text_file.h"
#include "thevenin/thevenin.h"

using thev_detail::in_dir;
using thev_detail::text_file;

namespace {

constexpr double DENOMINATOR_FLOOR = 1e-40;   // |Ps - P|^2 and |Zl|^2

// a / b with |b|^2 floored, as every quotient of the source computation.
cdouble divide(cdouble a, cdouble b) {
    // Multiplying by the conjugate over the squared magnitude makes a zero divisor give 0 instead
    // of infinity or NaN.
    const double d = std::max(std::norm(b), DENOMINATOR_FLOOR);
    return a * std::conj(b) / d;
}

}  // namespace

int read_probe_fnf(const std::string& dir, std::string* name) {
    name->clear();
    FILE* f = std::fopen(in_dir(dir, RENK_PROBE_FNF).c_str(), "r");
    if (!f) return RENK_FNF_MISSING;
    char line[RENK_FNF_MAX_NAME + 1] = {};
    size_t n = 0;
    // The length is tested before the next character is taken, so the 42-byte buffer keeps its
    // final zero.
    for (int ch; n < RENK_FNF_MAX_NAME && (ch = std::fgetc(f)) != EOF; ++n) {
        if (ch <= ' ' || ch == 127) break;   // blank, line end or other control character
        line[n] = char(ch);
    }
    std::fclose(f);
    *name = std::string(line, n);
    return name->empty() ? RENK_FNF_EMPTY : RENK_FNF_OK;
}

int renk_compute_load(const one_source_file& src, std::span<const cfloat> pl, double rate, double diam,
                      bool crosstalk, double minres, renk_load* out) {
    *out = renk_load{};
    // Bin counts must agree exactly, since the spectra are combined index by index; the rates may
    // differ by up to 0.5 Hz.
    if (pl.size() < 2 || src.count != int(pl.size()) - 1 || src.zs.size() < pl.size() ||
        src.ps.size() < pl.size() || src.px.size() < pl.size() || std::fabs(src.rate - rate) > 0.5)
        return RENK_LOAD_MISMATCH;
    renk_load& ld = *out;
    const size_t n = pl.size();
    ld.bins = int(n) - 1;
    ld.rate = rate;
    // With 1025 values there are 1024 bins, and a rate of 44100 Hz gives 44100 / 2048, about 21.53
    // Hz per bin.
    ld.df = rate / (2.0 * ld.bins);
    ld.z0 = renk_surge_impedance(diam);
    ld.pl.assign(pl.begin(), pl.end());
    // Copied whole so that bin 0, which the loop skips, keeps its measured value with or without
    // crosstalk.
    ld.p = ld.pl;
    ld.zl.assign(n, cfloat(0, 0));
    ld.pfpl.assign(n, cfloat(0, 0));
    ld.zl[0] = cfloat(float(ld.z0), 0);
    ld.pfpl[0] = ld.pl[0];
    for (size_t k = 1; k < n; ++k) {
        cdouble p(ld.pl[k]);
        if (crosstalk) p -= cdouble(src.px[k]);
        ld.p[k] = cfloat(p);
        cdouble zl = divide(cdouble(src.zs[k]) * p, cdouble(src.ps[k]) - p);
        // Only the real part is raised: with minres 1, an impedance of -3+5i becomes 1+5i. This
        // also covers the 0 that divide returns when the pressure equals the source pressure.
        if (zl.real() < minres) zl.real(minres);
        ld.zl[k] = cfloat(zl);
        ld.pfpl[k] = cfloat((1.0 + divide(ld.z0, zl)) / 2.0);
    }
    // G10, FPL and TML by the one table builder the readers of THL files use.
    renk_load_tables tables;
    renk_load_tables_of(ld.zl, ld.z0, &tables);
    ld.g10 = std::move(tables.g10);
    ld.fpl = std::move(tables.fpl);
    ld.tml = std::move(tables.tml);
    return RENK_LOAD_OK;
}

int write_renk_load_file(const char* path, const renk_load& ld, const std::string& source_name) {
    // Unlike the source file, each spectrum holds exactly `bins` values, so the count alone has to
    // fit an int16 and the last bin is not written.
    if (!path || !*path || ld.bins <= 0 || ld.bins > INT16_MAX) return 1;
    const size_t n = size_t(ld.bins);
    if (ld.zl.size() < n || ld.pl.size() < n || ld.pfpl.size() < n) return 1;
    thev_detail::mat_items m(path);
    if (!m.ok()) return 1;
    // read_one_load_file takes the items up to "pl" by position, so they must stay in this order.
    m.put(mat_write_short(m.fd(), "LD_THV", int16_t(ld.bins)));
    m.put(mat_write_double(m.fd(), "rate", ld.rate));
    m.put(mat_write_double(m.fd(), "df", ld.df));
    m.complex("zl", ld.zl, n);
    m.complex("pl", ld.pl, n);
    m.complex("pr", ld.pfpl, n);
    m.put(mat_write_text(m.fd(), "tsf", source_name.c_str()));
    return m.commit();
}

int write_renk_load_dat(const renk_load& ld, const one_source_file& src, double lentst, double diam,
                        double temp, const std::string& dir) {
    text_file t(in_dir(dir, "load.dat"));
    if (!t.f) return 1;
    const tube_model tube = make_tube(diam, temp, CAVITY_LOSSY);
    std::fprintf(t.f, "; %s\n", "load.dat");
    std::fprintf(t.f, "; lentst =%7.2f\n", lentst);
    std::fprintf(t.f, ";    f    |Zl|     Zl<     Gl     |Pl|  ");
    std::fprintf(t.f, "   Pl<    |Ps|     Ps<    |Zs|     Zs<  ");
    std::fprintf(t.f, "  |Zt|     Zt<\n");
    // Runs through the last bin, which the binary load file leaves out. G10 is printed as it
    // stands because it is already in dB.
    for (size_t k = 1; k < ld.zl.size() && k < src.ps.size() && k < src.zs.size(); ++k) {
        const double f = double(k) * ld.df;
        const cfloat zt(cavity_impedance(tube, f, lentst, 1.0));
        std::fprintf(t.f, "%6.0f %7.1f %7.1f %7.1f %7.1f ", f, thev_db(ld.zl[k]), thev_deg(ld.zl[k]), ld.g10[k],
                     thev_db(ld.p[k]));
        std::fprintf(t.f, "%7.1f %7.1f %7.1f %7.1f %7.1f  ", thev_deg(ld.p[k]), thev_db(src.ps[k]),
                     thev_deg(src.ps[k]), thev_db(src.zs[k]), thev_deg(src.zs[k]));
        std::fprintf(t.f, "%7.1f %7.1f \n", thev_db(zt), thev_deg(zt));
    }
    return t.commit();
}
