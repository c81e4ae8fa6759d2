// Showing DPOAE result files, the viewer, re-saving and SFOAE extraction.
//
// [SECTION] Drawing helpers
// [SECTION] The whole file
// [SECTION] One condition and the viewer keys
// [SECTION] Re-saving
// [SECTION] Menu actions and the loader table
#include "oae/dpoae/view.h"


#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "caldata/mat.h"
#include "caldata/plot.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "oae/dpoae/dpoae_test.h"
#include "oae/dpoae/response.h"
#include "oae/dpoae/response_files.h"
#include "oae/dpoae/result_file.h"
#include "oae/dpoae/sfoae.h"
#include "oae/load/load_tables.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/patient.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "signal/names.h"

namespace {

// ============================================================================
// [SECTION] Drawing helpers
// ============================================================================
bool file_exists(const std::string& path) {
    // Any path that stat can reach counts as existing, a directory as well as a file.
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

// Lines from `y` (a baseline) down a pane, cut to its width, at most to its
// bottom; the pane is cleared from y on first when `clear`.
void pane_lines(const pane& p, int y, const std::vector<std::string>& lines, bool clear) {
    // The caller passes baselines while the fill works on rows, so clearing starts one line height
    // above y; otherwise the upper part of the first line's old text would stay.
    const int b = g_screen.baseline_offset;
    if (clear) fill_rect(p.left + 1, y - b + 1, p.right - 1, p.bottom - 1, p.bg);
    int fg, bg;
    get_colours(&fg, &bg);
    const int fw = g_screen.field_width;
    // A char width of 0 would divide by zero below, so 8 stands in for it.
    const int cw = g_screen.char_width > 0 ? g_screen.char_width : 8;
    // print_at takes its limit from the global field width, hence the save here and the restore
    // after the loop. A pane 320 pixels wide with 8-pixel characters gives 320 / 8 - 1 = 39
    // characters, starting 4 pixels in; a very narrow pane still gets 1.
    g_screen.field_width = std::max(1, (p.right - p.left) / cw - 1);
    set_colours(p.fg, p.bg);
    for (const std::string& l : lines) {
        // Lines that would run past the bottom border are dropped without notice.
        if (y > p.bottom - 2) break;
        print_at(p.left + cw / 2, y, "%s", l.c_str());
        y += b;
    }
    g_screen.field_width = fw;
    set_colours(fg, bg);
}

// The two upper left panes as one text area.
pane text_area() {
    // A widened copy: top, bottom and colours come from the stimulus pane, the right edge from the
    // detail pane, and the two panes themselves keep their sizes.
    pane p = stimulus_pane;
    p.right = stimulus_detail_pane.right;
    return p;
}

// The plot code takes its own panel type. Callers keep the result in a local variable and point
// g_plot.panel at it, so they must put the old pointer back before they return.
plot_panel panel_of(const pane& p) { return {p.left, p.top, p.right, p.bottom, p.fg, p.bg}; }

// The state a viewed file starts from: the settings (grid, sweeps, nnsb and
// mode for recomputation) as a copy.
dpoae_state display_base() { return dpoae_state_from_settings(); }

// What the viewer keeps of the file it shows.
struct viewed_file {
    std::string path;
    // Filled when load_view finds a response file whose header reads well. While it is empty,
    // show_condition works from the values of the result line.
    std::string bin_path;       // "" when there is none
    dp_result_file file;
    int channels = 1;
    // Input channel read from the response file, 0 or 1; F8 toggles it when channels is at least
    // 2.
    int channel = 0;
    std::string bad_bin;        // a response file whose header was refused
    pane plot = {}, spectrum = {};  // the two panes, swapped by F7
};
// The one file on show. load_view replaces its contents as a whole after a successful read, so a
// reference to it, as the key loop holds, stays valid but then refers to the new file.
viewed_file g_view;

// ============================================================================
// [SECTION] The whole file
// ============================================================================
// The information of the file: under the patient lines of the information
// pane its name, date, time, accepted figure and sweeps; in the text area
// the companion files, calibration, DP and the extra comment lines.
void show_information(const viewed_file& v) {
    const dp_result_file& f = v.file;
    // The returned baseline is where the file's own lines begin, and pane_lines clears from there
    // down, so the patient lines above survive.
    const int y = show_patient_lines();
    const char* slash = std::strrchr(v.path.c_str(), '/');
    char sweeps[32];
    std::snprintf(sweeps, sizeof sweeps, "%d sweeps", int(f.sweeps));
    pane_lines(info_pane, y,
               {"Filename:  " + std::string(slash ? slash + 1 : v.path.c_str()),
                "Test Date:  " + f.date, "Test Time:  " + f.time + " sec",
                "Accepted:  " + f.accepted + "  " + sweeps},
               true);
    std::vector<std::string> l;
    if (!v.bin_path.empty()) {
        const char* b = std::strrchr(v.bin_path.c_str(), '/');
        l.emplace_back("Binary file:  " + std::string(b ? b + 1 : v.bin_path.c_str()));
    }
    if (!f.list.empty()) l.emplace_back("List file:  " + f.list);
    l.emplace_back("Calibration:  " + f.calibrate);
    l.emplace_back("Fd frequency:  " + f.dp_name);
    for (const std::string& c : f.extra_comments) l.push_back(c);
    const pane t = text_area();
    pane_lines(t, t.top + g_screen.baseline_offset, l, true);
}

// Converts one result line into the form result_point draws, choosing the DP of interest from the
// state rather than from the line itself.
result_values values_of(const dp_result_point& p, const dpoae_state& st) {
    result_values v;
    v.f1 = p.f1;
    v.f2 = p.f2;
    v.fd = dp_frequency(st, p.f1, p.f2);
    v.l1 = p.l1;
    v.l2 = p.l2;
    v.l3 = p.level_f3;
    // The normal format takes the first DP. Other formats take the chosen one, clamped to 0..4,
    // and fall back to the first when the line holds fewer: index 3 with two measures gives
    // dps[0]. A line with none gives a default dp_measure.
    const int interest = st.data_format.index == FORMAT_NORMAL ? 0 : std::clamp(st.dp_freq.index, 0, 4);
    const dp_measure dp = size_t(interest) < p.dps.size() ? p.dps[size_t(interest)]
                          : p.dps.empty() ? dp_measure{} : p.dps[0];
    v.level[0] = p.l1;
    // With equal primaries the second plotted level is that of f3 instead of l2.
    v.level[1] = p.f1 == p.f2 ? p.level_f3 : p.l2;
    v.level[2] = dp.level;
    v.level[3] = dp.noise;
    v.sfoae = st.data_format.index == FORMAT_SFOAE;
    return v;
}

// Draws the information first, then the points in file order through dp_plot_point. The display
// ranges come from the file's own state, not from the current settings.
void draw_whole_file(viewed_file& v) {
    const dp_result_file& f = v.file;
    show_information(v);
    plot_panel panel = panel_of(v.plot);
    plot_panel* saved = g_plot.panel;
    g_plot.panel = &panel;
    g_plot.min_ord = f.st.min_lev_ord;
    g_plot.max_ord = f.st.max_lev_ord;
    g_plot.min_abs = f.st.min_lev_abs;
    g_plot.max_abs = f.st.max_lev_abs;
    g_plot.min_oct = f.st.min_frq_oct;
    g_plot.max_oct = f.st.max_frq_oct;
    // The pane is normally cleared by the plotting of point 0. A file without points has no such
    // call, so its pane is emptied here, or the previous plot would remain.
    if (f.points.empty()) {
        fill_rect(v.plot.left + 1, v.plot.top + 1, v.plot.right - 1, v.plot.bottom - 1, v.plot.bg);
    }
    g_plot.panel = saved;
    int group_index = 0;
    // The cap keeps the count well within int, which the plot calls take.
    const int total = int(std::min<size_t>(f.points.size(), 100000));
    for (int i = 0; i < total; ++i) {
        const dp_result_point& p = f.points[size_t(i)];
        // The place in the group restarts at each group start: groups beginning at points 0 and 3
        // number five points 0, 1, 2, 0, 1.
        if (p.group_start) group_index = 0;
        dp_plot_point(p, f.st, v.plot, i, group_index++, total);
    }
    flush_lines();
}

}  // namespace

void dp_plot_point(const dp_result_point& p, const dpoae_state& st, const pane& where, int index,
                   int group_index, int total) {
    // The panel lives on this function's stack, so g_plot must not keep its address after the
    // return. The ranges set below are not restored; whoever plots next sets its own or inherits
    // these.
    plot_panel panel = panel_of(where);
    plot_panel* saved = g_plot.panel;
    g_plot.panel = &panel;
    g_plot.min_ord = st.min_lev_ord;
    g_plot.max_ord = st.max_lev_ord;
    g_plot.min_abs = st.min_lev_abs;
    g_plot.max_abs = st.max_lev_abs;
    g_plot.min_oct = st.min_frq_oct;
    g_plot.max_oct = st.max_frq_oct;
    // The last argument is true for index 0 alone, so a plot has to begin with its first condition
    // for the axes to appear before the other points.
    result_point(values_of(p, st), index, group_index, total, st.abscissa.index, index == 0);
    g_plot.panel = saved;
}

void dp_draw_spectrum(const dp_spectra& s, const pane& where, double range_khz, int mode, int colour) {
    plot_panel panel = panel_of(where);
    plot_panel* saved = g_plot.panel;
    g_plot.panel = &panel;
    set_plot_spectrum(s.power.data(), int(s.n), int(s.rate));
    // A display range of 0 or less in the settings is replaced by 80 dB.
    plot_spectrum(range_khz, g_dpoae.fft_db > 0 ? g_dpoae.fft_db : 80, 0, colour, mode);
    g_plot.panel = saved;
}

namespace {

// Reads `path` into g_view; 0, or a RESULT_ status.
int load_view(const char* path) {
    // Everything is gathered in a local object and moved into g_view at the end, so a result that
    // fails to read leaves the file on show as it was.
    viewed_file v;
    v.path = path;
    const int st = read_dp_result(path, display_base(), &v.file);
    if (st != RESULT_OK) return st;
    // The .BIN beside the file, by the result's own name when it names one.
    std::string dir;
    if (const char* slash = std::strrchr(path, '/')) dir.assign(path, size_t(slash - path + 1));
    // A result at "/data/a.dat" that names itself "b.dat" gives "/data/b.dat". A stored name with
    // a slash is ignored in favour of the path opened, which keeps the search in the result's own
    // directory.
    const std::string own = v.file.file_name.empty() || v.file.file_name.find('/') != std::string::npos
                                ? std::string(path) : dir + v.file.file_name;
    // The stored name is tried first, then the name the file has now, so a result that was renamed
    // without its response file, or together with it, still finds its data.
    for (const std::string& cand : {companion_name(own, "BIN"), companion_name(path, "BIN")}) {
        bin_header h;
        const int st = bin_read_header(cand.c_str(), &h, nullptr);
        if (st == RESP_OK) {
            v.bin_path = cand;
            v.channels = h.nic;
            // A refused first candidate no longer matters once the second one opens, so no box
            // will be shown for it.
            v.bad_bin.clear();
            break;
        }
        // A missing response file is normal and is not reported. One that opens but is refused is
        // remembered, the first of them if both are.
        if (st != RESP_E_OPEN && v.bad_bin.empty()) v.bad_bin = cand;
    }
    v.plot = response_pane;
    v.spectrum = spectrum_pane;
    // A result in FPL or SIL: the load of its calibration, beside the result.
    free_load_tables();
    // The tables of the previously viewed file were dropped just above, so a result in another
    // unit, or one whose calibration load can't be restored, is not shown with a foreign
    // correction.
    const int unit = v.file.st.level_unit.index;
    if ((unit == LEVEL_FPL || unit == LEVEL_SIL) && !v.file.calibrate.empty())
        restore_load_tables((v.file.calibrate[0] == '/' ? v.file.calibrate : dir + v.file.calibrate).c_str());
    g_view = std::move(v);
    return RESULT_OK;
}

// ============================================================================
// [SECTION] One condition and the viewer keys
// ============================================================================
void draw_spectrum(const dp_spectra& s, const pane& where, int mode, int colour) {
    // The range is half the sampling rate in kHz, held between 1 and 10: 16000 Hz gives 8, 44100
    // Hz gives 22.05 and so 10, 1000 Hz gives 0.5 and so 1.
    dp_draw_spectrum(s, where, std::max(1.0, std::min(s.rate / 2000.0, 10.0)), mode, colour);
}

// Shows condition k, counted from 0, in the text area, with its spectra if the response file has
// the record. The index is shared: record k of the response file must belong to point k of the
// result.
void show_condition(viewed_file& v, size_t k) {
    const dp_result_file& f = v.file;
    if (k >= f.points.size()) return;
    const dp_result_point& p = f.points[k];
    std::vector<std::string> lines;
    char text[96];
    std::snprintf(text, sizeof text, "condition %zu/%zu: F2/F1 = %.0f/%.0f", k + 1, f.points.size(),
                  double(p.f2), double(p.f1));
    lines.emplace_back(text);
    // Static, so the buffers are reused from one key press to the next; this relies on the drawing
    // staying on one thread.
    static dp_spectra spectra;
    dp_record_view rec;
    if (!v.bin_path.empty() &&
        read_response_record(v.bin_path.c_str(), k, v.channel, f.st, &spectra, &rec) == RESP_OK) {
        std::snprintf(text, sizeof text, "L1-L2 = %.0f-%.0f", double(rec.c.l1), double(rec.c.l2));
        lines.emplace_back(text);
        for (const std::string& l : level_lines(rec.result, rec.c, f.st)) lines.push_back(l);
        // This first spectrum must be drawn before compute_spectra gets the same object to work
        // on. It also sets the scaling over which the red one is then drawn.
        draw_spectrum(spectra, v.spectrum, 0, COLOR_WHITE);
        compute_spectra(&spectra, {}, {}, 0, 0, 0, 0, 0, false);
        draw_spectrum(spectra, v.spectrum, 1, COLOR_LIGHT_RED);
    } else {
        // No response file: the values of the result line.
        dp_condition_result r;
        r.freqs.f.push_back(dp_frequency(f.st, p.f1, p.f2));
        // level_lines gets at least one measure, a default one when the result line has no DP
        // values.
        r.dps = p.dps.empty() ? std::vector<dp_measure>{dp_measure{}} : p.dps;
        r.primaries[0] = {p.l1, p.noise_f1, 0};
        r.primaries[1] = {p.l2, p.noise_f2, 0};
        // Just the two frequencies are filled in; the other members keep their defaults.
        dp_condition c;
        c.f1 = p.f1;
        c.f2 = p.f2;
        for (const std::string& l : level_lines(r, c, f.st)) lines.push_back(l);
    }
    const pane t = text_area();
    pane_lines(t, t.top + g_screen.baseline_offset, lines, true);
    flush_lines();
}

// The border pixels count as inside.
bool inside(const pane& p, int x, int y) {
    return x >= p.left && x <= p.right && y >= p.top && y <= p.bottom;
}

}  // namespace

int is_dpoae_file(const char* path, bool report) {
    // No text is handed back, hence the null second argument; the status alone decides, and it
    // also selects which of the two boxes is shown.
    const int st = check_dpoae_text_file(path, nullptr);
    if (st == FILES_OK) return 1;
    if (report) {
        if (st == FILES_E_OPEN)
            message_box(0, {"Can't open file", path ? path : "", "Press any key to continue"});
        else
            message_box(0, {"Not a DPOAE file", ";DPOAE signature missing", "Press any key to continue"});
    }
    return 0;
}

// Both checks come before any change of the program's state, so a refused file leaves the current
// patient and data file alone. With boxes off the outcome shows in the return value alone, as the
// batch display needs.
int open_dpoae_result(const char* path, bool boxes) {
    if (!path || !is_dpoae_file(path, boxes)) return 1;
    if (load_view(path) != RESULT_OK) {
        if (boxes) message_box(0, {"Can't open file", path, "Press any key to continue"});
        return 1;
    }
    // A refused response file is a warning, not a failure: the result is still shown, from its
    // text values.
    if (boxes && !g_view.bad_bin.empty())
        message_box(0, {"Not a DPOAE response file", g_view.bad_bin.c_str(), "Press any key to continue"});
    // From here on the file counts as the current one, so a later save takes its patient lines
    // from this record and its path from the data file name.
    g_patient = g_view.file.patient;
    set_data_file_name(path);
    set_file_type(FILE_TYPE_DPOAE);
    // The last test's counts and spectrum belong to no viewed file.
    for (const pane* p : {&count_pane, &spectrum_pane})
        fill_rect(p->left + 1, p->top + 1, p->right - 1, p->bottom - 1, p->bg);
    draw_whole_file(g_view);
    set_file_save_enabled(1);
    return 0;
}

int view_dpoae_result(const char* path) {
    if (open_dpoae_result(path, true) != 0) return 1;
    viewed_file& v = g_view;
    // F7 swaps the global panes too, so that other drawing follows the viewer. They are put back
    // after the loop, which is why the key handling leaves by break and not by return.
    const pane saved_response = response_pane, saved_spectrum = spectrum_pane;
    // -1 means that the whole file is on show and no condition has been chosen yet.
    long current = -1;
    // Without points this is -1, which makes the forward step below come out negative and be
    // ignored.
    const long last = long(v.file.points.size()) - 1;
    for (;;) {
        const int key = get_key();
        int mx = 0, my = 0;
        mouse_position(&mx, &my);
        if (key == KEY_BREAK || stop_requested()) break;
        // A click in the top row belongs to the menu bar and ends the viewer.
        if ((key == MOUSE_LEFT || key == MOUSE_RIGHT) && my < g_screen.row_height) break;
        if (key == KEY_ESC) {
            draw_whole_file(v);
            break;
        }
        long next = current;
        if (key == KEY_TAB || key == '+' || (key == MOUSE_LEFT && inside(v.plot, mx, my))) {
            // Stops at the last condition without wrapping round. From the whole file, -1 + 1
            // gives the first condition.
            next = std::min(current + 1, last);
        } else if (key == '-' || key == KEY_SHIFT_TAB || (key == MOUSE_RIGHT && inside(v.plot, mx, my))) {
            // From the whole file, max(-2, 0) also gives the first condition. If the file has no
            // points, show_condition rejects the index 0.
            next = std::max(current - 1, 0L);
        } else if (key == KEY_F7 || (key == MOUSE_LEFT && inside(v.spectrum, mx, my))) {
            std::swap(v.plot, v.spectrum);
            response_pane = v.plot;
            spectrum_pane = v.spectrum;
            // Both panes have changed places, so the plot is redrawn first and the chosen
            // condition after it, since the information of the whole file overwrites the text
            // area.
            draw_whole_file(v);
            if (current >= 0) show_condition(v, size_t(current));
            continue;
        } else if (key == KEY_F8) {
            if (v.channels < 2) {
                message_box(0, {"Only one A/D channel recorded."});
                continue;
            }
            v.channel = 1 - v.channel;
            // With the whole file on show nothing is redrawn; the new channel takes effect with
            // the next condition.
            if (current >= 0) show_condition(v, size_t(current));
            continue;
        } else {
            continue;
        }
        // At either end the step changes nothing, and the response file need not be read again.
        if (next < 0 || next == current) continue;
        current = next;
        show_condition(v, size_t(current));
    }
    response_pane = saved_response;
    spectrum_pane = saved_spectrum;
    return 0;
}

// ============================================================================
// [SECTION] Re-saving
// ============================================================================
namespace {

// Tells whether a comment line is one of the patient lines that a re-save writes anew. The line
// must not be empty, since its first character is overwritten.
bool patient_key(const std::string& line) {
    size_t pos = 0;
    std::string text = line;
    // The leading ";" is blanked so that the key becomes the first token.
    text[0] = ' ';
    const std::string key = settings_cut_token(text, &pos, LIST_TOKEN_MAX);
    for (const char* k : {"LastName", "FirstName", "Ear", "ID", "Comment", "DOB", "Threshold"})
        if (key.size() == std::strlen(k) && settings_starts_with(key, k)) return true;
    return false;
}

}  // namespace

// Builds the complete new text in memory before the target is touched. Source and target may
// therefore be the same file, and a read error costs nothing.
int resave_result_file(const char* source, const char* target, const std::string& target_name,
                       const patient_record& p) {
    if (!source || !target || check_dpoae_text_file(source, nullptr) != FILES_OK) return 1;
    std::FILE* in = std::fopen(source, "r");
    if (!in) return 1;
    std::string out;
    char buf[DP_RESULT_LINE_MAX + 2];
    bool first = true;
    char text[256];
    while (std::fgets(buf, sizeof buf, in)) {
        std::string line(buf);
        // The first line carries the signature and must stay first. The new patient lines follow
        // it directly, and the old ones are dropped wherever they occur further down.
        if (first) {
            first = false;
            out += line;
            // A file consisting of one unterminated line would otherwise run into the first
            // patient line.
            if (line.empty() || line.back() != '\n') out += "\n";
            std::snprintf(text, sizeof text, ";LastName:  %s\n;FirstName: %s\n", p.last_name, p.first_name);
            out += text;
            // The ear is right-aligned to five characters, so "Left" gets a leading space; an ear
            // other than R or L is written as "?".
            std::snprintf(text, sizeof text, ";Ear: %5s\n;ID: %s\n",
                          p.ear == 'R' ? "Right" : p.ear == 'L' ? "Left" : "?", p.id);
            out += text;
            std::snprintf(text, sizeof text, ";DoB: %s\n;Threshold: %s\n", p.birthdate, p.threshold);
            out += text;
            std::snprintf(text, sizeof text, ";Comment: %s\n", p.comment);
            out += text;
            continue;
        }
        if (line[0] == ';' && patient_key(line)) continue;
        if (settings_starts_with(line, ";FileName:")) {
            out += ";FileName: " + target_name + "\n";
            continue;
        }
        out += line;
    }
    // The error flag has to be read before fclose. Without it a read that broke off early would
    // look like the end of the file, and a shortened result would replace the full one.
    const bool read_ok = !std::ferror(in);
    std::fclose(in);
    if (!read_ok) return 1;
    mat_replacement r;
    // The three steps run in order and stop at the first failure, so the commit is reached only
    // with the whole text written.
    if (mat_replace_begin(&r, target, false) != MAT_OK ||
        mat_write_bytes(r.file.fd, out.data(), out.size()) != MAT_OK || mat_replace_commit(&r) != MAT_OK)
        return 2;
    return 0;
}

int resave_result() {
    // An unsaved result lives in "out.dat" in the working directory and needs a new name; a named
    // one is rewritten in place.
    const bool not_saved = std::strcmp(data_file_name, DATA_NOT_SAVED) == 0;
    if (!not_saved && data_file_name[0] == 0) return 1;
    std::string source = not_saved ? "out.dat" : data_file_name;
    std::string target = source;
    // A working copy: the global counter is raised only after the result has been written, so a
    // failed save uses up no number.
    int counter = g_counters.dpoae;
    if (not_saved) {
        if (auto_name("D", "DAT", &target, &counter) != 0) {
            message_box(0, {"Can't open file", target.c_str(), "Press any key to continue"});
            return 1;
        }
    }
    const char* slash = std::strrchr(target.c_str(), '/');
    const std::string name = slash ? slash + 1 : target;
    const int st = resave_result_file(source.c_str(), target.c_str(), name, g_patient);
    if (st == 1) {
        // Called for its box, which gives the reason when the source can't be opened or lacks the
        // signature.
        is_dpoae_file(source.c_str(), true);
        return 1;
    }
    if (st == 2) {
        message_box(0, {"Can't open file", target.c_str(), "Press any key to continue"});
        return 1;
    }
    if (not_saved) {
        // The working files now live under the new name.
        const std::string bin_from = "out.bin", bin_to = companion_name(target, "BIN");
        // The response file follows once the result is in place. If the rename fails the save
        // still counts, and "out.bin" keeps its old name.
        if (file_exists(bin_from) && ::rename(bin_from.c_str(), bin_to.c_str()) != 0)
            message_box(0, {"Can't open file", bin_to.c_str(), "Press any key to continue"});
        ::unlink(source.c_str());
        // One past the number just used: a save under number 12 leaves 13 for the next.
        raise_counter(&g_counters.dpoae, counter + 1);
        write_counters();
    }
    message_box(-1500, {"DPOAE file saved as", target.c_str()});
    // Opening the saved file makes its new name the current data file, so the next save goes to it
    // in place.
    open_dpoae_result(target.c_str(), true);
    return 0;
}

// ============================================================================
// [SECTION] Menu actions and the loader table
// ============================================================================
int sfoae_menu_action() {
    const std::string input = current_data_file("out.dat");
    const std::string output = sfoae_output_name(input);
    // This text is shown when there is no input or output name, because the extraction, which can
    // replace it, is then not called.
    std::string reason = "Not a DPOAE file.";
    dpoae_state st = dpoae_state_from_settings();
    if (!input.empty() && !output.empty() && sfoae_from_result(input.c_str(), output.c_str(), st, &reason)) {
        // The output becomes the selected file as well as the one displayed.
        std::snprintf(file_name, sizeof file_name, "%s", output.c_str());
        open_dpoae_result(output.c_str(), true);
    } else {
        message_box(0, {"Extract SFOAE:", input.c_str(), reason.c_str()});
    }
    return MENU_CLOSE_KEY;
}

namespace {

// The loader's argument is unused; the path comes from the global file_name, which must be set
// before the call.
void open_loader(int) { view_dpoae_result(file_name); }
int show_in_batch(const char* path) { return open_dpoae_result(path, false); }

// File > Open of a sweep file: checked, remembered as the play-back source,
// and the DPOAE input mode set to "PLAY BACK" for the next test.
void open_sweep_file(int) {
    swp_reader r;
    // The file is opened just for its status and closed again either way; playing it back is left
    // to the next test.
    const int st = swp_open(&r, file_name);
    swp_close(&r);
    if (st != RESP_OK) {
        message_box(0, {st == RESP_E_OPEN ? "Can't open file" : "Not a valid sweep file", file_name,
                        "Press any key to continue"});
        return;
    }
    dpoae_set_playback_file(file_name);
    // Unlike a viewed result, this changes the settings themselves, so the choice lasts beyond the
    // display.
    g_dpoae.input_mode.index = 2;
    set_file_type(FILE_TYPE_DPSWP);
    message_box(0, {"Sweep file for play-back:", file_name, "Input Mode = PLAY BACK (Test > DPOAE)"});
}

}  // namespace

void dpoae_register_loaders() {
    // The open and view entries run the key loop, the batch entry draws and returns at once. Sweep
    // files have neither a batch nor a view entry.
    set_file_loader(FILE_TYPE_DPOAE, {open_loader, show_in_batch, view_dpoae_result});
    set_file_loader(FILE_TYPE_DPSWP, {open_sweep_file, nullptr, nullptr});
}
