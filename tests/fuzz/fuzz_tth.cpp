// Any byte string as a threshold result file: the signature check and the
// reader must end cleanly, never read past a buffer, and keep only finite
// points within the stated limits.  File > Save on a real copy must keep
// every data point (only the patient header is replaced).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/mem_file.h"
#include "threshold/results.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("tth");
    file.set(data, size);
    const int sig = tth_is_result_file(file.path);
    tth_file f;
    // The Other_Ear file is not followed: a fuzz input must not reach other files.
    const int st = tth_read(file.path, &f, false);
    if ((sig == TTH_OK) != (st == TTH_OK)) std::abort();
    if (st != TTH_OK && !f.points.empty()) std::abort();
    if (f.points.size() > TTH_MAX_POINTS || f.comments.size() > 4) std::abort();
    if (f.datfmt != 1 && f.datfmt != 2) std::abort();
    if (f.calibration_files.size() > TTH_MAX_CALIBRATIONS) std::abort();
    for (const std::string& c : f.calibration_files)
        if (c.size() > 127) std::abort();
    if (f.last_name.size() > 12 || f.first_name.size() > 11 || f.id.size() > 11 || f.dob.size() > 11) std::abort();
    for (size_t i = 0; i < f.comments.size(); i++)
        if (f.comments[i].size() > (i == 0 ? 81u : 39u)) std::abort();
    for (const tth_point& p : f.points)
        if (!(p.hz > 0) || !std::isfinite(p.hz) || !std::isfinite(p.spl) || !std::isfinite(p.sil) ||
            !std::isfinite(p.fpl) || p.calibrations < 0 || p.calibrations > f.ncal)
            std::abort();

    // File > Save writes beside the file, so it needs a real directory.
    if (st != TTH_OK || size > (1u << 20)) return 0;
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/fuzz_tth_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
    }
    const std::string path = dir + "/saved.tth";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();
    tth_patient patient;
    patient.last_name = "Doe";
    patient.first_name = "Jo";
    patient.ear = "Left";
    patient.comment = "fuzz";
    if (tth_save_header(path.c_str(), patient) != TTH_OK) return 0;
    tth_file g;
    if (tth_read(path.c_str(), &g, false) != TTH_OK) std::abort();
    if (g.points.size() != f.points.size()) std::abort();
    for (size_t i = 0; i < f.points.size(); i++)
        if (g.points[i].hz != f.points[i].hz || g.points[i].spl != f.points[i].spl) std::abort();
    return 0;
}
