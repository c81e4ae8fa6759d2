// Frequency lists: every set and protocol 2 against hand-computed lists,
// the refusals (too many, out of range, unusable settings), and the shuffle.
#include "threshold/freqlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// 32000 Hz / 2048 points: bins of 15.625 Hz.
double bin(double f) { return std::floor(f / 15.625 + 0.5) * 15.625; }

// The power is taken afresh from c for each step and only then rounded to a bin, so rounding
// errors do not build up along the band. Seven steps from 3000 Hz span one and a half octaves: the
// last is 3000 * 2^1.5 = 8485.28 Hz, which rounds to bin 543, 8484.375 Hz.
std::vector<double> quarter_octaves(double c, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; i++) v.push_back(bin(c * std::pow(2.0, i / 4.0)));
    return v;
}

// Settings in list order (no shuffle) changed by `edit`.
template <typename F>
freq_list_params make(F edit) {
    freq_list_params p;
    p.random = false;
    // The edit runs last, so a row states just what differs from the defaults. With random cleared
    // first, the list can be built without a generator, and the callers pass nullptr for it.
    edit(p);
    return p;
}

// The first list is taken by value and extended, so std5 and notch7 stay unchanged and can serve
// several rows.
std::vector<double> cat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FrequencyList, EverySetInOrder) {
    const std::vector<double> std5 = {500, 1000, 2000, 4000, 8000};
    std::vector<double> notch7 = quarter_octaves(3000, 7);  // notch 6000: band from 3000 Hz
    std::vector<double> notch7_hf = notch7;
    // With hfthr the Notch set keeps its length of 7: its two highest steps (7140.625 and 8484.375
    // Hz) give way to 9000 and 10000 Hz. In Std+Notch the two are inserted after the standard five
    // instead, and the notch band stays whole.
    notch7_hf[5] = 9000;
    notch7_hf[6] = 10000;
    // notch 12000: 6000 Hz lowered by quarter octaves to at most 4000 Hz
    const double c12 = 6000 / std::pow(2.0, 0.75);
    struct row {
        const char* name;
        freq_list_params p;
        std::vector<double> list;
        // Expected count of standard frequencies: 5, or 7 with hfthr. It is not the length of the
        // list, since Single returns one frequency and still reports 5.
        int nstd;
    };
    const row rows[] = {
        {"Std+Notch", make([](freq_list_params&) {}), cat(std5, notch7), 5},
        {"Std+Notch hfthr", make([](freq_list_params& p) { p.hfthr = true; }),
         cat(cat(std5, {9000, 10000}), notch7), 7},
        {"Std+Notch notch 12000", make([](freq_list_params& p) { p.notch = 12000; }),
         cat(std5, quarter_octaves(c12, 7)), 5},
        {"Standard", make([](freq_list_params& p) { p.set = FREQ_STANDARD; }), std5, 5},
        {"Standard hfthr", make([](freq_list_params& p) { p.set = FREQ_STANDARD; p.hfthr = true; }),
         cat(std5, {9000, 10000}), 7},
        {"Notch", make([](freq_list_params& p) { p.set = FREQ_NOTCH; }), notch7, 5},
        {"Notch hfthr", make([](freq_list_params& p) { p.set = FREQ_NOTCH; p.hfthr = true; }), notch7_hf, 7},
        {"Single", make([](freq_list_params& p) { p.set = FREQ_SINGLE; p.notch = 5000; }), {5000}, 5},
        {"Wide", make([](freq_list_params& p) { p.set = FREQ_WIDE; }),
         {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000, 9000, 10000, bin(11200)}, 5},
        {"Optional 1000-8000, 2 per octave", make([](freq_list_params& p) {
             // Two per octave is a factor of 2^0.5 per step. From 1000 to the default stop of 8000
             // Hz there are three octaves, so 3 * 2 + 1 = 7 frequencies with both ends included.
             p.set = FREQ_OPTIONAL;
             p.freq_start = 1000;
             p.per_octave = 2;
         }),
         {1000, bin(1414.2136), 2000, bin(2828.4271), 4000, bin(5656.8542), 8000}, 5},
        {"Optional downwards with hfthr", make([](freq_list_params& p) {
             // A start above the stop makes the list run downwards. The two hfthr frequencies
             // still go at the end in rising order, so such a list is not monotonic.
             p.set = FREQ_OPTIONAL;
             p.freq_start = 4000;
             p.freq_stop = 1000;
             p.hfthr = true;
         }),
         {4000, 2000, 1000, 9000, 10000}, 7},
        {"Optional under one step", make([](freq_list_params& p) {
             // 1200 Hz is about 0.26 octave above 1000 Hz, less than one step, so the list holds
             // the start alone and the stop is not added as an end point.
             p.set = FREQ_OPTIONAL;
             p.freq_start = 1000;
             p.freq_stop = 1200;
         }),
         {1000}, 5},
        {"Protocol 2, F2,F1,Fd", make([](freq_list_params& p) { p.protocol = 2; }),
         {1000, bin(1000 / 1.2), 2 * bin(1000 / 1.2) - 1000}, 5},
        {"Protocol 2, Fd", make([](freq_list_params& p) {
             // Fd is 2 * F1 - F2 with F1 already rounded to its bin. Here 4000 / 1.2 = 3333.33
             // rounds to 3328.125 Hz, so Fd is 2656.25 Hz and falls on a bin itself. Computing Fd
             // from the unrounded F1 would give 2666.67 Hz.
             p.protocol = 2;
             p.f2set = F2SET_FD;
             p.f2 = 4000;
         }),
         {2 * bin(4000 / 1.2) - 4000}, 5},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        std::vector<double> out;
        int nstd = 0;
        ASSERT_EQ(build_frequency_list(c.p, nullptr, &out, &nstd), FREQ_OK);
        // The sizes must agree before the loop below indexes both lists by the same i.
        ASSERT_EQ(out.size(), c.list.size());
        for (size_t i = 0; i < out.size(); i++) EXPECT_NEAR(out[i], c.list[i], 1e-9) << "position " << i;
        EXPECT_EQ(nstd, c.nstd);
    }
}

// Two kinds of refusal are told apart here. Settings that cannot be computed with, such as a zero
// rate, ratio or per_octave, give FREQ_ERR_SETTING. A frequency that is not finite, rounds down to
// nothing or reaches half the rate gives FREQ_ERR_RANGE.
TEST(FrequencyList, Refusals) {
    struct row {
        const char* name;
        freq_list_params p;
        int status;
    };
    const row rows[] = {
        {"Optional, 65 frequencies", make([](freq_list_params& p) {
             p.set = FREQ_OPTIONAL;
             p.freq_start = 100;
             p.freq_stop = 12800;  // 7 octaves
             p.per_octave = 10;    // 71 frequencies
         }),
         FREQ_ERR_TOO_MANY},
        {"Optional, 64 with hfthr", make([](freq_list_params& p) {
             // 7 * 9 + 1 = 64 frequencies, and the two of hfthr make 66 in the finished list.
             p.set = FREQ_OPTIONAL;
             p.freq_start = 100;
             p.freq_stop = 12800;
             p.per_octave = 9;  // 64 frequencies + 2
             p.hfthr = true;
         }),
         FREQ_ERR_TOO_MANY},
        {"infinite notch", make([](freq_list_params& p) { p.notch = INFINITY; }), FREQ_ERR_RANGE},
        {"NaN notch", make([](freq_list_params& p) { p.notch = NAN; }), FREQ_ERR_RANGE},
        {"notch 0", make([](freq_list_params& p) { p.set = FREQ_SINGLE; p.notch = 0; }), FREQ_ERR_RANGE},
        {"notch below one bin", make([](freq_list_params& p) { p.set = FREQ_SINGLE; p.notch = 5; }),
         FREQ_ERR_RANGE},
        {"notch at half the rate", make([](freq_list_params& p) { p.set = FREQ_SINGLE; p.notch = 16000; }),
         FREQ_ERR_RANGE},
        {"Wide at 16000 Hz", make([](freq_list_params& p) {
             // 1024 points at 16000 Hz keep the bins at 15.625 Hz, so only the upper limit
             // changes: half the rate is now 8000 Hz, which the Wide set reaches and passes.
             p.set = FREQ_WIDE;
             p.rate = 16000;
             p.size = 1024;
         }),
         FREQ_ERR_RANGE},
        {"Optional above half the rate", make([](freq_list_params& p) {
             p.set = FREQ_OPTIONAL;
             p.freq_stop = 20000;
         }),
         FREQ_ERR_RANGE},
        {"ratio 2: Fd = 0", make([](freq_list_params& p) { p.protocol = 2; p.ratio = 2; }), FREQ_ERR_RANGE},
        {"ratio 0", make([](freq_list_params& p) { p.protocol = 2; p.ratio = 0; }), FREQ_ERR_SETTING},
        {"rate 0", make([](freq_list_params& p) { p.rate = 0; }), FREQ_ERR_SETTING},
        {"Per_octave 0", make([](freq_list_params& p) { p.set = FREQ_OPTIONAL; p.per_octave = 0; }),
         FREQ_ERR_SETTING},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        // The list starts with two entries so that the check for an empty one shows that a refusal
        // clears it, not merely that nothing was added.
        std::vector<double> out = {1, 2};
        int nstd = 0;
        std::string message;
        EXPECT_EQ(build_frequency_list(c.p, nullptr, &out, &nstd, &message), c.status);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(message.empty());
    }
}

// The shuffle permutes the list (every frequency once) and depends only on
// the seed.
TEST(FrequencyList, ShuffleIsASeededPermutation) {
    freq_list_params p;
    p.set = FREQ_WIDE;
    std::vector<double> ordered, a, b, c;
    int nstd;
    p.random = false;
    ASSERT_EQ(build_frequency_list(p, nullptr, &ordered, &nstd), FREQ_OK);
    p.random = true;
    hear_rng g1, g2, g3;
    // g1 and g2 share a seed but are separate generators, so each list is shuffled from the start
    // of the same sequence.
    rng_seed(&g1, 5);
    rng_seed(&g2, 5);
    rng_seed(&g3, 6);
    ASSERT_EQ(build_frequency_list(p, &g1, &a, &nstd), FREQ_OK);
    ASSERT_EQ(build_frequency_list(p, &g2, &b, &nstd), FREQ_OK);
    ASSERT_EQ(build_frequency_list(p, &g3, &c, &nstd), FREQ_OK);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, ordered);
    EXPECT_NE(a, c);
    // Sorting destroys the shuffled order, so it has to follow the comparisons above. Equality
    // with the ordered list then proves that none of the 14 frequencies was lost or doubled.
    std::sort(a.begin(), a.end());
    EXPECT_EQ(a, ordered);  // Wide is listed in ascending order
}

}  // namespace
