/*
 * Converts calibration runs into a pressure transfer for each source, uses it to turn requested
 * levels into DA amplitudes, and fills one sample buffer per source with tones or a tone and a
 * noise band. The settings in g_stim and the transfers in g_source have to be in place first;
 * synthesis then leaves its samples and limits in g_synth. Components of a source build on each
 * other: each takes the headroom left by the lower ones, so they must be added in ascending order
 * after a reset. The condition builders keep that order and report the drive levels reached and
 * what was lost to limiting.
 */
#include "oae/dpoae/stimulus.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "caldata/mic_transfer.h"
#include "caldata/spectrum.h"
#include "oae/dpoae/list.h"

std::array<source_transfer, 2> g_source;
stim_settings g_stim;
std::array<source_synth, 2> g_synth;
int (*g_ask_threshold)(double f, double* db) = nullptr;
void (*g_noise_overflow_hook)() = nullptr;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TINY_POWER = 1e-80;      // a power at or below this is taken as
constexpr double TINY_ROOT = 1e-40;       // this root (about the smallest float)
constexpr int MAX_BAND_REDUCTIONS = 200;  // 400 dB: the band has vanished long before

// Guards the indexing of the two-element arrays; callers test it before they touch a source.
bool valid_source(int s) { return s == 0 || s == 1; }

// Never returns 0, so the stimulus spectrum can be divided by. The two branches meet at the limit,
// as the root of 1e-80 is 1e-40.
double root_of(double power) { return power > TINY_POWER ? std::sqrt(power) : TINY_ROOT; }

int32_t round_sample(double v) {
    // Clamping comes before the cast, because converting a double outside the int32 range is
    // undefined. The range is symmetric, so -2^31 does not occur.
    double r = std::round(v);  // halves away from zero
    return int32_t(std::clamp(r, -STIM_FULL_SCALE, STIM_FULL_SCALE));
}

}  // namespace

// [SECTION] source transfer ---------------------------------------------------------------

int build_source_transfer(int s, const transfer_input& in) {
    if (!valid_source(s)) return 1;
    source_transfer& t = g_source[size_t(s)];
    // Emptied before the input is checked, so a failure below leaves bins at 0, which
    // drive_amplitude takes as no transfer.
    t = source_transfer{};
    // Computed in 64 bits so that long runs can't overflow: 100 sweeps in 2 sets give 800.
    const int64_t divisor = 4 * int64_t(in.sweeps) * int64_t(in.sets);
    const size_t npts = in.response.size();
    const size_t n = spectrum_length(npts);
    // The negated comparisons also reject NaN. The rate must fit the int32 field it is stored in.
    if (divisor <= 0 || n == 0 || n / 2 > 32767 || in.stimulus.empty() || !(in.rate > 0) ||
        !(in.adsn > 0) || in.rate > 2147483647.0)
        return 1;

    std::vector<float> r(npts);
    for (size_t i = 0; i < npts; i++) r[i] = float(in.response[i] / divisor);  // truncates
    // The stimulus is cut or padded with zeros to the response's length, so that both spectra have
    // the same bins and can be divided one by one.
    std::vector<float> x(std::min(in.stimulus.size(), npts));
    for (size_t i = 0; i < x.size(); i++) x[i] = in.stimulus[i];
    x.resize(npts, 0.0f);

    response_spectrum sr, ss;
    if (response_spectrum_of_samples(r, in.rate, in.adsn, in.mpsn, &sr) != n ||
        response_spectrum_of_samples(x, in.rate, in.adsn, in.mpsn, &ss) != n)
        return 1;

    // Set only after both spectra succeeded, because a positive bin count marks the transfer as
    // usable.
    t.bins = int(n / 2);
    t.rate = int32_t(std::lround(in.rate));
    t.magnitude.resize(n / 2);
    t.phase.resize(n / 2);
    for (size_t k = 0; k < n / 2; k++) {
        float mic_phase;
        double h = mic_sensitivity(double(k) * in.rate / double(n), &mic_phase, in.mpsn);
        double scale = h * double(in.adsn) * SPECTRUM_P0;
        // A bin without a usable microphone sensitivity gets 0, for which drive_amplitude returns
        // silence instead of dividing.
        double m = scale > 0 ? root_of(sr.power[k]) / (scale * root_of(ss.power[k])) : 0;
        t.magnitude[k] = float(m);
        // The difference is not wrapped to one turn; the synthesis adds it inside a sine, where
        // whole turns make no difference.
        t.phase[k] = float(double(sr.phase[k]) - double(ss.phase[k]) - mic_phase);
    }
    return 0;
}

// [SECTION] drive amplitude ---------------------------------------------------------------

namespace {

struct sl_memory {
    std::array<double, STIM_SL_MEMORY> f{}, db{};
    int count = 0;   // newest first
};
sl_memory g_sl;

// The threshold at f for "SL": remembered, else asked and remembered.
double sl_threshold(double f) {
    // The frequency must match exactly, so a slightly different one is asked for again.
    for (int i = 0; i < g_sl.count; i++)
        if (g_sl.f[size_t(i)] == f) return g_sl.db[size_t(i)];
    double db = 0;
    // Without an answer the offset is 0, and nothing is stored, so the next request at this
    // frequency asks again.
    if (!g_ask_threshold || !g_ask_threshold(f, &db) || !std::isfinite(db)) return 0;
    // Shifts from the old end so that no entry is overwritten before it is moved. With 8 stored,
    // the loop starts at index 7 and the oldest drops out.
    for (int i = std::min(g_sl.count, STIM_SL_MEMORY - 1); i > 0; i--) {
        g_sl.f[size_t(i)] = g_sl.f[size_t(i - 1)];
        g_sl.db[size_t(i)] = g_sl.db[size_t(i - 1)];
    }
    g_sl.f[0] = f;
    g_sl.db[0] = db;
    g_sl.count = std::min(g_sl.count + 1, STIM_SL_MEMORY);
    return db;
}

}  // namespace

void clear_sl_memory() { g_sl = sl_memory{}; }

double drive_amplitude(int s, double f, double level, double* phase_correction) {
    // Cleared first, so the early returns leave a defined correction of 0.
    if (phase_correction) *phase_correction = 0;
    if (!valid_source(s) || !std::isfinite(level)) return 0;
    // Volts need no transfer: 0.5 V at 3000 counts per volt gives 1500 counts.
    if (g_stim.unit == UNIT_V) return g_stim.da_counts_per_volt[s] * level;

    const source_transfer& t = g_source[size_t(s)];
    if (t.bins <= 0 || t.rate <= 0) return 0;
    if (g_stim.unit == UNIT_SL) level += sl_threshold(f);
    if ((g_stim.unit == UNIT_FPL || g_stim.unit == UNIT_SIL) && t.converted != g_stim.unit) return 0;
    // Picks the nearest bin: with 1024 bins at 48000 Hz, 1000 Hz falls at 42.67 and uses bin 43.
    // The clamp comes before the cast and keeps the index inside the table.
    double kk = std::floor(double(t.bins) * 2 * f / t.rate + 0.5);
    size_t k = size_t(std::clamp(kk, 0.0, double(t.bins - 1)));
    double m = t.magnitude[k];
    if (!(m > 0)) return 0;
    // Subtracting the transfer's phase offsets the shift between drive and ear; the added PI / 2
    // turns the sine used in synthesis into a cosine.
    if (phase_correction && f > 0 && g_stim.calibrate_phase)
        *phase_correction = PI / 2 - t.phase[k];
    // Pressure divided by the transfer gives RMS counts, the root of 2 makes them peak, and 0.5
    // undoes the halved transfer. A level of 60 with m = 0.5 gives 1000 * 1.414 / 0.5 * 0.5, about
    // 1414 counts.
    return std::pow(10.0, level / 20) * (std::sqrt(2.0) / m) * 0.5;
}

// [SECTION] synthesis ---------------------------------------------------------------------

namespace {

double limit_amp(double a, double headroom) {
    // The result is at least STIM_MIN_AMPLITUDE even with no headroom. Such an amplitude rounds to
    // zero samples, yet its logarithm stays finite.
    return std::min(std::max(a, STIM_MIN_AMPLITUDE), std::max(headroom, STIM_MIN_AMPLITUDE));
}

// The tones 0..last of source `ss` into its buffer; component 0 alone may
// carry the modulation.
void write_tones(source_synth& ss, int last, int mod_cycles, int mod_percent) {
    // Computes the buffer anew from the stored components instead of adding to the old samples, so
    // rounding happens once per sample.
    const int npts = int(ss.x.size());
    const bool modulate = last == 0 && mod_cycles >= 1 && mod_percent >= 1;
    for (int i = 0; i < npts; i++) {
        double v = 0;
        for (int c = 0; c <= last; c++)
            v += ss.amp[size_t(c)] * std::sin(i * ss.omega[size_t(c)] + ss.phi[size_t(c)]);
        // The envelope starts at its lowest point and rises to 1 half a cycle later; at 50 percent
        // it moves between 0.5 and 1. It never raises the tone above its own amplitude, and whole
        // cycles per buffer let it repeat without a step.
        if (modulate)
            v *= 1 - (std::cos(2 * PI * mod_cycles * double(i) / npts) + 1) * mod_percent / 200.0;
        ss.x[size_t(i)] = round_sample(v);
    }
}

// The noise band between band_start and band_end (component 12) beside tone 0.
int write_band(source_synth& ss, double end_amp) {
    const int npts = int(ss.x.size());
    const int b1 = ss.band_start, b2 = ss.band_end;
    const int c = b2 - b1 + 1;
    // An end bin below the start bin gives no band, and the buffer keeps the tone.
    if (c <= 0) return 0;
    const double f_scale = STIM_FULL_SCALE;
    const double t0 = limit_amp(ss.amp[0], f_scale);
    const double d = f_scale - t0;
    // Dividing by the root of the bin count keeps the total power: 16 bins at a quarter of the
    // amplitude carry as much as one tone at full amplitude.
    const double h = std::min(std::max(ss.band_start_amp, STIM_MIN_AMPLITUDE), d) / std::sqrt(c);
    const double top = std::min(std::max(end_amp, STIM_MIN_AMPLITUDE), d - h) / std::sqrt(c);
    // Keeps the larger of the two edge cuts: a start amplitude of twice the room d counts as 6 dB.
    ss.band_limit_db = std::max({0.0, ss.band_start_amp > d ? 20 * std::log10(ss.band_start_amp / d) : 0.0,
                                 end_amp > d - h ? 20 * std::log10(end_amp / (d - h)) : 0.0});
    if (!(h > 0) || !(top > 0)) {
        // A full-scale tone leaves no room: the band is left out.
        ss.band_dropped = 1;
        return 1;
    }
    double lambda = std::log(h);
    // The amplitude runs from h to top in equal dB steps per bin. From 100 to 1000 over 10 bins,
    // mu is ln(10) / 10, or 2 dB a bin.
    const double mu = b2 > b1 ? (std::log(top) - lambda) / (b2 - b1) : 0;

    // Seeded anew on each call, so the same band and seed give the same noise.
    std::mt19937 gen(g_stim.seed);
    std::vector<double> noise(size_t(npts), 0.0);
    for (int k = 0; k < c; k++) {
        // The phase is drawn before the exclusion test, so leaving out a bin does not change the
        // phases of the bins after it.
        double ph = double(gen()) / 4294967296.0 * 2 * PI;
        int bin = b1 + k;
        if (bin == ss.excluded[0] || bin == ss.excluded[1]) continue;
        double a = std::exp(k * mu);
        // A whole number of cycles fits the buffer, so the noise repeats without a step.
        double w = 2 * PI * bin / npts;
        for (int j = 0; j < npts; j++) noise[size_t(j)] += a * std::sin(w * j + ph);
    }
    // Lowering lambda scales the whole band, so the shape is computed once.
    for (int tries = 0;; tries++) {
        const double g = std::exp(lambda);
        bool over = false;
        // The tone keeps its amplitude; only the noise gain is lowered until the sum fits full
        // scale.
        for (int j = 0; j < npts && !over; j++)
            over = std::fabs(t0 * std::sin(j * ss.omega[0]) + g * noise[size_t(j)]) > f_scale;
        if (!over) {
            for (int j = 0; j < npts; j++)
                ss.x[size_t(j)] = round_sample(t0 * std::sin(j * ss.omega[0]) + g * noise[size_t(j)]);
            return 0;
        }
        // On giving up, the samples have not been touched, so the buffer still holds the tone
        // written by component 0.
        if (tries >= MAX_BAND_REDUCTIONS) {
            ss.band_dropped = 1;
            return 1;
        }
        if (g_noise_overflow_hook) g_noise_overflow_hook();
        ss.band_reductions++;
        // Takes a factor of 10^-0.1, about 0.794, off the amplitude, which is 2 dB.
        lambda -= std::log(10.0) / 10;
    }
}

}  // namespace

int synthesise(int s, int component, int mod_cycles, int mod_percent, double f, double level,
               double phase_deg) {
    if (!valid_source(s) || g_stim.npts <= 0 || !(g_stim.rate > 0)) return 0;
    const int half_rate = int(g_stim.rate / 2);
    // Also rejects NaN. The source stays as it was, so a harmonic above the limit is simply not
    // added.
    if (!(f > 0) || f >= half_rate) return 0;
    source_synth& ss = g_synth[size_t(s)];
    ss.x.resize(size_t(g_stim.npts), 0);

    double correction = 0;
    // One 16-bit count is about 65538 counts on the 32-bit scale.
    const double a = STIM_FULL_SCALE / STIM_FULL_SCALE_16 * drive_amplitude(s, f, level, &correction);
    const double omega = 2 * PI * snap_to_grid(f, int32_t(g_stim.rate), g_stim.npts) / g_stim.rate;
    // At omega 0 a phase would leave a constant offset in the buffer; with phase 0 the sine is 0
    // throughout.
    const double phi = omega == 0 ? 0 : phase_deg * PI / 180 + correction;
    const int npts = g_stim.npts;

    switch (component) {
    case 0:
    case 1:
    case 2: {
        double used = 0;
        // Sums the peaks of the lower components, so the tones can't exceed full scale even where
        // their peaks coincide. With 2000000000 in use, 147483647 is left.
        for (int c = 0; c < component; c++) used += ss.amp[size_t(c)];
        const double headroom = STIM_FULL_SCALE - used;
        ss.amp[size_t(component)] = limit_amp(a, headroom);
        ss.omega[size_t(component)] = omega;
        ss.phi[size_t(component)] = phi;
        // Written as a negation so that a NaN amplitude also counts as limited.
        const bool limited = !(a <= headroom);
        if (limited) ss.limited |= 1 << component;
        write_tones(ss, component, mod_cycles, mod_percent);
        return limited ? 1 : 0;
    }
    case 11:
        // Only stores the lower edge; samples are written when component 12 supplies the upper
        // one, so 11 has to come first. amp[1] holds the request before any limiting.
        ss.band_start_amp = a;
        ss.amp[1] = a;
        ss.phi[1] = phi;
        ss.band_start = int(std::floor(npts * f / g_stim.rate + 0.5));
        return 0;
    case 12:
        ss.band_end = int(std::floor(npts * f / g_stim.rate + 0.5));
        ss.amp[2] = a;
        return write_band(ss, a);
    default:
        return 0;
    }
}

// [SECTION] condition stimulus ------------------------------------------------------------

namespace {

// dB re 1 V peak of a 32-bit synthesis amplitude on source s.
double drive_db(int s, double amp32) {
    // Goes back to 16-bit counts, the scale of the DA sensitivity: 1000 counts at 2000 counts per
    // volt are 0.5 V, or -6 dB. Values too small for a useful logarithm get the floor.
    double a16 = amp32 * STIM_FULL_SCALE_16 / STIM_FULL_SCALE;
    double da = g_stim.da_counts_per_volt[s];
    if (!(da > 0)) return STIM_DRIVE_FLOOR_DB;
    double v = a16 / da;
    return v >= 1e-39 ? 20 * std::log10(v) : STIM_DRIVE_FLOOR_DB;
}

// dB re 1 V peak of a request, without synthesis (play-back).
double requested_db(int s, double f, double level) {
    if (!(f > 0)) return STIM_DRIVE_FLOOR_DB;
    double da = g_stim.da_counts_per_volt[s];
    // Uses the amplitude before any headroom limit, which is what shortfall needs for comparison.
    double v = da > 0 ? drive_amplitude(s, f, level, nullptr) / da : 0;
    return v >= 1e-39 ? 20 * std::log10(v) : STIM_DRIVE_FLOOR_DB;
}

// L1 raised by the F1-adjust offset (dB): added to a level in dB, a factor
// on a "V" level (adding dB to volts would make 1 dB a volt).
double f1_level(const stim_condition& c) {
    // In volts, 1 V with an offset of 20 dB becomes 10 V; in dB units, 65 with an offset of 3
    // becomes 68.
    return g_stim.unit == UNIT_V ? c.l1 * std::pow(10.0, c.f1_level_offset / 20) : c.l1 + c.f1_level_offset;
}

// dB by which tone `component` of source s, limited to the headroom,
// falls short of its request (played drive level `played_db`).
double shortfall(int s, int component, double f, double level, double played_db) {
    // Without the limited bit the result is exactly 0, so rounding between the two calculations
    // never shows as a shortfall.
    if (!(g_synth[size_t(s)].limited & (1 << component))) return 0;
    return std::max(requested_db(s, f, level) - played_db, 0.0);
}

void reset_source(int s) {
    source_synth& ss = g_synth[size_t(s)];
    // Clears the amplitudes, limit flags and excluded bins too; leftovers would take headroom from
    // the next condition.
    ss = source_synth{};
    ss.x.assign(size_t(std::max(g_stim.npts, 0)), 0);
}

}  // namespace

stim_drive build_condition_stimulus(const stim_condition& c, int synthesis) {
    stim_drive d;
    // Octave harmonics and a suppressor share components 1 and 2, so the suppressor applies only
    // when no harmonics are asked for.
    const bool suppressor = c.dp_octave == 0 && c.suppressor != SUPPRESSOR_NONE;
    // Play-back returns before the resets, so the synthesis buffers are left alone.
    if (!synthesis) {
        d.db[1] = requested_db(0, c.f2, c.l2);
        if (suppressor) {
            d.db[2] = requested_db(0, c.f3, c.l3);
            d.db[3] = requested_db(0, c.f4, c.l4);
        }
        d.db[0] = requested_db(1, c.f1, f1_level(c));
        return d;
    }

    reset_source(0);
    source_synth& s1 = g_synth[0];
    if (c.suppressor == SUPPRESSOR_XBPN && g_stim.rate > 0) {
        // Set after the reset, which clears them, and before the band is written. For F1 = 1000
        // and F2 = 1200 these are the bins nearest 800 and 1400 Hz.
        s1.excluded[0] = int(std::floor(g_stim.npts * (2 * c.f1 - c.f2) / g_stim.rate + 0.5));
        s1.excluded[1] = int(std::floor(g_stim.npts * (2 * c.f2 - c.f1) / g_stim.rate + 0.5));
    }
    // F2 goes first and so has the first claim on the headroom.
    synthesise(0, 0, 0, 0, c.f2, c.l2, 0);
    if (c.dp_octave == 0) {
        if (c.suppressor == SUPPRESSOR_TONE) {
            synthesise(0, 1, 0, 0, c.f3, c.l3, 0);
            synthesise(0, 2, 0, 0, c.f4, c.l4, 0);
        } else if (c.suppressor == SUPPRESSOR_BPN || c.suppressor == SUPPRESSOR_XBPN) {
            synthesise(0, 11, 0, 0, c.f3, c.l3, 0);
            synthesise(0, 12, 0, 0, c.f4, c.l4, 0);
        }
    } else {
        synthesise(0, 1, 0, 0, 2 * c.f2, c.l2, 0);
        if (c.dp_octave >= 2) synthesise(0, 2, 0, 0, 4 * c.f2, c.l2, 0);
    }
    // Read back from the stored amplitude, so it shows the level after limiting.
    d.db[1] = drive_db(0, s1.amp[0]);
    if (suppressor) {
        d.db[2] = drive_db(0, s1.amp[1]);
        d.db[3] = drive_db(0, s1.amp[2]);
    }

    reset_source(1);
    // F1 with the F1-adjust offsets in force (0 outside F1-adjust), so a new
    // condition plays what the adjust panel shows.
    synthesise(1, 0, c.mod_cycles, c.mod_percent, c.f1, f1_level(c), c.phase1 + c.f1_phase_offset);
    if (c.dp_octave >= 1) synthesise(1, 1, 0, 0, 2 * c.f1, c.l1, 0);
    if (c.dp_octave >= 2) synthesise(1, 2, 0, 0, 4 * c.f1, c.l1, 0);
    d.db[0] = drive_db(1, g_synth[1].amp[0]);

    d.limited = (s1.limited ? 1 : 0) | (g_synth[1].limited ? 2 : 0);
    d.band_dropped = s1.band_dropped;
    // An edge cut of 1.5 dB and three reductions make 7.5 dB. For a dropped band the number stays
    // 0 and the flag tells the story.
    if (!s1.band_dropped) d.band_shortfall_db = s1.band_limit_db + 2.0 * s1.band_reductions;
    d.shortfall_db[0] = shortfall(1, 0, c.f1, f1_level(c), d.db[0]);
    d.shortfall_db[1] = shortfall(0, 0, c.f2, c.l2, d.db[1]);
    // Only tones are limited through the component bits; a noise band reports its loss in
    // band_shortfall_db.
    if (c.dp_octave == 0 && c.suppressor == SUPPRESSOR_TONE) {
        d.shortfall_db[2] = shortfall(0, 1, c.f3, c.l3, d.db[2]);
        d.shortfall_db[3] = shortfall(0, 2, c.f4, c.l4, d.db[3]);
    }
    return d;
}

double build_f1_adjusted(const stim_condition& c, double* shortfall_db) {
    // Only the F1 source is rebuilt; the F2 source keeps its samples.
    reset_source(1);
    // One level serves both the synthesis and the shortfall, so the comparison is with the same
    // request.
    const double level = f1_level(c);
    synthesise(1, 0, 0, 0, c.f1, level, c.phase1 + c.f1_phase_offset);
    const double db = drive_db(1, g_synth[1].amp[0]);
    if (shortfall_db) *shortfall_db = shortfall(1, 0, c.f1, level, db);
    return db;
}
