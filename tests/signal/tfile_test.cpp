// Tagged data file: round trips, an independent writer and reader in Python,
// rejection of malformed files, waveform reads, write failures.
#include "signal/tfile.h"

#include <fcntl.h>
#include <unistd.h>

#include "signal/names.h"
#include "tests/signal/helpers.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks that tagged data files survive writing and reading, that damaged ones are refused and
// that failed writes are reported. write_record_file builds the three-record file from which the
// round trip, the Python reader and the damage cases start, and ramp supplies its samples, so the
// tests can compute the expected values again. Such a file is one header block, the data blocks,
// one index block and one header block per record, each of 512 bytes. Reading a record also loads
// its header into f->record, so header checks follow the read they belong to.
std::vector<int32_t> ramp(std::size_t n, int32_t scale)
{
    std::vector<int32_t> v(n);
    // One period has 97 samples and rises from -scale at i = 0 through 0 at i = 48 to +scale at i
    // = 96. The absolute peak is thus scale for any n above 0. The product is formed in 64 bits.
    for (std::size_t i = 0; i < n; ++i) v[i] = int32_t((long long)scale * ((long long)(i % 97) - 48) / 48);
    return v;
}

const char DESCRIPTION[] = "patient comment for the index block";

// Writes a three-record file as the TEOAE test does: record 1 within 16 bits,
// record 2 beyond (scaled), record 3 silent.
void write_record_file(const std::string& path, int samples)
{
    int st = 1;
    tfile_ptr f = tfile_create(path.c_str(), &st);
    ASSERT_TRUE(f) << tfile_status_text(st);
    tfile_set_record_name(*f, "TEOAE");
    tfile_record_setup setup;
    setup.records = 3;
    setup.samples = samples;
    setup.rate = 48000;
    setup.description = std::span<const char>(DESCRIPTION, sizeof DESCRIPTION);
    setup.stimulus_value = 1.5f;
    setup.arg = 3;
    ASSERT_EQ(tfile_init_records(*f, setup), TFILE_OK);
    const std::vector<int32_t> rec[3] = {ramp(samples, 30000), ramp(samples, 4000000), std::vector<int32_t>(samples, 0)};
    for (int r = 0; r < 3; ++r) {
        tfile_record_info info;
        info.sweeps_per_set = 8;
        // Levels with three decimals show how the hundredths are cut: 12.345 is read back as 1234
        // and -3.219 as -321.
        info.level1 = 12.345 + r;
        info.level2 = -3.219;
        info.label = "stim.stm";
        info.description = "record description";
        info.window_start = 10 + r;
        info.window_end = 900;
        info.gain = 2.5;
        info.ad_sensitivity = 3276.7f;
        info.mic_sensitivity = 0.05f;
        info.time = 1600000000 + r;
        // Record numbers start at 1, so r = 0 must return 1. With 8 sweeps per set, the counts 10,
        // 20 and 30 are stored as 80, 160 and 240 sweeps.
        ASSERT_EQ(tfile_add_record(*f, 10 * (r + 1), rec[r], info), r + 1);
    }
    ASSERT_EQ(tfile_close(f), TFILE_OK);
}

TEST(TaggedFile, RecordFileRoundTrip)
{
    testutil::temp_dir dir;
    const std::string path = dir.file("rec.TOK");
    const int S = 1000;  // B = 4 blocks per record, N = 12
    write_record_file(path, S);
    // One header, 12 data blocks, one index and 3 record headers make 17 blocks, or 8704 bytes.
    EXPECT_EQ(testutil::read_bytes(path).size(), 512u * (12 + 3 + 2));

    int st = 1;
    tfile_ptr f = tfile_open(path.c_str(), &st);
    ASSERT_TRUE(f) << tfile_status_text(st);
    EXPECT_EQ(tfile_record_name(*f), "TEOAE");
    EXPECT_EQ(tfile_get16(f->header.data(), TFH_FORMAT), TFILE_FORMAT_CODE);
    EXPECT_EQ(tfile_sample_rate(*f), 48000.0);
    // 48000 does not fit a signed 16-bit mantissa, so it is stored as 4800 with exponent 1.
    EXPECT_EQ(tfile_get16(f->header.data(), TFH_RATE_EXP), 1);
    EXPECT_EQ(tfile_data_blocks(*f), 12);
    EXPECT_EQ(tfile_records(*f), 3);
    EXPECT_EQ(tfile_samples(*f), S);
    EXPECT_EQ(tfile_last_record(*f), 3);
    EXPECT_EQ(tfile_get_text(f->index.data(), TFI_DESCRIPTION, TFI_DESCRIPTION_SIZE), DESCRIPTION);
    EXPECT_EQ(tfile_getf(f->index.data(), TFI_VALUE), 1.5f);
    EXPECT_EQ(tfile_get16(f->index.data(), TFI_ARG), 3);
    EXPECT_EQ(tfile_get16(f->record.data(), TFR_NUMBER), 3);  // last record's header read on open

    const std::vector<int32_t> rec[3] = {ramp(S, 30000), ramp(S, 4000000), std::vector<int32_t>(S, 0)};
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        // The fill pattern shows that the padding after sample 1000 is zeroed by the read and not
        // just left over.
        std::vector<int16_t> buf(4 * 256, 0x5555);
        ASSERT_EQ(tfile_read_record(buf, r, *f), 4 * 512);
        // h points into f->record, which the next tfile_read_record overwrites, so it is taken
        // again for each record.
        const uint8_t* h = f->record.data();
        const std::vector<int32_t>& x = rec[r - 1];
        long long m32 = 0;
        for (int32_t v : x) m32 = std::max(m32, std::llabs((long long)v));
        EXPECT_EQ(tfile_get16(h, TFR_NUMBER), r);
        // Block 0 is the file header, so record 1 starts at block 1, record 2 at 5 and record 3 at
        // 9.
        EXPECT_EQ(tfile_get32(h, TFR_FIRST_BLOCK), 4 * (r - 1) + 1);
        EXPECT_EQ(tfile_get16(h, TFR_SWEEPS), 80 * r);  // k x sweeps per set survives
        EXPECT_EQ(tfile_get16(h, TFR_LEVEL1), 1234 + 100 * (r - 1));
        EXPECT_EQ(tfile_get16(h, TFR_LEVEL2), -321);
        EXPECT_EQ(tfile_get32(h, TFR_MAX32), m32);
        EXPECT_EQ(tfile_get32(h, TFR_TIME), 1600000000 + r - 1);
        EXPECT_EQ(tfile_get_text(h, TFR_LABEL, TFR_LABEL_SIZE), "stim.stm");
        EXPECT_EQ(tfile_get_text(h, TFR_DESCRIPTION, TFR_DESCRIPTION_SIZE), "record description");
        EXPECT_EQ(tfile_get16(h, TFR_WINDOW_START), 9 + r);
        EXPECT_EQ(tfile_get16(h, TFR_WINDOW_END), 900);
        // The gain 2.5 is rounded to 3 and stored a second time with its sign reversed.
        EXPECT_EQ(tfile_get16(h, TFR_GAIN), 3);
        EXPECT_EQ(tfile_get16(h, TFR_GAIN_NEG), -3);
        EXPECT_EQ(tfile_getf(h, TFR_AD_SENS), 3276.7f);
        EXPECT_EQ(tfile_getf(h, TFR_MIC_SENS), 0.05f);
        const int m16 = tfile_get16(h, TFR_MAX16);
        int got16 = 0;
        for (int i = 0; i < S; ++i) got16 = std::max(got16, std::abs(int(buf[i])));
        EXPECT_EQ(m16, got16);
        for (int i = S; i < 4 * 256; ++i) ASSERT_EQ(buf[i], 0) << "padding " << i;
        if (m32 == 0) {
            EXPECT_EQ(tfile_getf(h, TFR_SCALE), 1.0f);
            for (int i = 0; i < S; ++i) ASSERT_EQ(buf[i], 0);
        } else if (m32 <= 32767) {
            for (int i = 0; i < S; ++i) ASSERT_EQ(buf[i], x[i]) << i;  // stored unscaled
        } else {
            // Scaled to the full 16-bit range: sample x M32 / M16 gives the
            // response back within one step of the scaling.
            EXPECT_EQ(m16, 32767);
            // For record 2 a step is 4000000 / 32767, about 122. Rounding to 16 bits can be off by
            // half a step, 61, and 1 more is allowed.
            const double step = double(m32) / m16;
            for (int i = 0; i < S; ++i) ASSERT_NEAR(buf[i] * step, x[i], 0.5 * step + 1) << i;
        }
        // The scale turns a stored sample back into its 32-bit value and divides that by the
        // sweeps and both sensitivities. Record 1 is stored unscaled, so its M32 / M16 is 1 and
        // the scale is 1 / (80 x 3276.7 x 0.05), about 7.63e-5. The silent record is left out,
        // since M32 / M16 would be 0 / 0.
        if (m32 > 0) {
            EXPECT_FLOAT_EQ(tfile_getf(h, TFR_SCALE), float(double(m32) / m16 / (80.0 * r * 3276.7f * 0.05f)));
        }
    }
    std::vector<int16_t> buf(4 * 256, 7);
    EXPECT_EQ(tfile_read_record(buf, 0, *f), -1);
    EXPECT_EQ(tfile_read_record(buf, 4, *f), TFILE_E_RECORD);
    // 1000 samples would hold the record but not its four padded blocks of 1024, so the read is
    // refused before the first sample is touched.
    std::vector<int16_t> small(1000, 7);
    EXPECT_EQ(tfile_read_record(small, 1, *f), TFILE_E_CAPACITY);
    EXPECT_EQ(small[0], 7);
    EXPECT_EQ(tfile_close(f), TFILE_OK);
}

// Records written in any order after tinit, records never written, and
// writing beyond R.
TEST(TaggedFile, FileFunctionsWriteInAnyOrder)
{
    testutil::temp_dir dir;
    const std::string path = dir.file("plain.dat");
    tfile_ptr f = tfile_create(path.c_str());
    ASSERT_TRUE(f);
    tfile_set_layout(*f, 3, 300);  // B = 2
    ASSERT_EQ(tinit(*f), TFILE_OK);
    std::vector<int16_t> a(300), b(300);
    for (int i = 0; i < 300; ++i) a[i] = int16_t(i - 150), b[i] = int16_t(-7 * i);
    // The return value is in bytes and counts whole blocks: 300 samples take 2 blocks, 1024 bytes.
    EXPECT_EQ(tfile_write_record(*f, b, 3), 1024);
    EXPECT_EQ(tfile_write_record(*f, a, 1), 1024);
    // Number 0 returns 0 bytes instead of a negative status, unlike reading record 0 in the round
    // trip.
    EXPECT_EQ(tfile_write_record(*f, a, 0), 0);
    EXPECT_EQ(tfile_write_record(*f, a, 4), TFILE_E_RECORD);
    // 10 samples are fewer than the 300 of the layout; the refusal also leaves record 2 unwritten
    // for the check below.
    EXPECT_EQ(tfile_write_record(*f, std::span<const int16_t>(a.data(), 10), 2), TFILE_E_CAPACITY);
    ASSERT_EQ(tfile_close(f), TFILE_OK);

    f = tfile_open(path.c_str());
    ASSERT_TRUE(f);
    // The last record is the one written most recently, not the highest number: 3 was written
    // before 1.
    EXPECT_EQ(tfile_last_record(*f), 1);
    std::vector<int16_t> got(512, 99);
    ASSERT_EQ(tfile_read_record(got, 3, *f), 1024);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin()));
    ASSERT_EQ(tfile_read_record(got, 1, *f), 1024);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
    std::vector<int16_t> untouched(512, 99);
    EXPECT_EQ(tfile_read_record(untouched, 2, *f), TFILE_E_EMPTY);
    EXPECT_EQ(untouched[0], 99);
}

// A record file written by a separate writer that follows the byte tables
// (Python struct), read here; and our file parsed by the same tables.
TEST(TaggedFile, AgreesWithAnIndependentWriterAndReader)
{
    testutil::temp_dir dir;
    // The script takes a mode and a path and shares no code with the C++ side, only the byte
    // offsets. In write mode it makes two records of 600 samples, which fill 3 blocks each. In
    // read mode it prints one line of file fields and then one line per record, so the order of
    // its print arguments must match the parsing below. The < in the formats means little-endian
    // without alignment, and x skips a byte.
    const char* script = R"PY(
import struct, sys
mode, path = sys.argv[1], sys.argv[2]
B = 512
if mode == "write":
    R, S = 2, 600                   # 3 blocks per record, N = 6
    Bp = (S + 255) // 256
    N = R * Bp
    h = bytearray(B)
    struct.pack_into("<h", h, 10, N)
    struct.pack_into("<ii", h, 112, 0, 1)
    struct.pack_into("<hhhh", h, 120, 1, 4410, -32000, 11111)   # 44100 Hz
    h[128:128 + 9] = b"DPOAE.CAL"
    struct.pack_into("<h", h, 256, 1)
    struct.pack_into("<14i", h, 260, *([1] * 14))
    idx = bytearray(B)
    struct.pack_into("<hhxxh", idx, 0, R, S, R)
    idx[22:22 + 5] = b"hello"
    struct.pack_into("<f", idx, 154, 0.25)
    struct.pack_into("<h", idx, 220, -5)
    data = bytearray(N * B)
    recs = []
    for r in range(1, R + 1):
        samples = [((i * 37 * r) % 65536) - 32768 for i in range(S)]
        recs.append(samples)
        struct.pack_into("<%dh" % S, data, (r - 1) * Bp * B, *samples)
    out = bytearray(h + data + idx)
    for r in range(1, R + 1):
        rh = bytearray(B)
        struct.pack_into("<hxxih", rh, 0, r, Bp * (r - 1) + 1, 40 * r)
        struct.pack_into("<hh", rh, 18, 6000 + r, -150)
        struct.pack_into("<ih", rh, 26, 123456 * r, 32767)
        struct.pack_into("<i", rh, 32, 1234567890)
        rh[36:36 + 6] = b"label%d" % r
        rh[78:78 + 4] = b"desc"
        struct.pack_into("<hhhh", rh, 160, 11, 22, -4, 4)
        struct.pack_into("<f", rh, 174, 0.5)
        struct.pack_into("<ff", rh, 190, 3276.7, 0.05)
        out += rh
    open(path, "wb").write(out)
else:
    d = open(path, "rb").read()
    N, = struct.unpack_from("<h", d, 10)
    e, m, sig, fmt = struct.unpack_from("<hhhh", d, 120)
    name = d[128:256].split(b"\0")[0].decode()
    ix = (N + 1) * B
    R, S, _, last = struct.unpack_from("<hhhh", d, ix)
    val, = struct.unpack_from("<f", d, ix + 154)
    arg, = struct.unpack_from("<h", d, ix + 220)
    print(N, e, m, sig, fmt, name, R, S, last, val, arg)
    Bp = (S + 255) // 256
    for r in range(1, R + 1):
        rh = ix + r * B
        num, first, sweeps = struct.unpack_from("<hxxih", d, rh)
        l1, l2 = struct.unpack_from("<hh", d, rh + 18)
        m32, m16 = struct.unpack_from("<ih", d, rh + 26)
        label = d[rh + 36:rh + 78].split(b"\0")[0].decode()
        g0, g1 = struct.unpack_from("<hh", d, rh + 164)
        samples = struct.unpack_from("<%dh" % S, d, first * B)
        print(num, first, sweeps, l1, l2, m32, m16, label, g0, g1, sum(samples), max(abs(s) for s in samples))
)PY";
    // Their file, our reader.
    const std::string theirs = dir.file("theirs.CAL");
    ASSERT_EQ(testutil::run_python(dir, script, "write '" + theirs + "'"), 0);
    int st = 1;
    tfile_ptr f = tfile_open(theirs.c_str(), &st);
    ASSERT_TRUE(f) << tfile_status_text(st);
    EXPECT_EQ(tfile_record_name(*f), "DPOAE.CAL");
    EXPECT_EQ(tfile_sample_rate(*f), 44100.0);
    EXPECT_EQ(tfile_records(*f), 2);
    EXPECT_EQ(tfile_samples(*f), 600);
    EXPECT_EQ(tfile_get_text(f->index.data(), TFI_DESCRIPTION, 132), "hello");
    EXPECT_EQ(tfile_getf(f->index.data(), TFI_VALUE), 0.25f);
    EXPECT_EQ(tfile_get16(f->index.data(), TFI_ARG), -5);
    for (int r = 1; r <= 2; ++r) {
        std::vector<int16_t> buf(3 * 256);
        ASSERT_EQ(tfile_read_record(buf, r, *f), 3 * 512);
        for (int i = 0; i < 600; ++i) ASSERT_EQ(buf[i], int16_t(((i * 37 * r) % 65536) - 32768)) << r << " " << i;
        const uint8_t* h = f->record.data();
        EXPECT_EQ(tfile_get16(h, TFR_SWEEPS), 40 * r);
        EXPECT_EQ(tfile_get16(h, TFR_LEVEL1), 6000 + r);
        EXPECT_EQ(tfile_get32(h, TFR_MAX32), 123456 * r);
        EXPECT_EQ(tfile_get_text(h, TFR_LABEL, TFR_LABEL_SIZE), "label" + std::to_string(r));
        EXPECT_EQ(tfile_get16(h, TFR_WINDOW_END), 22);
        EXPECT_EQ(tfile_get16(h, TFR_GAIN), 4);
        EXPECT_EQ(tfile_getf(h, TFR_SCALE), 0.5f);
        EXPECT_EQ(tfile_getf(h, TFR_MIC_SENS), 0.05f);
    }
    std::vector<int16_t> wave(2048, 1);
    double rate = 0;
    long info = 0;
    // Read as a waveform, the two records are one run of 6 blocks. info counts the padding too: 6
    // x 256 = 1536 samples, not 2 x 600.
    EXPECT_EQ(read_waveform_file(theirs.c_str(), wave, &rate, &info), 6);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(info, 6 * 256);

    // Our file, their reader.
    const std::string ours = dir.file("ours.TOK");
    write_record_file(ours, 1000);
    std::string out;
    ASSERT_EQ(testutil::run_python(dir, script, "read '" + ours + "'", &out), 0);
    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // In print order: 12 data blocks, rate exponent 1 and mantissa 4800, signature, format, record
    // name, 3 records, 1000 samples, last record 3, stimulus value and argument.
    EXPECT_EQ(line, "12 1 4800 -32000 11111 TEOAE 3 1000 3 1.5 3");
    const std::vector<int32_t> rec[3] = {ramp(1000, 30000), ramp(1000, 4000000), std::vector<int32_t>(1000, 0)};
    for (int r = 1; r <= 3; ++r) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream v(line);
        long num, first, sweeps, l1, l2, m32, m16, g0, g1, sum, maxabs;
        std::string label;
        v >> num >> first >> sweeps >> l1 >> l2 >> m32 >> m16 >> label >> g0 >> g1 >> sum >> maxabs;
        EXPECT_EQ(num, r);
        EXPECT_EQ(first, 4 * (r - 1) + 1);
        EXPECT_EQ(sweeps, 80 * r);
        EXPECT_EQ(l1, 1234 + 100 * (r - 1));
        EXPECT_EQ(label, "stim.stm");
        EXPECT_EQ(g0, -3);
        EXPECT_EQ(g1, 3);
        EXPECT_EQ(maxabs, m16);
        // Record 1 is stored unscaled, so its sum must match exactly; record 2 is scaled to 16
        // bits and has no such sum to compare.
        if (r == 1) {
            long want = 0;
            for (int32_t x : rec[0]) want += x;
            EXPECT_EQ(sum, want);
        }
    }
}

// Builds a valid file and damages it.
struct damaged_case {
    const char* what;
    int want_open;      // tfile_open status
    // Can differ from want_open, as the waveform reader needs only the header and the data blocks;
    // a positive value is the number of blocks read.
    int want_waveform;  // read_waveform_file status
    void (*damage)(std::vector<unsigned char>&);
};

// at is an offset in bytes, not in 16-bit words.
void put16(std::vector<unsigned char>& d, std::size_t at, int16_t v) { tfile_put16(d.data(), at, v); }

TEST(TaggedFile, MalformedFilesAreRejected)
{
    testutil::temp_dir dir;
    const std::string good = dir.file("good.TOK");
    write_record_file(good, 1000);  // N = 12, R = 3, index at block 13
    const std::vector<unsigned char> orig = testutil::read_bytes(good);
    constexpr std::size_t index = 13 * 512;
    // Offsets 10, 120, 122 and 124 are the header's block count, rate exponent, rate mantissa and
    // signature; index + 0, + 2 and + 6 are records, samples and last record. Damage behind the
    // data stops only tfile_open: cut at 512 x 16 + 100 bytes, the file lacks most of its third
    // record header, yet all 12 data blocks are read. A count of 11 disagrees with 3 x 4, but the
    // waveform reader just reads 11. A bad rate works the other way: tfile_open accepts it and
    // read_waveform_file refuses.
    const damaged_case cases[] = {
        {"no signature", TFILE_E_SIGNATURE, TFILE_E_SIGNATURE, [](auto& d) { put16(d, 124, 1234); }},
        {"empty file", TFILE_E_SHORT, TFILE_E_SHORT, [](auto& d) { d.clear(); }},
        {"cut in the header", TFILE_E_SHORT, TFILE_E_SHORT, [](auto& d) { d.resize(300); }},
        {"cut before the signature", TFILE_E_SHORT, TFILE_E_SHORT, [](auto& d) { d.resize(100); }},
        {"cut in the data", TFILE_E_SHORT, TFILE_E_SHORT, [](auto& d) { d.resize(512 * 5 + 17); }},
        {"cut in the record headers", TFILE_E_SHORT, 12, [](auto& d) { d.resize(512 * (12 + 3 + 1) + 100); }},
        {"negative data blocks", TFILE_E_COUNTS, TFILE_E_COUNTS, [](auto& d) { put16(d, 10, -3); }},
        {"huge data blocks", TFILE_E_SHORT, TFILE_E_SHORT, [](auto& d) { put16(d, 10, 32767); }},
        {"blocks disagree with R x B", TFILE_E_COUNTS, 11, [](auto& d) { put16(d, 10, 11); }},
        {"negative records", TFILE_E_COUNTS, 12, [](auto& d) { put16(d, index + 0, -1); }},
        {"huge records", TFILE_E_COUNTS, 12, [](auto& d) { put16(d, index + 0, 32767); }},
        {"negative samples", TFILE_E_COUNTS, 12, [](auto& d) { put16(d, index + 2, -256); }},
        {"last record beyond R", TFILE_E_COUNTS, 12, [](auto& d) { put16(d, index + 6, 4); }},
        {"zero rate", TFILE_OK, TFILE_E_COUNTS, [](auto& d) { put16(d, 122, 0); }},
        {"rate exponent out of range", TFILE_OK, TFILE_E_COUNTS, [](auto& d) { put16(d, 120, 300); }},
    };
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> d = orig;
        c.damage(d);
        const std::string path = dir.file("bad.TOK");
        ASSERT_TRUE(testutil::write_raw(path, d));
        int st = 1;
        tfile_ptr f = tfile_open(path.c_str(), &st);
        EXPECT_EQ(st, c.want_open) << tfile_status_text(st);
        EXPECT_EQ(bool(f), c.want_open == TFILE_OK);
        // 8192 samples hold 32 blocks, so the buffer does not limit the 12 blocks of the file. The
        // values 77 and -1 show whether a refused read wrote something.
        std::vector<int16_t> buf(8192, 77);
        double rate = -1;
        long info = -1;
        int got = read_waveform_file(path.c_str(), buf, &rate, &info);
        EXPECT_EQ(got, c.want_waveform) << tfile_status_text(got);
        if (got < 0) {  // a refused file changes nothing
            EXPECT_EQ(buf[0], 77);
            EXPECT_EQ(buf[8191], 77);
            EXPECT_EQ(rate, -1);
            EXPECT_EQ(info, -1);
        }
    }
    // Missing files and directories.
    int st = 1;
    EXPECT_FALSE(tfile_open(dir.file("missing.TOK").c_str(), &st));
    EXPECT_EQ(st, TFILE_E_OPEN);
    EXPECT_FALSE(tfile_open(dir.path.c_str(), &st));
    EXPECT_EQ(st, TFILE_E_NOT_FILE);
    std::vector<int16_t> buf(256);
    EXPECT_EQ(read_waveform_file(dir.file("missing.TOK").c_str(), buf, nullptr, nullptr), TFILE_E_OPEN);
}

// A stimulus file of 40 blocks read into 8192 samples (32 blocks) and into
// 16384 (40 blocks, the rest zero-filled); a buffer below one block.
TEST(TaggedFile, WaveformCapacityAndZeroFill)
{
    testutil::temp_dir dir;
    std::vector<unsigned char> d(512 * 41, 0);
    tfile_put16(d.data(), TFH_DATA_BLOCKS, 40);
    tfile_put16(d.data(), TFH_RATE_EXP, 3);
    tfile_put16(d.data(), TFH_RATE_MANT, 48);
    tfile_put16(d.data(), TFH_SIGNATURE, TFILE_SIGNATURE);
    // The samples run from 1 to 10240 without repeating or reaching 0, so a shifted block or a gap
    // shows up.
    for (std::size_t i = 0; i < 40 * 256; ++i) tfile_put16(d.data(), 512 + 2 * i, int16_t(i % 30000 + 1));
    const std::string path = dir.file("stim.stm");
    ASSERT_TRUE(testutil::write_raw(path, d));

    struct row { std::size_t capacity; int blocks; };
    // 8192 samples take 32 of the 40 blocks. 10300 take all 40, which are 10240 samples, and leave
    // 60 to be zeroed. 100 is less than one block, so no data is delivered, yet the whole buffer
    // is zeroed and rate and info are still set.
    for (row r : {row{8192, 32}, row{16384, 40}, row{10300, 40}, row{100, 0}}) {
        SCOPED_TRACE(r.capacity);
        std::vector<int16_t> buf(r.capacity, -5);
        double rate = 0;
        long info = 0;
        ASSERT_EQ(read_waveform_file(path.c_str(), buf, &rate, &info), r.blocks);
        EXPECT_EQ(rate, 48000.0);
        EXPECT_EQ(info, 40 * 256);
        for (std::size_t i = 0; i < r.capacity; ++i) {
            int16_t want = i < std::size_t(r.blocks) * 256 ? int16_t(i % 30000 + 1) : 0;
            ASSERT_EQ(buf[i], want) << i;
        }
    }
}

// A full disk and a missing directory are reported, not taken for success.
TEST(TaggedFile, WriteFailuresAreReported)
{
    int st = 0;
    EXPECT_FALSE(tfile_create("/nonexistent-dir/x/out.TOK", &st));
    EXPECT_EQ(st, TFILE_E_CREATE);

    // A device node is never replaced by a created file.
    EXPECT_FALSE(tfile_create("/dev/full", &st));
    EXPECT_EQ(st, TFILE_E_CREATE);

    // Writes that fail (a full disk): the created file's descriptor is made
    // to point at /dev/full.
    testutil::temp_dir full_dir;
    tfile_ptr f = tfile_create(full_dir.file("full.TOK").c_str(), &st);
    ASSERT_TRUE(f) << tfile_status_text(st);
    // /dev/full can be opened for writing, but each write to it fails with no space left.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // dup2 closes the created file and puts /dev/full under the same descriptor number, so f goes
    // on using f->fd without noticing. The extra descriptor can then be closed.
    ASSERT_EQ(::dup2(full, f->fd), f->fd);
    ::close(full);
    tfile_record_setup setup;
    setup.records = 2;
    setup.samples = 512;
    setup.rate = 48000;
    EXPECT_EQ(tfile_init_records(*f, setup), TFILE_E_HEADER);
    std::vector<int32_t> resp(512, 5);
    EXPECT_LT(tfile_add_record(*f, 1, resp, tfile_record_info{}), 0);
    std::vector<int16_t> data(512, 1);
    EXPECT_EQ(tfile_write_record(*f, data, 1), TFILE_E_WRITE);
    EXPECT_EQ(tfile_write_index(*f), TFILE_E_WRITE);

    // A file opened for reading refuses writes.
    testutil::temp_dir dir;
    write_record_file(dir.file("r.TOK"), 256);
    tfile_ptr r = tfile_open(dir.file("r.TOK").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(tfile_write_index(*r), TFILE_E_WRITE);
}

TEST(TaggedFile, StatusTextsAreDistinct)
{
    std::set<std::string> texts;
    const int codes[] = {TFILE_OK, TFILE_E_RECORD, TFILE_E_CREATE, TFILE_E_OPEN, TFILE_E_READ, TFILE_E_SHORT,
                         TFILE_E_COUNTS, TFILE_E_SEEK, TFILE_E_WRITE, TFILE_E_HEADER, TFILE_E_NO_SPACE,
                         TFILE_E_CLOSE, TFILE_E_CAPACITY, TFILE_E_EMPTY, TFILE_E_CORRUPT, TFILE_E_ARGUMENT,
                         TFILE_E_SIGNATURE};
    // The text for a code that does not exist. Comparing with it finds a code that has no text of
    // its own, and the set finds two codes that share one.
    const std::string unknown = tfile_status_text(12345);
    for (int c : codes) {
        std::string t = tfile_status_text(c);
        EXPECT_NE(t, unknown) << c;
        texts.insert(t);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    EXPECT_STREQ(tfile_status_text(TFILE_E_NO_SPACE), "not enough contiguous free disk space");
}

}  // namespace
