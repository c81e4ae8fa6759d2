// Any byte string as a file chosen in the Open dialog: the TEOAE and DPOAE
// checks and the preview lines must refuse it or read it within bounds, and
// every line must be exactly the preview width.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "oae/shell/files.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_preview");
    file.set(data, size);
    for (int type : {FILE_TYPE_TEOAE, FILE_TYPE_DPOAE}) {
        char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1];
        const int n = file_preview_lines(type, file.path, lines);
        if (n != 1 && n != PICK_PREVIEW_LINES) std::abort();
        for (int i = 0; i < n; ++i)
            if (std::strlen(lines[i]) != PICK_PREVIEW_WIDTH) std::abort();
    }
    return 0;
}
