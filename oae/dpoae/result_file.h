// The DPOAE result file (.DAT): the writer's three parts (header with the
// column headings, one data line per condition, trailer) and the reader that
// turns a result file back into its points, its information lines and the
// test parameters it names (into a display copy of the state: nothing read
// here reaches the settings or the next test).
//
// Text, lines ended by a line feed; ";" lines are settings or comments.
// One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "oae/dpoae/analysis.h"
#include "oae/dpoae/list.h"
#include "oae/shell/patient.h"

constexpr const char* DP_VERSION_TEXT = "SOBU  version 3.37, 18-Jun-2021";
constexpr size_t DP_RESULT_LINE_MAX = 399;

// What the header names besides the state.
struct dp_test_info {
    patient_record patient;
    std::string date;            // day-month-year of the test
    int32_t sweeps = 1;
    std::string list;            // list file, empty when generated
    std::string stimulus;        // calibration stimulus
    std::string calibrate;       // calibration file
    int32_t items = 0;           // conditions in the list
    bool calibrate_phase = false;
    float mpsn = 0;              // V/Pa
    std::string mp_transfer;
    std::string ths_file;        // Thevenin source file (unit FPL)
    bool fpl_sil = false;        // the FPL/SIL columns are written
};

// One measured condition.
struct dp_result_line {
    dp_condition c;              // as requested (L1, L2, F3, F4 ...)
    dp_condition_result r;       // levels, noise and phases
    double average_time = 0;     // 2 npts sets sweeps / rate, s
    double elapsed = 0;          // s spent on the condition
    float drive[4] = {};         // drive levels of F1 ... F4, dB re 1 V peak
    float fpl[4] = {}, sil[4] = {}, rfl[4] = {};  // with the FPL/SIL conversion
};

struct dp_trailer {
    std::string file_name;       // the generated result name
    int32_t time = 0;            // test time, s
    std::string accepted;        // accepted figure
    float limit = 0;             // rejection limit, mPa
    bool list_used = true;
    dp_generator gen;            // begin/end values when no list was used
    int32_t conditions = 0;
    int32_t repeat = 1;
};

// Each returns 0, or 1 when a write failed (the file's error flag is set).
int write_result_header(std::FILE* f, const dp_test_info& info, const dpoae_state& st);
int write_result_line(std::FILE* f, const dp_result_line& line, const dpoae_state& st, bool fpl_sil);
int write_result_separator(std::FILE* f);
int write_result_trailer(std::FILE* f, const dp_trailer& t);

// The data line text (with its line feed) and the heading lines.
std::string result_line_text(const dp_result_line& line, const dpoae_state& st, bool fpl_sil);
std::string result_heading_text(const dpoae_state& st, bool fpl_sil);

// ---- reading ------------------------------------------------------------------------
struct dp_result_point {
    float f2 = 0, f1 = 0;
    float l2 = 0, l1 = 0;        // levels measured at F2 and F1
    float time = 0;              // Normal: averaging time; others: elapsed time
    std::vector<dp_measure> dps; // Normal: the DP alone
    double noise_f1 = DP_FLOOR_DB, noise_f2 = DP_FLOOR_DB;
    double level_f3 = DP_FLOOR_DB, level_f4 = DP_FLOOR_DB;  // with a suppressor
    int group_start = 0;
};

struct dp_result_file {
    dpoae_state st;                  // display copy of the parameters
    condition_list marks;            // group marks while reading
    patient_record patient;
    std::vector<std::string> extra_comments;  // up to three
    std::string date, time, accepted, file_name, calibrate, list, stimulus, mp_transfer;
    std::string dp_name;
    int32_t sweeps = 0;              // ";Sweeps=" for the information pane
    float mpsn = 0;
    float limit = 0;
    std::vector<dp_result_point> points;
};

enum : int { RESULT_OK = 0, RESULT_E_OPEN = 1, RESULT_E_NOT_DPOAE = 2 };
// Reads `path` (signature ";DPOAE" first).  The state starts from `base`
// with the level unit "SPL" and dp_octave 0 (a file that names none).
int read_dp_result(const char* path, const dpoae_state& base, dp_result_file* out);

// Token positions of a data line in a non-Normal format with m analysed
// frequencies: noise at F1 5 + 3m, at F2 7 + 3m, levels at F3 10 + 3m and F4
// 14 + 3m.
int result_columns(const dpoae_state& st);

// The .BIN file that belongs to a result: `name` with the extension "BIN"
// (the case of the result's extension kept: "DAT" gives "BIN", "dat" "bin").
std::string companion_name(const std::string& name, const char* extension);
