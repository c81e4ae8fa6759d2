// Any byte string as a tagged data file: tfile_open, every record (header
// and data) and read_waveform_file at several capacities must reject it or
// read within bounds.
#include "signal/tfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static test_support::mem_file file("fuzz_tfile");
    file.set(data, size);

    int st = 0;
    tfile_ptr f = tfile_open(file.path, &st);
    if (f) {
        const int records = tfile_records(*f);
        const size_t need = size_t(tfile_blocks_per_record(*f)) * TFILE_BLOCK_SAMPLES;
        std::vector<int16_t> buf(need);
        for (int r = 0; r <= records + 1 && r <= 64; ++r) {
            int got = tfile_read_record(buf, r, *f);
            if (got > 0 && size_t(got) != need * 2) std::abort();
            tfile_read_record_header(r, *f);
        }
        (void)tfile_sample_rate(*f);
        (void)tfile_record_name(*f);
        if (tfile_close(f) != TFILE_OK) std::abort();
    } else if (st == TFILE_OK) {
        std::abort();  // a refusal always says why
    }

    for (size_t capacity : {size_t(0), size_t(100), size_t(4096)}) {
        std::vector<int16_t> buf(capacity, 0x1234);
        double rate = 0;
        long info = 0;
        int blocks = read_waveform_file(file.path, buf, &rate, &info);
        if (blocks > int(capacity / TFILE_BLOCK_SAMPLES)) std::abort();
        if (blocks >= 0) {
            for (size_t i = size_t(blocks) * TFILE_BLOCK_SAMPLES; i < capacity; ++i)
                if (buf[i] != 0) std::abort();  // the rest is zero-filled
        }
    }
    return 0;
}
