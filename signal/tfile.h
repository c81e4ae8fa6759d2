// Tagged data file: 512-byte blocks holding a file header, records of
// 16-bit samples, an index block and one header block per record.
//
// Layout (block b starts at byte 512 b; all numbers little-endian):
//   block 0                 file header (512 bytes, TFH_* offsets)
//   blocks 1 .. N           record data: record r (from 1) in blocks
//                           B (r-1) + 1 .. B r, 256 shorts per block,
//                           B = ceil(S / 256), N = R B
//   block N + 1             index block (228 bytes used, TFI_* offsets)
//   block N + 1 + r         header of record r (208 bytes used, TFR_*)
// R (records) and S (samples per record) live in the index block at
// offsets 0 and 2, the number of the last record written at offset 6; every
// writer and reader here uses these same places.  Record headers are
// written and read in the one layout below (no conversion), and the sweep
// count at offset 8 survives the writing of a record.
//
// Threads: a tfile is used by one thread at a time.  Functions return 0 or a
// count on success and a negative TFILE_E_* status on failure
// (tfile_status_text gives its text); a failed call leaves the caller's
// buffers untouched.
#pragma once

#include "fileio/fileio.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>

// ---- status codes ----------------------------------------------------------
enum : int {
    TFILE_OK = 0,
    TFILE_E_RECORD = -1,      // record number outside 1..R
    TFILE_E_CREATE = -2,      // file cannot be created (directory missing or not writable)
    TFILE_E_OPEN = -3,        // file cannot be opened
    TFILE_E_READ = -4,        // read error
    TFILE_E_SHORT = -5,       // file shorter than its header says (truncated)
    TFILE_E_COUNTS = -6,      // counts or rate in the header out of range or inconsistent
    TFILE_E_SEEK = -7,        // "lseek failed"
    TFILE_E_WRITE = -8,       // write failed (disk full, I/O error)
    TFILE_E_HEADER = -9,      // "error writing header"
    TFILE_E_NO_SPACE = -10,   // "not enough contiguous free disk space"
    TFILE_E_CLOSE = -11,      // close reported an error: data may be lost
    TFILE_E_CAPACITY = -12,   // caller's buffer too small for the record
    TFILE_E_EMPTY = -13,      // record never written
    TFILE_E_CORRUPT = -14,    // record header does not match its place
    TFILE_E_ARGUMENT = -15,   // bad argument (null file, negative count)
    TFILE_E_NOT_FILE = -16,   // a directory, FIFO or device: not a regular file
    TFILE_E_SIGNATURE = -32000,  // no -32000 signature: not a tagged data file
};

const char* tfile_status_text(int status);

// ---- sizes and offsets -----------------------------------------------------
constexpr std::size_t TFILE_BLOCK = 512;
constexpr std::size_t TFILE_BLOCK_SAMPLES = 256;
constexpr std::size_t TFILE_HEADER_SIZE = 512;
constexpr std::size_t TFILE_INDEX_SIZE = 228;
constexpr std::size_t TFILE_RECORD_HEADER_SIZE = 208;
constexpr int16_t TFILE_SIGNATURE = -32000;
constexpr int16_t TFILE_FORMAT_CODE = 11111;

// File header.
constexpr std::size_t TFH_DATA_BLOCKS = 10;   // short N
constexpr std::size_t TFH_RATE_EXP = 120;     // short e: rate = m 10^e Hz
constexpr std::size_t TFH_RATE_MANT = 122;    // short m
constexpr std::size_t TFH_SIGNATURE = 124;    // short -32000
constexpr std::size_t TFH_FORMAT = 126;       // short 11111
constexpr std::size_t TFH_NAME = 128;         // record name, 128 bytes, zero-terminated
constexpr std::size_t TFH_NAME_SIZE = 128;

// Index block.
constexpr std::size_t TFI_RECORDS = 0;        // short R
constexpr std::size_t TFI_SAMPLES = 2;        // short S
constexpr std::size_t TFI_LAST = 6;           // short last record written
constexpr std::size_t TFI_DESCRIPTION = 22;   // 132 bytes of the caller's description
constexpr std::size_t TFI_DESCRIPTION_SIZE = 132;
constexpr std::size_t TFI_VALUE = 154;        // float: stimulus / microphone sensitivity
constexpr std::size_t TFI_ARG = 220;          // short: the initialiser's second argument

// Record header.
constexpr std::size_t TFR_NUMBER = 0;         // short r
constexpr std::size_t TFR_FIRST_BLOCK = 4;    // int B (r-1) + 1
constexpr std::size_t TFR_SWEEPS = 8;         // short sweeps summed
constexpr std::size_t TFR_LEVEL1 = 18;        // short level x 100
constexpr std::size_t TFR_LEVEL2 = 20;        // short level x 100
constexpr std::size_t TFR_MAX32 = 26;         // int largest |32-bit sample|
constexpr std::size_t TFR_MAX16 = 30;         // short largest |16-bit sample|
constexpr std::size_t TFR_TIME = 32;          // int seconds since 1970
constexpr std::size_t TFR_LABEL = 36;         // 42 characters
constexpr std::size_t TFR_LABEL_SIZE = 42;
constexpr std::size_t TFR_DESCRIPTION = 78;   // 81 characters
constexpr std::size_t TFR_DESCRIPTION_SIZE = 81;
constexpr std::size_t TFR_WINDOW_START = 160; // short caller value
constexpr std::size_t TFR_WINDOW_END = 162;   // short caller value
constexpr std::size_t TFR_GAIN_NEG = 164;     // short -g
constexpr std::size_t TFR_GAIN = 166;         // short g
constexpr std::size_t TFR_SCALE = 174;        // float scale ratio
constexpr std::size_t TFR_AD_SENS = 190;      // float A/D sensitivity
constexpr std::size_t TFR_MIC_SENS = 194;     // float microphone sensitivity

// Little-endian field access within a block (offset + size must lie inside).
int16_t tfile_get16(const uint8_t* block, std::size_t offset);
int32_t tfile_get32(const uint8_t* block, std::size_t offset);
float tfile_getf(const uint8_t* block, std::size_t offset);
void tfile_put16(uint8_t* block, std::size_t offset, int16_t v);
void tfile_put32(uint8_t* block, std::size_t offset, int32_t v);
void tfile_putf(uint8_t* block, std::size_t offset, float v);
// Text of at most size - 1 characters, zero-filled to size.
void tfile_put_text(uint8_t* block, std::size_t offset, std::size_t size, const char* text);
// Text up to its terminator or `size` characters.
std::string tfile_get_text(const uint8_t* block, std::size_t offset, std::size_t size);

// ---- the open file -----------------------------------------------------------
struct tfile {
    int fd = -1;
    bool writable = false;
    std::string name;  // path as given
    std::array<uint8_t, TFILE_HEADER_SIZE> header{};
    std::array<uint8_t, TFILE_INDEX_SIZE> index{};
    std::array<uint8_t, TFILE_RECORD_HEADER_SIZE> record{};  // current record header
    // A created file is written beside `name` and renamed over it by
    // tfile_close; `out` owns that temporary file (fd is its descriptor).
    fileio_replacement out;
    tfile() = default;
    tfile(const tfile&) = delete;
    tfile& operator=(const tfile&) = delete;
    // Closes without reporting; a created file that tfile_close did not
    // finish is dropped and the older file of that name stays.
    ~tfile();
};
using tfile_ptr = std::unique_ptr<tfile>;

// Derived values.  B and N come from the index block's R and S.
double tfile_sample_rate(const tfile& f);   // m 10^e
int tfile_records(const tfile& f);          // R
int tfile_samples(const tfile& f);          // S
int tfile_blocks_per_record(const tfile& f);  // B = ceil(S / 256)
int tfile_data_blocks(const tfile& f);      // N as stored in the header
int tfile_last_record(const tfile& f);
void tfile_set_record_name(tfile& f, const char* name);  // header offset 128
std::string tfile_record_name(const tfile& f);
// Sets R and S in the index block, for files laid out by tinit directly.
void tfile_set_layout(tfile& f, int records, int samples);

// Creates or truncates `path` (read+write, owner rw) and returns a file with
// a fresh header (signature, format code, rate 1 kHz) and index block
// (R = 0, S = 256).  Nothing is written yet.  The file is written beside
// `path` and takes its name at tfile_close (an existing device node or link
// of that name is refused).  Null on failure (*status set).
tfile_ptr tfile_create(const char* path, int* status = nullptr);

// Opens an existing file read-only, checks it (signature, counts against each
// other and against the file's size) and reads the header, index block and
// the last record's header.  Null on failure (*status set).
tfile_ptr tfile_open(const char* path, int* status = nullptr);

// Closes and frees; returns TFILE_E_CLOSE when the system reports that
// written data may be lost.  `f` is null afterwards.
int tfile_close(tfile_ptr& f);

// Computes N = R B, writes the header, the index block and the last record
// header block, which extends the file to its final length so that records
// can be written in any order.
int tinit(tfile& f);

// Stores record r (1..R): its header (record number, first data block; the
// other fields as set in f.record), the index block (last record = r) and
// the data, S samples padded with zeros to B blocks.  Returns the bytes of
// data written; 0 for r <= 0.
int tfile_write_record(tfile& f, std::span<const int16_t> data, int r);
int tfile_write_record_header(int r, tfile& f);
int tfile_write_index(tfile& f);

// Reads record r's header into f.record and its B blocks into `buffer`
// (which must hold B 256 samples).  Returns the bytes read; TFILE_E_RECORD
// (-1) for r outside 1..R.
int tfile_read_record(std::span<int16_t> buffer, int r, tfile& f);
// Reads only record r's header into f.record.
int tfile_read_record_header(int r, tfile& f);

// ---- record files of the averaging programs ----------------------------------
struct tfile_record_setup {
    int records = 0;          // R
    int samples = 0;          // S, the buffer length
    double rate = 0;          // sample rate, Hz (stored as m 10^e, e >= 1)
    std::span<const char> description;  // up to 132 bytes copied to index offset 22
    float stimulus_value = 0;  // stimulus / microphone sensitivity, index offset 154
    int16_t arg = 0;          // index offset 220
};

// Sets the rate, R and S, the description and values, runs tinit and writes
// an empty header for record 1.
int tfile_init_records(tfile& f, const tfile_record_setup& setup);

struct tfile_record_info {
    int sweeps_per_set = 1;
    double level1 = 0, level2 = 0;  // stored x 100, truncated toward zero
    const char* label = "";          // 41 characters kept
    const char* description = "";    // 80 characters kept
    int window_start = 0, window_end = 0;
    double gain = 0;                 // g = round_to_int(gain); stores -g and g
    float ad_sensitivity = 0, mic_sensitivity = 0;
    std::time_t time = 0;            // seconds since 1970; 0 = now
};

// Converts the 32-bit response (S samples) to 16 bits, scaled down to
// 32767 / M32 only when its largest magnitude M32 exceeds 32767, fills the
// record header (sweeps = k x sweeps per set, levels, M32, M16, time, texts,
// window, gain, scale ratio M32 / M16 / (sweeps x A/D x microphone
// sensitivity), sensitivities) and writes it as record last + 1.  Returns
// the record number written.
int tfile_add_record(tfile& f, int k, std::span<const int32_t> response, const tfile_record_info& info);

// Reads a stimulus or raw waveform file: the header's rate (m 10^e) into
// *rate and 256 N into *info, then min(N, capacity / 256) blocks from byte
// 512 into `buffer`, zero-filling the rest of it.  Returns the blocks read,
// TFILE_E_SIGNATURE (-32000) without the signature, or another negative
// status (missing, truncated, bad counts); then nothing is changed.
int read_waveform_file(const char* path, std::span<int16_t> buffer, double* rate, long* info);
