// Nelder-Mead simplex minimiser shared by the Thevenin length fit and the
// threshold program's psychometric fit.  Generic: the objective is any
// function of a parameter vector.  One thread; the callbacks run on the
// caller's thread.
#pragma once

#include <functional>
#include <span>

constexpr int SIMPLEX_MAX_PARAMS = 20;

// Error of a parameter vector.  A NaN is taken as the worst possible error.
using simplex_error_fn = std::function<double(std::span<const double> params)>;
// Progress: the best vertex so far and its error.
using simplex_report_fn = std::function<void(std::span<const double> params, double error)>;
// Polled once per iteration, first thing; true ends the minimisation (Esc).
using simplex_abort_fn = std::function<bool()>;

enum simplex_status : int {
    SIMPLEX_CONVERGED = 0,   // every parameter's vertices agree to 1e-4
    SIMPLEX_MAX_ITER = 1,    // the iteration limit was reached
    SIMPLEX_ABORTED = 2,     // the abort callback said so
    SIMPLEX_TOO_MANY = 3,    // more than SIMPLEX_MAX_PARAMS (or no) parameters: nothing done
};
const char* simplex_status_text(int status);

struct simplex_result {
    int status = SIMPLEX_TOO_MANY;
    int iterations = 0;
    int evaluations = 0;
    double error = 0;        // error of the best vertex
};

// Minimises `error` over `params` (n = params.size() <= SIMPLEX_MAX_PARAMS)
// in at most `max_iter` iterations.  The start simplex is params and n more
// vertices with one parameter each multiplied by 1.01 (set to 1 when it is
// 0).  Progress is reported after the start, whenever at least
// `report_every` iterations have passed since the last report and the best
// error has dropped below the reported one, and once at the end.  Converged
// when, after a contraction, for every parameter the largest and smallest
// absolute values over the vertices, hi and lo, satisfy hi <= lo or
// 1 - lo/hi <= 1e-4.  The best vertex is left in `params`.  `report` and
// `abort` may be empty.  Returns the status (also in *result when given).
int simplex_minimize(std::span<double> params, int max_iter, int report_every,
                     const simplex_error_fn& error, const simplex_report_fn& report,
                     const simplex_abort_fn& abort, simplex_result* result = nullptr);
