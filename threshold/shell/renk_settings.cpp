// arenk's settings blocks, their defaults, the "renk.ini" key table with its
// letter rules, the working sensitivities and "renk.cnt".
//
// [SECTION] Name lists and blocks
// [SECTION] Defaults
// [SECTION] Key table
// [SECTION] Counters
// [SECTION] Sensitivities and derived parameters
#include "threshold/shell/renk_settings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "appshell/panes.h"
#include "fileio/fileio.h"
#include "framework/printing/print.h"
#include "threshold/levels.h"

// ============================================================================
// [SECTION] Name lists and blocks
// ============================================================================
const char* const RENK_NO_YES_NAMES[] = {"No", "Yes", nullptr};
// A choice holds an index into a list like this one, and the null pointer ends the list. For the
// two-way lists the code tests for index 1, so the affirmative answer has to stay second.
const char* const RENK_OFF_ON_NAMES[] = {"Off", "On", nullptr};
const char* const RENK_UNITS_NAMES[] = {"mV", "mPa", nullptr};
// The order must follow the HEAR_ algorithm constants, because renk_hear_params casts the index
// directly to hear_algo. Reordering the names alone would make the form show one procedure and run
// another. The task list is tied to hear_task in the same way.
const char* const RENK_ALGO_NAMES[] = {"ML", "MEER", "UPDN", "ANSI", nullptr};
const char* const RENK_TASK_NAMES[] = {"Y/N", "2AFC", nullptr};
const char* const RENK_COND_NAMES[] = {"TTH", "THL", nullptr};
// The position is cast to level_ref by the hearing actions, so the order here must agree with
// LEVEL_SPL through LEVEL_FPL.
const char* const RENK_LEVEL_REF_NAMES[] = {"SPL", "HL", "SIL", "FPL", nullptr};
// The index is cast to freq_set in renk_freq_params, so this order is tied to the FREQ_ constants.
const char* const RENK_FREQ_SET_NAMES[] = {"Std+Notch", "Standard", "Notch", "Single",
                                           "Wide", "Optional", nullptr};
// probe_iterate writes the literal indexes 0, 1 and 2 for these names, and probe_ext_iter does the
// same for the next list. A new name belongs at the end, before the null.
const char* const RENK_ITERATE_NAMES[] = {"No", "Yes", "Maybe", nullptr};
const char* const RENK_EXT_ITER_NAMES[] = {"None", "Temp+Diam", "Src.Rfl.", nullptr};
const char* const RENK_CHANNEL_NAMES[] = {"A", "B", nullptr};
const char* const RENK_TONE_MODE_NAMES[] = {"Repeated", "Once", nullptr};

renk_system_settings g_renk_system;
renk_hearing_settings g_renk_hearing;
renk_probe_settings g_renk_probe;
renk_tone_settings g_renk_tone;
// The working copy the measurements use. It is separate from g_renk_system and changes only when
// renk_use_sensitivities runs.
renk_sensitivities g_renk_sens;
renk_counters g_renk_counters;

// ============================================================================
// [SECTION] Defaults
// ============================================================================
namespace {

// The array size is deduced from the argument, so a text that is too long is cut to fit and still
// ends in a zero byte. Passing a pointer in place of an array does not compile.
template <size_t N>
void set_text(char (&dst)[N], const char* src) {
    snprintf(dst, N, "%s", src);
}

}  // namespace

// Each block is built in a local variable and then assigned whole, so no value from earlier use
// survives, and the addresses held by the forms and the key table remain valid.
void renk_default_settings() {
    // Fields not set below keep the initial value the type gives them. The AD and DA sensitivities
    // are among these; they get their values from the settings file or the form.
    renk_system_settings s{};
    s.mp_sensitivity = 0.5f;
    s.ls1_sensitivity = 5;
    s.ls2_sensitivity = 5;
    set_text(s.dsp_code, "ASIO");
    s.display_units = {RENK_UNITS_MPA, RENK_UNITS_NAMES};
    g_renk_system = s;

    // Resetting g_print would lose the print title, which is not a setting to be defaulted. It is
    // copied out first and put back afterwards.
    char title[PRINT_TITLE_SIZE];
    snprintf(title, sizeof title, "%s", g_print.title);
    g_print = print_settings{};
    set_print_title(title);

    renk_hearing_settings h{};
    set_text(h.list, "param.lst");
    h.limit = 10;
    h.level_start = 40;
    h.level_step = 5;
    h.level_end = 5;
    h.freq_start = 500;
    h.freq_stop = 8000;
    h.per_octave = 1;
    h.tone_duration = 0.5f;
    h.ramp = 10;
    h.min_gap = 0.5f;
    h.max_gap = 1;
    h.response_time = 2;
    h.max_trials = 20;
    h.min_sd = 3;
    // A choice needs both its index and its name list. Since the whole block is replaced, leaving
    // the list out here would leave the form without names to show.
    h.algo = {HEAR_ML, RENK_ALGO_NAMES};
    h.task = {HEAR_YN, RENK_TASK_NAMES};
    h.random = {1, RENK_NO_YES_NAMES};
    h.connect = {1, RENK_NO_YES_NAMES};
    h.hfthr = {0, RENK_NO_YES_NAMES};
    h.simulate = {0, RENK_NO_YES_NAMES};
    h.cond_thl = {RENK_COND_THL, RENK_COND_NAMES};
    h.level_ref = {LEVEL_SPL, RENK_LEVEL_REF_NAMES};
    h.min_fz = 3000;
    h.max_fz = 13000;
    h.obn_max = 4000;
    h.min_lev = -60;
    h.max_lev = 90;
    h.protocol = 1;
    h.scope = 2048;
    h.freq_set = {FREQ_STD_NOTCH, RENK_FREQ_SET_NAMES};
    g_renk_hearing = h;

    renk_probe_settings p{};
    p.rate = 32000;
    p.size = 2048;
    p.sweeps = 50;
    p.sets = 10;
    set_text(p.calibrate, "~lsw");
    p.atten = 10;
    p.ncav = 5;
    p.chk_swps = 10;
    p.chk_skps = 0;
    p.cal_skps = 2;
    p.fft_khz = 10;
    p.fft_db = 40;
    p.fft_ref = 1;
    p.limit = 0;
    p.diacav = 0.8f;
    p.temp = 25;
    p.max_len = 12;
    p.niter = 100;
    p.minres = 10;
    p.f1_erf = 500;
    p.f2_erf = 8000;
    p.iterate = {1, RENK_ITERATE_NAMES};
    p.crosstalk = {1, RENK_NO_YES_NAMES};
    p.ext_iter = {0, RENK_EXT_ITER_NAMES};
    p.debug = {0, RENK_OFF_ON_NAMES};
    p.checkfit_compute = {1, RENK_NO_YES_NAMES};
    p.lentst = 6.04f;
    p.scope = 2048;
    p.seed = 68131;
    g_renk_probe = p;

    renk_tone_settings t{};
    t.rate = 32000;
    t.size = 2048;
    t.frequency = 1000;
    t.level = 65;
    t.duration = 1;
    t.ramp = 10;
    t.skips = 1;
    t.fft_khz = 8;
    t.fft_db = 80;
    t.channel = {0, RENK_CHANNEL_NAMES};
    t.mode = {0, RENK_TONE_MODE_NAMES};
    t.remove_dc = {1, RENK_NO_YES_NAMES};
    g_renk_tone = t;

    // This must come last: without it the measurements would go on using the sensitivities from
    // before the reset.
    renk_use_sensitivities();
}

// ============================================================================
// [SECTION] Key table
// ============================================================================
namespace {

using namespace settings_rule;

// Gives 0 for a position past the end, so the letter rules need no length checks: for the value
// "M", position 1 yields 0, which is not 'L', and the result is MEER. The cast matters because
// toupper is undefined for negative char values.
int upper_at(const std::string& v, size_t i) {
    return i < v.size() ? std::toupper(static_cast<unsigned char>(v[i])) : 0;
}

// "ML" -> ML, M followed by anything else (or nothing) -> MEER, U -> UPDN,
// A -> ANSI; any other first letter keeps the value.
void hearing_algo(const std::string& v) {
    const int a = upper_at(v, 0);
    if (a == 'M') g_renk_hearing.algo.index = upper_at(v, 1) == 'L' ? HEAR_ML : HEAR_MEER;
    else if (a == 'U') g_renk_hearing.algo.index = HEAR_UPDN;
    else if (a == 'A') g_renk_hearing.algo.index = HEAR_ANSI;
}
// Y -> "Y/N", anything else -> "2AFC".
void hearing_task(const std::string& v) {
    // An empty value also counts as "anything else" and selects 2AFC, unlike hearing_algo, where
    // it leaves the setting alone.
    g_renk_hearing.task.index = upper_at(v, 0) == 'Y' ? HEAR_YN : HEAR_2AFC;
}
// Third letter H -> "TTH", anything else (a shorter value too) -> "THL".
void hearing_cond(const std::string& v) {
    g_renk_hearing.cond_thl.index = upper_at(v, 2) == 'H' ? RENK_COND_TTH : RENK_COND_THL;
}
// C -> Std+Notch, "ST" -> Standard, N -> Notch, "SI" -> Single, W -> Wide,
// O -> Optional; anything else keeps the value.
void hearing_freq_set(const std::string& v) {
    choice& c = g_renk_hearing.freq_set;
    switch (upper_at(v, 0)) {
    case 'C': c.index = FREQ_STD_NOTCH; break;
    case 'N': c.index = FREQ_NOTCH; break;
    case 'W': c.index = FREQ_WIDE; break;
    case 'O': c.index = FREQ_OPTIONAL; break;
    case 'S':
        if (upper_at(v, 1) == 'T') c.index = FREQ_STANDARD;
        else if (upper_at(v, 1) == 'I') c.index = FREQ_SINGLE;
        break;
    default: break;
    }
}
void probe_fft_ref(const std::string& v) {
    // S selects 0 and L selects 1. Any other first letter, or an empty value, keeps the current
    // reference.
    const int f = upper_at(v, 0);
    if (f == 'S') g_renk_probe.fft_ref = 0;
    else if (f == 'L') g_renk_probe.fft_ref = 1;
}
// Y -> Yes, M -> Maybe, anything else -> No.
void probe_iterate(const std::string& v) {
    // There is no "keep" case here: an unknown or empty value resets the choice to No.
    // probe_ext_iter resets to None in the same way.
    const int f = upper_at(v, 0);
    g_renk_probe.iterate.index = f == 'Y' ? 1 : f == 'M' ? 2 : 0;
}
// Y or T -> "Temp+Diam", S -> "Src.Rfl.", anything else -> "None".
void probe_ext_iter(const std::string& v) {
    const int f = upper_at(v, 0);
    g_renk_probe.ext_iter.index = f == 'Y' || f == 'T' ? 1 : f == 'S' ? 2 : 0;
}

// Built on each read: the rules hold the addresses of the blocks.  The first
// key that prefixes the line's key wins, so "DSP_code" stands before "DSP".
std::vector<settings_section> build_sections() {
    // Because the rules point into the global blocks, reading a file writes the settings directly
    // and there is no later copying step.
    renk_system_settings& s = g_renk_system;
    renk_hearing_settings& h = g_renk_hearing;
    renk_probe_settings& p = g_renk_probe;
    renk_tone_settings& t = g_renk_tone;
    std::vector<settings_section> all;
    all.push_back({"[SYSTEM]", {
        positive("MP_sensitivity", &s.mp_sensitivity),
        positive("AD_sensitivity", &s.ad_sensitivity),
        positive("DA1_sensitivity", &s.da1_sensitivity),
        positive("DA2_sensitivity", &s.da2_sensitivity),
        positive("LS1_sensitivity", &s.ls1_sensitivity),
        positive("LS2_sensitivity", &s.ls2_sensitivity),
        real("Refresh", &s.refresh, 0, true, 600, true),
        text("DSP_code", s.dsp_code),
        ignore("GREG"),
        ignore("AD_TYPE"),
        ignore("DSP"),
    }});
    all.push_back(settings_printer_section());
    // Key names such as "limit", "ramp", "rate" and "scope" recur in several sections. Each
    // section has its own rules, so the same name sets a different block depending on the heading
    // above it.
    all.push_back({"[HEARING]", {
        text("list", h.list),
        real("limit", &h.limit),
        real("Level_start", &h.level_start),
        positive("Level_step", &h.level_step),
        positive("Level_end", &h.level_end),
        positive("Freq_start", &h.freq_start),
        positive("Freq_stop", &h.freq_stop),
        short_int("Per_octave", &h.per_octave, 0, true),
        positive("Tone_duration", &h.tone_duration),
        real("ramp", &h.ramp, 0),
        positive("Min_gap", &h.min_gap),
        positive("Max_gap", &h.max_gap),
        positive("Response_time", &h.response_time),
        short_int("Max_trials", &h.max_trials, 0, true),
        positive("Min_sd", &h.min_sd),
        custom("Algo", hearing_algo),
        custom("Task", hearing_task),
        yes_else_no("Random", &h.random),
        yes_else_no("Connect", &h.connect),
        yes_else_no("hfthr", &h.hfthr),
        yes_else_no("Simulate", &h.simulate),
        custom("Cond_THL", hearing_cond),
        positive("MinFz", &h.min_fz),
        positive("MaxFz", &h.max_fz),
        positive("Obn_max", &h.obn_max),
        real("MinLev", &h.min_lev),
        real("MaxLev", &h.max_lev),
        short_int("Protocol", &h.protocol, 0, true),
        long_int("scope", &h.scope, 0, true),
        custom("Freq_set", hearing_freq_set),
    }});
    // "sweeps" and "cal_swps" set the same field, as do "sets" and "cal_sets", so either spelling
    // works.
    all.push_back({"[PROBE]", {
        long_int("rate", &p.rate, 100),
        short_int("size", &p.size, 1),
        short_int("sweeps", &p.sweeps, 1),
        short_int("cal_swps", &p.sweeps, 1),
        short_int("sets", &p.sets, 1),
        short_int("cal_sets", &p.sets, 1),
        text("Calibrate", p.calibrate),
        positive("Atten", &p.atten),
        short_int("Ncav", &p.ncav, 1),
        short_int("chk_swps", &p.chk_swps, 1),
        short_int("chk_skps", &p.chk_skps, 1),
        short_int("cal_skps", &p.cal_skps, 1),
        short_int("FFTkHz", &p.fft_khz, 1),
        short_int("FFTdB", &p.fft_db, 1),
        custom("FFTref", probe_fft_ref),
        real("limit", &p.limit),
        positive("diacav", &p.diacav),
        positive("temp", &p.temp),
        positive("Max_Len", &p.max_len),
        long_int("Niter", &p.niter, 1),
        real("minres", &p.minres),
        real("f1_erf", &p.f1_erf),
        real("f2_erf", &p.f2_erf),
        custom("Iterate", probe_iterate),
        yes_else_no("Crosstalk", &p.crosstalk),
        custom("Ext_Iter", probe_ext_iter),
        yes_else_no("Debug", &p.debug),
        real("lentst", &p.lentst),
        long_int("scope", &p.scope, 1),
        long_int("seed", &p.seed),
        ignore("mode"),
        ignore("Target"),
    }});
    all.push_back({"[TONE]", {
        long_int("rate", &t.rate, 100),
        short_int("size", &t.size, 1),
        positive("frequency", &t.frequency),
        positive("level", &t.level),
        positive("duration", &t.duration),
        real("ramp", &t.ramp, 0),
        short_int("skips", &t.skips, 0),
    }});
    return all;
}

}  // namespace

// Nothing is reset here; renk_default_settings is what restores defaults. New sensitivities land
// in g_renk_system and reach the measurements only once renk_use_sensitivities is called.
int renk_read_settings_file(const char* path) { return read_settings_sections(path, build_sections()); }

// ============================================================================
// [SECTION] Counters
// ============================================================================
namespace {

int32_t clamp_counter(double v) {
    if (!(v > 0)) return 0;  // negative, or not a number
    // The comparison comes before the cast because converting a double that is too large for
    // int32_t is undefined. Infinity also ends up at the maximum.
    return v >= RENK_COUNTER_MAX ? RENK_COUNTER_MAX : static_cast<int32_t>(v);
}

}  // namespace

int renk_read_counters(const char* path) {
    // The pointer closes the file on every way out of the function.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fileio_fopen_read(path), fclose);
    if (!f) return SETTINGS_OPEN_FAILED;
    // Three numbers in the first 256 bytes are all a counters file holds.
    char text[257];
    // One byte of the buffer is held back for the terminating zero, since fread does not add one
    // and the parsing below relies on it.
    const size_t n = fread(text, 1, sizeof text - 1, f.get());
    text[n] = 0;
    // The order of the numbers in the file: probe calibration, hearing calibration, result.
    // renk_write_counters must print them in the same order.
    int32_t* fields[] = {&g_renk_counters.probe_cal, &g_renk_counters.hear_cal, &g_renk_counters.result};
    const char* p = text;
    for (int32_t* field : fields) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        size_t used = 0;
        // `used` receives the length of the number read and is what tells a real zero from no
        // number at all. With "12 7" in the file, the first counter becomes 12, the second 7, and
        // the loop stops with the result counter unchanged.
        const double v = settings_decimal(p, &used);
        if (used == 0) break;  // no number: this and the following stay
        *field = clamp_counter(std::trunc(v));
        p += used;
    }
    // A file that opens but holds fewer than three numbers, or none, still counts as read.
    return SETTINGS_OK;
}

int renk_write_counters(const char* path) {
    // Large enough for any counters: a clamped value has at most ten digits, so three of them with
    // two blanks and the newline take 33 characters.
    char text[64];
    // Counters of 3, 12 and 140 give "    3    12   140". The width is only a minimum, so longer
    // numbers widen the line, and the blanks between them keep it readable by renk_read_counters.
    const int n = snprintf(text, sizeof text, "%5d %5d %5d\n", clamp_counter(g_renk_counters.probe_cal),
                           clamp_counter(g_renk_counters.hear_cal), clamp_counter(g_renk_counters.result));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return SETTINGS_WRITE_FAILED;
    // Any failure of the file layer is reported as the one code SETTINGS_WRITE_FAILED.
    return fileio_replace_with(path, text, static_cast<size_t>(n)) == FILEIO_OK ? SETTINGS_OK
                                                                                : SETTINGS_WRITE_FAILED;
}

// The addition is done in double, so a counter at the top of its range cannot overflow; it is
// clamped and stays at RENK_COUNTER_MAX.
int renk_count_file(int32_t* counter) {
    *counter = clamp_counter(static_cast<double>(*counter) + 1);
    // All three counters are written, not just the one raised. If writing fails, the counter in
    // memory stays raised and the caller gets the error code.
    return renk_write_counters(RENK_COUNTERS_FILE);
}

// ============================================================================
// [SECTION] Sensitivities and derived parameters
// ============================================================================
void renk_use_sensitivities() {
    const renk_system_settings& s = g_renk_system;
    // The values are matched to the fields by position, so this order must follow the declaration
    // of renk_sensitivities.
    g_renk_sens = {s.mp_sensitivity, s.ad_sensitivity, s.da1_sensitivity,
                   s.da2_sensitivity, s.ls1_sensitivity, s.ls2_sensitivity};
    // The level conversions are given the microphone and AD values separately, so both must be
    // updated together or levels and measurements would disagree.
    set_level_sensitivities(s.mp_sensitivity, s.ad_sensitivity);
}

float renk_limit_counts(float limit_mpa) {
    // Zero means no artifact rejection, as the calibration form says. Written this way round, the
    // test also turns negative limits and NaN into 0.
    if (!(limit_mpa > 0)) return 0;
    // Millipascals to pascals, then volts, then counts. With 0.5 V/Pa and 1000000 counts per volt,
    // a limit of 20 mPa is 0.02 Pa, 0.01 V and 10000 counts. The working sensitivities are used,
    // so they must be current.
    return static_cast<float>(limit_mpa * 0.001 * g_renk_sens.mp * g_renk_sens.ad);
}

// Returns a copy, so options edited afterwards do not reach a session that was already set up with
// it.
hear_params renk_hear_params() {
    const renk_hearing_settings& h = g_renk_hearing;
    hear_params p;
    // The casts are not range-checked; they rely on the forms and letter rules storing only valid
    // indexes.
    p.algo = static_cast<hear_algo>(h.algo.index);
    p.task = static_cast<hear_task>(h.task.index);
    p.level_start = h.level_start;
    p.level_step = h.level_step;
    p.max_trials = h.max_trials;
    p.min_sd = h.min_sd;
    // The level limits have no row in the option forms. They come from the defaults or from
    // "MinLev" and "MaxLev" in the settings file.
    p.min_lev = h.min_lev;
    p.max_lev = h.max_lev;
    return p;
}

// The notch is passed in because it belongs to the session, not to the settings. hearing_test
// passes 0 while no notch is known yet.
freq_list_params renk_freq_params(double notch_hz) {
    const renk_hearing_settings& h = g_renk_hearing;
    freq_list_params f;
    f.protocol = h.protocol;
    f.set = static_cast<freq_set>(h.freq_set.index);
    f.notch = notch_hz;
    f.obn_max = h.obn_max;
    f.freq_start = h.freq_start;
    f.freq_stop = h.freq_stop;
    f.per_octave = h.per_octave;
    f.hfthr = h.hfthr.index == 1;
    f.random = h.random.index == 1;
    // Size and rate come from the probe block, not the tone block. With the defaults of 2048
    // samples at 32000 Hz, one buffer resolves 15.625 Hz.
    f.size = g_renk_probe.size;
    f.rate = g_renk_probe.rate;
    return f;
}
