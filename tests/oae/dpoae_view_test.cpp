// The DPOAE viewer: a result file with its .BIN opened through File > Open
// in a whole headless run and stepped through with the viewer's keys; a
// viewed file leaves the test parameters alone; re-saving rewrites the
// patient lines and ";FileName:" and replaces the file only when complete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "caldata/mic_transfer.h"
#include "oae/dpoae/list.h"
#include "oae/dpoae/response_files.h"
#include "oae/dpoae/view.h"
#include "oae/shell/files.h"
#include "oae/shell/patient.h"
#include "oae/shell/settings.h"
#include "oae/shell/shell.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;

constexpr double PI = 3.14159265358979323846;

const char* const RESULT_TEXT =
    ";DPOAE\n"
    ";LastName:  Miller\n;FirstName: Ann\n;Ear: Right\n;ID: 42\n;Dob:   01-02-1990\n"
    ";Threshold: 10\n;Comment: first visit\n;Date: 15-Dec-2026\n;Sweeps=4\n;List=\n"
    ";Items=2\n;Repeat=5\n;Octave=0\n;Abscissa=F2\n;NNSB=0 (A-B)\n;Signal=DP+\n"
    ";Datafmt=Normal\n;Level_Unit=V\n;DP_freq=2*F1-F2\n"
    ";F2     F1      L2    L1     T    Ldp    Ndp    Rep    <dp    AvT\n"
    "1250.0 1000.0  55.0  65.0   0.5    8.0  -10.0   99.0   45.0   2.0\n"
    "2500.0 2000.0  55.0  65.0   0.5    5.0  -12.0   98.0  -45.0   2.0\n"
    ";FileName: 26L15D00.DAT\n;Time: 4\n;Accepted: 100%\n;limit: 2.000000\n"
    ";Comment F1: 1000/2000  L1: 65/65\n";

// The .BIN of the two conditions: tones at F1, F2 and 2F1 - F2.
void write_bin(const std::string& path) {
    bin_header h;
    h.records = 2;
    h.npts = 1024;
    h.rate = 32000;
    h.inv_adsn = 1 / 3153611.6f;
    h.inv_mpsn = 1 / 0.05f;
    h.sweeps = 4;
    bin_writer w;
    ASSERT_EQ(bin_create(&w, path.c_str(), h), RESP_OK);
    for (double f1 : {1000.0, 2000.0}) {
        const double f2 = 1.25 * f1;
        std::vector<int32_t> s(1024);
        for (int i = 0; i < 1024; ++i) {
            double v = 0;
            for (auto [f, db] : {std::pair{f1, 65.0}, {f2, 55.0}, {2 * f1 - f2, 8.0}})
                v += std::sqrt(2.0) * 2e-5 * std::pow(10.0, db / 20) * 0.05 * 3153611.6 *
                     std::cos(2 * PI * f * i / 32000);
            s[size_t(i)] = int32_t(std::lround(v * 8));
        }
        ASSERT_EQ(bin_append(&w, bin_record_of(float(f2), 55, float(f1), 65, 8, 1, 0, 0, 0, 0), s, s), RESP_OK);
    }
    ASSERT_EQ(bin_close(&w), RESP_OK);
}

TEST(DpoaeViewRun, OpenStepAndLeave) {
    temp_dir dir;
    dir.file("26L15D00.DAT", RESULT_TEXT);
    write_bin(dir.file("26L15D00.BIN"));
    const auto r = test_support::run_asobu(dir,
        "expect \"Artifact\"\n"
        "key f\nkey o\nexpect \"File Type = DPOAE\"\nkey Enter\n"
        "expect \"Last Name : Miller\"\nkey Enter\n"
        "expect \"Filename:\"\n"
        "expect \"Binary file:  26L15D00.BIN\"\n"
        "expect \"Comment F1: 1000/2000\"\n"
        "snap whole.png\n"
        "key Tab\n"
        "expect \"condition 1/2\"\n"
        "expect \"Fd = 2*F1-F2 = 750 Hz\"\n"
        "expect \"A+B:  65.0  55.0   8.0 dB SPL\"\n"
        "expect \"A-B: -400.0 -400.0 -400.0 dB SPL\"\n"
        "key +\nkey +\n"
        "expect \"condition 2/2\"\n"
        "expect \"A+B:  65.0  55.0   8.0 dB SPL\"\n"
        "snap second.png\n"
        "key F8\nexpect \"Only one A/D channel recorded.\"\nkey Space\n"
        "key -\nexpect \"condition 1/2\"\n"
        "key F7\nexpect \"Filename:\"\n"
        "key Esc\n"
        "expect \"Filename:\"\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test_support::exists(dir.file("second.png")));
}

TEST(DpoaeViewRun, BadFilesAreRefusedWithABox) {
    temp_dir dir;
    dir.file("26L15D01.DAT", ";TEOAE\n");
    // A result whose response file has a buffer size of 0: the result is
    // shown, the response file refused.
    dir.file("26L15D02.DAT", RESULT_TEXT);
    dir.file("26L15D02.BIN", std::string(32 + 32 + 8, '\0'));
    const auto r = test_support::run_asobu(dir,
        "expect \"Artifact\"\n"
        "key f\nkey o\nexpect \"File Type = DPOAE\"\nkey Enter\n"
        "expect \"26L15D01.DAT\"\nkey Enter\n"
        "expect \";DPOAE signature missing\"\nkey Space\n"
        "key f\nkey o\nexpect \"File Type = DPOAE\"\nkey Enter\n"
        "expect \"26L15D02.DAT\"\nkey Down\nkey Enter\n"
        "expect \"Not a DPOAE response file\"\nkey Space\n"
        "expect \"Filename:  26L15D02.DAT\"\n"
        "key Tab\nexpect \"condition 1/2\"\nexpect \"A+B:  65.0  55.0   8.0 dB SPL\"\n");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DpoaeViewRun, BatchDisplayExtractAndSave) {
    temp_dir dir;
    dir.file("26L15D00.DAT", RESULT_TEXT);
    // A file of pairs at one frequency for the extraction.
    dir.file("26L15D01.DAT",
             ";DPOAE\n;LastName:  Pair\n;Items=2\n;Datafmt=Normal\n"
             "1000.0 1000.0  60.0  60.0   0.5   10.0  -10.0   99.0   30.0   2.0\n"
             "1000.0 1000.0  60.0  60.0   0.5    8.0  -20.0   99.0  100.0   2.0\n"
             ";FileName: 26L15D01.DAT\n");
    // Batch display of the command line's file until Space; then the
    // current file is extracted (File > Extract SFOAE) and the result of the
    // extraction re-saved (File > Save) after the patient's name changed.
    const auto r = test_support::run_asobu(dir,
        "expect \"Filename:  26L15D01.DAT\"\n"
        "key Space\n"
        "key f\nkey e\n"
        "expect \"Filename:  26L15S01.DAT\"\n"
        "key f\nkey s\n"
        "expect \"DPOAE file saved as\"\n",
        "26L15D01.DAT");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string out = read_file(dir.file("26L15S01.DAT"));
    EXPECT_NE(out.find(";Items=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find(";LastName:  Pair\n"), std::string::npos) << out;
    EXPECT_NE(out.find(";FileName: 26L15S01.DAT\n"), std::string::npos) << out;
}

struct screen_fixture : ::testing::Test {
    char old_cwd[4096] = "";
    temp_dir dir;
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        test_support::fresh_screen();
        lay_out_main_screen();
        set_default_settings();
        g_mic = mic_transfer{};
    }
    void TearDown() override {
        screen_close();
        g_screen = screen_state{};
        set_default_settings();
        EXPECT_EQ(chdir(old_cwd), 0);
    }
};

TEST_F(screen_fixture, ViewedFileLeavesTheTestParametersAlone) {
    const std::string path = dir.file("26L15D00.DAT", RESULT_TEXT);
    g_dpoae.level_unit.index = LEVEL_SPL;
    g_dpoae.sweeps = 32;
    ASSERT_EQ(open_dpoae_result(path.c_str(), false), 0);
    EXPECT_EQ(g_dpoae.level_unit.index, LEVEL_SPL);
    EXPECT_EQ(g_dpoae.sweeps, 32);
    const dpoae_state st = dpoae_state_from_settings();
    EXPECT_EQ(st.level_unit.index, LEVEL_SPL);
    EXPECT_EQ(st.repeat, 1);
    // The file is the current one, its patient the current patient.
    EXPECT_STREQ(g_patient.last_name, "Miller");
    EXPECT_EQ(std::string(data_file_name), path);
    EXPECT_NE(screen_text_log_find("Calibration:  ", 0), 0u);
    EXPECT_EQ(screen_text_log_find("Binary file:", 0), 0u);  // none beside it
}

TEST_F(screen_fixture, ResaveRewritesPatientLinesOnce) {
    const std::string path = dir.file("26L15D00.DAT", RESULT_TEXT);
    patient_record p;
    std::snprintf(p.last_name, sizeof p.last_name, "Smith");
    std::snprintf(p.threshold, sizeof p.threshold, "20");
    p.ear = 'L';
    ASSERT_EQ(resave_result_file(path.c_str(), path.c_str(), "26L15D00.DAT", p), 0);
    ASSERT_EQ(resave_result_file(path.c_str(), path.c_str(), "26L15D00.DAT", p), 0);
    const std::string text = read_file(path);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(";Threshold:"), 1u) << text;
    EXPECT_EQ(count(";LastName:  Smith\n"), 1u);
    EXPECT_EQ(count("Miller"), 0u);
    EXPECT_EQ(count(";Ear:  Left\n"), 1u);
    EXPECT_EQ(count(";Comment F1: 1000/2000"), 1u);  // trailer comments stay
    EXPECT_EQ(count("\n1250.0 1000.0"), 1u);
    EXPECT_EQ(text.rfind(";DPOAE\n", 0), 0u);

    // A new name: ";FileName:" follows; the source stays.
    const std::string copy = dir.file("26L15D07.DAT");
    ASSERT_EQ(resave_result_file(path.c_str(), copy.c_str(), "26L15D07.DAT", p), 0);
    EXPECT_NE(read_file(copy).find(";FileName: 26L15D07.DAT\n"), std::string::npos);
    EXPECT_TRUE(test_support::exists(path));
    // A target that cannot be written changes nothing; a source that is no
    // DPOAE file is refused.
    EXPECT_EQ(resave_result_file(path.c_str(), dir.file("none/x.DAT").c_str(), "x", p), 2);
    EXPECT_EQ(resave_result_file(dir.file("t.DAT", ";TEOAE\n").c_str(), copy.c_str(), "x", p), 1);
    EXPECT_EQ(dir.names().size(), 3u);  // no temporary left behind
}

}  // namespace
