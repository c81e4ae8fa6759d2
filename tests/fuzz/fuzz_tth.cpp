// Any byte string as a threshold result file: the signature check and the
// reader must end cleanly, never read past a buffer, and keep only finite
// points within the stated limits.
#include <cmath>
#include <cstdint>
#include <cstdlib>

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
    if (f.last_name.size() > 12 || f.first_name.size() > 11 || f.id.size() > 11 || f.dob.size() > 11) std::abort();
    for (size_t i = 0; i < f.comments.size(); i++)
        if (f.comments[i].size() > (i == 0 ? 81u : 39u)) std::abort();
    for (const tth_point& p : f.points)
        if (!(p.hz > 0) || !std::isfinite(p.hz) || !std::isfinite(p.spl) || !std::isfinite(p.sil) ||
            !std::isfinite(p.fpl))
            std::abort();
    return 0;
}
