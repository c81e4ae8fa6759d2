/*
 * Simulates a listener's answers from a small threshold table and a caller-held random state. An
 * answer interpolates the threshold, turns level into a probability and compares it with one draw.
 * Interval and answer draws share the state, so call order decides what a seed reproduces.
 */
#include "threshold/listener.h"

#include <cmath>

namespace {

constexpr int32_t RNG_M = 2147483647;  // 2^31 - 1
constexpr int32_t RNG_A = 16807;
constexpr int32_t RNG_Q = 127773;      // M / A
constexpr int32_t RNG_R = 2836;        // M % A

struct ret_point {
    double hz, db;
};
// Frequencies must strictly ascend: the search and the interpolation's division rely on it.
constexpr ret_point RET_TABLE[] = {
    {125, 28.0}, {250, 17.5}, {500, 9.5},   {750, 6.0},  {1000, 5.5},
    {1500, 9.5}, {2000, 11.5}, {3000, 13.0}, {4000, 15.0},
};
constexpr int RET_POINTS = int(sizeof RET_TABLE / sizeof RET_TABLE[0]);

}  // namespace

void rng_seed(hear_rng* g, uint32_t seed) {
    int32_t s = int32_t(seed % uint32_t(RNG_M));
    g->s = s == 0 ? 1 : s;
}

void rng_seed_from_clock(hear_rng* g, uint64_t clock_ms) { rng_seed(g, uint32_t(clock_ms & 0xFFFFu)); }

double next_uniform(hear_rng* g) {
    // A state outside 1 .. M-1 (only possible if a caller wrote it) would
    // stick at 0; treat it as the seed 1.
    if (g->s <= 0 || g->s >= RNG_M) g->s = 1;
    // Both terms stay below M, so one addition of M suffices: s = 127773 gives -2836, then
    // 2147480811.
    int32_t s = RNG_A * (g->s % RNG_Q) - RNG_R * (g->s / RNG_Q);
    if (s < 1) s += RNG_M;
    g->s = s;
    return double(s) / double(RNG_M);
}

double ret_spl(double hz) {
    if (!(hz > RET_TABLE[0].hz)) return RET_TABLE[0].db;  // also NaN
    if (hz >= RET_TABLE[RET_POINTS - 1].hz) return RET_TABLE[RET_POINTS - 1].db;
    // The end checks guarantee a stop inside the table; 1250 Hz lies between 1000 and 1500, giving
    // 7.5 dB.
    int i = 1;
    while (hz > RET_TABLE[i].hz) i++;
    const ret_point& lo = RET_TABLE[i - 1];
    const ret_point& hi = RET_TABLE[i];
    return lo.db + (hi.db - lo.db) * (hz - lo.hz) / (hi.hz - lo.hz);
}

double psychometric(double x, double theta, double gamma, double lambda, double k) {
    return gamma + (lambda - gamma) / (1.0 + std::exp(-k * (x - theta)));
}

bool simulated_answer(const sim_listener& l, hear_rng* g, double level, double hz) {
    const double r = next_uniform(g);
    return psychometric(level, ret_spl(hz), l.a, l.b, l.k) >= r;
}

int simulated_interval(const sim_listener& l, hear_rng* g, double level, double hz, int tone_interval) {
    // A missed tone still scores as correct when it was in interval 1.
    return simulated_answer(l, g, level, hz) ? tone_interval : 1;
}

int draw_tone_interval(hear_rng* g) { return next_uniform(g) > 0.5 ? 1 : 2; }
