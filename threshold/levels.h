// Level references of threshold results (SPL, HL, SIL, FPL, TML, dBuV,
// RET) and the calibrated tone of a trial (`tone_level`).  Pure functions
// (but the load-file reader): the ear's tables and calibration are passed in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The value a missing conductance entry reads as (dB).
constexpr double LEVEL_NONE = -400.0;

// Per-bin corrections of the ear's load tables, bin k at k * rate / size:
// conductance level G10 (dB re 1 CGS acoustic mho), forward-pressure and
// third corrections (dB).  An empty vector is a missing table.
struct level_tables {
    std::vector<double> g10, fpl, tml;
    int size = 2048;
    double rate = 32000;
};

// The tables of the ear's load impedance file `thl_path` ("LD_THV", the
// calibration's name with the extension "THL"): G10, the FPL and the TML
// corrections from its Zl (thevenin/renk_tables.h) with the probe tube's
// diameter `diam_cm`.  0, or 1 when the file cannot be read (`out` then has
// no tables: FPL and TML read as SPL, G10 as LEVEL_NONE).
int level_tables_from_load_file(const char* thl_path, double diam_cm, level_tables* out);
// The load impedance file of a calibration file: its name with the
// extension "THL" ("" when the name is empty or too long).
std::string level_load_file_name(const std::string& cal_path);

// Entry of `table` at bin round(size * hz / rate), or `missing` when the
// table is empty, the bin is outside it or the entry is not finite.
double level_table_at(const std::vector<double>& table, int size, double rate, double hz, double missing);

// Every reference of a threshold of `spl` dB SPL at `hz`.
struct level_refs {
    double spl = 0, hl = 0, g10 = LEVEL_NONE, sil = 0, fpl = 0, tml = 0, dbuv = 0, ret = 0;
};
// `tables` may be null (no load tables).  With `simulated` the listener has
// no ear: G10 = -10 log10(40), so SIL = SPL.  `mp` is the microphone
// sensitivity (V/Pa) and `cal_m` the ear calibration's table value at hz
// (counts per count); dBuV is 0 when either is missing (<= 0).
//   HL = SPL - ret_spl;  SIL = SPL + G10 + 10 log10(40);
//   FPL = SPL + fpl correction (SPL alone without a table); TML likewise;
//   dBuV = SPL + 20 log10(20 mp / cal_m);  RET = ret_spl.
level_refs level_references(double spl, double hz, const level_tables* tables, bool simulated, double mp,
                            double cal_m);

// The reference chosen for display ("Le&vel Reference =").
enum level_ref { LEVEL_SPL = 0, LEVEL_HL, LEVEL_SIL, LEVEL_FPL };
const char* level_ref_name(level_ref r);  // "SPL", "HL", "SIL", "FPL"
// The value an audiogram shows for a point: SPL, SPL - ret_spl, SIL or FPL.
double level_shown(level_ref r, double spl, double sil, double fpl, double hz);

// ---- calibrated tone -----------------------------------------------------------

// The ear calibration a tone needs: the microphone response per FFT bin
// (counts in per count out) of the calibrated source, bins 0 .. m.size()-1
// of an npts-point transform at `rate`.
struct tone_calibration {
    std::vector<double> m;
    int npts = 0;
    double rate = 0;
};

constexpr double TONE_NO_LEVEL = -90.0;     // dB reported when no tone can be made
constexpr double TONE_MAX_AMPLITUDE = 32767;  // 16-bit counts
constexpr double TONE_MIN_AMPLITUDE = 0.7;

struct tone_result {
    bool ok = false;         // false: no calibration (or none at hz): no tone, level TONE_NO_LEVEL
    double level = TONE_NO_LEVEL;  // dB SPL the tone will have
    double amplitude = 0;    // peak, 16-bit counts
    bool clipped = false;    // the amplitude was limited at TONE_MAX_AMPLITUDE: level below the request
    bool raised = false;     // the amplitude was raised to TONE_MIN_AMPLITUDE: level above the request
};
// The tone for `level` dB SPL at `hz`: bin b = round(hz * npts / rate) of the
// calibration (1 <= b < m.size(), m[b] > 0), peak drive for 0 dB SPL
// u = sqrt(2) * 2e-5 * ad * mp / m[b], amplitude A = 10^(level/20) * u / gain
// (gain: the output attenuator's linear gain), limited to 0.7 .. 32767; the
// level returned is 20 log10(gain * A / u).  `ad` counts per volt, `mp` V/Pa.
tone_result tone_level(const tone_calibration* cal, double hz, double level, double ad, double mp, double gain);
// s[i] = round(sin(2 pi hz i / rate) * amplitude), i = 0 .. out.size()-1.
void tone_buffer(double hz, double rate, double amplitude, std::span<int16_t> out);

// Buffers of a trial's tone.
struct hearing_tone_plan {
    int recorded = 1;      // round(rate * duration / size) less the skipped ones, limited to 1 .. 255
    int skips = 1;         // leading buffers not recorded (they carry the onset ramp)
    int ramp_samples = 0;  // round(rate * ramp_ms / 1000)
};
// With a ramp, at least one skipped buffer is kept, since the engine writes
// the onset ramp only into skipped buffers: a tone without it would click.
hearing_tone_plan hear_tone_plan(double rate, int size, double duration_s, double ramp_ms, int skips);
