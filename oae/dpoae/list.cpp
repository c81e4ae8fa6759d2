// Condition lists: state defaults, grid, the list-file reader and writer and
// the generator's arithmetic.
//
// [SECTION] State and list
// [SECTION] Grid and DP frequencies
// [SECTION] Setting lines
// [SECTION] Conditions
// [SECTION] Reader and writer
// [SECTION] Generator
#include "oae/dpoae/list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "caldata/mat.h"
#include "oae/shell/settings.h"

// Turns list-file text or a set of begin and end values into a list of test conditions, and turns
// such a list back into text. Both sources meet in check_and_snap, which refuses or grid-aligns a
// condition, and in append, which stores it and uses up the list's pending group mark. The state
// must hold its rate and buffer size before conditions are added, because the snapping reads them.
// The generator hands over each condition through its own end fields, so a run overwrites them.
// The functions below take their generator as an argument and do not read this global.
dp_generator g_generator;

// ============================================================================
// [SECTION] State and list
// ============================================================================
size_t condition_before(const condition_list& list, size_t index) {
    // An index equal to the size is accepted, so a cursor that has run past the last condition
    // steps back onto it. An empty list gives SIZE_MAX for every index.
    if (index == 0 || index > list.items.size()) return SIZE_MAX;
    return index - 1;
}

// The name is left as it was; the items, the cursor, the group mark and the expected count are
// reset.
void free_condition_list(condition_list* list) {
    list->items.clear();
    list->items.shrink_to_fit();
    list->cursor = 0;
    list->pending_group = 0;
    list->expected_items = 0;
}

// Fields not set here keep the initial values of the struct. Rate and npts are therefore 0, with
// which snap_to_grid passes frequencies through unchanged.
dpoae_state dpoae_state_defaults() {
    dpoae_state s;
    s.abscissa = {ABSCISSA_F2, ABSCISSA_NAMES};
    s.dp_freq = {0, DP_FREQ_NAMES};
    s.data_format = {FORMAT_NORMAL, DATA_FORMAT_NAMES};
    s.save_binary = {0, NO_YES_NAMES};
    s.dp_octave = {0, DP_OCTAVE_NAMES};
    s.signal_mode = {SIGNAL_DP_PLUS, SIGNAL_MODE_NAMES};
    s.level_unit = {LEVEL_SPL, LEVEL_UNIT_NAMES};
    s.suppressor = {SUPPRESSOR_NONE, SUPPRESSOR_NAMES};
    s.adjust_f1 = {0, NO_YES_NAMES};
    return s;
}

// Only the indices of the choices are copied; their name lists come from the defaults, so that
// call has to come first. Fields without a line here, such as repeat and the modulation values,
// stay at their defaults.
dpoae_state dpoae_state_from_settings() {
    dpoae_state s = dpoae_state_defaults();
    const dpoae_params& d = g_dpoae;
    s.abscissa.index = d.abscissa.index;
    s.dp_freq.index = d.dp_freq.index;
    s.data_format.index = d.data_format.index;
    s.save_binary.index = d.save_binary.index;
    s.dp_octave.index = d.dp_octave.index;
    s.signal_mode.index = d.signal_mode.index;
    s.nnsb = d.nnsb;
    s.level_unit.index = d.level_unit.index;
    s.suppressor.index = d.suppressor.index;
    s.adjust_f1.index = d.adjust_f1.index;
    s.reject_limit = d.reject_limit;
    s.reduction_threshold = d.reduction_threshold;
    s.sweeps = d.sweeps;
    // Any stored value other than 2 counts as one channel, which keeps nic within 1 and 2.
    s.nic = d.nic == 2 ? 2 : 1;
    s.min_lev_abs = d.min_lev_abs;
    s.max_lev_abs = d.max_lev_abs;
    s.min_lev_ord = d.min_lev_ord;
    s.max_lev_ord = d.max_lev_ord;
    s.min_frq_oct = d.min_frq_oct;
    s.max_frq_oct = d.max_frq_oct;
    s.rate = d.rate;
    s.npts = d.size;
    return s;
}

// ============================================================================
// [SECTION] Grid and DP frequencies
// ============================================================================
float snap_to_grid(double f, int32_t rate, int32_t npts) {
    // A frequency that is not finite is handed back as it is, so callers must test the result
    // themselves, as check_and_snap does.
    if (rate <= 0 || npts <= 0 || !std::isfinite(f)) return static_cast<float>(f);
    // Adding 0.5 before floor rounds to the nearest bin. With rate 48000 and npts 1024 a bin is
    // 46.875 Hz, so 1000 Hz is 21.33 bins, becomes 21 and returns as 984.375 Hz.
    const double bins = std::floor(double(npts) * f / double(rate) + 0.5);
    return static_cast<float>(bins * double(rate) / double(npts));
}

// Rows of the table follow the order of dp_freq. For F1 = 1000 and F2 = 1200, row 0 gives 2000 -
// 1200 = 800 Hz, row 3 gives 2400 - 1000 = 1400 Hz and row 4 gives 200 Hz.
void dp_coefficients(const dpoae_state& st, int* c1, int* c2) {
    static const int C[5][2] = {{2, -1}, {3, -2}, {4, -3}, {-1, 2}, {-1, 1}};
    int k = st.dp_freq.index;
    const int fmt = st.data_format.index;
    // The other formats ignore the chosen DP and use row 0, whatever index the state still holds.
    if (fmt != FORMAT_HIGH_ORDER && fmt != FORMAT_EXTENDED && fmt != FORMAT_MULTI) k = 0;
    if (k < 0 || k > 4) k = 0;
    *c1 = C[k][0];
    *c2 = C[k][1];
}

double dp_frequency(const dpoae_state& st, double f1, double f2) {
    int c1, c2;
    dp_coefficients(st, &c1, &c2);
    return c1 * f1 + c2 * f2;
}

// Solves the equation of dp_frequency for F1 with the same coefficients, so the two must change
// together. With row 0, Fd = 4000 and F2 = 8000 give (4000 + 8000) / 2 = 6000 Hz.
double f1_for_dp(const dpoae_state& st, double fd, double f2) {
    int c1, c2;
    dp_coefficients(st, &c1, &c2);
    return c1 == 0 ? 0 : (fd - c2 * f2) / c1;
}

int32_t dp_sets_target(double t, int32_t rate, int32_t npts, int32_t sweeps) {
    // Written as !(t > 0) so that a NaN time is refused as well.
    if (rate <= 0 || npts <= 0 || sweeps <= 0 || !(t > 0)) return 0;
    // The added 1 means that even a very short time gets one set. For 4 s at rate 48000, npts 2048
    // and 16 sweeps, 96000 / 2048 / 16 is 2.93, which truncates to 2 and gives 3 sets.
    const double sets = std::trunc(double(rate) * 0.5 * t / npts / sweeps) + 1;
    // The limit is tested while the count is still a double, because converting a value beyond 32
    // bits to an integer is undefined.
    return sets >= DP_MAX_SETS ? DP_MAX_SETS : static_cast<int32_t>(sets);
}

// ============================================================================
// [SECTION] Setting lines
// ============================================================================
namespace {

// A finite number that fits a float, or NaN.
double number_of(const std::string& v) {
    size_t used = 0;
    const double x = settings_decimal(v.c_str(), &used);
    // The cast to float catches numbers such as 1e300, which are finite as a double but not in the
    // float fields they end up in. Text after the number is not looked at.
    if (used == 0 || !std::isfinite(x) || !std::isfinite(static_cast<float>(x)))
        return std::numeric_limits<double>::quiet_NaN();
    return x;
}

// The truncated integer value, or NaN (so every comparison fails) when it is
// no number or beyond 32 bits.
double integer_of(const std::string& v) {
    const double x = std::trunc(number_of(v));
    // A NaN fails both comparisons and so comes out as NaN again. Truncation comes before the
    // range tests of the callers: "2.9" counts as 2, and "0.5" becomes 0 and is refused where a
    // positive value is needed.
    return x >= INT32_MIN && x <= INT32_MAX ? x : std::numeric_limits<double>::quiet_NaN();
}

// First name of `names` that begins `v` (letters without regard to case).
int name_index(const std::string& v, const char* const* names) {
    // The order of the names matters: if one name begins another, the shorter must stand later or
    // it hides the longer. The array must end in a null pointer.
    for (int i = 0; names[i]; ++i)
        if (settings_starts_with(v, names[i])) return i;
    return -1;
}

// Returns 0 for an empty value. The cast to unsigned char is needed because toupper is undefined
// for negative char values.
int first_upper(const std::string& v) {
    return v.empty() ? 0 : std::toupper(static_cast<unsigned char>(v[0]));
}

// A value outside 16 bits, or one that is no number, leaves both the target and `taken` untouched,
// so the old setting stays in force.
void set_int16(int16_t* target, const std::string& v, int* taken) {
    const double x = integer_of(v);
    if (x >= INT16_MIN && x <= INT16_MAX) {
        *target = static_cast<int16_t>(x);
        *taken = 1;
    }
}

// The values are positions in KEY_WORDS, and name_index returns such a position. A new key must be
// put at the same place in both lists, or every later key is applied to the wrong field.
enum key_id {
    K_LIMIT, K_ABSCISSA, K_REPEAT, K_ITEMS, K_DP_FREQ, K_DPFTYPE, K_SIGNAL, K_NNSB, K_DATAFMT,
    K_SAVEBIN, K_SUPPRESSOR, K_OCTAVE, K_F1_ADJUST, K_SWEEPS, K_MIN_LEV_ABS, K_MAX_LEV_ABS,
    K_MIN_LEV_ORD, K_MAX_LEV_ORD, K_MIN_FRQ_OCT, K_MAX_FRQ_OCT, K_REDTHR, K_NIC, K_MODCYC,
    K_MODPER, K_UNITS, K_LEVEL_UNIT,
};

// In lookup order: the first word that begins the key wins.
const char* const KEY_WORDS[] = {
    "Limit", "Abscissa", "Repeat", "Items", "DP_freq", "dpftype.at", "Signal", "NNSB",
    "Datafmt", "SaveBin", "Suppressor", "Octave", "F1_adjust", "Sweeps", "MinLevAbs",
    "MaxLevAbs", "MinLevOrd", "MaxLevOrd", "MinFrqOct", "MaxFrqOct", "RedThr", "NIC",
    "modcyc", "modper", "Units", "Level_Unit", nullptr,
};

}  // namespace

int parse_list_setting(const char* line, dpoae_state* st, condition_list* list) {
    if (!line) return 0;
    std::string text(line, strnlen(line, LIST_LINE_MAX));
    // The semicolon is blanked so that it does not become part of the key.
    if (!text.empty() && text[0] == ';') text[0] = ' ';
    size_t pos = 0;
    const std::string key = settings_cut_token(text, &pos, LIST_TOKEN_MAX);
    const std::string v = settings_cut_token(text, &pos, LIST_TOKEN_MAX);
    // A bare ";" line ends here. The writer puts such a line before each group start, so this is
    // how groups survive being saved and read again.
    if (v.empty()) {
        list->pending_group = 1;
        return 0;
    }
    // An unknown key gives -1, which matches no case and falls to the default, leaving the state
    // alone.
    const int k = name_index(key, KEY_WORDS);
    int taken = 0;
    double x;
    int i;
    switch (k) {
    case K_LIMIT:
        x = number_of(v);
        if (std::isfinite(x)) st->reject_limit = static_cast<float>(x), taken = 1;
        break;
    case K_ABSCISSA:
        if ((i = name_index(v, ABSCISSA_SHORT_NAMES)) >= 0) st->abscissa.index = i, taken = 1;
        break;
    case K_REPEAT:
        x = integer_of(v);
        if (x > 0) st->repeat = static_cast<int32_t>(x), taken = 1;
        break;
    // Only a provisional count: read_condition_list replaces it with the number of conditions in
    // the list.
    case K_ITEMS:
        x = integer_of(v);
        if (x > 0) list->expected_items = static_cast<int32_t>(x), taken = 1;
        break;
    case K_DP_FREQ:
    case K_DPFTYPE:
        if ((i = name_index(v, DP_FREQ_NAMES)) >= 0) st->dp_freq.index = i, taken = 1;
        break;
    case K_SIGNAL:
        // "DPnr1" before "DP+" would not matter: neither begins the other.
        if ((i = name_index(v, SIGNAL_MODE_NAMES)) >= 0) st->signal_mode.index = i, taken = 1;
        break;
    case K_NNSB:
        x = integer_of(v);
        if (x >= -8 && x <= 8) st->nnsb = static_cast<int16_t>(x), taken = 1;
        break;
    case K_DATAFMT: {
        static const char LETTERS[] = "NHEMS";
        // The position of a letter in LETTERS is the FORMAT_* value, so "Extended" gives E and
        // index 2. An empty value gives 0 and must not reach strchr, which would find the
        // terminator and yield index 5.
        const int f = first_upper(v);
        const char* p = f ? std::strchr(LETTERS, f) : nullptr;
        if (p) st->data_format.index = static_cast<int32_t>(p - LETTERS), taken = 1;
        break;
    }
    case K_SAVEBIN:
        // Anything that does not begin with Y or y counts as no, so this key is taken with every
        // non-empty value.
        st->save_binary.index = first_upper(v) == 'Y';
        taken = 1;
        break;
    case K_SUPPRESSOR: {
        const int f = first_upper(v);
        // One letter decides, in either case, and Y is accepted as another way to ask for the
        // tone. Other letters give -1 and keep the present suppressor.
        i = f == 'X' ? SUPPRESSOR_XBPN : f == 'B' ? SUPPRESSOR_BPN
            : (f == 'T' || f == 'Y') ? SUPPRESSOR_TONE : f == 'N' ? SUPPRESSOR_NONE : -1;
        if (i >= 0) st->suppressor.index = i, taken = 1;
        break;
    }
    case K_OCTAVE:
        x = integer_of(v);
        // Out-of-range numbers are pulled to the nearest valid index instead of being refused: 7
        // becomes 2 and -1 becomes 0.
        if (std::isfinite(x)) st->dp_octave.index = static_cast<int32_t>(std::clamp(x, 0.0, 2.0)), taken = 1;
        break;
    case K_F1_ADJUST:
        st->adjust_f1.index = first_upper(v) == 'Y';
        taken = 1;
        break;
    case K_SWEEPS:
        // A buffer sums at least one sweep; the settings hold 16 bits.
        x = integer_of(v);
        if (x >= 1 && x <= INT16_MAX) st->sweeps = static_cast<int32_t>(x), taken = 1;
        break;
    case K_MIN_LEV_ABS: set_int16(&st->min_lev_abs, v, &taken); break;
    case K_MAX_LEV_ABS: set_int16(&st->max_lev_abs, v, &taken); break;
    case K_MIN_LEV_ORD: set_int16(&st->min_lev_ord, v, &taken); break;
    case K_MAX_LEV_ORD: set_int16(&st->max_lev_ord, v, &taken); break;
    case K_MIN_FRQ_OCT: set_int16(&st->min_frq_oct, v, &taken); break;
    case K_MAX_FRQ_OCT: set_int16(&st->max_frq_oct, v, &taken); break;
    case K_REDTHR:
        x = number_of(v);
        if (std::isfinite(x)) st->reduction_threshold = static_cast<float>(x), taken = 1;
        break;
    case K_NIC:
        x = integer_of(v);
        if (x > 0) {
            // Every count above 1 is treated as two channels.
            const int32_t nic = x > 1 ? 2 : 1;
            // The comparison has to come before the assignment. The flag is only ever set here, so
            // a second NIC line that restores the old value does not clear it.
            if (nic != st->nic) st->nic_changed = 1;
            st->nic = nic;
            taken = 1;
        }
        break;
    case K_MODCYC:
        x = integer_of(v);
        if (x > 0) st->mod_cycles = static_cast<int32_t>(x), taken = 1;
        break;
    case K_MODPER:
        x = integer_of(v);
        if (x > 0) st->mod_percent = static_cast<int32_t>(x), taken = 1;
        break;
    case K_UNITS:
    case K_LEVEL_UNIT:
        st->level_unit.index = level_unit_from_text(v);
        taken = 1;
        break;
    default:
        break;
    }
    return taken;
}

// ============================================================================
// [SECTION] Conditions
// ============================================================================
namespace {

// The numbers of a list line in column order.
float dp_condition::* const COLUMNS[LIST_NUMBERS_MAX] = {
    &dp_condition::f2, &dp_condition::f1, &dp_condition::l2, &dp_condition::l1,
    &dp_condition::t, &dp_condition::noise, &dp_condition::snr, &dp_condition::f3,
    &dp_condition::l3, &dp_condition::f4, &dp_condition::l4, &dp_condition::phase1,
    &dp_condition::spare,
};

const float LIST_T_MIN = 0.01f;  // s, the resolution of the T column

// Refuses a condition without positive F2, F1 and T (NaN fails too) and
// snaps its frequencies.
bool check_and_snap(dp_condition* c, const dpoae_state& st) {
    // Runs before the time is raised to its minimum, so a zero or negative time is refused and not
    // turned into 0.01 s.
    if (!(c->f2 > 0) || !(c->f1 > 0) || !(c->t > 0)) return false;
    // Levels, noise and S/N can also come from the generator, where no text scan has filtered
    // them, so every column is tested here.
    for (float dp_condition::*col : COLUMNS)
        if (!std::isfinite(c->*col)) return false;
    // The list file keeps T to 0.01 s: a shorter time would be written as
    // 0.00 and refused when the list is read again.  One set is measured
    // whatever the time, so the shortest time the file can hold is taken.
    c->t = std::max(c->t, LIST_T_MIN);
    // Each frequency moves by itself, so the F2/F1 ratio of the stored condition can differ
    // slightly from the one asked for. An absent third or fourth tone stays at 0.
    c->f1 = snap_to_grid(c->f1, st.rate, st.npts);
    c->f2 = snap_to_grid(c->f2, st.rate, st.npts);
    c->f3 = snap_to_grid(c->f3, st.rate, st.npts);
    c->f4 = snap_to_grid(c->f4, st.rate, st.npts);
    // A primary that snaps to 0 Hz is no primary.
    return c->f1 > 0 && c->f2 > 0 && std::isfinite(c->f1) && std::isfinite(c->f2) &&
           std::isfinite(c->f3) && std::isfinite(c->f4);
}

// The mark is passed on and cleared together, so it reaches exactly one condition. Callers append
// only after their checks, which leaves the mark waiting when a condition is refused.
void append(condition_list* list, dp_condition c) {
    c.group_start = list->pending_group;
    list->pending_group = 0;
    list->items.push_back(c);
}

// Exact float comparison works because both sides have been snapped: 990 and 1000 Hz both become
// 984.375 Hz on a 46.875 Hz grid. group_start is left out, since it is not part of the stimulus.
bool same_condition(const dp_condition& a, const dp_condition& b) {
    return a.f1 == b.f1 && a.l1 == b.l1 && a.f2 == b.f2 && a.l2 == b.l2 && a.f3 == b.f3 &&
           a.l3 == b.l3 && a.f4 == b.f4 && a.l4 == b.l4 && a.phase1 == b.phase1 &&
           a.spare == b.spare && a.noise == b.noise && a.snr == b.snr && a.t == b.t;
}

size_t visible_length(const char* line) {
    size_t n = strnlen(line, LIST_LINE_MAX);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return n;
}

}  // namespace

int add_condition_from_line(const char* line, const dpoae_state& st, condition_list* list) {
    // The length is taken without line ends, so a line counts the same whether or not its CR LF
    // was removed before.
    if (!line || visible_length(line) <= 16) return 0;
    // Columns that the line does not reach keep the initial values of the struct, such as noise
    // -99 and no third tone.
    dp_condition c;
    const char* p = line;
    const char* end = line + strnlen(line, LIST_LINE_MAX);
    for (size_t i = 0; i < LIST_NUMBERS_MAX; ++i) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p >= end) break;
        size_t used = 0;
        const double x = settings_decimal(p, &used);
        // Stops at the first thing that is not a usable number and keeps the columns read so far.
        // Whether those are enough is left to check_and_snap, which needs F2, F1 and T.
        if (used == 0 || !std::isfinite(x) || !std::isfinite(static_cast<float>(x))) break;
        c.*COLUMNS[i] = static_cast<float>(x);
        p += used;
    }
    if (!check_and_snap(&c, st)) return 0;
    append(list, c);
    return 1;
}

// Reads the end fields only, so the caller must fill them for each condition first.
int add_condition_from_generator(const dp_generator& g, const dpoae_state& st,
                                 condition_list* list) {
    dp_condition c;
    c.f2 = g.f2_end;
    c.f1 = g.f1_end;
    c.l2 = g.l2_end;
    c.l1 = g.l1_end;
    c.t = g.t_end;
    c.noise = g.noise;
    c.snr = g.snr;
    if (!check_and_snap(&c, st)) return 0;
    // Must follow the snapping, as only then do steps finer than a grid bin show up as repeats.
    // Only the last condition is compared, so a repeat further back is kept.
    if (!list->items.empty() && same_condition(c, list->items.back())) return 0;
    append(list, c);
    return 1;
}

// ============================================================================
// [SECTION] Reader and writer
// ============================================================================
bool read_text_line(std::FILE* f, size_t max_chars, std::string* line) {
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        // Tells a blank line, which returns true with empty text, from the end of the file. A last
        // line without a line break is still delivered.
        any = true;
        if (c == '\n') break;
        // Characters past the limit are consumed but not stored, so the next call starts at a real
        // line start.
        if (line->size() < max_chars) line->push_back(char(c));
    }
    while (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

// The list is not emptied first, so the returned count includes conditions it already held. Lines
// are applied in file order, and settings read before a failed or refused line stay in the state.
int read_condition_list(const char* path, dpoae_state* st, condition_list* list) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return -1;
    std::string line;
    while (read_text_line(f, LIST_LINE_MAX, &line)) {
        // The test looks at the very first character, so a semicolon after a blank is not treated
        // as a setting.
        if (!line.empty() && line[0] == ';') parse_list_setting(line.c_str(), st, list);
        else add_condition_from_line(line.c_str(), *st, list);
    }
    std::fclose(f);
    list->expected_items = static_cast<int32_t>(std::min<size_t>(list->items.size(), INT32_MAX));
    return list->expected_items;
}

namespace {
// An index outside the list falls back to the first name, so a bad state value still writes a name
// the reader knows. `count` must not exceed the length of the name list.
const char* name_of(const choice& c, const char* const* names, int count) {
    return c.index >= 0 && c.index < count ? names[c.index] : names[0];
}
}  // namespace

std::string condition_list_text(const condition_list& list, const dpoae_state& st,
                                int32_t list_repeat) {
    std::string out;
    char line[160];
    auto add = [&](const char* fmt, auto... v) {
        std::snprintf(line, sizeof line, fmt, v...);
        out += line;
    };
    // The keys written here are words of KEY_WORDS, so the reader applies them again. Changing a
    // spelling on one side breaks the round trip.
    add(";Items=%d\n", static_cast<int>(std::min<size_t>(list.items.size(), INT32_MAX)));
    add(";Repeat=%d\n", static_cast<int>(list_repeat));
    add(";Octave=%ld\n", static_cast<long>(st.dp_octave.index));
    add(";Abscissa=%s\n", name_of(st.abscissa, ABSCISSA_SHORT_NAMES, 7));
    add(";DP_freq=%s\n", name_of(st.dp_freq, DP_FREQ_NAMES, 5));
    add(";NNSB=%d\n", static_cast<int>(st.nnsb));
    add(";Signal=%s\n", name_of(st.signal_mode, SIGNAL_MODE_NAMES, 3));
    add(";Datafmt=%s\n", name_of(st.data_format, DATA_FORMAT_NAMES, 5));
    add(";SaveBin=%s\n", name_of(st.save_binary, NO_YES_NAMES, 2));
    add(";Level_Unit=%s\n", name_of(st.level_unit, LEVEL_UNIT_NAMES, 5));
    out += ";  F2      F1      L2      L1       T    Noise    SNR\n";
    for (const dp_condition& c : list.items) {
        if (c.group_start) out += ";\n";
        // The order is that of the first seven entries of COLUMNS, by which the reader assigns the
        // numbers.
        add("%7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", double(c.f2), double(c.f1),
            double(c.l2), double(c.l1), double(c.t), double(c.noise), double(c.snr));
    }
    return out;
}

// The text is complete in memory before the replacement begins. Failures of opening, writing and
// committing all give the same code.
int write_condition_list(const char* path, const condition_list& list, const dpoae_state& st,
                         int32_t list_repeat) {
    const std::string text = condition_list_text(list, st, list_repeat);
    mat_replacement r;
    if (mat_replace_begin(&r, path, false) != MAT_OK) return LIST_WRITE_FAILED;
    if (mat_write_bytes(r.file.fd, text.data(), text.size()) != MAT_OK) return LIST_WRITE_FAILED;
    return mat_replace_commit(&r) == MAT_OK ? LIST_OK : LIST_WRITE_FAILED;
}

// ============================================================================
// [SECTION] Generator
// ============================================================================
void generator_fix_positive(dp_generator* g) {
    // Written as !(v > 0) to catch NaN too. These values are later divided by or go into
    // logarithms and powers, which need them positive and finite.
    for (float* v : {&g->ratio, &g->f1_begin, &g->f1_end, &g->f2_begin, &g->f2_end,
                     &g->points_per_octave, &g->t_begin, &g->t_end})
        if (!(*v > 0) || !std::isfinite(*v)) *v = 1;
    for (int32_t* v : {&g->conditions, &g->repeat, &g->f1_points})
        if (*v < 1) *v = 1;
}

int32_t snap_whole_octave_points(dp_generator* g) {
    if (!(g->points_per_octave >= 1)) g->points_per_octave = 1;
    const double p = g->points_per_octave;
    // Despite its name this is the distance in points, octaves times points per octave, and it is
    // negative when F2 falls; 0.69314718 is ln 2. From 1000 to 1900 Hz at 3 points per octave it
    // is 2.78, which rounds to 3, so F2 ends at 2000 Hz and 4 points are returned.
    const double octaves = std::log(double(g->f2_end) / double(g->f2_begin)) * p / 0.69314718;
    if (!std::isfinite(octaves)) {
        g->f2_end = g->f2_begin;
        return 1;
    }
    // The clamp comes before the conversion to an integer and limits both directions, so that |n|
    // + 1 is at most DP_MAX_GENERATED.
    const double n = std::clamp(std::round(octaves), -double(DP_MAX_GENERATED - 1),
                                double(DP_MAX_GENERATED - 1));
    g->f2_end = static_cast<float>(g->f2_begin * std::pow(2.0, n / p));
    return static_cast<int32_t>(std::fabs(n)) + 1;
}

namespace {

// (end / begin)^(1 / steps), stored as a float as the ratios of the list are.
float step_ratio(double begin, double end, int32_t steps) {
    // `steps` is the number of intervals, one less than the number of points, and must be at least
    // 1. Going from 8000 to 500 Hz in 12 steps gives about 0.794, or three steps per octave
    // downward.
    return static_cast<float>(std::pow(end / begin, 1.0 / steps));
}

int generate_fd(dp_generator* g, const dpoae_state& st, condition_list* list) {
    // Refuses a stop ratio of 1 or more, and NaN. With 2F1 - F2, a ratio of 1 would put F1 on F2
    // itself.
    if (!(g->fd_stop_ratio < 1)) return 0;
    const int32_t e = g->items;
    // Has to be computed before the loop, which overwrites f2_end with the F2 of each condition.
    const float q = e > 1 ? step_ratio(g->f2_begin, g->f2_end, e - 1) : 1.0f;
    const double w = st.rate > 0 && st.npts > 0 ? double(st.rate) / st.npts : 0;
    if (!(w > 0)) return 0;
    int added = 0;
    const float l1 = g->l1_begin, l2 = g->l2_begin, t = g->t_begin;
    const float f2_begin = g->f2_begin;
    int32_t a = g->f1_points;
    if (a <= 1) a = g->f1_points = 1;
    for (int32_t k = 0; k < e; ++k) {
        const double f2 = f2_begin * std::pow(double(q), k);
        // The F1 that puts the DP at the stop ratio, rounded to a whole bin. For F2 = 8000, ratio
        // 0.5, 2F1 - F2 and 46.875 Hz bins this is 6000 Hz, exactly 128 bins.
        const double f1_end = std::round(f1_for_dp(st, g->fd_stop_ratio * f2, f2) / w) * w;
        // Starts from the highest candidate, one bin below F2. For F2 = 8000 that is bin 170 or
        // 7968.75 Hz, whose DP ratio of 0.992 lies above a start ratio of 0.9, so F1 is lowered to
        // (7200 + 8000) / 2 = 7600 Hz.
        double f1_begin = (std::round(f2 / w) - 1) * w;
        if (g->fd_start_ratio < dp_frequency(st, f1_begin, f2) / f2)
            f1_begin = f1_for_dp(st, g->fd_start_ratio * f2, f2);
        // An F2 too low for its F1 range (one bin or less) has no conditions.
        if (!(f1_begin > 0) || !(f1_end > 0) || !std::isfinite(f2)) continue;
        // Set for each F2 and not with each condition: if the first F1 is refused, the next one
        // accepted still begins the group.
        list->pending_group = 1;
        const float r = a > 1 ? step_ratio(f1_begin, f1_end, a - 1) : 1.0f;
        for (int32_t j = 0; j < a; ++j) {
            // With a single point there is no range to walk, and the F1 of the stop ratio is used.
            const double f1 = a > 1 ? f1_begin * std::pow(double(r), j) : f1_end;
            if (!std::isfinite(f1)) break;
            g->f2_end = static_cast<float>(f2);
            g->f1_end = static_cast<float>(f1);
            g->l1_end = l1;
            g->l2_end = l2;
            g->t_end = t;
            added += add_condition_from_generator(*g, st, list);
            // Limits the whole run, since F2 points times F1 points can far exceed the cap on
            // each.
            if (added >= DP_MAX_GENERATED) return added;
        }
    }
    // If the last F2 added nothing, its mark would otherwise pass to a condition appended later.
    list->pending_group = 0;
    return added;
}

}  // namespace

int generate_conditions(dp_generator* g, const dpoae_state& st, condition_list* list) {
    // Must come first: the cases below divide by the ratio and take the logarithm of F2. The F1
    // step and the two Fd ratios are not covered and are checked where they are used.
    generator_fix_positive(g);
    const double w = st.rate > 0 && st.npts > 0 ? double(st.rate) / st.npts : 0;
    // What each form leaves open.
    switch (st.abscissa.index) {
    case ABSCISSA_F2:
        g->l1_end = g->l1_begin;
        g->l2_end = g->l2_begin;
        g->t_end = g->t_begin;
        // Zero is also a switch: the loop below spaces F1 evenly only when the step is not 0, and
        // otherwise uses constant ratios. A value left from an F1 run would select the wrong
        // branch.
        g->f1_step = 0;
        g->f1_begin = g->f2_begin / g->ratio;
        g->f1_end = g->f2_end / g->ratio;
        g->items = snap_whole_octave_points(g);
        break;
    case ABSCISSA_F1: {
        g->l1_end = g->l1_begin;
        g->l2_end = g->l2_begin;
        g->t_end = g->t_begin;
        g->f2_end = g->f2_begin;
        // With both ends and the step on the grid, the range is a whole number of bins. On a
        // 46.875 Hz grid, 1000 to 2000 Hz becomes bins 21 to 43 and a 100 Hz step becomes 2 bins,
        // giving 22 / 2 + 1 = 12 items.
        g->f1_begin = snap_to_grid(g->f1_begin, st.rate, st.npts);
        g->f1_end = snap_to_grid(g->f1_end, st.rate, st.npts);
        // One grid bin at least (a real number: the rate may be below the
        // buffer size), half the rate at most.
        const double lo = w > 0 ? w : 1;
        const double hi = st.rate > 0 ? st.rate / 2.0 : lo;
        // The sign typed in is ignored; the direction follows from the two ends further down.
        double step = std::fabs(double(g->f1_step));
        if (!std::isfinite(step)) step = lo;
        // The inner max keeps the upper bound from falling below the lower one, for which clamp is
        // undefined. That can happen with a buffer of one sample.
        step = std::clamp(step, lo, std::max(lo, hi));
        step = snap_to_grid(step, st.rate, st.npts);
        if (!(step > 0)) step = lo;
        if (g->f1_end < g->f1_begin) step = -step;
        g->f1_step = static_cast<float>(step);
        // The step has the sign of the range, so the quotient is not negative. It is limited
        // before the cast so that a long range cannot overflow the count.
        const double items = std::trunc((double(g->f1_end) - g->f1_begin) / step) + 1;
        g->items = static_cast<int32_t>(std::clamp(std::isfinite(items) ? items : 1.0, 1.0,
                                                   double(DP_MAX_GENERATED)));
        break;
    }
    case ABSCISSA_FD:
        g->l1_end = g->l1_begin;
        g->l2_end = g->l2_begin;
        g->t_end = g->t_begin;
        g->f1_step = 0;
        g->items = snap_whole_octave_points(g);
        break;
    // Levels, time and F2 keep their separate begin and end values, so all of them can change
    // along the list.
    case ABSCISSA_TRIAL:
        g->f1_step = 0;
        g->f1_begin = g->f2_begin / g->ratio;
        g->f1_end = g->f2_end / g->ratio;
        g->items = std::clamp(g->conditions, int32_t{1}, DP_MAX_GENERATED);
        break;
    default:  // L2, L1 or L3 level
        g->f1_step = 0;
        g->t_end = g->t_begin;
        // F1, F2 and T are held fixed, so their step ratios become 1 and only the levels move.
        // Both L1 and L2 run from begin to end.
        g->f1_begin = g->f1_end = g->f2_begin / g->ratio;
        g->f2_end = g->f2_begin;
        g->items = std::clamp(g->conditions, int32_t{1}, DP_MAX_GENERATED);
        break;
    }

    int added = 0;
    if (st.abscissa.index == ABSCISSA_FD) {
        added = generate_fd(g, st, list);
    } else {
        const int32_t d = g->items;
        // The loop writes each condition into the end fields of *g, so the real ends must be read
        // from this copy.
        const dp_generator b = *g;  // begin values and the ends as derived
        // One condition uses the begin values. It is handled apart because the interpolation
        // divides by d - 1.
        if (d <= 1) {
            g->f1_end = b.f1_begin;
            g->f2_end = b.f2_begin;
            g->l1_end = b.l1_begin;
            g->l2_end = b.l2_begin;
            g->t_end = b.t_begin;
            added = add_condition_from_generator(*g, st, list);
        } else {
            const float q1 = step_ratio(b.f1_begin, b.f1_end, d - 1);
            const float q2 = step_ratio(b.f2_begin, b.f2_end, d - 1);
            const float q3 = step_ratio(b.t_begin, b.t_end, d - 1);
            for (int32_t i = 0; i < d; ++i) {
                const double s = double(i) / (d - 1);
                // Levels move in equal dB steps: 60 to 30 in three conditions gives 60, 45 and 30.
                // Frequencies and times move by equal ratios instead.
                g->l1_end = static_cast<float>(b.l1_begin + (double(b.l1_end) - b.l1_begin) * s);
                g->l2_end = static_cast<float>(b.l2_begin + (double(b.l2_end) - b.l2_begin) * s);
                if (b.f1_step != 0) {
                    g->f1_end = static_cast<float>(b.f1_begin + double(i) * b.f1_step);
                    g->f2_end = b.f2_begin;
                    g->l1_end = b.l1_begin;
                    g->l2_end = b.l2_begin;
                    g->t_end = b.t_begin;
                } else {
                    g->f1_end = static_cast<float>(b.f1_begin * std::pow(double(q1), i));
                    g->f2_end = static_cast<float>(b.f2_begin * std::pow(double(q2), i));
                    g->t_end = static_cast<float>(b.t_begin * std::pow(double(q3), i));
                }
                // Refused conditions and repeats add 0, so the total can be smaller than d.
                added += add_condition_from_generator(*g, st, list);
            }
        }
    }
    // Replaces the planned count by what was really stored; the next run derives the plan afresh.
    g->items = added;
    return added;
}

// `items` is passed in separately and g.items is not read, so the caller decides which count is
// shown.
std::vector<std::string> generator_summary(const dp_generator& g, const dpoae_state& st,
                                           int32_t items) {
    char line[96];
    std::vector<std::string> out;
    auto add = [&](const char* fmt, auto v) {
        std::snprintf(line, sizeof line, fmt, v);
        out.emplace_back(line);
    };
    add(" Items=%d", static_cast<int>(items));
    add(" Repeat=%d", static_cast<int>(g.repeat));
    add(" Abscissa=%s", name_of(st.abscissa, ABSCISSA_SHORT_NAMES, 7));
    add(" DP_freq=%s", name_of(st.dp_freq, DP_FREQ_NAMES, 5));
    add(" NNSB=%d", static_cast<int>(st.nnsb));
    add(" Datafmt=%s", name_of(st.data_format, DATA_FORMAT_NAMES, 5));
    add(" SaveBin=%s", name_of(st.save_binary, NO_YES_NAMES, 2));
    return out;
}
