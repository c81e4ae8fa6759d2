// The tube model, smoothing, the length estimate, the per-bin source
// solution and its error against a synthetic probe of known Ps and Zs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "synth.h"
#include "thevenin/thevenin.h"
#include "thevenin/tube.h"

using namespace synth;

TEST(Tube, AirAtThreeHundredKelvinIsTheIdealGas) {
    // 26.85 C is 300 K, where the properties are checked against fixed values in cm, g and s.
    const air_props a = air_properties(26.85);
    EXPECT_NEAR(a.rho, 0.0011769, 1e-9);
    EXPECT_NEAR(a.c, 34723, 1e-6);
    EXPECT_NEAR(a.mu, 1.846e-4, 1e-12);
    // At 25 deg C within 0.1 % of the ideal gas (rho = p/RT, c = sqrt(1.4 R T)).
    const air_props b = air_properties(25);
    const double t = 298.15;
    // The factor 100 turns m/s into cm/s, giving about 34615 cm/s at 25 C. Dividing by 1000 below
    // turns kg/m^3 into g/cm^3, about 0.001184.
    EXPECT_NEAR(b.c, 100 * std::sqrt(1.4 * 287.058 * t), 0.001 * b.c);
    EXPECT_NEAR(b.rho, 101325 / (287.058 * t) / 1000, 0.001 * b.rho);
}

TEST(Tube, ClosedCavityIsZ0CothGammaL) {
    // Independent form of the closed tube: Z0 coth(gamma L) with the same gamma.
    const tube_model t = make_tube(0.8, 25, CAVITY_LOSSY);
    EXPECT_DOUBLE_EQ(t.z0, tube_surge_impedance(0.8, 25));
    for (double f : {100.0, 1000.0, 4321.0, 9000.0})
        for (double l : {0.5, 1.7, 4.0}) {
            const cdouble g = tube_gamma(t, f);
            const cdouble want = t.z0 * std::cosh(g * l) / std::sinh(g * l);
            // The last argument is the reflection at the closed end. With R = 1 and e = exp(-2
            // gamma L), the form (1 + e) / (1 - e) equals coth(gamma L), which is why both agree
            // to rounding.
            const cdouble got = cavity_impedance(t, f, l, 1.0);
            EXPECT_LT(std::abs(got - want), 1e-9 * std::abs(want)) << f << " Hz " << l << " cm";
        }
    // Towards 0 Hz the impedance of a closed tube grows without limit, so the function returns the
    // finite Z0 for that bin instead.
    EXPECT_EQ(cavity_impedance(t, 0, 2, 1), cdouble(t.z0, 0));
}

TEST(Tube, CavityIsAComplianceBelowItsQuarterWave) {
    // A 0.1 cm^3 volume at 1 kHz: Z = rho c^2 / (i w V), negative imaginary
    // (within the 1.3 % that the wall losses add to the compliance).
    for (int kind : {CAVITY_LOSSY, CAVITY_SIMPLE}) {
        const tube_model t = make_tube(0.8, 25, kind);
        // The area is pi times 0.4^2, about 0.503 cm^2, which makes the tube 0.2 cm long. Its
        // quarter wave lies above 40 kHz, so at 1 kHz it acts as a plain volume.
        const double area = PI * 0.16, l = 0.1 / area;
        const cdouble z = cavity_impedance(t, 1000, l, 1);
        // The simple kind uses fixed constants for c and rho c, the lossy one the air at the
        // tube's temperature, so the expected value must follow the kind.
        const double c = kind == CAVITY_SIMPLE ? 34400 : t.air.c;
        const double rho_c = kind == CAVITY_SIMPLE ? 40.248 : t.air.rho * t.air.c;
        // For the simple kind this is 40.248 * 34400 / 628.3, about 2204 ohm.
        const double want = rho_c * c / (2 * PI * 1000 * 0.1);
        EXPECT_NEAR(-z.imag(), want, 0.02 * want) << kind;
        EXPECT_GT(z.real(), 0) << kind;
        // Quarter-wave minimum of |Z| near c / 4L for a 2 cm tube.
        double fmin = 0, zmin = 1e30;
        // For 2 cm the minimum is expected near c / 8, or 4300 Hz for the simple kind. The next
        // one, at three times that, lies outside the range, so the lowest value found is the first
        // minimum.
        for (double f = 2000; f < 8000; f += 5) {
            const double m = std::abs(cavity_impedance(t, f, 2.0, 1));
            if (m < zmin) zmin = m, fmin = f;
        }
        EXPECT_NEAR(fmin, c / 8.0, 0.02 * c / 8.0) << kind;
    }
}

TEST(Smooth, SlidingMeanOfUnsmoothedValues) {
    std::vector<cfloat> p(40);
    std::mt19937 rng(3);
    std::normal_distribution<float> d;
    for (auto& v : p) v = {d(rng), d(rng)};
    const auto orig = p;
    // Widths 0 and 1 mean no smoothing, and the values must come back bit for bit.
    for (int w : {0, 1}) {
        auto q = orig;
        smooth_spectrum(q, q.size(), w);
        EXPECT_EQ(q, orig) << w;
    }
    // A request above 32 is cut to 32, so width 40 must give the same result as width 32.
    struct c { int width, effective; } cases[] = {{2, 2}, {5, 5}, {32, 32}, {40, 32}};
    std::vector<cfloat> big(100);
    for (auto& v : big) v = {d(rng), d(rng)};
    for (const c& k : cases) {
        auto q = big;
        smooth_spectrum(q, q.size(), k.width);
        const size_t w = size_t(k.effective), h = w / 2, n = big.size();
        for (size_t i = 0; i < n; ++i) {
            cdouble want(big[i]);
            // Near the ends the values stay as they were. With width 5 and 100 values, points 2 to
            // 96 are averaged, while 0, 1 and 97 to 99 are kept.
            if (i >= h && i < h + n - w) {
                want = 0;
                // The sum runs over the untouched input. An in-place smoothing that averaged its
                // own earlier results would differ here. For width 5 the window is i-2 to i+2; for
                // width 2 it is i-1 and i.
                for (size_t m = 0; m < w; ++m) want += cdouble(big[i - h + m]);
                want /= double(w);
            }
            EXPECT_LT(std::abs(cdouble(q[i]) - want), 1e-5) << "width " << k.width << " at " << i;
        }
    }
}

namespace {

// A state holding the synthetic probe's exact pressures.
thev_state exact_state(const probe& pr, int ncav) {
    // `set` holds the starting diameter and temperature, `diam` and `temp` the working values that
    // a fit may move. Both must match the probe, or the model would not belong to the pressures
    // stored below.
    thev_state st;
    st.set.diacav = pr.diam;
    st.set.temp = pr.temp;
    st.diam = pr.diam;
    st.temp = pr.temp;
    // An ASSERT needs a function returning void, so a failed allocation can just be reported here.
    EXPECT_EQ(thev_allocate(st, ncav, pr.nsrc, pr.npts, pr.rate), THEV_OK);
    // The bin index runs up to and including `st.bins`, as each pressure vector holds one value
    // more than that. The pressures are rounded to float, so later checks allow small errors even
    // for exact data.
    for (int s = 0; s < pr.nsrc; ++s)
        for (int j = 0; j < ncav; ++j)
            for (size_t k = 0; k <= size_t(st.bins); ++k)
                st.src[s].p[size_t(j)][k] = cfloat(true_p(pr, s, pr.lengths[size_t(j)], k));
    return st;
}

}  // namespace

TEST(Solve, TwoCavitiesExactAndMoreByLeastSquares) {
    probe pr;
    struct c { int ncav; double tol_db; } cases[] = {{2, 1e-3}, {3, 1e-3}, {5, 1e-3}, {8, 1e-3}};
    // Case n uses the first n of these lengths, both in the stored pressures and in the parameters
    // passed to the solver.
    pr.lengths = {1.2, 1.6, 2.2, 2.9, 4.0, 5.1, 6.3, 7.7};
    for (const c& k : cases) {
        thev_state st = exact_state(pr, k.ncav);
        st.set.crosstalk = 0;
        for (int s = 0; s < 2; ++s) {
            // The return value measures the misfit, while Ps and Zs of every bin are left in
            // `st.src[s]` for the checks below.
            const double err = thevenin_error(st, s, {pr.lengths.data(), size_t(k.ncav)});
            EXPECT_LT(err, 1e-6) << k.ncav << " cavities, source " << s;
            for (size_t b = 4; b < size_t(st.bins); b += 7) {
                const double f = double(b) * thev_df(st);
                EXPECT_NEAR(db(cdouble(st.src[s].ps[b])), db(true_ps(s, f)), k.tol_db) << f;
                EXPECT_NEAR(db(cdouble(st.src[s].zs[b])), db(true_zs(s, f)), k.tol_db) << f;
                EXPECT_LT(std::abs(std::arg(cdouble(st.src[s].ps[b]) / true_ps(s, f))), 1e-3) << f;
            }
            // Bin 0 is not solved. It holds placeholders: a tiny nonzero Ps and, as Zs, the surge
            // impedance of the tube.
            EXPECT_EQ(st.src[s].ps[0], cfloat(1e-20f));
            EXPECT_FLOAT_EQ(st.src[s].zs[0].real(), float(tube_surge_impedance(0.8, 25)));
        }
    }
}

TEST(Solve, LeastSquaresAveragesNoiseAndErrorMeasuresIt) {
    probe pr;
    thev_state st = exact_state(pr, 5);
    st.set.crosstalk = 0;
    std::mt19937 rng(11);
    // 0.1 % complex noise: an error of at most 0.01 (0.1 %^2 in units of
    // 1 %^2), less by what Ps and Zs absorb.
    std::normal_distribution<double> d(0, 0.001 / std::sqrt(2.0));
    // The noise is a factor on each pressure, so it is 0.1 % of the value at peaks and nulls
    // alike. The generator has a fixed seed, which keeps the bounds below repeatable.
    for (auto& p : st.src[0].p)
        for (auto& v : p) v *= cfloat(float(1 + d(rng)), float(d(rng)));
    const double err = thevenin_error(st, 0, pr.lengths);
    // The lower bound matters as much as the upper one: five cavities cannot all be met by one Ps
    // and Zs once noise is added, so a value near zero would mean that the misfit is not measured.
    EXPECT_GT(err, 0.0003);
    EXPECT_LT(err, 0.01);
    for (size_t b = 16; b < 256; b += 8) {
        const double f = double(b) * thev_df(st);
        EXPECT_NEAR(db(cdouble(st.src[0].ps[b])), db(true_ps(0, f)), 0.3) << f;
        EXPECT_NEAR(db(cdouble(st.src[0].zs[b])), db(true_zs(0, f)), 0.3) << f;
    }
}

TEST(Solve, CrosstalkCommonToAllCavitiesIsRemoved) {
    probe pr;
    thev_state st = exact_state(pr, 5);
    // The same complex amount goes into every cavity's pressure, as crosstalk that bypasses the
    // cavity would. Its magnitude is about 0.0022.
    for (size_t k = 1; k <= size_t(st.bins); ++k)
        for (auto& p : st.src[0].p) p[k] += cfloat(0.002f, -0.001f);
    st.set.crosstalk = 0;
    const double with = thevenin_error(st, 0, pr.lengths);
    EXPECT_EQ(st.src[0].px[100], cfloat(0)) << "Px only with crosstalk on";
    // Same data and lengths as before, so the change in error comes from the crosstalk removal
    // alone.
    st.set.crosstalk = 1;
    const double without = thevenin_error(st, 0, pr.lengths);
    EXPECT_GT(with, 1e-3);
    EXPECT_LT(without, 0.5 * with);
    EXPECT_GT(std::abs(st.src[0].px[100]), 0.0005f);
}

TEST(Error, PenaltyForImpossibleParametersAndNaN) {
    probe pr;
    thev_state st = exact_state(pr, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The parameters start with the five lengths. After them come diameter and temperature for
    // THEV_FIT_TD, R for THEV_FIT_R, and the two gamma offsets, alpha then beta, for THEV_FIT_SR.
    // A vector too short for its mode is refused as well.
    struct c { const char* what; int mode; std::vector<double> p; } cases[] = {
        {"zero length", THEV_FIT_LENGTH, {0, 1.6, 2.2, 2.9, 4}},
        {"negative length", THEV_FIT_LENGTH, {1.2, -1.6, 2.2, 2.9, 4}},
        {"beyond Max_Len", THEV_FIT_LENGTH, {1.2, 1.6, 2.2, 2.9, 40}},
        {"NaN length", THEV_FIT_LENGTH, {1.2, 1.6, nan, 2.9, 4}},
        {"zero diameter", THEV_FIT_TD, {1.2, 1.6, 2.2, 2.9, 4, 0, 25}},
        {"absurd temperature", THEV_FIT_TD, {1.2, 1.6, 2.2, 2.9, 4, 0.8, 400}},
        {"NaN temperature", THEV_FIT_TD, {1.2, 1.6, 2.2, 2.9, 4, 0.8, nan}},
        {"R above 1", THEV_FIT_R, {1.2, 1.6, 2.2, 2.9, 4, 1.00001}},
        {"negative R", THEV_FIT_R, {1.2, 1.6, 2.2, 2.9, 4, -0.1}},
        {"too few parameters", THEV_FIT_TD, {1.2, 1.6, 2.2, 2.9, 4, 0.8}},
        {"gamma offset beyond 1 per cm", THEV_FIT_SR, {1.2, 1.6, 2.2, 2.9, 4, 0, 1.5}},
        {"NaN gamma offset", THEV_FIT_SR, {1.2, 1.6, 2.2, 2.9, 4, nan, 0}},
        {"one gamma offset only", THEV_FIT_SR, {1.2, 1.6, 2.2, 2.9, 4, 0}},
    };
    for (const c& k : cases) {
        st.fit_mode = k.mode;
        // A NaN compares false with every limit, so a test written as "outside the range" would
        // let it pass. These cases make sure that it gets the penalty too.
        EXPECT_EQ(thevenin_error(st, 0, k.p), THEV_PENALTY) << k.what;
        // An optimiser will try impossible points. If such a trial were stored before it was
        // refused, the next evaluation would start from damaged values.
        EXPECT_EQ(st.diam, 0.8) << k.what << ": working values untouched";
        EXPECT_EQ(st.refl, 1.0) << k.what;
        EXPECT_EQ(st.dalpha, 0.0) << k.what;
        EXPECT_EQ(st.dbeta, 0.0) << k.what;
    }
    // Offsets of zero are the plain tube: the exact case stays exact; an
    // offset moves the model away from the data that made it.
    st.fit_mode = THEV_FIT_SR;
    EXPECT_LT(thevenin_error(st, 0, std::vector<double>{1.2, 1.6, 2.2, 2.9, 4, 0, 0}), 1e-3);
    // An offset of 0.01 per cm turns the phase by 2 * 0.01 * 4 = 0.08 rad over the round trip in
    // the 4 cm cavity, enough to raise the error clearly.
    EXPECT_GT(thevenin_error(st, 0, std::vector<double>{1.2, 1.6, 2.2, 2.9, 4, 0, 0.01}), 0.1);
    EXPECT_EQ(st.dbeta, 0.01);
    // An accepted trial leaves its offset in the state. Without this reset the R case below would
    // be computed with a shifted gamma and fail for the wrong reason.
    st.dbeta = 0;
    st.fit_mode = THEV_FIT_R;
    // R may exceed 1 by a rounding-sized amount and still be evaluated, while 1.00001 in the table
    // above is refused.
    EXPECT_LT(thevenin_error(st, 0, std::vector<double>{1.2, 1.6, 2.2, 2.9, 4, 1.0000005}), 1);
}

TEST(Error, EmptyBandIsReportedNotAPerfectFit) {
    probe pr;
    thev_state st = exact_state(pr, 5);
    // The lower edge lies above the upper one, so no bin is in the band. A sum over no bins would
    // be zero, which a fit would take for perfect.
    st.set.f1_erf = 6000;
    st.set.f2_erf = 2000;
    int k1, k2;
    EXPECT_EQ(thev_band(st, &k1, &k2), THEV_ERR_BAND);
    // A known starting value, so that the last check can tell whether the lengths were touched.
    for (auto& l : st.lc[0]) l = 2;
    std::string status;
    thev_ui ui;
    ui.status = [&](const char* t) { status = t; };
    bool aborted = true;
    EXPECT_EQ(fit_source(st, 0, ui, &aborted), THEV_ERR_BAND);
    EXPECT_EQ(status, "error band empty");
    EXPECT_EQ(st.lc[0][0], 2.0) << "nothing iterated";
}

TEST(Length, EstimateFromTheEchoAndItsFrequencies) {
    // At 96 kHz a lag is 0.18 cm of tube, fine enough for a few per cent.
    probe pr;
    pr.rate = 96000;
    pr.npts = 4096;
    const double c = air_properties(25).c;
    for (double l : {1.2, 2.2, 4.0, 7.5}) {
        std::vector<cfloat> p(size_t(pr.npts / 2) + 1);
        for (size_t k = 0; k < p.size(); ++k) p[k] = cfloat(true_p(pr, 0, l, k));
        // The second argument is the index of the last bin, 2048. Twice that, 4096, is the length
        // of the autocorrelation and has to be a power of two.
        const length_estimate e = estimate_length(p, p.size() - 1, c, pr.rate, 0.8, 12);
        // For 1.2 cm this allows 0.072 cm, less than half of one lag, so rounding to the nearest
        // lag would not be enough in general.
        EXPECT_NEAR(e.length, l, 0.06 * l) << l;
        // The frequencies must agree exactly with the length returned: the quarter-wave one is c /
        // 4L, about 3930 Hz for 2.2 cm, and the other is twice that.
        EXPECT_DOUBLE_EQ(e.fz1, c / (4 * e.length));
        EXPECT_DOUBLE_EQ(e.fpk, 2 * e.fz1);
    }
}

TEST(Length, SearchStaysWithinOneLagAndTheAutocorrelation) {
    const double c = air_properties(25).c;
    const int rate = 32000;
    // The tube length of one lag, about 0.54 cm at 32 kHz: sound travels it twice, there and back.
    const double x = c / (2.0 * rate);
    std::vector<cfloat> flat(17, cfloat(1, 0));  // no echo: the search runs to its end
    // The upper limit of 1000 cm is far more than 32 lags can cover, so it is the end of the
    // autocorrelation that has to stop the search.
    const length_estimate e = estimate_length(flat, 16, c, rate, 0.0, 1000);
    EXPECT_GT(e.length, 0);
    EXPECT_LE(e.lag, 30) << "stops at the last lag with a following lag (2n - 2)";
    EXPECT_GE(e.length, x / 2);
    // 2n = 24 here. The refusal shows as a length of zero, which callers can tell from a real
    // estimate.
    EXPECT_EQ(estimate_length(flat, 12, c, rate, 0.8, 12).length, 0) << "2n not a power of two";
}

TEST(Displays, CavityPanelIgnoresIndicesOutsideTheCavities) {
    probe pr;
    thev_state st = exact_state(pr, 5);
    for (int j = 0; j < 5; ++j) st.lc[0][j] = st.lc[1][j] = pr.lengths[size_t(j)];
    st.lc[0][5] = 0.8;  // a fitted diameter after the lengths
    EXPECT_TRUE(cavity_result_lines(st, 5).empty());
    EXPECT_TRUE(cavity_result_lines(st, -1).empty());
    // The index counts from zero, so 4 is the last of five cavities and is shown as #5.
    const auto l = cavity_result_lines(st, 4);
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[1], "Cavity #5:");
    EXPECT_EQ(l[4], "       L=  4.00   4.00 cm");
    st.ncav = 12;  // as a damaged file may say
    // Index 8 is below the claimed count of 12, so comparing with `ncav` alone would let it
    // through to data that does not exist.
    EXPECT_TRUE(cavity_result_lines(st, 8).empty());
}

TEST(Displays, SummaryFormsForOneAndTwoSources) {
    probe pr;
    thev_state st = exact_state(pr, 2);
    st.lc[0][0] = 1.2, st.lc[0][1] = 1.6, st.lc[1][0] = 1.25, st.lc[1][1] = 1.65;
    st.fz1[0][0] = 7000, st.fz1[1][0] = 7200, st.fpk[0][0] = 14000, st.fpk[1][0] = 14400;
    st.src_err[0] = 0.5, st.src_err[1] = 0.25, st.r_fit[0] = st.r_fit[1] = 1;
    auto two = probe_summary_lines(st);
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[0], "Probe Calibration: D=0.80cm T=25.0C");
    // With two sources the frequencies are averaged, (7000 + 7200) / 2 = 7100 and (14000 + 14400)
    // / 2 = 14200, while the two lengths are printed side by side.
    EXPECT_EQ(two[1], "#1: fzp= 7100 14200 Hz, L=1.20 1.25 cm ");
    EXPECT_EQ(two[3], "    errors =  0.500  0.250      R = 1.00 1.00    ");
    // The second source's values stay in the state on purpose. The one-source form must ignore
    // them, so it shows 7000 and not the mean.
    st.nsrc = 1;
    auto one = probe_summary_lines(st);
    EXPECT_EQ(one[1], "#1: fzp= 7000 14000 Hz, L=1.20 cm ");
    EXPECT_EQ(one[3], "    error =  0.500      R = 1.00  ");
}
