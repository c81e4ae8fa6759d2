// DP level and noise on synthetic sums and spectra: a tone built for a level
// reads that level, the noise side-bin rule for NNSB 0, negative and
// positive, the reduction modes against an offset and a linear trend, the
// edge cases (bin 0, no side bins, F1 = F2), Rep, the analysed frequencies
// of every format and the level lines.
#include "oae/dpoae/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "caldata/mic_transfer.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr float ADSN = 3153611.6f;  // (2^23 - 1) / 2.66 V
constexpr float MPSN = 0.05f;       // V/Pa
constexpr int32_t RATE = 32000, NPTS = 2048, SWEEPS = 4, SETS = 3;

struct tone {
    int bin;
    double db;        // level, dB SPL
    double phase_deg;
};

// A sum of `sets` x `sweeps` sweeps holding the tones (bins of NPTS).
std::vector<int32_t> sum_of(const std::vector<tone>& tones) {
    std::vector<int32_t> s(NPTS);
    for (int i = 0; i < NPTS; ++i) {
        double v = 0;
        for (const tone& t : tones) {
            const double peak_pa = std::sqrt(2.0) * 2e-5 * std::pow(10.0, t.db / 20);
            v += peak_pa * MPSN * ADSN * std::cos(2 * PI * t.bin * i / NPTS + t.phase_deg * PI / 180);
        }
        s[size_t(i)] = int32_t(std::lround(v * SWEEPS * SETS));
    }
    return s;
}

double bin_hz(int k) { return double(k) * RATE / NPTS; }

class DpoaeAnalysis : public ::testing::Test {
protected:
    void SetUp() override { g_mic = mic_transfer{}; }  // the constant sensitivity
    dp_spectra s;
    void transform(const std::vector<tone>& a, const std::vector<tone>& b) {
        const auto sa = sum_of(a), sb = sum_of(b);
        ASSERT_EQ(compute_spectra(&s, sa, sb, SETS, SWEEPS, RATE, ADSN, MPSN, true), size_t(NPTS));
    }
};

TEST_F(DpoaeAnalysis, ToneReadsItsLevelAndPhase) {
    transform({{100, 65.0, 30}}, {{100, 65.0, 30}});
    const dp_measure m = measure_frequency(s, 0, SIGNAL_DP_PLUS, 0, bin_hz(100), 0);
    EXPECT_NEAR(m.level, 65.0, 0.01);
    EXPECT_NEAR(m.phase, 30.0, 0.05);
    EXPECT_EQ(m.noise, DP_FLOOR_DB);  // A = B: nothing in the difference
    // The sum spectrum's power at the bin is the same level.
    EXPECT_NEAR(10 * std::log10(s.power[100]), 65.0, 0.01);
}

TEST_F(DpoaeAnalysis, NoiseSideBins) {
    // A and B differ by tones of known levels around bin 200 (difference
    // spectrum) and carry others in both (sum spectrum).
    const std::vector<tone> common = {{200, 40, 0}, {201, 20, 0}, {202, 30, 0}, {203, 25, 0},
                                      {199, 22, 0}, {198, 31, 0}, {197, 24, 0}};
    std::vector<tone> a = common, b = common;
    a.push_back({200, 10, 0});   // (A - B)/2 at 200: half a 10 dB tone
    a.push_back({199, 16, 0});
    a.push_back({201, 16, 0});
    transform(a, b);
    auto lin = [](double db) { return std::pow(10.0, db / 10); };
    struct noise_case {
        const char* what;
        int nnsb;
        double spacing;
        double expected_db;
    } cases[] = {
        {"NNSB 0: the difference spectrum at the centre alone", 0, bin_hz(2),
         10 * std::log10(lin(10 - 6.0206))},
        {"NNSB -1: mean difference power over 3 bins", -1, bin_hz(2),
         10 * std::log10((lin(10 - 6.0206) + 2 * lin(16 - 6.0206)) / 3)},
        {"NNSB 3, spacing 2 bins: offsets +-1 and +-3 of the sum spectrum", 3, bin_hz(2),
         10 * std::log10((lin(20) + lin(22) + lin(25) + lin(24)) / 4)},
    };
    for (const noise_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The +-1 tones of A alone shift the sum spectrum there: take the
        // sum-spectrum values as measured (they are exactly the mean of A and B).
        double expected = c.expected_db;
        if (c.nnsb == 3) {
            double p = 0;
            for (int k : {197, 199, 201, 203}) p += s.power[size_t(k)];
            expected = 10 * std::log10(p / 4);
            // Independently of the analysis: the tones that were put there.
            EXPECT_NEAR(10 * std::log10(s.power[203]), 25, 0.01);
            EXPECT_NEAR(10 * std::log10(s.power[197]), 24, 0.01);
        }
        const dp_measure m = measure_frequency(s, c.nnsb, SIGNAL_DP_PLUS, 0, bin_hz(200), c.spacing);
        EXPECT_NEAR(m.noise, expected, 0.02);
    }
}

// Fills A and B directly around bin k0 (the reduction tests work on bins).
void fill(dp_spectra* s, int k0, int h, const std::vector<std::complex<double>>& a,
          const std::vector<std::complex<double>>& b) {
    s->n = NPTS;
    s->rate = RATE;
    s->adsn = ADSN;
    s->mpsn = MPSN;
    s->a.x.assign(NPTS + 2, 0.0f);
    s->b.x.assign(NPTS + 2, 0.0f);
    for (int j = 0; j <= 2 * h; ++j) {
        const size_t k = size_t(k0 - h + j);
        s->a.x[2 * k] = float(a[size_t(j)].real());
        s->a.x[2 * k + 1] = float(a[size_t(j)].imag());
        s->b.x[2 * k] = float(b[size_t(j)].real());
        s->b.x[2 * k + 1] = float(b[size_t(j)].imag());
    }
}

// The level of a centre value x (counts, unscaled FFT) at bin k.
double level_of(std::complex<double> x, int k) {
    const double w = spectrum_weight(bin_hz(k), NPTS, ADSN, MPSN, nullptr);
    return 10 * std::log10(std::norm(x) / w);
}

TEST_F(DpoaeAnalysis, ReductionModes) {
    const int k0 = 300, h = 3;
    const std::complex<double> dp(4e5, -2e5);
    // DPnr1: a common offset on every bin is removed, the centre keeps the DP.
    {
        std::vector<std::complex<double>> a(7, {3e5, 1e5}), b(7, {3e5, 1e5});
        a[3] += dp;
        b[3] += dp;
        fill(&s, k0, h, a, b);
        const dp_measure plain = measure_frequency(s, -h, SIGNAL_DP_PLUS, 0, bin_hz(k0), 0);
        const dp_measure nr1 = measure_frequency(s, -h, SIGNAL_DPNR1, 0, bin_hz(k0), 0);
        EXPECT_NEAR(plain.level, level_of(dp + std::complex<double>(3e5, 1e5), k0), 0.01);
        EXPECT_NEAR(nr1.level, level_of(dp, k0), 0.01);
    }
    // DPnr2: a straight line over the bins is removed.
    {
        std::vector<std::complex<double>> a(7), b(7);
        for (int j = 0; j < 7; ++j) {
            a[size_t(j)] = b[size_t(j)] = {1e5 + 5e4 * j, -2e5 + 3e4 * j};
        }
        a[3] += dp;
        b[3] += dp;
        fill(&s, k0, h, a, b);
        const dp_measure nr1 = measure_frequency(s, -h, SIGNAL_DPNR1, 0, bin_hz(k0), 0);
        const dp_measure nr2 = measure_frequency(s, -h, SIGNAL_DPNR2, 0, bin_hz(k0), 0);
        const dp_measure plain = measure_frequency(s, -h, SIGNAL_DP_PLUS, 0, bin_hz(k0), 0);
        EXPECT_NEAR(nr2.level, level_of(dp, k0), 0.01);
        EXPECT_GT(std::fabs(plain.level - level_of(dp, k0)), 0.1);
        EXPECT_TRUE(std::isfinite(nr1.level));
    }
    // Noise floor factor m: DPnr1 with h = 2 divides by 1 - 0.5/2 (+1.25 dB).
    {
        std::vector<std::complex<double>> a(5), b(5);
        for (int j = 0; j < 5; ++j) a[size_t(j)] = {1e5 * (j % 2 ? 1 : -1), 0};
        fill(&s, k0, 2, a, b);
        const dp_measure p = measure_frequency(s, -2, SIGNAL_DP_PLUS, 0, bin_hz(k0), 0);
        const dp_measure r = measure_frequency(s, -2, SIGNAL_DPNR1, 0.0001, bin_hz(k0), 0);
        EXPECT_NEAR(r.noise - p.noise, -10 * std::log10(0.75), 0.01);
    }
}

TEST_F(DpoaeAnalysis, EdgeCasesNeverFail) {
    transform({{100, 65, 0}, {101, 40, 0}, {99, 41, 0}}, {{100, 65, 0}, {101, 40, 0}, {99, 41, 0}});
    // F1 = F2 (spacing 0 bins) with NNSB 2: only the centre is left out.
    const dp_measure sf = measure_frequency(s, 2, SIGNAL_DP_PLUS, 0, bin_hz(100), 0);
    EXPECT_NEAR(sf.level, 65, 0.01);
    // Side bins +-1 (40 and 41 dB) and +-2 (silent), none excluded.
    EXPECT_NEAR(sf.noise, 10 * std::log10((1e4 + std::pow(10.0, 4.1)) / 4), 0.02);
    const dp_measure sf1 = measure_frequency(s, 2, SIGNAL_DPNR1, 0, bin_hz(100), 0);
    EXPECT_TRUE(std::isfinite(sf1.level) && std::isfinite(sf1.noise));
    // Spacing one bin with NNSB 1: every side bin is excluded; no reduction,
    // the noise is the floor.
    const dp_measure none = measure_frequency(s, 1, SIGNAL_DPNR1, 0, bin_hz(100), bin_hz(1));
    EXPECT_NEAR(none.level, 65, 0.01);
    EXPECT_EQ(none.noise, DP_FLOOR_DB);
    // Bin 0, beyond n/2, not positive, NaN.
    for (double f : {1.0, double(RATE) * 0.75, -5.0, std::nan("")}) {
        const dp_measure m = measure_frequency(s, -2, SIGNAL_DPNR2, 0, f, 100);
        EXPECT_EQ(m.level, DP_FLOOR_DB) << f;
        EXPECT_EQ(m.phase, 0) << f;
    }
    // Silent side bins with DPnr2: no 0/0.
    transform({{100, 65, 0}}, {{100, 65, 0}});
    const dp_measure q = measure_frequency(s, -4, SIGNAL_DPNR2, 0, bin_hz(100), 0);
    EXPECT_NEAR(q.level, 65, 0.01);
    EXPECT_EQ(q.noise, DP_FLOOR_DB);
}

TEST_F(DpoaeAnalysis, RepAndNoiseFloorCheck) {
    transform({{100, 60, 0}}, {{100, 60, 0}});
    EXPECT_NEAR(rep_at(s, bin_hz(100)), 100, 1e-6);
    transform({{100, 60, 0}}, {{100, 60, 180}});
    EXPECT_NEAR(rep_at(s, bin_hz(100)), 100, 1e-3);
    transform({{100, 60, 0}}, {{100, 60, 90}});
    EXPECT_NEAR(rep_at(s, bin_hz(100)), 0, 0.01);
    EXPECT_EQ(rep_at(s, bin_hz(300)), 0);       // silent bin: 0, not NaN
    EXPECT_EQ(rep_at(s, double(RATE)), 0);      // beyond n/2

    // Side bins where A and B differ strongly: rejected at 9 dB separation.
    // (|A - B| / |A + B| = 540 / 92: 15.4 dB).
    transform({{100, 60, 0}, {101, 50, 0}, {99, 50, 0}}, {{100, 60, 0}, {101, 47, 180}, {99, 47, 180}});
    EXPECT_EQ(noise_floor_check(s, 1, bin_hz(100), bin_hz(5), 9), 1);
    EXPECT_EQ(noise_floor_check(s, 1, bin_hz(100), bin_hz(5), 16), 0);
    // In phase: -5.7 dB, kept.
    transform({{100, 60, 0}, {101, 50, 0}, {99, 50, 0}}, {{100, 60, 0}, {101, 40, 0}, {99, 40, 0}});
    EXPECT_EQ(noise_floor_check(s, 1, bin_hz(100), bin_hz(5), 9), 0);
    // A = B: the noise is below the floor, nothing to compare.
    transform({{100, 60, 0}, {101, 50, 0}, {99, 50, 0}}, {{100, 60, 0}, {101, 50, 0}, {99, 50, 0}});
    EXPECT_EQ(noise_floor_check(s, 1, bin_hz(100), bin_hz(5), 0), 0);
    EXPECT_EQ(noise_floor_check(s, 0, bin_hz(100), bin_hz(5), 9), 0);
    EXPECT_EQ(noise_floor_check(s, 2, bin_hz(100), 0, 9), 0);  // spacing 0: no division
}

TEST_F(DpoaeAnalysis, AnalysedFrequenciesOfEveryFormat) {
    dpoae_state st = dpoae_state_defaults();
    st.rate = RATE;
    st.npts = NPTS;
    dp_condition c;
    c.f1 = 1000;
    c.f2 = 1200;
    c.f3 = 1500;
    c.f4 = 700;
    struct format_case {
        int format, octave, dp;
        std::vector<double> f;
        int interest;
    } cases[] = {
        {FORMAT_NORMAL, 2, 3, {800}, 0},
        {FORMAT_HIGH_ORDER, 0, 3, {800, 600, 400, 200, 200}, 3},
        {FORMAT_EXTENDED, 0, 1, {800, 600, 400, 1400, 200}, 1},
        {FORMAT_EXTENDED, 2, 0,
         {800, 600, 400, 1400, 200, 2400, 2000, 1600, 4800, 4000, 3200}, 0},
        {FORMAT_MULTI, 1, 4, {800, 600, 400, 1400, 200, 500, 2000, 1300, 400}, 4},
    };
    for (const format_case& k : cases) {
        st.data_format.index = k.format;
        st.dp_octave.index = k.octave;
        st.dp_freq.index = k.dp;
        const dp_frequencies fr = analysed_frequencies(c, st);
        EXPECT_EQ(fr.f, k.f) << k.format;
        EXPECT_EQ(fr.interest, k.interest) << k.format;
        EXPECT_EQ(fr.names.size(), fr.f.size());
        EXPECT_EQ(int(fr.f.size()), analysed_count(k.format, k.octave));
    }
    st.data_format.index = FORMAT_SFOAE;
    st.mod_cycles = 4;
    const dp_frequencies sf = analysed_frequencies(c, st);
    const double fm = 4.0 * RATE / NPTS;
    EXPECT_EQ(sf.f, (std::vector<double>{1200 - fm, 1200 + fm, 1000 - fm, 1000 + fm}));
    EXPECT_STREQ(sf.names[0], "F2-Fm    ");
}

TEST_F(DpoaeAnalysis, ConditionAndLevelLines) {
    dpoae_state st = dpoae_state_defaults();
    st.rate = RATE;
    st.npts = NPTS;
    st.nnsb = -2;
    dp_condition c;
    c.f1 = float(bin_hz(100));
    c.f2 = float(bin_hz(120));
    const auto a = sum_of({{100, 65, 0}, {120, 55, 0}, {80, 5, 10}});
    auto b = sum_of({{100, 65, 0}, {120, 55, 0}, {80, 5, 10}});
    dp_condition_result r;
    ASSERT_EQ(measure_condition(&s, a, b, SETS, SWEEPS, RATE, ADSN, MPSN, c, st, &r), 0);
    ASSERT_EQ(r.dps.size(), 1u);
    EXPECT_NEAR(r.dps[0].level, 5, 0.05);
    EXPECT_NEAR(r.primaries[0].level, 65, 0.01);
    EXPECT_NEAR(r.primaries[1].level, 55, 0.01);
    EXPECT_EQ(r.primaries[2].level, DP_FLOOR_DB);  // F3 = 0
    EXPECT_NEAR(r.rep, 100, 1e-3);
    const std::vector<std::string> lines = level_lines(r, c, st);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Fd = 2*F1-F2 = 1250 Hz    ");
    EXPECT_EQ(lines[1], "        1     2     dp  ");
    EXPECT_EQ(lines[2], "A+B:  65.0  55.0   5.0 dB SPL ");
    EXPECT_EQ(lines[3], "A-B: -400.0 -400.0 -400.0 dB SPL ");
    c.f2 = c.f1;
    EXPECT_EQ(level_lines(r, c, st)[0], "        1     2    res  ");
    st.data_format.index = FORMAT_SFOAE;
    EXPECT_EQ(level_lines(r, c, st)[0], "        1     2    sb   ");
    // Sums that cannot be transformed: every value the floor, no failure.
    EXPECT_EQ(measure_condition(&s, a, std::vector<int32_t>{}, SETS, SWEEPS, RATE, ADSN, MPSN, c, st, &r), 1);
    EXPECT_EQ(r.primaries[0].level, DP_FLOOR_DB);
}

}  // namespace
