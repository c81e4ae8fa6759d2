// Test > DPOAE: set-up, calibration, the condition loop with the sweep-set
// loop on the engine, the result files and the save question.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "caldata/mic_transfer.h"
#include "caldata/plot.h"
#include "engine/client.h"
#include "engine/engine.h"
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

void clear_panel() {
    const pane& p = count_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
}

// Line `row` of the count pane (the right-hand panel).
void panel_row(int row, const char* text) { dp_pane_row(count_pane, row, text); }

// The F1-adjust panel in the meter's place: "Adjust F1" and the offsets.
void adjust_panel(const dp_work& w) {
    const pane& p = meter_pane;
    fill_rect(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
    char text[40];
    snprintf(text, sizeof text, "%.f < %.0f", w.level_offset, w.phase_offset);
    text_out(p.left + 4, p.top + g_screen.baseline_offset, "Adjust F1", p.fg, p.bg);
    text_out(p.left + 4, p.top + 2 * g_screen.baseline_offset, text, p.fg, p.bg);
}

bool exists(const char* path) {
    struct stat sb;
    return stat(path, &sb) == 0;
}

// Per condition: what the keys and the display need.
struct cond_ctx {
    dp_work* w = nullptr;
    engine_source src;
    int aborted = 0;
    int32_t sets_target = 0;
    dp_condition c;
};

void on_set(void* ctx, const acq_result& r, int) {
    cond_ctx& x = *static_cast<cond_ctx*>(ctx);
    char text[40];
    snprintf(text, sizeof text, "%5d", int(x.sets_target - r.accepted_sets));
    panel_row(6, text);
    snprintf(text, sizeof text, "%d / %d", int(2 * r.accepted_sets), int(r.buffers));
    panel_row(8, text);
    if (!x.w->adjusting) meter_draw();
    if (r.accepted_sets > 0) {
        snprintf(text, sizeof text, "S/N=%.0f/%.0f  ", r.s_db, r.n_db);
        panel_row(9, text);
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
    build_f1_adjusted(sc);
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
        if (w.run_state > 0 && (k == 'N' || k == 'n')) result = ACQ_STOP;
        else if (w.run_state > 0 && (k == 'B' || k == 'b')) {
            w.run_state = -1;
            result = ACQ_STOP;
        } else if (w.run_state > 0 && k == KEY_F2) {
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
                p.reject_all = 0;
                const pane& mp = meter_pane;
                fill_rect(mp.left + 1, mp.top + 1, mp.right - 1, mp.bottom - 1, mp.bg);
                meter_draw();
            }
        } else if (!p.no_reject) {
            meter_limit_key(k);
        }
    }
    return result;
}

// Builds and loads both sources for condition c; the drive levels.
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

// Renames `from` to `to` only when `to` is free; 0 when done.
int rename_free(const char* from, const char* to) {
    if (exists(to)) return 1;
    return std::rename(from, to) == 0 ? 0 : 1;
}

int run_conditions(dp_work& w) {
    condition_list list;
    if (select_condition_list(&w.st, &list) <= 0 || list.items.empty()) {
        free_condition_list(&list);
        return 0;
    }
    if (w.st.nic != 1) {
        message_box(0, {"Two input channels are not measured yet;", "the test uses input 1."});
        w.st.nic = 1;
    }
    clear_sl_memory();
    w.adjusting = w.st.adjust_f1.index == 1 && w.st.dp_octave.index == 0;
    w.level_offset = w.phase_offset = w.applied_level = w.applied_phase = 0;
    w.sweeps = std::max<int32_t>(w.st.sweeps, 1);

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
        h.npts = uint16_t(w.npts);
        h.rate = float(w.rate);
        h.inv_adsn = float(1 / w.adsn);
        h.inv_mpsn = float(1 / w.mpsn);
        h.sweeps = uint16_t(std::min<int32_t>(w.sweeps, 65535));
        h.nic = 1;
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
    write_result_header(dat, info, w.st);

    if (w.adjusting) {
        adjust_panel(w);
    } else {
        meter_draw();
    }
    const int64_t started = screen_clock_ms();
    int64_t last = started;
    int64_t accepted_buffers = 0, total_buffers = 0;
    bool aborted = false, bin_failed = false;
    const int32_t ramp = std::clamp<int32_t>(int32_t(std::lround(w.rate * g_dpoae.ramp / 1000)), 16, w.npts);
    w.run_state = 1;
    dp_spectra spectra;
    for (int32_t pass = 1; pass <= std::max<int32_t>(w.st.repeat, 1) && !aborted; ++pass) {
        list.cursor = 0;
        while (list.cursor < list.items.size() && !aborted) {
            const dp_condition c = list.items[list.cursor];
            if (c.group_start && list.items.size() >= 2) {
                write_result_separator(dat);
            }
            if (!condition_valid(w, c)) {
                list.cursor++;
                continue;
            }
            const double hpf = g_dpoae.hpf_type.index == 1 ? 0.5 * c.f2 : g_dpoae.hpf_freq;
            cond_ctx x;
            x.w = &w;
            x.c = c;
            x.sets_target = dp_sets_target(c.t, w.rate, w.npts, w.sweeps);
            const stim_drive drive = load_condition(w, c);
            dp_info_row(0, "-> F1,F2=%.0f,%.0f  L1,L2=%.0f,%.0f   ", double(c.f1), double(c.f2), double(c.l1),
                       double(c.l2));
            if (drive.limited)
                dp_info_row(1, "level not reached: a primary was limited to full scale   ");
            panel_row(0, "-> or <- keys");
            panel_row(1, "(N)ext, (B)ack");
            panel_row(2, "Esc to stop");
            panel_row(4, "Sweep Sets");
            panel_row(5, "Remaining");
            char text[40];
            snprintf(text, sizeof text, "%5d (%2d)", int(x.sets_target), int(w.sweeps));
            panel_row(6, text);
            panel_row(7, "Accepted");
            flush_lines();

            x.src.npts = w.npts;
            x.src.nic = 1;
            x.src.sweeps = w.sweeps;
            x.src.skip = std::max<int32_t>(g_dpoae.skips, 0);
            x.src.ramp = ramp;
            x.src.rate = w.rate;
            acq_params p;
            p.npts = w.npts;
            p.nic = 1;
            p.sweeps = w.sweeps;
            p.sets_target = x.sets_target;
            p.rate = w.rate;
            p.adsn = w.adsn;
            p.mpsn = w.mpsn;
            p.hpf_hz = hpf;
            p.reject_all = w.adjusting;
            p.early_stop = 1;
            p.f_interest = dp_frequency(w.st, c.f1, c.f2);
            p.spacing = c.f2 - c.f1;
            if (w.st.data_format.index == FORMAT_SFOAE) {
                const double fm = double(w.st.mod_cycles) * w.rate / w.npts;
                p.f_interest = c.f2 - fm;
                p.spacing = fm;
            }
            p.noise_target = c.noise;
            p.snr_target = c.snr;
            p.nfsb = g_dpoae.nfsb;
            p.nf_separation = g_dpoae.nf_separation;
            p.nnsb = w.st.nnsb;
            p.signal_mode = w.st.signal_mode.index;
            p.reduction_threshold = w.st.reduction_threshold;
            acquire_io io;
            io.ctx = &x;
            io.next_buffer = [](void* ctx, std::span<int32_t> b) {
                return engine_next_buffer(&static_cast<cond_ctx*>(ctx)->src, b);
            };
            io.set_judged = on_set;
            io.keys = on_keys;
            acq_result r;
            g_shell.test_takes_f2 = 1;
            const int32_t got = acquire_condition(p, io, r);
            g_shell.test_takes_f2 = 0;
            engine_source_stop(x.src);
            if (x.src.failed) {
                const dsp_report rep = dsp_last_report();
                message_box(0, {"The measurement could not go on:", rep.line1, rep.line2});
                aborted = true;
            }
            total_buffers += got < 0 ? ~got : got;
            accepted_buffers += 2 * r.accepted_sets;
            if (got < 0) aborted = true;
            if (r.ended_by == ACQ_ENDED_OVERFLOW)
                dp_info_row(1, "The sums are full: the condition ends here.   ");
            if (r.accepted_sets > 0) {
                const int32_t sets = r.accepted_sets;
                const double avg_time = 2.0 * w.npts * sets * w.sweeps / w.rate;
                dp_info_row(2, "completed condition %d/%d, pass %d/%d:   ", int(list.cursor + 1),
                           int(list.items.size()), int(pass), int(w.st.repeat));
                dp_info_row(3, "F2/F1 = %.0f/%.0f = %.3f     ", double(c.f2), double(c.f1),
                           double(c.f2 / c.f1));
                dp_info_row(4, "L1-L2 = %.0f-%.0f = %.0f, time = %.1f/%.1f sec   ", double(c.l1),
                           double(c.l2), double(c.l1 - c.l2), avg_time, double(c.t));
                if (bin_open && !bin_failed) {
                    const bin_record rec = bin_record_of(c.f2, c.l2, c.f1, c.l1, double(2 * sets * w.sweeps),
                                                         c.t, c.f3, c.l3, c.f4, c.l4);
                    if (bin_append(&bin, rec, r.sum_a, r.sum_b) != RESP_OK) {
                        bin_failed = true;
                        message_box(0, {"Can't write the response file", WORK_BIN,
                                        "The test goes on without it."});
                    }
                }
                dp_result_line line;
                line.c = c;
                measure_condition(&spectra, r.sum_a, r.sum_b, sets, w.sweeps, w.rate, float(w.adsn),
                                  float(w.mpsn), c, w.st, &line.r);
                const std::vector<std::string> lines = level_lines(line.r, c, w.st);
                for (size_t i = 0; i < lines.size() && i < 4; ++i) dp_info_row(int(5 + i), "%s", lines[i].c_str());
                const int64_t now = screen_clock_ms();
                line.elapsed = double(now - last) / 1000;
                last = now;
                line.average_time = avg_time;
                for (int i = 0; i < 4; ++i) line.drive[i] = float(drive.db[i]);
                write_result_line(dat, line, w.st, false);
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
    if (accepted_buffers > 0 && message_box(1, {"Save the file", result_name.c_str()}) == 1) {
        const std::string bin_name = companion_name(result_name, "BIN");
        if (!dat_ok || rename_free(WORK_DAT, result_name.c_str()) != 0) {
            message_box(0, {"The result could not be saved as", result_name.c_str(), "It stays in out.dat.",
                            "Not Saved"});
        } else {
            shown = result_name;
            if (bin_open && !bin_failed && rename_free(WORK_BIN, bin_name.c_str()) != 0)
                message_box(0, {"The response file could not be renamed to", bin_name.c_str(),
                                "It stays in out.bin."});
            g_counters.dpoae = counter + 1;
            write_counters();
        }
    }
    set_data_file_name(shown.c_str());
    dp_info_row(0, "Filename:");
    dp_info_row(1, " %s", shown.c_str());
    dp_info_row(2, "Test Date:");
    dp_info_row(3, " %s", info.date.c_str());
    dp_info_row(4, "Test Time:");
    dp_info_row(5, " %d sec", int(seconds));
    dp_info_row(6, "Accepted:");
    dp_info_row(7, " %s", accepted);
    dp_info_row(8, " %d sweeps", int(w.sweeps));
    dp_info_row(9, "Calibration:  %s", w.cal_name.empty() ? DATA_NOT_SAVED : w.cal_name.c_str());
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

int dp_set_up_work(dp_work& w, const char* end_line) {
    w.rate = nearest_rate(g_dpoae.rate);
    w.npts = g_dpoae.size;
    if (w.npts < 16 || w.npts > engine.max_samples || !fft_length_ok(w.npts)) {
        char line[80];
        snprintf(line, sizeof line, "The buffer size %d is not a power of two", int(w.npts));
        message_box(0, {line, "from 16 up to the engine's buffer.", end_line});
        return 0;
    }
    w.adsn = g_system.ad_sensitivity;
    w.dasn[0] = g_system.da1_sensitivity;
    w.dasn[1] = g_system.da2_sensitivity > 0 ? g_system.da2_sensitivity : g_system.da1_sensitivity;
    float mic = g_system.mp_sensitivity > 0 ? g_system.mp_sensitivity : 1.0f;
    load_mic_transfer(g_system.mp_transfer, w.rate, w.npts, &mic);
    w.mpsn = mic;
    if (!(w.adsn > 0) || !(w.dasn[0] > 0) || !(w.mpsn > 0)) {
        message_box(0, {"The converter or microphone sensitivities are not known.", end_line});
        return 0;
    }
    return 1;
}

void dpoae_test() {
    if (init_sound_device() != 0) return;
    lay_out_main_screen();
    show_status_word("DPOAE      ");
    dp_work w;
    w.st = dpoae_state_from_settings();
    if (!dp_set_up_work(w, "DPOAE test aborted!")) {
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
    const float cut[2] = {g_dpoae.hpf1, g_dpoae.hpf2};
    if (dsp_is_on()) set_response_filters(DESIGN_BESSEL, 3, cut, w.rate);
    g_meter.pane = {meter_pane.left, meter_pane.top, meter_pane.right, meter_pane.bottom, meter_pane.fg,
                    meter_pane.bg};
    g_meter.level_mpa = 0;
    g_meter.limit_mpa = std::max<double>(w.st.reject_limit, METER_MIN_LIMIT);
    clear_panel();
    set_file_save_enabled(0);
    if (calibrate_in_ear(w) == 1) {
        clear_panel();
        run_conditions(w);
    }
    dsp_run(1);
    show_status_word("           ");
}
