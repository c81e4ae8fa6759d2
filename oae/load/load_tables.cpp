/*
 * Turns the measured load of an ear into level corrections for FPL and SIL and applies them to the
 * calibration in memory. A load is computed from a calibration and a source file, then
 * convert_to_fpl_sil scales g_source in place and leaves the dB tables in g_load_tables. A stored
 * load takes another path: it is read back from its THL file and fills the tables alone, without
 * touching g_source. load_levels then looks up single frequencies in those tables, whichever path
 * filled them. A calibration can be converted once; the mark in each source transfer refuses a
 * second run.
 */
#include "oae/load/load_tables.h"

#include <cmath>

#include "caldata/calibration.h"

#include "oae/dpoae/stimulus.h"
#include "oae/shell/settings.h"
#include "framework/message.h"
#include "thevenin/format.h"
#include "thevenin/view.h"

// Shared by the test and the viewer, with one set of tables at a time. While they are empty,
// load_levels returns the asked levels unchanged.
load_tables g_load_tables;

// Built afresh at each call, so changed probe settings count from the next computation on. Choices
// are passed as their index, numbers as they are.
thev_settings probe_thev_settings() {
    thev_settings s;
    s.crosstalk = g_probe.crosstalk.index;
    s.iterate = g_probe.iterate.index;
    s.ext_iter = g_probe.ext_iter.index;
    s.smooth = g_probe.smooth;
    s.f1_erf = g_probe.f1_erf;
    s.f2_erf = g_probe.f2_erf;
    s.temp = g_probe.temp;
    s.diacav = g_probe.diacav;
    s.z_cav = g_probe.z_cav.index;
    s.niter = g_probe.niter;
    s.max_len = g_probe.max_len;
    s.write_txt = g_probe.write_txt;
    s.surge = g_probe.surge;
    s.minres = g_probe.minres;
    return s;
}

// Works in two passes: the first computes and checks the corrections, the second applies them. A
// refusal at the last source thus leaves g_source wholly unchanged. Returns the number of bins in
// the last correction, or 0 when nothing was converted.
int convert_to_fpl_sil(const load_state& ld, int sil, thev_ui& ui) {
    auto tell = [&](const char* a, const std::string& b) {
        // The message hook is optional; without it a refusal shows in the return value alone.
        if (ui.message) ui.message(a, b.c_str());
    };
    std::vector<load_correction> corr(static_cast<size_t>(THEV_MAX_SRC));
    int last = -1, bounded = 0;
    for (int s = 0; s < ld.nsrc && s < THEV_MAX_SRC; ++s) {
        const source_transfer& t = g_source[size_t(s)];
        if (t.bins <= 0) continue;
        if (t.converted != 0) {  // a second conversion would apply the correction twice
            tell("Level correction refused:", "the calibration is converted already");
            return 0;
        }
        // Both tables must have the same bin width and start: the transfer
        // of bins = n / 2 at rate / n Hz, the load at rate / npts Hz.
        if (t.rate != ld.rate || 2 * t.bins != ld.npts) {
            if (t.rate != ld.rate)
                tell("Error THS & CAL mismatch:", thev_format("rate = %d %d", ld.rate, int(t.rate)));
            else
                tell("Error THS & CAL mismatch:", thev_format("npts = %d %d", ld.npts, 2 * t.bins));
            return 0;
        }
        const size_t n = std::min(size_t(ld.bins), t.magnitude.size());
        corr[size_t(s)] = load_fpl_sil_correction(ld, s, n, sil != 0);
        if (corr[size_t(s)].refused) {
            tell("Level correction refused:",
                 thev_format("%d of %zu bins of source %d need more than %.0f dB more drive",
                             corr[size_t(s)].bounded, n - 1, s + 1, LOAD_MAX_BOOST_DB));
            return 0;
        }
        bounded += corr[size_t(s)].bounded;
        last = s;
    }
    // No source had a transfer to correct.
    if (last < 0) return 0;
    std::string said;
    for (int s = 0; s <= last; ++s) {
        const load_correction& c = corr[size_t(s)];
        source_transfer& t = g_source[size_t(s)];
        // Bin 0, at 0 Hz, keeps its value.
        for (size_t k = 1; k < c.gain.size(); ++k) {
            t.magnitude[k] *= c.gain[k];
            // SIL concerns the level alone, so the phase is corrected for FPL only.
            if (!sil) t.phase[k] += c.phase[k];
        }
        t.converted = sil ? UNIT_SIL : UNIT_FPL;
        // The bin number becomes a frequency through rate / npts: bin 20 at 44100 Hz and 2048
        // points is reported as 431 Hz.
        if (c.bounded > 0)
            said += thev_format("%ssource %d: %d bins from %.0f Hz", said.empty() ? "" : "; ", s + 1, c.bounded,
                                c.first_bounded * double(ld.rate) / ld.npts);
    }
    // One box for all sources: the bins whose drive was held below the asked level.
    if (!said.empty())
        tell(sil ? "SIL correction bounded, not at the asked level:"
                 : "FPL correction bounded, not at the asked level:",
             said);
    // One set of tables serves for all sources, taken from the last one converted.
    const load_correction& c = corr[size_t(last)];
    g_load_tables.fpl = c.fpl_db;
    g_load_tables.sil = c.sil_db;
    g_load_tables.refl = c.refl_db;
    g_load_tables.df = double(ld.rate) / ld.npts;
    g_load_tables.bounded = bounded;
    return int(c.gain.size());
}

int calibrate_to_fpl_sil(const char* cal_path, const char* ths_path, int sil,
                         const thev_settings& set, thev_ui& ui) {
    load_state ld;
    // A load that can't be computed gives 0, just as a refused conversion does.
    if (compute_load(cal_path, ths_path, set, ui, &ld) != THEV_OK) return 0;
    return convert_to_fpl_sil(ld, sil, ui);
}

int prepare_fpl_sil_levels(const char* cal_path, int sil, std::string* ths_used) {
    // Cleared first, so that after a failure the caller finds no file name.
    if (ths_used) ths_used->clear();
    const char* unit = sil ? "SIL" : "FPL";
    if (!cal_path || !*cal_path) {
        message_box(0, {thev_format("The levels can't be set in %s:", unit).c_str(),
                        "the in-ear calibration has no file."});
        return 0;
    }
    // Messages and the pick list only: the test's screen stays as it is.
    thev_ui ui;
    thev_screen_hooks(&ui);
    ui.panel = nullptr;
    ui.show_record = nullptr;
    ui.plot_response = nullptr;
    ui.plot_source = nullptr;
    std::string ths = g_dpoae.thsf;
    // Without a configured source file a pattern is passed on, which lets the user pick one.
    if (ths.empty()) ths = "*.ths";
    load_state ld;
    int n = 0;
    if (compute_load(cal_path, ths.c_str(), probe_thev_settings(), ui, &ld) == THEV_OK)
        n = convert_to_fpl_sil(ld, sil, ui);
    // n is still 0 if either step failed, so one box covers both.
    if (n == 0) {
        message_box(0, {thev_format("The levels can't be set in %s.", unit).c_str(),
                        "Source file:", ths.c_str()});
        return 0;
    }
    // The name comes from the load, because ths may still be the pattern.
    if (ths_used) *ths_used = ld.ths_path;
    return n;
}

void load_levels(const double freqs[4], const double levels[4], float fpl[4], float sil[4],
                 float refl[4]) {
    const load_tables& t = g_load_tables;
    for (int i = 0; i < 4; ++i) {
        // The asked level is the starting value, so the two skips below leave it uncorrected with
        // a refl of 0.
        fpl[i] = sil[i] = float(levels[i]);
        refl[i] = 0;
        // Written as a negated comparison so that a NaN bin width is skipped too.
        if (!(t.df > 0) || !std::isfinite(freqs[i])) continue;
        // Rounds to the nearest bin: 1000 Hz at 21.53 Hz per bin is 46.44, so bin 46.
        const double b = std::floor(freqs[i] / t.df + 0.5);
        // This bound is checked against fpl but used for sil and refl as well, so the three tables
        // must have the same length.
        if (!(b > 0) || b >= double(t.fpl.size())) continue;
        const size_t k = size_t(b);
        fpl[i] = float(levels[i] + t.fpl[k]);
        sil[i] = float(levels[i] + t.sil[k]);
        refl[i] = t.refl[k];
    }
}

void free_load_tables() { g_load_tables = load_tables{}; }

// Rebuilds a load from the THL file beside `path`. Returns 0 when at least one source was found;
// otherwise 1, with *ld left empty.
int read_load_state(const char* path, double diam, load_state* ld) {
    *ld = load_state{};
    if (!path) return 1;
    std::string thl = find_with_extension(path, "THL");
    if (thl.empty()) return 1;
    const size_t cap = CAL_MAX_NPTS / 2 + 1;
    // The zero fill matters: a source absent from the file stays all zero, which is how the loop
    // below recognises it.
    std::vector<cfloat> z0(cap), zl[THEV_MAX_SRC], pl[THEV_MAX_SRC], pr[THEV_MAX_SRC];
    for (int t = 0; t < THEV_MAX_SRC; ++t) {
        zl[t].assign(cap, 0);
        pl[t].assign(cap, 0);
        pr[t].assign(cap, 0);
    }
    auto f = [](std::vector<cfloat>& v) { return reinterpret_cast<float*>(v.data()); };
    // read_load_file reports the file's rate through g_cal.rate, so the value is saved here,
    // picked up after the call and put back.
    const int saved_rate = g_cal.rate;
    const int count = read_load_file(thl.c_str(), f(z0), f(zl[0]), f(pl[0]), f(pr[0]), f(zl[1]), f(pl[1]),
                                     f(pr[1]), cap);
    const int rate = g_cal.rate;
    g_cal.rate = saved_rate;  // the record in memory keeps its own rate
    // At least two bins are needed, since bin 1 is read below and bin 0 is left out of the
    // computation.
    if (count < 2 || size_t(count) > cap || rate <= 0) return 1;
    const size_t n = size_t(count);
    load_state& l = *ld;
    l.npts = 2 * count;
    l.bins = count;
    l.rate = rate;
    l.diam = diam;
    l.z0n = std::abs(z0[1]);
    l.thl_path = thl;
    for (int t = 0; t < THEV_MAX_SRC; ++t) {
        bool any = false;
        for (size_t k = 1; k < n && !any; ++k) any = std::abs(zl[t][k]) > 0;
        // The first empty source ends the list, so the sources counted in nsrc are consecutive.
        if (!any) break;
        load_channel& c = l.ch[t];
        c.zl.assign(zl[t].begin(), zl[t].begin() + std::ptrdiff_t(n));
        c.pl.assign(pl[t].begin(), pl[t].begin() + std::ptrdiff_t(n));
        c.pfpl.assign(pr[t].begin(), pr[t].begin() + std::ptrdiff_t(n));
        // The tiny fill remains in bin 0, which the loop below skips, and keeps that bin from
        // being zero.
        c.pf.assign(n, cfloat(1e-9f, 0));
        c.silf.assign(n, 1e-9f);
        c.z0e = std::abs(zl[t][0]);
        for (size_t k = 1; k < n; ++k) {
            c.pf[k] = c.pfpl[k] * c.pl[k];
            c.silf[k] = load_intensity_factor(c.zl[k], diam);
        }
        l.nsrc = t + 1;
    }
    if (l.nsrc == 0) {
        *ld = load_state{};
        return 1;
    }
    return 0;
}

int restore_load_tables(const char* cal_path) {
    free_load_tables();
    load_state ld;
    if (read_load_state(cal_path, probe_thev_settings().diacav, &ld) != 0) return 1;
    // The last source is used, as in convert_to_fpl_sil. The correction carries the dB tables for
    // both units, so one call suffices whichever unit the result was in.
    const load_correction c = load_fpl_sil_correction(ld, ld.nsrc - 1, size_t(ld.bins), false);
    g_load_tables.fpl = c.fpl_db;
    g_load_tables.sil = c.sil_db;
    g_load_tables.refl = c.refl_db;
    g_load_tables.df = double(ld.rate) / ld.npts;
    return 0;
}
