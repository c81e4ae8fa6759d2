// Thevenin source of an ear-canal probe from its responses in closed
// cavities: the per-cavity pressure spectra, the length estimate, the
// per-bin source solution, its error, the length fits and the source
// computation that writes the "SRC_THV" file.
//
// Spectra are std::complex<float> per FFT bin k = 0 .. bins (bins = npts/2,
// df = rate/npts); per-bin sums are double.  Pressures are Pa per volt of
// drive, impedances CGS acoustic ohms, lengths cm, temperatures deg C.
//
// Nothing here draws or reads keys: messages, questions, the Esc check and
// the displays go through the hooks of thev_ui, which the program fills
// (thevenin/thevenin_view.h has the screen forms); an empty hook does
// nothing (a question then answers No, the abort check never aborts).
// One thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "thevenin/tube.h"

constexpr int THEV_MAX_CAV = 8;
constexpr int THEV_MIN_CAV = 2;
constexpr int THEV_MAX_SRC = 2;
constexpr int THEV_MAX_PARAMS = THEV_MAX_CAV + 4;  // lengths, then the fit's extra parameters
constexpr double THEV_PENALTY = 1e4;               // error of an impossible parameter vector

enum thev_status : int {
    THEV_OK = 0,
    THEV_ERR_OPEN = 1,        // "Can't open calibration file"
    THEV_ERR_READ = 2,        // the file or one of its cavities cannot be read
    THEV_ERR_CAVITIES = 3,    // too few or too many cavities
    THEV_ERR_SIZE = 4,        // npts not an FFT length, or no bins
    THEV_ERR_WRITE = 5,       // the source file cannot be written
    THEV_ERR_BAND = 6,        // empty error band
};
const char* thev_error_text(int status);

enum : int { THEV_ITERATE_NO = 0, THEV_ITERATE_YES = 1, THEV_ITERATE_MAYBE = 2 };
// THEV_FIT_SR: the threshold program's "Src.Rfl." fit, lengths then the
// offsets d_alpha, d_beta (per cm) added to the tube's propagation constant.
enum : int { THEV_FIT_LENGTH = 0, THEV_FIT_TD = 1, THEV_FIT_R = 2, THEV_FIT_SR = 3 };
constexpr double THEV_MAX_GAMMA_OFFSET = 1.0;   // per cm: |d_alpha|, |d_beta| of the SR fit

// The [PROBE] values the computation uses (copied by the caller).
struct thev_settings {
    int crosstalk = 1;             // remove the common residual Px from the error
    int iterate = THEV_ITERATE_YES;
    int ext_iter = THEV_FIT_LENGTH;
    int smooth = 0;                // bins, 0 or 1: none
    double f1_erf = 500, f2_erf = 8000;  // error band, Hz
    double temp = 25;              // deg C
    double diacav = 0.8;           // cm
    int z_cav = CAVITY_LOSSY;
    int niter = 100;               // simplex iterations per fit
    double max_len = 12;           // cm
    int write_txt = 1;             // text dumps
    int surge = 8;                 // surge-impedance iterations of the load computation
    double minres = -1000;         // lower limit of the load resistance, ohm
    std::string dump_dir;          // where the text dumps go; empty: the current directory
};

struct thev_source {
    std::vector<cfloat> ps, zs, px;        // bins + 1 each
    std::vector<std::vector<cfloat>> p;    // ncav measured pressures, bins + 1 each
};

struct thev_state {
    thev_settings set;
    int ncav = 0, nsrc = 0, npts = 0, rate = 0;
    int bins = 0;                  // npts / 2
    double attn = 0;               // dB of the recordings
    int sets = 0;                  // sweep sets of the recordings
    double diam = 0.8, temp = 25, refl = 1;  // working tube values
    double dalpha = 0, dbeta = 0;  // offsets of gamma (per cm), the SR fit only
    int fit_mode = THEV_FIT_LENGTH;
    bool fitting = false;          // solve only up to the band's top while fitting
    double lc[THEV_MAX_SRC][THEV_MAX_PARAMS] = {};
    double fz1[THEV_MAX_SRC][THEV_MAX_CAV] = {};
    double fpk[THEV_MAX_SRC][THEV_MAX_CAV] = {};
    double cav_err[THEV_MAX_SRC][THEV_MAX_CAV] = {};
    double src_err[THEV_MAX_SRC] = {};
    double r_fit[THEV_MAX_SRC] = {};
    thev_source src[THEV_MAX_SRC];
    std::string data_path;         // the PRB file

    // Working model: the tube of diam/temp and gamma per bin, rebuilt when
    // they change; the cavity impedances of the last solution.
    tube_model tube;
    std::vector<cdouble> gamma;    // with dalpha, dbeta added
    double gamma_dalpha = 0, gamma_dbeta = 0;
    std::vector<cdouble> zc;       // ncav * (bins + 1), cavity-major
};

// Hooks to the screen and keyboard.  See the file comment.
struct thev_ui {
    std::function<void(const char* text)> status;
    std::function<void(const char* line1, const char* line2)> message;
    std::function<bool(const char* line1, const char* line2)> ask;
    std::function<bool()> abort;
    std::function<void(const std::vector<std::string>& lines)> panel;
    std::function<void(const char* path)> show_record;        // g_cal, just read from path
    std::function<void(int source, const cal_record& rec)> plot_response;
    std::function<void(const thev_state& st, int source)> plot_source;  // Ps and Zs
    std::function<double()> seconds;                          // process clock
    // A file matching `pattern` picked by the user after the two prompt
    // lines; empty when cancelled (or no hook).
    std::function<std::string(const char* pattern, const char* line1, const char* line2)> pick_file;
};

// Sizes the spectra for `ncav` cavities, `nsrc` sources and `npts`-point
// buffers.  THEV_ERR_SIZE unless npts is a power of two from 4 to
// CAL_MAX_NPTS, THEV_ERR_CAVITIES unless 1 <= ncav <= 8 and 1 <= nsrc <= 2.
int thev_allocate(thev_state& st, int ncav, int nsrc, int npts, int rate);
// Rebuilds the tube model from st.diam, st.temp and the cavity model.
void thev_update_tube(thev_state& st);
double thev_df(const thev_state& st);
// Band bins k1 = f1/df + 0.5, k2 = f2/df + 0.5, each within 1 .. bins.
// THEV_ERR_BAND when k1 > k2.
int thev_band(const thev_state& st, int* k1, int* k2);

// Pressure per volt of drive of source s (0 or 1) of the record `rec`:
// (X / S) * da / (mpsn * adsn) * 10^(attn/20), X the spectrum of the
// per-sweep average of the response (divided once by the summed sweep
// count), S that of the stored (unattenuated) stimulus, a unit impulse when
// it is all zeros.  Smoothed when smooth >= 2.  THEV_OK or THEV_ERR_SIZE /
// THEV_ERR_READ (missing response or sensitivity).
int record_pressure(const cal_record& rec, int s, int smooth, std::vector<cfloat>* out);
// The same from explicit values: `response` summed over `summed_sweeps`
// sweeps (AD counts), the unattenuated `stimulus` (16-bit counts), DA and
// AD counts per volt, the microphone's V/Pa and the attenuation in dB.
int recording_pressure(std::span<const int32_t> response, int64_t summed_sweeps,
                       std::span<const int16_t> stimulus, double da, double ad, double mp,
                       double attn_db, int smooth, std::vector<cfloat>* out);
// Reads cavity j of `path` into g_cal and its pressure for source s into
// st.src[s].p[j]; shows the response through ui.plot_response.
int cavity_pressure(thev_state& st, int s, int j, const char* path, thev_ui& ui);

struct length_estimate {
    double length = 0;   // cm
    double fz1 = 0;      // c / 4L, Hz
    double fpk = 0;      // c / 2L, Hz
    int lag = 0;         // lag of the echo peak
};
// Length of a cavity from the echo in the autocorrelation of its pressure
// p[0 .. n] (n = bins, inverse FFT of 2n points): lags from diam/x to
// max_len/x (x = c / 2 rate cm per lag), past the first decay, the largest
// peak refined by a parabola (offset within +-0.5 lag).  Length 0 when the
// spectrum is too short or n not a power of two.
length_estimate estimate_length(std::span<const cfloat> p, size_t n, double c, int rate,
                                double diam, double max_len);

// Ps and Zs of source s for bins 0 .. nb-1 from the cavity pressures and
// the model impedances of the given lengths (two cavities exactly, more by
// least squares).  Leaves st.zc filled for those bins.
void solve_thevenin(thev_state& st, int s, int nb, std::span<const double> lengths);
// Error of a parameter vector (lengths, then diameter and temperature in fit
// mode 1, R in fit mode 2, d_alpha and d_beta in fit mode 3): 1e4 * residual power / measured power over the
// band, after removing the crosstalk when asked (1 = 1 % rms residual).
// Sets the working diam/temp/refl of the fit mode and Ps, Zs, Px.  Returns
// THEV_PENALTY for a parameter outside its physical range and for NaN.
double thevenin_error(thev_state& st, int s, std::span<const double> params);
// Per-cavity errors of every source (no crosstalk removal; they add up to
// the error without it) into st.cav_err.
void cavity_errors(thev_state& st);

// The length fit of source s and the second fit of st.set.ext_iter (the SR
// fit with twice the iterations).
// THEV_OK, or THEV_ERR_BAND (nothing done).  *aborted tells whether Esc
// ended a fit.
int fit_source(thev_state& st, int s, thev_ui& ui, bool* aborted);

// The whole computation from the probe calibration file `path` (its
// extension is replaced by "PRB"; looked up as given, then without regard to
// case): pressures, lengths, fits, the "THS" file beside it, the text dumps.
// THEV_OK only when the source file was written.  `out` (may be null)
// receives the state.
int compute_thevenin_source(const char* path, const thev_settings& set, thev_ui& ui,
                            thev_state* out = nullptr);

// ---- displays and dumps -------------------------------------------------------
std::vector<std::string> channel_result_lines(thev_state& st, int s, double seconds);
std::vector<std::string> probe_summary_lines(const thev_state& st);
// Empty for j outside 0 .. min(ncav, 8) - 1.
std::vector<std::string> cavity_result_lines(const thev_state& st, int j);
std::vector<std::string> fit_progress_lines(const thev_state& st, std::span<const double> params,
                                            double error);
// Evaluate (channel result: also stores src_err[s]) and hand to ui.panel.
void show_channel_result(thev_state& st, int s, double seconds, thev_ui& ui);
void show_probe_summary(const thev_state& st, thev_ui& ui);
void show_cavity_result(const thev_state& st, int j, thev_ui& ui);
void show_fit_progress(const thev_state& st, std::span<const double> params, double error,
                       thev_ui& ui);
// 20 log10 |z| (-800 at or below 1e-40) and the phase in degrees.
double thev_db(cfloat z);
double thev_deg(cfloat z);
// "ths1.txt" / "ths2.txt" in `dir` (the current directory when empty).
int write_source_text(const thev_state& st, int s, const std::string& dir);
// "zcav0.txt" .. "zcav2.txt" in `dir`.
int write_cavity_dumps(const thev_state& st, const std::string& dir);
// The name of an existing file `path` with its extension replaced by `ext`,
// looked up as given, then without regard to case in its directory.  Empty
// when none exists.
std::string find_with_extension(const std::string& path, const char* ext);
// `path` with everything from the first dot of its last component replaced
// by "." and `ext`.
std::string thev_replace_extension(const std::string& path, const char* ext);
