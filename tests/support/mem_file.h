// The input of a fuzz target as a file reached by path, for readers that
// take a file name: an in-memory file (memfd) under /proc/self/fd.  Any
// failure aborts, which the fuzzer reports.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace test_support {

struct mem_file {
    int fd = -1;
    char path[64] = {};

    explicit mem_file(const char* name) {
        fd = memfd_create(name, 0);
        if (fd < 0) std::abort();
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    ~mem_file() {
        if (fd >= 0) close(fd);
    }
    mem_file(const mem_file&) = delete;
    mem_file& operator=(const mem_file&) = delete;

    // Makes the file's content exactly `size` bytes of `data`.
    void set(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }
};

}  // namespace test_support
