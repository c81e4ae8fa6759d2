// Settings blocks, their defaults and the settings-file reader.
//
// [SECTION] Name lists and blocks
// [SECTION] Defaults
// [SECTION] Tokens and numbers
// [SECTION] Key tables
// [SECTION] Reader
// [SECTION] Ramps, targets, counters
#include "oae/shell/settings.h"

#include "appshell/settings_reader.h"

#include "fileio/fileio.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// ============================================================================
// [SECTION] Name lists and blocks
// ============================================================================
const char* const NO_YES_NAMES[] = {"No", "Yes", nullptr};
const char* const TEOAE_MODE_NAMES[] = {"+1", "+1 -1", "+1 +1 -2", "+1 +1 +1 -3",
                                        "L R B", "L R L R B*2", nullptr};
const char* const ABSCISSA_NAMES[] = {"F2 frequency", "F1 frequency", "Fd frequency",
                                      "L2 level", "L1 level", "L3 level", "Trial sweep",
                                      nullptr};
// Same order as ABSCISSA_NAMES. The settings file uses these short spellings while the choice
// carries the long ones, so an index has to mean the same entry in both lists.
const char* const ABSCISSA_SHORT_NAMES[] = {"F2", "F1", "Fd", "L2", "L1", "L3", "Trial",
                                            nullptr};
const char* const DP_FREQ_NAMES[] = {"2*F1-F2", "3*F1-2*F2", "4*F1-3*F2", "2*F2-F1",
                                     "F2-F1", nullptr};
const char* const SIGNAL_MODE_NAMES[] = {"DP+", "DPnr1", "DPnr2", nullptr};
// The initials N, H, E, M, S are repeated as a letter string in dpoae_data_fmt, so a new or moved
// entry has to be changed there as well.
const char* const DATA_FORMAT_NAMES[] = {"Normal", "High Order", "Extended", "Multi",
                                         "SFOAE", nullptr};
const char* const SPEC_FREQ_RANGE_NAMES[] = {"FIXED", "AUTO", nullptr};
const char* const DP_OCTAVE_NAMES[] = {"0", "1", "2", nullptr};
const char* const HPF_TYPE_NAMES[] = {"FIXED", "AUTO", "OFF", nullptr};
// The LEVEL_ constants serve as indices into this list: level_unit_from_text returns one and
// dpoae_level_unit stores it directly as the choice's index. List and constants must keep the same
// order.
const char* const LEVEL_UNIT_NAMES[] = {"SPL", "SL", "V", "FPL", "SIL", nullptr};
const char* const INPUT_MODE_NAMES[] = {"REAL TIME", "RECORD", "PLAY BACK", nullptr};
const char* const SUPPRESSOR_NAMES[] = {"None", "Tone", "BPN", "XBPN", nullptr};
// probe_ext_iter sets fixed positions in this list: T selects entry 1, R entry 2 and other letters
// entry 0.
const char* const EXT_ITER_NAMES[] = {"Length only", "Length+T+D", "Length+R", nullptr};
const char* const ITERATE_NAMES[] = {"No", "Yes", "Maybe", nullptr};
const char* const Z_CAV_NAMES[] = {"0", "1", nullptr};
const char* const DISPLAY_UNITS_NAMES[] = {"V", "Pa", nullptr};

// The rules made by build_sections point straight into these blocks, so reading a settings file
// changes them in place. Keys absent from the file keep what was there before, normally the values
// from set_default_settings.
system_settings g_system;
teoae_params g_teoae;
dpoae_params g_dpoae;
probe_params g_probe;
tone_params g_tone;
// Loaded through the Count keys of the settings sections and saved by write_counters_to.
// set_default_settings does not reset them.
result_counters g_counters;

// ============================================================================
// [SECTION] Defaults
// ============================================================================
namespace {

// N is deduced from the destination array, so a text that is too long is cut to N - 1 characters
// plus the terminator. A plain pointer does not compile here, which rules out a wrong size.
template <size_t N>
void set_text(char (&dst)[N], const char* src) {
    snprintf(dst, N, "%s", src);
}

}  // namespace

// Each block is built in a local that starts from its initial values and is then assigned as a
// whole, so a field not named below loses its earlier setting too. Choices get their name list
// together with the index, because the whole-block assignment replaces both.
void set_default_settings() {
    system_settings s{};
    s.mp_sensitivity = 5;
    s.ls1_sensitivity = 5;
    s.ls2_sensitivity = 5;
    s.display_units = {1, DISPLAY_UNITS_NAMES};
    g_system = s;

    // The print title survives the reset: it is copied out before g_print is overwritten and put
    // back through set_print_title afterwards.
    char title[PRINT_TITLE_SIZE];
    snprintf(title, sizeof title, "%s", g_print.title);
    g_print = print_settings{};
    set_print_title(title);

    teoae_params t{};
    t.rate = 32000;
    t.sweeps = 8;
    t.sets = 128;
    t.size = 512;
    // Index 3 selects "+1 +1 +1 -3".
    t.mode = {3, TEOAE_MODE_NAMES};
    set_text(t.stimulus, "~ssw");
    t.limit = 1;
    t.time1 = 6;
    t.time2 = 16;
    t.target = 0;
    t.fft_khz = 8;
    t.fft_db = 40;
    t.fft_ref = 0;
    t.adjust = 'M';
    t.tolerance = 1;
    set_text(t.checkfit, "~ssw");
    t.chk_swps = 25;
    t.chk_atten = 10;
    t.trefresh = 0;
    t.f1 = 2000;
    t.f2 = 5656.9f;
    t.ramp = 1;
    g_teoae = t;

    dpoae_params d{};
    d.rate = 32000;
    d.sweeps = 32;
    d.sets = 2;
    d.size = 2048;
    d.calibrate_phase = 1;
    d.scope = 8192;
    set_text(d.list, "param.lst");
    d.reject_limit = 2;
    d.abscissa = {0, ABSCISSA_NAMES};
    d.atten = 20;
    d.dp_freq = {0, DP_FREQ_NAMES};
    d.min_lev_ord = -40;
    d.max_lev_ord = 80;
    d.fft_khz = 8;
    d.fft_db = 80;
    d.chk_swps = 4;
    d.chk_atten = 10;
    d.cal_swps = 16;
    d.signal_mode = {0, SIGNAL_MODE_NAMES};
    d.skips = 1;
    d.data_format = {0, DATA_FORMAT_NAMES};
    d.save_binary = {0, NO_YES_NAMES};
    d.spec_freq_range = {0, SPEC_FREQ_RANGE_NAMES};
    d.dp_octave = {0, DP_OCTAVE_NAMES};
    // In milliseconds. At rate 32000 this is 320 samples, between the 16 samples and the size of
    // 2048 that round_ramp_ms allows, so rounding leaves the default at 10.
    d.ramp = 10;
    d.min_lev_abs = 10;
    d.max_lev_abs = 100;
    d.min_frq_oct = -2;
    d.max_frq_oct = 4;
    d.nic = 1;
    set_text(d.calibrate, "~lsw");
    d.hpf_type = {1, HPF_TYPE_NAMES};
    d.hpf_freq = 200;
    // The constant doubles as the index into LEVEL_UNIT_NAMES.
    d.level_unit = {LEVEL_SPL, LEVEL_UNIT_NAMES};
    d.seed = 68131;
    d.input_mode = {0, INPUT_MODE_NAMES};
    d.suppressor = {0, SUPPRESSOR_NAMES};
    d.adjust_f1 = {0, NO_YES_NAMES};
    d.nf_separation = 9;
    g_dpoae = d;

    probe_params r{};
    r.fft_khz = 10;
    r.fft_db = 40;
    r.fft_ref = 1;
    r.diacav = 0.8f;
    r.temp = 25;
    r.niter = 100;
    r.ext_iter = {0, EXT_ITER_NAMES};
    r.max_len = 12;
    r.ncav = 5;
    r.minres = -1000;
    r.iterate = {1, ITERATE_NAMES};
    r.crosstalk = {1, NO_YES_NAMES};
    r.f1_erf = 500;
    r.f2_erf = 8000;
    r.write_txt = 1;
    r.dec_len = {0, NO_YES_NAMES};
    r.nsrc = 2;
    r.surge = 8;
    r.z_cav = {0, Z_CAV_NAMES};
    g_probe = r;

    tone_params n{};
    n.rate = 32000;
    n.size = 2048;
    n.frequency = 1000;
    n.level = 65;
    n.duration = 1;
    n.ramp = 10;
    n.skips = 1;
    n.fft_khz = 8;
    n.fft_db = 80;
    g_tone = n;
}

// ============================================================================
// [SECTION] Tokens and numbers
// ============================================================================
int32_t level_unit_from_text(const std::string& v) {
    // D, V and F are recognised by the first letter in either case. SPL, SL and SIL share their
    // first letter, so those are told apart by two capitals. "dB SPL" therefore gives LEVEL_SPL
    // through its D, and empty or unknown text ends at LEVEL_SPL as well.
    const int f = v.empty() ? 0 : std::toupper(static_cast<unsigned char>(v[0]));
    if (f == 'D' || v.rfind("SP", 0) == 0) return LEVEL_SPL;
    if (v.rfind("SL", 0) == 0) return LEVEL_SL;
    if (f == 'V') return LEVEL_V;
    if (f == 'F') return LEVEL_FPL;
    if (v.rfind("SI", 0) == 0) return LEVEL_SIL;
    return LEVEL_SPL;
}

namespace {

using namespace settings_rule;

// The cast matters because toupper is defined for unsigned char values and EOF; a negative char
// would be outside its range.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }
double decimal_value(const std::string& text) { return settings_decimal(text.c_str(), nullptr); }
int first_upper(const std::string& v) { return settings_first_upper(v); }
void set_choice_by_letter(choice* c, const std::string& v, const char* letters) {
    settings_choice_by_letter(c, v, letters);
}

// ============================================================================
// [SECTION] Key tables
// ============================================================================
// ---- custom rules ----

void teoae_target(const std::string& v) {
    // Written as a negated comparison so that NaN is refused along with zero and negative numbers.
    // This is stricter than parse_target, which accepts zero or negative decibels; here such a
    // value leaves the earlier target in place.
    if (!(decimal_value(v) > 0)) return;
    float volts;
    // The target is stored in volts, converted with the microphone sensitivity in force when this
    // rule runs. A later change of mp_sensitivity does not rescale it.
    if (parse_target(v.c_str(), g_system.mp_sensitivity, &volts) == 0) g_teoae.target = volts;
}
void teoae_fft_ref(const std::string& v) {
    // Compares capitals directly; other text leaves the reference as it was.
    if (!v.empty() && v[0] == 'S') g_teoae.fft_ref = 0;
    else if (!v.empty() && v[0] == 'L') g_teoae.fft_ref = 1;
}
void teoae_adjust(const std::string& v) {
    int f = first_upper(v);
    // A letter other than A or M keeps the earlier setting.
    if (f == 'A' || f == 'M') g_teoae.adjust = static_cast<char>(f);
}
void dpoae_fft_ref(const std::string& v) {
    if (!v.empty() && v[0] == 'S') g_dpoae.fft_ref = 0;
    else if (!v.empty() && v[0] == 'L') g_dpoae.fft_ref = 1;
}
// A letter's position in the string is its index in DATA_FORMAT_NAMES: E is at 2, "Extended".
void dpoae_data_fmt(const std::string& v) { set_choice_by_letter(&g_dpoae.data_format, v, "NHEMS"); }
void dpoae_spec_range(const std::string& v) {
    set_choice_by_letter(&g_dpoae.spec_freq_range, v, "FA");
}
void dpoae_save_bin(const std::string& v) {
    int f = first_upper(v);
    if (f == 'N') g_dpoae.save_binary.index = 0;
    else if (f == 'Y') g_dpoae.save_binary.index = 1;
}
void dpoae_octave(const std::string& v) {
    double x = decimal_value(v);
    // The range test comes before the cast, which would be undefined for huge values, and NaN
    // fails it too. 2.9 is cut to index 2, while 3 or -1 changes nothing.
    if (x >= 0 && x < 3) g_dpoae.dp_octave.index = static_cast<int32_t>(x);
}
void dpoae_hpf_type(const std::string& v) {
    double x = decimal_value(v);
    // NaN would pass both clamp tests below and reach the integer cast, so non-finite numbers are
    // dropped first.
    if (!std::isfinite(x)) return;
    // Out-of-range numbers are clamped to the list instead of ignored: -1 gives 0 (FIXED), 1.7
    // gives 1 (AUTO) and 5 gives 2 (OFF).
    int32_t i = x <= 0 ? 0 : x >= 2 ? 2 : static_cast<int32_t>(x);
    g_dpoae.hpf_type.index = i;
}
void dpoae_nic(const std::string& v) {
    double x = decimal_value(v);
    // Values below 1 are ignored, while larger ones are cut to 1 or 2: 1.5 stores 1 and 7 stores
    // 2.
    if (!std::isfinite(x) || x < 1) return;
    g_dpoae.nic = x >= 2 ? 2 : 1;
}
void dpoae_level_unit(const std::string& v) { g_dpoae.level_unit.index = level_unit_from_text(v); }
void probe_fft_ref(const std::string& v) {
    int f = first_upper(v);
    if (f == 'S') g_probe.fft_ref = 0;
    else if (f == 'L') g_probe.fft_ref = 1;
}
void probe_ext_iter(const std::string& v) {
    int f = first_upper(v);
    // Unlike the FFT reference rules, an unmatched letter does not keep the old setting but
    // selects entry 0, "Length only".
    g_probe.ext_iter.index = f == 'T' ? 1 : f == 'R' ? 2 : 0;
}
void probe_iterate(const std::string& v) {
    int f = first_upper(v);
    // Text that starts with neither Y nor M selects "No", whatever was set before.
    g_probe.iterate.index = f == 'Y' ? 1 : f == 'M' ? 2 : 0;
}
// The comparison result is the index itself: 1 for Y, 0 for anything else.
void probe_crosstalk(const std::string& v) { g_probe.crosstalk.index = first_upper(v) == 'Y'; }
void probe_dec_len(const std::string& v) { g_probe.dec_len.index = first_upper(v) == 'Y'; }

// Built on each read: the rules hold the addresses of the blocks.  Order
// matters: the first key that prefixes the token wins.
std::vector<settings_section> build_sections() {
    // References to the global blocks, not copies: the addresses taken below must stay valid after
    // this function returns, when the reader stores through them.
    system_settings& s = g_system;
    teoae_params& t = g_teoae;
    dpoae_params& d = g_dpoae;
    probe_params& p = g_probe;
    tone_params& n = g_tone;
    std::vector<settings_section> all;
    // DSP_code has to stand before DSP. DSP is a prefix of it, so in the other order a DSP_code
    // token would meet the ignore rule and its text would never be stored.
    all.push_back({"[SYSTEM]", {
        positive("MP_sensitivity", &s.mp_sensitivity),
        positive("AD_sensitivity", &s.ad_sensitivity),
        positive("DA1_sensitivity", &s.da1_sensitivity),
        positive("DA2_sensitivity", &s.da2_sensitivity),
        positive("LS1_sensitivity", &s.ls1_sensitivity),
        positive("LS2_sensitivity", &s.ls2_sensitivity),
        real("Refresh", &s.refresh, 0, true, 600, true),
        ignore("GREG"),
        ignore("AD_type"),
        text("DSP_code", s.dsp_code),
        ignore("DSP"),
        text("MP_transfer", s.mp_transfer),
        long_int("AD_chnoff", &s.ad_chnoff),
        long_int("DA_chnoff", &s.da_chnoff),
    }});
    all.push_back(settings_printer_section());
    // The upper limit 5 of mode is the last index of TEOAE_MODE_NAMES and must grow with that
    // list. Target goes through a custom rule because its value may carry a unit and is stored in
    // volts.
    all.push_back({"[TEOAE]", {
        long_int("rate", &t.rate, 100),
        short_int("sweeps", &t.sweeps, 0, true),
        short_int("sets", &t.sets, 0, true),
        short_int("size", &t.size, 0, true),
        long_int("mode", &t.mode.index, 0, false, 5),
        text("stimulus", t.stimulus),
        real("Limit", &t.limit),
        real("Time1", &t.time1),
        real("Time2", &t.time2),
        custom("Target", teoae_target),
        short_int("FFTkHz", &t.fft_khz, 0, true),
        short_int("FFTdB", &t.fft_db, 0, true),
        custom("FFTref", teoae_fft_ref),
        custom("Adjust", teoae_adjust),
        positive("Tolerance", &t.tolerance),
        text("Checkfit", t.checkfit),
        short_int("chk_swps", &t.chk_swps, 0, true),
        real("chk_atten", &t.chk_atten, 0),
        real("Trefresh", &t.trefresh, 0, true, 600, true),
        positive("F1", &t.f1),
        positive("F2", &t.f2),
        real("HPF1", &t.hpf1),
        real("HPF2", &t.hpf2),
        count("Count", &g_counters.teoae),
    }});
    // FFTmin and MinLevOrd write the same field, as do FFTmax and MaxLevOrd, so either spelling
    // sets the ordinate limits. Abscissa is matched against the short names, although the choice
    // itself keeps the long list.
    all.push_back({"[DPOAE]", {
        long_int("rate", &d.rate, 100),
        short_int("sweeps", &d.sweeps, 0, true),
        short_int("sets", &d.sets, 0, true),
        short_int("size", &d.size, 0, true),
        ignore("checkfit"),
        yes_no("CalibratePhase", &d.calibrate_phase),
        long_int("scope", &d.scope, 0, true),
        text("list", d.list),
        real("Limit", &d.reject_limit),
        names("abscissa", &d.abscissa, ABSCISSA_SHORT_NAMES),
        real("atten", &d.atten),
        names("DP_freq", &d.dp_freq, DP_FREQ_NAMES),
        short_int("FFTmin", &d.min_lev_ord),
        short_int("FFTmax", &d.max_lev_ord),
        short_int("FFTkHz", &d.fft_khz, 0, true),
        short_int("FFTdB", &d.fft_db, 0, true),
        custom("FFTref", dpoae_fft_ref),
        short_int("chk_swps", &d.chk_swps, 0, true),
        real("chk_atten", &d.chk_atten, 0),
        short_int("cal_swps", &d.cal_swps, 0, true),
        names("signal", &d.signal_mode, SIGNAL_MODE_NAMES),
        short_int("nnsb", &d.nnsb, -8, false, 8),
        short_int("skips", &d.skips, 0),
        custom("DataFmt", dpoae_data_fmt),
        custom("SaveBin", dpoae_save_bin),
        custom("SpecFreqRange", dpoae_spec_range),
        custom("Octave", dpoae_octave),
        positive("ramp", &d.ramp),
        short_int("MinLevOrd", &d.min_lev_ord),
        short_int("MaxLevOrd", &d.max_lev_ord),
        short_int("MinLevAbs", &d.min_lev_abs),
        short_int("MaxLevAbs", &d.max_lev_abs),
        short_int("MinFrqOct", &d.min_frq_oct),
        short_int("MaxFrqOct", &d.max_frq_oct),
        real("RedThr", &d.reduction_threshold),
        custom("NIC", dpoae_nic),
        text("calibrate", d.calibrate),
        custom("HPF_type", dpoae_hpf_type),
        real("HPF_freq", &d.hpf_freq),
        count("Count", &g_counters.dpoae),
        real("HPF1", &d.hpf1),
        real("HPF2", &d.hpf2),
        text("thsf", d.thsf),
        custom("Level_Unit", dpoae_level_unit),
        yes_no("ContAv", &d.cont_av),
        long_int("seed", &d.seed),
    }});
    // The keys under ignore have no field in probe_params; listing them gives these names a rule
    // of their own without storing a value.
    all.push_back({"[PROBE]", {
        ignore("rate"), ignore("sweeps"), ignore("sets"), ignore("size"), ignore("mode"),
        ignore("Calibrate"), ignore("limit"), ignore("Target"),
        short_int("FFTkHz", &p.fft_khz, 0, true),
        short_int("FFTdB", &p.fft_db, 0, true),
        custom("FFTref", probe_fft_ref),
        ignore("chk_swps"), ignore("Atten"),
        positive("diacav", &p.diacav),
        positive("temp", &p.temp),
        long_int("Niter", &p.niter, 0, true),
        custom("Ext_Iter", probe_ext_iter),
        positive("Max_Len", &p.max_len),
        short_int("Ncav", &p.ncav, 0, true),
        ignore("chk_skps"), ignore("cal_skps"), ignore("cal_swps"), ignore("cal_sets"),
        real("minres", &p.minres),
        custom("Iterate", probe_iterate),
        custom("Crosstalk", probe_crosstalk),
        real("f1_erf", &p.f1_erf),
        real("f2_erf", &p.f2_erf),
        ignore("scope"),
        short_int("smooth", &p.smooth),
        long_int("write_txt", &p.write_txt),
        custom("dec_len", probe_dec_len),
        short_int("Nsrc", &p.nsrc, 0, true),
        count("Count", &g_counters.probe),
        ignore("seed"),
        long_int("surge", &p.surge),
    }});
    all.push_back({"[TONE]", {
        long_int("rate", &n.rate, 0, true),
        short_int("size", &n.size, 0, true),
        positive("frequency", &n.frequency),
        positive("level", &n.level),
        positive("duration", &n.duration),
        positive("ramp", &n.ramp),
        real("HPF1", &n.hpf1),
        real("HPF2", &n.hpf2),
    }});
    return all;
}

}  // namespace

// ============================================================================
// [SECTION] Reader
// ============================================================================
int read_settings_file(const char* path) {
    // A failed read hands on the reader's code and skips the rounding below.
    const int rc = read_settings_sections(path, build_sections());
    if (rc != SETTINGS_OK) return rc;
    // Rounding waits until the whole file is read, because it needs the final rate and size, and
    // those keys may follow ramp in the file.
    g_dpoae.ramp = round_ramp_ms(g_dpoae.ramp, g_dpoae.rate, g_dpoae.size);
    g_tone.ramp = round_ramp_ms(g_tone.ramp, g_tone.rate, g_tone.size);
    return SETTINGS_OK;
}

// ============================================================================
// [SECTION] Ramps, targets, counters
// ============================================================================
float round_ramp_ms(float ramp_ms, int32_t rate, int32_t size) {
    // Without a usable rate there is no sample count to round to, and the division at the end
    // would be by zero, so the ramp comes back unchanged.
    if (rate <= 0) return ramp_ms;
    // Milliseconds to samples: 10.01 ms at rate 44100 gives 441.441, which rounds to 441 samples,
    // and the result is 10 ms.
    double x = static_cast<double>(rate) * ramp_ms / 1000.0;
    double n = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    // Shortest ramp in samples: 0.1 ms at rate 32000 is 3.2, rounded to 3, raised to 16 and
    // returned as 0.5 ms.
    if (n < 16) n = 16;
    // Applied after the minimum, so for a size below 16 the size wins and the ramp does not
    // outlast the buffer.
    if (n > size) n = size;
    return static_cast<float>(n * 1000.0 / rate);
}

// Returns 0 on success and 1 on refusal. *volts is written just before the successful return, so a
// refused text leaves the caller's value alone. mic_sens is the factor from pascals to volts.
int parse_target(const char* text, float mic_sens, float* volts) {
    // A number, blanks, then an optional m or u prefix and the unit: "V..."
    // volts, "P..." pascals, "d..." (dB, dB SPL, dB ppSPL) or nothing for
    // decibels.  Any other letter after the number is refused, so that
    // "300 mV" is not read as 300 V nor "80 dB ppSPL" as 80 Pa.
    const std::string t = text ? text : "";
    size_t i = t.find_first_not_of(' ');
    // Empty, null and all-blank texts end here.
    if (i == std::string::npos) return 1;
    size_t j = i;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    size_t digits = 0;
    // Exponents are not part of the number: "1e3" stops at the e, which is then refused as a unit
    // letter.
    while (j < t.size() && (isdigit(static_cast<unsigned char>(t[j])) || t[j] == '.')) {
        // Counts digits but not points, so that a lone "." or "+" is refused below.
        digits += t[j] != '.';
        ++j;
    }
    if (digits == 0) return 1;
    // Only the scanned part is converted; the unit is examined separately.
    const double x = decimal_value(t.substr(i, j - i));
    if (!std::isfinite(x)) return 1;
    while (j < t.size() && t[j] == ' ') ++j;
    enum { DB, VOLTS, PASCALS } unit = DB;
    double prefix = 1;
    // A number with nothing after it keeps the preset unit, decibels, and prefix 1.
    if (j < t.size()) {
        const int c = upper(t[j]);
        const int next = j + 1 < t.size() ? upper(t[j + 1]) : 0;
        // A prefix counts only when V or P follows, and its case matters: "300 mV" gives 300 *
        // 1e-3 = 0.3 volts, while "300 m" and "3 MV" are refused.
        if ((t[j] == 'm' || t[j] == 'u') && (next == 'V' || next == 'P')) {
            prefix = t[j] == 'm' ? 1e-3 : 1e-6;
            ++j;
        } else if (c != 'V' && c != 'P' && c != 'D') {
            return 1;
        }
        // After a prefix, j has moved on to the unit letter. Text behind that letter is not
        // examined, which is why "dB", "dB SPL" and "dB ppSPL" all give decibels.
        const int u = upper(t[j]);
        unit = u == 'V' ? VOLTS : u == 'P' ? PASCALS : DB;
    }
    double v;
    if (unit == VOLTS) {
        // A linear amount must be positive. Decibels have no such test, since -20 dB is still a
        // positive pressure.
        if (x <= 0) return 1;
        v = x * prefix;
    } else if (unit == PASCALS) {
        if (x <= 0) return 1;
        v = x * prefix * mic_sens;
    } else {
        // Decibels relative to 2e-5 Pa, converted to pascals and then to volts. With mic_sens 5,
        // "80" gives 10000 * 2e-5 * 5 = 1 volt, the same as "0.2 Pa".
        v = std::pow(10.0, x / 20.0) * 2e-5 * mic_sens;
    }
    // Tested as a float because a large double can be finite and still overflow the result type.
    // The first test also refuses NaN and the zero or negative products of a mic_sens that is not
    // positive.
    if (!(v > 0) || !std::isfinite(static_cast<float>(v))) return 1;
    *volts = static_cast<float>(v);
    return 0;
}

int write_counters_to(const char* path) {
    // Written beside the old file and renamed over it when complete.
    char text[64];
    // The position in the line identifies each counter, so the order must not change. The width 5
    // is a minimum: larger counts take more columns instead of being cut.
    int n = snprintf(text, sizeof text, "%5d %5d %5d %5d\n", g_counters.teoae, g_counters.dpoae,
                     g_counters.third, g_counters.probe);
    // A formatting error or a cut line stops here, before the existing file is touched.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return SETTINGS_WRITE_FAILED;
    // n leaves out the terminator, so the file holds just the line of text. Every failure of the
    // replacement is reported as the one code SETTINGS_WRITE_FAILED.
    return fileio_replace_with(path, text, static_cast<size_t>(n)) == FILEIO_OK ? SETTINGS_OK
                                                                                : SETTINGS_WRITE_FAILED;
}

// Saves the counters' current values, so a caller that advances one has to do so before this call.
int write_counters() { return write_counters_to(COUNTERS_FILE); }
