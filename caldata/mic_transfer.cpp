// Microphone transfer: loading text and MAT transfer files, resampling,
// lookup and the written table.
#include "caldata/mic_transfer.h"

#include "caldata/mat.h"
#include "fileio/fileio.h"
#include "signal/fft.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

mic_transfer g_mic;

namespace {

constexpr double TWO_PI = 6.283185307179586;
// Longest impulse response taken from a MAT transfer file.
constexpr size_t MIC_MAX_RESP = size_t(1) << 20;
// Bytes read at most from a text transfer file (a table of a few thousand
// points is far below it).
constexpr size_t MIC_MAX_TEXT_BYTES = size_t(4) << 20;

struct source_point {
    double f, mg, ph;
};

// Reads a text transfer file.  Lines that do not hold three numbers are
// ignored, and so is a point whose frequency is not above the one before
// (the interpolation needs increasing frequencies).
bool read_text_points(const char* path, std::vector<source_point>* pts) {
    // No FIFO or device; lines and the whole read are bounded.
    FILE* f = fileio_fopen_read(path);
    if (!f) return false;
    fileio_lines reader;
    reader.f = f;
    reader.max_line = 511;
    reader.max_total = MIC_MAX_TEXT_BYTES;
    std::string text;
    int lines = 0;
    while (lines < MIC_MAX_TEXT_LINES && fileio_read_line(&reader, &text)) {
        const char* line = text.c_str();
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (*p == ';' || *p == '\n' || *p == '\r' || *p == 0) continue;
        lines++;
        float fr, mg, ph;
        if (std::sscanf(line, " %f %f %f", &fr, &mg, &ph) != 3) continue;
        if (!std::isfinite(fr) || !std::isfinite(mg) || !std::isfinite(ph)) continue;
        if (!pts->empty() && !(fr > pts->back().f)) continue;
        pts->push_back({fr, mg, ph * TWO_PI});
    }
    std::fclose(f);
    return !pts->empty();
}

// Reads a MAT transfer file into source points; false when it is none.
bool read_mat_points(const char* path, float* sensitivity, std::vector<source_point>* pts) {
    mat_file f(mat_open_read(path));
    if (!f.ok()) return false;
    std::vector<float> resp;
    double fmax = 0, sens = 0;
    bool have_resp = false, have_fmax = false, have_sens = false;
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    while (mat_read_header(f.fd, &d, &h, name)) {
        bool real = d.t == 0 && h.imagf == 0;
        int st;
        if (std::strcmp(name, "resp") == 0 && real && d.p == MAT_FLOAT &&
            mat_count(h) <= MIC_MAX_RESP) {
            resp.assign(mat_count(h), 0.0f);
            st = mat_read_data(f.fd, h, resp.data(), resp.size());
            have_resp = st == MAT_OK;
        } else if (std::strcmp(name, "fmax") == 0 && real && d.p == MAT_DOUBLE &&
                   mat_count(h) == 1) {
            st = mat_read_data(f.fd, h, &fmax, 1);
            have_fmax = st == MAT_OK;
        } else if (std::strcmp(name, "sens_mp") == 0 && real && d.p == MAT_DOUBLE &&
                   mat_count(h) == 1) {
            st = mat_read_data(f.fd, h, &sens, 1);
            have_sens = st == MAT_OK && std::isfinite(sens);
        } else {
            st = mat_skip_data(f.fd, h);
        }
        if (st != MAT_OK) break;
    }
    size_t c = resp.size();
    // The real FFT takes power-of-two lengths only.
    if (!have_resp || !have_fmax || !(fmax > 0) || !std::isfinite(fmax) || !fft_length_ok(c))
        return false;
    if (have_sens) *sensitivity = float(sens);
    double s = *sensitivity;
    resp.resize(c + 2, 0.0f);
    fast(resp.data(), c);
    size_t half = c / 2;
    for (size_t k = 0; k <= half; k++) {
        double re = resp[2 * k], im = resp[2 * k + 1];
        pts->push_back({double(k) * fmax / double(half), s * std::hypot(re, im),
                        std::atan2(im, re)});
    }
    return true;
}

// Resamples the source points onto the grid of g_mic.
void resample(const std::vector<source_point>& pts) {
    size_t i = 0;  // grid frequencies rise, so the search goes on from here
    for (int k = 0; k < g_mic.points; k++) {
        double d = k * g_mic.step;
        double mg = 0, ph = 0;
        if (pts.empty()) {
        } else if (d <= pts.front().f) {
            mg = pts.front().mg;
            ph = pts.front().ph;
        } else if (d >= pts.back().f) {
            mg = pts.back().mg;
            ph = pts.back().ph;
        } else {
            while (i + 1 < pts.size() && pts[i + 1].f < d) i++;
            const source_point& a = pts[i];
            const source_point& b = pts[i + 1];
            double u = (b.f - d) / (b.f - a.f);
            mg = b.mg * (1 - u) + a.mg * u;
            ph = b.ph * (1 - u) + a.ph * u;
        }
        g_mic.mg[size_t(k)] = float(mg);
        g_mic.ph[size_t(k)] = float(ph);
    }
}

// A positive finite number written alone (blanks around it allowed).
bool parse_positive(const char* text, double* v) {
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    double x = std::strtod(text, &end);
    if (end == text || errno != 0) return false;
    while (*end == ' ' || *end == '\t') end++;
    if (*end != 0 || !std::isfinite(x) || !(x > 0)) return false;
    *v = x;
    return true;
}

void clear_table() {
    g_mic.points = 0;
    g_mic.step = 0;
    g_mic.top = 0;
    g_mic.mg.clear();
    g_mic.ph.clear();
}

}  // namespace

void load_mic_transfer(const char* setting, int rate, int npts, float* sensitivity) {
    float own = 0;
    if (!sensitivity) sensitivity = &own;
    clear_table();
    std::vector<source_point> pts;
    bool loaded = false;
    if (setting && *setting && rate > 0 && npts >= 2) {
        loaded = read_mat_points(setting, sensitivity, &pts);
        if (!loaded) {
            pts.clear();
            loaded = read_text_points(setting, &pts);
        }
    }
    if (loaded) {
        g_mic.points = npts / 2;
        g_mic.step = double(rate) / npts;
        g_mic.top = g_mic.points * g_mic.step;
        g_mic.mg.assign(size_t(g_mic.points), 0.0f);
        g_mic.ph.assign(size_t(g_mic.points), 0.0f);
        resample(pts);
        std::snprintf(g_mic.name, sizeof g_mic.name, "%.*s", CAL_NAME_LEN, setting);
        write_mic_table(MIC_TABLE_FILE, rate, *sensitivity);
        return;
    }
    double v;
    if (parse_positive(setting, &v)) *sensitivity = float(v);
    std::snprintf(g_mic.name, sizeof g_mic.name, "%.4g", double(*sensitivity));
}

float mic_sensitivity(double f, float* phase, float mpsn) {
    if (g_mic.points > 0) {
        int i;
        if (!(f > 0)) {
            i = 0;
        } else if (f >= g_mic.top) {
            i = g_mic.points - 1;
        } else {
            // Frequencies within half a step of the top round past the last
            // entry; they take the last one.
            double r = std::floor(f / g_mic.step + 0.5);
            i = r >= g_mic.points ? g_mic.points - 1 : int(r);
        }
        float mg = g_mic.mg[size_t(i)];
        if (mg != 0) {
            if (phase) *phase = g_mic.ph[size_t(i)];
            return mg;
        }
    }
    if (phase) *phase = 0;
    return mpsn;
}

int write_mic_table(const char* path, int rate, float mpsn) {
    if (g_mic.points <= 0 || !path) return 1;
    // Written beside the old table and renamed over it when complete.
    fileio_replacement out;
    if (fileio_replace_begin(&out, path) != FILEIO_OK) return 1;
    FILE* f = fileio_replace_stream(&out);
    if (!f) return 1;
    std::fprintf(f, "; %s\n", path);
    std::fprintf(f, "; rate = %d (Hz)\n", rate);
    std::fprintf(f, "; MP_transfer = %s\n", g_mic.name);
    std::fprintf(f, "; MP_sensitivity = %.3f\n", double(mpsn));
    std::fprintf(f, ";    f     mg     ph\n");
    for (int k = 1; k < g_mic.points; k++)
        std::fprintf(f, " %6.0f %7.4f %6.3f\n", k * g_mic.step, double(g_mic.mg[size_t(k)]),
                     g_mic.ph[size_t(k)] / TWO_PI);
    return fileio_replace_commit(&out) == FILEIO_OK ? 0 : 1;
}
