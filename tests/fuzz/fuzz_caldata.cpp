// Any byte string as a MAT item file: the item scan, the typed item readers,
// read_calibration (both forms, several cavities) and the Thevenin readers
// must end cleanly and never read or write past a buffer.
#include "caldata/calibration.h"
#include "caldata/mat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mem_file.h"

namespace {

// Feeds one input, held as a file, to each reader in turn and aborts when a result breaks a stated
// limit; a plain refusal passes. The item scan and the typed reads each open the path anew, so
// neither depends on where the other stopped. The calibration reads go through the global g_cal,
// which is checked after every call, and the source and load readers fill local buffers.
void scan_items(const char* path) {
    mat_file f(mat_open_read(path));
    if (!f.ok()) std::abort();
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    for (int items = 0; items < 1000 && mat_read_header(f.fd, &d, &h, name); items++) {
        if (std::strlen(name) > size_t(MAT_MAX_NAMLEN) || mat_count(h) > MAT_MAX_ELEMENTS) std::abort();
        int st;
        if (d.t == 1) {
            std::string text;
            st = mat_read_text_data(f.fd, h, d, &text, 41);
            if (st == MAT_OK && text.size() > 41) std::abort();
            // A text item of the wrong kind does not end the scan; other errors do.
            if (st == MAT_ERR_KIND) continue;
        } else {
            // Room for 3 elements of the widest precision; a larger item is
            // skipped past its end.
            double small[3];
            st = mat_read_data(f.fd, h, small, 3);
        }
        if (st != MAT_OK) break;
    }
}

void typed_reads(const char* path) {
    mat_file f(mat_open_read(path));
    float pairs[2 * 8];
    int32_t ints[8];
    // Steps 0 to 5 ask for complex, int32, float, complex, float, int32, so each kind is tried
    // twice before a zero count may end the loop.
    for (int i = 0; i < 50; i++) {
        long n = (i % 3 == 0) ? mat_read_complex(f.fd, nullptr, pairs, 8)
                              : mat_read_real(f.fd, nullptr, ints, 8, i % 2 ? MAT_INT32 : MAT_FLOAT);
        // The count is held to the format's limit, not to the 8 elements of room.
        if (n < 0 || size_t(n) > MAT_MAX_ELEMENTS) std::abort();
        if (n == 0 && i > 5) break;
    }
}

void check_record() {
    for (const auto& r : g_cal.resp)
        if (r.size() > CAL_MAX_NPTS) std::abort();
    if (g_cal.stim.size() > CAL_MAX_NPTS) std::abort();
    if (std::memchr(g_cal.stmfn, 0, sizeof g_cal.stmfn) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_caldata");
    file.set(data, size);
    scan_items(file.path);
    typed_reads(file.path);
    for (int cavity : {0, 1, 3}) {
        // Cleared so that check_record sees nothing left by the previous cavity or input.
        g_cal = cal_record{};
        int r = read_calibration(file.path, cavity);
        if (r < CAL_READ_FAILED || r > CAL_READ_ITEMS) std::abort();
        check_record();
    }
    constexpr size_t CAP = 16;
    std::vector<float> s[7];
    // Each buffer gets 32 floats, two for each of the 16 entries passed as capacity.
    for (auto& v : s) v.assign(2 * CAP, 0.0f);
    int n = read_source_file(file.path, s[0].data(), s[1].data(), s[2].data(), s[3].data(),
                             s[4].data(), s[5].data(), CAP);
    if (n < 0) std::abort();
    n = read_load_file(file.path, s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data(),
                       s[5].data(), s[6].data(), CAP);
    if (n < 0) std::abort();
    return 0;
}
