// Tagged data file.
//
// [SECTION] status texts and field access
// [SECTION] raw block I/O
// [SECTION] create, open, close
// [SECTION] tinit, record write and read
// [SECTION] record files of the averaging programs
// [SECTION] waveform files
#include "signal/tfile.h"

#include "fileio/fileio.h"
#include "signal/names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// ---- [SECTION] status texts and field access -----------------------------------
const char* tfile_status_text(int status)
{
    // The texts are string literals, so the caller may keep the pointer and must not free it.
    switch (status) {
    case TFILE_OK: return "no error";
    case TFILE_E_RECORD: return "record number out of range";
    case TFILE_E_CREATE: return "cannot create the file";
    case TFILE_E_OPEN: return "cannot open the file";
    case TFILE_E_READ: return "error reading the file";
    case TFILE_E_SHORT: return "file is truncated";
    case TFILE_E_COUNTS: return "file header holds impossible counts";
    case TFILE_E_SEEK: return "lseek failed";
    case TFILE_E_WRITE: return "error writing the file";
    case TFILE_E_HEADER: return "error writing header";
    case TFILE_E_NO_SPACE: return "not enough contiguous free disk space";
    case TFILE_E_CLOSE: return "error closing the file";
    case TFILE_E_CAPACITY: return "buffer too small for the record";
    case TFILE_E_EMPTY: return "record was never written";
    case TFILE_E_CORRUPT: return "record header does not match its place";
    case TFILE_E_ARGUMENT: return "bad argument";
    case TFILE_E_NOT_FILE: return "not a regular file";
    case TFILE_E_SIGNATURE: return "not a tagged data file";
    default: return "unknown tagged file error";
    }
}

int16_t tfile_get16(const uint8_t* b, std::size_t o)
{
    // The low byte comes first whatever the host's byte order. The step through uint16_t restores
    // the sign: bytes FE FF give 0xFFFE, which is -2.
    return int16_t(uint16_t(b[o] | (b[o + 1] << 8)));
}

int32_t tfile_get32(const uint8_t* b, std::size_t o)
{
    // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 128 or more
    // would be shifted into the sign bit.
    return int32_t(uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) |
                   (uint32_t(b[o + 3]) << 24));
}

float tfile_getf(const uint8_t* b, std::size_t o)
{
    uint32_t u = uint32_t(tfile_get32(b, o));
    float f;
    // Copies the bit pattern instead of converting the value, and avoids the aliasing trouble of a
    // pointer cast.
    std::memcpy(&f, &u, 4);
    return f;
}

void tfile_put16(uint8_t* b, std::size_t o, int16_t v)
{
    uint16_t u = uint16_t(v);
    b[o] = uint8_t(u);
    b[o + 1] = uint8_t(u >> 8);
}

void tfile_put32(uint8_t* b, std::size_t o, int32_t v)
{
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(u >> (8 * i));
}

void tfile_putf(uint8_t* b, std::size_t o, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    tfile_put32(b, o, int32_t(u));
}

void tfile_put_text(uint8_t* b, std::size_t o, std::size_t size, const char* text)
{
    // Clearing the whole field first removes the remains of a longer earlier text. At most size -
    // 1 characters follow, so the field keeps a closing zero; a null text leaves it blank.
    std::memset(b + o, 0, size);
    if (!text || size == 0) return;
    std::size_t n = strnlen(text, size - 1);
    std::memcpy(b + o, text, n);
}

std::string tfile_get_text(const uint8_t* b, std::size_t o, std::size_t size)
{
    const char* p = reinterpret_cast<const char*>(b + o);
    // The length is bounded by the field, so a text that fills it without a closing zero is still
    // read correctly.
    return std::string(p, strnlen(p, size));
}

namespace {

int16_t clamp16(long long v)
{
    return int16_t(std::clamp<long long>(v, INT16_MIN, INT16_MAX));
}

// ---- [SECTION] raw block I/O ------------------------------------------------------
int write_at(int fd, const void* data, std::size_t size, off_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    // pwrite may store less than asked, so the loop goes on from where it stopped. An interrupted
    // call is repeated, and a result of 0 counts as an error because the loop would otherwise
    // never end.
    while (size > 0) {
        ssize_t got = pwrite(fd, p, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return TFILE_E_WRITE;
        p += got;
        size -= std::size_t(got);
        offset += got;
    }
    return TFILE_OK;
}

// Reads exactly `size` bytes; TFILE_E_SHORT at the end of the file.
int read_at(int fd, void* data, std::size_t size, off_t offset)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t got = pread(fd, p, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return TFILE_E_READ;
        if (got == 0) return TFILE_E_SHORT;
        p += got;
        size -= std::size_t(got);
        offset += got;
    }
    return TFILE_OK;
}

// Writes `size` bytes padded with zeros to whole blocks at block `block`.
int write_block(const tfile& f, long long block, const uint8_t* data, std::size_t size)
{
    // The zeroed block supplies the padding, so bytes behind a short header are defined on disk.
    uint8_t buf[TFILE_BLOCK] = {};
    std::memcpy(buf, data, std::min(size, TFILE_BLOCK));
    return write_at(f.fd, buf, TFILE_BLOCK, off_t(block) * off_t(TFILE_BLOCK));
}

long long file_size(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return (long long)st.st_size;
}

// Sets the header, index and record header in memory to the state of a file without records;
// nothing reaches the disk before tinit. The rate starts as 1 x 10^3 = 1000 Hz.
void fresh_header(tfile& f)
{
    uint8_t* h = f.header.data();
    std::memset(h, 0, TFILE_HEADER_SIZE);
    tfile_put32(h, 112, 0);
    tfile_put32(h, 116, 1);
    tfile_put16(h, TFH_RATE_EXP, 3);
    tfile_put16(h, TFH_RATE_MANT, 1);
    tfile_put16(h, TFH_SIGNATURE, TFILE_SIGNATURE);
    tfile_put16(h, TFH_FORMAT, TFILE_FORMAT_CODE);
    tfile_put16(h, 256, 1);
    for (int i = 0; i < 14; ++i) tfile_put32(h, 260 + 4 * i, 1);

    uint8_t* x = f.index.data();
    std::memset(x, 0, TFILE_INDEX_SIZE);
    tfile_put16(x, TFI_RECORDS, 0);
    tfile_put16(x, TFI_SAMPLES, 256);
    tfile_put16(x, TFI_LAST, 0);
    for (std::size_t o : {8u, 14u, 20u}) std::memcpy(x + o, "     ", 5);
    x[26] = ' ';
    f.record.fill(0);
}

// Positions: N + 1 for the index block, N + 1 + r for record r's header.
long long index_block(const tfile& f) { return (long long)tfile_data_blocks(f) + 1; }

}  // namespace

// ---- [SECTION] create, open, close --------------------------------------------------
tfile::~tfile()
{
    if (fd >= 0 && fd != out.fd) ::close(fd);  // `out` closes and drops its own
}

// The rate is stored as mantissa and decimal exponent: 4800 and 1 stand for 48000 Hz.
double tfile_sample_rate(const tfile& f)
{
    int e = tfile_get16(f.header.data(), TFH_RATE_EXP);
    int m = tfile_get16(f.header.data(), TFH_RATE_MANT);
    return double(m) * std::pow(10.0, e);
}

int tfile_records(const tfile& f) { return tfile_get16(f.index.data(), TFI_RECORDS); }
int tfile_samples(const tfile& f) { return tfile_get16(f.index.data(), TFI_SAMPLES); }
int tfile_blocks_per_record(const tfile& f)
{
    int s = tfile_samples(f);
    // Rounds up, since a record always starts on a block boundary: one sample beyond a full block
    // costs a second block.
    return s <= 0 ? 0 : (s + int(TFILE_BLOCK_SAMPLES) - 1) / int(TFILE_BLOCK_SAMPLES);
}
// This count comes from the header, while records and samples come from the index. The two agree
// only after tinit, and the place of the index block depends on this one.
int tfile_data_blocks(const tfile& f) { return tfile_get16(f.header.data(), TFH_DATA_BLOCKS); }
int tfile_last_record(const tfile& f) { return tfile_get16(f.index.data(), TFI_LAST); }

// Changes the header in memory. tinit is what writes the header to disk, so the name has to be set
// before that call.
void tfile_set_record_name(tfile& f, const char* name)
{
    tfile_put_text(f.header.data(), TFH_NAME, TFH_NAME_SIZE, name);
}

std::string tfile_record_name(const tfile& f)
{
    return tfile_get_text(f.header.data(), TFH_NAME, TFH_NAME_SIZE);
}

// Must come before tinit, which derives the data block count from these two values. Values beyond
// 16 bits are limited, so 40000 samples become 32767.
void tfile_set_layout(tfile& f, int records, int samples)
{
    tfile_put16(f.index.data(), TFI_RECORDS, clamp16(records));
    tfile_put16(f.index.data(), TFI_SAMPLES, clamp16(samples));
}

tfile_ptr tfile_create(const char* path, int* status)
{
    int st = TFILE_OK;
    tfile_ptr f;
    if (!path) {
        st = TFILE_E_ARGUMENT;
    } else {
        // Beside the file it replaces, renamed over it by tfile_close: a
        // failed write never loses the older file, and a device node or a
        // link of that name is refused.
        f = std::make_unique<tfile>();
        if (fileio_replace_begin(&f->out, path) != FILEIO_OK) {
            st = TFILE_E_CREATE;
            f.reset();
        } else {
            // The descriptor is shared with `out`. The equality of the two marks a created file,
            // and both tfile_close and the destructor use it to decide who closes.
            f->fd = f->out.fd;
            f->writable = true;
            f->name = path;
            fresh_header(*f);
        }
    }
    if (status) *status = st;
    return f;
}

tfile_ptr tfile_open(const char* path, int* status)
{
    // Returning from a failure destroys f, whose destructor closes a descriptor already stored in
    // it.
    auto fail = [&](int st) {
        if (status) *status = st;
        return tfile_ptr();
    };
    if (!path) return fail(TFILE_E_ARGUMENT);
    auto f = std::make_unique<tfile>();
    // Without blocking (a FIFO), and only a regular file.
    const int fd = fileio_open_read(path);
    if (fd < 0) return fail(fd == FILEIO_ERR_NOT_REGULAR ? TFILE_E_NOT_FILE : TFILE_E_OPEN);
    f->fd = fd;
    f->name = path;
    const long long size = file_size(f->fd);
    if (size < 0) return fail(TFILE_E_READ);

    // Header: the signature decides first, so that another program's file
    // is reported as such even when it is short.
    const std::size_t head = std::size_t(std::min<long long>(size, (long long)TFILE_HEADER_SIZE));
    int st = read_at(f->fd, f->header.data(), head, 0);
    if (st != TFILE_OK) return fail(st);
    // The two bytes of the signature must have been read before they are compared.
    if (head < TFH_SIGNATURE + 2) return fail(TFILE_E_SHORT);
    if (tfile_get16(f->header.data(), TFH_SIGNATURE) != TFILE_SIGNATURE) return fail(TFILE_E_SIGNATURE);
    if (head < TFILE_HEADER_SIZE) return fail(TFILE_E_SHORT);

    const long long n = tfile_data_blocks(*f);
    if (n < 0) return fail(TFILE_E_COUNTS);
    // Block 0 is the header and blocks 1..n hold data. Four records of two blocks give n = 8, the
    // index in block 9 and the record headers in blocks 10 to 13.
    const long long index_at = (n + 1) * (long long)TFILE_BLOCK;
    if (size < index_at + (long long)TFILE_INDEX_SIZE) return fail(TFILE_E_SHORT);
    st = read_at(f->fd, f->index.data(), TFILE_INDEX_SIZE, off_t(index_at));
    if (st != TFILE_OK) return fail(st);

    const long long r = tfile_records(*f), s = tfile_samples(*f), last = tfile_last_record(*f);
    // `last` is the number of the last record written, counted from 1, with 0 for none; it may not
    // exceed the number of records.
    if (r < 0 || s < 0 || last < 0 || last > r) return fail(TFILE_E_COUNTS);
    // Header and index must tell the same story, because block positions are computed from both.
    if (r * tfile_blocks_per_record(*f) != n) return fail(TFILE_E_COUNTS);
    // The last record header block ends the file (tinit writes it first).
    if (r > 0 && size < (n + 1 + r) * (long long)TFILE_BLOCK + (long long)TFILE_RECORD_HEADER_SIZE)
        return fail(TFILE_E_SHORT);
    // Leaves the header of the last written record in f.record; in a file without written records
    // f.record is not read from disk.
    if (last > 0) {
        st = tfile_read_record_header(int(last), *f);
        if (st != TFILE_OK) return fail(st);
    }
    if (status) *status = TFILE_OK;
    return f;
}

int tfile_close(tfile_ptr& f)
{
    if (!f) return TFILE_E_ARGUMENT;
    int st = TFILE_OK;
    if (f->fd >= 0 && f->fd == f->out.fd) {
        // A created file: synced, closed and renamed into place.
        f->fd = -1;
        // The commit works through `out`. f->fd was set to -1 before it, so the destructor does
        // not close the descriptor a second time.
        if (fileio_replace_commit(&f->out) != FILEIO_OK) st = TFILE_E_CLOSE;
    } else if (f->fd >= 0) {
        // EINVAL and EROFS mean that this kind of file cannot be synced, not that data was lost,
        // so they are not reported.
        if (f->writable && fsync(f->fd) != 0 && errno != EINVAL && errno != EROFS) st = TFILE_E_CLOSE;
        if (::close(f->fd) != 0) st = TFILE_E_CLOSE;
        f->fd = -1;
    }
    // The object is released whatever the status, so f is empty afterwards even when closing
    // failed.
    f.reset();
    return st;
}

// ---- [SECTION] tinit, record write and read -----------------------------------------
int tinit(tfile& f)
{
    const long long r = tfile_records(f), b = tfile_blocks_per_record(f);
    if (r < 0 || tfile_samples(f) < 0) return TFILE_E_COUNTS;
    const long long n = r * b;
    // The block count must fit the header's 16-bit field, and the byte offsets of all blocks, up
    // to the last record header, must stay within 31 bits.
    if (n > INT16_MAX || n + 1 + r > INT32_MAX / (long long)TFILE_BLOCK) return TFILE_E_COUNTS;
    tfile_put16(f.header.data(), TFH_DATA_BLOCKS, int16_t(n));
    if (write_at(f.fd, f.header.data(), TFILE_HEADER_SIZE, 0) != TFILE_OK) return TFILE_E_HEADER;
    if (write_block(f, n + 1, f.index.data(), TFILE_INDEX_SIZE) != TFILE_OK) return TFILE_E_WRITE;
    // Writing the last block first gives the file its full length at once, so a lack of space can
    // show here. The blocks skipped over read back as zeros, which is how tfile_read_record knows
    // a record that was never written.
    if (r > 0 && write_block(f, n + 1 + r, f.record.data(), TFILE_RECORD_HEADER_SIZE) != TFILE_OK)
        return TFILE_E_NO_SPACE;
    return TFILE_OK;
}

int tfile_write_index(tfile& f)
{
    return write_block(f, index_block(f), f.index.data(), TFILE_INDEX_SIZE);
}

int tfile_write_record_header(int r, tfile& f)
{
    // Records count from 1. What is written is the current f.record, so the caller fills that
    // first.
    if (r < 1 || r > tfile_records(f)) return TFILE_E_RECORD;
    return write_block(f, index_block(f) + r, f.record.data(), TFILE_RECORD_HEADER_SIZE);
}

int tfile_write_record(tfile& f, std::span<const int16_t> data, int r)
{
    // Record 0 or below writes nothing and returns 0, which is not an error status.
    if (r <= 0) return 0;
    if (r > tfile_records(f)) return TFILE_E_RECORD;
    const std::size_t b = std::size_t(tfile_blocks_per_record(f));
    const std::size_t s = std::size_t(tfile_samples(f));
    if (data.size() < s) return TFILE_E_CAPACITY;
    // Data starts at block 1, behind the header: with 4 blocks per record, record 3 starts at
    // block 4 * 2 + 1 = 9.
    const int32_t first = int32_t(b) * (r - 1) + 1;
    tfile_put16(f.record.data(), TFR_NUMBER, int16_t(r));
    tfile_put32(f.record.data(), TFR_FIRST_BLOCK, first);
    // tfile_add_record takes its next record number from this field.
    tfile_put16(f.index.data(), TFI_LAST, int16_t(r));
    int st = tfile_write_index(f);
    if (st == TFILE_OK) st = tfile_write_record_header(r, f);
    if (st != TFILE_OK) return st;
    // Whole blocks are written, with zeros behind the last sample. The return value is this padded
    // size in bytes, not the number of samples.
    std::vector<uint8_t> bytes(b * TFILE_BLOCK, 0);
    for (std::size_t i = 0; i < s; ++i) tfile_put16(bytes.data(), 2 * i, data[i]);
    st = write_at(f.fd, bytes.data(), bytes.size(), off_t(first) * off_t(TFILE_BLOCK));
    if (st != TFILE_OK) return st;
    return int(bytes.size());
}

int tfile_read_record_header(int r, tfile& f)
{
    if (r < 1 || r > tfile_records(f)) return TFILE_E_RECORD;
    // Read into a local array first, so a failed read leaves f.record as it was.
    std::array<uint8_t, TFILE_RECORD_HEADER_SIZE> h;
    int st = read_at(f.fd, h.data(), h.size(), off_t(index_block(f) + r) * off_t(TFILE_BLOCK));
    if (st != TFILE_OK) return st;
    f.record = h;
    return TFILE_OK;
}

int tfile_read_record(std::span<int16_t> buffer, int r, tfile& f)
{
    if (r < 1 || r > tfile_records(f)) return TFILE_E_RECORD;
    const std::size_t b = std::size_t(tfile_blocks_per_record(f));
    // The buffer must hold whole blocks, which can be more than tfile_samples, because the padding
    // is copied too.
    if (buffer.size() < b * TFILE_BLOCK_SAMPLES) return TFILE_E_CAPACITY;
    std::array<uint8_t, TFILE_RECORD_HEADER_SIZE> h;
    int st = read_at(f.fd, h.data(), h.size(), off_t(index_block(f) + r) * off_t(TFILE_BLOCK));
    if (st != TFILE_OK) return st;
    if (tfile_get16(h.data(), TFR_NUMBER) == 0) return TFILE_E_EMPTY;
    const long long first = tfile_get32(h.data(), TFR_FIRST_BLOCK);
    // The header must name its own record and the block where that record's data belongs;
    // otherwise the data read below could be another record's.
    if (tfile_get16(h.data(), TFR_NUMBER) != r || first != (long long)b * (r - 1) + 1) return TFILE_E_CORRUPT;
    std::vector<uint8_t> bytes(b * TFILE_BLOCK);
    st = read_at(f.fd, bytes.data(), bytes.size(), off_t(first) * off_t(TFILE_BLOCK));
    if (st != TFILE_OK) return st;
    // f.record and the buffer change only after both reads succeeded, so an error leaves them
    // untouched.
    f.record = h;
    for (std::size_t i = 0; i < b * TFILE_BLOCK_SAMPLES; ++i) buffer[i] = tfile_get16(bytes.data(), 2 * i);
    return int(bytes.size());
}

// ---- [SECTION] record files of the averaging programs ------------------------------
int tfile_init_records(tfile& f, const tfile_record_setup& setup)
{
    // The rate test is written as a negation so that NaN is refused as well.
    if (setup.records < 1 || setup.records > INT16_MAX || setup.samples < 1 || setup.samples > INT16_MAX ||
        !(setup.rate > 0))
        return TFILE_E_ARGUMENT;
    // Rate as m 10^e with e >= 1 and m within a short.
    int e = 1;
    // 48000 Hz becomes 4800 x 10^1. 500000 Hz gives 50000, too large for a short, and becomes 5000
    // x 10^2. Since the exponent is at least 1, units of hertz are rounded: 22255 is stored as
    // 22260.
    double m = setup.rate / 10.0;
    while (std::lround(m) > INT16_MAX && e < 9) {
        ++e;
        m /= 10.0;
    }
    tfile_put16(f.header.data(), TFH_RATE_EXP, int16_t(e));
    tfile_put16(f.header.data(), TFH_RATE_MANT, clamp16(std::lround(m)));
    tfile_set_layout(f, setup.records, setup.samples);
    tfile_put16(f.index.data(), TFI_LAST, 0);
    uint8_t* x = f.index.data();
    // Cleared first because the description may be shorter than its field; one that fills the
    // field has no closing zero.
    std::memset(x + TFI_DESCRIPTION, 0, TFI_DESCRIPTION_SIZE);
    if (!setup.description.empty())
        std::memcpy(x + TFI_DESCRIPTION, setup.description.data(),
                    std::min(setup.description.size(), TFI_DESCRIPTION_SIZE));
    tfile_putf(x, TFI_VALUE, setup.stimulus_value);
    tfile_put16(x, TFI_ARG, setup.arg);
    // A zero header carries record number 0, the mark of a record not yet written. tinit stores it
    // for the last record and the call after it for record 1.
    f.record.fill(0);
    int st = tinit(f);
    if (st != TFILE_OK) return st;
    return tfile_write_record_header(1, f);
}

int tfile_add_record(tfile& f, int k, std::span<const int32_t> response, const tfile_record_info& info)
{
    const std::size_t s = std::size_t(std::max(tfile_samples(f), 0));
    if (response.size() < s) return TFILE_E_CAPACITY;
    // Records are appended: the first call after tfile_init_records, which sets the last record to
    // 0, writes record 1.
    const int r = tfile_last_record(f) + 1;
    if (r > tfile_records(f)) return TFILE_E_RECORD;

    // Kept in 64 bits, because the magnitude of INT32_MIN does not fit an int32.
    long long m32 = 0;
    for (std::size_t i = 0; i < s; ++i) m32 = std::max(m32, std::llabs((long long)response[i]));
    std::vector<int16_t> data(s);
    // Responses that fit 16 bits are stored unchanged. Larger ones are scaled so that the peak
    // becomes 32767: a peak of 65534 halves each value.
    if (m32 > 32767) {
        const double scale = 32767.0 / double(m32);
        for (std::size_t i = 0; i < s; ++i) data[i] = int16_t(round_to_int(scale * response[i]));
    } else {
        for (std::size_t i = 0; i < s; ++i) data[i] = int16_t(response[i]);
    }
    int m16 = 0;
    for (int16_t v : data) m16 = std::max(m16, std::abs(int(v)));

    const long long sweeps = (long long)k * info.sweeps_per_set;
    const double denom = double(sweeps) * double(info.ad_sensitivity) * double(info.mic_sensitivity);
    // The factor that turns a stored sample back into the average of one sweep in input units.
    // With m32 = 65534, m16 = 32767, 100 sweeps and both sensitivities 1 it is 2 / 100 = 0.02. A
    // silent response or a zero divisor gives 1.
    const double ratio = (m16 > 0 && denom != 0.0) ? double(m32) / m16 / denom : 1.0;
    const int g = round_to_int(info.gain);

    uint8_t* h = f.record.data();
    // f.record may still hold the previous record's header, so the old fields are cleared before
    // the new ones are filled in.
    std::memset(h, 0, TFILE_RECORD_HEADER_SIZE);
    // The stored count stops at 32767, but the ratio above was computed with the full number of
    // sweeps.
    tfile_put16(h, TFR_SWEEPS, clamp16(sweeps));
    // Levels are kept in hundredths, cut toward zero: 65.5 becomes 6550. The inner clamp bounds
    // the value before the integer cast, and clamp16 then limits it to 16 bits.
    tfile_put16(h, TFR_LEVEL1, clamp16((long long)std::trunc(std::clamp(info.level1 * 100.0, -1e6, 1e6))));
    tfile_put16(h, TFR_LEVEL2, clamp16((long long)std::trunc(std::clamp(info.level2 * 100.0, -1e6, 1e6))));
    tfile_putf(h, 22, 0.0f);
    tfile_put32(h, TFR_MAX32, int32_t(std::min<long long>(m32, INT32_MAX)));
    tfile_put16(h, TFR_MAX16, int16_t(m16));
    const std::time_t now = info.time ? info.time : std::time(nullptr);
    // The field has 32 bits, so a later time is held at INT32_MAX.
    tfile_put32(h, TFR_TIME, int32_t(std::clamp<long long>((long long)now, 0, INT32_MAX)));
    tfile_put_text(h, TFR_LABEL, TFR_LABEL_SIZE, info.label);
    tfile_put_text(h, TFR_DESCRIPTION, TFR_DESCRIPTION_SIZE, info.description);
    tfile_put16(h, TFR_WINDOW_START, clamp16(info.window_start));
    tfile_put16(h, TFR_WINDOW_END, clamp16(info.window_end));
    // Negated in 64 bits, since -INT_MIN would overflow an int.
    tfile_put16(h, TFR_GAIN_NEG, clamp16(-(long long)g));
    tfile_put16(h, TFR_GAIN, clamp16(g));
    tfile_putf(h, TFR_SCALE, float(ratio));
    tfile_putf(h, TFR_AD_SENS, info.ad_sensitivity);
    tfile_putf(h, TFR_MIC_SENS, info.mic_sensitivity);
    // The header must be complete by now: tfile_write_record adds the record number and first
    // block to f.record and writes it along with the index and the data.
    int st = tfile_write_record(f, data, r);
    return st < 0 ? st : r;
}

// ---- [SECTION] waveform files --------------------------------------------------------
int read_waveform_file(const char* path, std::span<int16_t> buffer, double* rate, long* info)
{
    if (!path) return TFILE_E_ARGUMENT;
    int fd = fileio_open_read(path);
    if (fd == FILEIO_ERR_NOT_REGULAR) return TFILE_E_NOT_FILE;
    if (fd < 0) return TFILE_E_OPEN;
    // Closes the descriptor on each of the returns below.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } c{fd};
    const long long size = file_size(fd);
    if (size < 0) return TFILE_E_READ;
    uint8_t h[TFILE_HEADER_SIZE] = {};
    const std::size_t head = std::size_t(std::min<long long>(size, (long long)TFILE_HEADER_SIZE));
    int st = read_at(fd, h, head, 0);
    if (st != TFILE_OK) return st;
    if (head < TFH_SIGNATURE + 2) return TFILE_E_SHORT;
    if (tfile_get16(h, TFH_SIGNATURE) != TFILE_SIGNATURE) return TFILE_E_SIGNATURE;
    if (head < TFILE_HEADER_SIZE) return TFILE_E_SHORT;

    // The index block and the record headers are not looked at: the data blocks are read as one
    // continuous waveform, across record boundaries.
    const int e = tfile_get16(h, TFH_RATE_EXP), m = tfile_get16(h, TFH_RATE_MANT);
    const long long n = tfile_get16(h, TFH_DATA_BLOCKS);
    if (e < 0 || e > 9 || m <= 0 || n < 0) return TFILE_E_COUNTS;
    if (size < (n + 1) * (long long)TFILE_BLOCK) return TFILE_E_SHORT;
    // Only whole blocks that fit are read, so a buffer smaller than one block gets no samples and
    // the function returns 0.
    const std::size_t blocks = std::min<std::size_t>(std::size_t(n), buffer.size() / TFILE_BLOCK_SAMPLES);
    std::vector<uint8_t> bytes(blocks * TFILE_BLOCK);
    st = read_at(fd, bytes.data(), bytes.size(), off_t(TFILE_BLOCK));
    if (st != TFILE_OK) return st;

    for (std::size_t i = 0; i < blocks * TFILE_BLOCK_SAMPLES; ++i) buffer[i] = tfile_get16(bytes.data(), 2 * i);
    // The part of the buffer that no block filled becomes silence instead of keeping old samples.
    std::fill(buffer.begin() + std::ptrdiff_t(blocks * TFILE_BLOCK_SAMPLES), buffer.end(), int16_t(0));
    if (rate) *rate = double(m) * std::pow(10.0, e);
    // Reports the length of all data blocks in the file, padding included, even when the buffer
    // took fewer; load_stimulus uses it to notice a stimulus longer than the token.
    if (info) *info = long(TFILE_BLOCK_SAMPLES) * long(n);
    return int(blocks);
}
