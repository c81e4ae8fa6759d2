// Level 4 MAT-file items: a flat sequence of named matrices, each behind a
// 20-byte header of five little-endian int32 (type, mrows, ncols, imagf,
// namlen), then the zero-terminated name (namlen bytes), then mrows*ncols
// elements of the real part and, when imagf is 1, as many of the imaginary
// part.  Elements are stored column by column.
//
// type = 1000*M + 100*O + 10*P + T: M = 0 (little-endian IEEE), O = 0,
// P = element precision (MAT_DOUBLE ... MAT_UINT8), T = 0 numeric, 1 text.
// Numeric items are written as columns (mrows = count, ncols = 1); text as a
// row of one double per character code, without a terminating zero.
//
// Every function works on an open POSIX file descriptor with unbuffered
// read/write/lseek; the caller opens and closes it (see mat_file).  One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- status codes ----------------------------------------------------------
enum mat_status : int {
    MAT_OK = 0,
    MAT_ERR_OPEN = 1,       // file cannot be opened or created
    MAT_ERR_WRITE = 2,      // short write or seek failure
    MAT_ERR_READ = 3,       // short read: the file ends inside an item
    MAT_ERR_HEADER = 4,     // malformed header or name
    MAT_ERR_KIND = 5,       // item of another precision, kind or shape than asked
    MAT_ERR_ARGUMENT = 6,   // bad name, count or precision passed by the caller
    MAT_ERR_SIGNATURE = 7,  // first item is not the expected signature
    MAT_ERR_MISSING = 8,    // an item that must be present was not found
};
const char* mat_error_text(int status);

// ---- element precisions (the P digit) ---------------------------------------
enum mat_precision : int {
    MAT_DOUBLE = 0,  // 8 bytes
    MAT_FLOAT = 1,   // 4 bytes
    MAT_INT32 = 2,   // 4 bytes
    MAT_INT16 = 3,   // 2 bytes
    MAT_UINT16 = 4,  // 2 bytes
    MAT_UINT8 = 5,   // 1 byte
};
// Bytes per element of precision p, 0 for an unknown precision.
size_t mat_element_size(int precision);

// Largest name length including the terminating zero that a reader accepts.
constexpr int MAT_MAX_NAMLEN = 80;
// Largest element count accepted from a file (keeps byte sizes far from
// overflow; no item of this program comes near it).
constexpr size_t MAT_MAX_ELEMENTS = size_t(1) << 27;

struct mat_header {
    int32_t type = 0;
    int32_t mrows = 0;
    int32_t ncols = 0;
    int32_t imagf = 0;
    int32_t namlen = 0;
};

// Digits of `type`, in the order M, O, P, T.
struct mat_digits {
    int m = 0, o = 0, p = 0, t = 0;
};

// Owns one file descriptor; closes it when it goes out of scope.
struct mat_file {
    int fd = -1;
    mat_file() = default;
    explicit mat_file(int f) : fd(f) {}
    mat_file(const mat_file&) = delete;
    mat_file& operator=(const mat_file&) = delete;
    ~mat_file();
    bool ok() const { return fd >= 0; }
};
// open(2) wrappers: read-only, read-write, and create-or-truncate read-write.
int mat_open_read(const char* path);
int mat_open_update(const char* path);
int mat_open_create(const char* path);

// A new version of a file, written beside it under a temporary name and
// renamed over it by mat_replace_commit, so that a failed write (full disk,
// refused append) leaves the old file as it was.  The destructor removes the
// temporary file when it was not committed.
struct mat_replacement {
    std::string path, temp;
    mat_file file;
    bool committed = false;
    mat_replacement() = default;
    mat_replacement(const mat_replacement&) = delete;
    mat_replacement& operator=(const mat_replacement&) = delete;
    ~mat_replacement();
};
// Creates the temporary file (read-write, mode 0644 less the umask).  With
// `copy` it starts as a copy of `path`, which must exist.  MAT_OK or a status.
int mat_replace_begin(mat_replacement* r, const char* path, bool copy);
// Flushes and closes the temporary file and renames it over `path`.
int mat_replace_commit(mat_replacement* r);
// Writes `bytes` bytes to fd, resuming after interrupted or partial writes:
// MAT_OK or MAT_ERR_WRITE (also for any other file kept whole, e.g. text
// written into a replacement file).
int mat_write_bytes(int fd, const void* data, size_t bytes);

// ---- writing -----------------------------------------------------------------
// Writes one item: header, name, `count` elements of `data` in `precision`
// and, when `complex`, `count` more elements (the imaginary part) that follow
// the real part in `data`.  `text` writes a 1 x count row with T = 1, else a
// count x 1 column.  Returns MAT_OK or a status.
int mat_write(int fd, const char* name, const void* data, size_t count, int precision,
              bool text, bool complex);
int mat_write_double(int fd, const char* name, double value);
int mat_write_float(int fd, const char* name, float value);
int mat_write_short(int fd, const char* name, int16_t value);
int mat_write_int_array(int fd, const char* name, const int32_t* values, size_t count);
int mat_write_short_array(int fd, const char* name, const int16_t* values, size_t count);
int mat_write_float_array(int fd, const char* name, const float* values, size_t count);
// Each character widened to a double, written as a 1 x strlen row with T = 1.
int mat_write_text(int fd, const char* name, const char* text);
// `values` holds `count` interleaved single-float pairs (re, im); they are
// written as a double complex column: all real parts, then all imaginary
// parts, 64 values per write.
int mat_write_complex(int fd, const char* name, const float* values, size_t count);

// ---- reading -----------------------------------------------------------------
// Reads one header and its name (name must hold MAT_MAX_NAMLEN + 1 bytes; it is
// always zero-terminated).  Returns false at the end of the file, on a short
// read or on a header a reader must not trust: type outside 0..9999, unknown
// digits, namlen outside 1..MAT_MAX_NAMLEN, negative sizes, imagf not 0 or 1,
// or more than MAT_MAX_ELEMENTS elements.  On true the file is positioned at
// the item's data.
bool mat_read_header(int fd, mat_digits* digits, mat_header* header, char* name);
// Element count of an accepted header.
size_t mat_count(const mat_header& header);
// Bytes of data (both parts) behind an accepted header.
size_t mat_data_bytes(const mat_header& header);
// Skips the data of the item whose header was just read.  Fails (MAT_ERR_READ)
// when the item would end past the end of the file.
int mat_skip_data(int fd, const mat_header& header);
// Reads the data of the item whose header was just read: stores at most
// `capacity` real-part elements (each of the item's own precision) into
// `buffer` and skips everything else of the item.  Returns MAT_OK or a status.
int mat_read_data(int fd, const mat_header& header, void* buffer, size_t capacity);

// Reads the next item, which must be real numeric with precision `precision`;
// stores at most `capacity` elements and skips the rest.  Returns the element
// count of the item, 0 on a bad header, a mismatch (the item is then skipped)
// or a short read.  `name` (MAT_MAX_NAMLEN + 1 bytes) may be null.
long mat_read_real(int fd, char* name, void* buffer, size_t capacity, int precision);
// Reads the next item, which must be a double complex numeric item; stores at
// most `capacity` interleaved single-float pairs into `values` (reading 64
// doubles at a time).  Returns the element count, 0 on mismatch.
long mat_read_complex(int fd, char* name, float* values, size_t capacity);
// Reads the data of a text item (T = 1, double or byte characters) whose
// header was just read into `text`, at most `max_chars` characters.  Returns
// MAT_ERR_KIND (item skipped) when it is not text or longer than `max_chars`.
int mat_read_text_data(int fd, const mat_header& header, const mat_digits& digits,
                       std::string* text, size_t max_chars);
