// The TEOAE data file ("TOK"): writer, reader, the loader of the file type
// "TEOAE", the viewer with its keys, the results summary and File > Save.
//
// [SECTION] writer
// [SECTION] reader
// [SECTION] showing and viewing
// [SECTION] saving again
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

// Carries a measurement between memory and disk in both directions, with g_teo as the meeting
// point. The writer calls run in the order open, reference, sums, finish, close, because the place
// of a record in the file follows from the order of the adds, and the index block is filled last.
// On the way back, show_path reads a file into a local structure, copies it into g_teo, g_patient
// and g_meter and then draws from those. The menu loader, the path loader and the key-driven
// viewer are thin wrappers around it. teoae_save_again works on the raw bytes of a file instead
// and replaces just its patient block.
tfile_record_info record_info(int32_t sweeps_per_set) {
    const teoae_work& w = g_teo;
    tfile_record_info info;
    info.sweeps_per_set = sweeps_per_set;
    info.level1 = info.level2 = w.atten_db;
    // The label is a pointer into g_teo.stimulus_name, so the returned info must be used before
    // that string changes; the callers here pass it straight to tfile_add_record.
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

// Takes size, rate, mode and target from g_teo, so teoae_setup_work must have run first. The
// target is held in volts at the microphone and is divided by volts per pascal to give the
// header's pascals. The patient block is a local array that the set-up structure points into,
// which is why tfile_init_records is called before this function returns.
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

// Must come before teoae_writer_sums, as the reader expects this record to be number 1. The linear
// combination adds up weighted sub-buffers, so it counts as weight sum x sweeps: with a weight sum
// of 6 and 20 sweeps per set the record stands for 120 sweeps. The floor of 1 keeps a mode whose
// weights add to 0 from giving a record with no sweeps.
int teoae_writer_reference(teoae_writer& w, std::span<const int32_t> linear) {
    if (!w.f) return TFILE_E_ARGUMENT;
    const int wsum = std::max(teoae_linear_weight_sum(teoae_mode_of(g_teo.mode)), 1);
    const int r = tfile_add_record(*w.f, wsum, linear, record_info(g_teo.sweeps));
    return r < 0 ? r : 0;
}

// A goes first and B second, which makes them records 2 and 3 once the reference is in. The first
// failure ends the loop, so B is not added after a failed A.
int teoae_writer_sums(teoae_writer& w, std::span<const int32_t> a, std::span<const int32_t> b, int pairs) {
    if (!w.f) return TFILE_E_ARGUMENT;
    for (std::span<const int32_t> s : {a, b}) {
        const int r = tfile_add_record(*w.f, pairs, s, record_info(g_teo.sweeps));
        if (r < 0) return r;
    }
    return 0;
}

// Fills the fields in the index block held in memory and then writes that block out once. The rate
// and size of the header are not stored here: they went into the file in teoae_writer_open, and
// the reader takes them from there.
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

// A writer whose file was not created closes as a success, so the error paths need no test of
// their own.
int teoae_writer_close(teoae_writer& w) { return w.f ? tfile_close(w.f) : 0; }

// ============================================================================
// [SECTION] reader
// ============================================================================
namespace {

// Upper bound for the sample count a file may claim, 1048576. It is tested before the sample
// vectors are sized, so a damaged count can't ask for a huge allocation.
constexpr int32_t TOK_MAX_SAMPLES = 1 << 20;

// A record's 16-bit samples as 32-bit values: x (M32 / M16), rounded.
int read_record32(tfile& f, int r, std::vector<int32_t>* out) {
    const int32_t s = tfile_samples(f);
    // The buffer is sized in whole blocks, while just the first s samples are converted; the rest
    // of the last block is padding.
    std::vector<int16_t> buf(size_t(tfile_blocks_per_record(f)) * TFILE_BLOCK_SAMPLES);
    const int rc = tfile_read_record(buf, r, f);
    if (rc < 0) return rc;
    const int32_t m32 = tfile_get32(f.record.data(), TFR_MAX32);
    const int16_t m16 = tfile_get16(f.record.data(), TFR_MAX16);
    // Both maxima come from the header of the record just read. With M32 = 80000 and M16 = 32000
    // the factor is 2.5, so a stored 101 becomes 252.5 and then 253, and -101 becomes -252. A
    // record of zeros has M16 = 0 and keeps the factor 1 rather than dividing by it.
    const double k = m16 > 0 ? double(m32) / m16 : 1.0;
    out->resize(size_t(s));
    for (int32_t i = 0; i < s; ++i) {
        const double v = std::floor(buf[size_t(i)] * k + 0.5);
        (*out)[size_t(i)] = int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
    }
    return 0;
}

}  // namespace

// Builds the result in a local structure and moves it to *out at the very end, so a caller's data
// is untouched when an error status comes back. Format number, record name, record count, sample
// count and rate are tested before the data are read.
int teoae_read_file(const char* path, teoae_file_data* out) {
    int status = 0;
    tfile_ptr f = tfile_open(path, &status);
    if (!f) return status ? status : TFILE_E_OPEN;
    if (tfile_get16(f->header.data(), TFH_FORMAT) != TEOAE_FORMAT || tfile_record_name(*f) != "TEOAE")
        return TFILE_E_COUNTS;
    const int32_t s = tfile_samples(*f);
    if (tfile_records(*f) < 3 || s < 1 || s > TOK_MAX_SAMPLES) return TFILE_E_COUNTS;
    teoae_file_data d;
    teoae_file_header& h = d.header;
    h.rate = tfile_sample_rate(*f);
    // The negated comparison also turns away a rate that is not a number, for which a plain "<= 0"
    // would be false.
    if (!(h.rate > 0) || !std::isfinite(h.rate)) return TFILE_E_COUNTS;
    h.size = s;
    const uint8_t* x = f->index.data();
    memcpy(d.patient, x + TOK_PATIENT, sizeof d.patient);
    h.stimulus_pa = tfile_getf(x, TOK_STIMULUS);
    h.stability = tfile_getf(x, TOK_STABILITY);
    h.limit_mpa = tfile_getf(x, TOK_LIMIT);
    h.residue_v = tfile_getf(x, TOK_RESIDUE);
    h.duration_s = tfile_get16(x, TOK_DURATION);
    h.date = tfile_get_text(x, TOK_DATE, TOK_TEXT);
    h.sweeps_text = tfile_get_text(x, TOK_SWEEPS, TOK_TEXT);
    h.accept_text = tfile_get_text(x, TOK_ACCEPT, TOK_TEXT);
    // The mode later selects an entry of the mode table, so a number outside the table is pulled
    // to its nearest end.
    h.mode = std::clamp<int>(tfile_get16(x, TOK_MODE), 0, TEOAE_MODES_COUNT - 1);

    // The records are read in the order 2, 3, 1 because f->record holds the header of the record
    // read last. The sweep count of the sums is picked up right after record 3, and record 1 comes
    // last so that r1 stays valid for the fields taken from it below.
    int rc = read_record32(*f, 2, &d.a);
    if (rc < 0) return rc;
    rc = read_record32(*f, 3, &d.b);
    if (rc < 0) return rc;
    d.summed_sweeps = tfile_get16(f->record.data(), TFR_SWEEPS);
    if (d.summed_sweeps < 1) return TFILE_E_COUNTS;
    rc = read_record32(*f, 1, &d.reference);
    if (rc < 0) return rc;
    const uint8_t* r1 = f->record.data();
    d.reference_sweeps = tfile_get16(r1, TFR_SWEEPS);
    if (d.reference_sweeps < 1) return TFILE_E_COUNTS;
    const float ad = tfile_getf(r1, TFR_AD_SENS), mic = tfile_getf(r1, TFR_MIC_SENS);
    // A value outside these ranges, or one that is not a number, fails a comparison and sends the
    // file to the fallback.
    if (ad > 1000 && ad < 1e9 && mic > 1e-6 && mic < 1e6) {
        d.ad_sens = ad;
        d.mic_sens = mic;
    } else {
        // Files without sensitivities: the scale ratio M32 / M16 / (sweeps x
        // AD x mic) gives the microphone for the older A/D default.
        const int32_t m32 = tfile_get32(r1, TFR_MAX32);
        const int16_t m16 = tfile_get16(r1, TFR_MAX16);
        const float scale = tfile_getf(r1, TFR_SCALE);
        d.ad_sens = 3276.7;
        // For example, M32 / M16 = 2 with 100 sweeps and a scale of 6.1e-6 gives 2 / (100 x 6.1e-6
        // x 3276.7), about 1.0. If a term is missing or the result is not positive and finite, the
        // sensitivity is 1, which keeps later divisions by it defined.
        const double v = m16 > 0 && scale > 0 && std::isfinite(scale)
                             ? double(m32) / m16 / (d.reference_sweeps * double(scale) * 3276.7)
                             : 1.0;
        d.mic_sens = v > 0 && std::isfinite(v) ? v : 1.0;
    }
    d.win_start = std::clamp<int32_t>(tfile_get16(r1, TFR_WINDOW_START), 0, s);
    d.win_end = std::clamp<int32_t>(tfile_get16(r1, TFR_WINDOW_END), 0, s);
    // The level is stored in hundredths of a decibel: 2050 reads back as 20.5 dB.
    d.atten_db = tfile_get16(r1, TFR_LEVEL1) / 100.0f;
    d.stimulus_name = tfile_get_text(r1, TFR_LABEL, TFR_LABEL_SIZE);
    const int wsum = std::max(teoae_linear_weight_sum(teoae_mode_of(h.mode)), 1);
    // Undoes the weighting of record 1 to find the sweeps of one set. With a weight sum of 6, 120
    // reference sweeps mean 20 per set, and 1000 summed sweeps are then 50 pairs. The floors of 1
    // avoid a division by zero and keep pairs at 1 or more, which show_path needs because it
    // reports failure as 0.
    const int32_t per_set = std::max<int32_t>(d.reference_sweeps / wsum, 1);
    d.pairs = std::max<int32_t>(d.summed_sweeps / per_set, 1);
    *out = std::move(d);
    return 0;
}

// ============================================================================
// [SECTION] showing and viewing
// ============================================================================
int is_teoae_file(const char* path, int report) {
    // Returns 1 for a usable file and 0 otherwise, the reverse of the status convention of the
    // reader. With report set, a file that can't be opened gets a different message from one with
    // wrong contents.
    const int rc = check_teoae_data_file(path, nullptr);
    if (rc == FILES_OK) return 1;
    if (report) {
        if (rc == FILES_E_OPEN) message_box(0, {"Can't open file", path});
        else message_box(0, {path, "is not a valid TEOAE token file.", "Press any key to continue."});
    }
    return 0;
}

// Prints data_file_name as it stands, so the callers set that name first. It also switches File >
// Save on, which makes it the point where a result becomes available for saving.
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
        // The position moves on even when a line is dropped, so text that would fall below the
        // pane is left out without disturbing the lines above.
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

// The last file shown, replaced once show_path has succeeded.
teoae_file_data g_shown;

// Shows the file; `boxes` allows message boxes.  Returns the pairs shown.
int show_path(const char* path, int boxes) {
    if (!is_teoae_file(path, boxes)) return 0;
    teoae_file_data d;
    // Reading goes into a local structure before g_teo is touched, so a file that fails here
    // leaves the result on the screen and its data as they were.
    if (teoae_read_file(path, &d) != 0) {
        if (boxes) message_box(0, {path, "is not a valid TEOAE token file.", "Press any key to continue."});
        return 0;
    }
    // The drawing functions below take no data of their own but read g_teo, g_patient and
    // data_file_name. These must therefore be filled before the first of them is called.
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
    // The sums are kept in 64 bits in g_teo, as a running measurement needs, so the 32-bit values
    // of the file are widened here.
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
    // A limit that is not finite would spoil the meter's scale, so the smallest limit takes its
    // place.
    g_meter.limit_mpa = std::isfinite(d.header.limit_mpa) ? d.header.limit_mpa : METER_MIN_LIMIT;
    g_meter.level_mpa = 0;
    meter_draw();
    set_file_type(FILE_TYPE_TEOAE);
    g_shown = std::move(d);
    return g_shown.pairs;
}

void open_loader(int) { show_path(file_name, 1); }

// Exchanges the two pane rectangles themselves, so later drawing lands in the new places without
// knowing of the swap. plot_box has to follow response_pane, and both areas are wiped and framed
// again because they may differ in size. The viewer does not swap back when it ends.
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

// Turns the count of pairs into a status, 0 for success, and shows no message boxes of its own;
// show_teoae_file returns the count itself.
int show_teoae_path(const char* path) { return show_path(path, 0) > 0 ? 0 : 1; }

// Blocks until Esc, a break, a stop request or a click in the top row. Keys change the view in
// g_teo, and the code after the key tests redraws; keys without a meaning use continue to skip
// that redraw.
int view_teoae_file(const char* path) {
    if (show_path(path, 1) == 0) return 1;
    teoae_work& w = g_teo;
    // One step is a millisecond in whole samples, 44 at 44100 Hz, and at least 1 so that the keys
    // still move at very low rates.
    const int32_t ms = std::max<int32_t>(1, int32_t(w.rate / 1000));
    for (;;) {
        const int k = get_key();
        if (k == KEY_ESC || k == KEY_BREAK || stop_requested()) break;
        if (k == KEY_TAB || k == KEY_RIGHT) {
            // The end of the view stops at the end of the buffer. While the full buffer is shown,
            // size - view_len is 0 and the view can't move until it has been shortened with '+'.
            w.view_start = std::min(w.view_start + ms, w.size - w.view_len);
        } else if (k == KEY_SHIFT_TAB || k == KEY_LEFT) {
            w.view_start = std::max(w.view_start - ms, 0);
        } else if (k == '+') {
            w.view_len = std::max(w.view_len - ms, std::min<int32_t>(16, w.size));
        } else if (k == '-') {
            w.view_len = std::min(w.view_len + ms, w.size);
            // Lengthening a view that sits at the right end would run past the buffer, so its
            // start is pulled back by the excess.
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
    // Everything is checked and copied in memory before a new name appears in the directory.
    // Returns 0 when the copy exists under its final name and 1 otherwise, including when no
    // current file is known.
    const char* from = current_data_file(TEOAE_WORKING_FILE);
    if (!from[0] || !is_teoae_file(from, 1)) return 1;
    std::string name;
    int counter = g_counters.teoae;
    if (auto_name("T", "TOK", &name, &counter) != 0) {
        message_box(0, {"No free TEOAE file name is left."});
        return 1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(from, "rb"), fclose);
    if (!in) {
        message_box(0, {"Can't open file", from});
        return 1;
    }
    std::string bytes;
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in.get())) > 0) bytes.append(buf, n);
    // The index block follows the N data blocks; N is checked by the open above.
    const size_t blocks = size_t(uint16_t(tfile_get16(reinterpret_cast<const uint8_t*>(bytes.data()), TFH_DATA_BLOCKS)));
    // Block 0 is the file header, so with N = 10 data blocks the index is block 11 and the patient
    // record starts 22 bytes into it. N is read as unsigned, since a count above 32767 would
    // otherwise turn negative.
    const size_t at = TFILE_BLOCK * (blocks + 1) + TOK_PATIENT;
    if (bytes.size() < at + PATIENT_BLOCK_SIZE) {
        message_box(0, {from, "is not a valid TEOAE token file.", "Press any key to continue."});
        return 1;
    }
    patient_to_block(g_patient, reinterpret_cast<uint8_t*>(bytes.data() + at));
    // The copy is written under a temporary name and renamed when complete, so a full disk can't
    // leave half a file under a valid data file name.
    const std::string temp = name + ".part";
    {
        std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(temp.c_str(), "wb"), fclose);
        bool ok = out && fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
        // Buffered bytes may reach the disk as late as fclose, so its result counts too. The
        // pointer is released first to keep the deleter from closing the file a second time.
        if (out) ok = fclose(out.release()) == 0 && ok;
        if (!ok || rename(temp.c_str(), name.c_str()) != 0) {
            remove(temp.c_str());
            message_box(0, {"Can't write file", name.c_str()});
            return 1;
        }
    }
    // The counter is raised after the rename has worked, so a failed save does not use up a
    // number.
    raise_counter(&g_counters.teoae, counter + 1.0);
    write_counters();
    set_data_file_name(name.c_str());
    char line[80];
    snprintf(line, sizeof line, "Saved as %s", name.c_str());
    message_box(-2000, {line});
    return 0;
}
