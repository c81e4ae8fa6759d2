// Any byte string as a DPOAE result file: the reader refuses it or reads it
// within bounds, every point's frequencies finite and its values finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "oae/dpoae/result_file.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_dpresult");
    file.set(data, size);
    dpoae_state base = dpoae_state_defaults();
    base.rate = 32000;
    base.npts = 1024;
    dp_result_file r;
    const int st = read_dp_result(file.path, base, &r);
    if (st != RESULT_OK && st != RESULT_E_NOT_DPOAE) std::abort();
    for (const dp_result_point& p : r.points) {
        if (!std::isfinite(p.f1) || !std::isfinite(p.f2)) std::abort();
        for (const dp_measure& m : p.dps)
            if (!std::isfinite(m.level) || !std::isfinite(m.noise) || !std::isfinite(m.phase)) std::abort();
    }
    if (r.extra_comments.size() > 3 || r.st.nnsb < -8 || r.st.nnsb > 8) std::abort();
    return 0;
}
