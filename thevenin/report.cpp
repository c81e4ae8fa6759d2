// Result panels of the source computation (as text lines for the ui.panel
// hook) and the text dumps "ths1.txt", "ths2.txt", "zcav0.txt" .. "zcav2.txt".
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <numbers>
#include <string>

#include "thevenin/format.h"
#include "thevenin/text_file.h"
#include "thevenin/load.h"
#include "thevenin/thevenin.h"

using thev_detail::in_dir;
using thev_detail::text_file;

namespace {

// Without a panel hook the lines are dropped, although building them may already have updated the
// state.
void hand_over(const std::vector<std::string>& lines, thev_ui& ui) {
    if (ui.panel) ui.panel(lines);
}

}  // namespace

// The magnitude is taken in double. The floor value joins the curve without a step, since 20
// log10(1e-40) is -800; infinite and NaN values also print as -800, which keeps the text columns
// numeric.
double thev_db(cfloat z) {
    const double m = std::abs(cdouble(z));
    return m <= 1e-40 || !std::isfinite(m) ? -800.0 : 20 * std::log10(m);
}

// Degrees from -180 to 180, so i gives 90 and -1 gives 180. Where thev_db reports its floor the
// phase has no meaning and is set to 0.
double thev_deg(cfloat z) {
    const double m = std::abs(cdouble(z));
    return m <= 1e-40 || !std::isfinite(m) ? 0.0 : std::atan2(z.imag(), z.real()) * 180 / std::numbers::pi;
}

// Besides building the lines, this recomputes the error of source `s` and stores it in src_err,
// where probe_summary_lines later finds it. An `s` outside the computed sources returns no lines
// and changes nothing.
std::vector<std::string> channel_result_lines(thev_state& st, int s, double seconds) {
    std::vector<std::string> l;
    if (s < 0 || s >= st.nsrc) return l;
    const int mode = st.fit_mode;
    // The parameters passed are the ncav lengths alone, so the error must be evaluated in length
    // mode; the previous mode is restored straight after.
    st.fit_mode = THEV_FIT_LENGTH;
    const double e = thevenin_error(st, s, {st.lc[s], size_t(st.ncav)});
    st.fit_mode = mode;
    st.src_err[s] = e;
    l.push_back(thev_format("Channel %s Calibration:  T=%.1fC  D=%.2fcm  R=%.2f  ", s == 0 ? "A" : "B",
                       st.temp, st.diam, st.refl));
    for (int j = 0; j < st.ncav && j < THEV_MAX_CAV; ++j)
        l.push_back(thev_format("#%d: fzp= %4.0f %4.0f Hz, L=%.3f cm ", j + 1, st.fz1[s][j],
                           st.fpk[s][j], st.lc[s][j]));
    if (seconds != 0)
        l.push_back(thev_format("        error = %6.3f (%.1f sec)   ", e, seconds));
    else
        l.push_back(thev_format("        error = %6.3f              ", e));
    return l;
}

// Recomputes nothing: the errors and reflections are those last stored in the state, so the
// sources must have been evaluated before.
std::vector<std::string> probe_summary_lines(const thev_state& st) {
    std::vector<std::string> l;
    l.push_back(thev_format("Probe Calibration: D=%.2fcm T=%.1fC", st.diam, st.temp));
    for (int j = 0; j < st.ncav && j < THEV_MAX_CAV; ++j) {
        // With two sources the frequencies are averaged, 1000 and 1020 Hz showing as 1010, while
        // the lengths are listed side by side because each source has its own fit.
        if (st.nsrc < 2)
            l.push_back(thev_format("#%d: fzp= %4.0f %4.0f Hz, L=%.2f cm ", j + 1, st.fz1[0][j],
                               st.fpk[0][j], st.lc[0][j]));
        else
            l.push_back(thev_format("#%d: fzp= %4.0f %4.0f Hz, L=%.2f %.2f cm ", j + 1,
                               (st.fz1[0][j] + st.fz1[1][j]) / 2, (st.fpk[0][j] + st.fpk[1][j]) / 2,
                               st.lc[0][j], st.lc[1][j]));
    }
    if (st.nsrc < 2)
        l.push_back(thev_format("    error = %6.3f      R = %4.2f  ", st.src_err[0], st.r_fit[0]));
    else
        l.push_back(thev_format("    errors = %6.3f %6.3f      R = %4.2f %4.2f    ", st.src_err[0],
                           st.src_err[1], st.r_fit[0], st.r_fit[1]));
    return l;
}

// Prints the columns of both sources whatever the number of sources computed.
std::vector<std::string> cavity_result_lines(const thev_state& st, int j) {
    std::vector<std::string> l;
    // Entries at and after ncav hold the fit's diameter and temperature, not
    // lengths; the tables hold 8 cavities.
    if (j < 0 || j >= std::min(st.ncav, THEV_MAX_CAV)) return l;
    l.push_back(thev_format("Probe Calibration: D=%.2fcm T=%.1fC", st.diam, st.temp));
    l.push_back(thev_format("Cavity #%d:", j + 1));
    l.push_back(thev_format("     fz1=%6.0f %6.0f Hz", st.fz1[0][j], st.fz1[1][j]));
    l.push_back(thev_format("     fpk=%6.0f %6.0f Hz", st.fpk[0][j], st.fpk[1][j]));
    l.push_back(thev_format("       L=%6.2f %6.2f cm", st.lc[0][j], st.lc[1][j]));
    l.push_back(thev_format(" errors = %6.3f %6.3f  ", st.cav_err[0][j], st.cav_err[1][j]));
    return l;
}

// The lengths come from `params`, the values passed with this error, and not from those stored in
// the state. Temperature, diameter and reflection are taken from the state.
std::vector<std::string> fit_progress_lines(const thev_state& st, std::span<const double> params,
                                            double error) {
    std::vector<std::string> l;
    l.push_back(thev_format("T=%.1fC  D=%.2fcm  R=%.2f  ", st.temp, st.diam, st.refl));
    // The second bound keeps the loop inside `params` when it holds fewer values than there are
    // cavities.
    for (int j = 0; j < st.ncav && size_t(j) < params.size(); ++j)
        l.push_back(thev_format("#%d: lc=%5.3f cm                     ", j + 1, params[size_t(j)]));
    l.push_back(thev_format("        error = %6.3f              ", error));
    return l;
}

void show_channel_result(thev_state& st, int s, double seconds, thev_ui& ui) {
    hand_over(channel_result_lines(st, s, seconds), ui);
}
void show_probe_summary(const thev_state& st, thev_ui& ui) { hand_over(probe_summary_lines(st), ui); }
void show_cavity_result(const thev_state& st, int j, thev_ui& ui) {
    const auto l = cavity_result_lines(st, j);
    // An invalid cavity number gives no lines, and the panel then keeps what it was showing.
    if (!l.empty()) hand_over(l, ui);
}
void show_fit_progress(const thev_state& st, std::span<const double> params, double error,
                       thev_ui& ui) {
    hand_over(fit_progress_lines(st, params, error), ui);
}

int write_source_text(const thev_state& st, int s, const std::string& dir) {
    // The index is checked against the array size, not the number of sources computed, so a source
    // with no spectra yields a file with its heading lines only.
    if (s < 0 || s >= THEV_MAX_SRC) return 1;
    const std::string name = s == 0 ? "ths1.txt" : "ths2.txt";
    text_file t(in_dir(dir, name));
    if (!t.f) return 1;
    const thev_source& src = st.src[s];
    const double df = thev_df(st);
    std::fprintf(t.f, "; %s - %s\n", name.c_str(), st.data_path.c_str());
    std::fprintf(t.f, ";   f     |Ps|     Ps<    |Zs|     Zs<    |Px|     Px<\n");
    // Stops one bin before half the rate, where "thev.dat" includes that bin. The size of ps
    // bounds the loop for all three spectra, so zs and px must be at least as long.
    for (size_t k = 1; k < size_t(st.bins) && k < src.ps.size(); ++k) {
        std::fprintf(t.f, "%6.0f %7.1f %7.1f %7.1f %7.1f", double(k) * df, thev_db(src.ps[k]),
                     thev_deg(src.ps[k]), thev_db(src.zs[k]), thev_deg(src.zs[k]));
        std::fprintf(t.f, " %7.1f %7.1f\n", thev_db(src.px[k]), thev_deg(src.px[k]));
    }
    return t.commit();
}

// Files 0 and 1 both receive the model impedance of each cavity at its mean length, and file 2 the
// measured pressures of the first source, in the same column layout.
int write_cavity_dumps(const thev_state& st, const std::string& dir) {
    const int nc = std::min(st.ncav, THEV_MAX_CAV);
    double mean[THEV_MAX_CAV] = {};
    // At least 1, so the mean below never divides by zero.
    const int ns = std::clamp(st.nsrc, 1, THEV_MAX_SRC);
    for (int j = 0; j < nc; ++j) {
        // With two sources, lengths of 2.50 and 2.54 cm give a model length of 2.52 cm.
        for (int s = 0; s < ns; ++s) mean[j] += st.lc[s][j];
        mean[j] /= ns;  // over the sources computed
    }
    tube_model tube = make_tube(st.diam, st.temp, st.set.z_cav);
    const double df = thev_df(st);
    int rc = 0;
    for (int file = 0; file < 3; ++file) {
        const std::string name = thev_format("zcav%d.txt", file);
        text_file t(in_dir(dir, name));
        // One file that cannot be opened marks the result as failed, but the remaining files are
        // still written.
        if (!t.f) {
            rc = 1;
            continue;
        }
        std::fprintf(t.f, "; %s\n;\n", name.c_str());
        std::fprintf(t.f, ";   length (cm) = ");
        for (int j = 0; j < nc; ++j) std::fprintf(t.f, " %6.2f", mean[j]);
        std::fprintf(t.f, "\n;\n;   f     ");
        for (int j = 0; j < nc; ++j) std::fprintf(t.f, "|Z%d|     Z%d<    ", j + 1, j + 1);
        std::fprintf(t.f, "\n");
        for (size_t k = 1; k < size_t(st.bins); ++k) {
            std::fprintf(t.f, "%6.0f", double(k) * df);
            for (int j = 0; j < nc; ++j) {
                // Starts at zero, so a missing pressure prints as -800.0 and 0.0 and the later
                // columns stay in place.
                cfloat z;
                if (file < 2)
                    z = cfloat(cavity_impedance(tube, double(k) * df, mean[j], st.refl));
                else if (size_t(j) < st.src[0].p.size() && k < st.src[0].p[size_t(j)].size())
                    z = st.src[0].p[size_t(j)][k];  // measured pressure of cavity j, source 1
                std::fprintf(t.f, " %7.1f %7.1f", thev_db(z), thev_deg(z));
            }
            std::fprintf(t.f, "\n");
        }
        // Combined with OR so that a later success does not hide an earlier failure.
        rc |= t.commit();
    }
    return rc;
}

// Channel 0 goes to "thl1.txt", channel 1 to "thl2.txt". The index is checked against the array
// size only; a channel without spectra gives just the headings.
int write_load_text(const load_state& ld, int t, const std::string& dir) {
    if (t < 0 || t >= THEV_MAX_SRC) return 1;
    const load_channel& c = ld.ch[t];
    const std::string name = thev_format("thl%d.txt", t + 1);
    text_file f(in_dir(dir, name));
    if (!f.f) return 1;
    std::fprintf(f.f, "; %s - %s\n", name.c_str(), ld.cal_path.c_str());
    std::fprintf(f.f, ";   f     |Pl|     Pl<    |Zl|     Zl     |Pf|     Pf<    |Z0|     Z0<\n");
    // Without a transform length the bin width is 0, which avoids the division and leaves the
    // frequency column at 0.
    const double df = ld.npts > 0 ? double(ld.rate) / ld.npts : 0;
    const cfloat z0(float(ld.z0n), 0);
    // The shortest of the three spectra sets the number of rows, so none is indexed past its end.
    const size_t n = std::min({c.pl.size(), c.zl.size(), c.pf.size()});
    // Leaves out bin 0 and the last bin: 1025 values give rows 1 to 1023. Adding 1 to k, rather
    // than subtracting from the unsigned n, keeps the loop empty when n is 0.
    for (size_t k = 1; k + 1 < n; ++k) {
        std::fprintf(f.f, "%6.0f %7.1f %7.1f %7.1f %7.1f ", double(k) * df, thev_db(c.pl[k]),
                     thev_deg(c.pl[k]), thev_db(c.zl[k]), thev_deg(c.zl[k]));
        std::fprintf(f.f, "%7.1f %7.1f %7.1f %7.1f\n", thev_db(c.pf[k]), thev_deg(c.pf[k]),
                     thev_db(z0), thev_deg(z0));
    }
    return f.commit();
}
