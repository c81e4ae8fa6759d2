// The TEOAE data file ("TOK"): writer, the loader of the file type
// "TEOAE", the viewer with its keys, the results summary and File > Save.
//
// [SECTION] writer
// [SECTION] showing and viewing
// [SECTION] saving again
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fileio/fileio.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/patient.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "oae/teoae/teoae_file.h"
#include "oae/teoae/teoae_work.h"
#include "signal/names.h"

// ============================================================================
// [SECTION] writer
// ============================================================================
namespace {

tfile_record_info record_info(int32_t sweeps_per_set) {
    const teoae_work& w = g_teo;
    tfile_record_info info;
    info.sweeps_per_set = sweeps_per_set;
    info.level1 = info.level2 = w.atten_db;
    info.label = w.stimulus_name.c_str();
    info.description = g_patient.comment;
    info.window_start = w.win_start;
    info.window_end = w.win_end;
    // The gain field is a short: the writer saturates it (nothing reads it).
    info.gain = std::trunc(g_meter.limit_mpa / 1000 * w.ad_sens * w.mic_sens);
    info.ad_sensitivity = float(w.ad_sens);
    info.mic_sensitivity = float(w.mic_sens);
    return info;
}

}  // namespace

int teoae_writer_open(teoae_writer& w, const char* path) {
    int status = 0;
    w.f = tfile_create(path, &status);
    if (!w.f) return status ? status : TFILE_E_CREATE;
    tfile_set_record_name(*w.f, "TEOAE");
    uint8_t patient[PATIENT_BLOCK_SIZE];
    patient_to_block(g_patient, patient);
    tfile_record_setup s;
    s.records = 3;
    s.samples = g_teo.size;
    s.rate = g_teo.rate;
    s.description = std::span<const char>(reinterpret_cast<const char*>(patient), sizeof patient);
    s.stimulus_value = float(g_teo.target / g_teo.mic_sens);
    s.arg = int16_t(g_teo.mode);
    return tfile_init_records(*w.f, s);
}

int teoae_writer_reference(teoae_writer& w, std::span<const int32_t> linear) {
    if (!w.f) return TFILE_E_ARGUMENT;
    const int wsum = std::max(teoae_linear_weight_sum(teoae_mode_of(g_teo.mode)), 1);
    const int r = tfile_add_record(*w.f, wsum, linear, record_info(g_teo.sweeps));
    return r < 0 ? r : 0;
}

int teoae_writer_sums(teoae_writer& w, std::span<const int32_t> a, std::span<const int32_t> b, int pairs) {
    if (!w.f) return TFILE_E_ARGUMENT;
    for (std::span<const int32_t> s : {a, b}) {
        const int r = tfile_add_record(*w.f, pairs, s, record_info(g_teo.sweeps));
        if (r < 0) return r;
    }
    return 0;
}

int teoae_writer_finish(teoae_writer& w, const teoae_file_header& h) {
    if (!w.f) return TFILE_E_ARGUMENT;
    uint8_t* x = w.f->index.data();
    tfile_putf(x, TOK_STIMULUS, h.stimulus_pa);
    tfile_putf(x, TOK_STABILITY, h.stability);
    tfile_putf(x, TOK_LIMIT, h.limit_mpa);
    tfile_putf(x, TOK_RESIDUE, h.residue_v);
    tfile_put16(x, TOK_DURATION, h.duration_s);
    tfile_put_text(x, TOK_DATE, TOK_TEXT, h.date.c_str());
    tfile_put_text(x, TOK_SWEEPS, TOK_TEXT, h.sweeps_text.c_str());
    tfile_put_text(x, TOK_ACCEPT, TOK_TEXT, h.accept_text.c_str());
    tfile_put16(x, TOK_MODE, int16_t(h.mode));
    return tfile_write_index(*w.f);
}

int teoae_writer_close(teoae_writer& w) { return w.f ? tfile_close(w.f) : 0; }

// ============================================================================
// [SECTION] showing and viewing
// ============================================================================
int is_teoae_file(const char* path, int report) {
    const int rc = check_teoae_data_file(path, nullptr);
    if (rc == FILES_OK) return 1;
    if (report) {
        if (rc == FILES_E_OPEN) message_box(0, {"Can't open file", path});
        else message_box(0, {path, "is not a valid TEOAE token file.", "Press any key to continue."});
    }
    return 0;
}

void show_summary(int seconds, const char* date, const char* sweeps_text, const char* accept_text) {
    const pane& p = count_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
    const int b = g_screen.baseline_offset;
    int y = p.top + b;
    char name[FILE_NAME_SIZE + 2];
    const char* base = strrchr(data_file_name, '/');
    snprintf(name, sizeof name, " %s", base ? base + 1 : data_file_name);
    char t[40];
    auto line = [&](const char* text) {
        if (y <= p.bottom) text_out(p.left + 4, y, text, p.fg, p.bg);
        y += b;
    };
    line("Filename:");
    line(name);
    line("Test Date:");
    snprintf(t, sizeof t, " %s", date);
    line(t);
    line("Test Time:");
    snprintf(t, sizeof t, " %d sec", seconds);
    line(t);
    line("Accepted:");
    snprintf(t, sizeof t, " %s", sweeps_text);
    line(t);
    snprintf(t, sizeof t, " %s", accept_text);
    line(t);
    set_file_save_enabled(1);
}

namespace {

teoae_file_data g_shown;

// Shows the file; `boxes` allows message boxes.  Returns the pairs shown.
int show_path(const char* path, int boxes) {
    if (!is_teoae_file(path, boxes)) return 0;
    teoae_file_data d;
    if (teoae_read_file(path, &d) != 0) {
        if (boxes) message_box(0, {path, "is not a valid TEOAE token file.", "Press any key to continue."});
        return 0;
    }
    teoae_work& w = g_teo;
    w.rate = d.header.rate;
    w.size = d.header.size;
    w.mode = d.header.mode;
    w.ad_sens = d.ad_sens;
    w.mic_sens = d.mic_sens;
    w.target = d.header.stimulus_pa * (g_system.mp_sensitivity > 0 ? g_system.mp_sensitivity : 1.0);
    w.residue = d.header.residue_v;
    w.win_start = d.win_start;
    w.win_end = d.win_end;
    w.atten_db = d.atten_db;
    w.units = g_system.display_units.index == 0 ? 0 : 1;
    w.summed_sweeps = d.summed_sweeps;
    w.a.assign(d.a.begin(), d.a.end());
    w.b.assign(d.b.begin(), d.b.end());
    w.reference = d.reference;
    w.stimulus_name = d.stimulus_name;
    w.view_start = 0;
    w.view_len = w.size;
    patient_from_block(d.patient, &g_patient);
    set_data_file_name(path);

    show_summary(d.header.duration_s, d.header.date.c_str(), d.header.sweeps_text.c_str(),
                 d.header.accept_text.c_str());
    teoae_show_stimulus(w.reference.data(), int32_t(w.reference.size()), d.reference_sweeps,
                        w.stimulus_name.c_str());
    const pane& ip = info_pane;
    fill_rect(ip.left + 1, ip.top + 1, ip.right - 1, ip.bottom - 1, ip.bg);
    show_patient_lines();
    teoae_show_results();
    teoae_show_stability(d.header.stability);
    g_meter.pane = {meter_pane.left, meter_pane.top, meter_pane.right, meter_pane.bottom, meter_pane.fg,
                    meter_pane.bg};
    g_meter.limit_mpa = std::isfinite(d.header.limit_mpa) ? d.header.limit_mpa : METER_MIN_LIMIT;
    g_meter.level_mpa = 0;
    meter_draw();
    set_file_type(FILE_TYPE_TEOAE);
    g_shown = std::move(d);
    return g_shown.pairs;
}

void open_loader(int) { show_path(file_name, 1); }

void swap_panes() {
    std::swap(response_pane, spectrum_pane);
    plot_box = response_pane;
    for (const pane* p : {&response_pane, &spectrum_pane}) {
        fill_rect(p->left, p->top, p->right, p->bottom, p->bg);
        draw_frame(p->left, p->top, p->right, p->bottom, g_screen.roles.frame);
    }
}

}  // namespace

int show_teoae_file() { return show_path(file_name, 1); }

int show_teoae_path(const char* path) { return show_path(path, 0) > 0 ? 0 : 1; }

int view_teoae_file(const char* path) {
    if (show_path(path, 1) == 0) return 1;
    teoae_work& w = g_teo;
    const int32_t ms = std::max<int32_t>(1, int32_t(w.rate / 1000));
    for (;;) {
        const int k = get_key();
        if (k == KEY_ESC || k == KEY_BREAK || stop_requested()) break;
        if (k == KEY_TAB || k == KEY_RIGHT) {
            w.view_start = std::min(w.view_start + ms, w.size - w.view_len);
        } else if (k == KEY_SHIFT_TAB || k == KEY_LEFT) {
            w.view_start = std::max(w.view_start - ms, 0);
        } else if (k == '+') {
            w.view_len = std::max(w.view_len - ms, std::min<int32_t>(16, w.size));
        } else if (k == '-') {
            w.view_len = std::min(w.view_len + ms, w.size);
            if (w.view_start + w.view_len > w.size) w.view_start = w.size - w.view_len;
        } else if (k == KEY_F6) {
            w.split = !w.split;
        } else if (k == KEY_F7) {
            swap_panes();
        } else if (k == MOUSE_LEFT) {
            int x, y;
            mouse_position(&x, &y);
            if (y <= g_screen.row_height) break;
            const pane& s = spectrum_pane;
            if (x >= s.left && x <= s.right && y >= s.top && y <= s.bottom) swap_panes();
            else continue;
        } else {
            continue;
        }
        w.view_start = std::clamp<int32_t>(w.view_start, 0, std::max(w.size - 1, 0));
        const pane& rp = response_pane;
        fill_rect(rp.left + 1, rp.top + 1, rp.right - 1, rp.bottom - 1, rp.bg);
        teoae_show_results();
    }
    return 0;
}

void teoae_register_loaders() { set_file_loader(FILE_TYPE_TEOAE, {open_loader, show_teoae_path, view_teoae_file}); }

// ============================================================================
// [SECTION] saving again
// ============================================================================
// File > Save of a TEOAE result: the current file (a kept one, or "out.tok"
// when the result was not saved) is copied under the next automatic name
// with the current patient record in its index block, so a result can be
// kept after "Not Saved" or stored again after the patient data changed.
int teoae_save_again() {
    const char* from = current_data_file(TEOAE_WORKING_FILE);
    if (!from[0] || !is_teoae_file(from, 1)) return 1;
    std::string name;
    int counter = g_counters.teoae;
    if (auto_name("T", "TOK", &name, &counter) != 0) {
        message_box(0, {"No free TEOAE file name is left."});
        return 1;
    }
    // A regular file only, read within the largest size a tagged file can
    // have (65535 data blocks of 512 bytes, the header and the index).
    std::string bytes;
    if (fileio_read_file(from, size_t(64) << 20, &bytes) != FILEIO_OK) {
        message_box(0, {"Can't open file", from});
        return 1;
    }
    // The index block follows the N data blocks; N is checked by the open above.
    const size_t blocks = size_t(uint16_t(tfile_get16(reinterpret_cast<const uint8_t*>(bytes.data()), TFH_DATA_BLOCKS)));
    const size_t at = TFILE_BLOCK * (blocks + 1) + TOK_PATIENT;
    if (bytes.size() < at + PATIENT_BLOCK_SIZE) {
        message_box(0, {from, "is not a valid TEOAE token file.", "Press any key to continue."});
        return 1;
    }
    patient_to_block(g_patient, reinterpret_cast<uint8_t*>(bytes.data() + at));
    // Written beside the new name and renamed when complete: nothing but
    // our own temporary file is ever removed.
    if (fileio_replace_with(name.c_str(), bytes.data(), bytes.size()) != FILEIO_OK) {
        message_box(0, {"Can't write file", name.c_str()});
        return 1;
    }
    raise_counter(&g_counters.teoae, counter + 1.0);
    write_counters();
    set_data_file_name(name.c_str());
    char line[80];
    snprintf(line, sizeof line, "Saved as %s", name.c_str());
    message_box(-2000, {line});
    return 0;
}
