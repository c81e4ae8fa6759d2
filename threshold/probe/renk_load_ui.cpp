// arenk's load computation on its screen: after a recording, for the
// checkfit ("Compute for Checkfit") and for -r (renk_recompute_load).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "caldata/plot.h"
#include "framework/message.h"
#include "framework/screen.h"
#include "thevenin/renk.h"
#include "thevenin/renk_load.h"
#include "thevenin/thevenin.h"
#include "thevenin/view.h"
#include "threshold/probe/renk_probe.h"
#include "threshold/probe/renk_probe_ui.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
#include "threshold/shell/renk_settings.h"

renk_load_memory g_renk_load;

namespace {

constexpr int LOAD_COLOUR = 12;   // light red: channel A
constexpr size_t SOURCE_CAPACITY = CAL_MAX_NPTS / 2 + 1;

enum class say_mode { screen, quiet, prompt_line };

struct load_job {
    say_mode say = say_mode::screen;
    bool plots = true;
    bool files = true;
    bool tables = true;   // the tables become the ones in use
};

void say_message(say_mode m, const char* a, const char* b) {
    if (m == say_mode::quiet) return;
    if (m == say_mode::prompt_line) renk_prompt_line(a, b);
    else message_box(0, {a, b});
}

// The source file of probe.fnf; 0 and *src filled, else 1 (said as the job says).
int read_named_source(const load_job& job, one_source_file* src, std::string* name) {
    const int f = read_probe_fnf("", name);
    if (f == RENK_FNF_MISSING) {
        if (job.say != say_mode::quiet && !g_renk_load.fnf_said) {
            g_renk_load.fnf_said = true;
            say_message(job.say, "Can't open Thevenin source file-name file", RENK_PROBE_FNF);
        }
        return 1;
    }
    if (f != RENK_FNF_OK || read_one_source_file(name->c_str(), SOURCE_CAPACITY, src) == 0) {
        if (g_renk_probe.debug.index == 1) say_message(job.say, "Error reading Thevenin source file", name->c_str());
        return 1;
    }
    return 0;
}

// Pressure per volt at output A of a recording: its sum over the samples
// it was made with (stored after the attenuation, so no attenuation is put
// back).  0, or 1 when the recording cannot give one.
int load_pressure(const hearcal_recording& r, std::span<const int16_t> sent, std::vector<cfloat>* pl) {
    renk_recording c;
    if (renk_recording_of(r, &c) != 0) return 1;
    return recording_pressure(c.response, c.sweeps, sent, c.da, c.ad, c.mp, c.attn_db, 0, pl) == THEV_OK ? 0 : 1;
}

// The plots "Load Impedance:" (|Zl|) and "Conductance:" (G10).
void plot_load(const renk_load& ld) {
    const plot_panel p = renk_panel_of(spectrum_pane);
    const int npts = 2 * ld.bins, rate = int(std::lround(ld.rate));
    thev_plot_magnitude(ld.zl, npts, rate, "Load Impedance:", thev_half_panel(p, 0), LOAD_COLOUR);
    // 20 log10 sqrt(G) is G10.
    std::vector<cfloat> g(ld.g10.size());
    for (size_t k = 0; k < g.size(); ++k) g[k] = cfloat(float(std::pow(10.0, ld.g10[k] / 20)), 0);
    thev_plot_magnitude(g, npts, rate, "Conductance:", thev_half_panel(p, 1), LOAD_COLOUR);
    flush_lines();
}

void keep_tables(const renk_load& ld, const std::string& source) {
    level_tables& t = g_renk_load.tables;
    t.g10 = ld.g10;
    t.fpl = ld.fpl;
    t.tml = ld.tml;
    t.size = 2 * ld.bins;
    t.rate = ld.rate;
    g_renk_load.source = source;
}

// The whole computation of one recording.  0 when the load file was written.
int run_load(const load_job& job, const hearcal_recording& r, std::span<const int16_t> sent, int32_t rate,
             const std::string& cal_name) {
    // A computation that fails leaves no tables: the last ones belong to another recording.
    if (job.tables) {
        g_renk_load.tables = level_tables{};
        g_renk_load.source.clear();
    }
    one_source_file src;
    std::string name;
    if (read_named_source(job, &src, &name) != 0) return 1;
    std::vector<cfloat> pl;
    if (load_pressure(r, sent, &pl) != 0) {
        say_message(job.say, "No load: the recording has no usable sensitivities", cal_name.c_str());
        return 1;
    }
    renk_load ld;
    if (renk_compute_load(src, pl, double(rate), g_renk_probe.diacav, g_renk_probe.crosstalk.index == 1,
                          g_renk_probe.minres, &ld) != RENK_LOAD_OK) {
        // Bins of different frequencies cannot be combined.
        char line[80];
        if (std::lround(src.rate) != rate)
            std::snprintf(line, sizeof line, "rate = %d %d", int(std::lround(src.rate)), int(rate));
        else
            std::snprintf(line, sizeof line, "npts = %d %d", 2 * src.count, int(2 * (pl.size() - 1)));
        say_message(job.say, "Error THS & CAL mismatch:", line);
        return 1;
    }
    if (job.tables) keep_tables(ld, name);
    if (job.plots) plot_load(ld);
    if (!job.files) return 0;
    write_renk_load_dat(ld, src, g_renk_probe.lentst, g_renk_probe.diacav, g_renk_probe.temp, "");
    const std::string thl = thev_replace_extension(cal_name, "THL");
    if (write_renk_load_file(thl.c_str(), ld, name) != 0) {
        say_message(job.say, "Error writing load impedance file", thl.c_str());
        return 1;
    }
    g_renk_load.thl = thl;
    char line[120];
    std::snprintf(line, sizeof line, "Wrote load impedance file %s", thl.c_str());
    renk_prompt_line(line, "");
    return 0;
}

}  // namespace

int renk_recording_of(const hearcal_recording& r, renk_recording* out) {
    hearcal_sensitivities working;
    working.adsn = g_renk_sens.ad;
    working.mpsn = g_renk_sens.mp;
    const hearcal_sensitivities s = hearcal_recording_sensitivities(r, working);
    if (!s.from_file) return 1;
    // The DA sensitivity: from the stored term 10^(-atten/20) / DA when
    // there is one, else the working one.
    double da = g_renk_sens.da1;
    const double term = r.car[CAR_DA_TERM];
    if (term >= 1e-12 && term <= 1 && std::isfinite(r.car[CAR_ATTEN_DB]))
        da = std::pow(10.0, -r.car[CAR_ATTEN_DB] / 20) / term;
    if (!(da > 0)) return 1;
    *out = renk_recording{};
    out->response = r.tok;
    out->stimulus = r.stm;
    out->sweeps = int64_t(s.sweeps);
    out->attn_db = 0;
    out->da = da;
    out->ad = s.adsn;
    out->mp = s.mpsn;
    return 0;
}

int renk_load_after_recording(const hearcal_recording& r, int32_t rate, const std::string& cal_name) {
    return run_load(load_job{}, r, r.stm, rate, cal_name);
}

int renk_checkfit_load(std::span<const int32_t> sum, int32_t sweeps, std::span<const int16_t> sent, double rate,
                       std::vector<float>* power) {
    // The source is read again only when probe.fnf names another file or the file changed.
    struct file_id {
        std::string name;
        dev_t dev = 0;
        ino_t ino = 0;
        int64_t mtime = -1, size = -1;
        bool operator==(const file_id&) const = default;
    };
    static file_id cached_id;
    static one_source_file cached;
    std::string name;
    if (read_probe_fnf("", &name) != RENK_FNF_OK) return 1;
    struct stat sb;
    if (::stat(name.c_str(), &sb) != 0) return 1;
    const file_id id{name, sb.st_dev, sb.st_ino, int64_t(sb.st_mtime), int64_t(sb.st_size)};
    if (!(id == cached_id)) {
        cached_id = id;
        if (read_one_source_file(name.c_str(), SOURCE_CAPACITY, &cached) == 0) cached = one_source_file{};
    }
    g_renk_load.tables = level_tables{};
    if (cached.count <= 0 || sweeps < 1) return 1;
    std::vector<cfloat> pl;
    const double ad = g_renk_sens.ad > 0 ? g_renk_sens.ad : 1, mp = g_renk_sens.mp > 0 ? g_renk_sens.mp : 1;
    const double da = g_renk_sens.da1 > 0 ? g_renk_sens.da1 : 1;
    if (recording_pressure(sum, sweeps, sent, da, ad, mp, 0, 0, &pl) != THEV_OK) return 1;
    renk_load ld;
    if (renk_compute_load(cached, pl, rate, g_renk_probe.diacav, g_renk_probe.crosstalk.index == 1,
                          g_renk_probe.minres, &ld) != RENK_LOAD_OK)
        return 1;
    keep_tables(ld, name);
    power->resize(ld.p.size());
    for (size_t k = 0; k < ld.p.size(); ++k) (*power)[k] = std::norm(ld.p[k]);
    return 0;
}

int renk_recompute_load(const char* cal_path) {
    if (!cal_path || !*cal_path) return 1;
    hearcal_file f;
    const int rc = hearcal_read(cal_path, false, &f);
    if (rc != HEARCAL_OK) {
        renk_prompt_line(hearcal_error_text(rc), cal_path);
        return 1;
    }
    if (f.recordings.size() != 1) {
        // A probe calibration of several cavities gives a source, not a load.
        renk_prompt_line("No load: not a recording of one ear or cavity", cal_path);
        return 1;
    }
    // A stimulus stored by name is made or loaded without any question.
    std::vector<int16_t> sent;
    if (hearcal_file_stimulus(f, 0, true, nullptr, &sent) != 0) {
        renk_prompt_line("No load: the stimulus of the recording cannot be had", cal_path);
        return 1;
    }
    load_job job;
    job.say = say_mode::prompt_line;
    job.plots = false;
    job.tables = false;  // a file viewed does not change the tables of the ear in use
    return run_load(job, f.recordings[0], sent, f.rate, cal_path);
}
