// The TEOAE data file writer used by the test, and the reader behind the
// viewer (oae/teoae only).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "oae/teoae/teoae.h"
#include "signal/tfile.h"

constexpr const char* TEOAE_WORKING_FILE = "out.tok";
constexpr int16_t TEOAE_FORMAT = 11111;

// Index block fields of a TEOAE file (offsets in the index block).
constexpr std::size_t TOK_PATIENT = 22;      // 132 bytes
constexpr std::size_t TOK_STIMULUS = 154;    // float, Pa
constexpr std::size_t TOK_STABILITY = 158;   // float, per cent
constexpr std::size_t TOK_LIMIT = 162;       // float, mPa
constexpr std::size_t TOK_RESIDUE = 166;     // float, V
constexpr std::size_t TOK_DURATION = 170;    // short, s
constexpr std::size_t TOK_DATE = 172;        // 16 characters
constexpr std::size_t TOK_SWEEPS = 188;      // 16 characters
constexpr std::size_t TOK_ACCEPT = 204;      // 16 characters
constexpr std::size_t TOK_MODE = 220;        // short
constexpr std::size_t TOK_TEXT = 16;

struct teoae_writer {
    tfile_ptr f;
};
// Creates the file and writes its header (rate, R = 3, S = size, the
// patient record, the stimulus in Pa and the mode), from g_teo and
// g_patient.  0 or a TFILE_E_* status.
int teoae_writer_open(teoae_writer& w, const char* path);
// Record 1: the linear combination of the set that completed the first pair.
int teoae_writer_reference(teoae_writer& w, std::span<const int32_t> linear);
// Records 2 and 3: A and B of `pairs` pairs.
int teoae_writer_sums(teoae_writer& w, std::span<const int32_t> a, std::span<const int32_t> b, int pairs);
// The summary fields of the index block.
int teoae_writer_finish(teoae_writer& w, const teoae_file_header& h);
int teoae_writer_close(teoae_writer& w);

// What the reader gives back.
struct teoae_file_data {
    teoae_file_header header;
    std::vector<int32_t> reference, a, b;   // records 1-3 as 32-bit values
    int32_t reference_sweeps = 0;           // record 1's sweep count
    int32_t summed_sweeps = 0;              // record 3's sweep count (pairs x sweeps)
    int32_t pairs = 0;                      // summed / reference's sweeps per set
    double ad_sens = 0, mic_sens = 0;       // from record 1, or the fallback
    int32_t win_start = 0, win_end = 0;
    float atten_db = 0;
    std::string stimulus_name;
    uint8_t patient[132] = {};
};
// Reads a TEOAE file.  0, or a TFILE_E_* status; TFILE_E_COUNTS also for a
// file that is not a TEOAE file or holds no sweeps in its records.
int teoae_read_file(const char* path, teoae_file_data* out);
