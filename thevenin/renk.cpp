/*
 * Turns the recordings of one source into a fitted Thevenin source and writes it out. The main
 * path converts each recording to a pressure spectrum, estimates the tube length from it, and uses
 * those lengths as the start of the fit. The error shown on the panel is computed before and after
 * the fit, so the two panels can be compared. The source file comes first, and the name file that
 * points to it is written only when that succeeded and the user agreed. Each user interface hook
 * may be absent.
 */
#include "thevenin/renk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "caldata/mat.h"
#include "thevenin/format.h"
#include "thevenin/mat_items.h"
#include "thevenin/text_file.h"

using thev_detail::in_dir;
using thev_detail::text_file;

namespace {

void say(thev_ui& ui, const std::string& text) {
    if (ui.status) ui.status(text.c_str());
}

double now(thev_ui& ui) { return ui.seconds ? ui.seconds() : 0.0; }

// "cal/a.THS" gives "a.THS"; a path ending in a slash gives an empty name, which write_probe_fnf
// refuses.
std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> renk_result_lines(thev_state& st, double seconds) {
    std::vector<std::string> l;
    if (st.nsrc < 1) return l;
    const int mode = st.fit_mode;
    // The error is evaluated in length mode because only the ncav lengths are passed as
    // parameters. The caller's mode is put back at once, since a later fit depends on it.
    st.fit_mode = THEV_FIT_LENGTH;
    const double e = thevenin_error(st, 0, {st.lc[0], size_t(st.ncav)});
    st.fit_mode = mode;
    st.src_err[0] = e;
    l.push_back("Probe Calibration");
    for (int j = 0; j < st.ncav && j < THEV_MAX_CAV; ++j)
        l.push_back(thev_format("#%d: fz/p=%.0f/%.0f Hz, L=%.3f cm ", j + 1, st.fz1[0][j], st.fpk[0][j],
                                st.lc[0][j]));
    // Exactly 0 selects the line without a time, so a caller with a very short run must pass
    // something above 0.
    l.push_back(seconds != 0 ? thev_format("error = %6.3f (%.0f sec)   ", e, seconds)
                             : thev_format("error = %6.3f  ", e));
    return l;
}

int renk_compute_source(const renk_probe_input& in, thev_ui& ui, thev_state* out) {
    int ncav = std::min(int(in.cavities.size()), THEV_MAX_CAV);  // cut to 8 without a word
    // Cutting to one cavity puts the count below the minimum, so the next line returns
    // RENK_NOT_A_SOURCE and the caller computes a load.
    if (in.one_cavity) ncav = std::min(ncav, 1);
    if (ncav < THEV_MIN_CAV) return RENK_NOT_A_SOURCE;
    thev_state st;
    st.set = in.set;
    st.set.z_cav = CAVITY_LOSSY;
    // The choices of this program are translated to the fit modes of the shared code; a value that
    // is neither TD nor SR means lengths only.
    st.set.ext_iter = in.set.ext_iter == RENK_ITER_TD   ? THEV_FIT_TD
                      : in.set.ext_iter == RENK_ITER_SR ? THEV_FIT_SR
                                                        : THEV_FIT_LENGTH;
    st.diam = in.set.diacav;
    st.temp = in.set.temp;
    st.refl = 1;
    st.data_path = in.ths_path;
    if (thev_allocate(st, ncav, 1, in.npts, in.rate) != THEV_OK) {
        say(ui, thev_format("Can't compute: npts = %d is not a power of two up to %zu", in.npts, CAL_MAX_NPTS));
        return THEV_ERR_SIZE;
    }
    st.attn = in.cavities[0].attn_db;
    say(ui, "Reading cavity pressures ...");
    const double c = air_properties(st.temp).c;
    for (int j = 0; j < ncav; ++j) {
        const renk_recording& r = in.cavities[size_t(j)];
        std::vector<cfloat> p;
        // Starting from the size error means a response of the wrong length is reported without
        // being converted.
        int rc = THEV_ERR_SIZE;
        if (r.response.size() == size_t(in.npts))
            rc = recording_pressure(r.response, r.sweeps, r.stimulus, r.da, r.ad, r.mp, r.attn_db,
                                    st.set.smooth, &p);
        if (rc != THEV_OK || p.size() != size_t(st.bins) + 1) {
            say(ui, thev_format("Can't read cavity %d", j + 1));
            return rc != THEV_OK ? rc : THEV_ERR_SIZE;
        }
        st.src[0].p[size_t(j)] = std::move(p);
        // The estimate needs the pressure already stored in the state, and its length is the
        // starting value that fit_source refines.
        const length_estimate e =
            estimate_length(st.src[0].p[size_t(j)], size_t(st.bins), c, st.rate, st.diam, st.set.max_len);
        st.lc[0][j] = e.length;
        st.fz1[0][j] = e.fz1;
        st.fpk[0][j] = e.fpk;
    }
    if (ui.panel) ui.panel(renk_result_lines(st, 0));
    if (ui.plot_source) ui.plot_source(st, 0);
    const double t0 = now(ui);
    bool aborted = false;
    fit_source(st, 0, ui, &aborted);
    // The floor of 1e-9 keeps the time from being 0, so the final panel shows the seconds even
    // without a clock, as "(0 sec)".
    if (ui.panel) ui.panel(renk_result_lines(st, std::max(now(ui) - t0, 1e-9)));
    if (ui.plot_source) ui.plot_source(st, 0);
    st.r_fit[0] = st.refl;
    int result = RENK_SOURCE_WRITTEN;
    if (write_renk_source_file(in.ths_path.c_str(), st) != 0) {
        if (ui.message) ui.message("Error writing Thevenin source file", in.ths_path.c_str());
        result = THEV_ERR_WRITE;
    } else {
        say(ui, thev_format("Wrote Thevenin source file %s", in.ths_path.c_str()));
    }
    // Written even when the source file failed, and its own result does not change what is
    // returned.
    write_renk_thev_dat(st, st.set.dump_dir);
    if (result == RENK_SOURCE_WRITTEN && ui.ask) {
        const std::string q = "Use the 'Thevenin source' file " + base_name(in.ths_path);
        if (ui.ask(q.c_str(), "for 'load impedance' calculations?"))
            write_probe_fnf(base_name(in.ths_path), st.set.dump_dir);
    }
    cavity_errors(st);
    // The state is handed over after a failed write too, but not on the earlier returns, where
    // `out` is left as it was.
    if (out) *out = std::move(st);
    return result;
}

int write_renk_source_file(const char* path, const thev_state& st) {
    // The count is stored as an int16 and the spectra hold one value more, so at most 32766 bins
    // keep both numbers within that type.
    if (!path || !*path || st.bins <= 0 || st.bins >= INT16_MAX || st.nsrc < 1) return 1;
    const thev_source& s = st.src[0];
    const size_t n = size_t(st.bins) + 1;
    if (s.zs.size() < n || s.ps.size() < n || s.px.size() < n) return 1;
    thev_detail::mat_items m(path);
    if (!m.ok()) return 1;
    const int fd = m.fd();
    float lc[THEV_MAX_CAV] = {};
    const int nc = std::min(st.ncav, THEV_MAX_CAV);
    for (int j = 0; j < nc; ++j) lc[j] = float(st.lc[0][j]);
    // The two loss corrections travel as one complex value, d_alpha as the real part and d_beta as
    // the imaginary part.
    const float sr[2] = {float(st.dalpha), float(st.dbeta)};
    // The order must match read_one_source_file, which reads by position. A write after a failed
    // one may still run, but the first error is kept and commit then leaves the old file in place.
    m.put(mat_write_short(fd, SRC_SIGNATURE, int16_t(st.bins)));
    m.put(mat_write_double(fd, "rate", double(st.rate)));
    m.put(mat_write_double(fd, "df", thev_df(st)));
    m.complex("zs", s.zs, n);
    m.complex("ps", s.ps, n);
    m.complex("px", s.px, n);
    m.put(mat_write_double(fd, "dc", st.diam));
    m.put(mat_write_double(fd, "tc", st.temp));
    m.put(mat_write_float_array(fd, "lc", lc, size_t(nc)));
    m.put(mat_write_complex(fd, "sr", sr, 1));
    return m.commit();
}

int write_renk_thev_dat(const thev_state& st, const std::string& dir) {
    if (st.nsrc < 1) return 1;
    text_file t(in_dir(dir, "thev.dat"));
    if (!t.f) return 1;
    const thev_source& s = st.src[0];
    const double df = thev_df(st);
    std::fprintf(t.f, "; %s\n", "thev.dat");
    std::fprintf(t.f, ";   f     |Ps|     Ps<    |Zs|     Zs<\n");
    // Bin 0 is left out and the last bin, at half the rate, is included.
    for (size_t k = 1; k <= size_t(st.bins) && k < s.ps.size(); ++k)
        std::fprintf(t.f, "%6.0f %7.1f %7.1f %7.1f %7.1f\n", double(k) * df, thev_db(s.ps[k]), thev_deg(s.ps[k]),
                     thev_db(s.zs[k]), thev_deg(s.zs[k]));
    return t.commit();
}

int write_probe_fnf(const std::string& ths_name, const std::string& dir) {
    // The reader takes the first line up to the first blank or control
    // character, at most 41 characters: a name it would cut is refused.
    if (ths_name.empty() || ths_name.size() > 41) return 1;
    // Unsigned, so that bytes above 127 do not turn negative and count as control characters.
    for (unsigned char ch : ths_name)
        if (ch <= ' ') return 1;
    text_file t(in_dir(dir, "probe.fnf"));
    if (!t.f) return 1;
    std::fprintf(t.f, "%s\n", ths_name.c_str());
    return t.commit();
}
