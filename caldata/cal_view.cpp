// Showing calibration records and the calibration viewer.
//
// [SECTION] panels
// [SECTION] spectrum of a stored response
// [SECTION] show_calibration
// [SECTION] pick, viewer and loader
#include "caldata/cal_view.h"

#include "caldata/calibration.h"
#include "caldata/mic_transfer.h"
#include "caldata/spectrum.h"
#include "fileio/fileio.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// The three hooks start out null, and each call in this file tests its hook first, so the viewer
// runs without any of them installed.
void (*g_cal_stimulus_hook)(const char* name) = nullptr;
void (*g_cal_load_view_hook)(const char* path, int sil) = nullptr;
void (*g_cal_record_view_hook)(const char* path, int record) = nullptr;

// [SECTION] panels ---------------------------------------------------------------------------

namespace {

// Zeroed at start, so each panel fails usable() and calibration_panels fills in the default until
// the shell supplies its own.
cal_view_panels g_panels{};
constexpr int WAVE_COLOUR[2] = {14, 10};

bool usable(const plot_panel& p) { return p.right > p.left && p.bottom > p.top; }

// A layout from the screen size: the text panel at the left, the responses
// at the top right and the spectra below them.
cal_view_panels default_panels() {
    // With a screen 1000 wide and 800 high and rows of 20, top is 40, split 300 and mid 420. The
    // text panel then spans columns 0 to 298, the response rows 40 to 418 and the spectrum rows
    // 420 to 799. The lower panel starts at row 230, and source[0] ends at 228 just above it.
    const int w = g_screen.screen_width, h = g_screen.screen_height;
    const int top = 2 * g_screen.row_height;
    const int split = w * 3 / 10;
    const int mid = top + (h - top) / 2;
    cal_view_panels d;
    d.text = {0, top, split - 2, h - 1, 15, 1};
    d.response = {split, top, w - 1, mid - 2, 15, 0};
    d.spectrum = {split, mid, w - 1, h - 1, 15, 0};
    d.lower = {split, (top + mid) / 2, w - 1, mid - 2, 15, 0};
    d.source[0] = {split, top, w - 1, (top + mid) / 2 - 2, 15, 0};
    d.source[1] = d.lower;
    return d;
}

// Number of responses a record of g_cal holds in memory.
int stored_responses() {
    // A record can declare more responses than the two buffers of g_cal, for example nsrc 2 and
    // nadc 2, so the product is capped at 2. Zero or negative counts give 0, and the drawing loops
    // then do nothing.
    long b = long(g_cal.nsrc) * g_cal.nadc;
    return int(std::clamp(b, 0L, 2L));
}

// Sweeps summed in a stored response, at least 1 (a record read without a
// "reps" item while none was set); the plots take an int.
int summed_sweeps() {
    // Clamped in 64 bits before narrowing, so a large product cannot wrap to a negative int.
    return int(std::clamp<int64_t>(calibration_summed_sweeps(), 1, INT32_MAX));
}

}  // namespace

void set_calibration_panels(const cal_view_panels& panels) { g_panels = panels; }

// Works on a copy and leaves g_panels alone. The defaults are computed anew at each call, so
// panels that were not supplied follow the current screen size.
cal_view_panels calibration_panels() {
    cal_view_panels d = default_panels(), p = g_panels;
    if (!usable(p.text)) p.text = d.text;
    if (!usable(p.response)) p.response = d.response;
    if (!usable(p.spectrum)) p.spectrum = d.spectrum;
    if (!usable(p.lower)) p.lower = d.lower;
    for (int i = 0; i < 2; i++)
        if (!usable(p.source[i])) p.source[i] = d.source[i];
    return p;
}

void clear_above_calibration_panels() {
    const cal_view_panels p = calibration_panels();
    // The lower and source panels do not count here; only the three panels of a full display set
    // the band's lower edge.
    const int top = std::min({p.text.top, p.response.top, p.spectrum.top});
    if (top > g_screen.row_height + 1)
        fill_rect(0, g_screen.row_height + 1, g_screen.screen_width - 1, top - 1, g_screen.roles.background);
}

// [SECTION] spectrum of a stored response -------------------------------------------------------

int calibration_spectrum(int which) {
    if (which < 0 || which >= stored_responses()) return 0;
    const std::vector<int32_t>& r = g_cal.resp[which];
    // The vector may be shorter than npts, so the smaller of the two bounds the span. A negative
    // npts counts as 0, which keeps the size_t conversion from producing a huge length.
    size_t npts = std::min(r.size(), size_t(std::max(g_cal.npts, 0)));
    // Static, so the storage behind the pointer given to set_plot_spectrum outlives this call. The
    // next call reuses it, which means only one response's spectrum is held at a time.
    static response_spectrum s;
    size_t n = response_spectrum_of_sum(std::span<const int32_t>(r.data(), npts), summed_sweeps(),
                                        g_cal.rate, g_cal.adsn, g_cal.mpsn, &s);
    if (n == 0) return 0;
    set_plot_spectrum(s.power.data(), int(n), g_cal.rate);
    return int(n);
}

// [SECTION] show_calibration ------------------------------------------------------------------

namespace {

// "name.ext" of a path, split for the "  %s%s" lines.
void split_name(const char* path, std::string* stem, std::string* ext) {
    // The directory is cut off first, so a dot in a directory name is not taken for the extension.
    // "/d.1/a.b.CAL" gives "a.b" and ".CAL"; a name without a dot is all stem, and a null path
    // gives two empty strings.
    std::string s = path ? path : "";
    size_t slash = s.find_last_of('/');
    if (slash != std::string::npos) s = s.substr(slash + 1);
    size_t dot = s.find_last_of('.');
    *stem = dot == std::string::npos ? s : s.substr(0, dot);
    *ext = dot == std::string::npos ? "" : s.substr(dot);
}

void print_info_block(const plot_panel& p, const char* path) {
    fill_rect(p.left, p.top, p.right, p.bottom, p.bg);
    std::string stem, ext, sstem, sext;
    split_name(path, &stem, &ext);
    split_name(g_cal.stmfn, &sstem, &sext);
    // Two parts of at most 40 characters plus the indent and the terminator need 83 bytes, so the
    // name lines fit in 96.
    char lines[7][96];
    std::snprintf(lines[0], sizeof lines[0], "Filename:");
    std::snprintf(lines[1], sizeof lines[1], "  %.40s%.40s", stem.c_str(), ext.c_str());
    std::snprintf(lines[2], sizeof lines[2], "Stimulus:");
    std::snprintf(lines[3], sizeof lines[3], "  %.40s%.40s", sstem.c_str(), sext.c_str());
    std::snprintf(lines[4], sizeof lines[4], "cal_swps = %d", g_cal.reps);
    std::snprintf(lines[5], sizeof lines[5], "cal_sets = %d", g_cal.sets);
    std::snprintf(lines[6], sizeof lines[6], "cal_attn = %.0f", double(g_cal.attn));
    int y = p.top + g_screen.baseline_offset;
    for (const char* line : lines) {
        text_out(p.left + g_screen.char_width / 2, y, line, p.fg, p.bg);
        y += g_screen.row_height;
    }
}

// Waveform of response i in `panel`, with its time axis.
void draw_response(int i, plot_panel panel) {
    size_t npts = std::min(g_cal.resp[i].size(), size_t(std::max(g_cal.npts, 0)));
    // The panel is passed by value, so the trace colour changes only this copy and not the shared
    // layout.
    panel.fg = WAVE_COLOUR[i];
    // g_plot.panel is about to point at a parameter of this function. It must be put back before
    // returning, or it would be left pointing at a dead object.
    plot_panel* old = g_plot.panel;
    g_plot.panel = &panel;
    g_plot.rate = g_cal.rate;
    plot_sum_waveform(summed_sweeps(), g_cal.resp[i].data(), npts, 1);
    // The axis ends at the record's duration: 2048 samples at 32000 Hz give 64 ms. A rate of 0
    // draws no axis rather than dividing by zero.
    if (g_cal.rate > 0) label_x_axis(1, "ms", 0, double(g_cal.npts) * 1000.0 / g_cal.rate);
    g_plot.panel = old;
}

// Spectrum of response i in `panel`; `overlay` keeps the previous trace.
void draw_spectrum(int i, plot_panel panel, int overlay) {
    // Has to come before plot_spectrum, since it loads the spectrum of response i into g_plot.
    // When it returns 0 nothing is drawn, so the spectrum of an earlier response is not shown in
    // its place.
    if (!calibration_spectrum(i)) return;
    plot_panel* old = g_plot.panel;
    g_plot.panel = &panel;
    // The first argument is half the sample rate in kHz: 48000 Hz gives 24.
    plot_spectrum(g_cal.rate / 2000.0, CAL_SPECTRUM_RANGE_DB, 0, WAVE_COLOUR[i], overlay);
    g_plot.panel = old;
}

// Strip j of `count` equal horizontal strips of p.
plot_panel strip(const plot_panel& p, int j, int count) {
    plot_panel s = p;
    // Integer division leaves any remaining rows unused at the bottom, and each strip gives up its
    // last row as a gap. A panel of rows 100 to 299 with count 2 gives strips 100 to 198 and 200
    // to 298.
    int h = (p.bottom - p.top + 1) / std::max(count, 1);
    s.top = p.top + j * h;
    s.bottom = s.top + h - 2;
    return s;
}

}  // namespace

void draw_calibration_response(int i, const plot_panel& response, int strips, const plot_panel& spectrum) {
    if (i < 0 || i >= stored_responses()) return;
    // Set here as well as in show_calibration, because this function can be called on its own, and
    // both the waveform and the spectrum depend on it.
    set_plot_scaling(g_cal.adsn, g_cal.mpsn);
    draw_response(i, strip(response, i, strips));
    // Response 0 starts a new spectrum plot and response 1 is laid over it, so the responses must
    // be drawn in increasing order.
    draw_spectrum(i, spectrum, i > 0);
    flush_lines();
}

void show_calibration(const char* path, int full) {
    set_plot_scaling(g_cal.adsn, g_cal.mpsn);
    cal_view_panels p = calibration_panels();
    const int count = stored_responses();
    if (full) {
        print_info_block(p.text, path);
        for (int i = 0; i < count; i++) draw_calibration_response(i, p.response, count, p.spectrum);
    } else {
        // The hook runs before the responses are drawn and receives g_cal's own buffer, not a
        // copy.
        if (g_cal_stimulus_hook) g_cal_stimulus_hook(g_cal.stmfn);
        for (int i = 0; i < count; i++) {
            draw_response(i, strip(p.lower, i, count));
        }
    }
    flush_lines();
}

// [SECTION] pick, viewer and loader -----------------------------------------------------------

namespace {

bool file_exists(const char* path) { return path && ::access(path, F_OK) == 0; }

// Without blocking on a FIFO; a directory or device is not readable here.
bool file_readable(const char* path) { return fileio_check_read(path) == FILEIO_OK; }

}  // namespace

int read_calibration_checked(const char* path, int cavity_index) {
    int r = read_calibration(path, cavity_index);
    // A missing file gets no message here; callers that want one test the path beforehand, as
    // pick_calibration_file and show_calibration_file do.
    if (r == CAL_READ_FAILED && file_exists(path))
        message_box(0, {"Not a valid DPOAE calibration file", path});
    return r;
}

int pick_calibration_file(void**) {
    // Pattern in the directory last used; a directory too long for the
    // buffer gives the pattern alone.
    std::string pattern = std::string(file_dir) + "*.CAL";
    // The comparison is >= because the terminator needs a byte too; the copy below moves size() +
    // 1 bytes.
    if (pattern.size() >= sizeof file_name) pattern = "*.CAL";
    std::memcpy(file_name, pattern.c_str(), pattern.size() + 1);
    if (pick_file(0) != 27) return 0;
    std::string path = file_name;
    if (!file_exists(path.c_str())) {
        message_box(0, {"Can't open calibration file", path.c_str()});
        return 0;
    }
    message_box(-2000, {"Reading calibration file", path.c_str()});
    if (read_calibration_checked(path.c_str(), 0) == CAL_READ_FAILED) return 0;
    show_calibration(path.c_str(), 0);
    cal_view_panels p = calibration_panels();
    // The plot scaling is already in place from show_calibration, so the source panels need only
    // the waveforms; no spectrum is drawn here.
    for (int i = 0; i < stored_responses(); i++) draw_response(i, p.source[i]);
    flush_lines();
    return 0;
}

int show_calibration_file(const char* path) {
    // Tested before reading, so an unreadable path and a readable file with unusable contents get
    // different messages. Both return 1.
    if (!path || !file_readable(path)) {
        message_box(0, {"Can't open file", path ? path : "", "Press any key to continue"});
        return 1;
    }
    if (read_calibration_checked(path, 0) == CAL_READ_FAILED) return 1;
    show_calibration(path, 1);
    return 0;
}

int view_calibration(const char* path) {
    clear_above_calibration_panels();
    if (show_calibration_file(path) != 0) return 1;
    if (g_cal_record_view_hook) g_cal_record_view_hook(path, 0);
    // Taken from the first record read and held at 1 or more, so the modulo in the key handling
    // never divides by zero.
    const int records = std::max(g_cal.ncav, 1);
    int record = 0, sil = 0;
    // F7 writes its swapped layout into g_panels, so the layout is kept here and restored on
    // leaving; the swap lasts only as long as the viewer.
    cal_view_panels saved = g_panels;
    for (;;) {
        int key = get_key();
        int mx = 0, my = 0;
        mouse_position(&mx, &my);
        // Stays at the current record unless a key changes it. A panel swap therefore reads the
        // same record again and redraws it.
        int next = record;
        if (key == KEY_ESC || key == KEY_BREAK || stop_requested()) break;
        if ((key == MOUSE_LEFT || key == MOUSE_RIGHT) && my < g_screen.row_height) break;
        cal_view_panels p = calibration_panels();
        if (key == KEY_TAB || key == KEY_RIGHT) {
            next = (record + 1) % records;
        } else if (key == KEY_LEFT || key == KEY_SHIFT_TAB) {
            // Adding records before subtracting keeps the operand from going negative: from record
            // 0 of 3, (0 + 3 - 1) % 3 is 2, the last one.
            next = (record + records - 1) % records;
        } else if (key == 'i' && records < 2) {
            // The state flips even without a hook. The continue skips the reload below, so what
            // the hook has drawn stays on the screen.
            sil = !sil;
            if (g_cal_load_view_hook) g_cal_load_view_hook(path, sil);
            continue;
        } else if (key == KEY_F7 || (key == MOUSE_LEFT && mx >= p.spectrum.left &&
                                     mx <= p.spectrum.right && my >= p.spectrum.top &&
                                     my <= p.spectrum.bottom)) {
            // p already has the defaults filled in, so the swap also works when the shell set no
            // panels. The whole of p is stored, and later calls find both panels usable.
            std::swap(p.response, p.spectrum);
            g_panels = p;
        } else {
            continue;
        }
        // g_cal holds one cavity at a time, so moving to another record means reading the file
        // again. A failure ends the viewer through the same exit as Esc, with the layout restored
        // and 0 returned.
        if (read_calibration_checked(path, next) == CAL_READ_FAILED) break;
        record = next;
        show_calibration(path, 1);
        if (g_cal_record_view_hook) g_cal_record_view_hook(path, record);
    }
    g_panels = saved;
    return 0;
}

// The result argument is not used; the file to view comes from the global file_name.
void calibration_loader(int) { view_calibration(file_name); }
