// The TEOAE test: presentation modes, the sub-buffer arithmetic, the results
// (Echo, Noise, reproducibility, band reproducibility, stimulus stability),
// the TEOAE data file ("TOK") and its viewer.
//
// teoae_test (oae/shell/actions.h) and teoae_options_hook (oae/shell/
// options.h) are the shell's entry points.  Everything runs on the program's
// one thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---- presentation modes --------------------------------------------------------
constexpr int TEOAE_MODES_COUNT = 6;
constexpr int TEOAE_MAX_SUB = 5;

struct teoae_mode {
    const char* name;
    int n;                            // sub-buffers per sweep
    int ch1[TEOAE_MAX_SUB];           // stimulus factor on output 1, per sub-buffer
    int ch2[TEOAE_MAX_SUB];           // on output 2
    int linear[TEOAE_MAX_SUB];        // weights of the linear combination
    int residual[TEOAE_MAX_SUB];      // weights of the residual combination
    int divisor;                      // of the residual combination
    int m;                            // largest factor magnitude
};
extern const teoae_mode TEOAE_MODES[TEOAE_MODES_COUNT];
// Mode by index (out-of-range indices give mode 0).
const teoae_mode& teoae_mode_of(int index);
int teoae_linear_weight_sum(const teoae_mode& m);

// ---- the per-set arithmetic -------------------------------------------------------
// linear[i] = sum_j lin_j x raw[j size + i]; residual[i] = (sum_j res_j x
// raw[j size + i]) / divisor; sums in 64 bits, saturated to 32.
void teoae_combine(const teoae_mode& m, std::span<const int32_t> raw, int32_t size,
                   std::span<int32_t> linear, std::span<int32_t> residual);
// The response filter: second-order high-pass at f1, then sixth-order
// low-pass at f2 (each when its frequency lies in (0, rate / 2)), applied as
// one period of a periodic signal; values truncated back to integers.
void teoae_filter(std::span<int32_t> x, double f1, double f2, double rate);
// Twice the largest magnitude between round(0.001 rate) and round(0.004
// rate) (clipped to the buffer), / (sweeps x adsn): volts.
double teoae_residue(std::span<const int32_t> x, double rate, int32_t sweeps, double adsn);
// The response window with linear ramps of `ramp` samples before `start`
// and from `end`; both ramps are clipped to the buffer.
void teoae_window(std::span<int32_t> x, int32_t start, int32_t end, int32_t ramp);
// Largest |x[i]| for start <= i < end (clipped to the buffer).
int64_t teoae_peak(std::span<const int32_t> x, int32_t start, int32_t end);

// ---- results ------------------------------------------------------------------------
struct teoae_results {
    int valid = 0;               // 0: nothing to show (empty window or a zero sum)
    double echo = 0, noise = 0;  // dB SPL
    double repro = 0;            // per cent, >= 0
    std::array<double, 5> band{};  // per cent: 707.1-5659.9, then the four octave bands
};
// From the sums A and B (`summed_sweeps` sweeps each) over [start, end);
// band reproducibility over the whole buffers (zero-padded to a power of
// two).  Sums of squares in double.
teoae_results teoae_compute(std::span<const int64_t> a, std::span<const int64_t> b, int32_t start,
                            int32_t end, double summed_sweeps, double adsn, double mpsn, double rate);
// Band reproducibility of one band [f_lo, f_hi) Hz for two buffers.
double teoae_band_repro(std::span<const int64_t> a, std::span<const int64_t> b, double rate, double f_lo,
                        double f_hi);
// Correlation of x and y over their first n samples in per cent; 0 when the
// covariance is not positive (the stimulus stability).
double teoae_stability(std::span<const int32_t> x, std::span<const int32_t> y, int32_t n);

// ---- the data file ("TOK") --------------------------------------------------------------
// What the test writes and the viewer reads back.
struct teoae_file_header {
    double rate = 0;
    int32_t size = 0;
    int mode = 0;
    float stimulus_pa = 0;     // target / mic sensitivity
    float stability = 0;       // per cent
    float limit_mpa = 0;
    float residue_v = 0;
    int16_t duration_s = 0;
    std::string date, sweeps_text, accept_text;
};
// 1 when `path` opens as a TEOAE data file; with `report` the messages
// "Can't open file" / name, or name / "is not a valid TEOAE token file." /
// "Press any key to continue." are shown otherwise.
int is_teoae_file(const char* path, int report);
// The loader of the file type "TEOAE" on the name in file_name: shows it and
// returns the number of pairs shown, 0 when the file is not usable.
int show_teoae_file();
// Batch mode: shows `path` without boxes; 0 when shown.
int show_teoae_path(const char* path);
// View: shows `path` and runs the viewer's keys until Esc or Ctrl-C.
int view_teoae_file(const char* path);
// The results summary in count_pane (and "File &Save" enabled).
void show_summary(int seconds, const char* date, const char* sweeps_text, const char* accept_text);
// Registers the three loaders of the "TEOAE" type (start-up).
void teoae_register_loaders();
// File > Save for a TEOAE result: the current file copied under the next
// automatic name; 0 when saved.
int teoae_save_again();
