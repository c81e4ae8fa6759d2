// DPOAE stimuli: the transfer of each probe source measured in the ear, the
// drive amplitude for a requested level, and the synthesis of each source's
// waveform (tones, octave harmonics, a suppressor tone pair or noise band,
// the F1 amplitude modulation).  No screen and no engine here: the test
// hands in the measured sums and loads the buffers these functions fill.
//
// Scales:
// - the source transfer is sound pressure per DA count, in 20 uPa RMS per
//   RMS count on the 16-bit stimulus scale (one count = 1 / DA volts);
// - drive_amplitude gives a peak amplitude in 16-bit counts;
// - the synthesis buffers hold 32-bit samples, full scale F = 2^31 - 1, so a
//   16-bit amplitude A16 becomes A16 * F / 32767;
// - drive levels are dB re 1 V peak, 20 log10(A16 / DA).
//
// Sources: index 0 is source 1 (the first DA channel, F2), index 1 is
// source 2 (F1).  One thread.
//
// [SECTION] source transfer
// [SECTION] drive amplitude
// [SECTION] synthesis
// [SECTION] condition stimulus
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "oae/dpoae/list.h"

constexpr double STIM_FULL_SCALE = 2147483647.0;    // F, 32-bit synthesis scale
constexpr double STIM_FULL_SCALE_16 = 32767.0;      // 16-bit stimulus scale
constexpr double STIM_MIN_AMPLITUDE = 1e-6;
constexpr double STIM_DRIVE_FLOOR_DB = -800;        // drive level of a silent component
constexpr int STIM_SL_MEMORY = 8;                   // remembered hearing thresholds

// [SECTION] source transfer ---------------------------------------------------------------

struct source_transfer {
    int bins = 0;                   // n / 2, n the FFT length of the calibration
    int32_t rate = 0;               // Hz, when computed
    std::vector<float> magnitude;   // 20 uPa RMS per RMS DA count at bin i (i * rate / n Hz)
    std::vector<float> phase;       // radians
    int converted = 0;              // UNIT_FPL or UNIT_SIL once the load conversion replaced it
};

extern std::array<source_transfer, 2> g_source;

// What build_source_transfer needs from one source's calibration run.
struct transfer_input {
    std::span<const int32_t> response;   // A + B sum of the run, accumulator counts, npts
    int sweeps = 0;                      // sweeps per set
    int sets = 0;                        // sweep sets (each an A and a B buffer)
    std::span<const int16_t> stimulus;   // the calibration stimulus as sent (attenuated)
    double rate = 0;                     // Hz
    float adsn = 0;                      // AD counts per volt for one sweep
    float mpsn = 0;                      // microphone V/Pa (or the transfer table)
};

// Rebuilds g_source[s] from a calibration run: the response divided by
// 4 * sweeps * sets (integer division, so the transfer is half the pressure
// per count; drive_amplitude's factor 0.5 undoes it), both spectra in dB SPL
// form, magnitude = |R| / (H adsn p0 |S|) and phase = arg R - arg S - mic
// phase.  Returns 0, or 1 (g_source[s] emptied) when the input is unusable.
int build_source_transfer(int s, const transfer_input& in);

// [SECTION] drive amplitude ---------------------------------------------------------------

enum stim_level_unit : int { UNIT_SPL = 0, UNIT_SL, UNIT_V, UNIT_FPL, UNIT_SIL };

struct stim_settings {
    int unit = UNIT_SPL;
    double da_counts_per_volt[2] = {0, 0};   // DA sensitivity of each source, 16-bit counts/V
    int calibrate_phase = 1;                  // "CalibratePhase"
    double rate = 0;                          // Hz
    int npts = 0;                             // samples per buffer
    uint32_t seed = 68131;                    // noise-band phases
    int exclude_dp_bins = 0;                  // "XBPN": no noise at 2F1-F2 and 2F2-F1
};

extern stim_settings g_stim;

// Asks the listener's threshold at f (dB SPL) for the "SL" unit; returns 1
// with *db set, 0 when the user gave none (the level is then taken as SPL).
// The test sets it to its prompt; null answers 0.
extern int (*g_ask_threshold)(double f, double* db);

// Forgets the remembered thresholds (a new test).
void clear_sl_memory();

// Peak amplitude in 16-bit DA counts of a tone of f Hz at level L on source
// s, and in *phase_correction the phase to add (radians; 0 unless the unit
// is not "V", f > 0 and calibrate_phase is on).  "V": L volts peak.  SPL,
// SL, FPL and SIL use g_source[s] (the FPL/SIL conversion replaces the
// transfers before a test; SL first adds the listener's threshold at f).
// 0 when the source has no transfer, and for FPL and SIL when its transfer
// was not converted to that unit: an SPL transfer would play another level
// than the one asked for.
double drive_amplitude(int s, double f, double level, double* phase_correction);

// [SECTION] synthesis ---------------------------------------------------------------------

struct source_synth {
    std::vector<int32_t> x;                    // npts samples, 32-bit scale
    std::array<double, 3> omega{}, phi{}, amp{};
    int band_start = 0, band_end = 0;          // noise band bins
    double band_start_amp = 0;
    int excluded[2] = {-1, -1};                // bins left out of the band
    int limited = 0;                           // bit c: component c was clipped
    int band_dropped = 0;                      // 1: no headroom left for the noise band
    int band_reductions = 0;                   // 2 dB steps taken against overflow
    double band_limit_db = 0;                  // dB a band edge was limited by to fit the headroom
};

extern std::array<source_synth, 2> g_synth;

// Called before each 2 dB reduction of a noise band that overflowed (the
// test shows "Stimulus overflow!" / "Reducing WBN level!"); may be null.
extern void (*g_noise_overflow_hook)();

// Adds component 0, 1 or 2 (tones) or 11 / 12 (noise band start / end) to
// source s.  A frequency <= 0 or >= rate / 2 leaves the source unchanged.
// Returns 0, or 1 when an amplitude was limited to the headroom left
// (recorded in g_synth[s].limited) or a noise band had to be left out.
int synthesise(int s, int component, int mod_cycles, int mod_percent, double f, double level,
               double phase_deg);

// [SECTION] condition stimulus ------------------------------------------------------------

// Suppressor kinds: SUPPRESSOR_* of oae/dpoae/list.h.

struct stim_condition {
    double f1 = 0, f2 = 0, f3 = 0, f4 = 0;   // Hz
    double l1 = 0, l2 = 0, l3 = 0, l4 = 0;   // in the unit of g_stim
    double phase1 = 0;                        // degrees, F1
    int dp_octave = 0;                        // 0, 1 (2F), 2 (2F and 4F)
    int suppressor = SUPPRESSOR_NONE;
    int mod_cycles = 0, mod_percent = 0;
    double f1_level_offset = 0, f1_phase_offset = 0;   // F1-adjust
};

struct stim_drive {
    double db[4] = {STIM_DRIVE_FLOOR_DB, STIM_DRIVE_FLOOR_DB, STIM_DRIVE_FLOOR_DB,
                    STIM_DRIVE_FLOOR_DB};    // F1, F2, F3, F4: dB re 1 V peak
    int limited = 0;                          // bit 0: source 1, bit 1: source 2 clipped
    int band_dropped = 0;
    // dB the noise band plays below its request: an edge limited to the
    // headroom left beside the tone, plus the 2 dB steps against overflow.
    double band_shortfall_db = 0;
    // F1, F2, F3, F4: dB the played tone falls short of the request because
    // its amplitude was limited to the headroom left (0 when reached).  An
    // octave harmonic limited alone shows only in `limited`.
    double shortfall_db[4] = {0, 0, 0, 0};
};

// Synthesises both sources for a condition into g_synth (source 1: F2 and
// its octaves or the suppressor; source 2: F1 with its phase, modulation and
// octaves, at the F1-adjust offsets in force) and returns the drive levels.  With `synthesis` 0 (play-back)
// only the drive levels are computed.
stim_drive build_condition_stimulus(const stim_condition& c, int synthesis);

// Re-synthesises source 2 as F1 alone at L1 + level offset, phase1 + phase
// offset (F1-adjust: no modulation, no harmonics).  Returns its drive level;
// *shortfall_db (may be null) gets the dB it falls short of the request
// (0 when the level was reached).
double build_f1_adjusted(const stim_condition& c, double* shortfall_db = nullptr);
