// The adaptive threshold procedures for one frequency: the 151-point
// posterior, the four level rules (ML, MEER, UPDN, ANSI) with their stopping
// rules, the yes/no and two-interval tasks, and the threshold fit.
//
// Pure: no screen, device, clock or file.  A session drives one frequency as
//     hear_run run;
//     if (hear_run_start(&run, params) != 0) ...refuse the settings...
//     while (!run.done) {
//         present a tone at run.level (already within MinLev .. MaxLev);
//         key R, or a two-interval key that names no interval: present the
//             same level again (nothing in `run` changes);
//         an answer: hear_run_answer(&run, level actually played, answer, clipped);
//     }
//     hear_fit fit; hear_run_threshold(run, &fit);   // HEAR_NO_ANSWERS: no threshold
// Each recorded answer updates the posterior exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "threshold/listener.h"

enum hear_algo { HEAR_ML = 0, HEAR_MEER, HEAR_UPDN, HEAR_ANSI };
enum hear_task { HEAR_YN = 0, HEAR_2AFC };

// Names as shown and written: "ML", "MEER", "UPDN", "ANSI"; "Y/N", "2AFC".
const char* hear_algo_name(hear_algo a);
const char* hear_task_name(hear_task t);

// The [HEARING] settings the procedures read (defaults as the settings file's).
struct hear_params {
    hear_algo algo = HEAR_ML;
    hear_task task = HEAR_YN;
    double level_start = 40;  // dB, first level of UPDN and ANSI
    double level_step = 5;    // dB
    int max_trials = 20;
    double min_sd = 3;        // dB; a frequency stops once the posterior sd is below it
    double min_lev = -60;     // dB; every presented level lies in min_lev .. max_lev
    double max_lev = 90;
};

// Status codes (0 = success).
enum {
    HEAR_OK = 0,
    HEAR_ERR_LEVEL_RANGE = 1,  // MinLev >= MaxLev, or either not finite
    HEAR_ERR_SETTING = 2,      // step <= 0, max_trials < 1, non-finite start or Min_sd
    HEAR_ERR_DONE = 3,         // an answer after the run stopped
    HEAR_NO_ANSWERS = 4,       // no answer recorded: there is no threshold
    HEAR_ERR_LEVEL = 5,        // an answer at a level that is not a finite number
};
const char* hear_error_text(int status);
// HEAR_OK when the procedures can run with `p`.
int hear_params_check(const hear_params& p);

// Candidate thresholds theta_i = i - 20 dB, i = 0 .. 150 (-20 .. 130 dB).
constexpr int POSTERIOR_POINTS = 151;
constexpr double POSTERIOR_THETA0 = -20.0;
// Slope (1/dB) of the psychometric function the posterior assumes.
constexpr double POSTERIOR_SLOPE = 0.3;

// Weights of the candidate thresholds, in double, rescaled after every
// update so that the largest is 1 (the estimates do not depend on the scale).
struct hear_posterior {
    std::array<double, POSTERIOR_POINTS> w;
};
void posterior_reset(hear_posterior* p);
// Multiplies by the likelihood of `answer` at `level` (1 = yes/correct) with
// lower asymptote `gamma` (0 yes/no, 0.5 two intervals) and rescales.
void posterior_update(hear_posterior* p, double level, bool answer, double gamma);
// Theta of the largest weight, the lowest on a tie.
double posterior_ml(const hear_posterior& p);
double posterior_mean(const hear_posterior& p);
// Standard deviation about the mean, two passes, variance clamped at 0.
double posterior_sd(const hear_posterior& p);
// Expected entropy (nats) of the posterior after one more trial at `level`.
double posterior_expected_entropy(const hear_posterior& p, double level, double gamma);

// Lower asymptote of a task: 0 for yes/no, 0.5 (chance) for two intervals.
double task_chance(hear_task t);

enum hear_stop {
    HEAR_RUNNING = 0,
    HEAR_STOP_SD,       // posterior sd below Min_sd
    HEAR_STOP_TRIALS,   // Max_trials answers
    HEAR_STOP_PATTERN,  // ANSI answer pattern
};

// One frequency.
struct hear_run {
    hear_params p;
    hear_posterior post;
    std::vector<double> level;    // dB, each recorded trial
    std::vector<uint8_t> answer;  // 1 yes/correct, 0 no/wrong
    std::vector<uint8_t> atmax;   // 1 when clipped or at or above MaxLev
    double ml = 0;                // posterior's most likely threshold, dB
    double sd = 1000;             // posterior sd, dB; 1000 before the first answer
    double level_next = 0;        // dB, the level to present now
    bool limited = false;         // level_next was brought into MinLev .. MaxLev
    bool done = false;
    hear_stop stop = HEAR_RUNNING;
    int updn_count = 0;           // positive answers in a row (UPDN)
    int ntrial() const { return int(level.size()); }
};

// Resets the run for a new frequency and chooses the first level.
// HEAR_OK, or the hear_params_check status (the run is then marked done).
int hear_run_start(hear_run* r, const hear_params& p);
// Records an answer to a tone played at `level` dB (the level presented, or
// lower when the tone was clipped), updates the posterior once, applies the
// stopping rules and chooses the next level.  A non-finite level is refused
// (HEAR_ERR_LEVEL) and changes nothing.
int hear_run_answer(hear_run* r, double level, bool answer, bool clipped);

// Result of the threshold fit.
struct hear_fit {
    double theta = 0;   // threshold, dB
    double k = 0.2;     // slope, 1/dB (pfk)
    double pfa = 0;     // lower asymptote: fitted false-alarm rate (yes/no), chance (two intervals)
    double pfb = 1;     // upper asymptote
};
// The threshold of a finished (or abandoned) frequency: the last level for
// ANSI, otherwise the maximum-likelihood fit of Psi to the answers (theta in
// -20 .. 120, k 0.1 .. 0.5, upper asymptote 0.9 .. 1, yes/no false alarms
// 0 .. 0.1; two intervals at chance 0.5).  HEAR_NO_ANSWERS without answers.
int hear_run_threshold(const hear_run& r, hear_fit* out);

// Runs a whole frequency `hz` with the simulated listener, trial by trial as
// a session would: in two-interval trials the tone interval is drawn first,
// then the listener's answer.  Returns hear_run_start's status.
int hear_run_simulated(hear_run* r, const hear_params& p, const sim_listener& l, hear_rng* g, double hz);
