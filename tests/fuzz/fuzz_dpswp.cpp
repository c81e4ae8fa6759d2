// Any byte string as a DPOAE sweep file: the header is refused or sound, the
// names are terminated, and reading sets stops at the file's end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "oae/dpoae/response_files.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_dpswp");
    file.set(data, size);
    swp_reader r;
    if (swp_open(&r, file.path) != RESP_OK) return 0;
    if (r.header.calibration.size() >= RESP_NAME_BYTES || r.buffer_values == 0) std::abort();
    std::string list;
    uint16_t npts = 0, sweeps = 0;
    if (swp_read_list_name(&r, &list) != RESP_OK) return 0;
    if (list.size() >= RESP_NAME_BYTES) std::abort();
    if (swp_read_test(&r, &npts, &sweeps) != RESP_OK) return 0;
    std::vector<int32_t> a, b;
    int32_t sets = 0;
    for (int i = 0; i < 1000; ++i) {
        const int s = swp_read_set(&r, sets, &a, &b);
        if (s == RESP_SYNC) {
            sets = 0;
            continue;
        }
        if (s != RESP_OK) break;
        if (a.size() != r.buffer_values || b.size() != r.buffer_values) std::abort();
        ++sets;
    }
    return 0;
}
