// The procedure core: exact level sequences for scripted answers, the
// stopping rules, the level limits, the posterior's numerics, the fit, the
// random source and the simulated listener, and the statistics of seeded
// simulated-listener runs.
#include "threshold/procedure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "threshold/listener.h"

namespace {

// Feeds answers ('y'/'c' positive, anything else negative) at the levels the
// run asks for and returns the levels presented, then the level that would
// come next when the run has not stopped.
std::vector<double> play(hear_run* r, const hear_params& p, const std::string& answers, bool clipped = false) {
    EXPECT_EQ(hear_run_start(r, p), HEAR_OK);
    std::vector<double> levels;
    for (char a : answers) {
        EXPECT_FALSE(r->done) << "stopped before answer " << levels.size() + 1;
        if (r->done) break;
        levels.push_back(r->level_next);
        EXPECT_EQ(hear_run_answer(r, r->level_next, a == 'y' || a == 'c', clipped), HEAR_OK);
    }
    if (!r->done) levels.push_back(r->level_next);
    return levels;
}

hear_params params(hear_algo algo, hear_task task = HEAR_YN) {
    hear_params p;
    p.algo = algo;
    p.task = task;
    return p;
}

// ---- level rules -------------------------------------------------------------

TEST(Procedure, LevelSequencesForScriptedAnswers) {
    struct row {
        const char* name;
        hear_algo algo;
        hear_task task;
        const char* answers;
        std::vector<double> levels;
        bool done;
    };
    const row rows[] = {
        // ML: the flat posterior's rounded mean first, then the most likely
        // threshold; after one "yes" at 55 that is the grid's lowest point.
        {"ML y n y n", HEAR_ML, HEAR_YN, "ynyn", {55, -20, 17, -2, 8}, false},
        // After one "no" the most likely threshold is 130 dB: MaxLev instead.
        {"ML n", HEAR_ML, HEAR_YN, "n", {55, 90}, false},
        {"MEER first", HEAR_MEER, HEAR_YN, "", {55}, false},
        {"MEER first 2AFC", HEAR_MEER, HEAR_2AFC, "", {70}, false},
        {"UPDN y y n", HEAR_UPDN, HEAR_YN, "yyn", {40, 35, 30, 35}, false},
        {"UPDN 2AFC c c c w", HEAR_UPDN, HEAR_2AFC, "cccw", {40, 40, 40, 35, 40}, false},
        // Any wrong answer resets the count of three.
        {"UPDN 2AFC c c w c c c", HEAR_UPDN, HEAR_2AFC, "ccwccc", {40, 40, 40, 45, 45, 45, 40}, false},
        {"ANSI y n n y", HEAR_ANSI, HEAR_YN, "ynny", {40, 30, 35, 40}, true},
        {"ANSI y n n n y", HEAR_ANSI, HEAR_YN, "ynnny", {40, 30, 35, 40, 45, 35}, false},
        {"ANSI 9-answer pattern", HEAR_ANSI, HEAR_YN, "ynynnnyny", {40, 30, 35, 25, 30, 35, 40, 30, 35}, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        hear_params p = params(c.algo, c.task);
        p.min_sd = 0;  // only the level rules and the patterns stop
        hear_run r;
        EXPECT_EQ(play(&r, p, c.answers), c.levels);
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.ntrial(), int(std::string(c.answers).size()));
    }
}

// Every presented level, first levels included, lies in MinLev .. MaxLev,
// and a level brought there is flagged.
TEST(Procedure, EveryLevelWithinMinLevAndMaxLev) {
    struct row {
        const char* name;
        hear_algo algo;
        double start, min_lev, max_lev;
        const char* answers;
        bool limited;  // a rule asks for a level outside the range in this row
    };
    const row rows[] = {
        {"ML first above MaxLev", HEAR_ML, 40, -10, 50, "nnnnnnnn", true},
        {"ML first below MinLev", HEAR_ML, 40, 60, 90, "yyyyyyyy", true},
        {"ML runs off the grid", HEAR_ML, 40, -60, 90, "nnnnyyyy", true},
        // MEER's search itself ends at MinLev or MaxLev.
        {"MEER", HEAR_MEER, 40, 0, 30, "nnnnnyyyyy", false},
        {"UPDN start above", HEAR_UPDN, 120, -60, 90, "nnnnyyyyyyyyyyyyyyyyy", true},
        {"UPDN start below", HEAR_UPDN, -90, -60, 90, "yyyyy", true},
        {"ANSI start above", HEAR_ANSI, 95, -60, 90, "nyyyyyyyyyyyyyyyyyy", true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        hear_params p = params(c.algo);
        p.level_start = c.start;
        p.min_lev = c.min_lev;
        p.max_lev = c.max_lev;
        p.min_sd = 0;
        p.max_trials = 100;
        hear_run r;
        ASSERT_EQ(hear_run_start(&r, p), HEAR_OK);
        bool any_limited = false;
        for (const char* a = c.answers; *a && !r.done; a++) {
            EXPECT_GE(r.level_next, c.min_lev);
            EXPECT_LE(r.level_next, c.max_lev);
            any_limited = any_limited || r.limited;
            hear_run_answer(&r, r.level_next, *a == 'y', false);
        }
        EXPECT_GE(r.level_next, c.min_lev);
        EXPECT_LE(r.level_next, c.max_lev);
        EXPECT_EQ(any_limited || r.limited, c.limited);
    }
}

TEST(Procedure, SettingsRefused) {
    struct row {
        const char* name;
        double min_lev, max_lev, step;
        int max_trials;
        int status;
    };
    const row rows[] = {
        {"MinLev = MaxLev", 50, 50, 5, 20, HEAR_ERR_LEVEL_RANGE},
        {"MinLev > MaxLev", 90, -60, 5, 20, HEAR_ERR_LEVEL_RANGE},
        {"MaxLev NaN", -60, NAN, 5, 20, HEAR_ERR_LEVEL_RANGE},
        {"step 0", -60, 90, 0, 20, HEAR_ERR_SETTING},
        {"no trials", -60, 90, 5, 0, HEAR_ERR_SETTING},
        {"defaults", -60, 90, 5, 20, HEAR_OK},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        hear_params p;
        p.min_lev = c.min_lev;
        p.max_lev = c.max_lev;
        p.level_step = c.step;
        p.max_trials = c.max_trials;
        hear_run r;
        EXPECT_EQ(hear_run_start(&r, p), c.status);
        EXPECT_EQ(r.done, c.status != HEAR_OK);
        if (c.status != HEAR_OK) {
            EXPECT_EQ(hear_run_answer(&r, 40, true, false), HEAR_ERR_DONE);
        }
    }
}

// ---- stopping rules ------------------------------------------------------------

TEST(Procedure, StoppingRules) {
    struct row {
        const char* name;
        hear_algo algo;
        double min_sd, start;
        int max_trials;
        const char* answers;
        bool clipped;
        hear_stop stop;
        int trials;
    };
    const row rows[] = {
        // Min_sd below any reachable spread: every frequency runs Max_trials.
        {"ML trial budget", HEAR_ML, 0.01, 40, 6, "ynynynyn", false, HEAR_STOP_TRIALS, 6},
        {"UPDN trial budget", HEAR_UPDN, 0.01, 40, 3, "yyyyy", false, HEAR_STOP_TRIALS, 3},
        // A huge Min_sd stops after the first answer.
        {"sd rule", HEAR_ML, 100, 40, 20, "yyyy", false, HEAR_STOP_SD, 1},
        {"ANSI y n n y", HEAR_ANSI, 0, 40, 20, "ynnyyyyy", false, HEAR_STOP_PATTERN, 4},
        // Two "no" at MaxLev.
        {"ANSI two no at MaxLev", HEAR_ANSI, 0, 90, 20, "nnnn", false, HEAR_STOP_PATTERN, 2},
        // Two "no" to clipped tones.
        {"ANSI two no clipped", HEAR_ANSI, 0, 40, 20, "nnnn", true, HEAR_STOP_PATTERN, 2},
        // Two "no" below MaxLev, not clipped: no stop.
        {"ANSI two no below MaxLev", HEAR_ANSI, 0, 40, 4, "nnnn", false, HEAR_STOP_TRIALS, 4},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        hear_params p = params(c.algo);
        p.min_sd = c.min_sd;
        p.level_start = c.start;
        p.max_trials = c.max_trials;
        hear_run r;
        ASSERT_EQ(hear_run_start(&r, p), HEAR_OK);
        for (const char* a = c.answers; *a && !r.done; a++) hear_run_answer(&r, r.level_next, *a == 'y', c.clipped);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(r.ntrial(), c.trials);
        const int before = r.ntrial();
        EXPECT_EQ(hear_run_answer(&r, 40, true, false), HEAR_ERR_DONE);
        EXPECT_EQ(r.ntrial(), before);
    }
}

TEST(Procedure, MaxLevAndClippingMarkTrials) {
    hear_params p = params(HEAR_UPDN);
    p.level_start = 85;
    p.min_sd = 0;
    hear_run r;
    ASSERT_EQ(hear_run_start(&r, p), HEAR_OK);
    hear_run_answer(&r, 85, false, false);  // below MaxLev
    hear_run_answer(&r, 90, false, false);  // at MaxLev
    hear_run_answer(&r, 80, true, true);    // clipped below the 90 asked for
    EXPECT_EQ(r.atmax, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ(hear_run_answer(&r, NAN, true, false), HEAR_ERR_LEVEL);
    EXPECT_EQ(r.ntrial(), 3);
    // The staircase goes on from the level asked for, not the clipped one.
    EXPECT_EQ(r.level_next, 85);
}

// ---- posterior ---------------------------------------------------------------

// Each answer enters the posterior once: after a run, ml and sd are those of
// the product of the likelihoods of the recorded answers, computed here in
// long double from the logistic directly.
TEST(Posterior, OneUpdatePerAnswer) {
    for (hear_task task : {HEAR_YN, HEAR_2AFC}) {
        SCOPED_TRACE(hear_task_name(task));
        hear_params p = params(HEAR_ML, task);
        p.min_sd = 0;
        p.max_trials = 15;
        hear_rng g;
        rng_seed(&g, 7);
        hear_run r;
        hear_run_simulated(&r, p, sim_listener{}, &g, 1000);
        ASSERT_EQ(r.ntrial(), 15);
        const long double gamma = task == HEAR_2AFC ? 0.5L : 0.0L;
        long double w[POSTERIOR_POINTS], sw = 0, st = 0;
        int best = 0;
        for (int i = 0; i < POSTERIOR_POINTS; i++) {
            w[i] = 1;
            for (int t = 0; t < r.ntrial(); t++) {
                const long double psi = gamma + (1 - gamma) / (1 + std::exp(-0.3L * (r.level[size_t(t)] - (i - 20))));
                w[i] *= r.answer[size_t(t)] ? psi : 1 - psi;
            }
            if (w[i] > w[best]) best = i;
            sw += w[i];
            st += w[i] * (i - 20);
        }
        const long double mean = st / sw;
        long double var = 0;
        for (int i = 0; i < POSTERIOR_POINTS; i++) var += w[i] * ((i - 20) - mean) * ((i - 20) - mean);
        EXPECT_EQ(r.ml, best - 20);
        EXPECT_NEAR(r.sd, double(std::sqrt(var / sw)), 1e-9);
    }
}

TEST(Posterior, FlatStartAndLongRuns) {
    hear_posterior p;
    posterior_reset(&p);
    EXPECT_NEAR(posterior_sd(p), 43.589, 1e-3);
    EXPECT_EQ(posterior_ml(p), -20);
    EXPECT_EQ(posterior_mean(p), 55);

    // Thousands of answers neither underflow nor give NaN: the estimates stay
    // on the grid and MEER still finds a level.
    for (hear_algo algo : {HEAR_ML, HEAR_MEER}) {
        SCOPED_TRACE(hear_algo_name(algo));
        hear_params hp = params(algo);
        hp.min_sd = 0;
        hp.max_trials = 3000;
        hear_rng g;
        rng_seed(&g, 11);
        hear_run r;
        hear_run_simulated(&r, hp, sim_listener{}, &g, 1000);
        EXPECT_EQ(r.ntrial(), 3000);
        EXPECT_TRUE(std::isfinite(r.sd));
        EXPECT_GE(r.sd, 0);
        EXPECT_LT(r.sd, 1.0);
        EXPECT_NEAR(r.ml, ret_spl(1000), 3);
        EXPECT_NEAR(r.level_next, ret_spl(1000), 6);
        double top = 0;
        for (double v : r.post.w) top = std::max(top, v);
        EXPECT_EQ(top, 1.0);
    }
}

// ---- threshold fit ---------------------------------------------------------------

TEST(Fit, NoAnswersNoThreshold) {
    for (hear_algo algo : {HEAR_ML, HEAR_ANSI}) {
        hear_run r;
        ASSERT_EQ(hear_run_start(&r, params(algo)), HEAR_OK);
        hear_fit f;
        EXPECT_EQ(hear_run_threshold(r, &f), HEAR_NO_ANSWERS);
    }
}

TEST(Fit, StaysInBoundsAndRecoversKnownThresholds) {
    // All "no": ml is 130, outside the fit's range; the fit starts inside it
    // and ends at its upper bound, not at 130.
    {
        hear_params p = params(HEAR_ML);
        p.min_sd = 0;
        p.max_trials = 5;
        hear_run r;
        play(&r, p, "nnnnn");
        hear_fit f;
        ASSERT_EQ(hear_run_threshold(r, &f), HEAR_OK);
        EXPECT_GE(f.theta, 110);
        EXPECT_LE(f.theta, 120);
    }
    // Many answers drawn from a known function around threshold: the fit
    // finds it.  Two intervals are fitted with the chance level 0.5, so theta
    // is the 75 %-correct point.
    struct row {
        hear_task task;
        double theta, gamma;
    };
    for (const row& c : {row{HEAR_YN, 23.0, 0.0}, row{HEAR_2AFC, 37.0, 0.5}}) {
        SCOPED_TRACE(hear_task_name(c.task));
        hear_run r;
        hear_params p = params(HEAR_ML, c.task);
        ASSERT_EQ(hear_run_start(&r, p), HEAR_OK);
        r.ml = c.theta + 8;  // a poor start
        hear_rng g;
        rng_seed(&g, 3);
        for (int t = 0; t < 4000; t++) {
            const double x = c.theta - 12 + (t % 25);
            r.level.push_back(x);
            r.answer.push_back(psychometric(x, c.theta, c.gamma, 1.0, 0.2) >= next_uniform(&g));
        }
        hear_fit f;
        ASSERT_EQ(hear_run_threshold(r, &f), HEAR_OK);
        EXPECT_NEAR(f.theta, c.theta, 0.7);
        EXPECT_NEAR(f.k, 0.2, 0.04);
        if (c.task == HEAR_2AFC) {
            EXPECT_EQ(f.pfa, 0.5);
        } else {
            EXPECT_GE(f.pfa, 0);
            EXPECT_LE(f.pfa, 0.1);
        }
    }
}

TEST(Fit, AnsiReportsLastLevel) {
    hear_params p = params(HEAR_ANSI);
    hear_run r;
    play(&r, p, "ynny");
    hear_fit f;
    ASSERT_EQ(hear_run_threshold(r, &f), HEAR_OK);
    EXPECT_EQ(f.theta, 40);
}

// ---- random source and listener ------------------------------------------------

TEST(Listener, RandomSource) {
    hear_rng g;
    rng_seed(&g, 1);
    for (int i = 0; i < 10000; i++) next_uniform(&g);
    EXPECT_EQ(g.s, 1043618065);  // the generator's published check value

    // Seed 0 (and the modulus itself) would be a fixed point returning 1.0.
    for (uint32_t seed : {0u, 2147483647u}) {
        hear_rng z, one;
        rng_seed(&z, seed);
        rng_seed(&one, 1);
        for (int i = 0; i < 100; i++) {
            const double v = next_uniform(&z);
            EXPECT_GT(v, 0);
            EXPECT_LT(v, 1);
            EXPECT_EQ(v, next_uniform(&one));
        }
    }
    hear_rng c;
    rng_seed_from_clock(&c, 0x12340000);  // low 16 bits 0
    EXPECT_EQ(c.s, 1);
    rng_seed_from_clock(&c, 0x12345678);
    EXPECT_EQ(c.s, 0x5678);
}

TEST(Listener, ReferenceThresholds) {
    const struct {
        double hz, db;
    } rows[] = {{50, 28.0}, {125, 28.0}, {187.5, 22.75}, {1000, 5.5}, {1250, 7.5},
                {3500, 14.0}, {4000, 15.0}, {6000, 15.0}, {8000, 15.0}};
    for (const auto& c : rows) EXPECT_DOUBLE_EQ(ret_spl(c.hz), c.db) << c.hz << " Hz";
    EXPECT_GT(ret_spl(200), 17.5);
    EXPECT_LT(ret_spl(200), 28.0);
}

// Answer probabilities of the simulated listener, 10000 draws per row.
TEST(Listener, AnswerProbabilities) {
    const double theta = ret_spl(1000), d = std::log(3.0) / 0.2;
    const struct {
        double level;
        bool two_intervals;
        double p;
    } rows[] = {{theta, false, 0.5},          {theta + d, false, 0.75}, {theta - d, false, 0.25},
                {theta, true, 0.75},          {theta + d, true, 0.875}, {theta - 40, true, 0.5}};
    hear_rng g;
    rng_seed(&g, 99);
    const sim_listener l;
    for (const auto& c : rows) {
        int hits = 0;
        for (int i = 0; i < 10000; i++) {
            if (c.two_intervals) {
                const int tone = draw_tone_interval(&g);
                hits += simulated_interval(l, &g, c.level, 1000, tone) == tone;
            } else {
                hits += simulated_answer(l, &g, c.level, 1000);
            }
        }
        EXPECT_NEAR(hits / 10000.0, c.p, 0.02) << "level " << c.level << (c.two_intervals ? " 2AFC" : " Y/N");
    }
}

// ---- statistics of seeded runs ---------------------------------------------------

struct run_stats {
    double bias = 0, spread = 0, mean_trials = 0;
    int min_trials = 0;
};

// `runs` seeded runs, alternately at 1000 and 4000 Hz, errors against the
// listener's threshold there.
run_stats simulate(const hear_params& p, int runs, uint32_t seed0) {
    double s = 0, s2 = 0, trials = 0;
    int min_trials = 1 << 30;
    for (int i = 0; i < runs; i++) {
        const double hz = i % 2 ? 4000 : 1000;
        hear_rng g;
        rng_seed(&g, seed0 + uint32_t(i));
        hear_run r;
        EXPECT_EQ(hear_run_simulated(&r, p, sim_listener{}, &g, hz), HEAR_OK);
        hear_fit f;
        EXPECT_EQ(hear_run_threshold(r, &f), HEAR_OK);
        const double e = f.theta - ret_spl(hz);
        s += e;
        s2 += e * e;
        trials += r.ntrial();
        min_trials = std::min(min_trials, r.ntrial());
    }
    run_stats st;
    st.bias = s / runs;
    st.spread = std::sqrt(std::max(0.0, s2 / runs - st.bias * st.bias));
    st.mean_trials = trials / runs;
    st.min_trials = min_trials;
    return st;
}

// Yes/no at the defaults (Min_sd 3, 20 trials) and with the spread rule off
// (every frequency runs 20 trials).  The spread with the rule off cannot be
// below 2.2 dB, the Cramer-Rao bound 10 / sqrt(20) for this listener's
// slope: less would mean the test sees the true threshold.  The trial count
// of ML catches an answer counted twice (about 7 trials instead of 11).
TEST(Statistics, SimulatedListenerRuns) {
    struct row {
        const char* name;
        hear_algo algo;
        double min_sd;
        double max_bias, min_spread, max_spread, min_mean_trials, max_mean_trials;
        int min_trials;
    };
    const row rows[] = {
        {"ML", HEAR_ML, 3, 1.5, 3.2, 5.5, 9.5, 13, 8},
        {"MEER", HEAR_MEER, 3, 1.5, 3.2, 5.5, 8.5, 12, 1},
        {"UPDN", HEAR_UPDN, 3, 1.5, 3.2, 5.5, 9, 15, 1},
        {"ANSI", HEAR_ANSI, 3, 2.0, 0, 7.5, 8, 13, 1},
        {"ML, spread rule off", HEAR_ML, 0, 1.0, 2.2, 3.6, 20, 20, 20},
        {"MEER, spread rule off", HEAR_MEER, 0, 1.0, 2.2, 3.6, 20, 20, 20},
        {"UPDN, spread rule off", HEAR_UPDN, 0, 1.0, 2.2, 3.6, 20, 20, 20},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        hear_params p = params(c.algo);
        p.min_sd = c.min_sd;
        // 600 runs: a false "yes" far below threshold (about 1 run in 200)
        // costs tens of dB, so fewer runs make the spread depend on whether
        // one or two of them occur.
        const run_stats st = simulate(p, 600, 1);
        EXPECT_LE(std::fabs(st.bias), c.max_bias);
        EXPECT_GE(st.spread, c.min_spread);
        EXPECT_LE(st.spread, c.max_spread);
        EXPECT_GE(st.mean_trials, c.min_mean_trials);
        EXPECT_LE(st.mean_trials, c.max_mean_trials);
        EXPECT_GE(st.min_trials, c.min_trials);
        std::printf("%-24s bias %+5.2f  spread %4.2f  trials %5.2f (min %d)\n", c.name, st.bias, st.spread,
                    st.mean_trials, st.min_trials);
    }
}

// Two intervals, 40 trials, the fit at chance: the threshold written is the
// posterior's 75 %-correct point, not biased low.
TEST(Statistics, TwoIntervalRuns) {
    for (hear_algo algo : {HEAR_MEER, HEAR_UPDN}) {
        SCOPED_TRACE(hear_algo_name(algo));
        hear_params p = params(algo, HEAR_2AFC);
        p.max_trials = 40;
        const run_stats st = simulate(p, 240, 1);
        EXPECT_LE(std::fabs(st.bias), 2.0);
        EXPECT_LE(st.spread, 5.5);
    }
}

}  // namespace
