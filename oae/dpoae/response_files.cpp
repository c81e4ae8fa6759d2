// The DPOAE response (.BIN) and sweep (.SWP) files.
//
// [SECTION] Bytes
// [SECTION] Response file
// [SECTION] Sweep file
#include "oae/dpoae/response_files.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Returns literals and never null, so the result can be printed directly. RESP_SYNC is the normal
// end of a condition, not a failure.
const char* resp_status_text(int status) {
    switch (status) {
    case RESP_OK: return "no error";
    case RESP_E_OPEN: return "cannot open the file";
    case RESP_E_WRITE: return "cannot write the file";
    case RESP_E_HEADER: return "bad file header";
    case RESP_E_SHORT: return "file too short";
    case RESP_E_ARGUMENT: return "sizes do not match the file";
    case RESP_SYNC: return "end of condition";
    case RESP_E_SYNC: return "Sync error in SWP file.";
    default: return "unknown error";
    }
}

// ============================================================================
// [SECTION] Bytes
// ============================================================================
namespace {

// Collects a block in memory so that it goes out in one write. Bytes are placed by shifts, low
// byte first, whatever the machine's own order: 0x1234 becomes 34 12.
struct bytes_out {
    std::vector<uint8_t> b;
    void u16(uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // memcpy takes the float's bit pattern unchanged; a cast would convert the value.
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    // Fills exactly `size` bytes, of which at least one is a zero: with size 8, "abc" gets five
    // zeros and a ten-character text is cut to seven. `size` must be at least 1, or size - 1 wraps
    // round.
    void text(const std::string& s, size_t size) {
        const size_t n = std::min(s.size(), size - 1);
        b.insert(b.end(), s.begin(), s.begin() + long(n));
        b.insert(b.end(), size - n, 0);
    }
    void values(std::span<const int32_t> v) {
        for (int32_t x : v) u32(uint32_t(x));
    }
};

// The mirror of bytes_out. Reads advance `at` without comparing it with `size`, so callers first
// fill a buffer that covers all the fields they take.
struct bytes_in {
    const uint8_t* p;
    size_t size, at = 0;
    uint16_t u16() {
        const uint16_t v = uint16_t(p[at] | (p[at + 1] << 8));
        at += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        // Widened to unsigned before the shift, because a byte of 0x80 or more moved up by 24
        // would not fit a signed int.
        for (int i = 0; i < 4; ++i) v |= uint32_t(p[at + i]) << (8 * i);
        at += 4;
        return v;
    }
    float f32() {
        const uint32_t u = u32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    // Stops at the first zero or after n - 1 characters, so a field without a terminator is
    // handled too; `at` still moves over the whole field.
    std::string text(size_t n) {
        const char* s = reinterpret_cast<const char*>(p + at);
        at += n;
        return std::string(s, strnlen(s, n - 1));
    }
};

bool write_all(std::FILE* f, const std::vector<uint8_t>& b) {
    return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

bool read_exact(std::FILE* f, uint8_t* p, size_t n) { return std::fread(p, 1, n, f) == n; }

// Leaves the position at the start, which the header readers rely on. Returns -1 when the size
// cannot be found.
long long file_size(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long long n = std::ftell(f);
    return std::fseek(f, 0, SEEK_SET) == 0 ? n : -1;
}

bool positive_finite(float v) { return std::isfinite(v) && v > 0; }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Values beyond 16 bits stop at the
// limits, and NaN or infinity gives 0.
int16_t round16(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return int16_t(std::clamp(r, -32768.0, 32767.0));
}

// `p` must hold 4 * count bytes; the output is resized to fit, replacing what it held.
void read_values(const uint8_t* p, size_t count, std::vector<int32_t>* out) {
    out->resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* q = p + 4 * i;
        (*out)[i] = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 |
                            uint32_t(q[3]) << 24);
    }
}

}  // namespace

// ============================================================================
// [SECTION] Response file
// ============================================================================
bin_record bin_record_of(float f2, float l2, float f1, float l1, double total_sweeps, double t,
                         float f3, float l3, double f4, double l4) {
    bin_record r;
    r.f2 = f2, r.l2 = l2, r.f1 = f1, r.l1 = l1, r.f3 = f3, r.l3 = l3;
    // Clamped before the cast, since converting an out-of-range double to uint16_t is undefined.
    // Fractions are dropped: 12.9 is stored as 12.
    r.total_sweeps = std::isfinite(total_sweeps)
                         ? uint16_t(std::clamp(total_sweeps, 0.0, 65535.0)) : 0;
    r.t = round16(t);
    r.f4 = round16(f4);
    r.l4 = round16(l4);
    return r;
}

bin_writer::~bin_writer() {
    if (f) std::fclose(f);
}

// Keeps the header in the writer, because bin_append checks its buffers against it. The record
// count is written once here and not updated by later appends.
int bin_create(bin_writer* w, const char* path, const bin_header& h) {
    w->header = h;
    w->f = path ? std::fopen(path, "wb") : nullptr;
    if (!w->f) return w->status = RESP_E_OPEN;
    bytes_out o;
    o.u16(h.records);
    o.u16(h.npts);
    o.f32(h.rate);
    o.f32(h.inv_adsn);
    o.f32(h.inv_mpsn);
    o.u16(h.sweeps);
    o.u16(h.nic);
    // The fields take 20 bytes; zeros fill the rest of the fixed-size header.
    o.b.resize(BIN_HEADER_BYTES, 0);
    if (!write_all(w->f, o.b) || std::fflush(w->f) != 0) return w->status = RESP_E_WRITE;
    return RESP_OK;
}

// Appends one record: its fields, then all of buffer a, then all of b. After a failed write the
// status stays set and further appends return it without touching the file.
int bin_append(bin_writer* w, const bin_record& r, std::span<const int32_t> a,
               std::span<const int32_t> b) {
    if (w->status != RESP_OK) return w->status;
    if (!w->f) return w->status = RESP_E_OPEN;
    // Each buffer holds all channels: 512 points on two channels need 1024 values in a and as many
    // in b.
    const size_t c = size_t(w->header.npts) * (w->header.nic == 2 ? 2 : 1);
    // A wrong size is reported without being stored in the status, and nothing has been written,
    // so a correct append can still follow.
    if (a.size() != c || b.size() != c) return RESP_E_ARGUMENT;
    bytes_out o;
    o.f32(r.f2);
    o.f32(r.l2);
    o.f32(r.f1);
    o.f32(r.l1);
    o.u16(r.total_sweeps);
    o.u16(uint16_t(r.t));
    o.f32(r.f3);
    o.f32(r.l3);
    o.u16(uint16_t(r.f4));
    o.u16(uint16_t(r.l4));
    o.values(a);
    o.values(b);
    // fflush hands the record to the system and fsync asks for it to reach the disk, so finished
    // conditions do not wait for the file to be closed.
    if (!write_all(w->f, o.b) || std::fflush(w->f) != 0 || ::fsync(fileno(w->f)) != 0)
        return w->status = RESP_E_WRITE;
    return RESP_OK;
}

// fclose may still fail on its last output, so its result counts, but an earlier error is kept.
// Clearing f stops the destructor from closing twice and lets a second call just return the
// status.
int bin_close(bin_writer* w) {
    if (w->f) {
        if (std::fclose(w->f) != 0 && w->status == RESP_OK) w->status = RESP_E_WRITE;
        w->f = nullptr;
    }
    return w->status;
}

namespace {

int read_bin_header(std::FILE* f, bin_header* h, long long* size) {
    *size = file_size(f);
    uint8_t b[BIN_HEADER_BYTES];
    if (*size < 0 || !read_exact(f, b, sizeof b)) return RESP_E_SHORT;
    bytes_in in{b, sizeof b};
    h->records = in.u16();
    h->npts = in.u16();
    h->rate = in.f32();
    h->inv_adsn = in.f32();
    h->inv_mpsn = in.f32();
    h->sweeps = in.u16();
    h->nic = in.u16();
    // The reciprocals are tested as well because a tiny positive value can have an infinite one,
    // and read_response_record divides by both. A channel count of 1 or 2 and at least one point
    // keep the record size meaningful.
    if (h->npts < 1 || !positive_finite(h->rate) || h->rate < 1 || h->rate > RESP_MAX_RATE ||
        !positive_finite(h->inv_adsn) ||
        !positive_finite(h->inv_mpsn) || !positive_finite(1 / h->inv_adsn) ||
        !positive_finite(1 / h->inv_mpsn) || (h->nic != 1 && h->nic != 2))
        return RESP_E_HEADER;
    return RESP_OK;
}

// The 8 is two buffers, a and b, of 4-byte values.
size_t record_bytes(const bin_header& h) {
    return BIN_RECORD_HEADER_BYTES + 8 * size_t(h.npts) * h.nic;
}

}  // namespace

int bin_read_header(const char* path, bin_header* h, size_t* records_in_file) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return RESP_E_OPEN;
    long long size = 0;
    const int st = read_bin_header(f, h, &size);
    std::fclose(f);
    // Counted from the file's length, not from the header's record field. The division drops an
    // incomplete tail: room for 2.5 records gives 2.
    if (st == RESP_OK && records_in_file)
        *records_in_file = size_t(size - static_cast<long long>(BIN_HEADER_BYTES)) / record_bytes(*h);
    return st;
}

// k counts from 0. On failure r, a and b are left as they were, though h may already have been
// filled.
int bin_read_record(const char* path, size_t k, bin_header* h, bin_record* r,
                    std::vector<int32_t>* a, std::vector<int32_t>* b) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return RESP_E_OPEN;
    long long size = 0;
    int st = read_bin_header(f, h, &size);
    const size_t rb = record_bytes(*h);
    if (st == RESP_OK) {
        const size_t have = size_t(size - static_cast<long long>(BIN_HEADER_BYTES)) / rb;
        if (k >= have) st = RESP_E_SHORT;
    }
    std::vector<uint8_t> buf;
    if (st == RESP_OK) {
        buf.resize(rb);
        if (std::fseek(f, long(BIN_HEADER_BYTES + k * rb), SEEK_SET) != 0 ||
            !read_exact(f, buf.data(), rb))
            st = RESP_E_SHORT;
    }
    std::fclose(f);
    if (st != RESP_OK) return st;
    bytes_in in{buf.data(), buf.size()};
    r->f2 = in.f32();
    r->l2 = in.f32();
    r->f1 = in.f32();
    r->l1 = in.f32();
    r->total_sweeps = in.u16();
    // Back through int16_t to recover the sign: -5 is stored as 65531.
    r->t = int16_t(in.u16());
    r->f3 = in.f32();
    r->l3 = in.f32();
    r->f4 = int16_t(in.u16());
    r->l4 = int16_t(in.u16());
    const size_t c = size_t(h->npts) * h->nic;
    // Buffer b starts after the c values of a, 4 * c bytes further on. Both keep every channel.
    read_values(buf.data() + BIN_RECORD_HEADER_BYTES, c, a);
    read_values(buf.data() + BIN_RECORD_HEADER_BYTES + 4 * c, c, b);
    return RESP_OK;
}

// ============================================================================
// [SECTION] Sweep file
// ============================================================================
namespace {
// All eight bytes are compared on opening, the zeros included.
const char SWP_SIGNATURE[8] = {'D', 'P', 'S', 'W', '1', 0, 0, 0};

// The common path of the sweep file's writes. The first failure stays in the status and turns
// later writes into no-ops, so a caller can make several and look at the result of the last.
int swp_put(swp_writer* w, const std::vector<uint8_t>& b) {
    if (w->status != RESP_OK) return w->status;
    if (!w->f) return w->status = RESP_E_OPEN;
    if (!write_all(w->f, b) || std::fflush(w->f) != 0) return w->status = RESP_E_WRITE;
    return RESP_OK;
}
}  // namespace

swp_writer::~swp_writer() {
    if (f) std::fclose(f);
}

int swp_create(swp_writer* w, const char* path, const swp_header& h) {
    w->f = path ? std::fopen(path, "wb") : nullptr;
    if (!w->f) return w->status = RESP_E_OPEN;
    // The length every later buffer must have, and the unit in which swp_step_back counts.
    w->buffer_values = size_t(h.npts) * (h.nic == 2 ? 2 : 1);
    bytes_out o;
    o.b.assign(SWP_SIGNATURE, SWP_SIGNATURE + 8);
    o.u16(h.npts);
    o.u16(h.sweeps);
    o.u32(uint32_t(h.rate));
    o.u16(h.nic);
    o.f32(h.mpsn);
    o.f32(h.adsn);
    o.text(h.calibration, RESP_NAME_BYTES);
    return swp_put(w, o.b);
}

// Takes a fixed number of bytes whatever the name's length; null is written as an empty name.
int swp_write_list_name(swp_writer* w, const char* name) {
    bytes_out o;
    o.text(name ? name : "", RESP_NAME_BYTES);
    return swp_put(w, o.b);
}

int swp_write_test(swp_writer* w, uint16_t npts, uint16_t sweeps) {
    bytes_out o;
    o.u16(npts);
    o.u16(sweeps);
    return swp_put(w, o.b);
}

// Writes one buffer, whereas swp_read_set reads two at a time, so a set takes two calls: a, then
// b. A wrong length is refused without spoiling the status.
int swp_write_buffer(swp_writer* w, std::span<const int32_t> values) {
    if (values.size() != w->buffer_values) return RESP_E_ARGUMENT;
    bytes_out o;
    o.values(values);
    return swp_put(w, o.b);
}

// Moves back over whole buffers so that the next writes replace them: 2 buffers of 1024 values are
// 8192 bytes. Nothing is erased until swp_write_sync cuts the file.
int swp_step_back(swp_writer* w, size_t buffers) {
    if (w->status != RESP_OK) return w->status;
    if (!w->f) return w->status = RESP_E_OPEN;
    const long back = long(buffers * w->buffer_values * 4);
    if (std::fseek(w->f, -back, SEEK_CUR) != 0) return w->status = RESP_E_WRITE;
    return RESP_OK;
}

// Ends a condition with its number of sets, which must equal the number of sets kept, because
// swp_read_set recognises the end by that match.
int swp_write_sync(swp_writer* w, int32_t sets) {
    bytes_out o;
    o.u32(uint32_t(sets));
    // swp_put has flushed by the time it returns, so the position used for the cut below is the
    // true end of the data.
    const int st = swp_put(w, o.b);
    // Whatever a step back left beyond this point is not part of the file.
    if (st == RESP_OK && ::ftruncate(fileno(w->f), std::ftell(w->f)) != 0)
        return w->status = RESP_E_WRITE;
    return st;
}

int swp_close(swp_writer* w) {
    if (w->f) {
        if (std::fclose(w->f) != 0 && w->status == RESP_OK) w->status = RESP_E_WRITE;
        w->f = nullptr;
    }
    return w->status;
}

swp_reader::~swp_reader() {
    if (f) std::fclose(f);
}

// Accepts files with and without the signature. After an error the file stays open in the reader
// until swp_close or the destructor.
int swp_open(swp_reader* r, const char* path) {
    r->f = path ? std::fopen(path, "rb") : nullptr;
    if (!r->f) return RESP_E_OPEN;
    r->size = file_size(r->f);
    uint8_t b[SWP_HEADER_BYTES];
    if (r->size < 8 || !read_exact(r->f, b, 8)) return RESP_E_SHORT;
    swp_header& h = r->header;
    h.signed_file = std::memcmp(b, SWP_SIGNATURE, 8) == 0;
    // An unsigned header lacks both the 8-byte signature and the 2-byte channel count.
    const size_t rest = h.signed_file ? SWP_HEADER_BYTES - 8 : SWP_HEADER_BYTES - 8 - 2;
    // An unsigned file starts with its header: the 8 bytes read are part of it.
    const size_t have = h.signed_file ? 0 : 8;
    // Either way the fields end up from b[0] on: a signed file overwrites the signature, an
    // unsigned one continues after its first 8 bytes.
    if (!read_exact(r->f, b + have, rest - have)) return RESP_E_SHORT;
    bytes_in in{b, sizeof b};
    h.npts = in.u16();
    h.sweeps = in.u16();
    h.rate = int32_t(in.u32());
    // The fields that follow sit two bytes earlier in an unsigned file, so nothing may be read for
    // the count there; one channel is assumed.
    h.nic = h.signed_file ? in.u16() : 1;
    h.mpsn = in.f32();
    h.adsn = in.f32();
    h.calibration = in.text(RESP_NAME_BYTES);
    if (h.npts < 1 || h.sweeps < 1 || h.rate < 1 || h.rate > RESP_MAX_RATE || (h.nic != 1 && h.nic != 2) ||
        !positive_finite(h.mpsn) || !positive_finite(h.adsn))
        return RESP_E_HEADER;
    r->buffer_values = size_t(h.npts) * h.nic;
    return RESP_OK;
}

int swp_read_list_name(swp_reader* r, std::string* name) {
    uint8_t b[RESP_NAME_BYTES];
    if (!r->f || !read_exact(r->f, b, sizeof b)) return RESP_E_SHORT;
    bytes_in in{b, sizeof b};
    *name = in.text(RESP_NAME_BYTES);
    return RESP_OK;
}

int swp_read_test(swp_reader* r, uint16_t* npts, uint16_t* sweeps) {
    uint8_t b[4];
    if (!r->f || !read_exact(r->f, b, sizeof b)) return RESP_E_SHORT;
    bytes_in in{b, sizeof b};
    *npts = in.u16();
    *sweeps = in.u16();
    return RESP_OK;
}

// Call with the number of sets already read in this condition: after three sets, a stored 3 yields
// RESP_SYNC and leaves the position just behind it. On RESP_SYNC or an error a and b are not
// changed.
int swp_read_set(swp_reader* r, int32_t sets_read, std::vector<int32_t>* a,
                 std::vector<int32_t>* b) {
    if (!r->f || r->buffer_values == 0) return RESP_E_SHORT;
    uint8_t first[4];
    if (!read_exact(r->f, first, 4)) return RESP_E_SHORT;
    std::vector<int32_t> v;
    read_values(first, 1, &v);
    if (v[0] == sets_read) return RESP_SYNC;
    const size_t n = r->buffer_values;
    std::vector<uint8_t> buf(8 * n);
    // The four bytes read for the comparison were the first value of a, so they go back to the
    // front before the rest is read.
    std::memcpy(buf.data(), first, 4);
    if (!read_exact(r->f, buf.data() + 4, buf.size() - 4)) return RESP_E_SHORT;
    read_values(buf.data(), n, a);
    read_values(buf.data() + 4 * n, n, b);
    return RESP_OK;
}

// Clearing f makes a repeated close harmless and keeps the destructor from closing again.
void swp_close(swp_reader* r) {
    if (r->f) std::fclose(r->f);
    r->f = nullptr;
}
