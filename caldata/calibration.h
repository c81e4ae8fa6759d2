// Calibration record and its files, and the Thevenin source and load files.
//
// A calibration file is a sequence of MAT items (caldata/mat.h) beginning with
// the signature "SOBU_CAL" (int16: number of "cal%02d" items in the file) and
// ending with "sets".  Item order:
//   SOBU_CAL rate npts reps attn adsn da1sn..da<nsrc>sn mpsn scale stmfn stim
//   ncav nsrc nadc [diam temp when ncav > 1] cal01..cal<nsrc> sets
// and, for every further cavity k appended, cal<k*nsrc+1>..cal<k*nsrc+nsrc>
// in place of the old "sets", followed by a new "sets".
//
// The older form, a tagged data file whose record name is "DPOAE.CAL", is
// read and never written.
//
// Everything here runs on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int CAL_NAME_LEN = 41;         // characters of the stimulus name
constexpr size_t CAL_MAX_NPTS = 32768;   // largest buffer a file may fill
constexpr const char* CAL_SIGNATURE = "SOBU_CAL";
constexpr const char* SRC_SIGNATURE = "SRC_THV";
constexpr const char* LOAD_SIGNATURE = "LD_THV";

// The calibration state of the program.  `rate`, `npts`, `reps`, `attn` and
// `sets` double as the current acquisition values that these files read and
// set; the test code keeps them in step with its settings.
struct cal_record {
    int rate = 32000;      // Hz
    int npts = 2048;       // samples per buffer
    int reps = 0;          // sweeps per set ("cal_swps")
    float attn = 20;       // dB
    float adsn = 0;        // AD sensitivity, counts per volt
    float dasn[2] = {};    // DA sensitivity of source 1 and 2, counts per volt
    float mpsn = 0;        // microphone sensitivity, volts per pascal
    char stmfn[CAL_NAME_LEN + 1] = "";  // stimulus file name
    std::vector<int16_t> stim;          // stimulus samples
    std::vector<int32_t> resp[2];       // response sums of source 1 and 2 (AD counts)
    int ncav = 1;          // cavities
    int nsrc = 2;          // sources calibrated (1 or 2 can be written)
    int nadc = 1;          // AD channels
    float diam = 0;        // cavity diameter, cm
    float temp = 0;        // temperature, deg C
    int sets = 2;          // sweep sets each response sum covers
};

extern cal_record g_cal;

// What read_calibration found.
enum : int {
    CAL_READ_FAILED = 0,
    CAL_READ_OLDER = 1,   // an older "DPOAE.CAL" tagged file
    CAL_READ_ITEMS = 2,   // an item file
};

// Writes g_cal: cavity_index 0 creates a new file (an old one of that name is
// removed first); k > 0 appends the responses of cavity k to a file holding
// cavities 0..k-1 (its signature must be k * nsrc).  0 on success, 1 on
// failure (nsrc outside 1..2, ncav <= 0, buffers shorter than npts, I/O).
int write_calibration(const char* path, int cavity_index);
// Loads cavity `cavity_index` (from 0) of a file of either form into g_cal.
// Returns CAL_READ_FAILED, CAL_READ_OLDER or CAL_READ_ITEMS; a file whose
// "reps" or "sets" is below 1 fails.
int read_calibration(const char* path, int cavity_index);
// Sweeps summed in a stored response, 2 * reps * sets, in 64 bits (the
// 16-bit items can hold -32768).
int64_t calibration_summed_sweeps();
// Sets g_cal.nadc and rewrites the file's "nadc" item in place; 0 or 1.
int update_calibration_nadc(const char* path, int nadc);

// ---- Thevenin files --------------------------------------------------------
// Complex spectra are `count` interleaved single-float pairs (re, im); they are
// stored as double complex columns.  `rate` and `df` = rate / npts come from
// g_cal.  0 on success, 1 on failure.
int write_source_file(const char* path, const float* zs1, const float* ps1, const float* px1,
                      const float* lc1, const float* zs2, const float* ps2, const float* px2,
                      double diameter, double temperature, double attenuation, const float* lc2,
                      int count, int nlengths, int sets);
int write_load_file(const char* path, const float* z0, const float* zl1, const float* pl1,
                    const float* pr1, const float* zl2, const float* pl2, const float* pr2,
                    double attenuation, int count, int sets);
// Both return the header's count on success and 0 on failure, and set
// g_cal.rate from the file.  Each complex array receives at most `capacity`
// pairs.  The source reader also sets g_cal.attn and g_cal.sets from the
// trailing items (20 and 2 when absent).
int read_source_file(const char* path, float* zs1, float* ps1, float* px1, float* zs2,
                     float* ps2, float* px2, size_t capacity);
int read_load_file(const char* path, float* z0, float* zl1, float* pl1, float* pr1, float* zl2,
                   float* pl2, float* pr2, size_t capacity);
