// Test > DPOAE: set-up, calibration, the condition loop with the sweep-set
// loop on the engine, the result files and the save question.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "caldata/mic_transfer.h"
#include "caldata/plot.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "fileio/fileio.h"
#include "framework/host.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "oae/checkfit/checkfit.h"
#include "oae/dpoae/acquire.h"
#include "oae/dpoae/analysis.h"
#include "oae/dpoae/calibrate.h"
#include "oae/dpoae/dpoae_test.h"
#include "oae/dpoae/list_dialogs.h"
#include "oae/dpoae/response_files.h"
#include "oae/dpoae/result_file.h"
#include "oae/dpoae/stimulus.h"
#include "oae/load/load_tables.h"
#include "oae/dpoae/view.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/patient.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "signal/fft.h"
#include "signal/filter.h"
#include "signal/names.h"

namespace {

constexpr const char* WORK_DAT = "out.dat";
constexpr const char* WORK_BIN = "out.bin";
constexpr const char* WORK_SWP = "out.swp";

enum : int { MODE_REAL_TIME = 0, MODE_RECORD = 1, MODE_PLAY_BACK = 2 };

// The sweep file of a test: written in record mode, read in play-back.
struct sweep_file {
    swp_writer out;
    bool want_record = false; // record mode: out.swp is created once the list is final
    bool recording = false;   // out is open and has not failed
    bool written = false;     // out was created (renamed when the result is kept)
    swp_reader in;
    bool playing = false;
    std::string name;         // the file played back
};

std::string g_playback_file = WORK_SWP;

// A failed sweep-file write: said once, the recording ends there (the file
// keeps what was written and is not renamed).
void recording_failed(sweep_file& sf) {
    if (!sf.recording) return;
    sf.recording = false;
    sf.written = false;
    swp_close(&sf.out);
    message_box(0, {"Can't write the sweep file", WORK_SWP, "The test goes on without it."});
}

void clear_pane(const pane& p) { fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg); }

void clear_panel() { clear_pane(count_pane); }

// Line `row` of the count pane (the right-hand panel).
void panel_row(int row, const char* text) { dp_pane_row(count_pane, row, text); }

// The panel's rows: 0-2 the keys, then "Sweep Sets", "Remaining", the
// remaining sets, "Accepted", the buffer counts and "S/N=..." in the last of
// the nine rows the pane holds.
constexpr int PANEL_REMAINING = 5;

// The F1-adjust panel in the meter's place: "Adjust F1" and the offsets.
void adjust_panel(const dp_work& w) {
    const pane& p = meter_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
    char text[40];
    snprintf(text, sizeof text, "%.f < %.0f", w.level_offset, w.phase_offset);
    text_out(p.left + 4, p.top + g_screen.baseline_offset, "Adjust F1", p.fg, p.bg);
    text_out(p.left + 4, p.top + 2 * g_screen.baseline_offset, text, p.fg, p.bg);
}

// The two calibration responses (the sums of source 1 and 2 as measured or
// loaded) in the two upper left panes, each scaled to its own peak.
void draw_calibration_responses(const dp_work& w) {
    const pane* panes[2] = {&stimulus_pane, &stimulus_detail_pane};
    plot_panel* saved = g_plot.panel;
    set_plot_scaling(w.adsn, w.mpsn);
    const int sweeps = std::max(1, 2 * g_cal.reps * g_cal.sets);
    for (int s = 0; s < 2; ++s) {
        const pane& p = *panes[s];
        plot_panel panel = {p.left, p.top, p.right, p.bottom, p.fg, p.bg};
        g_plot.panel = &panel;
        const std::vector<int32_t>& r = g_cal.resp[s];
        plot_sum_waveform(sweeps, r.data(), std::min(r.size(), size_t(std::max(w.npts, 0))), 1);
    }
    g_plot.panel = saved;
    flush_lines();
}

// Per condition: what the keys and the display need.
struct cond_ctx {
    dp_work* w = nullptr;
    engine_source src;
    int aborted = 0;
    int32_t sets_target = 0;
    dp_condition c;
    double spectrum_khz = 8;   // range of the spectrum pane
    dp_spectra spectra;        // the sums' spectra, drawn after each accepted set
    sweep_file* sf = nullptr;
    // Play-back: the set read ahead (B is handed out after A), sets read,
    // and how the condition's buffers ended.
    std::vector<int32_t> play_a, play_b;
    int play_half = 0;
    int32_t sets_read = 0;
    int play_end = RESP_OK;    // RESP_SYNC, or the read failure
};

// Record mode: each buffer from the engine is appended to the sweep file.
int record_next_buffer(void* ctx, std::span<int32_t> b) {
    cond_ctx& x = *static_cast<cond_ctx*>(ctx);
    const int got = engine_next_buffer(&x.src, b);
    if (got == ACQ_BUFFER && x.sf->recording &&
        swp_write_buffer(&x.sf->out, std::span<const int32_t>(b).first(x.sf->out.buffer_values)) != RESP_OK)
        recording_failed(*x.sf);
    return got;
}

// Record mode: a rejected set is stepped back over, so the file holds the
// accepted sets only.
void record_set_rejected(void* ctx) {
    cond_ctx& x = *static_cast<cond_ctx*>(ctx);
    if (x.sf->recording && swp_step_back(&x.sf->out, 2) != RESP_OK) recording_failed(*x.sf);
}

// Play-back: buffers from the sweep file, a set at a time; the condition's
// sync word (or the end of the file) ends them.
int playback_next_buffer(void* ctx, std::span<int32_t> b) {
    cond_ctx& x = *static_cast<cond_ctx*>(ctx);
    if (x.play_half == 0) {
        const int st = swp_read_set(&x.sf->in, x.sets_read, &x.play_a, &x.play_b);
        if (st != RESP_OK) {
            x.play_end = st;
            return ACQ_END;
        }
        if (x.play_a.size() > b.size() || x.play_b.size() > b.size()) {
            x.play_end = RESP_E_ARGUMENT;
            return ACQ_END;
        }
        x.sets_read++;
        std::copy(x.play_a.begin(), x.play_a.end(), b.begin());
        x.play_half = 1;
    } else {
        std::copy(x.play_b.begin(), x.play_b.end(), b.begin());
        x.play_half = 0;
    }
    return ACQ_BUFFER;
}

// The sum spectrum (A+B)/2 in white and the difference (A-B)/2 in red over it.
void draw_sum_spectra(cond_ctx& x, const acq_result& r) {
    const dp_work& w = *x.w;
    const size_t n = size_t(w.npts);
    if (r.sum_a.size() < n || r.sum_b.size() < n) return;
    if (compute_spectra(&x.spectra, std::span<const int32_t>(r.sum_a).first(n),
                        std::span<const int32_t>(r.sum_b).first(n), r.accepted_sets, w.sweeps, w.rate,
                        float(w.adsn), float(w.mpsn), true) == 0)
        return;
    dp_draw_spectrum(x.spectra, spectrum_pane, x.spectrum_khz, 0, COLOR_WHITE);
    compute_spectra(&x.spectra, {}, {}, 0, 0, 0, 0, 0, false);
    dp_draw_spectrum(x.spectra, spectrum_pane, x.spectrum_khz, 1, COLOR_LIGHT_RED);
}

void on_set(void* ctx, const acq_result& r, int accepted) {
    cond_ctx& x = *static_cast<cond_ctx*>(ctx);
    char text[40];
    snprintf(text, sizeof text, "%5d", int(x.sets_target - r.accepted_sets));
    panel_row(PANEL_REMAINING, text);
    snprintf(text, sizeof text, "%d / %d", int(2 * r.accepted_sets), int(r.buffers));
    panel_row(PANEL_REMAINING + 2, text);
    if (!x.w->adjusting) meter_draw();
    if (accepted) draw_sum_spectra(x, r);
    if (r.accepted_sets > 0) {
        snprintf(text, sizeof text, "S/N=%.0f/%.0f  ", r.s_db, r.n_db);
        panel_row(PANEL_REMAINING + 3, text);
    }
    flush_lines();
}

// Re-synthesises F1 after an adjust key and restarts the output.
void apply_f1_adjust(cond_ctx& x) {
    dp_work& w = *x.w;
    stim_condition sc;
    sc.f1 = x.c.f1;
    sc.l1 = x.c.l1;
    sc.phase1 = x.c.phase1;
    sc.f1_level_offset = w.level_offset;
    sc.f1_phase_offset = w.phase_offset;
    stim_drive d;
    d.db[0] = build_f1_adjusted(sc, &d.shortfall_db[0]);
    dp_show_stimulus_limits(d);
    std::copy(g_synth[1].x.begin(), g_synth[1].x.end(), engine.stim_wide.begin());
    engine.stimulus_length = w.npts;
    send_stimulus(1, 1, true, 1.0f);
    w.applied_level = w.level_offset;
    w.applied_phase = w.phase_offset;
    adjust_panel(w);
}

int on_keys(void* ctx, acq_params& p, acq_result&) {
    cond_ctx& x = *static_cast<cond_ctx*>(ctx);
    dp_work& w = *x.w;
    int result = ACQ_GO_ON;
    if (stop_requested()) {
        x.aborted = 1;
        return ACQ_ABORT;
    }
    while (poll_key()) {
        const int k = get_key();
        if (k == KEY_ESC || k == KEY_BREAK) {
            x.aborted = 1;
            return ACQ_ABORT;
        }
        // Next, back and re-calibration in real time only: a sweep file
        // holds the conditions in list order under one calibration.
        const bool live = w.input_mode == MODE_REAL_TIME && w.run_state > 0;
        if (live && (k == 'N' || k == 'n')) result = ACQ_STOP;
        else if (live && (k == 'B' || k == 'b')) {
            w.run_state = -1;
            result = ACQ_STOP;
        } else if (live && k == KEY_F2) {
            w.run_state = -2;
            result = ACQ_STOP;
        } else if (k == MOUSE_LEFT) {
            int mx = 0, my = 0;
            mouse_position(&mx, &my);
            if (mx >= count_pane.left && mx <= count_pane.right) {
                const int line = (my - count_pane.top) / std::max(1, g_screen.baseline_offset);
                if (line == 1) result = ACQ_STOP;
                else if (line == 2) {
                    x.aborted = 1;
                    return ACQ_ABORT;
                }
            }
        } else if (w.adjusting) {
            const int a = adjust_key(w, k);
            if (a == 1) apply_f1_adjust(x);
            if (a == 2) {
                adjust_help(0);
                p.reject_all = 0;
                draw_meter_pane();   // "Artifact" and "Limit" back in the adjust panel's place
                meter_draw();
            }
        } else if (!p.no_reject) {
            meter_limit_key(k);
        }
    }
    return result;
}

// Builds and loads both sources for condition c; the drive levels.  In
// play-back the stimulus is built but not loaded: the drive levels are
// those of the amplitudes a live test plays, a request limited to the
// headroom included (a request alone would give a level never played).
stim_drive load_condition(dp_work& w, const dp_condition& c) {
    stim_condition sc;
    sc.f1 = c.f1;
    sc.f2 = c.f2;
    sc.f3 = c.f3;
    sc.f4 = c.f4;
    sc.l1 = c.l1;
    sc.l2 = c.l2;
    sc.l3 = c.l3;
    sc.l4 = c.l4;
    sc.phase1 = c.phase1;
    sc.dp_octave = w.st.dp_octave.index;
    sc.suppressor = w.st.suppressor.index;
    sc.mod_cycles = w.st.mod_cycles;
    sc.mod_percent = w.st.mod_percent;
    sc.f1_level_offset = w.adjusting ? w.level_offset : 0;
    sc.f1_phase_offset = w.adjusting ? w.phase_offset : 0;
    const stim_drive d = build_condition_stimulus(sc, 1);
    if (w.input_mode == MODE_PLAY_BACK) return d;
    engine.stimulus_length = w.npts;
    for (int s = 0; s < 2; ++s) {
        std::copy(g_synth[size_t(s)].x.begin(), g_synth[size_t(s)].x.end(), engine.stim_wide.begin());
        send_stimulus(s, 1, true, 1.0f);
    }
    return d;
}

std::string date_of_name(const std::string& name) {
    // "%02d%c%02d...": year, month letter, day.
    static const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (name.size() < 5) return "";
    const int m = name[2] - 'A';
    if (m < 0 || m > 11) return "";
    return name.substr(3, 2) + "-" + MONTHS[m] + "-" + name.substr(0, 2);
}

// Renames `from` to `to` only when `to` is free (in one step); 0 when done.
int rename_free(const char* from, const char* to) { return fileio_keep(from, to) == FILEIO_OK ? 0 : 1; }

int run_conditions(dp_work& w, sweep_file& sf) {
    condition_list list;
    if (w.input_mode == MODE_PLAY_BACK) {
        // The list the recording used, by the name the sweep file holds.
        std::string name;
        if (swp_read_list_name(&sf.in, &name) != RESP_OK || name.empty()) {
            message_box(0, {"The sweep file names no condition list", sf.name.c_str(), "DPOAE test aborted!"});
            return 0;
        }
        if (select_condition_list_named(name.c_str(), &w.st, &list) <= 0 || list.items.empty()) {
            free_condition_list(&list);
            return 0;
        }
    } else if (select_condition_list(&w.st, &list) <= 0 || list.items.empty()) {
        free_condition_list(&list);
        return 0;
    }
    // Input channels: the settings' or the list's "NIC" (play-back: the
    // file's).  The engine's response buffers are laid out for them; input 1
    // is analysed, both go to the response and sweep files.
    const int nic = w.input_mode == MODE_PLAY_BACK ? sf.in.header.nic : (w.st.nic == 2 ? 2 : 1);
    w.st.nic = nic;
    if (w.input_mode != MODE_PLAY_BACK &&
        (engine_set_response_channels(nic) != 0 || w.npts > engine.max_samples)) {
        char line[80];
        snprintf(line, sizeof line, "%d input channels with buffers of %d samples", nic, int(w.npts));
        message_box(0, {"The engine memory cannot hold", line, "DPOAE test aborted!"});
        free_condition_list(&list);
        return 0;
    }
    if (sf.want_record) {
        swp_header h;
        h.npts = uint16_t(w.npts);
        h.sweeps = uint16_t(std::clamp<int32_t>(w.st.sweeps, 1, 65535));
        h.rate = w.rate;
        h.nic = uint16_t(nic);
        h.mpsn = float(w.mpsn);
        h.adsn = float(w.adsn);
        h.calibration = w.cal_name;
        if (swp_create(&sf.out, WORK_SWP, h) != RESP_OK) {
            message_box(0, {"Can't open .SWP for writing", WORK_SWP, "DPOAE test aborted!"});
            free_condition_list(&list);
            return 0;
        }
        sf.recording = sf.written = true;
    }
    clear_sl_memory();
    // A list may have changed the unit; FPL and SIL convert the transfers.
    g_stim.unit = w.st.level_unit.index;
    const bool load_units = w.st.level_unit.index == LEVEL_FPL || w.st.level_unit.index == LEVEL_SIL;
    std::string ths_used;
    int fpl_sil = 0;
    if (load_units) {
        fpl_sil = prepare_fpl_sil_levels(w.cal_name.c_str(), w.st.level_unit.index == LEVEL_SIL, &ths_used);
        if (fpl_sil == 0) {
            message_box(0, {"DPOAE test aborted!", "Press any key to continue"});
            free_condition_list(&list);
            return 0;
        }
    }
    w.adjusting = w.st.adjust_f1.index == 1 && w.st.dp_octave.index == 0;
    w.level_offset = w.phase_offset = w.applied_level = w.applied_phase = 0;
    w.sweeps = std::max<int32_t>(w.st.sweeps, 1);
    if (w.input_mode == MODE_PLAY_BACK) {
        uint16_t npts = 0, sweeps = 0;
        if (swp_read_test(&sf.in, &npts, &sweeps) != RESP_OK || npts != w.npts || sweeps < 1) {
            message_box(0, {"The sweep file's test header does not match", sf.name.c_str(), "DPOAE test aborted!"});
            free_condition_list(&list);
            return 0;
        }
        w.sweeps = sweeps;
        w.adjusting = 0;
    } else if (sf.recording) {
        // The list name goes in only now that the list is final.
        if (swp_write_list_name(&sf.out, list.name.c_str()) != RESP_OK ||
            swp_write_test(&sf.out, uint16_t(w.npts), uint16_t(std::min<int32_t>(w.sweeps, 65535))) != RESP_OK)
            recording_failed(sf);
    }

    std::FILE* dat = std::fopen(WORK_DAT, "w");
    if (!dat) {
        message_box(0, {"Can't open .DAT for writing", WORK_DAT, "DPOAE test aborted!", "Press any key to continue"});
        free_condition_list(&list);
        return 0;
    }
    bin_writer bin;
    bool bin_open = false;
    if (w.st.save_binary.index == 1) {
        bin_header h;
        // Field 0: repeat x conditions (the records planned), 16 bits.
        h.records = uint16_t(std::min<int64_t>(int64_t(std::max<int32_t>(w.st.repeat, 1)) *
                                                   int64_t(list.items.size()), 65535));
        h.npts = uint16_t(w.npts);
        h.rate = float(w.rate);
        h.inv_adsn = float(1 / w.adsn);
        h.inv_mpsn = float(1 / w.mpsn);
        h.sweeps = uint16_t(std::min<int32_t>(w.sweeps, 65535));
        h.nic = uint16_t(nic);
        if (bin_create(&bin, WORK_BIN, h) == RESP_OK) bin_open = true;
        else if (message_box(1, {"Can't open .BIN for writing", WORK_BIN, "Abort DPOAE test ?"}) == 1) {
            std::fclose(dat);
            free_condition_list(&list);
            return 0;
        }
    }
    std::string result_name;
    int counter = g_counters.dpoae;
    if (auto_name("D", "DAT", &result_name, &counter) != 0) result_name = "out.dat";
    dp_test_info info;
    info.patient = g_patient;
    info.date = date_of_name(result_name);
    info.sweeps = w.sweeps;
    info.list = list.name;
    info.stimulus = g_dpoae.calibrate;
    info.calibrate = w.cal_name;
    info.items = int32_t(list.items.size());
    info.calibrate_phase = g_dpoae.calibrate_phase != 0;
    info.mpsn = float(w.mpsn);
    info.mp_transfer = g_system.mp_transfer;
    info.ths_file = ths_used;
    info.fpl_sil = fpl_sil > 0;
    write_result_header(dat, info, w.st);

    clear_pane(info_pane);
    clear_pane(response_pane);
    clear_pane(spectrum_pane);
    if (w.adjusting) {
        adjust_panel(w);
        adjust_help(1);
    } else {
        meter_draw();
    }
    // The result plot: one point per condition and pass, joined within groups.
    const int plot_total = int(std::min<int64_t>(int64_t(list.items.size()) * std::max<int32_t>(w.st.repeat, 1),
                                                 100000));
    int plot_index = 0, plot_group = 0;
    std::vector<std::pair<dp_result_point, int>> plotted;   // each point with its index in its group
    const int64_t started = screen_clock_ms();
    int64_t last = started;
    int64_t accepted_buffers = 0, total_buffers = 0;
    int clipped_conditions = 0, measured_conditions = 0;
    bool aborted = false, bin_failed = false, ended = false;
    const int32_t ramp = std::clamp<int32_t>(int32_t(std::lround(w.rate * g_dpoae.ramp / 1000)), 16, w.npts);
    w.run_state = 1;
    dp_spectra spectra;
    for (int32_t pass = 1; pass <= std::max<int32_t>(w.st.repeat, 1) && !aborted && !ended; ++pass) {
        list.cursor = 0;
        while (list.cursor < list.items.size() && !aborted && !ended) {
            const dp_condition c = list.items[list.cursor];
            if (c.group_start && list.items.size() >= 2) {
                write_result_separator(dat);
                plot_group = 0;
            }
            if (!condition_valid(w, c)) {
                list.cursor++;
                continue;
            }
            const double hpf = g_dpoae.hpf_type.index == 1 ? 0.5 * c.f2 : g_dpoae.hpf_freq;
            cond_ctx x;
            x.w = &w;
            x.sf = &sf;
            x.c = c;
            x.sets_target = dp_sets_target(c.t, w.rate, w.npts, w.sweeps);
            x.spectrum_khz = g_dpoae.spec_freq_range.index == 1 ? std::trunc(1 + 0.0012 * c.f2)
                                                                 : std::max<double>(g_dpoae.fft_khz, 1);
            const stim_drive drive = load_condition(w, c);
            dp_info_row(0, "-> F1,F2=%.0f,%.0f  L1,L2=%.0f,%.0f   ", double(c.f1), double(c.f2), double(c.l1),
                       double(c.l2));
            dp_show_stimulus_limits(drive);
            panel_row(0, "-> or <- keys");
            panel_row(1, "(N)ext, (B)ack");
            panel_row(2, "Esc to stop");
            panel_row(PANEL_REMAINING - 2, "Sweep Sets");
            panel_row(PANEL_REMAINING - 1, "Remaining");
            char text[40];
            snprintf(text, sizeof text, "%5d (%2d)", int(x.sets_target), int(w.sweeps));
            panel_row(PANEL_REMAINING, text);
            panel_row(PANEL_REMAINING + 1, "Accepted");
            flush_lines();

            x.src.npts = w.npts;
            x.src.nic = nic;
            x.src.sweeps = w.sweeps;
            x.src.skip = std::max<int32_t>(g_dpoae.skips, 0);
            x.src.ramp = ramp;
            x.src.rate = w.rate;
            // Continuous averaging: one run of 10 x sets x sweeps sweeps
            // (started again should it end first), a buffer per `sweeps`.
            if (g_dpoae.cont_av)
                x.src.run_sweeps = int32_t(std::clamp<int64_t>(10 * int64_t(x.sets_target) * w.sweeps,
                                                               w.sweeps, int64_t(1) << 24));
            acq_params p;
            p.npts = w.npts;
            p.nic = nic;
            p.sweeps = w.sweeps;
            p.sets_target = x.sets_target;
            p.rate = w.rate;
            p.adsn = w.adsn;
            p.mpsn = w.mpsn;
            p.hpf_hz = hpf;
            p.reject_all = w.adjusting;
            // Record mode measures every condition for its whole time, so
            // that play-back reproduces the same sets; play-back accepts
            // every set the file holds and ends at its sync word.
            p.early_stop = w.input_mode == MODE_REAL_TIME;
            p.no_reject = w.input_mode == MODE_PLAY_BACK;
            if (w.input_mode == MODE_PLAY_BACK) p.sets_target = INT32_MAX;
            p.f_interest = dp_frequency(w.st, c.f1, c.f2);
            p.spacing = c.f2 - c.f1;
            if (w.st.data_format.index == FORMAT_SFOAE) {
                const double fm = double(w.st.mod_cycles) * w.rate / w.npts;
                p.f_interest = c.f2 - fm;
                p.spacing = fm;
            }
            p.noise_target = c.noise;
            p.snr_target = c.snr;
            p.nfsb = w.input_mode == MODE_PLAY_BACK ? 0 : g_dpoae.nfsb;
            p.nf_separation = g_dpoae.nf_separation;
            p.nnsb = w.st.nnsb;
            p.signal_mode = w.st.signal_mode.index;
            p.reduction_threshold = w.st.reduction_threshold;
            acquire_io io;
            io.ctx = &x;
            if (w.input_mode == MODE_PLAY_BACK) {
                io.next_buffer = playback_next_buffer;
            } else if (sf.recording) {
                io.next_buffer = record_next_buffer;
                io.set_rejected = record_set_rejected;
            } else {
                io.next_buffer = [](void* ctx, std::span<int32_t> b) {
                    return engine_next_buffer(&static_cast<cond_ctx*>(ctx)->src, b);
                };
            }
            io.set_judged = on_set;
            io.keys = on_keys;
            acq_result r;
            g_shell.test_takes_f2 = 1;
            const int32_t got = acquire_condition(p, io, r);
            g_shell.test_takes_f2 = 0;
            if (w.input_mode != MODE_PLAY_BACK) engine_source_stop(x.src);
            if (sf.recording) {
                // An A buffer without its B is stepped back over before the
                // sync word (the accepted sets of the condition).
                if ((r.pending_a && swp_step_back(&sf.out, 1) != RESP_OK) ||
                    swp_write_sync(&sf.out, r.accepted_sets) != RESP_OK)
                    recording_failed(sf);
            }
            if (w.input_mode == MODE_PLAY_BACK && got >= 0) {
                int end = x.play_end;
                if (end == RESP_OK) {
                    // Ended by the overflow guard: the sync word must follow.
                    std::vector<int32_t> a, b;
                    end = swp_read_set(&sf.in, x.sets_read, &a, &b);
                    if (end == RESP_OK) end = RESP_E_SYNC;
                }
                if (end == RESP_E_SYNC || end == RESP_E_ARGUMENT) {
                    message_box(0, {"Sync error in SWP file.", sf.name.c_str(), "The play-back ends here."});
                    ended = true;
                } else if (end != RESP_SYNC) {
                    message_box(0, {"The sweep file ends before the list does", sf.name.c_str(),
                                    "The play-back ends here."});
                    ended = true;
                }
            }
            if (x.src.failed) {
                const dsp_report rep = dsp_last_report();
                message_box(0, {"The measurement could not go on:", rep.line1, rep.line2});
                aborted = true;
            }
            snprintf(text, sizeof text, "%5d", int(std::max<int32_t>(p.sets_target - r.accepted_sets, 0)));
            panel_row(PANEL_REMAINING, text);
            total_buffers += got < 0 ? ~got : got;
            accepted_buffers += 2 * r.accepted_sets;
            if (got < 0) aborted = true;
            // A condition whose microphone input reached the AD full scale
            // measured the converter's distortion, not the ear: said once in
            // a box, and how many clipped in the save question.
            if (w.input_mode != MODE_PLAY_BACK && r.accepted_sets > 0 &&
                engine_input_clipped(x.src.peak, w.sweeps) &&
                clipped_conditions++ == 0) {
                char at[64];
                snprintf(at, sizeof at, "at F1,F2=%.0f,%.0f  L1,L2=%.0f,%.0f", double(c.f1), double(c.f2),
                         double(c.l1), double(c.l2));
                message_box(0, {"The microphone input clipped", at, "The levels measured there are not valid."});
            }
            if (r.ended_by == ACQ_ENDED_OVERFLOW)
                dp_info_row(1, "The sums are full: the condition ends here.   ");
            if (r.accepted_sets > 0) {
                measured_conditions++;
                const int32_t sets = r.accepted_sets;
                const double avg_time = 2.0 * w.npts * sets * w.sweeps / w.rate;
                dp_info_row(2, "completed condition %d/%d, pass %d/%d:   ", int(list.cursor + 1),
                           int(list.items.size()), int(pass), int(w.st.repeat));
                dp_info_row(3, "F2/F1 = %.0f/%.0f = %.3f     ", double(c.f2), double(c.f1),
                           double(c.f2 / c.f1));
                dp_info_row(4, "L1-L2 = %.0f-%.0f = %.0f, time = %.1f/%.1f sec   ", double(c.l1),
                           double(c.l2), double(c.l1 - c.l2), avg_time, double(c.t));
                if (bin_open && !bin_failed) {
                    // Each sum holds sets x sweeps sweeps: the record's
                    // total, from which a reader divides the sums.
                    const bin_record rec = bin_record_of(c.f2, c.l2, c.f1, c.l1, double(sets) * w.sweeps,
                                                         c.t, c.f3, c.l3, c.f4, c.l4);
                    if (bin_append(&bin, rec, r.sum_a, r.sum_b) != RESP_OK) {
                        bin_failed = true;
                        message_box(0, {"Can't write the response file", WORK_BIN,
                                        "The test goes on without it."});
                    }
                }
                dp_result_line line;
                line.c = c;
                const size_t n1 = size_t(w.npts);   // input 1
                measure_condition(&spectra, std::span<const int32_t>(r.sum_a).first(n1),
                                  std::span<const int32_t>(r.sum_b).first(n1), sets, w.sweeps, w.rate, float(w.adsn),
                                  float(w.mpsn), c, w.st, &line.r);
                const std::vector<std::string> lines = level_lines(line.r, c, w.st);
                for (size_t i = 0; i < lines.size() && i < 4; ++i) dp_info_row(int(5 + i), "%s", lines[i].c_str());
                const int64_t now = screen_clock_ms();
                line.elapsed = double(now - last) / 1000;
                last = now;
                line.average_time = avg_time;
                for (int i = 0; i < 4; ++i) line.drive[i] = float(drive.db[i]);
                if (fpl_sil > 0) {
                    const double fr[4] = {c.f1, c.f2, c.f3, c.f4};
                    double lv[4];
                    for (int i = 0; i < 4; ++i) lv[i] = line.r.primaries[i].level;
                    load_levels(fr, lv, line.fpl, line.sil, line.rfl);
                }
                write_result_line(dat, line, w.st, fpl_sil > 0);
                dp_result_point point;
                point.f2 = c.f2;
                point.f1 = c.f1;
                point.l1 = float(line.r.primaries[0].level);
                point.l2 = float(line.r.primaries[1].level);
                point.dps = line.r.dps;
                point.level_f3 = line.r.primaries[2].level;
                point.level_f4 = line.r.primaries[3].level;
                point.group_start = plot_group == 0;
                if (plot_index < plot_total) {
                    plotted.push_back({point, plot_group});
                    dp_plot_point(point, w.st, response_pane, plot_index++, plot_group++, plot_total);
                }
                flush_lines();
            }
            if (aborted) break;
            if (w.run_state < 0) {
                const size_t before = condition_before(list, list.cursor);
                if (before != SIZE_MAX) list.cursor = before;
                if (w.run_state == -2 &&
                    message_box(1, {"Program paused for re-calibration", "Do you want to re-calibrate (Y/N)?"}) == 1) {
                    recalibrate(w);
                    w.run_state = 2;
                    // The check and the sources were drawn over the result
                    // plot, the spectrum and the meter: the plot is drawn
                    // again from its points.
                    clear_pane(response_pane);
                    clear_pane(spectrum_pane);
                    for (size_t i = 0; i < plotted.size(); ++i)
                        dp_plot_point(plotted[i].first, w.st, response_pane, int(i), plotted[i].second,
                                      plot_total);
                    if (w.adjusting) adjust_panel(w);
                    else meter_draw();
                    flush_lines();
                    // The new transfers are SPL transfers: convert them again.
                    if (load_units && prepare_fpl_sil_levels(w.cal_name.c_str(),
                                                             w.st.level_unit.index == LEVEL_SIL, &ths_used) == 0)
                        aborted = true;
                } else {
                    w.run_state = 1;
                }
                continue;
            }
            if (w.run_state == 2) w.run_state = 1;
            list.cursor++;
        }
        if (w.st.abscissa.index != ABSCISSA_TRIAL) write_result_separator(dat);
    }
    if (bin_open) bin_close(&bin);
    free_load_tables();
    if (aborted) message_box(0, {"DPOAE test aborted!", "Press any key to continue"});
    const int32_t seconds = int32_t(std::min<int64_t>((screen_clock_ms() - started) / 1000, INT32_MAX));
    const double pc = total_buffers > 0 ? 100.0 * double(accepted_buffers) / double(total_buffers) : 0;
    char accepted[64];
    if (total_buffers >= 1000) snprintf(accepted, sizeof accepted, "%.0f%%", pc);
    else snprintf(accepted, sizeof accepted, "%.0f%% (%d/%d)", pc, int(accepted_buffers), int(total_buffers));
    dp_trailer t;
    t.file_name = result_name;
    t.time = seconds;
    t.accepted = accepted;
    t.limit = float(g_meter.limit_mpa);
    t.list_used = !list.name.empty();
    t.gen = g_generator;
    t.conditions = int32_t(list.items.size());
    t.repeat = w.st.repeat;
    write_result_trailer(dat, t);
    const bool dat_ok = std::fflush(dat) == 0 && std::ferror(dat) == 0;
    std::fclose(dat);

    std::string shown = DATA_NOT_SAVED;
    char clipped_line[64] = "";
    if (clipped_conditions > 0)
        snprintf(clipped_line, sizeof clipped_line, "Input clipped in %d of %d conditions", clipped_conditions,
                 measured_conditions);
    const char* const save_lines[3] = {"Save the file", result_name.c_str(), clipped_line};
    if (accepted_buffers > 0 && !dat_ok) {
        // A full disk: the working file lacks lines, so there is nothing to keep.
        message_box(0, {"Error writing the data file", WORK_DAT, "The result is not saved."});
    } else if (accepted_buffers > 0 && message_box(1, clipped_conditions > 0 ? 3 : 2, save_lines) == 1) {
        const std::string bin_name = companion_name(result_name, "BIN");
        if (rename_free(WORK_DAT, result_name.c_str()) != 0) {
            message_box(0, {"The result could not be saved as", result_name.c_str(), "It stays in out.dat.",
                            "Not Saved"});
        } else {
            shown = result_name;
            if (bin_open && !bin_failed && rename_free(WORK_BIN, bin_name.c_str()) != 0)
                message_box(0, {"The response file could not be renamed to", bin_name.c_str(),
                                "It stays in out.bin."});
            if (sf.written) {
                swp_close(&sf.out);
                sf.recording = false;
                const std::string swp_name = companion_name(result_name, "SWP");
                if (sf.out.status != RESP_OK || rename_free(WORK_SWP, swp_name.c_str()) != 0)
                    message_box(0, {"The sweep file could not be renamed to", swp_name.c_str(),
                                    "It stays in out.swp."});
            }
            g_counters.dpoae = counter + 1;
            write_counters();
        }
    }
    set_data_file_name(shown.c_str());
    // Under the patient lines: name, date, time, accepted figure and sweeps
    // (the pane holds eight rows, so each label shares its line with its
    // value, as the viewer shows a file); the rest in the upper left panes.
    clear_pane(info_pane);
    const int y = show_patient_lines();
    const int b = std::max(1, g_screen.baseline_offset);
    const int first = std::max(0, (y - info_pane.top) / b - 1);
    dp_info_row(first, "Filename:  %s", shown.c_str());
    dp_info_row(first + 1, "Test Date:  %s", info.date.c_str());
    dp_info_row(first + 2, "Test Time:  %d sec", int(seconds));
    dp_info_row(first + 3, "Accepted:  %s  %d sweeps", accepted, int(w.sweeps));
    pane text = stimulus_pane;
    text.right = stimulus_detail_pane.right;
    clear_pane(text);
    const int dp_index = std::clamp(w.st.dp_freq.index, 0, 4);
    char row[96];
    int r = 0;
    snprintf(row, sizeof row, "Fd frequency:  %s", DP_FREQ_NAMES[dp_index]);
    dp_pane_row(text, r++, row);
    snprintf(row, sizeof row, "Calibration:  %s", w.cal_name.empty() ? DATA_NOT_SAVED : w.cal_name.c_str());
    dp_pane_row(text, r++, row);
    if (!list.name.empty()) {
        snprintf(row, sizeof row, "List file:  %s", list.name.c_str());
        dp_pane_row(text, r++, row);
    } else {
        const dp_generator& g = g_generator;
        snprintf(row, sizeof row, "F1: %.0f/%.0f  L1: %.0f/%.0f", double(g.f1_begin), double(g.f1_end),
                 double(g.l1_begin), double(g.l1_end));
        dp_pane_row(text, r++, row);
        snprintf(row, sizeof row, "F2: %.0f/%.0f  L2: %.0f/%.0f", double(g.f2_begin), double(g.f2_end),
                 double(g.l2_begin), double(g.l2_end));
        dp_pane_row(text, r++, row);
        snprintf(row, sizeof row, "conditions=%d   repeat=%d", int(list.items.size()), int(w.st.repeat));
        dp_pane_row(text, r++, row);
    }
    flush_lines();
    set_file_save_enabled(1);
    free_condition_list(&list);
    return 1;
}

}  // namespace

int condition_valid(const dp_work& w, const dp_condition& c) {
    const double n = double(w.rate / 2);
    if (!(c.f1 > 0 && c.f1 < n && c.f2 > 0 && c.f2 < n)) return 0;
    if (!(c.f3 >= 0 && c.f3 < n && c.f4 >= 0 && c.f4 < n)) return 0;
    if (w.st.mod_cycles == 0) {
        const double fd = dp_frequency(w.st, c.f1, c.f2);
        if (!(fd > 0 && fd < n)) return 0;
    }
    return 1;
}

namespace {

// The DA sensitivities of a live test: the settings', or the card's where
// they are not set (init_sound_device has derived them).
void live_da_sensitivities(dp_work& w) {
    w.dasn[0] = g_system.da1_sensitivity;
    w.dasn[1] = g_system.da2_sensitivity > 0 ? g_system.da2_sensitivity : g_system.da1_sensitivity;
}

// Play-back: the drive levels are those of the recording, so they take the
// DA sensitivities the recording run took from its settings or card: the
// calibration the sweep file names holds them (a run measures it with its
// own).  A calibration without them falls back to this machine's settings
// or card, derived as a live test does (no engine is started).  1, or 0
// after a box.
int playback_da_sensitivities(dp_work& w) {
    if (g_cal.dasn[0] > 0 && g_cal.dasn[1] > 0 && std::isfinite(g_cal.dasn[0]) && std::isfinite(g_cal.dasn[1])) {
        w.dasn[0] = g_cal.dasn[0];
        w.dasn[1] = g_cal.dasn[1];
    } else {
        if (init_sound_device() != 0) return 0;
        live_da_sensitivities(w);
    }
    if (!(w.dasn[0] > 0) || !(w.dasn[1] > 0)) {
        message_box(0, {"The converter or microphone sensitivities are not known.", "DPOAE test aborted!"});
        return 0;
    }
    g_stim.da_counts_per_volt[0] = w.dasn[0];
    g_stim.da_counts_per_volt[1] = w.dasn[1];
    return 1;
}

// The grid and sensitivities of a test: from the settings and the card, or
// for a play-back from the sweep file's header.  1 to go on, 0 after a box
// ending with `end_line`.
int set_up_work(dp_work& w, const char* end_line, const swp_reader* playback) {
    if (playback) {
        w.rate = playback->header.rate;
        w.npts = playback->header.npts;
        w.adsn = playback->header.adsn;
    } else {
        w.rate = nearest_rate(g_dpoae.rate);
        w.npts = g_dpoae.size;
        w.adsn = g_system.ad_sensitivity;
    }
    if (w.npts < 16 || w.npts > engine.max_samples || !fft_length_ok(w.npts)) {
        char line[80];
        snprintf(line, sizeof line, "The buffer size %d is not a power of two", int(w.npts));
        message_box(0, {line, "from 16 up to the engine's buffer.", end_line});
        return 0;
    }
    // Play-back takes the DA sensitivities of the recording from the
    // calibration it names (playback_da_sensitivities), once it is loaded.
    if (!playback) live_da_sensitivities(w);
    float mic = g_system.mp_sensitivity > 0 ? g_system.mp_sensitivity : 1.0f;
    if (playback) mic = playback->header.mpsn;
    load_mic_transfer(g_system.mp_transfer, w.rate, w.npts, &mic);
    w.mpsn = mic;
    if (!(w.adsn > 0) || (!playback && !(w.dasn[0] > 0)) || !(w.mpsn > 0)) {
        message_box(0, {"The converter or microphone sensitivities are not known.", end_line});
        return 0;
    }
    return 1;
}

}  // namespace

int dp_set_up_work(dp_work& w, const char* end_line) { return set_up_work(w, end_line, nullptr); }

void dpoae_set_playback_file(const char* path) { g_playback_file = path && *path ? path : WORK_SWP; }

const char* dpoae_playback_file() { return g_playback_file.c_str(); }

void dpoae_test() {
    const int mode = std::clamp<int>(g_dpoae.input_mode.index, MODE_REAL_TIME, MODE_PLAY_BACK);
    if (mode != MODE_PLAY_BACK && init_sound_device() != 0) return;
    lay_out_main_screen();
    show_status_word("DPOAE      ");
    dp_work w;
    w.input_mode = mode;
    w.st = dpoae_state_from_settings();
    sweep_file sf;
    if (mode == MODE_PLAY_BACK) {
        sf.name = g_playback_file;
        const int st = swp_open(&sf.in, sf.name.c_str());
        if (st != RESP_OK) {
            message_box(0, {st == RESP_E_OPEN ? "Can't open the sweep file" : "Not a valid sweep file",
                            sf.name.c_str(), "DPOAE test aborted!"});
            show_status_word("           ");
            return;
        }
        sf.playing = true;
    }
    if (!set_up_work(w, "DPOAE test aborted!", sf.playing ? &sf.in : nullptr)) {
        show_status_word("           ");
        return;
    }
    w.st.rate = w.rate;
    w.st.npts = w.npts;
    g_stim = stim_settings{};
    g_stim.unit = w.st.level_unit.index;
    g_stim.da_counts_per_volt[0] = w.dasn[0];
    g_stim.da_counts_per_volt[1] = w.dasn[1];
    g_stim.calibrate_phase = g_dpoae.calibrate_phase;
    g_stim.rate = w.rate;
    g_stim.npts = w.npts;
    g_stim.seed = uint32_t(g_dpoae.seed);
    g_stim.exclude_dp_bins = w.st.suppressor.index == SUPPRESSOR_XBPN;
    dp_install_stimulus_prompts();
    const float cut[2] = {g_dpoae.hpf1, g_dpoae.hpf2};
    if (mode != MODE_PLAY_BACK && dsp_is_on()) set_response_filters(DESIGN_BESSEL, 3, cut, w.rate);
    g_meter.pane = {meter_pane.left, meter_pane.top, meter_pane.right, meter_pane.bottom, meter_pane.fg,
                    meter_pane.bg};
    g_meter.level_mpa = 0;
    g_meter.limit_mpa = std::max<double>(w.st.reject_limit, METER_MIN_LIMIT);
    clear_panel();
    set_file_save_enabled(0);
    bool go = false;
    if (mode == MODE_PLAY_BACK) {
        // The calibration the recording names, for the drive levels.
        const std::string& cal = sf.in.header.calibration;
        if (cal.empty() || load_in_ear_calibration(cal.c_str(), w.rate, w.npts) != 0) {
            message_box(0, {"Can't load the calibration the sweep file names",
                            cal.empty() ? "(none)" : cal.c_str(), "DPOAE test aborted!"});
        } else if (playback_da_sensitivities(w)) {
            w.cal_name = cal;
            go = true;
        }
    } else if (calibrate_in_ear(w) == 1) {
        go = true;
        sf.want_record = mode == MODE_RECORD;
    }
    if (go) {
        clear_panel();
        draw_calibration_responses(w);
        run_conditions(w, sf);
    }
    if (sf.recording) swp_close(&sf.out);
    if (sf.playing) swp_close(&sf.in);
    if (mode != MODE_PLAY_BACK) {
        dsp_run(1);
        engine_set_response_channels(1);   // the other tests lay out one channel
    }
    show_status_word("           ");
}
