// Any byte string as a DPOAE response file: the header is refused or sound,
// and every record the header check admits is read and measured within
// bounds (the levels finite).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "oae/dpoae/response.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_dpbin");
    file.set(data, size);
    bin_header h;
    size_t records = 0;
    if (bin_read_header(file.path, &h, &records) != RESP_OK) return 0;
    if (h.npts < 1 || (h.nic != 1 && h.nic != 2) || !(h.rate >= 1)) std::abort();
    if (32 + records * (32 + 8 * size_t(h.npts) * h.nic) > size) std::abort();
    dpoae_state st = dpoae_state_defaults();
    st.sweeps = 4;
    st.nnsb = -3;
    dp_spectra spectra;
    for (size_t k = 0; k < records && k < 3; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
            dp_record_view v;
            const int s = read_response_record(file.path, k, ch, st, &spectra, &v);
            if (s == RESP_OK) {
                for (const dp_measure& m : v.result.dps)
                    if (!std::isfinite(m.level) || !std::isfinite(m.noise)) std::abort();
            } else if (s != RESP_E_ARGUMENT) {
                std::abort();
            }
        }
    }
    return 0;
}
