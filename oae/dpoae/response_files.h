// The DPOAE binary files: the response file (.BIN, the A and B sums of
// every condition) and the sweep file (.SWP, every accepted raw buffer for
// play-back).  Little-endian, fixed-size fields, no padding.
//
// .BIN: a 32-byte file header, then per record a 32-byte record header and
// the A then the B sum, c = npts * nic signed 32-bit values each; record k
// starts at 32 + k * (32 + 8 c).
//   file header:   0 records (u16, repeat x conditions)  2 npts (u16)
//                  4 rate (f32)  8 1/adsn (f32)  12 1/mpsn (f32)
//                  16 sweeps (u16)  18 nic (u16)  20 reserved (12 zero bytes)
//   record header: 0 F2  4 L2  8 F1  12 L1 (f32)  16 total sweeps (u16)
//                  18 T (i16, rounded)  20 F3  24 L3 (f32)  28 F4  30 L4 (i16)
//
// .SWP: "DPSW1" and three zero bytes; npts (u16), sweeps (u16), rate (i32),
// nic (u16), mpsn (f32), adsn (f32), calibration name (128 bytes); list name
// (128 bytes); the test's npts (u16) and sweeps (u16); then per condition the
// accepted sets' buffers, A then B, npts * nic i32 each, and an i32 sync
// word holding the number of accepted sets.  A file without the signature
// has no nic field (one channel).
//
// Every write is checked; readers check every header field against sane
// ranges and the file's length before they allocate or seek.  One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

enum : int {
    RESP_OK = 0,
    RESP_E_OPEN = 1,       // the file cannot be opened or created
    RESP_E_WRITE = 2,      // a write or flush failed
    RESP_E_HEADER = 3,     // a header field outside its range
    RESP_E_SHORT = 4,      // the file ends before the record or buffer
    RESP_E_ARGUMENT = 5,   // sizes that do not match the header
    RESP_SYNC = 6,         // sweep file: the condition's sync word was read
    RESP_E_SYNC = 7,       // sweep file: the sync word did not match
};
const char* resp_status_text(int status);

constexpr int32_t RESP_MAX_NPTS = 65535;
constexpr int32_t RESP_MAX_RATE = 10000000;  // Hz: far above any sound card
constexpr size_t RESP_NAME_BYTES = 128;

// ---- .BIN -------------------------------------------------------------------------
struct bin_header {
    uint16_t records = 0;
    uint16_t npts = 0;
    float rate = 0;
    float inv_adsn = 0;   // 1 / adsn
    float inv_mpsn = 0;   // 1 / mpsn
    uint16_t sweeps = 0;
    uint16_t nic = 1;
};
struct bin_record {
    float f2 = 0, l2 = 0, f1 = 0, l1 = 0;
    uint16_t total_sweeps = 0;
    int16_t t = 0;
    float f3 = 0, l3 = 0;
    int16_t f4 = 0, l4 = 0;
};
constexpr size_t BIN_HEADER_BYTES = 32;
constexpr size_t BIN_RECORD_HEADER_BYTES = 32;

// A record header from a condition: T, F4 and L4 rounded half away from zero
// and clamped to 16 bits (the layout is fixed), total sweeps clamped to 65535.
bin_record bin_record_of(float f2, float l2, float f1, float l1, double total_sweeps, double t,
                         float f3, float l3, double f4, double l4);

struct bin_writer {
    std::FILE* f = nullptr;
    bin_header header;
    int status = RESP_OK;   // the first failure; later writes do nothing
    ~bin_writer();
};
// Creates `path` and writes the file header.
int bin_create(bin_writer* w, const char* path, const bin_header& h);
// Appends one record (each sum npts * nic values) and flushes it to disk.
int bin_append(bin_writer* w, const bin_record& r, std::span<const int32_t> a,
               std::span<const int32_t> b);
// Closes the file; the first failure of the writer's life, or RESP_OK.
int bin_close(bin_writer* w);

// The file header, checked: npts 1 ... 65535, rate 1 ... RESP_MAX_RATE, 1/adsn
// and 1/mpsn finite and > 0, nic 1 or 2.  `records_in_file` (may be null)
// receives the number of whole records the file holds.
int bin_read_header(const char* path, bin_header* h, size_t* records_in_file);
// Record k (from 0), with its sums (npts * nic values each).
int bin_read_record(const char* path, size_t k, bin_header* h, bin_record* r,
                    std::vector<int32_t>* a, std::vector<int32_t>* b);

// ---- .SWP -------------------------------------------------------------------------
struct swp_header {
    bool signed_file = true;      // "DPSW1" present (else no nic field)
    uint16_t npts = 0;
    uint16_t sweeps = 0;
    int32_t rate = 0;
    uint16_t nic = 1;
    float mpsn = 0;
    float adsn = 0;
    std::string calibration;      // at most 127 characters
};
constexpr size_t SWP_HEADER_BYTES = 8 + 2 + 2 + 4 + 2 + 4 + 4 + RESP_NAME_BYTES;

struct swp_writer {
    std::FILE* f = nullptr;
    int status = RESP_OK;
    size_t buffer_values = 0;     // npts * nic
    ~swp_writer();
};
int swp_create(swp_writer* w, const char* path, const swp_header& h);
int swp_write_list_name(swp_writer* w, const char* name);
int swp_write_test(swp_writer* w, uint16_t npts, uint16_t sweeps);
// One buffer of npts * nic values.
int swp_write_buffer(swp_writer* w, std::span<const int32_t> values);
// Moves back over `buffers` buffers (a rejected set, an unfinished one).
int swp_step_back(swp_writer* w, size_t buffers);
int swp_write_sync(swp_writer* w, int32_t sets);
int swp_close(swp_writer* w);

struct swp_reader {
    std::FILE* f = nullptr;
    swp_header header;
    long long size = 0;           // bytes of the file
    size_t buffer_values = 0;
    ~swp_reader();
};
// Opens and checks the header: npts 1 ... 65535, sweeps >= 1, rate 1 ...
// RESP_MAX_RATE,
// nic 1 or 2, sensitivities finite and > 0; the names are terminated.
int swp_open(swp_reader* r, const char* path);
int swp_read_list_name(swp_reader* r, std::string* name);
int swp_read_test(swp_reader* r, uint16_t* npts, uint16_t* sweeps);
// The next set of a condition whose `sets_read` sets were read so far: A and
// B (npts * nic values each), or RESP_SYNC when the sync word equal to
// `sets_read` comes first, RESP_E_SHORT at the end of the file.
int swp_read_set(swp_reader* r, int32_t sets_read, std::vector<int32_t>* a,
                 std::vector<int32_t>* b);
void swp_close(swp_reader* r);
