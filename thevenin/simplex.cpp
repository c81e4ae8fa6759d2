/*
 * Searches for the parameter vector with the smallest error without using derivatives, by moving n
 * + 1 trial vertices of n parameters. simplex_minimize fills a local simplex, then each pass
 * replaces the worst vertex by a reflected, expanded or contracted point, or failing that pulls
 * the others towards the best. A vertex and its entry in err must change together, since later
 * passes choose vertices by the stored errors alone. Errors are obtained through simplex::eval,
 * which also counts the calls.
 */
#include "thevenin/simplex.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

const char* simplex_status_text(int status) {
    switch (status) {
        case SIMPLEX_CONVERGED: return "converged";
        case SIMPLEX_MAX_ITER: return "iteration limit reached";
        case SIMPLEX_ABORTED: return "aborted";
        case SIMPLEX_TOO_MANY: return "too many parameters";
    }
    return "unknown simplex status";
}

namespace {

struct simplex {
    size_t n = 0;
    std::vector<double> v;    // (n + 1) vertices of n parameters, vertex-major
    std::vector<double> err;  // n + 1 errors
    const simplex_error_fn* fn = nullptr;
    int evaluations = 0;

    std::span<double> vertex(size_t i) { return {v.data() + i * n, n}; }
    double eval(std::span<const double> x) {
        ++evaluations;
        const double e = (*fn)(x);
        // Comparisons with NaN are false, which would upset the choice of best and worst vertex;
        // infinity orders above every finite error.
        return std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
    }
};

bool converged(simplex& s) {
    for (size_t p = 0; p < s.n; ++p) {
        double hi = 0, lo = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i <= s.n; ++i) {
            const double a = std::fabs(s.v[i * s.n + p]);
            hi = std::max(hi, a);
            lo = std::min(lo, a);
        }
        // Vertices at 100 and 100.005 pass with 5e-5; 100 and 101 fail with about 0.0099. Testing
        // hi <= lo first lets a parameter that is zero everywhere pass without a 0/0.
        if (!(hi <= lo || 1 - lo / hi <= 1e-4)) return false;
    }
    return true;
}

}  // namespace

int simplex_minimize(std::span<double> params, int max_iter, int report_every,
                     const simplex_error_fn& error, const simplex_report_fn& report,
                     const simplex_abort_fn& abort, simplex_result* result) {
    simplex_result res;
    const size_t n = params.size();
    if (n == 0 || n > SIMPLEX_MAX_PARAMS || !error) {
        if (result) *result = res;
        return res.status;
    }
    simplex s;
    s.n = n;
    s.fn = &error;
    s.v.resize((n + 1) * n);
    s.err.resize(n + 1);
    for (size_t i = 0; i <= n; ++i) {
        auto x = s.vertex(i);
        std::copy(params.begin(), params.end(), x.begin());
        // Start (5, 0) gives (5, 0), (5.05, 0) and (5, 1). Scaling a zero would leave the simplex
        // flat in that direction.
        if (i > 0) x[i - 1] = x[i - 1] == 0 ? 1.0 : x[i - 1] * 1.01;
        s.err[i] = s.eval(x);
    }
    auto best_index = [&] {
        size_t b = 0;
        for (size_t i = 1; i <= n; ++i)
            if (s.err[i] < s.err[b]) b = i;
        return b;
    };
    double reported = s.err[best_index()];
    if (report) report(s.vertex(best_index()), reported);
    int since_report = 0;

    std::vector<double> centroid(n), xr(n), xe(n), xc(n);
    res.status = SIMPLEX_MAX_ITER;
    int iter = 0;
    for (; iter < max_iter; ++iter) {
        if (abort && abort()) {
            res.status = SIMPLEX_ABORTED;
            break;
        }
        size_t worst = 0, best = 0;
        for (size_t i = 1; i <= n; ++i) {
            if (s.err[i] > s.err[worst]) worst = i;
            if (s.err[i] < s.err[best]) best = i;
        }
        ++since_report;
        // The counter keeps running while nothing improves, so once a report is due the next lower
        // error goes out at once.
        if (since_report >= report_every && s.err[best] < reported) {
            reported = s.err[best];
            since_report = 0;
            if (report) report(s.vertex(best), reported);
        }
        std::fill(centroid.begin(), centroid.end(), 0.0);
        for (size_t i = 0; i <= n; ++i) {
            if (i == worst) continue;
            for (size_t p = 0; p < n; ++p) centroid[p] += s.v[i * n + p];
        }
        for (double& c : centroid) c /= double(n);
        auto w = s.vertex(worst);
        // In one dimension, with centroid 3 and worst vertex 5, this tries 1, the expansion below
        // tries -1 and the contraction tries 4.
        for (size_t p = 0; p < n; ++p) xr[p] = 2 * centroid[p] - w[p];
        const double er = s.eval(xr);
        if (er < s.err[worst]) {
            std::copy(xr.begin(), xr.end(), w.begin());
            s.err[worst] = er;
            if (er < s.err[best]) {
                for (size_t p = 0; p < n; ++p) xe[p] = 2 * xr[p] - centroid[p];
                const double ee = s.eval(xe);
                if (ee < er) {
                    std::copy(xe.begin(), xe.end(), w.begin());
                    s.err[worst] = ee;
                }
            }
            continue;
        }
        // Reached only when the reflection was rejected, so w still holds the old worst vertex.
        for (size_t p = 0; p < n; ++p) xc[p] = (w[p] + centroid[p]) / 2;
        const double ec = s.eval(xc);
        if (ec < s.err[worst]) {
            std::copy(xc.begin(), xc.end(), w.begin());
            s.err[worst] = ec;
        } else {
            const std::vector<double> b(s.vertex(best).begin(), s.vertex(best).end());
            for (size_t i = 0; i <= n; ++i) {
                if (i == best) continue;
                auto x = s.vertex(i);
                for (size_t p = 0; p < n; ++p) x[p] = (x[p] + b[p]) / 2;
                s.err[i] = s.eval(x);
            }
        }
        if (converged(s)) {
            res.status = SIMPLEX_CONVERGED;
            // The break skips the loop's own increment, so the converging pass is counted here; an
            // aborted pass made no step and is not counted.
            ++iter;
            break;
        }
    }
    const size_t b = best_index();
    std::copy(s.vertex(b).begin(), s.vertex(b).end(), params.begin());
    res.iterations = iter;
    res.evaluations = s.evaluations;
    res.error = s.err[b];
    if (report) report(params, res.error);
    if (result) *result = res;
    return res.status;
}
