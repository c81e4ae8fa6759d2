// Any byte string as a file chosen in the Open dialog: the TEOAE and DPOAE
// checks and the preview lines must refuse it or read it within bounds, and
// every line must be exactly the preview width.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "oae/shell/files.h"

namespace {

struct mem_file {
    int fd = -1;
    char path[64] = {};
    mem_file() {
        fd = memfd_create("fuzz_preview", 0);
        if (fd < 0) std::abort();
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    void set(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mem_file file;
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
