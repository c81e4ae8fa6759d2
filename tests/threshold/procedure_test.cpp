// The procedure core: exact level sequences for scripted answers, the
// stopping rules, the level limits, the posterior's numerics, the fit, and
// the statistics of the simulated listener over seeded runs.
#include "threshold/procedure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "threshold/listener.h"

namespace {

// Feeds answers ('y'/'c' positive, 'n'/'w' negative) at the levels the run
// asks for and returns the levels presented, the last one being the level
// that would come next (when the run has not stopped).
std::vector<double> play(hear_run* r, const hear_params& p, const std::string& answers) {
    EXPECT_EQ(hear_run_start(r, p), HEAR_OK);
    std::vector<double> levels;
    for (char a : answers) {
        EXPECT_FALSE(r->done) << "stopped before answer " << levels.size() + 1;
        if (r->done) break;
        levels.push_back(r->level_next);
        EXPECT_EQ(hear_run_answer(r, r->level_next, a == 'y' || a == 'c', false), HEAR_OK);
    }
    if (!r->done) levels.push_back(r->level_next);
    return levels;
}

struct sequence_case {
    const char* name;
    hear_algo algo;
    hear_task task;
    const char* answers;
    std::vector<double> levels;
    bool done;
};

TEST(Procedure, LevelSequencesForScriptedAnswers) {
    const sequence_case cases[] = {
        // ML: the flat posterior's rounded mean first, then the most likely
        // threshold; after one "yes" at 55 that is the grid's lowest point.
        {"ML y n y n", HEAR_ML, HEAR_YN, "ynyn", {55, -20, 17, -2, 8}, false},
        // After one "no" the most likely threshold is 130 dB: presented at MaxLev.
        {"ML n", HEAR_ML, HEAR_YN, "n", {55, 90}, false},
        {"MEER first", HEAR_MEER, HEAR_YN, "", {55}, false},
        {"MEER first 2AFC", HEAR_MEER, HEAR_2AFC, "", {70}, false},
        {"UPDN y y n", HEAR_UPDN, HEAR_YN, "yyn", {40, 35, 30, 35}, false},
        {"UPDN 2AFC c c c w", HEAR_UPDN, HEAR_2AFC, "cccw", {40, 40, 40, 35, 40}, false},
        // Any wrong answer resets the count of three.
        {"UPDN 2AFC c c w c c c", HEAR_UPDN, HEAR_2AFC, "ccwccc", {40, 40, 40, 45, 45, 45, 40}, false},
        {"ANSI y n n y", HEAR_ANSI, HEAR_YN, "ynny", {40, 30, 35, 40}, true},
        {"ANSI 9-answer pattern", HEAR_ANSI, HEAR_YN, "ynynnnyny", {40, 30, 35, 25, 30, 35, 40, 30, 35}, true},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.name);
        hear_params p;
        p.algo = c.algo;
        p.task = c.task;
        p.min_sd = 0;  // only the level rules and the patterns
        hear_run r;
        EXPECT_EQ(play(&r, p, c.answers), c.levels);
        EXPECT_EQ(r.done, c.done);
    }
}

}  // namespace
