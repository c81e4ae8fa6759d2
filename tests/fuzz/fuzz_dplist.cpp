// Any byte string as a DPOAE list file: the reader keeps every condition it
// takes positive and finite on the grid, every state field in its range, and
// the text it writes back reads again to the same number of conditions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oae/dpoae/list.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_dplist");
    file.set(data, size);
    dpoae_state st = dpoae_state_defaults();
    st.rate = 32000;
    st.npts = 1000;
    condition_list list;
    const int n = read_condition_list(file.path, &st, &list);
    if (n < 0 || size_t(n) != list.items.size()) std::abort();
    for (const dp_condition& c : list.items) {
        if (!(c.f1 > 0) || !(c.f2 > 0) || !(c.t > 0)) std::abort();
        for (float v : {c.l1, c.l2, c.noise, c.snr, c.f3, c.l3, c.f4, c.l4, c.phase1, c.spare})
            if (!std::isfinite(v)) std::abort();
        if (std::fmod(double(c.f1), 32.0) != 0 || std::fmod(double(c.f2), 32.0) != 0) std::abort();
        if (dp_sets_target(c.t, st.rate, st.npts, st.sweeps) < 1) std::abort();
    }
    if (st.nnsb < -8 || st.nnsb > 8 || st.repeat < 1 || st.sweeps < 1 || (st.nic != 1 && st.nic != 2) ||
        st.dp_octave.index < 0 || st.dp_octave.index > 2 || !std::isfinite(st.reject_limit) ||
        !std::isfinite(st.reduction_threshold))
        std::abort();
    // Written and read again: the same conditions.
    const std::string text = condition_list_text(list, st, 1);
    file.set(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    dpoae_state again = dpoae_state_defaults();
    again.rate = st.rate;
    again.npts = st.npts;
    condition_list back;
    if (read_condition_list(file.path, &again, &back) != n) std::abort();
    return 0;
}
