// Showing calibration records: the information block, the spectrum level of
// a stored response, the viewer's keys and the messages for bad files.
#include "caldata/cal_view.h"
#include "caldata/calibration.h"
#include "caldata/mic_transfer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/host.h"
#include "framework/pick_file.h"
#include "framework/screen.h"
#include "tests/caldata/test_util.h"
#include "tests/support/screen.h"

using namespace caltest;

namespace {

constexpr int NPTS = 256;

// A sine of `amp` counts per sweep at bin `bin` of NPTS, summed over `sweeps`.
std::vector<int32_t> sine_sum(double amp, int bin, int sweeps, double phase = 0) {
    std::vector<int32_t> r(NPTS);
    for (int i = 0; i < NPTS; i++)
        r[size_t(i)] = int32_t(std::lround(sweeps * amp * std::cos(2 * M_PI * bin * i / NPTS + phase)));
    return r;
}

// Keys fed to get_key one by one; before each key the observer runs.
std::vector<int> g_keys;
size_t g_next = 0;
std::vector<int32_t> g_seen;  // first sample of response 1 when each key was asked for

void feed(int) {
    g_seen.push_back(g_cal.resp[0].empty() ? 0 : g_cal.resp[0][0]);
    put_key(g_next < g_keys.size() ? g_keys[g_next++] : KEY_BREAK);
}

struct CalView : ::testing::Test {
    std::string dir = make_temp_dir();
    void SetUp() override {
        test_support::fresh_screen();
        g_plot = plot_state{};
        g_mic = mic_transfer{};
        set_calibration_panels(cal_view_panels{});
        g_keys.clear();
        g_next = 0;
        g_seen.clear();
        g_cal = cal_record{};
        g_cal.rate = 25600;  // 100 Hz bins at NPTS
        g_cal.npts = NPTS;
        g_cal.reps = 10;
        g_cal.sets = 2;      // 40 sweeps summed
        g_cal.attn = 15;
        g_cal.adsn = 4000;
        g_cal.mpsn = 0.05f;
        g_cal.nsrc = 2;
        std::snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "stim/chirp.stm");
        g_cal.resp[0] = sine_sum(200, 10, 40);
        g_cal.resp[1] = sine_sum(20, 30, 40);
        mark = screen_text_log_last();
    }
    void TearDown() override {
        set_idle_handler(nullptr);
        screen_close();
        g_screen = screen_state{};
    }
    uint64_t mark = 0;  // texts before this test are not looked at
    bool drew(const char* text) const { return screen_text_log_find(text, mark) != 0; }
};

}  // namespace

TEST_F(CalView, SpectrumOfAStoredResponseIsInDbSpl) {
    // 200 counts per sweep = 200 / 4000 V = 50 mV = 1 Pa peak: 90.97 dB SPL.
    auto spl = [](double amp_counts, double h) {
        return 20 * std::log10(amp_counts / 4000 / h / std::sqrt(2.0) / 2e-5);
    };
    ASSERT_EQ(calibration_spectrum(0), NPTS);
    EXPECT_NEAR(level_at(1000), spl(200, 0.05), 0.01);
    EXPECT_LT(level_at(1500), spl(200, 0.05) - 100);
    ASSERT_EQ(calibration_spectrum(1), NPTS);
    EXPECT_NEAR(level_at(3000), spl(20, 0.05), 0.01);
    // A microphone transfer of twice the sensitivity lowers the level by 6 dB.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    write_file("flat.txt", "100 0.1 0\n");
    load_mic_transfer("flat.txt", g_cal.rate, NPTS, nullptr);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(calibration_spectrum(0), NPTS);
    EXPECT_NEAR(level_at(1000), spl(200, 0.1), 0.01);
    // Only the responses the record holds.
    g_cal.nsrc = 1;
    EXPECT_EQ(calibration_spectrum(1), 0);
}

TEST_F(CalView, FullDisplayPrintsTheInformationBlockAndBothResponses) {
    show_calibration("data/26L15D00.CAL", 1);
    for (const char* t : {"Filename:", "  26L15D00.CAL", "Stimulus:", "  chirp.stm", "cal_swps = 10",
                          "cal_sets = 2", "cal_attn = 15", "ms", "kHz"})
        EXPECT_TRUE(drew(t)) << t;
    // Both responses are drawn in their colours in the response panel.
    cal_view_panels p = calibration_panels();
    auto count = [](const plot_panel& r, int c) {
        int n = 0;
        for (int y = r.top; y <= r.bottom; y++)
            for (int x = r.left; x <= r.right; x++) n += get_pixel(x, y) == c;
        return n;
    };
    EXPECT_GT(count(p.response, 14), 100);
    EXPECT_GT(count(p.response, 10), 100);
    EXPECT_GT(count(p.spectrum, 14), 20);
    EXPECT_GT(count(p.spectrum, 10), 20);
    EXPECT_EQ(count(p.text, 14), 0);
}

TEST_F(CalView, ViewerKeysStepThroughTheCavities) {
    std::string file = dir + "/probe.prb";
    g_cal.ncav = 3;
    for (int k = 0; k < 3; k++) {
        g_cal.resp[0] = sine_sum(100 + k, 10, 40);
        ASSERT_EQ(write_calibration(file.c_str(), k), 0);
    }
    const int32_t first[3] = {40 * 100, 40 * 101, 40 * 102};
    g_keys = {KEY_TAB, KEY_RIGHT, KEY_TAB, KEY_LEFT, KEY_SHIFT_TAB, 'x', KEY_F7, KEY_ESC};
    set_idle_handler(feed);
    EXPECT_EQ(view_calibration(file.c_str()), 0);
    // Record shown when each key was asked for: 0, then Tab 1, Right 2, Tab
    // wraps to 0, Left wraps to 2, Shift-Tab 1; "x" is ignored; F7 redraws 1.
    ASSERT_EQ(g_seen.size(), 8u);
    EXPECT_EQ(g_seen, (std::vector<int32_t>{first[0], first[1], first[2], first[0], first[2],
                                            first[1], first[1], first[1]}));
}

TEST_F(CalView, BadFilesGiveTheirMessages) {
    set_idle_handler(feed);
    write_file(dir + "/junk.cal", "not a calibration file at all");
    EXPECT_EQ(view_calibration((dir + "/junk.cal").c_str()), 1);
    EXPECT_TRUE(drew("Not a valid DPOAE calibration file"));
    EXPECT_EQ(view_calibration((dir + "/missing.cal").c_str()), 1);
    EXPECT_TRUE(drew("Can't open file"));
    EXPECT_TRUE(drew("Press any key to continue"));
    // A missing file read directly gives no message.
    mark = screen_text_log_last();
    EXPECT_EQ(read_calibration_checked((dir + "/missing.cal").c_str(), 0), CAL_READ_FAILED);
    EXPECT_FALSE(drew("Not a valid"));
}

TEST_F(CalView, PickedFileIsShownInTheLowerAndSourcePanels) {
    ASSERT_EQ(write_calibration((dir + "/A.CAL").c_str(), 0), 0);
    write_file(dir + "/b.txt", "");
    std::snprintf(file_dir, sizeof file_dir, "%s/", dir.c_str());
    const char* seen_stimulus = nullptr;
    static const char** seen = &seen_stimulus;
    g_cal_stimulus_hook = [](const char* name) { *seen = name; };
    g_cal = cal_record{};
    g_keys = {KEY_ENTER};
    set_idle_handler(feed);
    EXPECT_EQ(pick_calibration_file(nullptr), 0);
    g_cal_stimulus_hook = nullptr;
    EXPECT_EQ(std::string(file_name), dir + "/A.CAL");
    EXPECT_TRUE(drew("Reading calibration file"));
    EXPECT_FALSE(drew("Filename:"));  // no information block
    ASSERT_NE(seen_stimulus, nullptr);
    EXPECT_STREQ(seen_stimulus, "stim/chirp.stm");
    EXPECT_EQ(g_cal.resp[1], sine_sum(20, 30, 40));
    cal_view_panels p = calibration_panels();
    int n = 0;
    for (int y = p.source[0].top; y <= p.source[0].bottom; y++)
        for (int x = p.source[0].left; x <= p.source[0].right; x++) n += get_pixel(x, y) == 14;
    EXPECT_GT(n, 100);
}
