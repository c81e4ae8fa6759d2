// The DPOAE result file: writer and reader.
//
// [SECTION] Writer
// [SECTION] Reader
#include "oae/dpoae/result_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "oae/shell/settings.h"

namespace {

// Appends one formatted piece. The buffer holds 511 characters plus the terminator and snprintf
// cuts anything longer, so long lines are built from several calls and not from one big format.
template <typename... A>
void addf(std::string* out, const char* fmt, A... v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v...);
    *out += buf;
}

// An index outside the table falls back to entry 0, so a bad setting still prints a word. The
// table must therefore hold at least one name, and `count` must not exceed its length.
const char* name_at(const char* const* names, int count, int index) {
    return index >= 0 && index < count ? names[index] : names[0];
}

// Decides whether the F3/F4 columns exist. Heading and data line both ask this function, and
// add_point makes the same test, so the three have to change together.
bool has_suppressor(const dpoae_state& st) { return st.suppressor.index != SUPPRESSOR_NONE; }

// A value for a "%f" column: the floor for a value that is not finite.
double col(double v) { return std::isfinite(v) ? v : DP_FLOOR_DB; }

// Success means that stdio took the bytes; they may still sit in its buffer, which is why some
// callers flush afterwards. The error flag of a stream is sticky, so an earlier failed write also
// makes this call fail.
int finish(std::FILE* f, const std::string& text) {
    if (!f) return 1;
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() && !std::ferror(f) ? 0 : 1;
}

}  // namespace

// ============================================================================
// [SECTION] Writer
// ============================================================================
std::string result_heading_text(const dpoae_state& st, bool fpl_sil) {
    // Both heading lines start with ";" so that the reader does not take them for data. Their
    // column order has to follow result_line_text piece by piece.
    std::string h;
    const int fmt = st.data_format.index;
    // The Normal format has a fixed set of ten columns, so suppressor and FPL settings do not
    // change it.
    if (fmt == FORMAT_NORMAL) {
        return ";F2     F1      L2    L1     T    Ldp    Ndp    Rep    <dp    AvT\n";
    }
    const bool sup = has_suppressor(st);
    const bool sfoae = fmt == FORMAT_SFOAE;
    // SFOAE lines carry no FPL/SIL/RFL columns even when the conversion is on. result_line_text
    // applies the same condition.
    const bool fpl = fpl_sil && !sfoae;
    // A default condition is enough here: the names and the number of analysed frequencies are
    // used, not the frequency values.
    dp_condition probe;
    const dp_frequencies fr = analysed_frequencies(probe, st);
    h += "; . . . . .                          ";
    for (const char* name : fr.names) addf(&h, "    %s . .      ", name);
    if (!sfoae) {
        h += "    Stimulus_Noise  .  .  .     ";
        if (sup) {
            h += "  .       .       .       .     ";
            h += "  .       .       .       .     ";
        }
    }
    h += " Set  .    ";
    if (sup) h += ".    .    ";
    h += " VdB     .      ";
    if (sup) h += " .       .      ";
    if (fpl) {
        for (const char* g : {" FPL     .      ", " SIL     .      ", " RFL     .      "}) {
            h += g;
            if (sup) h += " .       .      ";
        }
    }
    h += "\n";
    h += ";   F2      F1      L2     L1      T     ";
    // Three columns for each analysed frequency, matching the level, noise and phase printed for
    // each entry of `dps`.
    for (size_t i = 0; i < fr.f.size(); ++i) h += "Ldp     Ndp     <dp    ";
    h += "N1      <1     N2      <2    ";
    if (sup) {
        h += "  F3      L3      N3      <3    ";
        h += "  F4      L4      N4      <4    ";
    }
    h += "L1   L2   ";
    if (sup) h += "L3   L4   ";
    h += " V1      V2     ";
    if (sup) h += " V3      V4     ";
    if (fpl) {
        for (const char* g : {" L1      L2     ", " L1      L2     ", " R1      R2     "}) {
            h += g;
            // g[1] is the letter after the leading blank: "L" in the first two groups, "R" in the
            // third. It selects the matching titles for tones 3 and 4.
            if (sup) h += g[1] == 'R' ? " R3      R4     " : " L3      L4     ";
        }
    }
    h += "\n";
    return h;
}

int write_result_header(std::FILE* f, const dp_test_info& info, const dpoae_state& st) {
    // The signature has to be the first line, because read_dp_result refuses a file that begins
    // otherwise. The whole header is collected in memory and written by one call at the end.
    std::string h = ";DPOAE\n";
    const patient_record& p = info.patient;
    addf(&h, ";LastName:  %s\n;FirstName: %s\n", p.last_name, p.first_name);
    // An ear other than "R" or "L" is written as "?", which apply_info ignores, so an unknown ear
    // stays unset after reading.
    addf(&h, ";Ear: %5s\n;ID: %s\n", p.ear == 'R' ? "Right" : p.ear == 'L' ? "Left" : "?", p.id);
    addf(&h, ";Dob: %12s\n", p.birthdate);
    addf(&h, ";Threshold: %s\n", p.threshold);
    addf(&h, ";Comment: %s\n", p.comment);
    addf(&h, ";Date: %s\n", info.date.c_str());
    addf(&h, ";Sweeps=%d\n;List=%s\n", int(info.sweeps), info.list.c_str());
    addf(&h, ";Stimulus=%s\n", info.stimulus.c_str());
    addf(&h, ";Calibrate=%s\n", info.calibrate.c_str());
    addf(&h, ";Version=%s\n", DP_VERSION_TEXT);
    addf(&h, ";Items=%d\n;Repeat=%d\n;Octave=%d\n;Abscissa=%s\n", int(info.items), int(st.repeat),
         int(st.dp_octave.index), name_at(ABSCISSA_SHORT_NAMES, 7, st.abscissa.index));
    // The sign follows nnsb: a positive value prints "A+B", zero or a negative one "A-B".
    addf(&h, ";NNSB=%d (A%sB)\n", int(st.nnsb), st.nnsb > 0 ? "+" : "-");
    addf(&h, ";Signal=%s\n;RedThr=%.2f\n;Datafmt=%s\n;SaveBin=%s\n",
         name_at(SIGNAL_MODE_NAMES, 3, st.signal_mode.index), double(st.reduction_threshold),
         name_at(DATA_FORMAT_NAMES, 5, st.data_format.index),
         name_at(NO_YES_NAMES, 2, st.save_binary.index));
    addf(&h, ";CalibratePhase=%s\n;Suppressor=%s\n;F1_adjust=%s\n", info.calibrate_phase ? "Yes" : "No",
         name_at(SUPPRESSOR_NAMES, 4, st.suppressor.index), name_at(NO_YES_NAMES, 2, st.adjust_f1.index));
    addf(&h, ";MP_sensitivity=%.4g\n;MP_transfer=%s\n;Level_Unit=%s\n", double(info.mpsn),
         info.mp_transfer.c_str(), name_at(LEVEL_UNIT_NAMES, 5, st.level_unit.index));
    if (st.level_unit.index == LEVEL_FPL) addf(&h, ";THS_File=%s\n", info.ths_file.c_str());
    if (st.data_format.index == FORMAT_SFOAE) {
        // Modulation frequency from whole cycles per buffer: 4 cycles at 48000 Hz in 4096 points
        // give 4 * 48000 / 4096 = 46.875, printed as "47 Hz". Zero npts gives 0 instead of a
        // division by zero.
        const double fm = st.npts > 0 ? double(st.mod_cycles) * st.rate / st.npts : 0;
        addf(&h, ";ModCyc=%d (%.0f Hz)\n;ModPer=%d\n", int(st.mod_cycles), fm, int(st.mod_percent));
    } else {
        addf(&h, ";DP_freq=%s\n", name_at(DP_FREQ_NAMES, 5, st.dp_freq.index));
    }
    // The headings come last so that they stand directly above the data lines.
    h += result_heading_text(st, info.fpl_sil);
    return finish(f, h);
}

std::string result_line_text(const dp_result_line& ln, const dpoae_state& st, bool fpl_sil) {
    std::string s;
    const dp_condition& c = ln.c;
    const dp_condition_result& r = ln.r;
    const dp_measure* p = r.primaries;  // F1, F2, F3, F4
    if (st.data_format.index == FORMAT_NORMAL) {
        // A condition without any analysed product still gets a full line, filled from a default
        // measure, so the columns keep their places.
        const dp_measure dp = r.dps.empty() ? dp_measure{} : r.dps[0];
        // The fifth value is the averaging time here and the elapsed time comes last; the other
        // formats put the elapsed time fifth. F2 is printed before F1, hence p[1] before p[0].
        addf(&s, "%6.1f %6.1f %5.1f %5.1f %5.1f %6.1f %6.1f %6.1f %6.1f %5.1f\n", double(c.f2),
             double(c.f1), col(p[1].level), col(p[0].level), ln.average_time, col(dp.level),
             col(dp.noise), col(r.rep), col(dp.phase), ln.elapsed);
        return s;
    }
    const bool sup = has_suppressor(st);
    // These five values are tokens 0 to 4, so the analysed frequencies start at token 5, the base
    // of the reader's index arithmetic.
    addf(&s, "%8.2f %8.2f %6.2f %6.2f %5.1f ", double(c.f2), double(c.f1), col(p[1].level),
         col(p[0].level), ln.elapsed);
    // The reader expects result_columns(st) triples here. A different number of entries in `dps`
    // would shift every later column for it.
    for (const dp_measure& m : r.dps) addf(&s, "%7.2f %7.2f %6.1f ", col(m.level), col(m.noise), col(m.phase));
    // Only noise and phase follow for F1 and F2, since their measured levels already stand in the
    // third and fourth columns.
    addf(&s, "%7.2f %6.1f ", col(p[0].noise), col(p[0].phase));
    addf(&s, "%7.2f %6.1f ", col(p[1].noise), col(p[1].phase));
    if (sup) {
        addf(&s, "%8.2f %7.2f %7.2f %6.1f ", double(c.f3), col(p[2].level), col(p[2].noise), col(p[2].phase));
        addf(&s, "%8.2f %7.2f %7.2f %6.1f ", double(c.f4), col(p[3].level), col(p[3].noise), col(p[3].phase));
    }
    // These are the requested levels from the condition, in contrast to the measured ones printed
    // earlier in the line.
    addf(&s, "%4.0f %4.0f ", double(c.l1), double(c.l2));
    if (sup) addf(&s, "%4.0f %4.0f ", double(c.l3), double(c.l4));
    addf(&s, "%7.2f %7.2f ", col(ln.drive[0]), col(ln.drive[1]));
    if (sup) addf(&s, "%7.2f %7.2f ", col(ln.drive[2]), col(ln.drive[3]));
    if (fpl_sil && st.data_format.index != FORMAT_SFOAE) {
        for (const float* g : {ln.fpl, ln.sil, ln.rfl}) {
            addf(&s, "%7.2f %7.2f ", col(g[0]), col(g[1]));
            if (sup) addf(&s, "%7.2f %7.2f ", col(g[2]), col(g[3]));
        }
    }
    s += "\n";
    return s;
}

int write_result_line(std::FILE* f, const dp_result_line& line, const dpoae_state& st, bool fpl_sil) {
    // A null file returns here, which also keeps fflush from being called with null, where it
    // would flush every open output stream.
    if (finish(f, result_line_text(line, st, fpl_sil)) != 0) return 1;
    // Flushing after each condition hands finished results to the system while the test goes on,
    // and lets a write error show up at this line rather than at closing.
    return std::fflush(f) == 0 ? 0 : 1;
}

int write_result_separator(std::FILE* f) { return finish(f, ";\n"); }

int write_result_trailer(std::FILE* f, const dp_trailer& t) {
    std::string s;
    addf(&s, ";FileName: %s\n;Time: %d\n;Accepted: %s\n", t.file_name.c_str(), int(t.time),
         t.accepted.c_str());
    addf(&s, ";limit: %f\n", double(t.limit));
    // Without a list file the begin and end values are the record of how the conditions were
    // generated. These three lines use the key "Comment", and the reader keeps up to three such
    // lines besides the patient's own comment.
    if (!t.list_used) {
        const dp_generator& g = t.gen;
        addf(&s, ";Comment F1: %.0f/%.0f  L1: %.0f/%.0f\n", double(g.f1_begin), double(g.f1_end),
             double(g.l1_begin), double(g.l1_end));
        addf(&s, ";Comment F2: %.0f/%.0f  L2: %.0f/%.0f\n", double(g.f2_begin), double(g.f2_end),
             double(g.l2_begin), double(g.l2_end));
        addf(&s, ";Comment conditions=%d   repeat=%d\n", int(t.conditions), int(t.repeat));
    }
    if (finish(f, s) != 0) return 1;
    return std::fflush(f) == 0 ? 0 : 1;
}

// ============================================================================
// [SECTION] Reader
// ============================================================================
int result_columns(const dpoae_state& st) {
    // The count depends on the data format and dp_octave, so when a file is read both must have
    // been parsed before its first data line.
    return analysed_count(st.data_format.index, st.dp_octave.index);
}

std::string companion_name(const std::string& name, const char* extension) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot counts only after the last slash: "run.d/test" has no extension and becomes
    // "run.d/test.BIN", while "run.d/test.dat" becomes "run.d/test.bin".
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    bool lower = false;
    // The first letter of the old extension alone decides the case. A name without an extension,
    // or ending in a dot, keeps `extension` as it was passed.
    if (has_ext && dot + 1 < name.size()) lower = std::islower(static_cast<unsigned char>(name[dot + 1]));
    std::string ext = extension;
    if (lower)
        for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return stem + "." + ext;
}

namespace {

// Whitespace-separated numbers of a data line; a token that is no finite
// number reads as NaN.
std::vector<double> line_numbers(const std::string& line) {
    std::vector<double> v;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        const std::string tok = line.substr(i, j - i);
        size_t used = 0;
        const double x = settings_decimal(tok.c_str(), &used);
        // A bad token is stored as NaN and not skipped, because the columns are found by position
        // and a dropped token would shift all that follow.
        v.push_back(used > 0 && std::isfinite(x) ? x : std::nan(""));
        i = j;
    }
    return v;
}

// Makes short or damaged lines readable: an absent or NaN token gives `missing`. Levels and noise
// use the floor, while times and phases pass 0.
double at(const std::vector<double>& v, size_t i, double missing = DP_FLOOR_DB) {
    return i < v.size() && std::isfinite(v[i]) ? v[i] : missing;
}

// The values are indexes into INFO_WORDS, so both lists must keep the same order and change
// together.
enum info_key {
    I_SWEEPS, I_STIMULUS, I_CALPHASE, I_CALIBRATE, I_LIST, I_LASTNAME, I_FIRSTNAME, I_ID, I_EAR,
    I_DOB, I_COMMENT, I_FILENAME, I_DATE, I_TIME, I_ACCEPTED, I_DPFREQ, I_UNITS, I_LEVEL_UNIT,
    I_MPSENS, I_MPTRANSFER, I_THRESHOLD, I_LIMIT,
};
// The first match wins, so a word that begins with another one has to come before it, as
// CalibratePhase does before calibrate. The null entry ends the search.
const char* const INFO_WORDS[] = {
    "sweeps", "stimulus", "CalibratePhase", "calibrate", "list", "LastName", "FirstName", "ID",
    "Ear", "DOB", "Comment", "FileName", "Date", "Time", "Accepted", "DP_freq", "Units",
    "Level_Unit", "MP_sensitivity", "MP_transfer", "Threshold", "limit", nullptr,
};

std::string cut(const std::string& s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

void apply_info(const std::string& line, dp_result_file* out, bool* comment_seen) {
    std::string text = line;
    // Blanks the ";" so that the token cutter meets the key first. The line must not be empty; the
    // caller passes only lines that start with ";". `line` itself stays intact for the extra
    // comments.
    text[0] = ' ';
    size_t pos = 0;
    const std::string key = settings_cut_token(text, &pos, LIST_TOKEN_MAX);
    // The value is the rest of the line after the separator, blanks removed
    // at both ends (names and dates may hold ":").
    while (pos < text.size() && settings_is_separator(text[pos]) && text[pos] != '\n') ++pos;
    // The clamp keeps substr from throwing when the position lies past the end, as it may for a
    // key without a value.
    std::string value = text.substr(std::min(pos, text.size()));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    const size_t lead = value.find_first_not_of(" \t");
    // A value made of blanks alone becomes empty. For example, the rest "  12 34 \r\n" ends up as
    // "12 34", with the inner blank kept.
    value = lead == std::string::npos ? std::string() : value.substr(lead);
    // Stays -1 for an unknown key, which falls to the default case and is ignored.
    int k = -1;
    for (int i = 0; INFO_WORDS[i]; ++i)
        if (settings_starts_with(key, INFO_WORDS[i])) {
            k = i;
            break;
        }
    patient_record& p = out->patient;
    switch (k) {
    case I_SWEEPS: {
        size_t used = 0;
        const double x = settings_decimal(value.c_str(), &used);
        // The range is tested before the cast because converting a double that does not fit an
        // int32_t is undefined. Text without a number leaves the old value, and a fraction is cut
        // off.
        if (used && x >= 0 && x <= INT32_MAX) out->sweeps = int32_t(x);
        break;
    }
    case I_STIMULUS: out->stimulus = cut(value, 41); break;
    // Recognised only to be dropped; without this entry the line could be taken for the
    // calibration file name.
    case I_CALPHASE: break;
    case I_CALIBRATE: out->calibrate = cut(value, 39); break;
    case I_LIST: out->list = cut(value, 41); break;
    case I_LASTNAME: patient_set_field(p.last_name, sizeof p.last_name, value.c_str()); break;
    case I_FIRSTNAME: patient_set_field(p.first_name, sizeof p.first_name, value.c_str()); break;
    case I_ID: patient_set_field(p.id, sizeof p.id, value.c_str()); break;
    case I_EAR: {
        // The first letter is enough: "Right" and "r" both give "R".
        const int e = value.empty() ? 0 : std::toupper(static_cast<unsigned char>(value[0]));
        if (e == 'L' || e == 'R') p.ear = char(e);
        break;
    }
    case I_DOB: patient_set_field(p.birthdate, sizeof p.birthdate, value.c_str()); break;
    case I_COMMENT:
        // The header writes the patient's comment even when it is empty, ahead of the trailer's
        // lines, so the first "Comment" is the patient's and later ones are extras.
        if (!*comment_seen) {
            patient_set_field(p.comment, sizeof p.comment, value.c_str());
            *comment_seen = true;
        } else if (out->extra_comments.size() < 3) {
            // The key and its value, as the trailer wrote them.
            std::string shown = cut(line.substr(1), 39);
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
            out->extra_comments.push_back(shown);
        }
        break;
    case I_FILENAME: out->file_name = cut(value, 127); break;
    case I_DATE: out->date = cut(value, 39); break;
    case I_TIME: out->time = cut(value, 39); break;
    case I_ACCEPTED: out->accepted = cut(value, 39); break;
    case I_DPFREQ: out->dp_name = cut(value, 15); break;
    case I_UNITS:
    case I_LEVEL_UNIT: break;  // taken by the list keys
    case I_MPSENS: {
        size_t used = 0;
        const double x = settings_decimal(value.c_str(), &used);
        // Finiteness is tested after narrowing, since a finite double such as 1e39 is too large
        // for a float. Zero and negative sensitivities leave the old value.
        if (used && x > 0 && std::isfinite(float(x))) out->mpsn = float(x);
        break;
    }
    case I_MPTRANSFER: out->mp_transfer = cut(value, 79); break;
    case I_THRESHOLD: patient_set_field(p.threshold, sizeof p.threshold, value.c_str()); break;
    case I_LIMIT: {
        size_t used = 0;
        const double x = settings_decimal(value.c_str(), &used);
        if (used && std::isfinite(float(x))) out->limit = float(x);
        break;
    }
    default: break;
    }
}

void add_point(const std::string& line, dp_result_file* out) {
    const std::vector<double> v = line_numbers(line);
    // A point needs both frequencies. A line without them is dropped before the pending group mark
    // is used, so the mark passes to the next point that is kept.
    if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) return;
    dp_result_point pt;
    pt.f2 = float(v[0]);
    pt.f1 = float(v[1]);
    if (!std::isfinite(pt.f2) || !std::isfinite(pt.f1)) return;
    pt.l2 = float(at(v, 2));
    pt.l1 = float(at(v, 3));
    pt.time = float(at(v, 4, 0));
    const dpoae_state& st = out->st;
    // The layout comes from the state as parsed so far, so the format, octave and suppressor lines
    // must precede the data, as they do in the written header.
    if (st.data_format.index == FORMAT_NORMAL) {
        dp_measure m;
        m.level = at(v, 5);
        m.noise = at(v, 6);
        // Token 7 is the `rep` value, which is not kept, so the phase comes from token 8.
        m.phase = at(v, 8, 0);
        pt.dps.push_back(m);
    } else {
        const size_t m = size_t(result_columns(st));
        for (size_t k = 0; k < m; ++k) {
            dp_measure d;
            d.level = at(v, 5 + 3 * k);
            d.noise = at(v, 6 + 3 * k);
            d.phase = at(v, 7 + 3 * k, 0);
            pt.dps.push_back(d);
        }
        // With m = 1 the triple fills tokens 5 to 7, so F1 noise is token 8 and F2 noise token 10,
        // each followed by its phase. With a suppressor, token 12 is the F3 frequency and 13 its
        // level; token 16 is the F4 frequency and 17 its level.
        pt.noise_f1 = at(v, 5 + 3 * m);
        pt.noise_f2 = at(v, 7 + 3 * m);
        if (st.suppressor.index != SUPPRESSOR_NONE) {
            pt.level_f3 = at(v, 10 + 3 * m);
            pt.level_f4 = at(v, 14 + 3 * m);
        }
    }
    pt.group_start = out->marks.pending_group;
    // Cleared once used, so only the first point after a group mark carries it.
    out->marks.pending_group = 0;
    out->points.push_back(std::move(pt));
}

}  // namespace

// `base` must not refer to out->st, because `*out` is reset before the copy is made. A failed open
// therefore leaves no points from an earlier read.
int read_dp_result(const char* path, const dpoae_state& base, dp_result_file* out) {
    *out = dp_result_file{};
    out->st = base;
    out->st.level_unit.index = LEVEL_SPL;
    out->st.dp_octave.index = 0;
    std::FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return RESULT_E_OPEN;
    // `first` remains true only when no line could be read, and the check after the loop then
    // reports an empty file as not DPOAE.
    bool first = true, comment_seen = false;
    int status = RESULT_OK;
    std::string line;
    while (read_text_line(f, DP_RESULT_LINE_MAX, &line)) {
        if (first) {
            first = false;
            std::string tok;
            // For a blank first line this is npos, so the token loop does not run and the empty
            // token fails the signature test. Leading blanks are accepted, but ";DPOAE2" is not.
            size_t i = line.find_first_not_of(" \t\r\n");
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) tok += line[i++];
            if (tok != ";DPOAE") {
                status = RESULT_E_NOT_DPOAE;
                break;
            }
            continue;
        }
        if (!line.empty() && line[0] == ';') {
            // Both parsers see each ";" line: the first updates the test parameters and group
            // marks that add_point depends on, the second picks out the patient and information
            // fields.
            parse_list_setting(line.c_str(), &out->st, &out->marks);
            apply_info(line, out, &comment_seen);
            continue;
        }
        // Lines of 12 characters or fewer, such as blank ones, are passed over without an error.
        if (line.size() > 12) add_point(line, out);
    }
    if (first) status = RESULT_E_NOT_DPOAE;
    std::fclose(f);
    return status;
}
