// The Nelder-Mead minimiser on functions with known minima, its reports,
// the abort callback and its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "thevenin/simplex.h"

namespace {

double quadratic(std::span<const double> x) {
    // Minimum 0.5 at (2, -3, 0.5), elongated and coupled.
    const double a = x[0] - 2, b = x[1] + 3, c = x[2] - 0.5;
    // The coupling leaves the minimum in place: a * a + a * b + 10 * b * b equals (a + b / 2)^2 +
    // 9.75 * b^2, which is never negative.
    return 0.5 + a * a + 10 * b * b + 3 * c * c + a * b;
}

double rosenbrock(std::span<const double> x) {
    // The minimum is 0 at (1, 1), in a curved valley along x[1] = x[0]^2; the start (-1.2, 1)
    // gives 4.84 + 19.36 = 24.2.
    const double a = 1 - x[0], b = x[1] - x[0] * x[0];
    return a * a + 100 * b * b;
}

}  // namespace

TEST(Simplex, FindsTheMinimumOfAQuadratic) {
    std::vector<double> x{1, -1, 1};
    simplex_result r;
    int reports = 0;
    const int st = simplex_minimize(x, 2000, 3, quadratic,
                                    [&](std::span<const double>, double) { ++reports; }, {}, &r);
    EXPECT_EQ(st, SIMPLEX_CONVERGED) << simplex_status_text(st);
    EXPECT_NEAR(x[0], 2, 1e-2);
    EXPECT_NEAR(x[1], -3, 1e-2);
    EXPECT_NEAR(x[2], 0.5, 1e-2);
    EXPECT_NEAR(r.error, 0.5, 1e-4);
    // Exact equality holds only if the reported error was evaluated at the very point returned in
    // x.
    EXPECT_EQ(r.error, quadratic(x));
    EXPECT_GE(reports, 3) << "at the start, on progress and at the end";
}

TEST(Simplex, FindsTheRosenbrockValley) {
    std::vector<double> x{-1.2, 1};
    simplex_result r;
    simplex_minimize(x, 5000, 2, rosenbrock, {}, {}, &r);
    EXPECT_EQ(r.status, SIMPLEX_CONVERGED);
    EXPECT_NEAR(x[0], 1, 2e-2);
    // Twice the tolerance of x[0], since on the valley floor x[1] = x[0]^2 changes twice as fast
    // near 1.
    EXPECT_NEAR(x[1], 1, 4e-2);
    EXPECT_LT(r.error, 1e-3);
}

TEST(Simplex, AbortEndsAtTheBestVertexAndLimitsHold) {
    std::vector<double> x{-1.2, 1};
    int polls = 0;
    simplex_result r;
    // The first ten polls return false and the eleventh true, so a count of 10 means one poll
    // ahead of each iteration.
    EXPECT_EQ(simplex_minimize(x, 5000, 2, rosenbrock, {}, [&] { return ++polls > 10; }, &r),
              SIMPLEX_ABORTED);
    EXPECT_EQ(r.iterations, 10);
    EXPECT_EQ(rosenbrock(x), r.error);
    EXPECT_LT(r.error, rosenbrock(std::vector<double>{-1.2, 1}));

    std::vector<double> y{-1.2, 1};
    EXPECT_EQ(simplex_minimize(y, 7, 2, rosenbrock, {}, {}, &r), SIMPLEX_MAX_ITER);
    EXPECT_EQ(r.iterations, 7);

    // The refusal must leave all 21 start values untouched.
    std::vector<double> many(21, 1.0);
    EXPECT_EQ(simplex_minimize(many, 100, 1, quadratic, {}, {}, &r), SIMPLEX_TOO_MANY);
    EXPECT_EQ(many, std::vector<double>(21, 1.0));
}

TEST(Simplex, NaNIsTheWorstErrorAndZeroStartsAtOne) {
    // NaN left of 0.5: the minimum at 1 is still found from 0.
    std::vector<double> x{0.0};
    // Comparisons with NaN are false, so the start at 0 would upset a plain ordering by error.
    auto f = [](std::span<const double> p) {
        return p[0] < 0.5 ? std::numeric_limits<double>::quiet_NaN() : (p[0] - 1) * (p[0] - 1) + 1;
    };
    simplex_result r;
    simplex_minimize(x, 500, 1, f, {}, {}, &r);
    EXPECT_NEAR(x[0], 1, 1e-2);
    EXPECT_FALSE(std::isnan(r.error));
}
