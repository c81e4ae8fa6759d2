// DPOAE files: a measured test written as .DAT and .BIN and re-analysed by an
// independent Python reader (struct + numpy) from the .BIN sums; every data
// format written and read back; the sweep file with and without its
// signature and its refusals; SFOAE extraction against an independent
// complex subtraction, with and without the .BIN.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "caldata/mic_transfer.h"
#include "oae/dpoae/response.h"
#include "oae/dpoae/response_files.h"
#include "oae/dpoae/result_file.h"
#include "oae/dpoae/sfoae.h"
#include "oae/shell/settings.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

constexpr double PI = 3.14159265358979323846;
constexpr float ADSN = 3153611.6f;
constexpr float MPSN = 0.05f;
// One bin is 32000 / 1024 = 31.25 Hz wide. Tones at whole multiples of it fill the buffer with
// whole cycles, so they do not leak into the bins beside them.
constexpr int32_t RATE = 32000, NPTS = 1024, SWEEPS = 8;

// A cosine at f Hz. db is an rms level relative to 20 uPa, hence the sqrt(2) * 2e-5 that sum_of
// uses to get the peak.
struct tone {
    double f, db, phase_deg;
};

// Returns what total_sweeps added sweeps would hold in ADC counts. The tones scale with
// total_sweeps but the noise does not: noise_counts is the deviation per sample of the finished
// sum. With a null rng the sum is noise-free. A 65 dB tone peaks at about 7931 counts per sweep,
// or about 190000 in a sum of 24, far inside int32.
std::vector<int32_t> sum_of(const std::vector<tone>& tones, int total_sweeps, std::mt19937* rng,
                            double noise_counts) {
    std::normal_distribution<double> nd(0, noise_counts);
    std::vector<int32_t> s(NPTS);
    for (int i = 0; i < NPTS; ++i) {
        double v = 0;
        for (const tone& t : tones) {
            const double peak = std::sqrt(2.0) * 2e-5 * std::pow(10.0, t.db / 20) * MPSN * ADSN;
            // The frequency is in Hz, not in bins, so a caller who wants a periodic buffer has to
            // pass a multiple of RATE / NPTS.
            v += peak * std::cos(2 * PI * t.f * i / RATE + t.phase_deg * PI / 180);
        }
        s[size_t(i)] = int32_t(std::lround(v * total_sweeps + (rng ? nd(*rng) : 0)));
    }
    return s;
}

// Serves both as the settings a test measures and writes with and as the starting state handed to
// the readers. The rate and length must match the sums built by sum_of.
dpoae_state test_state(int format = FORMAT_NORMAL) {
    dpoae_state st = dpoae_state_defaults();
    st.rate = RATE;
    st.npts = NPTS;
    st.sweeps = SWEEPS;
    st.data_format.index = format;
    return st;
}

// Keeps the lines that carry numbers: in a result file the header, headings, separators and
// trailer start with a semicolon. The Python output has no such lines, so it passes through whole.
std::vector<std::string> data_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != ';') out.push_back(line);
    return out;
}

// Reading stops at the first token that is not a number, so a damaged line yields a short vector.
// That is why the tests check the size before they index a column.
std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

class DpoaeFiles : public ::testing::Test {
protected:
    // The microphone transfer is a global that enters the level computation. Resetting it gives
    // the tests the constant sensitivity MPSN whatever ran before them.
    void SetUp() override { g_mic = mic_transfer{}; }
    temp_dir dir;
};

// ---- a measured test: .DAT, .BIN and an independent re-analysis ---------------------
TEST_F(DpoaeFiles, BinReanalysedIndependentlyAgreesWithDat) {
    const dpoae_state st = test_state();
    const double w = double(RATE) / NPTS;
    // k1 and k2 are bins, which puts the DP at bin 2 * k1 - k2: 80, 128 and 32 here. The set
    // counts differ so that the sweep totals do too (24, 40 and 8), and a wrong divisor would show
    // up as a level error.
    struct cond {
        int k1, k2;
        double l1, l2, ldp;
        int sets;
    } conds[] = {{100, 120, 65, 55, 8, 3}, {160, 192, 60, 50, 2, 5}, {40, 48, 70, 60, 15, 1}};
    const std::string dat = dir.file("26L15D00.DAT"), bin = dir.file("26L15D00.BIN");
    std::FILE* f = std::fopen(dat.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dp_test_info info;
    std::snprintf(info.patient.last_name, sizeof info.patient.last_name, "Doe");
    info.date = "15-Dec-2026";
    info.sweeps = SWEEPS;
    info.items = 3;
    info.mpsn = MPSN;
    ASSERT_EQ(write_result_header(f, info, st), 0);
    bin_writer bw;
    bin_header h;
    h.records = 3;
    h.npts = NPTS;
    h.rate = RATE;
    // The file stores the reciprocals of the two sensitivities; the Python reader inverts them
    // again.
    h.inv_adsn = 1 / ADSN;
    h.inv_mpsn = 1 / MPSN;
    h.sweeps = SWEEPS;
    h.nic = 1;
    ASSERT_EQ(bin_create(&bw, bin.c_str(), h), RESP_OK);
    std::mt19937 rng(17);
    dp_spectra s;
    for (const cond& c : conds) {
        const double f1 = c.k1 * w, f2 = c.k2 * w;
        const std::vector<tone> tones = {{f1, c.l1, 0}, {f2, c.l2, 40}, {2 * f1 - f2, c.ldp, 120}};
        const int total = SWEEPS * c.sets;
        // Both buffers hold the same tones, but the generator runs on from a to b, so their noise
        // differs. The half sum therefore keeps the tones while the difference holds noise alone.
        // The fixed seed makes the run repeatable.
        const auto a = sum_of(tones, total, &rng, 200), b = sum_of(tones, total, &rng, 200);
        dp_result_line ln;
        ln.c.f1 = float(f1);
        ln.c.f2 = float(f2);
        ln.c.l1 = float(c.l1);
        ln.c.l2 = float(c.l2);
        ln.c.t = 1;
        ASSERT_EQ(measure_condition(&s, a, b, c.sets, SWEEPS, RATE, ADSN, MPSN, ln.c, st, &ln.r), 0);
        // Recording time of both buffers: for the first condition 2 * 1024 * 3 * 8 / 32000 = 1.536
        // s.
        ln.average_time = 2.0 * NPTS * c.sets * SWEEPS / RATE;
        ASSERT_EQ(write_result_line(f, ln, st, false), 0);
        // F2 and its level come before F1 and its level, as in the record on disk. The arguments
        // are plain numbers, so a swap would compile. The count is the total per buffer, sweeps
        // times sets, and not the sweeps of one set.
        const bin_record r = bin_record_of(ln.c.f2, ln.c.l2, ln.c.f1, ln.c.l1, total, ln.c.t, 0, 0, 0, 0);
        ASSERT_EQ(bin_append(&bw, r, a, b), RESP_OK);
    }
    dp_trailer t;
    t.file_name = "26L15D00.DAT";
    t.accepted = "100%";
    t.limit = 2;
    ASSERT_EQ(write_result_trailer(f, t), 0);
    // Both files have to be closed before they are read back below, since buffered output might
    // not have reached the disk yet.
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(bin_close(&bw), RESP_OK);

    // A successful import prints nothing, so any output, including the shell's own error, means
    // that Python or numpy cannot be used. The skip also leaves out the display read at the end of
    // the test.
    if (test_support::run_command("/usr/bin/python3 -c 'import numpy' 2>&1", nullptr) != "")
        GTEST_SKIP() << "numpy not installed";
    // The independent reader: struct for the layout, numpy for the FFT.
    const std::string script = dir.file("reanalyse.py",
        "import struct, sys, numpy as np\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "records, npts, rate, iadsn, impsn, sweeps, nic = struct.unpack_from('<HHfffHH', d, 0)\n"
        "adsn, mpsn = 1 / iadsn, 1 / impsn\n"
        "n = 1 << (npts - 1).bit_length()\n"
        "c = npts * nic\n"
        "off = 32\n"
        "while off + 32 + 8 * c <= len(d):\n"
        "    f2, l2, f1, l1, total = struct.unpack_from('<ffffH', d, off)\n"
        "    a = np.array(struct.unpack_from('<%di' % c, d, off + 32), dtype=float)[:npts]\n"
        "    b = np.array(struct.unpack_from('<%di' % c, d, off + 32 + 4 * c), dtype=float)[:npts]\n"
        "    x = np.fft.rfft((a + b) / 2 / total, n)\n"
        "    w = (mpsn * adsn * 2e-5 * n) ** 2 / 2\n"
        "    lv = lambda f: 10 * np.log10(abs(x[int(round(n * f / rate))]) ** 2 / w)\n"
        "    print('%.4f %.4f %.4f' % (lv(f2), lv(f1), lv(2 * f1 - f2)))\n"
        "    off += 32 + 8 * c\n");
    int status = -1;
    const std::string out = test_support::run_command("/usr/bin/python3 " + script + " " + bin, &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> py = data_lines(out);
    const std::vector<std::string> lines = data_lines(read_file(dat));
    ASSERT_EQ(py.size(), 3u) << out;
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<double> p = numbers(py[i]), d = numbers(lines[i]);
        ASSERT_EQ(p.size(), 3u);
        // Ten columns in the Normal format without FPL/SIL: F2, F1, L2, L1 and T come first, then
        // the DP level at index 5. The script prints its levels in the order F2, F1, DP.
        ASSERT_EQ(d.size(), 10u);
        EXPECT_NEAR(d[2], p[0], 0.05);  // level at F2
        EXPECT_NEAR(d[3], p[1], 0.05);  // level at F1
        EXPECT_NEAR(d[5], p[2], 0.05);  // DP
        // Looser than the other limits because the noise counts here. The 2 dB DP of the second
        // condition sums to about 225 counts, and the noise of the averaged buffers adds about 6
        // counts to its bin, or roughly 0.24 dB.
        EXPECT_NEAR(d[5], conds[i].ldp, 0.5);
        // The record read back gives the same levels as the line.
        dp_record_view v;
        // A third route to the same levels: the program's own reader transforms the stored sums
        // again. The record holds only the total, so the sets come from dividing it by the
        // header's sweeps, such as 24 / 8 = 3.
        ASSERT_EQ(read_response_record(bin.c_str(), i, 0, st, &s, &v), RESP_OK);
        EXPECT_EQ(v.sweeps, SWEEPS);
        EXPECT_EQ(v.sets, conds[i].sets);
        EXPECT_NEAR(v.result.dps[0].level, d[5], 0.05);
    }

    // The .DAT read for display.
    dp_result_file rf;
    ASSERT_EQ(read_dp_result(dat.c_str(), test_state(), &rf), RESULT_OK);
    ASSERT_EQ(rf.points.size(), 3u);
    EXPECT_STREQ(rf.patient.last_name, "Doe");
    EXPECT_EQ(rf.file_name, "26L15D00.DAT");
    EXPECT_EQ(rf.date, "15-Dec-2026");
    EXPECT_EQ(rf.sweeps, SWEEPS);
    EXPECT_FLOAT_EQ(rf.mpsn, MPSN);
    EXPECT_NEAR(rf.points[1].f2, 192 * w, 0.05);
    // The reader and numbers() parse the same printed text, so no rounding separates them and the
    // tolerance can be tiny.
    EXPECT_NEAR(rf.points[1].dps[0].level, numbers(lines[1])[5], 1e-9);
}

// ---- every format written and read back ------------------------------------------------
TEST_F(DpoaeFiles, EveryFormatReadsBackItsColumns) {
    // The cases vary what changes the column layout: the number of analysed frequencies, the F3
    // and F4 columns of a suppressor and the extra FPL/SIL columns.
    struct format_case {
        const char* what;
        int format, octave, suppressor;
        bool fpl;
    } cases[] = {
        {"High Order", FORMAT_HIGH_ORDER, 0, SUPPRESSOR_NONE, false},
        {"Extended, octave 2, FPL/SIL", FORMAT_EXTENDED, 2, SUPPRESSOR_NONE, true},
        {"Multi with a tone suppressor", FORMAT_MULTI, 1, SUPPRESSOR_TONE, false},
        {"SFOAE", FORMAT_SFOAE, 0, SUPPRESSOR_NONE, true},
        {"Extended with a suppressor", FORMAT_EXTENDED, 1, SUPPRESSOR_BPN, true},
    };
    for (const format_case& k : cases) {
        SCOPED_TRACE(k.what);
        dpoae_state st = test_state(k.format);
        st.dp_octave.index = k.octave;
        st.suppressor.index = k.suppressor;
        st.mod_cycles = 4;
        st.mod_percent = 50;
        // The name depends on the format alone, so the second Extended case writes over the file
        // of the first. This does no harm because a case reads its file back before the next one
        // starts.
        const std::string path = dir.file(std::string("fmt") + std::to_string(k.format) + ".DAT");
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        dp_test_info info;
        info.items = 2;
        info.fpl_sil = k.fpl;
        ASSERT_EQ(write_result_header(f, info, st), 0);
        std::vector<dp_result_line> written;
        for (int i = 0; i < 2; ++i) {
            // The results are filled in by hand rather than measured. The values step with the
            // frequency index, the primary and the line, so a column that is swapped or shifted
            // reads back wrong.
            dp_result_line ln;
            ln.c.f2 = 2000 + 500 * i;
            ln.c.f1 = 1600 + 400 * i;
            ln.c.f3 = 2500;
            ln.c.f4 = 1250;
            ln.c.l1 = 65;
            ln.c.l2 = 55;
            ln.r.freqs = analysed_frequencies(ln.c, st);
            for (size_t j = 0; j < ln.r.freqs.f.size(); ++j)
                ln.r.dps.push_back({10.25 + j + i, -20.5 - j, 45.5 + j});
            for (int p = 0; p < 4; ++p) ln.r.primaries[p] = {60.5 + p, -30.25 - p, -90.5 + p};
            ln.elapsed = 3.5;
            ln.drive[0] = -20.25f;
            ln.drive[1] = -25.5f;
            // The separator goes before the second line, which the reader must report as
            // group_start on the second point.
            if (i == 1) {
                ASSERT_EQ(write_result_separator(f), 0);
            }
            ASSERT_EQ(write_result_line(f, ln, st, k.fpl), 0);
            written.push_back(ln);
        }
        ASSERT_EQ(std::fclose(f), 0);
        const std::string text = read_file(path);
        // The first heading line names the first analysed frequency at column 42.
        const size_t h = text.find("; . . . . .");
        ASSERT_NE(h, std::string::npos);
        EXPECT_EQ(text.substr(h + 41, 7), k.format == FORMAT_SFOAE ? "F2-Fm  " : "2*F1-F2");
        // Every data line has the number of columns the layout gives.
        const size_t m = size_t(analysed_count(k.format, k.octave));
        const bool sup = k.suppressor != SUPPRESSOR_NONE;
        // Five leading columns, three per analysed frequency, then the fixed and the suppressor
        // columns. High Order with 5 frequencies gives 5 + 15 + 4 + 2 + 2 = 28.
        size_t cols = 5 + 3 * m + 4 + (sup ? 8 : 0) + 2 + (sup ? 2 : 0) + 2 + (sup ? 2 : 0);
        // SFOAE files have no FPL/SIL columns even when the flag is set. Extended with octave 2
        // has 11 frequencies, so 46 columns become 52.
        if (k.fpl && k.format != FORMAT_SFOAE) cols += 3 * (2 + (sup ? 2 : 0));
        for (const std::string& l : data_lines(text)) EXPECT_EQ(numbers(l).size(), cols) << l;

        dp_result_file rf;
        // The state passed in is the Normal format with default settings, so the format, octave
        // and suppressor checked next must have come from the file.
        ASSERT_EQ(read_dp_result(path.c_str(), test_state(), &rf), RESULT_OK);
        EXPECT_EQ(rf.st.data_format.index, k.format);
        EXPECT_EQ(rf.st.dp_octave.index, k.octave);
        EXPECT_EQ(rf.st.suppressor.index, k.suppressor);
        ASSERT_EQ(rf.points.size(), 2u);
        EXPECT_EQ(rf.points[1].group_start, 1);
        for (size_t i = 0; i < 2; ++i) {
            const dp_result_point& p = rf.points[i];
            const dp_result_line& w = written[i];
            EXPECT_FLOAT_EQ(p.f2, w.c.f2);
            EXPECT_FLOAT_EQ(p.f1, w.c.f1);
            // The L columns carry the measured level of the primary, not the requested one: on
            // these lines F1 was asked for at 65 dB but its primary reads 60.5.
            EXPECT_NEAR(p.l2, w.r.primaries[1].level, 0.005);
            EXPECT_NEAR(p.l1, w.r.primaries[0].level, 0.005);
            ASSERT_EQ(p.dps.size(), m);
            for (size_t j = 0; j < m; ++j) {
                EXPECT_NEAR(p.dps[j].level, w.r.dps[j].level, 0.005);
                EXPECT_NEAR(p.dps[j].noise, w.r.dps[j].noise, 0.005);
                EXPECT_NEAR(p.dps[j].phase, w.r.dps[j].phase, 0.05);
            }
            EXPECT_NEAR(p.noise_f1, w.r.primaries[0].noise, 0.005);
            EXPECT_NEAR(p.noise_f2, w.r.primaries[1].noise, 0.005);
            if (sup) {
                EXPECT_NEAR(p.level_f3, w.r.primaries[2].level, 0.005);
                EXPECT_NEAR(p.level_f4, w.r.primaries[3].level, 0.005);
            }
        }
    }
}

TEST_F(DpoaeFiles, ResultReaderRefusesAndSurvives) {
    dp_result_file rf;
    // Called with a name alone, dir.file only gives a path, so there is nothing to open. The next
    // call shows that the first line must match as a whole: a longer word that begins with the
    // signature is refused.
    EXPECT_EQ(read_dp_result(dir.file("none.DAT").c_str(), test_state(), &rf), RESULT_E_OPEN);
    EXPECT_EQ(read_dp_result(dir.file("x.DAT", ";DPOAEX\n").c_str(), test_state(), &rf), RESULT_E_NOT_DPOAE);
    EXPECT_EQ(read_dp_result(dir.file("e.DAT", "").c_str(), test_state(), &rf), RESULT_E_NOT_DPOAE);
    // nan and inf in data lines: the point is left out or its level floored.
    ASSERT_EQ(read_dp_result(dir.file("n.DAT", ";DPOAE\n;Level_Unit=V\n"
                                                  "nan 1000 1 2 3 4 5 6 7 8\n"
                                                  "1200 1000 1 2 3 inf 5 6 7 8\n").c_str(),
                             test_state(), &rf),
              RESULT_OK);
    // The line whose F2 is nan is dropped. The other line has inf only in its DP level, so the
    // point stays and that level becomes the floor.
    ASSERT_EQ(rf.points.size(), 1u);
    EXPECT_EQ(rf.points[0].dps[0].level, DP_FLOOR_DB);
    EXPECT_EQ(rf.st.level_unit.index, LEVEL_V);  // the display copy only
}

// ---- the response file --------------------------------------------------------------
TEST_F(DpoaeFiles, BinHeaderChecksAndTwoChannels) {
    const std::string path = dir.file("two.BIN");
    bin_header h;
    h.records = 1;
    h.npts = 4;
    h.rate = 1000;
    h.inv_adsn = 1e-6f;
    h.inv_mpsn = 20;
    h.sweeps = 2;
    h.nic = 2;
    {
        bin_writer w;
        ASSERT_EQ(bin_create(&w, path.c_str(), h), RESP_OK);
        const std::vector<int32_t> a = {1, -2, 3, -4, 5, -6, 7, -8}, b = {8, 7, 6, 5, 4, 3, 2, 1};
        EXPECT_EQ(bin_append(&w, bin_record_of(1, 2, 3, 4, 6, 2.5, 5, 6, 7.5, -8.5), a, b), RESP_OK);
        // With 4 points and 2 channels a buffer must hold 8 values, so 3 are refused. The file
        // size checked below shows that the refused call wrote nothing.
        EXPECT_EQ(bin_append(&w, bin_record{}, std::vector<int32_t>(3), std::vector<int32_t>(3)),
                  RESP_E_ARGUMENT);
        EXPECT_EQ(bin_close(&w), RESP_OK);
    }
    EXPECT_EQ(test_support::read_bytes(path).size(), 32u + 32 + 2 * 8 * 4);
    bin_header back;
    bin_record r;
    std::vector<int32_t> a, b;
    ASSERT_EQ(bin_read_record(path.c_str(), 0, &back, &r, &a, &b), RESP_OK);
    EXPECT_EQ(back.nic, 2);
    // Times, and the F4 frequency and level, come back as whole numbers. The halves tell the
    // rounding rules apart: rounding to even would give 2 and -8 instead of 3 and -9.
    EXPECT_EQ(r.t, 3);   // 2.5 rounded away from zero
    EXPECT_EQ(r.f4, 8);
    EXPECT_EQ(r.l4, -9);
    EXPECT_EQ(r.total_sweeps, 6);
    EXPECT_EQ(a, (std::vector<int32_t>{1, -2, 3, -4, 5, -6, 7, -8}));
    EXPECT_EQ(b[7], 1);
    EXPECT_EQ(bin_read_record(path.c_str(), 1, &back, &r, &a, &b), RESP_E_SHORT);

    // Headers that would divide by zero or allocate without bound.
    struct bad_case {
        const char* what;
        // Byte position in the file header, little-endian: npts at 2, rate at 4, 1/adsn at 8,
        // 1/mpsn at 12, sweeps at 16 and nic at 18. The patterns ending in c0 7f and 80 7f are a
        // float NaN and infinity.
        size_t offset;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"npts 0", 2, {0, 0}},
        {"rate 0", 4, {0, 0, 0, 0}},
        {"rate NaN", 4, {0, 0, 0xc0, 0x7f}},
        {"1/adsn 0", 8, {0, 0, 0, 0}},
        {"1/mpsn infinite", 12, {0, 0, 0x80, 0x7f}},
        {"nic 3", 18, {3, 0}},
    };
    const std::vector<unsigned char> good = test_support::read_bytes(path);
    for (const bad_case& c : bad) {
        SCOPED_TRACE(c.what);
        // Starts again from the good file, so a refusal can only be due to the one field that the
        // case changes.
        std::vector<unsigned char> v = good;
        for (size_t i = 0; i < c.bytes.size(); ++i) v[c.offset + i] = c.bytes[i];
        const std::string p = dir.file("bad.BIN", std::string(v.begin(), v.end()));
        EXPECT_EQ(bin_read_header(p.c_str(), &back, nullptr), RESP_E_HEADER);
    }
    // A header that promises more than the file holds.
    std::vector<unsigned char> big = good;
    // Raises npts to 65535. With two channels a record would then need 32 + 8 * 131070 = 1048592
    // bytes, while the file has 128. The header itself is still accepted; it is the count of whole
    // records that drops to 0, in place of the 1 the header promises.
    big[2] = 0xff;
    big[3] = 0xff;
    const std::string p = dir.file("big.BIN", std::string(big.begin(), big.end()));
    size_t records = 99;
    ASSERT_EQ(bin_read_header(p.c_str(), &back, &records), RESP_OK);
    EXPECT_EQ(records, 0u);
    EXPECT_EQ(bin_read_record(p.c_str(), 0, &back, &r, &a, &b), RESP_E_SHORT);

    // Sweeps inference.
    int32_t sw, sets;
    // The first argument is the sweeps per set if it divides the total: 24 / 8 = 3 sets. A zero
    // falls back to the third argument, 24 / 6 = 4. When neither 5 nor 3 divides 7, the result is
    // 7 sets of one sweep. Packing both results as sweeps * 100 + sets checks them in one
    // comparison.
    infer_sets(8, 24, 4, &sw, &sets);
    EXPECT_EQ(sw * 100 + sets, 803);
    infer_sets(0, 24, 6, &sw, &sets);
    EXPECT_EQ(sw * 100 + sets, 604);
    infer_sets(5, 7, 3, &sw, &sets);
    EXPECT_EQ(sw * 100 + sets, 107);
}

// ---- the sweep file ------------------------------------------------------------------
TEST_F(DpoaeFiles, SweepFileWithAndWithoutSignature) {
    const std::string path = dir.file("rec.SWP");
    swp_header h;
    h.npts = 3;
    h.sweeps = 4;
    h.rate = 48000;
    h.nic = 1;
    h.mpsn = 0.05f;
    h.adsn = ADSN;
    h.calibration = std::string(200, 'c');  // cut to 127 characters
    {
        swp_writer w;
        ASSERT_EQ(swp_create(&w, path.c_str(), h), RESP_OK);
        // The writing order is the reading order: list name, test, then the A and B buffers of
        // each set in turn, and a sync that closes the condition.
        ASSERT_EQ(swp_write_list_name(&w, "param.lst"), RESP_OK);
        ASSERT_EQ(swp_write_test(&w, 3, 4), RESP_OK);
        // Condition 1: one set kept, one rejected (stepped back over), one kept.
        ASSERT_EQ(swp_write_buffer(&w, std::vector<int32_t>{1, 2, 3}), RESP_OK);
        ASSERT_EQ(swp_write_buffer(&w, std::vector<int32_t>{4, 5, 6}), RESP_OK);
        ASSERT_EQ(swp_write_buffer(&w, std::vector<int32_t>{9, 9, 9}), RESP_OK);
        ASSERT_EQ(swp_write_buffer(&w, std::vector<int32_t>{9, 9, 9}), RESP_OK);
        // The step counts buffers, not sets, so 2 takes back the A and B of the rejected set. The
        // next two writes land on top of them, and set 1 then reads 10, 11, 12 instead of the
        // nines.
        ASSERT_EQ(swp_step_back(&w, 2), RESP_OK);
        ASSERT_EQ(swp_write_buffer(&w, std::vector<int32_t>{7, 8, 9}), RESP_OK);
        ASSERT_EQ(swp_write_buffer(&w, std::vector<int32_t>{10, 11, 12}), RESP_OK);
        ASSERT_EQ(swp_write_sync(&w, 2), RESP_OK);
        EXPECT_EQ(swp_write_buffer(&w, std::vector<int32_t>{1}), RESP_E_ARGUMENT);
        ASSERT_EQ(swp_close(&w), RESP_OK);
    }
    swp_reader r;
    ASSERT_EQ(swp_open(&r, path.c_str()), RESP_OK);
    EXPECT_TRUE(r.header.signed_file);
    EXPECT_EQ(r.header.calibration, std::string(127, 'c'));
    std::string list;
    uint16_t npts, sweeps;
    ASSERT_EQ(swp_read_list_name(&r, &list), RESP_OK);
    EXPECT_EQ(list, "param.lst");
    ASSERT_EQ(swp_read_test(&r, &npts, &sweeps), RESP_OK);
    std::vector<int32_t> a, b;
    ASSERT_EQ(swp_read_set(&r, 0, &a, &b), RESP_OK);
    EXPECT_EQ(a, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(swp_read_set(&r, 1, &a, &b), RESP_OK);
    EXPECT_EQ(b, (std::vector<int32_t>{10, 11, 12}));
    // The sync stands where a third set would start, so the reader reports the end of the
    // condition instead of data. Nothing complete follows it, hence RESP_E_SHORT on the next call.
    EXPECT_EQ(swp_read_set(&r, 2, &a, &b), RESP_SYNC);
    EXPECT_EQ(swp_read_set(&r, 0, &a, &b), RESP_E_SHORT);
    swp_close(&r);

    // A file of the one-channel version: no signature, no nic field.
    std::string legacy;
    // These helpers append little-endian bytes by hand, so the old layout is built without the
    // writer under test. Floats go through memcpy to get their bit pattern.
    auto u16 = [&](int v) { legacy += char(v & 0xff), legacy += char(v >> 8); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) legacy += char((v >> (8 * i)) & 0xff);
    };
    auto f32 = [&](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    };
    u16(2);
    u16(1);
    u32(22050);
    f32(0.05f);
    f32(ADSN);
    // Text fields are 128 bytes padded with zeros: 7 characters and 121 zeros. The reader must
    // return the name without the padding.
    legacy += std::string("old.cal") + std::string(121, '\0');
    legacy += std::string("old.lst") + std::string(121, '\0');
    u16(2);
    u16(1);
    // One set of two-point buffers, A = 5, 6 and B = 7, 8, followed by the sync value 1.
    u32(5), u32(6), u32(7), u32(8), u32(1);
    swp_reader old;
    ASSERT_EQ(swp_open(&old, dir.file("old.SWP", legacy).c_str()), RESP_OK);
    EXPECT_FALSE(old.header.signed_file);
    EXPECT_EQ(old.header.nic, 1);
    EXPECT_EQ(old.header.rate, 22050);
    EXPECT_EQ(old.header.calibration, "old.cal");
    ASSERT_EQ(swp_read_list_name(&old, &list), RESP_OK);
    EXPECT_EQ(list, "old.lst");
    ASSERT_EQ(swp_read_test(&old, &npts, &sweeps), RESP_OK);
    ASSERT_EQ(swp_read_set(&old, 0, &a, &b), RESP_OK);
    EXPECT_EQ(b, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(swp_read_set(&old, 1, &a, &b), RESP_SYNC);

    // Refused headers.
    for (int field : {0, 1, 2, 3}) {
        // The offsets are those of the signed layout, where npts follows 8 bytes of signature.
        std::string bad = read_file(path);
        if (field == 0) bad[8] = bad[9] = 0;                    // npts 0
        if (field == 1) bad[10] = bad[11] = 0;                  // sweeps 0
        if (field == 2) bad[16] = 3;                            // nic 3
        // The float starts at byte 18, right after nic with no padding. Setting its two high bytes
        // to 7f c0 makes it a NaN whatever the low bytes hold.
        if (field == 3) bad[20] = char(0xc0), bad[21] = char(0x7f);  // mpsn NaN
        swp_reader x;
        EXPECT_NE(swp_open(&x, dir.file("bad.SWP", bad).c_str()), RESP_OK) << field;
    }
}

// ---- SFOAE extraction -------------------------------------------------------------------
std::complex<double> z_of(double level, double phase) {
    // Amplitude relative to 0 dB, so std::norm of a result is a power and 10 * log10 brings it
    // back to dB. The phase is in degrees.
    return std::polar(std::pow(10.0, level / 20), phase * PI / 180);
}

TEST_F(DpoaeFiles, SfoaeAgainstComplexSubtraction) {
    const std::string input = dir.file("26L15D01.DAT",
        ";DPOAE\n;Items=5\n;Datafmt=SFOAE\n"
        ";F2     F1      L2    L1     T    Ldp    Ndp    Rep    <dp    AvT\n"
        "  1000.00  1000.00  60.00  60.00   2.0   10.00  -10.00   30.0\n"
        "  1000.00  1000.00  60.00  60.00   2.0    8.00  -20.00  100.0\n"
        "  2000.00  2000.00  60.00  60.00   2.0   15.50  -12.00  -45.0\n"
        "  2000.00  2000.00  60.00  60.00   2.0   15.50  -12.00  -45.0\n"
        ";\n"
        "  3000.00  3000.00  60.00  60.00   2.0    5.00  -12.00    0.0\n");
    std::string reason;
    const std::string output = sfoae_output_name(input);
    EXPECT_EQ(output, dir.file("26L15S01.DAT"));
    // Returns 1 on success and 0 on failure, with the text in reason. The lines are taken in
    // pairs, so five lines give two results.
    ASSERT_EQ(sfoae_from_result(input.c_str(), output.c_str(), test_state(), &reason), 1) << reason;
    const std::string text = read_file(output);
    EXPECT_NE(text.find(";Items=2\n"), std::string::npos);
    const std::vector<std::string> lines = data_lines(text);
    ASSERT_EQ(lines.size(), 2u);  // the odd last line writes nothing
    // Independently: z1 - z2 for each pair.
    const std::complex<double> d = z_of(10, 30) - z_of(8, 100);
    const std::vector<double> v = numbers(lines[0]);
    ASSERT_EQ(v.size(), 8u);
    // By the law of cosines the power is 10 + 6.31 - 2 * 3.162 * 2.512 * cos 70 = 10.88, or 10.36
    // dB, at a phase of about -15.7 degrees.
    EXPECT_NEAR(v[5], 10 * std::log10(std::norm(d)), 0.005);
    EXPECT_NEAR(v[7], std::arg(d) * 180 / PI, 0.05);
    // The noise is the mean of the two powers, not their difference: 0.1 and 0.01 give 0.055, or
    // -12.6 dB.
    EXPECT_NEAR(v[6], 10 * std::log10((0.1 + 0.01) / 2), 0.005);
    // Identical responses: -400 and phase 0.
    const std::vector<double> same = numbers(lines[1]);
    // The difference is exactly zero and has no logarithm, so the level takes the floor value.
    EXPECT_EQ(same[5], -400);
    EXPECT_EQ(same[7], 0);
    // Each number keeps its width and decimals.
    EXPECT_EQ(lines[0].substr(0, 38), "  1000.00  1000.00  60.00  60.00   2.0");
    EXPECT_EQ(lines[0].size(), std::string("  1000.00  1000.00  60.00  60.00   2.0   10.00  -10.00   30.0").size());

    // Failures.
    EXPECT_EQ(sfoae_from_result(dir.file("26L15X01.DAT", ";DPOAE\n").c_str(), "o", test_state(), &reason), 0);
    EXPECT_EQ(reason, "Not a DPOAE file.");
    EXPECT_EQ(sfoae_from_result(dir.file("26L15D09.DAT").c_str(), dir.file("o").c_str(), test_state(), &reason), 0);
    EXPECT_EQ(reason, "Can't open input file.");
    // The directory does not exist, so the output cannot be created although the input is good.
    EXPECT_EQ(sfoae_from_result(input.c_str(), dir.file("no/such").c_str(), test_state(), &reason), 0);
    EXPECT_EQ(reason, "Can't open output file.");
    const std::string mixed = dir.file("26L15D02.DAT", ";DPOAE\n1000 1200 60 60 2 10 -10 30\n");
    const std::string mixed_out = sfoae_output_name(mixed);
    EXPECT_EQ(sfoae_from_result(mixed.c_str(), mixed_out.c_str(), test_state(), &reason), 0);
    EXPECT_EQ(reason, "Error: f1 != f2.");
    // A run refused for its data must leave no output behind that could be taken for a result.
    EXPECT_FALSE(test_support::exists(mixed_out));
}

TEST_F(DpoaeFiles, SfoaeRecomputedFromTheBin) {
    // Two conditions at one bin frequency: the second response turned by 60
    // degrees.  |1 - e^(i 60)| = 1, so the pair difference has the level of
    // the response and the phase -60 degrees.
    const double w = double(RATE) / NPTS;
    const double f = 100 * w;
    // Both lines hold the same level and phase, so working from them would give -400. Any other
    // level proves that the stored sums were used.
    const std::string input = dir.file("26L15D03.DAT",
        ";DPOAE\n;Items=2\n"
        "  3125.00  3125.00  60.00  60.00   2.0    0.00  -30.00    0.0\n"
        "  3125.00  3125.00  60.00  60.00   2.0    0.00  -30.00    0.0\n");
    bin_header h;
    h.records = 2;
    h.npts = NPTS;
    h.rate = RATE;
    h.inv_adsn = 1 / ADSN;
    h.inv_mpsn = 1 / MPSN;
    h.sweeps = SWEEPS;
    bin_writer bw;
    ASSERT_EQ(bin_create(&bw, companion_name(input, "BIN").c_str(), h), RESP_OK);
    for (double phase : {20.0, 80.0}) {
        // Two sets of 8 sweeps, free of noise. The same sum serves as A and B, so their mean is
        // the response itself.
        const auto s = sum_of({{f, 40, phase}}, 2 * SWEEPS, nullptr, 0);
        ASSERT_EQ(bin_append(&bw, bin_record_of(float(f), 60, float(f), 60, 2 * SWEEPS, 2, 0, 0, 0, 0), s, s),
                  RESP_OK);
    }
    ASSERT_EQ(bin_close(&bw), RESP_OK);
    std::string reason;
    const std::string output = sfoae_output_name(input);
    ASSERT_EQ(sfoae_from_result(input.c_str(), output.c_str(), test_state(), &reason), 1) << reason;
    const std::vector<std::string> lines = data_lines(read_file(output));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<double> v = numbers(lines[0]);
    // The first response at 20 degrees turned by -60 gives -40 degrees at 40 dB. Subtracting in
    // the other order would give 140 degrees, so the phase check also fixes the sign.
    const std::complex<double> d = z_of(40, 20) - z_of(40, 80);
    EXPECT_NEAR(v[5], 10 * std::log10(std::norm(d)), 0.05);
    EXPECT_NEAR(v[7], std::arg(d) * 180 / PI, 0.1);
    // A .BIN whose header holds 0 sweeps counts as missing: the lines' values.
    std::vector<unsigned char> bytes = test_support::read_bytes(companion_name(input, "BIN"));
    bytes[16] = bytes[17] = 0;
    // Replaces the .BIN beside the same input, so only its header differs from the run above.
    dir.file("26L15D03.BIN", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(sfoae_from_result(input.c_str(), output.c_str(), test_state(), &reason), 1) << reason;
    EXPECT_EQ(numbers(data_lines(read_file(output))[0])[5], -400);
}

}  // namespace
