/*
 * Parses the calibration items strictly in file order, since each read takes the next item and the
 * item names after the first are not checked. Both readers fill a local record and move it to the
 * caller only after the last required item has passed, so a failure halfway leaves the caller's
 * record empty rather than partly filled.
 */
#include "thevenin/one_source_files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "caldata/mat.h"

namespace {

// The first item: a scalar int16 named one of `names`, positive.
int read_count(int fd, std::initializer_list<const char*> names) {
    char name[MAT_MAX_NAMLEN + 1] = {};
    int16_t v = 0;
    if (mat_read_real(fd, name, &v, 1, MAT_INT16) != 1) return 0;
    bool known = false;
    for (const char* s : names) known = known || std::strcmp(name, s) == 0;
    return known && v > 0 ? v : 0;
}

bool read_double(int fd, double* v) {
    return mat_read_real(fd, nullptr, v, 1, MAT_DOUBLE) == 1 && std::isfinite(*v);
}

bool read_rate(int fd, double* rate, double* df) {
    return read_double(fd, rate) && read_double(fd, df) && *rate >= 1 && *rate < 1e7 && *df > 0;
}

// A complex item of exactly `want` values or more, `want` kept (want <= capacity).
bool read_values(int fd, size_t want, std::vector<cfloat>* v) {
    // Sizing the vector first gives the reader room for `want` pairs of floats, which is how the
    // complex values lie in memory.
    v->assign(want, cfloat(0, 0));
    const long n = mat_read_complex(fd, nullptr, reinterpret_cast<float*>(v->data()), want);
    // The sign is tested before the cast, because a negative result cast to size_t would look like
    // a huge count and pass.
    return n > 0 && size_t(n) >= want;
}

}  // namespace

int read_one_source_file(const char* path, size_t capacity, one_source_file* out) {
    *out = one_source_file{};
    if (!path) return 0;
    mat_file f(mat_open_read(path));
    if (!f.ok()) return 0;
    one_source_file r;
    r.count = read_count(f.fd, {"SRC_THV"});
    // The source spectra run from bin 0 to bin `count`, so a count of 1024 needs a capacity of
    // 1025.
    if (r.count <= 0 || size_t(r.count) + 1 > capacity) return 0;
    const size_t n = size_t(r.count) + 1;
    double dc = 0, tc = 0;
    float lc[8];
    if (!read_rate(f.fd, &r.rate, &r.df) || !read_values(f.fd, n, &r.zs) || !read_values(f.fd, n, &r.ps) ||
        !read_values(f.fd, n, &r.px) || !read_double(f.fd, &dc) || !read_double(f.fd, &tc) ||
        mat_read_real(f.fd, nullptr, lc, 8, MAT_FLOAT) <= 0)
        return 0;
    *out = std::move(r);
    return out->count;
}

int read_one_load_file(const char* path, size_t capacity, one_load_file* out) {
    *out = one_load_file{};
    if (!path) return 0;
    mat_file f(mat_open_read(path));
    if (!f.ok()) return 0;
    one_load_file r;
    r.count = read_count(f.fd, {"LD_THV", "SRC_THV"});
    // No extra value here: a load file holds `count` values per spectrum, so count may equal the
    // capacity.
    if (r.count <= 0 || size_t(r.count) > capacity) return 0;
    const size_t n = size_t(r.count);
    if (!read_rate(f.fd, &r.rate, &r.df) || !read_values(f.fd, n, &r.zl) || !read_values(f.fd, n, &r.pl))
        return 0;
    *out = std::move(r);
    return out->count;
}
