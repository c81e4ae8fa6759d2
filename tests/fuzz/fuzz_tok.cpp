// Any byte string as a TEOAE data file: the reader refuses it or gives back
// records of the stated size, and the results computed from them stay
// finite or are refused.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "oae/teoae/teoae.h"
#include "oae/teoae/teoae_file.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_tok");
    file.set(data, size);
    teoae_file_data d;
    if (teoae_read_file(file.path, &d) != 0) return 0;
    const size_t n = size_t(d.header.size);
    if (d.a.size() != n || d.b.size() != n || d.reference.size() != n) std::abort();
    if (d.summed_sweeps < 1 || d.reference_sweeps < 1 || d.pairs < 1) std::abort();
    if (!(d.ad_sens > 0) || !(d.mic_sens > 0)) std::abort();
    std::vector<int64_t> a(d.a.begin(), d.a.end()), b(d.b.begin(), d.b.end());
    const teoae_results r =
        teoae_compute(a, b, d.win_start, d.win_end, d.summed_sweeps, d.ad_sens, d.mic_sens, d.header.rate);
    if (r.valid && (!std::isfinite(r.echo) || !std::isfinite(r.noise) || !(r.repro >= 0))) std::abort();
    return 0;
}
