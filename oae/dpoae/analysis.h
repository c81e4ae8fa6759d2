// DP level and noise: spectra of the A and B sums, the frequencies each data
// format analyses, level / noise / phase at one frequency with the noise
// side-bin rule and the reduction modes, the per-set noise-floor check, the
// end-of-condition computation with "Rep", and the level lines.
//
// Levels are dB SPL re 20 uPa in the convention of caldata/spectrum.h:
// w(f) = (H(f) adsn p0 n)^2 / 2, power = |X|^2 / w, X the unscaled n-point
// FFT of the per-sweep average (n = the power of two >= npts).  adsn is the
// sensitivity that came with the sums (settings, sweep-file or .BIN header).
// Phases are degrees with the microphone's phase removed.
//
// One thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "caldata/spectrum.h"
#include "oae/dpoae/list.h"

constexpr double DP_FLOOR_DB = -400;

// Work spectra, reused from call to call (no allocation while n stays).
struct dp_spectra {
    response_spectrum a, b;      // A and B sums, per sweep, n + 2 floats each
    std::vector<float> power;    // combined spectrum: n/2 + 1 bins, p0^2
    std::vector<float> phase;    // radians, microphone phase removed
    bool sum = true;             // combined = (A + B) / 2, else (A - B) / 2
    std::size_t n = 0;
    double rate = 0;
    float adsn = 0, mpsn = 0;
};

// With `sum`: the spectra of a / (sets * sweeps) and b / (sets * sweeps)
// (zero-padded to n) and the combined (A + B) / 2.  Without `sum`: only the
// combined (A - B) / 2 from the last transforms.  Returns n, or 0 (nothing
// done) when sets or sweeps is not positive, the sums are empty or differ
// in length, or the rate is not positive.
std::size_t compute_spectra(dp_spectra* s, std::span<const int32_t> a, std::span<const int32_t> b,
                            int32_t sets, int32_t sweeps, double rate, float adsn, float mpsn,
                            bool sum);

struct dp_measure {
    double level = DP_FLOOR_DB;  // dB SPL
    double noise = DP_FLOOR_DB;  // dB SPL
    double phase = 0;            // degrees
};

// Level, noise and phase at f from the A and B spectra (`spacing` Hz between
// neighbouring distortion products; nnsb > 0 uses side bins of the sum
// spectrum away from multiples of the spacing, nnsb <= 0 the difference
// spectrum over 2|nnsb| + 1 bins).  `mode` is SIGNAL_*; `threshold` the
// reduction threshold (<= 0: the mode's factor m).  A spacing that rounds to
// 0 bins excludes only the centre bin; a reduction without enough side bins
// (or silent ones) is skipped.
dp_measure measure_frequency(const dp_spectra& s, int nnsb, int mode, double threshold, double f,
                             double spacing);

// Per-set noise-floor check on the spectra of one set: 1 when the set is to
// be rejected (noise and signal side-bin powers both above the floor and
// |10 log10(N / S)| > separation dB), else 0.  nfsb 0 or f <= 0: 0.
int noise_floor_check(const dp_spectra& set, int nfsb, double f, double spacing, double separation);

// The frequencies a data format analyses, in order, their nine-character
// column names, and the index of the DP of interest.
struct dp_frequencies {
    std::vector<double> f;
    std::vector<const char*> names;
    int interest = 0;
};
dp_frequencies analysed_frequencies(const dp_condition& c, const dpoae_state& st);
// The number of analysed frequencies of a format (Multi 9, SFOAE 4, Normal
// 1, else 3 * dp_octave + 5).
int analysed_count(int data_format, int dp_octave);

// Everything the end of a condition computes.
struct dp_condition_result {
    dp_frequencies freqs;
    std::vector<dp_measure> dps;  // one per analysed frequency
    dp_measure primaries[4];      // at F1, F2, F3, F4
    double rep = 0;               // A/B agreement, %
};
// Forms the sum spectra of the sums, measures every analysed frequency and
// the four stimulus frequencies (spacing F2 - F1), and Rep at the first
// analysed frequency's bin; s->power then holds the sum spectrum (a call of
// compute_spectra without `sum` turns it into the difference).  Returns 0,
// or 1 when the sums could not be transformed (every value is the floor).
int measure_condition(dp_spectra* s, std::span<const int32_t> a, std::span<const int32_t> b,
                      int32_t sets, int32_t sweeps, double rate, float adsn, float mpsn,
                      const dp_condition& c, const dpoae_state& st, dp_condition_result* out);

// Rep at frequency f: 100 |Re a Re b + Im a Im b| / sqrt(|a|^2 |b|^2) with
// a, b the A and B spectra at f's bin; 0 outside bins 1 ... n/2 or when
// either is silent.
double rep_at(const dp_spectra& s, double f);

// The level lines: a header ("Fd = %s = %.0f Hz    " first for a DP), then
// "A+B: ..." with the levels at F1, F2 and the DP of interest and "A-B: ..."
// with the noise there.
std::vector<std::string> level_lines(const dp_condition_result& r, const dp_condition& c,
                                     const dpoae_state& st);
