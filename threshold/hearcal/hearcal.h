// arenk's hearing calibration: channel A's calibration table (the input of
// `tone_level`), the calibration file ("HEAR_CAL" / "PROBE_CAL" items in
// the Level 4 MAT-file container, and the older tagged form, read only),
// the notch frequency fz1 of a check spectrum, and the sensitivities a
// stored recording gives.  Pure functions: no screen, keys or engine (the
// recording on the engine is hearcal_record.h).
//
// Units: a recording's `tok` holds engine accumulator sums of `sweeps`
// sweeps; `stm` the 16-bit stimulus samples that reached the converter
// (after the attenuation).  The table is, per bin of an npts-point FFT,
//     m(k) = |R(k)| / |S(k)|    (each magnitude at least 1e-20)
// with R the FFT of the per-sweep average and S the FFT of the samples sent
// times the output gain they were sent with: accumulator counts per sweep
// in per 16-bit count out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "threshold/levels.h"

constexpr int32_t HEARCAL_MAX_NPTS = 16384;  // arenk's engine buffers (16-bit stimuli)
constexpr int32_t HEARCAL_MIN_NPTS = 16;
constexpr double HEARCAL_MIN_RATE = 1000;    // Hz, plausible sampling rates of a file
constexpr double HEARCAL_MAX_RATE = 768000;
constexpr double HEARCAL_MAGNITUDE_FLOOR = 1e-20;
constexpr double HEARCAL_DA_TERM_DEFAULT = 9.65e-6;  // a stored DA term outside 1e-12 .. 1
constexpr size_t HEARCAL_INFO_SIZE = 132;    // `info` characters
constexpr size_t HEARCAL_MESG_SIZE = 48;     // `mesg` characters
constexpr int HEARCAL_MAX_RECORDINGS = 64;   // "tok%d" items a reader takes

enum hearcal_kind : int {
    HEARCAL_NONE = 0,
    HEARCAL_HEARING = 1,  // signature "HEAR_CAL": one recording in the ear
    HEARCAL_PROBE = 2,    // signature "PROBE_CAL": one recording per cavity
};

// The eight values of a "car%d" item, in their order.
enum hearcal_car_index : int {
    CAR_SWEEPS = 0,        // summed sweeps
    CAR_ATTEN_DB = 1,      // attenuation of the stimulus, dB
    CAR_PA_PER_COUNT = 2,  // pascals per count of the sum: 1 / (MP * AD * sweeps)
    CAR_TEMP_C = 3,        // temperature, degrees C
    CAR_DIAM_CM = 4,       // probe / cavity diameter, cm
    CAR_DA_TERM = 5,       // 10^(-atten/20) / DA1 sensitivity
    CAR_AD = 6,            // AD sensitivity, counts per volt for one sweep
    CAR_MP = 7,            // microphone sensitivity, V/Pa
    CAR_COUNT = 8,
};

struct hearcal_recording {
    std::vector<int32_t> tok;        // summed response, npts values
    std::array<float, CAR_COUNT> car{};
    int car_values = 0;              // values of "car%d" read (CAR_COUNT: complete)
    std::vector<int16_t> stm;        // samples sent, npts; empty when not stored
    int64_t time = 0;                // seconds since 1970
};

// A calibration file in memory.
struct hearcal_file {
    int kind = HEARCAL_NONE;
    int signature_value = 1;         // recordings the file is made for
    int32_t rate = 0;                // Hz
    int32_t npts = 0;                // samples per buffer
    std::string info;                // patient comment, at most HEARCAL_INFO_SIZE
    std::vector<hearcal_recording> recordings;  // "tok1" ... in order
    std::string stimulus_name;       // "stm1" stored as text: a stimulus name to load
    std::string mesg;                // the file's date "%02d-%s-%02d"
    int time_s = 0;                  // seconds from the session start to acceptance
    bool older_form = false;         // read from the tagged form
};

// ---- the table --------------------------------------------------------------
// Channel A's table from one recording: m(k) for k = 0 .. npts/2 of the
// per-sweep average of `sum` (sweeps >= 1) and the samples `sent`, sent with
// output `gain`.  npts = sum.size() must be a power of two within
// HEARCAL_MIN_NPTS .. HEARCAL_MAX_NPTS and sent.size() >= npts, rate within
// the plausible range, gain > 0.  Returns 0 and fills *out (npts, rate, m);
// 1 (and *out untouched) when an input is unusable.
int hearcal_table(std::span<const int32_t> sum, double sweeps, std::span<const int16_t> sent, double gain,
                  double rate, tone_calibration* out);

// ---- the notch frequency fz1 ------------------------------------------------------
// The notch of a power spectrum (bins k at k * rate / n, power.size() = n/2 + 1):
// the bin of the smallest value between min_hz and max_hz, the first on a
// tie, refined by a parabola through it and its two neighbours, offset
// (v[+1] - v[-1]) / (2 (2 v[0] - v[-1] - v[+1])) bins, none when that
// denominator is below 1e-40.  The band is clamped to bins 1 .. n/2 - 1 (so
// both neighbours exist).  Returns the frequency in Hz, or 0 when there is
// no bin to search (min_hz > max_hz, a band outside the spectrum, values
// that are not finite, too short a spectrum, bad rate).
double hearcal_fz1(std::span<const float> power, double rate, size_t n, double min_hz, double max_hz);

// The notch frequency a calibration leaves for the threshold test: fz1 when
// it is above 0 and none is set yet (current <= 0), else the current one.
double hearcal_notch_after(double current_notch, double fz1);

// The check's read-outs against the threshold test's notch frequency:
// "hobl" half an octave below it (notch / sqrt 2), "chng" the distance of
// fz1 from it in octaves, log2(fz1 / notch), 0 when either is not above 0.
double hearcal_hobl(double notch);
double hearcal_chng(double fz1, double notch);

// "d10" of the Probe and Cavity checks: the phase (cycles) at the bin nearest
// 10 kHz brought within half a cycle of *kept (whole cycles added or
// subtracted), kept for the next buffer, as microseconds phi 1e6 / 10000.
// *kept is 0 at the start of a check.
double hearcal_d10(double phase_cycles, double* kept);

// ---- sensitivities of a stored recording -----------------------------------------
struct hearcal_sensitivities {
    double adsn = 0;        // counts per volt for one sweep
    double mpsn = 0;        // V/Pa
    double sweeps = 0;      // summed sweeps
    double pa_per_count = 0;
    double da_term = HEARCAL_DA_TERM_DEFAULT;
    bool from_file = false; // false: the working sensitivities were kept
};
// What a recording's "car" gives, validated: with all eight values, sweeps
// (1 .. 2^31, whole), AD and MP (finite, > 0) are taken; when one of AD and
// MP is unusable it is derived from the other as 1 / (x * pa_per_count *
// sweeps) if pa_per_count is finite and > 0.  A DA term outside 1e-12 .. 1
// reads as 9.65e-6.  Whatever is missing or unusable keeps the working
// values (`working`), and from_file says whether the file's were used.
hearcal_sensitivities hearcal_recording_sensitivities(const hearcal_recording& rec,
                                                      const hearcal_sensitivities& working);

// ---- the file -----------------------------------------------------------------------
// Status codes of the reader; hearcal_error_text gives the message shown
// with the file name as second line.
enum hearcal_status : int {
    HEARCAL_OK = 0,
    HEARCAL_ERR_OPEN = 1,         // "Can't open the file"
    HEARCAL_ERR_NOT_CAL = 2,      // "Not a valid CAL file"
    HEARCAL_ERR_NOT_HEARING = 3,  // "Not a valid HEARING calibration file"
    HEARCAL_ERR_NOT_RENK = 4,     // "Not a valid RENK calibration file"
    HEARCAL_ERR_NOT_TOKEN = 5,    // "Not a valid TOKEN file" (older form, file type not 11111)
    HEARCAL_ERR_VALUES = 6,       // "Unusable values in the calibration file" (rate, npts, items)
    HEARCAL_ERR_WRITE = 7,        // "Can't write the calibration file"
};
const char* hearcal_error_text(int status);

// Reads a calibration file of either form.  `hearing_only`: the signature
// must be "HEAR_CAL".  The rate must lie in HEARCAL_MIN_RATE ..
// HEARCAL_MAX_RATE and npts be a power of two within HEARCAL_MIN_NPTS ..
// HEARCAL_MAX_NPTS (else HEARCAL_ERR_VALUES: such a file never reaches the
// FFT); at most HEARCAL_MAX_RECORDINGS "tok" items are taken, each with
// exactly npts values (a shorter one ends the list).  "stm%d" stored as
// text becomes stimulus_name (only the name is read: loading it is the
// caller's, and a batch run must not prompt for it).  Returns a status;
// *out is complete only on HEARCAL_OK.
int hearcal_read(const char* path, bool hearing_only, hearcal_file* out);

// Writes `f` (MAT form) to `path` as a replacement file (the old file stays
// whole on failure): signature, rate, npts, info, per recording "tok%d",
// "car%d", "stm%d" (samples) and "tim%d", then mesg and time.  HEARCAL_OK
// or HEARCAL_ERR_WRITE.
int hearcal_write(const char* path, const hearcal_file& f);

// The table of recording n (0-based) of a file read back: its stm (or
// `loaded`, the named stimulus already loaded and attenuated, when the file
// stores a name), gain 1, the sweeps of hearcal_recording_sensitivities.
// 0, or 1 when the recording cannot give one.
int hearcal_table_of_file(const hearcal_file& f, size_t n, const hearcal_sensitivities& working,
                          std::span<const int16_t> loaded, tone_calibration* out);

// ---- the stimulus of a file read back ----------------------------------------------------
// The samples recording n's table divides by: its stored "stm" samples, or,
// when the file names its stimulus instead, that stimulus made (built-in
// names) or loaded (a file) for npts samples at the file's rate and scaled
// down by the recording's stored attenuation.  Loading a file may ask the
// user (another rate, another name): `prompts` are used only when `batch`
// is false; in a batch run nothing is asked and a stimulus that cannot be
// loaded as it is gives 1.  0 and *sent filled, or 1.
struct stimulus_prompts;
int hearcal_file_stimulus(const hearcal_file& f, size_t n, bool batch, const stimulus_prompts* prompts,
                          std::vector<int16_t>* sent);
