// Condition lists: the reader over small list files (keys, grid, refusals,
// group marks), the writer and a save-then-read round trip, the generator's
// counts and end points against an independent computation of the grid, and
// the dialogs driven by keys (in-process and through a whole headless run).
#include "oae/dpoae/list.h"
#include "oae/dpoae/list_dialogs.h"
#include "oae/shell/actions.h"
#include "oae/shell/settings.h"
#include "framework/pick_file.h"
#include "framework/host.h"
#include "framework/screen.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using test_support::read_file;
using test_support::temp_dir;

// The defaults give a bin of 32000 / 2048 = 15.625 Hz, and most of the snapped frequencies
// expected below are multiples of it. Changing a default here moves those numbers.
dpoae_state grid_state(int32_t rate = 32000, int32_t npts = 2048) {
    dpoae_state st = dpoae_state_defaults();
    st.rate = rate;
    st.npts = npts;
    return st;
}

// One read in full: the state and the list that the reader filled in place, and the count it
// returned.
struct read_result {
    dpoae_state st;
    condition_list list;
    int count = 0;
};

// Puts the text in a real file, because the reader takes a path. The state goes in before the
// read: its rate and npts set the grid that frequencies snap to, and whatever no key changes must
// still hold its starting value afterwards.
read_result read_text(const std::string& text, dpoae_state st = grid_state()) {
    temp_dir dir;
    read_result r;
    r.st = st;
    r.count = read_condition_list(dir.file("param.lst", text).c_str(), &r.st, &r.list);
    return r;
}

// ---- the reader ------------------------------------------------------------------
struct reader_case {
    const char* what;
    std::string text;
    // An ASSERT inside a check leaves just that lambda, so the loop at the end of the test still
    // runs the remaining cases.
    std::function<void(const read_result&)> check;
};

TEST(DpoaeListReader, SettingsConditionsAndRefusals) {
    // 9 characters of key plus 420 of filler make 429 before the line end, past the 399 limit. The
    // case that uses it also puts 405 blanks before a condition, so that condition lies wholly in
    // the dropped rest and one condition is left to count.
    const std::string long_line = ";Comment " + std::string(420, 'x') + "\n";
    const reader_case cases[] = {
        {"numbers snap to the grid of rate / npts; absent columns keep their defaults",
         "1210 1000 55 65 2\n",
         [](const read_result& r) {
             ASSERT_EQ(r.count, 1);
             const dp_condition& c = r.list.items[0];
             // 1210 / 15.625 = 77.44, so bin 77 is nearest: 77 * 15.625 = 1203.125. F1 = 1000 is
             // exactly bin 64 and stays.
             EXPECT_FLOAT_EQ(c.f2, 1203.125f);
             EXPECT_FLOAT_EQ(c.f1, 1000.0f);
             EXPECT_EQ(c.l2, 55);
             EXPECT_EQ(c.l1, 65);
             EXPECT_EQ(c.t, 2);
             // The line has five numbers. Noise -99 and SNR 99 are what a condition holds when
             // those columns are absent.
             EXPECT_EQ(c.noise, -99);
             EXPECT_EQ(c.snr, 99);
             EXPECT_EQ(c.f3, 0);
             EXPECT_EQ(c.group_start, 0);
         }},
        {"all 13 columns, F3 and F4 snapped; a 14th number is not read",
         "2000 1600 55 65 4 -20 10 3010 40 4020 30 90 7 99\n",
         [](const read_result& r) {
             ASSERT_EQ(r.count, 1);
             const dp_condition& c = r.list.items[0];
             EXPECT_EQ(c.noise, -20);
             EXPECT_EQ(c.snr, 10);
             // F3: 3010 / 15.625 = 192.64 goes up to bin 193. F4 below: 4020 / 15.625 = 257.28
             // goes down to bin 257.
             EXPECT_FLOAT_EQ(c.f3, 3015.625f);
             EXPECT_EQ(c.l3, 40);
             EXPECT_FLOAT_EQ(c.f4, 4015.625f);
             EXPECT_EQ(c.l4, 30);
             EXPECT_EQ(c.phase1, 90);
             // The thirteenth number. The 99 behind it must neither land here nor start another
             // condition.
             EXPECT_EQ(c.spare, 7);
         }},
        {"a line of 16 characters is no condition, one of 17 is",
         "1000 1000 50 2  \n1000 1000 50 50 2\n",
         [](const read_result& r) {
             ASSERT_EQ(r.count, 1);
             // The short line has 2 in the L1 column, so 50 proves that the second line is the one
             // kept.
             EXPECT_EQ(r.list.items[0].l1, 50);
         }},
        {"F2, F1 or T not positive is dropped",
         "0 1000 55 65 2 0 0\n1000 -5 55 65 2 0 0\n1000 1000 55 65 0 0 0\n1000 1000 55 65 1 0 0\n",
         [](const read_result& r) { EXPECT_EQ(r.count, 1); }},
        {"nan, inf and overflows are no numbers: the condition is dropped or keeps its default",
         "nan 1000 55 65 2 0 0\n1000 1000 55 65 inf 0 0\n1000 1000 55 65 1e999 0\n"
         "1000 1000 55 65 2 nan 7\n1000 1000 55 65 3 1e39 7\n",
         [](const read_result& r) {
             // The first three lines lose F2 or T, which a condition cannot do without. The last
             // two fail at the noise column, which has a default to fall back on.
             ASSERT_EQ(r.count, 2);
             EXPECT_EQ(r.list.items[0].noise, -99);  // the scan stops at "nan"
             // The 7 after "nan" is not taken for the SNR: columns behind a bad number keep their
             // defaults too.
             EXPECT_EQ(r.list.items[0].snr, 99);
             // T = 3 identifies this item as the fifth line of the text.
             EXPECT_EQ(r.list.items[1].t, 3);
             EXPECT_EQ(r.list.items[1].noise, -99);  // 1e39 does not fit a float
         }},
        {"the heading line and bare ';' lines mark group starts",
         ";  F2      F1      L2      L1       T    Noise    SNR\n"
         "1000 800 55 65 2 0 0\n2000 1600 55 65 2 0 0\n;\n3000 2500 55 65 2 0 0\n"
         ";\n;\n4000 3200 55 65 2 0 0\n",
         [](const read_result& r) {
             // A mark belongs to the condition that follows it. The heading marks the first one,
             // and the two ';' lines in a row before the last make one mark, not an empty group.
             ASSERT_EQ(r.count, 4);
             EXPECT_EQ(r.list.items[0].group_start, 1);
             EXPECT_EQ(r.list.items[1].group_start, 0);
             EXPECT_EQ(r.list.items[2].group_start, 1);
             EXPECT_EQ(r.list.items[3].group_start, 1);
         }},
        {"every key with a value it takes",
         ";Limit=1.5\n;Abscissa=Trial\n;Repeat=3\n;Items=7\n;DP_freq=2*F2-F1\n;Signal=DPnr2\n"
         ";NNSB=-8\n;Datafmt=m\n;SaveBin=yes\n;Suppressor=X\n;Octave=1\n;F1_adjust=Y\n"
         ";Sweeps=16\n;MinLevAbs=-10\n;MaxLevAbs=80\n;MinLevOrd=-30\n;MaxLevOrd=40\n"
         ";MinFrqOct=-2\n;MaxFrqOct=3\n;RedThr=0.25\n;NIC=5\n;modcyc=4\n;modper=50\n;Units=SIL\n",
         [](const read_result& r) {
             EXPECT_FLOAT_EQ(r.st.reject_limit, 1.5f);
             EXPECT_EQ(r.st.abscissa.index, ABSCISSA_TRIAL);
             EXPECT_EQ(r.st.repeat, 3);
             EXPECT_EQ(r.list.expected_items, 0);  // replaced by the count read
             // Index 3 is 2*F2-F1; the frequency tests further down use the same numbering.
             EXPECT_EQ(r.st.dp_freq.index, 3);
             EXPECT_EQ(r.st.signal_mode.index, SIGNAL_DPNR2);
             EXPECT_EQ(r.st.nnsb, -8);
             EXPECT_EQ(r.st.data_format.index, FORMAT_MULTI);
             EXPECT_EQ(r.st.save_binary.index, 1);
             EXPECT_EQ(r.st.suppressor.index, SUPPRESSOR_XBPN);
             EXPECT_EQ(r.st.dp_octave.index, 1);
             EXPECT_EQ(r.st.adjust_f1.index, 1);
             EXPECT_EQ(r.st.sweeps, 16);
             EXPECT_EQ(r.st.min_lev_abs, -10);
             EXPECT_EQ(r.st.max_lev_abs, 80);
             EXPECT_EQ(r.st.min_lev_ord, -30);
             EXPECT_EQ(r.st.max_lev_ord, 40);
             EXPECT_EQ(r.st.min_frq_oct, -2);
             EXPECT_EQ(r.st.max_frq_oct, 3);
             EXPECT_FLOAT_EQ(r.st.reduction_threshold, 0.25f);
             // NIC=5 is taken but comes out as 2, and nic_changed records that the key was
             // accepted. The refused NIC=0 in the next case leaves both fields as they were.
             EXPECT_EQ(r.st.nic, 2);
             EXPECT_EQ(r.st.nic_changed, 1);
             EXPECT_EQ(r.st.mod_cycles, 4);
             EXPECT_EQ(r.st.mod_percent, 50);
             EXPECT_EQ(r.st.level_unit.index, LEVEL_SIL);
         }},
        {"values that fail their check leave the state alone",
         ";Limit=nan\n;Abscissa=X2\n;Repeat=0\n;DP_freq=5*F1\n;Signal=DPx\n;NNSB=9\n"
         ";Datafmt=Q\n;Suppressor=Z\n;Sweeps=0\n;MinLevAbs=40000\n;RedThr=inf\n;NIC=0\n"
         ";modcyc=-1\n;modper=0\n;Repeat=1e99\n",
         [](const read_result& r) {
             // An untouched state to compare with. The plain numbers among these checks are the
             // default values themselves, so a changed default shows up here as well.
             const dpoae_state d = grid_state();
             EXPECT_EQ(r.st.reject_limit, d.reject_limit);
             EXPECT_EQ(r.st.abscissa.index, d.abscissa.index);
             // Two Repeat lines are refused here: 0 is too small and 1e99 too large.
             EXPECT_EQ(r.st.repeat, 1);
             EXPECT_EQ(r.st.dp_freq.index, 0);
             EXPECT_EQ(r.st.signal_mode.index, 0);
             EXPECT_EQ(r.st.nnsb, 0);
             EXPECT_EQ(r.st.data_format.index, 0);
             EXPECT_EQ(r.st.suppressor.index, 0);
             EXPECT_EQ(r.st.sweeps, d.sweeps);
             EXPECT_EQ(r.st.min_lev_abs, 0);
             EXPECT_EQ(r.st.reduction_threshold, 0);
             EXPECT_EQ(r.st.nic, 1);
             EXPECT_EQ(r.st.nic_changed, 0);
             EXPECT_EQ(r.st.mod_cycles, 0);
             EXPECT_EQ(r.st.mod_percent, 0);
         }},
        {"clamps and letters: Octave 7 is 2, Octave -3 is 0, unit names",
         ";Octave=7\n;dpftype.at=F2-F1\n;Level_Unit=V\n",
         [](const read_result& r) {
             EXPECT_EQ(r.st.dp_octave.index, 2);
             // dpftype.at is a second key for the field that DP_freq sets, and its value F2-F1 has
             // index 4.
             EXPECT_EQ(r.st.dp_freq.index, 4);
             // Level_Unit is the name the writer uses; Units, in the case with every key, sets the
             // same field.
             EXPECT_EQ(r.st.level_unit.index, LEVEL_V);
         }},
        {"keys match by prefix, without regard to case, in table order; unknown keys are ignored",
         ";SWEEPSxyz=4\n;limit : 3\n;Comment F1: 500/8000\n;FileName: 12A01D00.DAT\n;Units=xyz\n",
         [](const read_result& r) {
             // The letters after the key name are skipped, so SWEEPSxyz still sets the sweeps.
             EXPECT_EQ(r.st.sweeps, 4);
             // A colon serves as well as an equals sign, with blanks allowed around it.
             EXPECT_FLOAT_EQ(r.st.reject_limit, 3.0f);
             EXPECT_EQ(r.st.level_unit.index, LEVEL_SPL);
             // A line that starts with ';' does not become a condition, even when it holds numbers
             // as the Comment line does.
             EXPECT_EQ(r.count, 0);
         }},
        {"the rest of a line longer than 399 characters is dropped, not read as a line",
         long_line + std::string(405, ' ') + "1000 1000 55 65 2\n1000 1000 55 65 2\n",
         [](const read_result& r) { EXPECT_EQ(r.count, 1); }},
        {"a time below the file's 0.01 s resolution is read as 0.01 s, so the list written "
         "back reads again",
         "2000 1600 55 65 0.004\n",
         [](const read_result& r) {
             ASSERT_EQ(r.count, 1);
             // With two decimals 0.004 would be written as 0.00, and a condition whose T is not
             // positive is dropped on reading. Raising it to 0.01 keeps the condition through a
             // save and a read.
             EXPECT_FLOAT_EQ(r.list.items[0].t, 0.01f);
             const std::string text = condition_list_text(r.list, r.st, 1);
             EXPECT_NE(text.find("   0.01 "), std::string::npos) << text;
         }},
        {"CR LF line ends and tabs between numbers",
         ";Signal=DPnr1\r\n1000\t800\t55\t65\t2\t-10\t6\r\n",
         [](const read_result& r) {
             ASSERT_EQ(r.count, 1);
             EXPECT_EQ(r.st.signal_mode.index, SIGNAL_DPNR1);
             // The last number on the line is followed directly by the CR, which must not spoil
             // it.
             EXPECT_EQ(r.list.items[0].snr, 6);
         }},
    };
    for (const reader_case& c : cases) {
        // Names the failing case in the output, since all cases share the same few lines of code.
        SCOPED_TRACE(c.what);
        // The default state is built anew at each call, so settings read in one case do not reach
        // the next.
        c.check(read_text(c.text));
    }
}

TEST(DpoaeListReader, MissingFileAndExpectedItems) {
    dpoae_state st = grid_state();
    condition_list list;
    // -1 tells a file that cannot be opened from one that holds no conditions, which gives 0.
    EXPECT_EQ(read_condition_list("/nonexistent/param.lst", &st, &list), -1);
    const read_result r = read_text(";Items=5\n1000 800 55 65 2 0 0\n1100 900 55 65 2 0 0\n");
    EXPECT_EQ(r.count, 2);
    // The file announces 5 items but holds 2; the number actually read replaces the announced one.
    EXPECT_EQ(r.list.expected_items, 2);
}

TEST(DpoaeListReader, CursorLookBack) {
    const read_result r = read_text("1000 800 55 65 2 0 0\n1100 900 55 65 2 0 0\n");
    // Nothing lies before the first condition, and SIZE_MAX stands for no index.
    EXPECT_EQ(condition_before(r.list, 0), SIZE_MAX);
    EXPECT_EQ(condition_before(r.list, 1), 0u);
    // With two conditions, 2 is the position just past the end and still has the last one before
    // it. Position 3 is out of range and gives SIZE_MAX again.
    EXPECT_EQ(condition_before(r.list, 2), 1u);
    EXPECT_EQ(condition_before(r.list, 3), SIZE_MAX);
}

// ---- the writer --------------------------------------------------------------------
TEST(DpoaeListWriter, TextLayout) {
    dpoae_state st = grid_state();
    st.dp_octave.index = 2;
    st.abscissa.index = ABSCISSA_FD;
    st.dp_freq.index = 1;
    st.nnsb = -3;
    st.signal_mode.index = SIGNAL_DPNR1;
    st.data_format.index = FORMAT_HIGH_ORDER;
    st.save_binary.index = 1;
    st.level_unit.index = LEVEL_FPL;
    condition_list list;
    dp_condition a;
    a.f2 = 1000;
    a.f1 = 812.5f;
    a.l2 = 55;
    a.l1 = 65;
    a.t = 2;
    // The mark becomes a bare ';' line of its own above the condition, after the heading.
    a.group_start = 1;
    dp_condition b = a;
    // Eight characters in a column seven wide: the line grows instead of losing a digit. The value
    // also lies off the 15.625 Hz grid, which shows that the writer prints frequencies as they are
    // and leaves snapping to the reader.
    b.f2 = 12000.5f;
    b.noise = -10;
    b.snr = 6;
    b.group_start = 0;
    list.items = {a, b};
    // The repeat count is an argument of its own, hence Repeat=4 although the state was not given
    // that value.
    EXPECT_EQ(condition_list_text(list, st, 4),
              ";Items=2\n;Repeat=4\n;Octave=2\n;Abscissa=Fd\n;DP_freq=3*F1-2*F2\n;NNSB=-3\n"
              ";Signal=DPnr1\n;Datafmt=High Order\n;SaveBin=Yes\n;Level_Unit=FPL\n"
              ";  F2      F1      L2      L1       T    Noise    SNR\n"
              ";\n"
              "1000.00  812.50   55.00   65.00    2.00  -99.00   99.00\n"
              "12000.50  812.50   55.00   65.00    2.00  -10.00    6.00\n");
}

// Each setting changed here has a key in the file and differs from the default, so a key that the
// writer omits or the reader misses fails one of the checks at the end.
TEST(DpoaeListWriter, SaveThenReadGivesTheSameList) {
    temp_dir dir;
    dpoae_state st = grid_state();
    st.abscissa.index = ABSCISSA_FD;
    st.data_format.index = FORMAT_EXTENDED;
    st.dp_freq.index = 3;
    st.nnsb = 4;
    st.signal_mode.index = SIGNAL_DPNR2;
    st.save_binary.index = 1;
    st.dp_octave.index = 1;
    st.level_unit.index = LEVEL_SL;
    condition_list list;
    dp_generator g;
    g.f2_begin = 1000;
    g.f2_end = 4000;
    g.points_per_octave = 2;
    g.f1_points = 3;
    // Each F2 gets at most three F1 points, so more than six conditions means at least three
    // groups, enough to test that the group marks survive.
    ASSERT_GT(generate_conditions(&g, st, &list), 6);

    const std::string path = dir.file("gen.lst");
    ASSERT_EQ(write_condition_list(path.c_str(), list, st, 2), LIST_OK);
    // Starts from defaults and not from the state that was written, so the settings compared below
    // can have come from the file alone.
    dpoae_state back = grid_state();
    condition_list again;
    // The equal count must stop the test on failure, because the loop indexes both lists with the
    // same i.
    ASSERT_EQ(read_condition_list(path.c_str(), &back, &again), int(list.items.size()));
    for (size_t i = 0; i < list.items.size(); ++i) {
        SCOPED_TRACE(i);
        const dp_condition &a = list.items[i], &b = again.items[i];
        // The file has two decimals, so a grid value such as 1203.125 can shift by up to 0.005 in
        // the text before the reader snaps it.
        EXPECT_NEAR(a.f2, b.f2, 0.005);
        EXPECT_NEAR(a.f1, b.f1, 0.005);
        EXPECT_EQ(a.l1, b.l1);
        EXPECT_EQ(a.l2, b.l2);
        EXPECT_EQ(a.t, b.t);
        EXPECT_EQ(a.noise, b.noise);
        EXPECT_EQ(a.snr, b.snr);
        EXPECT_EQ(a.group_start, b.group_start);
    }
    EXPECT_EQ(back.abscissa.index, ABSCISSA_FD);
    EXPECT_EQ(back.data_format.index, FORMAT_EXTENDED);
    EXPECT_EQ(back.dp_freq.index, 3);
    EXPECT_EQ(back.nnsb, 4);
    EXPECT_EQ(back.signal_mode.index, SIGNAL_DPNR2);
    EXPECT_EQ(back.save_binary.index, 1);
    EXPECT_EQ(back.dp_octave.index, 1);
    EXPECT_EQ(back.level_unit.index, LEVEL_SL);
    // This is the 2 passed to the writer, not a field of the state that was saved.
    EXPECT_EQ(back.repeat, 2);
}

TEST(DpoaeListWriter, ReplacesWholeOrLeavesTheOldFile) {
    temp_dir dir;
    const dpoae_state st = grid_state();
    condition_list list;
    list.items.resize(1);
    list.items[0].f1 = list.items[0].f2 = list.items[0].t = 1;
    const std::string path = dir.file("old.lst", "old content\n");
    ASSERT_EQ(write_condition_list(path.c_str(), list, st, 1), LIST_OK);
    // Comparing the whole file shows that the old content is gone and that nothing was appended to
    // it.
    EXPECT_EQ(read_file(path), condition_list_text(list, st, 1));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"old.lst"});  // no temporary left
    // A directory that does not exist: refused, nothing made.
    EXPECT_EQ(write_condition_list(dir.file("none/x.lst").c_str(), list, st, 1), LIST_WRITE_FAILED);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"old.lst"});
}

// ---- the generator --------------------------------------------------------------------
double grid(double f, double w) { return std::floor(f / w + 0.5) * w; }

TEST(DpoaeGenerator, F2FormThreePerOctave) {
    const dpoae_state st = grid_state();
    dp_generator g;
    g.f2_begin = 500;
    g.f2_end = 8000;
    g.ratio = 1.2f;
    g.points_per_octave = 3;
    condition_list list;
    // 500 to 8000 Hz is 4 octaves; at 3 points each that is 12 steps and, with both ends, 13
    // conditions.
    ASSERT_EQ(generate_conditions(&g, st, &list), 13);
    EXPECT_EQ(g.items, 13);
    const double w = 32000.0 / 2048;
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        const double f2 = 500 * std::pow(2.0, i / 3.0);
        EXPECT_NEAR(list.items[i].f2, grid(f2, w), 1e-3);
        // F1 comes from the exact F2, not from the snapped one. For i = 1, F2 is 629.96, so F1 is
        // 524.97 and snaps to 531.25; dividing the snapped 625 by 1.2 would give 520.83 and the
        // bin at 515.625.
        EXPECT_NEAR(list.items[i].f1, grid(f2 / 1.2, w), 1e-3);
        EXPECT_EQ(list.items[i].l1, 60);
        EXPECT_EQ(list.items[i].l2, 50);
        // The generator has its own defaults of -30 and 60 for noise and SNR, unlike the -99 and
        // 99 of a condition read without those columns.
        EXPECT_EQ(list.items[i].noise, -30);
        EXPECT_EQ(list.items[i].snr, 60);
    }
    char last[16];
    // The same two-decimal format as in the list file: a small rounding error in the powers of two
    // must not show in the saved end point.
    std::snprintf(last, sizeof last, "%7.2f", double(list.items.back().f2));
    EXPECT_STREQ(last, "8000.00");
    // The end fields hold the last condition.
    EXPECT_NEAR(g.f2_end, 8000, 1e-2);
}

TEST(DpoaeGenerator, EndSnapsToWholePointsPerOctave) {
    struct snap_case {
        float begin, end, ppo;
        // Whole steps plus one, as both ends count. 1000 to 3000 Hz is 1.585 octaves, at 2 per
        // octave 3.17 steps, which gives 3 steps and 4 items.
        int32_t items;
        // The end moves to the last whole step, so the 3000 of the second case becomes 1000 *
        // 2^1.5, about 2828.43.
        double end_after;
    } cases[] = {
        {500, 8000, 3, 13, 8000},
        {1000, 3000, 2, 4, 1000 * std::pow(2.0, 3 / 2.0)},   // 3.17 points round to 3
        {8000, 500, 3, 13, 500},                               // downwards
        {1000, 1000, 0.2f, 1, 1000},                           // below 1 point: 1
    };
    for (const snap_case& c : cases) {
        dp_generator g;
        g.f2_begin = c.begin;
        g.f2_end = c.end;
        g.points_per_octave = c.ppo;
        // The call also rewrites the end field of g, which is why each case builds its own
        // generator.
        EXPECT_EQ(snap_whole_octave_points(&g), c.items);
        EXPECT_NEAR(g.f2_end, c.end_after, 1e-2);
    }
}

TEST(DpoaeGenerator, StepsOntoTheSameBinGiveOneCondition) {
    // A coarse grid (62.5 Hz): 12 points per octave from 500 to 1000 Hz hit
    // several bins twice.
    const dpoae_state st = grid_state(1000, 16);
    dp_generator g;
    g.f2_begin = 500;
    g.f2_end = 1000;
    g.points_per_octave = 12;
    // With ratio 1 F1 equals F2, so two steps on the same F2 bin agree in F1 as well and are true
    // duplicates.
    g.ratio = 1.0f;
    condition_list list;
    const int n = generate_conditions(&g, st, &list);
    // Independently: consecutive distinct grid values of 500 * 2^(i/12).
    int expected = 0;
    // No grid value is negative, so the first one is counted. Comparing with the previous value is
    // enough because the frequencies rise: the 13 steps fall on bins 8 to 16, which leaves 9
    // conditions.
    double last = -1;
    for (int i = 0; i <= 12; ++i) {
        const double f = grid(500 * std::pow(2.0, i / 12.0), 62.5);
        if (f != last) ++expected;
        last = f;
    }
    EXPECT_EQ(n, expected);
    EXPECT_LT(n, 13);
    // The item count is the number left after merging, not the 13 steps asked for.
    EXPECT_EQ(g.items, n);
    for (size_t i = 1; i < list.items.size(); ++i) EXPECT_NE(list.items[i].f2, list.items[i - 1].f2);
}

TEST(DpoaeGenerator, F1Form) {
    struct f1_case {
        const char* what;
        int32_t rate, npts;
        // The first row's step of 1 Hz becomes 15.625 Hz, and 1000 / 15.625 = 64 steps give 65
        // conditions. In the last row 9000 is cut to 4000, which from 500 already passes the end
        // at 3000, so the start alone remains.
        float begin, end, step;
        int expected;
        // In the third row a bin is 1000 / 4096 = 0.244 Hz. 100 falls on bin 410 (100.0977) and
        // 101 on bin 414 (101.0742), hence 5 conditions; a bin computed in whole numbers would be
        // 0.
        float first, last;
    } cases[] = {
        {"downwards; a step below one bin becomes one bin", 32000, 2048, 2000, 1000, 1, 65, 2000, 1000},
        {"upwards in whole steps", 32000, 2048, 1000, 1500, 125, 5, 1000, 1500},
        {"rate below the buffer size: one bin is a real number", 1000, 4096, 100, 101, 0, 5, 100.0977f,
         101.0742f},
        {"a step beyond half the rate is limited to it", 8000, 256, 500, 3000, 9000, 1, 500, 500},
    };
    for (const f1_case& c : cases) {
        SCOPED_TRACE(c.what);
        dpoae_state st = grid_state(c.rate, c.npts);
        st.abscissa.index = ABSCISSA_F1;
        dp_generator g;
        g.f1_begin = c.begin;
        g.f1_end = c.end;
        g.f1_step = c.step;
        // F2 stays fixed in this form while F1 moves; the loop below checks it in each condition.
        g.f2_begin = 3000;
        condition_list list;
        // Stops the test on a wrong count, so front() and back() are not called on an empty list.
        ASSERT_EQ(generate_conditions(&g, st, &list), c.expected);
        EXPECT_NEAR(list.items.front().f1, c.first, 1e-3);
        EXPECT_NEAR(list.items.back().f1, c.last, 1e-3);
        for (const dp_condition& k : list.items) {
            EXPECT_NEAR(k.f2, grid(3000, double(c.rate) / c.npts), 1e-3);
            EXPECT_TRUE(std::isfinite(k.f1));
        }
    }
}

TEST(DpoaeGenerator, LevelAndTrialForms) {
    dpoae_state st = grid_state();
    st.abscissa.index = ABSCISSA_L2;
    dp_generator g;
    g.f2_begin = 4000;
    g.ratio = 1.25f;
    g.l1_begin = 60;
    g.l1_end = 30;
    g.l2_begin = 50;
    g.l2_end = 20;
    // Three conditions make two equal steps: (30 - 60) / 2 = -15 dB for L1 and the same for L2.
    // Both levels move although the abscissa is L2.
    g.conditions = 3;
    condition_list list;
    ASSERT_EQ(generate_conditions(&g, st, &list), 3);
    const float l1[] = {60, 45, 30}, l2[] = {50, 35, 20};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.items[i].l1, l1[i]);
        EXPECT_EQ(list.items[i].l2, l2[i]);
        EXPECT_EQ(list.items[i].f2, 4000);
        // 4000 / 1.25 = 3200 is 204.8 bins and snaps to bin 205, which is 3203.125 Hz.
        EXPECT_EQ(list.items[i].f1, 3203.125f);
        // The time is not stepped in a level form; every condition takes the begin value.
        EXPECT_EQ(list.items[i].t, g.t_begin);
    }

    st.abscissa.index = ABSCISSA_TRIAL;
    dp_generator t;
    t.f2_begin = t.f2_end = 2000;
    t.ratio = 1.2f;
    t.l1_begin = t.l1_end = 65;
    t.l2_begin = t.l2_end = 55;
    t.t_begin = 1;
    t.t_end = 16;
    t.conditions = 5;
    condition_list trial;
    ASSERT_EQ(generate_conditions(&t, st, &trial), 5);
    // Times go up by a constant factor, not a constant difference: 16 / 1 over four steps is a
    // factor of 2 each.
    const float times[] = {1, 2, 4, 8, 16};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(trial.items[i].t, times[i], 1e-4);
}

TEST(DpoaeGenerator, FdForm) {
    dpoae_state st = grid_state();
    st.abscissa.index = ABSCISSA_FD;
    const double w = 32000.0 / 2048;

    // Stop ratio 1 or more: no list.
    dp_generator none;
    none.fd_stop_ratio = 1.0f;
    condition_list empty;
    EXPECT_EQ(generate_conditions(&none, st, &empty), 0);
    EXPECT_TRUE(empty.items.empty());

    dp_generator g;
    g.f2_begin = 1000;
    g.f2_end = 4000;
    g.points_per_octave = 1;
    g.f1_points = 4;
    g.fd_start_ratio = 0.9f;
    g.fd_stop_ratio = 0.5f;
    condition_list list;
    // F2 takes the values 1000, 2000 and 4000, with four F1 points each.
    ASSERT_EQ(generate_conditions(&g, st, &list), 12);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const double f2 = 1000 * std::pow(2.0, k);
        // Conditions are stored group by group, so group k begins at index 4k, and its first
        // condition carries the mark.
        const dp_condition* c = &list.items[size_t(4 * k)];
        EXPECT_EQ(c[0].group_start, 1);
        EXPECT_EQ(c[1].group_start, 0);
        // 2F1 - F2: F1 from (0.9 + 1)/2 F2 to the bin nearest (0.5 + 1)/2 F2.
        EXPECT_NEAR(c[0].f1, grid(0.95 * f2, w), 1e-3);
        // For F2 = 1000 the start 950 is 60.8 bins and snaps to 953.125, while the end 750 is
        // exactly bin 48.
        EXPECT_NEAR(c[3].f1, grid(0.75 * f2, w), 1e-3);
        // 1000, 2000 and 4000 are bins 64, 128 and 256, so F2 is compared without snapping.
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(c[j].f2, f2, 1e-3);
    }

    // An F2 one bin or less has no F1 below it: that F2 is left out, and no
    // condition is anything but finite.
    dp_generator low;
    // The F2 steps are 10, 20, 40, 80 and 160 Hz. The first two both snap to bin 1, at 15.625 Hz,
    // which leaves no positive bin below for F1.
    low.f2_begin = 10;
    low.f2_end = 160;
    low.points_per_octave = 1;
    low.f1_points = 3;
    condition_list some;
    const int n = generate_conditions(&low, st, &some);
    EXPECT_GT(n, 0);
    for (const dp_condition& c : some.items) {
        EXPECT_TRUE(std::isfinite(c.f1) && c.f1 > 0);
        // 16 lies just above bin 1, so this fails if an F2 on that bin gets through.
        EXPECT_GT(c.f2, 16);
    }
}

TEST(DpoaeGenerator, PositiveValuesAndSummary) {
    dp_generator g;
    // A NaN compares false with everything, so a plain test for "zero or less" would not catch it.
    // It has to come out as 1 like the other values that are not positive.
    g.ratio = std::nanf("");
    g.f2_begin = -5;
    g.t_begin = 0;
    g.conditions = -2;
    g.repeat = 0;
    generator_fix_positive(&g);
    EXPECT_EQ(g.ratio, 1);
    EXPECT_EQ(g.f2_begin, 1);
    EXPECT_EQ(g.t_begin, 1);
    EXPECT_EQ(g.conditions, 1);
    EXPECT_EQ(g.repeat, 1);

    dpoae_state st = grid_state();
    st.abscissa.index = ABSCISSA_L1;
    st.nnsb = 2;
    g.repeat = 3;
    // The item count is an argument and Repeat comes from the generator; the remaining lines come
    // from the state. Each string starts with a blank, which the searches for " Items=" in the
    // dialog tests rely on.
    EXPECT_EQ(generator_summary(g, st, 9),
              (std::vector<std::string>{" Items=9", " Repeat=3", " Abscissa=L1", " DP_freq=2*F1-F2",
                                        " NNSB=2", " Datafmt=Normal", " SaveBin=No"}));
}

TEST(DpoaeGrid, DpFrequenciesAndSets) {
    dpoae_state st = grid_state();
    // Normal and SFOAE always use 2F1 - F2.
    st.dp_freq.index = 3;
    // 2 * 1000 - 1200 = 800, although index 3 asks for 2*F2-F1: the default Normal format
    // overrides the choice.
    EXPECT_EQ(dp_frequency(st, 1000, 1200), 800);
    st.data_format.index = FORMAT_MULTI;
    EXPECT_EQ(dp_frequency(st, 1000, 1200), 1400);
    // The inverse of the line above: F1 = 2 * 1200 - 1400 = 1000.
    EXPECT_EQ(f1_for_dp(st, 1400, 1200), 1000);
    st.dp_freq.index = 1;
    EXPECT_EQ(dp_frequency(st, 1000, 1200), 600);
    // Index 1 is 3*F1-2*F2, so F1 = (600 + 2 * 1200) / 3 = 1000.
    EXPECT_EQ(f1_for_dp(st, 600, 1200), 1000);

    // 32000 / 2048 / 4 = 3.9; the fraction is cut off and one added, which makes 4 sets.
    EXPECT_EQ(dp_sets_target(2, 32000, 2048, 4), int32_t(32000 * 0.5 * 2 / 2048 / 4) + 1);
    // A huge time must stop at the limit and not overflow the integer result. A NaN time or a zero
    // buffer size, below, gives no sets at all.
    EXPECT_EQ(dp_sets_target(1e30, 32000, 2048, 1), DP_MAX_SETS);
    EXPECT_EQ(dp_sets_target(std::nan(""), 32000, 2048, 1), 0);
    EXPECT_EQ(dp_sets_target(2, 32000, 0, 1), 0);
    EXPECT_EQ(snap_to_grid(1210, 32000, 2048), 1203.125f);
    // Without a rate there is no bin width, so the frequency passes through unchanged.
    EXPECT_EQ(snap_to_grid(1210, 0, 2048), 1210.0f);
}

// ---- the dialogs, in-process ----------------------------------------------------------
// A host whose window messages are the characters of `keys`, one per message
// (message boxes wait for real messages); once they are used up the host has
// closed, so a dialog left open unwinds and the test sees `overrun`.
std::vector<int> keys;
// Position of the next key to hand out. It is global and survives from one test to the next, so
// the fixture sets it back.
size_t next_key = 0;
bool overrun = false;

int keys_wait(int) { return 1; }
// Delivers a single character per call, so each dialog gets its keys in the order written. With
// none left it returns -1, as a closed window would, and a dialog that expects more input ends
// instead of hanging the test.
int keys_process() {
    if (next_key >= keys.size()) {
        overrun = true;
        return -1;
    }
    screen_event_char(keys[next_key++]);
    return 0;
}
const screen_host KEYS_HOST = {keys_wait, keys_process, nullptr, nullptr, nullptr};

// The dialogs work on the current directory, the screen and the generator settings, all shared by
// the whole process. The fixture gives each test a fresh temporary directory and fresh globals,
// and puts the old directory back afterwards.
struct dialog_fixture : ::testing::Test {
    char old_cwd[4096] = "";
    temp_dir dir;
    void SetUp() override {
        // Must come before chdir, as TearDown has no other record of where to return.
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        test_support::fresh_screen(&KEYS_HOST);
        next_key = 0;
        overrun = false;
        // The dialogs edit this global generator, so values typed in one test would otherwise be
        // the starting values of the next.
        g_generator = dp_generator{};
    }
    void TearDown() override {
        clear_stop();
        screen_close();
        // The host is detached after the screen has been closed and before the screen state is
        // reset, so closing still happens with a host in place.
        screen_set_host(nullptr);
        g_screen = screen_state{};
        // Runs before the fixture's members are destroyed, so the process has left the temporary
        // directory by the time its object goes.
        EXPECT_EQ(chdir(old_cwd), 0);
    }
};

TEST_F(dialog_fixture, MissingListDeclinedGivesNoConditions) {
    keys = {'n'};
    dpoae_state st = grid_state();
    condition_list list;
    // Declining gives 0 conditions, not the reader's -1 for a missing file.
    EXPECT_EQ(select_condition_list_named("missing.lst", &st, &list), 0);
    EXPECT_FALSE(overrun);
    EXPECT_NE(screen_text_log_find("Parameter list file not found.", 0), 0u);
    EXPECT_NE(screen_text_log_find("Generate a new parameter list ?", 0), 0u);
}

TEST_F(dialog_fixture, PatternPicksAFile) {
    dir.file("a.lst", ";Signal=DPnr1\n1000 800 55 65 2 0 0\n2000 1600 55 65 2 0 0\n");
    dir.file("b.txt", "x\n");
    // Enter takes the entry the picker starts on. b.txt does not match the pattern, so a.lst is
    // the one on offer.
    keys = {KEY_ENTER};
    dpoae_state st = grid_state();
    condition_list list;
    EXPECT_EQ(select_condition_list_named("*.lst", &st, &list), 2);
    EXPECT_FALSE(overrun);
    EXPECT_EQ(list.name, "a.lst");
    // Picking a file also reads its settings into the caller's state.
    EXPECT_EQ(st.signal_mode.index, SIGNAL_DPNR1);
    EXPECT_NE(screen_text_log_find("Select list file and press enter.", 0), 0u);
}

TEST_F(dialog_fixture, GenerateChangeFormAndSave) {
    // No file matches the pattern (a key dismisses the warning): generate.  Display type F2 -> F1 re-opens the F1
    // form; its begin, end and step are typed; the common form closes; the
    // list is saved as "f1.lst".
    // Ctrl-K (11) empties a field from the cursor, which starts at its left.
    keys = {' ', 'y', 'I',
            'B', 11, '1', '0', '0', '0', KEY_ENTER,
            'E', 11, '1', '2', '5', '0', KEY_ENTER,
            'S', 11, '1', '2', '5', KEY_ENTER,
            KEY_ESC, KEY_ESC,
            'y', 'f', '1', '.', 'l', 's', 't', KEY_ENTER};
    dpoae_state st = grid_state();
    condition_list list;
    // The save prompt starts from this shared name. It has to be empty because the keys type
    // "f1.lst" without clearing the field first.
    std::snprintf(file_name, sizeof file_name, "%s", "");
    // 1000 to 1250 Hz in steps of 125, which is exactly 8 bins: 1000, 1125 and 1250.
    EXPECT_EQ(select_condition_list_named("*.lst", &st, &list), 3);
    EXPECT_FALSE(overrun);
    EXPECT_EQ(st.abscissa.index, ABSCISSA_F1);
    EXPECT_EQ(list.name, "f1.lst");
    const std::string text = read_file(dir.file("f1.lst"));
    EXPECT_NE(text.find(";Items=3\n"), std::string::npos) << text;
    EXPECT_NE(text.find(";Abscissa=F1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1250.00"), std::string::npos) << text;
    EXPECT_NE(screen_text_log_find(" Items=3", 0), 0u);
    EXPECT_NE(screen_text_log_find("Do you want to save the parameter list ?", 0), 0u);
}

TEST_F(dialog_fixture, SaveLoopQuestions) {
    dir.file("taken.lst", "keep\n");
    condition_list list;
    list.items.resize(1);
    // Positive frequencies and time make this a condition the reader would accept.
    list.items[0].f1 = list.items[0].f2 = list.items[0].t = 1;
    // Empty name -> message; "taken.lst" -> refuse to overwrite; a name in
    // a missing directory -> cannot open; then "new.lst".
    keys = {KEY_ENTER, ' ',
            't', 'a', 'k', 'e', 'n', '.', 'l', 's', 't', KEY_ENTER, 'n',
            11, 'x', '/', 'y', '.', 'l', 's', 't', KEY_ENTER, ' ',
            11, 'n', 'e', 'w', '.', 'l', 's', 't', KEY_ENTER};
    // A single call covers all four attempts: each refusal leads back to the name prompt. Ctrl-K
    // (11) comes before the later names because the refused name is still in the field.
    EXPECT_EQ(save_condition_list(&list, grid_state()), 1);
    EXPECT_FALSE(overrun);
    // Answering 'n' to the overwrite question must leave the old content untouched.
    EXPECT_EQ(read_file(dir.file("taken.lst")), "keep\n");
    EXPECT_TRUE(test_support::exists(dir.file("new.lst")));
    for (const char* t : {"You must input a valid file name", "already exist.",
                          "Do you want to overwrite it ?", "Sorry, cannot open the file"})
        EXPECT_NE(screen_text_log_find(t, 0), 0u) << t;
}

// ---- File > Create List File through a whole run -------------------------------------------
TEST(DpoaeListRun, CreateListFileFromTheFileMenu) {
    temp_dir dir;
    // The script checks the screen text between key presses, so a dialog that opens out of order
    // fails at that step. The two Esc keys accept the forms as they stand, and the default range
    // of 4 octaves at 3 per octave gives the 13 items.
    const auto r = test_support::run_asobu(dir,
                                           "expect \"File\"\n"
                                           "key F\n"
                                           "key C\n"
                                           "expect \"Display Type =\"\n"
                                           "key Esc\n"
                                           "key Esc\n"
                                           "expect \" Items=13\"\n"
                                           "expect \"Do you want to save the parameter list ?\"\n"
                                           "key y\n"
                                           "expect \"File Name : \"\n"
                                           "text \"run.lst\"\n"
                                           "key Enter\n");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string text = read_file(dir.file("run.lst"));
    // rfind with start position 0 can match at the very beginning or not at all, so this tests
    // what the file starts with.
    EXPECT_EQ(text.rfind(";Items=13\n;Repeat=1\n", 0), 0u) << text;
    // F2 from 8000 down to 500 Hz at 3 per octave.
    EXPECT_NE(text.find("\n8000.00 "), std::string::npos) << text;
    // F2 is the first column, padded to seven characters, hence the blank between the line end and
    // 500.00.
    EXPECT_NE(text.find("\n 500.00 "), std::string::npos) << text;
}

}  // namespace
