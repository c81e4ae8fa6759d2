#include "oae/load/load_tables.h"

#include <cmath>

#include "oae/dpoae/stimulus.h"
#include "oae/shell/settings.h"
#include "thevenin/format.h"

load_tables g_load_tables;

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

int convert_to_fpl_sil(const load_state& ld, int sil, thev_ui& ui) {
    auto tell = [&](const char* a, const std::string& b) {
        if (ui.message) ui.message(a, b.c_str());
    };
    std::vector<load_correction> corr(static_cast<size_t>(THEV_MAX_SRC));
    int last = -1, bounded = 0;
    for (int s = 0; s < ld.nsrc && s < THEV_MAX_SRC; ++s) {
        const source_transfer& t = g_source[size_t(s)];
        if (t.bins <= 0) continue;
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
    if (last < 0) return 0;
    for (int s = 0; s <= last; ++s) {
        const load_correction& c = corr[size_t(s)];
        source_transfer& t = g_source[size_t(s)];
        for (size_t k = 1; k < c.gain.size(); ++k) {
            t.magnitude[k] *= c.gain[k];
            if (!sil) t.phase[k] += c.phase[k];
        }
        if (c.bounded > 0)
            tell(sil ? "SIL correction bounded:" : "FPL correction bounded:",
                 thev_format("source %d: %d bins from %.0f Hz not at the asked level", s + 1,
                             c.bounded, c.first_bounded * double(ld.rate) / ld.npts));
    }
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
    if (compute_load(cal_path, ths_path, set, ui, &ld) != THEV_OK) return 0;
    return convert_to_fpl_sil(ld, sil, ui);
}

void load_levels(const double freqs[4], const double levels[4], float fpl[4], float sil[4],
                 float refl[4]) {
    const load_tables& t = g_load_tables;
    for (int i = 0; i < 4; ++i) {
        fpl[i] = sil[i] = float(levels[i]);
        refl[i] = 0;
        if (!(t.df > 0) || !std::isfinite(freqs[i])) continue;
        const double b = std::floor(freqs[i] / t.df + 0.5);
        if (!(b > 0) || b >= double(t.fpl.size())) continue;
        const size_t k = size_t(b);
        fpl[i] = float(levels[i] + t.fpl[k]);
        sil[i] = float(levels[i] + t.sil[k]);
        refl[i] = t.refl[k];
    }
}

void free_load_tables() { g_load_tables = load_tables{}; }
