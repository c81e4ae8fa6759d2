// Any byte string as the threshold program's load impedance file ("LD_THV",
// extension "THL"): the reader must end cleanly, never read past a buffer,
// and give either no tables or three tables of one length with G10 finite
// or -400 and a transform length that holds them.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tests/support/mem_file.h"
#include "thevenin/renk_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("thl");
    file.set(data, size);
    renk_load_tables t;
    double rate = 0;
    int npts = 0;
    const int rc = renk_read_load_tables(file.path, 0.8, &t, &rate, &npts);
    if (rc != 0) {
        if (!t.g10.empty() || !t.fpl.empty() || !t.tml.empty()) std::abort();
        return 0;
    }
    const size_t n = t.g10.size();
    if (n < 2 || n > RENK_LOAD_MAX_BINS || t.fpl.size() != n || t.tml.size() != n) std::abort();
    if (npts < 2 || !(rate >= 1) || !std::isfinite(rate)) std::abort();
    for (double g : t.g10)
        if (!(g == RENK_G10_NONE || (std::isfinite(g) && g > RENK_G10_NONE))) std::abort();
    for (size_t k = 0; k < n; k++)
        if (std::isfinite(t.tml[k]) && t.tml[k] < -1e-9) std::abort();  // |1 - r| + |r| >= 1
    return 0;
}
