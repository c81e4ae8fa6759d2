// The engine's response filters: what set_response_filters hands over.
#include "engine/engine.h"
#include "signal/filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the filter coefficients handed over for each channel by giving set_response_filters_to a
// recording callback in place of the engine. capture copies what it receives into got, which is
// reset for each row, and the test compares that with coefficients it designs itself. A last test
// goes through set_response_filters to the engine and looks only at the status.
struct handed {
    int calls = 0;
    int order[2] = {-1, -1};
    std::vector<float> a[2], b[2];
} got;

int capture(const float* const a[2], const float* const b[2], const int order[2])
{
    ++got.calls;
    for (int c = 0; c < 2; ++c) {
        got.order[c] = order[c];
        got.a[c].clear();
        got.b[c].clear();
        // A filter of order n has n + 1 coefficients in a and in b, so order 3 copies 4 of each;
        // order 0 must come with null pointers.
        if (order[c] > 0) {
            got.a[c].assign(a[c], a[c] + order[c] + 1);
            got.b[c].assign(b[c], b[c] + order[c] + 1);
        } else {
            EXPECT_EQ(a[c], nullptr);
            EXPECT_EQ(b[c], nullptr);
        }
    }
    // An arbitrary value that the caller must pass back unchanged.
    return 42;
}

TEST(ResponseFilters, HighPassPerChannelAsDesigned)
{
    struct row {
        int design, order;
        float f0, f1;
        double rate;
        int want0, want1;
    };
    // A zero cutoff turns off just its own channel, while design 2, rate 0 or order 0 leaves both
    // channels at order 0; the callback still runs once.
    for (row r : {row{1, 3, 300.0f, 0.0f, 48000, 3, 0}, row{0, 2, 0.0f, 150.0f, 44100, 0, 2},
                  row{1, 3, 300.0f, 500.0f, 96000, 3, 3}, row{2, 3, 300.0f, 500.0f, 48000, 0, 0},
                  row{1, 3, 300.0f, 500.0f, 0, 0, 0}, row{1, 0, 300.0f, 500.0f, 48000, 0, 0},
                  row{1, 3, 30.0f, 500.0f, 48000, 0, 3}}) {  // 30 Hz / 48 kHz is below the Bessel limit
        SCOPED_TRACE(testing::Message() << "design " << r.design << " order " << r.order << " " << r.f0 << "/"
                                        << r.f1 << " Hz at " << r.rate);
        got = handed{};
        const float cutoffs[2] = {r.f0, r.f1};
        EXPECT_EQ(set_response_filters_to(capture, r.design, r.order, cutoffs, r.rate), 42);
        EXPECT_EQ(got.calls, 1);
        const int want[2] = {r.want0, r.want1};
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(got.order[c], want[c]) << "channel " << c;
            if (want[c] == 0) continue;
            std::vector<float> b(r.order + 1), a(r.order + 1);
            // Cutoffs are fractions of the sampling rate: 300 Hz at 48 kHz is 0.00625.
            filter_cutoffs fc{double(cutoffs[c]) / r.rate, 0};
            if (r.design == DESIGN_BESSEL) ASSERT_EQ(design_bessel(fc, b.data(), a.data(), r.order, FILTER_HIGHPASS), r.order);
            else ASSERT_EQ(design_butterworth(fc, b.data(), a.data(), r.order, FILTER_HIGHPASS), r.order);
            EXPECT_EQ(got.a[c], a);
            EXPECT_EQ(got.b[c], b);
        }
    }
}

TEST(ResponseFilters, ReachTheEngine)
{
    const float cutoffs[2] = {300.0f, 0.0f};
    EXPECT_EQ(set_response_filters(DESIGN_BESSEL, 3, cutoffs, 48000), DSP_OK);
    // An order the engine cannot take is refused by it and reported.
    EXPECT_EQ(set_response_filters(DESIGN_BUTTERWORTH, DSP_MAX_FILTER_ORDER + 1, cutoffs, 4.0f * 300), DSP_BAD_ARGUMENT);
}

}  // namespace
