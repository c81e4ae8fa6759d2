// Microphone transfer: text and MAT files, resampling, lookup and the
// written table.
#include "caldata/mic_transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>

#include <unistd.h>

#include "tests/caldata/test_util.h"

using namespace caltest;

namespace {

// Loads transfer functions from text, MAT files or a bare number into the global g_mic, then
// checks the table directly and through mic_sensitivity. load_mic_transfer resamples the source
// onto a grid of n / 2 points spaced rate / n apart, may replace the sensitivity passed in, and
// writes the table to a file in the working directory. Lookups use whatever was loaded last, so
// each test loads before it looks up.
constexpr double PI = 3.141592653589793;

// Works inside a temporary directory, since the tests use relative file names, and goes back
// afterwards so that later tests find their own. g_mic is global and is reset so no table carries
// over.
struct MicTransfer : ::testing::Test {
    std::string dir = make_temp_dir();
    char old_cwd[4096] = "";
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);  // "mptrans.txt" lands here
        g_mic = mic_transfer{};
    }
    void TearDown() override { EXPECT_EQ(chdir(old_cwd), 0); }
};

}  // namespace

TEST_F(MicTransfer, TextFileIsInterpolatedOntoTheGrid) {
    write_file("mic.txt",
               "; a comment\n"
               "\n"
               "  1000  0.1  0.0\n"
               "this line is not data\n"
               "  2000  0.3  0.5\n"
               "  3000  0.2 -0.25\n");
    float s = 0.05f;
    load_mic_transfer("mic.txt", 8000, 16, &s);  // grid step 500 Hz, points 8
    ASSERT_EQ(g_mic.points, 8);
    EXPECT_EQ(g_mic.step, 500.0);
    EXPECT_EQ(g_mic.top, 4000.0);
    EXPECT_STREQ(g_mic.name, "mic.txt");
    EXPECT_EQ(s, 0.05f);
    // Phases in the file are in cycles and come back in radians. At 1500 Hz the magnitude is (0.1
    // + 0.3) / 2 = 0.2 and the phase 0.25 cycles, PI / 2.
    struct row { double f, mg, ph; };
    const row table[] = {
        {0, 0.1, 0},        // below the first point: the first point
        {500, 0.1, 0},
        {1000, 0.1, 0},
        {1500, 0.2, PI / 2},  // halfway between the first two
        {2500, 0.25, PI / 4},
        {3000, 0.2, -PI / 2},
        {3500, 0.2, -PI / 2},  // above the last point: the last point
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.f);
        // A value no row expects, so a lookup that leaves the phase unwritten fails.
        float ph = 99;
        EXPECT_NEAR(mic_sensitivity(r.f, &ph, 1.0f), r.mg, 1e-6);
        EXPECT_NEAR(ph, r.ph, 1e-6);
    }
}

TEST_F(MicTransfer, LookupPicksTheNearestEntryAndFallsBackToMpsn) {
    write_file("one.txt", "500 0.02 0.125\n");
    load_mic_transfer("one.txt", 8000, 16, nullptr);
    ASSERT_EQ(g_mic.points, 8);
    // One data line: flat at its magnitude and phase.
    for (double f : {-5.0, 0.0, 260.0, 1999.0, 3760.0, 3999.9, 4000.0, 1e9}) {
        float ph = 0;
        EXPECT_FLOAT_EQ(mic_sensitivity(f, &ph, 1.0f), 0.02f) << f;
        EXPECT_FLOAT_EQ(ph, float(PI / 4)) << f;
    }
    // A zero entry gives mpsn and phase 0.
    g_mic.mg[3] = 0;
    float ph = 1;
    EXPECT_EQ(mic_sensitivity(1500, &ph, 0.07f), 0.07f);
    EXPECT_EQ(ph, 0.0f);
    EXPECT_EQ(mic_sensitivity(1260, &ph, 0.07f), 0.07f);        // 2.52 steps: entry 3
    EXPECT_EQ(mic_sensitivity(1740, &ph, 0.07f), 0.07f);        // 3.48 steps: entry 3
    EXPECT_FLOAT_EQ(mic_sensitivity(1760, &ph, 0.07f), 0.02f);  // 3.52 steps: entry 4
    EXPECT_FLOAT_EQ(mic_sensitivity(1240, &ph, 0.07f), 0.02f);  // 2.48 steps: entry 2
}

TEST_F(MicTransfer, WrittenTableHasOneLinePerGridPointAndReadsBack) {
    write_file("ramp.txt", "0 0.01 0\n16000 0.09 0.4\n");
    float s = 0.0316f;
    load_mic_transfer("ramp.txt", 32000, 2048, &s);
    ASSERT_EQ(g_mic.points, 1024);
    std::string text = read_file(MIC_TABLE_FILE);
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header, data;
    while (std::getline(in, line)) (line[0] == ';' ? header : data).push_back(line);
    EXPECT_EQ(header, (std::vector<std::string>{"; mptrans.txt", "; rate = 32000 (Hz)",
                                                "; MP_transfer = ramp.txt",
                                                "; MP_sensitivity = 0.032", ";    f     mg     ph"}));
    // One line fewer than the 1024 points: the 0 Hz entry is not written, so data[k - 1] belongs
    // to grid point k.
    ASSERT_EQ(data.size(), 1023u);
    EXPECT_EQ(data[0], "     16  0.0101  0.000");  // 15.625 Hz printed "%6.0f"
    for (size_t k = 1; k <= data.size(); k += 211) {
        double f, mg, ph;
        ASSERT_EQ(std::sscanf(data[k - 1].c_str(), "%lf %lf %lf", &f, &mg, &ph), 3);
        double fk = k * 15.625;
        EXPECT_NEAR(f, fk, 0.5);
        // The tolerances are half a unit of the last printed digit: four decimals for the
        // magnitude, three for the phase.
        EXPECT_NEAR(mg, 0.01 + 0.08 * fk / 16000, 5e-5);
        EXPECT_NEAR(ph, 0.4 * fk / 16000, 5e-4);
    }
    // The table reads back as a text transfer file.
    std::vector<float> mg = g_mic.mg;
    // Loading writes a new table under the old name, so the source is moved away first. The
    // magnitudes are copied above because the load replaces g_mic.
    ASSERT_EQ(rename(MIC_TABLE_FILE, "back.txt"), 0);
    load_mic_transfer("back.txt", 32000, 2048, &s);
    ASSERT_EQ(g_mic.points, 1024);
    for (size_t k = 1; k < 1024; k += 97) EXPECT_NEAR(g_mic.mg[k], mg[k], 5e-5) << k;
}

TEST_F(MicTransfer, MatFileImpulseResponseFromScipy) {
    if (!have_scipy()) GTEST_SKIP() << "SciPy not installed";
    // resp = 0.5 * delta(t - 1), c = 16: X(k) = 0.5 e^{-2 pi i k / 16};
    // fmax = 4000 Hz at k = 8, so source points are 500 Hz apart.
    int st = 0;
    run_command(std::string(PYTHON) + " -c \"import numpy as np, scipy.io as sio\n"
        "r = np.zeros((16, 1), dtype=np.float32); r[1] = 0.5\n"
        "sio.savemat('imp.mat', {'resp': r, 'fmax': np.array([[4000.0]]),"
        " 'other': np.array([[1.0, 2.0]]), 'sens_mp': np.array([[0.04]])}, format='4')\n"
        "sio.savemat('nosens.mat', {'fmax': np.array([[4000.0]]), 'resp': r}, format='4')\n"
        "sio.savemat('odd.mat', {'resp': np.zeros((12, 1), dtype=np.float32),"
        " 'fmax': np.array([[4000.0]])}, format='4')\n"
        "sio.savemat('dbl.mat', {'resp': r.astype(np.float64), 'fmax': np.array([[4000.0]])},"
        " format='4')\"", &st);
    ASSERT_EQ(st, 0);
    struct row { const char* file; float s_in; float s_out; };
    const row table[] = {{"imp.mat", 1.0f, 0.04f}, {"nosens.mat", 0.1f, 0.1f}};
    for (const row& r : table) {
        SCOPED_TRACE(r.file);
        float s = r.s_in;
        // The 16 source samples give points 500 Hz apart, the same spacing as this grid, so no
        // interpolation error enters the comparison.
        load_mic_transfer(r.file, 4000, 8, &s);  // grid step 500 Hz, 4 points
        // sens_mp in the file replaces the caller's sensitivity; without it the caller's value
        // stays.
        EXPECT_EQ(s, r.s_out);
        ASSERT_EQ(g_mic.points, 4);
        for (int k = 0; k < 4; k++) {
            std::complex<double> x = 0.5 * std::exp(std::complex<double>(0, -2 * PI * k / 16));
            // The stored magnitude includes the sensitivity: 0.04 * 0.5 = 0.02 for the first file.
            EXPECT_NEAR(g_mic.mg[size_t(k)], r.s_out * std::abs(x), 1e-6) << k;
            EXPECT_NEAR(g_mic.ph[size_t(k)], std::arg(x), 1e-6) << k;
        }
    }
    // A length the FFT cannot take, or a double "resp", is no transfer file.
    for (const char* bad : {"odd.mat", "dbl.mat"}) {
        float s = 0.2f;
        load_mic_transfer(bad, 4000, 8, &s);
        // 12 samples are not a power of two. With no table, the name becomes the sensitivity as
        // text.
        EXPECT_EQ(g_mic.points, 0) << bad;
        EXPECT_STREQ(g_mic.name, "0.2") << bad;
    }
}

TEST_F(MicTransfer, NoFileLeavesTheTableEmptyAndANumberSetsTheSensitivity) {
    struct row { const char* setting; float s_in; float s_out; const char* name; };
    // Only a positive number replaces the sensitivity, blanks around it allowed; -2, 0 and an
    // empty setting leave it alone. The name shows the resulting value to four significant digits.
    const row table[] = {
        {"missing.txt", 0.05f, 0.05f, "0.05"},
        {"0.0316", 0.05f, 0.0316f, "0.0316"},
        {" 1.5e-2 ", 0.05f, 0.015f, "0.015"},
        {"-2", 0.05f, 0.05f, "0.05"},
        {"0", 0.05f, 0.05f, "0.05"},
        {"", 0.12345f, 0.12345f, "0.1235"},
        {"empty.txt", 0.05f, 0.05f, "0.05"},  // no data line
    };
    write_file("empty.txt", "; only a comment\n\n");
    for (const row& r : table) {
        SCOPED_TRACE(r.setting);
        write_file("one.txt", "1000 0.5 0\n");
        // A valid table is loaded before each row, so zero points afterwards means the second load
        // emptied it.
        load_mic_transfer("one.txt", 8000, 16, nullptr);
        ASSERT_EQ(g_mic.points, 8);
        // The load above wrote this file; with it removed, the last check sees only what the
        // second load does.
        unlink(MIC_TABLE_FILE);
        float s = r.s_in;
        load_mic_transfer(r.setting, 8000, 16, &s);
        EXPECT_EQ(g_mic.points, 0);
        EXPECT_EQ(s, r.s_out);
        EXPECT_STREQ(g_mic.name, r.name);
        float ph = 1;
        EXPECT_EQ(mic_sensitivity(1000, &ph, 0.03f), 0.03f);
        EXPECT_NE(access(MIC_TABLE_FILE, F_OK), 0);  // no table, no file
    }
}
