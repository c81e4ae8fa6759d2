#include "threshold/procedure.h"

#include "thevenin/simplex.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>


// [SECTION] names and checks
// [SECTION] posterior
// [SECTION] level rules and stopping
// [SECTION] threshold fit

// ---- [SECTION] names and checks ---------------------------------------------

const char* hear_algo_name(hear_algo a) {
    switch (a) {
        case HEAR_ML: return "ML";
        case HEAR_MEER: return "MEER";
        case HEAR_UPDN: return "UPDN";
        case HEAR_ANSI: return "ANSI";
    }
    return "?";
}

const char* hear_task_name(hear_task t) { return t == HEAR_2AFC ? "2AFC" : "Y/N"; }

const char* hear_error_text(int status) {
    switch (status) {
        case HEAR_OK: return "OK";
        case HEAR_ERR_LEVEL_RANGE: return "MinLev must be below MaxLev";
        case HEAR_ERR_SETTING: return "Invalid step size, trial count or start level";
        case HEAR_ERR_DONE: return "The frequency has already stopped";
        case HEAR_NO_ANSWERS: return "No answers: no threshold";
        case HEAR_ERR_LEVEL: return "Level is not a number";
    }
    return "Unknown error";
}

int hear_params_check(const hear_params& p) {
    if (!std::isfinite(p.min_lev) || !std::isfinite(p.max_lev) || !(p.min_lev < p.max_lev))
        return HEAR_ERR_LEVEL_RANGE;
    if (!(p.level_step > 0) || !std::isfinite(p.level_step) || p.max_trials < 1 ||
        !std::isfinite(p.level_start) || std::isnan(p.min_sd))
        return HEAR_ERR_SETTING;
    if (p.algo < HEAR_ML || p.algo > HEAR_ANSI || p.task < HEAR_YN || p.task > HEAR_2AFC)
        return HEAR_ERR_SETTING;
    return HEAR_OK;
}

double task_chance(hear_task t) { return t == HEAR_2AFC ? 0.5 : 0.0; }

// ---- [SECTION] posterior ------------------------------------------------------

namespace {

double theta_at(int i) { return POSTERIOR_THETA0 + i; }

// Likelihood of `answer` at level x for threshold theta with the posterior's
// slope; the "no" branch as (1 - gamma) / (1 + e^(k (x - theta))) keeps its
// precision far above threshold.
double likelihood(double x, double theta, bool answer, double gamma) {
    const double z = POSTERIOR_SLOPE * (x - theta);
    if (answer) return gamma + (1.0 - gamma) / (1.0 + std::exp(-z));
    return (1.0 - gamma) / (1.0 + std::exp(z));
}

double entropy_of(const std::array<double, POSTERIOR_POINTS>& q, double sum) {
    if (!(sum > 0)) return 0;
    double h = 0;
    for (double v : q) {
        const double p = v / sum;
        if (p > 0) h -= p * std::log(p);
    }
    return h;
}

}  // namespace

void posterior_reset(hear_posterior* p) { p->w.fill(1.0); }

void posterior_update(hear_posterior* p, double level, bool answer, double gamma) {
    double top = 0;
    for (int i = 0; i < POSTERIOR_POINTS; i++) {
        p->w[size_t(i)] *= likelihood(level, theta_at(i), answer, gamma);
        top = std::max(top, p->w[size_t(i)]);
    }
    if (top > 0 && std::isfinite(top))
        for (double& v : p->w) v /= top;
}

double posterior_ml(const hear_posterior& p) {
    int best = 0;
    for (int i = 1; i < POSTERIOR_POINTS; i++)
        if (p.w[size_t(i)] > p.w[size_t(best)]) best = i;
    return theta_at(best);
}

double posterior_mean(const hear_posterior& p) {
    double sw = 0, st = 0;
    for (int i = 0; i < POSTERIOR_POINTS; i++) {
        sw += p.w[size_t(i)];
        st += p.w[size_t(i)] * theta_at(i);
    }
    return sw > 0 ? st / sw : 0.0;
}

double posterior_sd(const hear_posterior& p) {
    double sw = 0;
    for (double v : p.w) sw += v;
    if (!(sw > 0)) return 1000.0;
    const double mean = posterior_mean(p);
    double var = 0;
    for (int i = 0; i < POSTERIOR_POINTS; i++) {
        const double d = theta_at(i) - mean;
        var += p.w[size_t(i)] * d * d;
    }
    return std::sqrt(std::max(0.0, var / sw));
}

double posterior_expected_entropy(const hear_posterior& p, double level, double gamma) {
    std::array<double, POSTERIOR_POINTS> yes, no;
    double sw = 0, sy = 0, sn = 0;
    for (int i = 0; i < POSTERIOR_POINTS; i++) {
        const double w = p.w[size_t(i)];
        const double psi = likelihood(level, theta_at(i), true, gamma);
        yes[size_t(i)] = w * psi;
        no[size_t(i)] = w * (1.0 - psi);
        sw += w;
        sy += yes[size_t(i)];
        sn += no[size_t(i)];
    }
    if (!(sw > 0)) return 0;
    const double p1 = sy / sw;
    return p1 * entropy_of(yes, sy) + (1.0 - p1) * entropy_of(no, sn);
}

// ---- [SECTION] level rules and stopping ---------------------------------------

namespace {

// Brings a level into MinLev .. MaxLev: a hearing-safety limit for every
// level presented, first levels included.
void set_next_level(hear_run* r, double x) {
    const double c = std::clamp(x, r->p.min_lev, r->p.max_lev);
    r->level_next = c;
    r->limited = c != x;
}

// Minimum expected entropy: descent from the most likely threshold, one dB
// at a time towards the lower neighbour, ending at MinLev or MaxLev, at a
// local minimum, or (equal neighbours, both lower) where it stands.
double meer_level(const hear_run& r) {
    const double gamma = task_chance(r.p.task);
    const double lo = r.p.min_lev, hi = r.p.max_lev;
    double x = std::clamp(posterior_ml(r.post), lo, hi);
    const double inf = std::numeric_limits<double>::infinity();
    double hx = posterior_expected_entropy(r.post, x, gamma);
    // The walk is monotone, so it cannot take more steps than the range has dB.
    const int max_steps = int(std::min(100000.0, hi - lo)) + 2;
    for (int step = 0; step < max_steps; step++) {
        if (x <= lo || x >= hi) break;
        const double up = std::min(x + 1, hi), down = std::max(x - 1, lo);
        const double hu = up > x ? posterior_expected_entropy(r.post, up, gamma) : inf;
        const double hd = down < x ? posterior_expected_entropy(r.post, down, gamma) : inf;
        if (!(hu < hx) && !(hd < hx)) break;
        if (hu < hd) {
            x = up;
            hx = hu;
        } else if (hu > hd) {
            x = down;
            hx = hd;
        } else {
            break;
        }
    }
    return x;
}

bool ends_with(const std::vector<uint8_t>& a, std::initializer_list<uint8_t> pattern) {
    if (a.size() < pattern.size()) return false;
    return std::equal(pattern.begin(), pattern.end(), a.end() - std::ptrdiff_t(pattern.size()));
}

bool ansi_pattern(const hear_run& r) {
    if (ends_with(r.answer, {1, 0, 0, 1})) return true;
    if (ends_with(r.answer, {1, 0, 1, 0, 0, 0, 1, 0, 1})) return true;
    const size_t n = r.answer.size();
    return n >= 2 && ends_with(r.answer, {0, 0}) && r.atmax[n - 1] && r.atmax[n - 2];
}

}  // namespace

int hear_run_start(hear_run* r, const hear_params& p) {
    *r = hear_run{};
    r->p = p;
    posterior_reset(&r->post);
    const int st = hear_params_check(p);
    if (st != HEAR_OK) {
        r->done = true;
        return st;
    }
    switch (p.algo) {
        case HEAR_ML: set_next_level(r, std::floor(posterior_mean(r->post) + 0.5)); break;
        case HEAR_MEER: set_next_level(r, meer_level(*r)); break;
        case HEAR_UPDN:
        case HEAR_ANSI: set_next_level(r, p.level_start); break;
    }
    return HEAR_OK;
}

int hear_run_answer(hear_run* r, double level, bool answer, bool clipped) {
    if (r->done) return HEAR_ERR_DONE;
    if (!std::isfinite(level)) return HEAR_ERR_LEVEL;
    const hear_params& p = r->p;
    r->level.push_back(level);
    r->answer.push_back(answer ? 1 : 0);
    r->atmax.push_back(clipped || level >= p.max_lev ? 1 : 0);
    posterior_update(&r->post, level, answer, task_chance(p.task));
    r->ml = posterior_ml(r->post);
    r->sd = posterior_sd(r->post);

    if (p.algo == HEAR_ANSI && ansi_pattern(*r))
        r->stop = HEAR_STOP_PATTERN;
    else if (r->sd < p.min_sd)
        r->stop = HEAR_STOP_SD;
    else if (r->ntrial() >= p.max_trials)
        r->stop = HEAR_STOP_TRIALS;
    if (r->stop != HEAR_RUNNING) {
        r->done = true;
        return HEAR_OK;
    }

    // Staircases move from the level asked for, not from a clipped one.
    const double from = r->level_next;
    switch (p.algo) {
        case HEAR_ML: set_next_level(r, r->ml); break;
        case HEAR_MEER: set_next_level(r, meer_level(*r)); break;
        case HEAR_UPDN: {
            const int target = p.task == HEAR_2AFC ? 3 : 1;
            if (answer) {
                if (++r->updn_count >= target) {
                    r->updn_count = 0;
                    set_next_level(r, from - p.level_step);
                } else {
                    set_next_level(r, from);
                }
            } else {
                r->updn_count = 0;
                set_next_level(r, from + p.level_step);
            }
            break;
        }
        case HEAR_ANSI: set_next_level(r, answer ? from - 2 * p.level_step : from + p.level_step); break;
    }
    return HEAR_OK;
}

int hear_run_simulated(hear_run* r, const hear_params& p, const sim_listener& l, hear_rng* g, double hz) {
    const int st = hear_run_start(r, p);
    while (st == HEAR_OK && !r->done) {
        const double x = r->level_next;
        bool ok;
        if (p.task == HEAR_2AFC) {
            const int tone = draw_tone_interval(g);
            ok = simulated_interval(l, g, x, hz, tone) == tone;
        } else {
            ok = simulated_answer(l, g, x, hz);
        }
        hear_run_answer(r, x, ok, false);
    }
    return st;
}

// ---- [SECTION] threshold fit --------------------------------------------------

namespace {

using fit_objective = simplex_error_fn;

// The one place the fit calls the minimiser.  The shared simplex starts at
// 1.01 times each parameter and tests convergence relative to the values,
// so it works on u_i = 100 + (p_i - start_i) / step_i: its first steps are
// exactly `step` and its 1e-4 relative test resolves 1 % of a step.
std::vector<double> minimize_fit(const fit_objective& f, const std::vector<double>& start,
                                 const std::vector<double>& step, int max_iter) {
    const size_t n = start.size();
    std::vector<double> u(n, 100.0), p(n);
    const auto to_p = [&](std::span<const double> uu) {
        for (size_t i = 0; i < n; i++) p[i] = start[i] + (uu[i] - 100.0) * step[i];
    };
    const simplex_error_fn error = [&](std::span<const double> uu) {
        to_p(uu);
        return f(p);
    };
    simplex_minimize(u, max_iter, max_iter, error, {}, {});
    to_p(u);
    return p;
}

constexpr double FIT_THETA_MIN = -20, FIT_THETA_MAX = 120;
constexpr double FIT_K_MIN = 0.1, FIT_K_MAX = 0.5;
constexpr double FIT_ASYM_MIN = 0.9, FIT_ASYM_MAX = 1.0;  // c = 1 - false alarms, d = upper asymptote
constexpr int FIT_MAX_ITER = 1000;

bool inside(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Negative log-likelihood of the run's answers under Psi(x; theta, gamma, d, k);
// each probability is floored at 1e-300 so that one unlikely answer gives a
// large finite value, not infinity.
double neg_log_likelihood(const hear_run& r, double theta, double gamma, double d, double k) {
    double s = 0;
    for (size_t t = 0; t < r.level.size(); t++) {
        const double psi = psychometric(r.level[t], theta, gamma, d, k);
        const double pt = r.answer[t] ? psi : 1.0 - psi;
        s -= std::log(std::max(pt, 1e-300));
    }
    return s;
}

}  // namespace

int hear_run_threshold(const hear_run& r, hear_fit* out) {
    *out = hear_fit{};
    if (r.level.empty()) return HEAR_NO_ANSWERS;
    if (r.p.algo == HEAR_ANSI) {
        out->theta = r.level.back();
        out->pfa = task_chance(r.p.task);
        return HEAR_OK;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double theta0 = std::clamp(r.ml, FIT_THETA_MIN, FIT_THETA_MAX);
    if (r.p.task == HEAR_2AFC) {
        // Lower asymptote at chance: the fitted theta is the point the
        // posterior estimates.  Parameters (theta, k, d).
        auto f = [&](std::span<const double> x) {
            if (!inside(x[0], FIT_THETA_MIN, FIT_THETA_MAX) || !inside(x[1], FIT_K_MIN, FIT_K_MAX) ||
                !inside(x[2], FIT_ASYM_MIN, FIT_ASYM_MAX))
                return inf;
            return neg_log_likelihood(r, x[0], 0.5, x[2], x[1]);
        };
        const std::vector<double> b = minimize_fit(f, {theta0, 0.2, 0.95}, {2.0, 0.05, 0.02}, FIT_MAX_ITER);
        out->theta = b[0];
        out->k = b[1];
        out->pfa = 0.5;
        out->pfb = b[2];
        return HEAR_OK;
    }
    // Yes/no: parameters (theta, k, c, d), false-alarm rate 1 - c.
    auto f = [&](std::span<const double> x) {
        if (!inside(x[0], FIT_THETA_MIN, FIT_THETA_MAX) || !inside(x[1], FIT_K_MIN, FIT_K_MAX) ||
            !inside(x[2], FIT_ASYM_MIN, FIT_ASYM_MAX) || !inside(x[3], FIT_ASYM_MIN, FIT_ASYM_MAX))
            return inf;
        return neg_log_likelihood(r, x[0], 1.0 - x[2], x[3], x[1]);
    };
    const std::vector<double> b =
        minimize_fit(f, {theta0, 0.2, 0.95, 0.95}, {2.0, 0.05, 0.02, 0.02}, FIT_MAX_ITER);
    out->theta = b[0];
    out->k = b[1];
    out->pfa = 1.0 - b[2];
    out->pfb = b[3];
    return HEAR_OK;
}
