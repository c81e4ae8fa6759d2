// Level 4 MAT-file items: writing, header checks, reading and skipping.
#include "caldata/mat.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Items are little-endian on disk and copied byte for byte.
static_assert(std::endian::native == std::endian::little, "MAT items are read as little-endian");

const char* mat_error_text(int status) {
    switch (status) {
    case MAT_OK: return "no error";
    case MAT_ERR_OPEN: return "cannot open the file";
    case MAT_ERR_WRITE: return "cannot write the file";
    case MAT_ERR_READ: return "the file ends inside an item";
    case MAT_ERR_HEADER: return "malformed item header";
    case MAT_ERR_KIND: return "item of an unexpected kind";
    case MAT_ERR_ARGUMENT: return "bad argument";
    case MAT_ERR_SIGNATURE: return "not a file of the expected kind";
    case MAT_ERR_MISSING: return "a required item is missing";
    default: return "unknown MAT error";
    }
}

// The zero for an unknown precision doubles as the validity test in mat_write and mat_read_header.
// Float and int32 share a size, so the size alone does not tell the kind.
size_t mat_element_size(int precision) {
    switch (precision) {
    case MAT_DOUBLE: return 8;
    case MAT_FLOAT: return 4;
    case MAT_INT32: return 4;
    case MAT_INT16: return 2;
    case MAT_UINT16: return 2;
    case MAT_UINT8: return 1;
    default: return 0;
    }
}

mat_file::~mat_file() {
    if (fd >= 0) ::close(fd);
}

int mat_open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
int mat_open_update(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }
// O_TRUNC discards the old contents at open, before anything is written; mat_replace_begin is the
// way to keep them until the new file is complete.
int mat_open_create(const char* path) {
    return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// ---- raw I/O -----------------------------------------------------------------
static bool write_all(int fd, const void* data, size_t bytes);
static bool read_all(int fd, void* data, size_t bytes);

// ---- replacement files ---------------------------------------------------------
mat_replacement::~mat_replacement() {
    // An empty temp means mkstemp never succeeded, so there is nothing to remove.
    if (!committed && !temp.empty()) {
        if (file.fd >= 0) {
            ::close(file.fd);
            // The member's own destructor runs after this body and would otherwise close the same
            // descriptor number a second time.
            file.fd = -1;
        }
        ::unlink(temp.c_str());
    }
}

int mat_replace_begin(mat_replacement* r, const char* path, bool copy) {
    if (!r || !path || !*path) return MAT_ERR_ARGUMENT;
    r->path = path;
    // The temporary name lies in the directory of the target, because rename cannot move a file
    // across file systems.
    std::string tmpl = r->path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0) return MAT_ERR_OPEN;
    // Recorded before any further step can fail, so that every later error return leaves the
    // destructor able to close and remove the file.
    r->temp = name.data();
    r->file.fd = fd;
    // The mask can only be read by setting it, hence the second call that puts it back. mkstemp
    // creates the file for its owner alone; 0666 less a mask of 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (!copy) return MAT_OK;
    mat_file src(mat_open_read(path));
    if (!src.ok()) return MAT_ERR_OPEN;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(src.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return MAT_ERR_READ;
        if (n == 0) break;
        if (!write_all(fd, buf, size_t(n))) return MAT_ERR_WRITE;
    }
    // Copying leaves the offset at the end. Callers start at the first item, so one that appends
    // has to seek there itself.
    if (::lseek(fd, 0, SEEK_SET) != 0) return MAT_ERR_WRITE;
    return MAT_OK;
}

int mat_replace_commit(mat_replacement* r) {
    if (!r || r->file.fd < 0) return MAT_ERR_ARGUMENT;
    int fd = r->file.fd;
    // Ownership ends here, whatever close returns: the number may be reused at once, and neither
    // destructor may close it again.
    r->file.fd = -1;
    // The data is forced to disk before the rename, so the final name does not come to stand for
    // contents that were never stored.
    bool ok = ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed fsync. On any
    // failure committed stays false, and the destructor unlinks the temporary file while the
    // target keeps its old contents.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(r->temp.c_str(), r->path.c_str()) != 0) return MAT_ERR_WRITE;
    r->committed = true;
    return MAT_OK;
}

int mat_write_bytes(int fd, const void* data, size_t bytes) {
    return write_all(fd, data, bytes) ? MAT_OK : MAT_ERR_WRITE;
}

static bool write_all(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

static bool read_all(int fd, void* data, size_t bytes) {
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        ssize_t n = ::read(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        // End of file before the full count is a failure; the buffer may then be partly filled.
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

// ---- writing -----------------------------------------------------------------
static int write_header(int fd, const char* name, int precision, bool text, size_t rows,
                        size_t cols, bool complex) {
    if (!name) return MAT_ERR_ARGUMENT;
    // The stored length includes the zero, so an empty name gives 1 and is refused, and the
    // longest accepted name has 79 characters.
    size_t namlen = std::strlen(name) + 1;
    if (namlen < 2 || namlen > size_t(MAT_MAX_NAMLEN)) return MAT_ERR_ARGUMENT;
    if (rows > size_t(INT32_MAX) || cols > size_t(INT32_MAX)) return MAT_ERR_ARGUMENT;
    // Numeric int16 gives type 30, double text gives type 1.
    int32_t h[5] = {int32_t(10 * precision + (text ? 1 : 0)), int32_t(rows), int32_t(cols),
                    complex ? 1 : 0, int32_t(namlen)};
    if (!write_all(fd, h, sizeof h) || !write_all(fd, name, namlen)) return MAT_ERR_WRITE;
    return MAT_OK;
}

int mat_write(int fd, const char* name, const void* data, size_t count, int precision,
              bool text, bool complex) {
    size_t size = mat_element_size(precision);
    // The count limit also bounds the byte product below: 2^27 complex doubles are 2^31 bytes. A
    // count of 0 is valid and writes a header with no data.
    if (size == 0 || count > MAT_MAX_ELEMENTS || (count > 0 && !data)) return MAT_ERR_ARGUMENT;
    int status = text ? write_header(fd, name, precision, true, 1, count, complex)
                      : write_header(fd, name, precision, false, count, 1, complex);
    if (status != MAT_OK) return status;
    size_t bytes = count * size * (complex ? 2 : 1);
    if (bytes > 0 && !write_all(fd, data, bytes)) return MAT_ERR_WRITE;
    return MAT_OK;
}

int mat_write_double(int fd, const char* name, double value) {
    return mat_write(fd, name, &value, 1, MAT_DOUBLE, false, false);
}
int mat_write_float(int fd, const char* name, float value) {
    return mat_write(fd, name, &value, 1, MAT_FLOAT, false, false);
}
int mat_write_short(int fd, const char* name, int16_t value) {
    return mat_write(fd, name, &value, 1, MAT_INT16, false, false);
}
int mat_write_int_array(int fd, const char* name, const int32_t* values, size_t count) {
    return mat_write(fd, name, values, count, MAT_INT32, false, false);
}
int mat_write_short_array(int fd, const char* name, const int16_t* values, size_t count) {
    return mat_write(fd, name, values, count, MAT_INT16, false, false);
}
int mat_write_float_array(int fd, const char* name, const float* values, size_t count) {
    return mat_write(fd, name, values, count, MAT_FLOAT, false, false);
}

int mat_write_text(int fd, const char* name, const char* text) {
    if (!text) return MAT_ERR_ARGUMENT;
    size_t n = std::strlen(text);
    std::vector<double> codes(n);
    // Going through unsigned char keeps codes above 127 positive: byte 0xE9 is stored as 233,
    // where a signed char would give -23.
    for (size_t i = 0; i < n; i++) codes[i] = double(static_cast<unsigned char>(text[i]));
    return mat_write(fd, name, codes.data(), n, MAT_DOUBLE, true, false);
}

int mat_write_complex(int fd, const char* name, const float* values, size_t count) {
    if (count > MAT_MAX_ELEMENTS || (count > 0 && !values)) return MAT_ERR_ARGUMENT;
    int status = write_header(fd, name, MAT_DOUBLE, false, count, 1, true);
    if (status != MAT_OK) return status;
    double chunk[64];
    // The input is interleaved but the file wants separate parts, so the pairs are walked twice,
    // picking offset 0 and then offset 1. With 100 pairs each pass writes 64 and then 36 doubles.
    for (int part = 0; part < 2; part++) {
        for (size_t i = 0; i < count;) {
            size_t n = count - i < 64 ? count - i : 64;
            for (size_t j = 0; j < n; j++) chunk[j] = values[2 * (i + j) + size_t(part)];
            if (!write_all(fd, chunk, n * sizeof(double))) return MAT_ERR_WRITE;
            i += n;
        }
    }
    return MAT_OK;
}

// ---- reading -----------------------------------------------------------------
bool mat_read_header(int fd, mat_digits* digits, mat_header* header, char* name) {
    int32_t h[5];
    if (name) name[0] = 0;
    if (!read_all(fd, h, sizeof h)) return false;
    mat_header hd{h[0], h[1], h[2], h[3], h[4]};
    if (hd.type < 0 || hd.type > 9999) return false;
    // Type 30 splits into M 0, O 0, P 3, T 0.
    mat_digits d{hd.type / 1000, hd.type / 100 % 10, hd.type / 10 % 10, hd.type % 10};
    // Only little-endian IEEE data (M = 0) of a known precision can be read.
    if (d.m != 0 || d.o != 0 || mat_element_size(d.p) == 0 || d.t > 2) return false;
    if (hd.namlen < 1 || hd.namlen > MAT_MAX_NAMLEN) return false;
    if (hd.mrows < 0 || hd.ncols < 0 || (hd.imagf != 0 && hd.imagf != 1)) return false;
    // Dividing the limit avoids multiplying two untrusted sizes: with 3 columns at most 44739242
    // rows pass. Zero columns must be excluded before the division.
    if (hd.ncols != 0 && size_t(hd.mrows) > MAT_MAX_ELEMENTS / size_t(hd.ncols)) return false;
    char buf[MAT_MAX_NAMLEN + 1];
    if (!read_all(fd, buf, size_t(hd.namlen))) return false;
    buf[hd.namlen] = 0;  // a name without its zero is cut at namlen
    // The outputs are filled only once header and name have both been read; on failure name is
    // empty and the other two are unchanged.
    if (name) std::memcpy(name, buf, size_t(hd.namlen) + 1);
    if (digits) *digits = d;
    if (header) *header = hd;
    return true;
}

size_t mat_count(const mat_header& header) {
    if (header.mrows <= 0 || header.ncols <= 0) return 0;
    return size_t(header.mrows) * size_t(header.ncols);
}

size_t mat_data_bytes(const mat_header& header) {
    size_t size = mat_element_size(header.type / 10 % 10);
    return mat_count(header) * size * (header.imagf ? 2 : 1);
}

static int skip_bytes(int fd, size_t bytes) {
    if (bytes == 0) return MAT_OK;
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (here < 0 || ::fstat(fd, &st) != 0) return MAT_ERR_READ;
    // lseek would happily move past the end of a regular file, so the size is checked first. The
    // first test keeps the conversion to off_t in range; an item ending exactly at the end of the
    // file passes.
    if (bytes > size_t(st.st_size) || off_t(bytes) > st.st_size - here) return MAT_ERR_READ;
    if (::lseek(fd, off_t(bytes), SEEK_CUR) < 0) return MAT_ERR_READ;
    return MAT_OK;
}

int mat_skip_data(int fd, const mat_header& header) {
    return skip_bytes(fd, mat_data_bytes(header));
}

int mat_read_data(int fd, const mat_header& header, void* buffer, size_t capacity) {
    size_t size = mat_element_size(header.type / 10 % 10);
    size_t count = mat_count(header);
    size_t take = count < capacity ? count : capacity;
    if (take > 0 && !buffer) return MAT_ERR_ARGUMENT;
    if (take > 0 && !read_all(fd, buffer, take * size)) return MAT_ERR_READ;
    // What is skipped includes the imaginary part. For 10 real int16 elements and a capacity of 4,
    // 8 bytes are read and 12 skipped, leaving the file at the next item.
    return skip_bytes(fd, mat_data_bytes(header) - take * size);
}

static bool is_real_numeric(const mat_digits& d, const mat_header& h, int precision) {
    return d.m == 0 && d.o == 0 && d.p == precision && d.t == 0 && h.imagf == 0;
}

long mat_read_real(int fd, char* name, void* buffer, size_t capacity, int precision) {
    mat_header h;
    mat_digits d;
    char own[MAT_MAX_NAMLEN + 1];
    if (!mat_read_header(fd, &d, &h, name ? name : own)) return 0;
    size_t count = mat_count(h);
    if (!is_real_numeric(d, h, precision) || count == 0) {
        // The name has already been filled in, and the next call starts at the following item. The
        // return of 0 looks the same as end of file.
        mat_skip_data(fd, h);
        return 0;
    }
    if (mat_read_data(fd, h, buffer, capacity) != MAT_OK) return 0;
    // This is the item's own count, which may exceed capacity, so the caller must compare before
    // using that many elements.
    return long(count);
}

long mat_read_complex(int fd, char* name, float* values, size_t capacity) {
    mat_header h;
    mat_digits d;
    char own[MAT_MAX_NAMLEN + 1];
    if (!mat_read_header(fd, &d, &h, name ? name : own)) return 0;
    size_t count = mat_count(h);
    if (d.p != MAT_DOUBLE || d.t != 0 || h.imagf != 1 || count == 0) {
        mat_skip_data(fd, h);
        return 0;
    }
    if (capacity > 0 && !values) return 0;
    double chunk[64];
    for (size_t part = 0; part < 2; part++) {
        for (size_t i = 0; i < count;) {
            size_t n = count - i < 64 ? count - i : 64;
            if (!read_all(fd, chunk, n * sizeof(double))) return 0;
            // Elements beyond capacity are still read, because the imaginary part lies behind the
            // whole real part. Only the store is limited.
            for (size_t j = 0; j < n && i + j < capacity; j++)
                values[2 * (i + j) + part] = float(chunk[j]);
            i += n;
        }
    }
    return long(count);
}

int mat_read_text_data(int fd, const mat_header& header, const mat_digits& digits,
                       std::string* text, size_t max_chars) {
    size_t count = mat_count(header);
    bool bytes = digits.p == MAT_UINT8;
    if (digits.t != 1 || header.imagf != 0 || count > max_chars ||
        (digits.p != MAT_DOUBLE && !bytes)) {
        int s = mat_skip_data(fd, header);
        // A truncated item reports the read error instead, since the file is then not at a next
        // item.
        return s == MAT_OK ? MAT_ERR_KIND : s;
    }
    std::string out;
    for (size_t i = 0; i < count; i++) {
        double v;
        if (bytes) {
            uint8_t c;
            if (!read_all(fd, &c, 1)) return MAT_ERR_READ;
            v = c;
        } else if (!read_all(fd, &v, sizeof v)) {
            return MAT_ERR_READ;
        }
        // Character codes outside a byte, or zero, end the text.
        if (!(v >= 1 && v <= 255)) v = 0;
        // The conversion is defined because v is now 0 or within 1..255; NaN fails the comparison
        // above and becomes 0 as well.
        out.push_back(char(int(v)));
    }
    // The cut waits until all characters are read, so the file stands at the next item even when a
    // zero comes early. The caller's string is changed only on success.
    size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    if (text) *text = out;
    return MAT_OK;
}
