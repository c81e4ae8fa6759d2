// The acquisition engine's per-channel response filters (always high-pass).
#include "engine/engine.h"
#include "signal/filter.h"

#include <vector>

// Designs up to two high-pass filters and passes them to a sink in one call. A channel whose
// cutoff, rate, order or design does not qualify keeps order 0 and null arrays, yet the sink is
// still called, so two empty channels are handed over as well. The coefficient vectors are local,
// so the pointers are valid only until the sink returns.
int set_response_filters_to(filter_sink sink, int design, int order, const float cutoffs[2], double rate)
{
    std::vector<float> a[2], b[2];
    const float* as[2] = {nullptr, nullptr};
    const float* bs[2] = {nullptr, nullptr};
    int orders[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        if (!cutoffs || !(cutoffs[c] > 0) || !(rate > 0) || order <= 0) continue;
        if (design != DESIGN_BUTTERWORTH && design != DESIGN_BESSEL) continue;
        // A high-pass has N = order, hence order + 1 coefficients.
        a[c].assign(std::size_t(order) + 1, 0.0f);
        b[c].assign(std::size_t(order) + 1, 0.0f);
        filter_cutoffs fc;
        fc.x1 = double(cutoffs[c]) / rate;
        int got = design == DESIGN_BUTTERWORTH ? design_butterworth(fc, b[c].data(), a[c].data(), order, FILTER_HIGHPASS)
                                               : design_bessel(fc, b[c].data(), a[c].data(), order, FILTER_HIGHPASS);
        if (got > 0) {
            orders[c] = got;
            as[c] = a[c].data();
            bs[c] = b[c].data();
        }
    }
    return sink(as, bs, orders);
}

int set_response_filters(int design, int order, const float cutoffs[2], double rate)
{
    return set_response_filters_to(dsp_set_filters, design, order, cutoffs, rate);
}
