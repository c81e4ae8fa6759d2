// DPOAE test parameters and condition lists: the condition record, the list
// in file order with its cursor, the DPOAE state record (the parameters a list
// or result file may set), the 21 generator values, the list-file reader and
// writer, and the generator's arithmetic.  The dialogs that drive them are in
// list_dialogs.h.
//
// Frequencies are in Hz, levels in dB of the state's level unit, times in s.
// Every frequency of a condition lies on the acquisition grid
// rate / npts: f -> floor(npts * f / rate + 0.5) * rate / npts.
//
// One thread (the program's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "caldata/plot.h"
#include "framework/menu.h"

// ---- choices -----------------------------------------------------------------
// The abscissa kinds ABSCISSA_F2 ... ABSCISSA_TRIAL are those of the result
// plot (caldata/plot.h), in the order of ABSCISSA_NAMES.
enum : int32_t {
    FORMAT_NORMAL = 0, FORMAT_HIGH_ORDER = 1, FORMAT_EXTENDED = 2, FORMAT_MULTI = 3,
    FORMAT_SFOAE = 4,
};
enum : int32_t { SIGNAL_DP_PLUS = 0, SIGNAL_DPNR1 = 1, SIGNAL_DPNR2 = 2 };
enum : int32_t { SUPPRESSOR_NONE = 0, SUPPRESSOR_TONE = 1, SUPPRESSOR_BPN = 2, SUPPRESSOR_XBPN = 3 };

// ---- one condition -------------------------------------------------------------
struct dp_condition {
    float f2 = 0;         // primary 2, played on source 1
    float f1 = 0;         // primary 1, played on source 2
    float l2 = 0;
    float l1 = 0;
    float t = 0;          // averaging time, s
    float noise = -99;    // stop when the noise falls below this, dB
    float snr = 99;       // stop when the S/N exceeds this, dB
    float f3 = 0, l3 = 0; // third tone (suppressor); 0 when absent
    float f4 = 0, l4 = 0; // fourth tone
    float phase1 = 0;     // starting phase of F1, degrees
    float spare = 0;      // thirteenth list column: read and compared, not used
    int16_t group_start = 0;  // 1: begins a group (separator line, new F2)
};

// The list in file order.  `cursor` is the current condition (0-based) that
// the measurement walks; condition_before() serves its "back" key.
struct condition_list {
    std::vector<dp_condition> items;
    size_t cursor = 0;
    int16_t pending_group = 0;   // the next condition added begins a group
    int32_t expected_items = 0;  // ";Items=" of the file; the count read after reading
    std::string name;            // list file, empty for a generated list not saved
};

// Index of the condition before `index`, or SIZE_MAX for the first (or an
// index outside the list).
size_t condition_before(const condition_list& list, size_t index);
void free_condition_list(condition_list* list);

// ---- the DPOAE state record ----------------------------------------------------------
// The test's parameters.  A test takes them from the settings
// (dpoae_state_from_settings) and a list file read for it changes them; a
// result file opened for display works on its own copy, so nothing it holds
// reaches the next test.  Choice indices are those of the name lists of
// oae/shell/settings.h.
struct dpoae_state {
    choice abscissa;             // ABSCISSA_*, ABSCISSA_NAMES / ABSCISSA_SHORT_NAMES
    choice dp_freq;              // DP_FREQ_NAMES
    choice data_format;          // FORMAT_*, DATA_FORMAT_NAMES
    choice save_binary;          // NO_YES_NAMES
    choice dp_octave;            // DP_OCTAVE_NAMES (0, 1, 2)
    choice signal_mode;          // SIGNAL_*, SIGNAL_MODE_NAMES
    int16_t nnsb = 0;            // noise side bins, -8 ... 8
    choice level_unit;           // LEVEL_*, LEVEL_UNIT_NAMES
    choice suppressor;           // SUPPRESSOR_*, SUPPRESSOR_NAMES
    choice adjust_f1;            // NO_YES_NAMES
    int32_t repeat = 1;          // passes over the list, >= 1
    int32_t mod_cycles = 0;      // F1 modulation cycles per buffer (0: none)
    int32_t mod_percent = 0;     // modulation depth, %
    float reject_limit = 2;      // artifact limit, mPa
    float reduction_threshold = 0;
    int32_t sweeps = 1;          // sweeps per buffer, 1 ... 32767
    int32_t nic = 1;             // input channels, 1 or 2
    int16_t min_lev_abs = 0, max_lev_abs = 0;  // result display ranges, dB
    int16_t min_lev_ord = 0, max_lev_ord = 0;
    int16_t min_frq_oct = 0, max_frq_oct = 0;  // octaves re 1 kHz
    // The acquisition grid.
    int32_t rate = 0;            // Hz
    int32_t npts = 0;            // samples per buffer
    // Set by a list's "NIC" line that changed `nic`: the measurement lays the
    // engine's response buffers out again before it acquires.
    int32_t nic_changed = 0;
};

// Defaults of every field (choices with their name lists).
dpoae_state dpoae_state_defaults();
// The state from the [DPOAE] settings block g_dpoae (repeat 1, no modulation).
dpoae_state dpoae_state_from_settings();

// ---- the generator's values --------------------------------------------------------
struct dp_generator {
    float l1_begin = 60, l2_begin = 50, f1_begin = 6689, f2_begin = 8000, t_begin = 32;
    float l1_end = 30, l2_end = 25, f1_end = 391, f2_end = 500, t_end = 32;
    float noise = -30, snr = 60;
    float ratio = 1.2f;              // F2/F1
    float points_per_octave = 3;     // F2 points per octave
    int32_t conditions = 3;          // "Number of &Conditions :"
    int32_t repeat = 1;              // list repeat: reaches only the saved file
    float fd_start_ratio = 0.9f, fd_stop_ratio = 0.5f;
    int32_t f1_points = 16;          // F1 values per F2 of the Fd generator
    float f1_step = 0;               // Hz, F1 abscissa
    int32_t items = 3;
};
extern dp_generator g_generator;

// ---- grid and DP frequencies ---------------------------------------------------------
// f on the grid of `rate` / `npts`; f unchanged when either is not positive.
float snap_to_grid(double f, int32_t rate, int32_t npts);
// Coefficients (c1, c2) of the effective DP, Fd = c1 F1 + c2 F2: the state's
// dp_freq for High Order, Extended and Multi, else 2F1 - F2.
void dp_coefficients(const dpoae_state& st, int* c1, int* c2);
double dp_frequency(const dpoae_state& st, double f1, double f2);
// (Fd - c2 F2) / c1; 0 when c1 is 0.
double f1_for_dp(const dpoae_state& st, double fd, double f2);

// Sweep sets for a condition of T seconds: trunc(rate * 0.5 * T / npts /
// sweeps) + 1, at most DP_MAX_SETS (so a huge T cannot overflow a count);
// 0 when rate, npts or sweeps is not positive or T is not a positive number.
constexpr int32_t DP_MAX_SETS = 1 << 30;
int32_t dp_sets_target(double t, int32_t rate, int32_t npts, int32_t sweeps);

// ---- the list file --------------------------------------------------------------------
constexpr size_t LIST_LINE_MAX = 399;   // characters of a line; the rest is dropped
constexpr size_t LIST_TOKEN_MAX = 79;   // characters of a key or value token
constexpr size_t LIST_NUMBERS_MAX = 13;

// Reads the next line of `f` into `line` (without its CR LF), cut at
// `max_chars` characters: the rest of a longer line is dropped, never read as
// a line of its own.  False at the end of the file.
bool read_text_line(std::FILE* f, size_t max_chars, std::string* line);

// Applies one ";" line (key, "=" or ":", value) to the state; an empty value
// marks the next condition as a group start.  Returns 1 when a key took its
// value, 0 otherwise (unknown key, value refused, group mark).
int parse_list_setting(const char* line, dpoae_state* st, condition_list* list);
// Adds the condition of a list line (up to 13 numbers; Noise -99, SNR 99 when
// absent).  A line of 16 characters or fewer is not a condition.  Returns 1
// when appended, 0 when refused (F2, F1 or T not a positive number).  Numbers
// are plain finite decimals: "nan", "inf" or an overflow ends the scan there.
int add_condition_from_line(const char* line, const dpoae_state& st, condition_list* list);
// Adds the condition of the generator's "end" fields with its Noise and SNR.
// Refused like a line, and when it repeats the last condition field by field.
int add_condition_from_generator(const dp_generator& g, const dpoae_state& st,
                                 condition_list* list);

// Reads a list file into `list` (appending) and applies its setting lines to
// `st`.  Returns the number of conditions in the list, or -1 when the file
// cannot be opened.  `expected_items` becomes that count.
int read_condition_list(const char* path, dpoae_state* st, condition_list* list);

// The list file text: 11 header lines (";Items=" ... ";Level_Unit=" and the
// column heading), then "%7.2f" x 7 per condition (F2 F1 L2 L1 T Noise SNR),
// ";" before each group start.  `list_repeat` is the generator's repeat.
std::string condition_list_text(const condition_list& list, const dpoae_state& st,
                                int32_t list_repeat);
// Writes the text beside `path` and renames it over `path` only when it was
// written and flushed completely, so a failed write leaves an existing file
// as it was.  0, or LIST_WRITE_FAILED.
enum : int { LIST_OK = 0, LIST_WRITE_FAILED = 1 };
int write_condition_list(const char* path, const condition_list& list, const dpoae_state& st,
                         int32_t list_repeat);

// ---- the generator ---------------------------------------------------------------------
// Values that must be positive (ratio, begin and end frequencies, points,
// times, number of conditions, repeat) become 1 when they are not (NaN too).
void generator_fix_positive(dp_generator* g);
// Snaps F2 end to a whole number of points per octave from F2 begin and
// returns the number of F2 points, |n| + 1.
int32_t snap_whole_octave_points(dp_generator* g);
// Derives the values the form of `st.abscissa` leaves open (ends, F1, step,
// items), then builds the list (appended to `list`, one group per F2 for
// the Fd form).  Returns the number of conditions added; `g->items` becomes
// that number.  Generated item counts are capped at DP_MAX_GENERATED.
constexpr int32_t DP_MAX_GENERATED = 65535;
int generate_conditions(dp_generator* g, const dpoae_state& st, condition_list* list);
// The summary lines " Items=%d" ... " SaveBin=%s".
std::vector<std::string> generator_summary(const dp_generator& g, const dpoae_state& st,
                                           int32_t items);
