/*
 * Converts sound levels between references and works out the digital tone that gives a wanted
 * level. Load tables read from a file supply per-frequency corrections, which level_references
 * adds to an SPL value. For playing, tone_level turns a level into a peak amplitude through the
 * calibration table, tone_buffer makes the samples, and hear_tone_plan splits the duration into
 * skipped and recorded buffers. Tables are indexed by the nearest frequency bin, and the functions
 * keep no state between calls.
 */
#include "threshold/levels.h"

#include <algorithm>
#include <cmath>

#include "signal/names.h"
#include "thevenin/renk_tables.h"
#include "threshold/listener.h"

namespace {
const double TEN_LOG_40 = 10.0 * std::log10(40.0);  // rho*c of air in CGS units, about 40
}

// Clears *out first, so after a failure (result 1) it holds empty tables, for which level_table_at
// gives its `missing` value.
int level_tables_from_load_file(const char* thl_path, double diam_cm, level_tables* out) {
    *out = level_tables{};
    renk_load_tables t;
    double rate = 0;
    int npts = 0;
    if (!thl_path || renk_read_load_tables(thl_path, diam_cm, &t, &rate, &npts) != 0) return 1;
    out->g10 = std::move(t.g10);
    out->fpl = std::move(t.fpl);
    out->tml = std::move(t.tml);
    out->size = npts;
    out->rate = rate;
    return 0;
}

std::string level_load_file_name(const std::string& cal_path) {
    if (cal_path.empty()) return "";
    // The 8 spare bytes leave room for a longer extension and the closing zero.
    std::vector<char> buf(cal_path.size() + 8, 0);
    std::copy(cal_path.begin(), cal_path.end(), buf.begin());
    if (set_extension(buf.data(), buf.size(), "THL") != 0) return "";
    return buf.data();
}

double level_table_at(const std::vector<double>& table, int size, double rate, double hz, double missing) {
    if (table.empty() || size < 1 || !(rate > 0) || !std::isfinite(hz)) return missing;
    // Nearest bin: 1010 Hz with size 1000 at 50000 Hz is 20.2, so bin 20. The range is checked
    // while b is still a double, before the cast to an index.
    const double b = std::floor(hz * size / rate + 0.5);
    if (!(b >= 0) || b >= double(table.size())) return missing;
    const double v = table[size_t(b)];
    return std::isfinite(v) ? v : missing;
}

level_refs level_references(double spl, double hz, const level_tables* t, bool simulated, double mp,
                            double cal_m) {
    level_refs r;
    r.spl = spl;
    r.ret = ret_spl(hz);
    r.hl = spl - r.ret;
    if (simulated)
        r.g10 = -TEN_LOG_40;
    else if (t)
        r.g10 = level_table_at(t->g10, t->size, t->rate, hz, LEVEL_NONE);
    // The simulated g10 cancels TEN_LOG_40 (about 16.02 dB), which makes sil equal spl. With g10 =
    // -10, 60 dB SPL gives about 66.02.
    r.sil = spl + r.g10 + TEN_LOG_40;
    // A missing fpl or tml entry adds 0 dB, so the level falls back to spl.
    r.fpl = spl + (t ? level_table_at(t->fpl, t->size, t->rate, hz, 0.0) : 0.0);
    r.tml = spl + (t ? level_table_at(t->tml, t->size, t->rate, hz, 0.0) : 0.0);
    // With mp equal to cal_m the offset is 20 log10(20), about 26.02 dB; unusable sensitivities
    // give 0.
    r.dbuv = (mp > 0 && cal_m > 0 && std::isfinite(mp) && std::isfinite(cal_m))
                 ? spl + 20.0 * std::log10(20.0 * mp / cal_m)
                 : 0.0;
    return r;
}

const char* level_ref_name(level_ref r) {
    switch (r) {
        case LEVEL_SPL: return "SPL";
        case LEVEL_HL: return "HL";
        case LEVEL_SIL: return "SIL";
        case LEVEL_FPL: return "FPL";
    }
    return "?";
}

double level_shown(level_ref r, double spl, double sil, double fpl, double hz) {
    switch (r) {
        case LEVEL_SPL: return spl;
        case LEVEL_HL: return spl - ret_spl(hz);
        case LEVEL_SIL: return sil;
        case LEVEL_FPL: return fpl;
    }
    return spl;
}

tone_result tone_level(const tone_calibration* cal, double hz, double level, double ad, double mp, double gain) {
    tone_result r;
    if (!cal || cal->npts < 1 || !(cal->rate > 0) || !std::isfinite(hz) || !std::isfinite(level)) return r;
    const double b = std::floor(hz * cal->npts / cal->rate + 0.5);
    // Bin 0 (DC) is refused along with bins past the table.
    if (!(b >= 1) || b >= double(cal->m.size())) return r;
    const double m = cal->m[size_t(b)];
    if (!(m > 0) || !std::isfinite(m) || !(ad > 0) || !(mp > 0) || !(gain > 0)) return r;
    // Peak amplitude for 0 dB SPL at gain 1: 2e-5 Pa is the rms reference and sqrt(2) makes it a
    // peak. A level of 20 dB needs ten times this.
    const double u = std::sqrt(2.0) * 2e-5 * ad * mp / m;
    double a = std::pow(10.0, level / 20.0) * u / gain;
    // Written as a negation so that NaN is limited too.
    if (!(a <= TONE_MAX_AMPLITUDE)) {
        a = TONE_MAX_AMPLITUDE;
        r.clipped = true;
    } else if (a < TONE_MIN_AMPLITUDE) {
        a = TONE_MIN_AMPLITUDE;
        r.raised = true;
    }
    r.ok = true;
    r.amplitude = a;
    // A limited tone reports the level it really plays: at half the wanted amplitude, about 6.02
    // dB less.
    r.level = (r.clipped || r.raised) ? 20.0 * std::log10(gain * a / u) : level;
    return r;
}

void tone_buffer(double hz, double rate, double amplitude, std::span<int16_t> out) {
    const double a = std::clamp(amplitude, 0.0, TONE_MAX_AMPLITUDE);
    const double w = 2.0 * M_PI * hz / rate;
    for (size_t i = 0; i < out.size(); i++) out[i] = int16_t(round_to_int(std::sin(w * double(i)) * a));
}

hearing_tone_plan hear_tone_plan(double rate, int size, double duration_s, double ramp_ms, int skips) {
    hearing_tone_plan t;
    const double n = size > 0 ? std::floor(rate * duration_s / size + 0.5) : 1;
    t.ramp_samples = std::max(0, round_to_int(rate * std::max(0.0, ramp_ms) / 1000.0));
    // A ramp forces at least one skipped buffer.
    t.skips = std::max(skips, t.ramp_samples > 0 ? 1 : 0);
    // Skips come out of the duration: 2 s at 50000 Hz in buffers of 1000 is 100, less 1 skip, so
    // 99 recorded. Short tones still record one.
    t.recorded = int(std::clamp(n - t.skips, 1.0, 255.0));
    return t;
}
