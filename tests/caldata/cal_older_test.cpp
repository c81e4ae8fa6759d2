// Older "DPOAE.CAL" calibration files: written with the tagged data file
// writer, read back through read_calibration.
#include "caldata/cal_older.h"
#include "caldata/calibration.h"
#include "caldata/plot.h"
#include "signal/tfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/caldata/test_util.h"

using namespace caltest;

namespace {

// Checks the reading of older calibration files by a round trip: each test describes a file in an
// older_file, write_older stores it as two records of opposite sign, and the reader's result is
// compared with values worked out here. Results arrive in the globals g_cal and g_plot, so the
// tests reset them or plant marker values before a read. Covered are the scaling of responses, the
// choice of sensitivities, and the refusal of files with another name, another format or a cut
// end.
constexpr int NPTS = 300;  // two blocks of 256 per record

struct older_file {
    const char* name = "DPOAE.CAL";
    int16_t format = TFILE_FORMAT_CODE;
    int amplitude = 100000;        // largest |response|
    int sets = 4, sweeps_per_set = 25;
    float adsn = 8e6f, mpsn = 0.05f;
    float scale_ratio = -1;        // >= 0: written over the record's own
};

// The rounded peak equals amplitude exactly: sample 63 has phase 4.71, close enough to 3π/2 that
// 100000 gives -100000 for sign 1. The sensitivity table relies on this for its 100000 / 32767.
std::vector<int32_t> older_response(int amplitude, int sign) {
    std::vector<int32_t> r(NPTS);
    for (int i = 0; i < NPTS; i++)
        r[size_t(i)] = int32_t(std::lround(sign * amplitude * std::sin(0.07 * i + 0.3)));
    return r;
}

// Must return void because the ASSERT macros return from the enclosing function. A failure here
// ends only this helper, and the calling test runs on.
void write_older(const std::string& path, const older_file& s) {
    int st = 0;
    tfile_ptr f = tfile_create(path.c_str(), &st);
    ASSERT_TRUE(f) << tfile_status_text(st);
    tfile_set_record_name(*f, s.name);
    tfile_put16(f->header.data(), TFH_FORMAT, s.format);
    tfile_record_setup setup;
    setup.records = 2;
    setup.samples = NPTS;
    setup.rate = 32000;
    static const char description[] = "probe calibration";
    // The - 1 leaves the terminating NUL out of the description.
    setup.description = std::span<const char>(description, sizeof description - 1);
    ASSERT_EQ(tfile_init_records(*f, setup), TFILE_OK);
    for (int r = 1; r <= 2; r++) {
        tfile_record_info info;
        info.sweeps_per_set = s.sweeps_per_set;
        info.label = "bbn.stm";
        info.ad_sensitivity = s.adsn;
        info.mic_sensitivity = s.mpsn;
        info.time = 1000;
        std::vector<int32_t> resp = older_response(s.amplitude, r == 1 ? 1 : -1);
        ASSERT_EQ(tfile_add_record(*f, s.sets, resp, info), r);
        // 0 is a ratio under test, so only a negative value means "keep the record's own". The
        // patch goes into the record header still held in memory, which is then written again.
        if (s.scale_ratio >= 0) {
            tfile_putf(f->record.data(), TFR_SCALE, s.scale_ratio);
            ASSERT_GE(tfile_write_record_header(r, *f), 0);
        }
    }
    ASSERT_EQ(tfile_close(f), TFILE_OK);
}

struct OlderCal : ::testing::Test {
    std::string dir = make_temp_dir();
    // g_cal outlives a test, so each one starts from an empty record.
    void SetUp() override { g_cal = cal_record{}; }
};

}  // namespace

TEST_F(OlderCal, ResponsesAreScaledBackToTheSums) {
    struct row { int amplitude; };
    // One amplitude above the 16-bit limit of 32767, one below it, and an all-zero response.
    for (row r : {row{100000}, row{20000}, row{0}}) {
        SCOPED_TRACE(r.amplitude);
        older_file s;
        s.amplitude = r.amplitude;
        std::string path = dir + "/old.cal";
        write_older(path, s);
        g_cal = cal_record{};
        ASSERT_EQ(read_calibration(path.c_str(), 0), CAL_READ_OLDER);
        EXPECT_EQ(g_cal.rate, 32000);
        EXPECT_EQ(g_cal.npts, NPTS);
        EXPECT_EQ(g_cal.reps, 100);  // sets x sweeps per set of the record
        EXPECT_EQ(g_cal.sets, 1);
        EXPECT_STREQ(g_cal.stmfn, "bbn.stm");
        ASSERT_EQ(g_cal.resp[0].size(), size_t(NPTS));
        // Stored as 16 bits (x 32767 / max32, halves away from zero) and
        // scaled back by max32 / max16 to the nearest count.
        for (int sign : {1, -1}) {
            std::vector<int32_t> in = older_response(r.amplitude, sign);
            std::vector<int32_t> want(NPTS);
            int m32 = 0;
            for (int32_t v : in) m32 = std::max(m32, std::abs(v));
            // Mirrors the storage rule: only a peak above 32767 is scaled. A count of 10000 under
            // a peak of 100000 becomes 3276.7, is stored as 3277, and comes back as 10001, so the
            // expected values must include this rounding loss.
            if (m32 > 32767) {
                std::vector<int> s16(NPTS);
                int m16 = 0;
                for (int i = 0; i < NPTS; i++) {
                    double x = 32767.0 / m32 * in[size_t(i)];
                    // The cast truncates toward zero, so the half is added with the sign of x.
                    s16[size_t(i)] = int(x < 0 ? x - 0.5 : x + 0.5);
                    m16 = std::max(m16, std::abs(s16[size_t(i)]));
                }
                for (int i = 0; i < NPTS; i++)
                    want[size_t(i)] = int32_t(std::floor(s16[size_t(i)] * (double(m32) / m16) + 0.5));
            } else {
                want = in;
            }
            EXPECT_EQ(g_cal.resp[sign > 0 ? 0 : 1], want);
        }
        std::vector<int32_t> want1 = older_response(r.amplitude, 1);
        if (r.amplitude <= 32767) {
            EXPECT_EQ(g_cal.resp[0], want1);  // stored unscaled
        }
    }
}

TEST_F(OlderCal, SensitivitiesFromTheRecordOrDerived) {
    struct row { const char* what; float adsn, mpsn, ratio; int amplitude; double want_adsn, want_mpsn; };
    // max32 / max16 for an amplitude of 100000: 100000 / 32767.
    const double q = 100000.0 / 32767;
    // A sensitivity out of range replaces both values. With adsn 500 the product 500 * 0.05 = 25
    // is kept, giving mpsn 25 / 3276.7; otherwise mpsn comes from q and the ratio, so 0.25 gives
    // four times the result of ratio 1.
    const row table[] = {
        {"stored values in range are used", 8e6f, 0.05f, -1, 100000, 8e6, 0.05},
        {"zero sensitivities: derived from the ratio 1", 0, 0, -1, 100000, 3276.7, q / (100 * 1.0 * 3276.7)},
        {"AD sensitivity below 1000", 500, 0.05f, -1, 100000, 3276.7, 500 * 0.05 / 3276.7},
        {"microphone above 1e6", 8e6f, 2e6f, 0.25f, 100000, 3276.7, q / (100 * 0.25 * 3276.7)},
        {"empty response: mpsn 1", 0, 0, -1, 0, 3276.7, 1.0},
        {"ratio 0 cannot divide: mpsn 1", 0, 0, 0, 100000, 3276.7, 1.0},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        older_file s;
        s.adsn = r.adsn;
        s.mpsn = r.mpsn;
        s.scale_ratio = r.ratio;
        s.amplitude = r.amplitude;
        std::string path = dir + "/sens.cal";
        write_older(path, s);
        // Neither value is expected to be negative, so -1 shows up if the read fails to update the
        // plot scaling.
        g_plot.adsn = g_plot.mpsn = -1;
        ASSERT_EQ(read_calibration(path.c_str(), 0), CAL_READ_OLDER);
        // Tolerances are relative because expected values run from about 1e-5 to 8e6.
        EXPECT_NEAR(g_cal.adsn, r.want_adsn, r.want_adsn * 1e-6);
        EXPECT_NEAR(g_cal.mpsn, r.want_mpsn, r.want_mpsn * 1e-5);
        // The plot scaling follows a successful read.
        EXPECT_EQ(g_plot.adsn, double(g_cal.adsn));
        EXPECT_EQ(g_plot.mpsn, double(g_cal.mpsn));
    }
}

TEST_F(OlderCal, OtherTaggedFilesAreNotTheOlderForm) {
    struct row { const char* name; int16_t format; };
    // Each row breaks one condition and keeps the other valid, so name and format code are both
    // shown to matter.
    for (row r : {row{"TEOAE", TFILE_FORMAT_CODE}, row{"DPOAE.CAL", 12345}}) {
        older_file s;
        s.name = r.name;
        s.format = r.format;
        std::string path = dir + "/other.cal";
        write_older(path, s);
        g_cal = cal_record{};
        // A marker that must survive both calls: a refused file leaves g_cal as it was.
        g_cal.rate = 1;
        EXPECT_FALSE(read_calibration_older(path.c_str())) << r.name;
        EXPECT_EQ(read_calibration(path.c_str(), 0), CAL_READ_FAILED) << r.name;
        EXPECT_EQ(g_cal.rate, 1);
    }
    // A truncated older file is refused as a whole.
    std::string path = dir + "/cut.cal";
    write_older(path, older_file{});
    std::string bytes = read_file(path);
    // 700 bytes cannot hold both records, whose 2 x 300 samples take 1200 bytes at 16 bits each.
    write_file(path, bytes.substr(0, 700));
    g_cal = cal_record{};
    EXPECT_FALSE(read_calibration_older(path.c_str()));
    EXPECT_TRUE(g_cal.resp[0].empty());
}
