// The random source, the normal-hearing reference thresholds, the
// psychometric function and the simulated listener of the threshold test.
// Pure functions over caller-owned state: no screen, no device, no clock.
#pragma once

#include <cstdint>

// Park-Miller minimal standard generator: state in 1 .. 2^31 - 2,
// s <- 16807 * s mod (2^31 - 1), computed with Schrage's method so that no
// product overflows 32 bits.
struct hear_rng {
    int32_t s = 1;
};

// Seeds the generator.  The seed is reduced modulo 2^31 - 1; 0 (and any
// multiple of the modulus) becomes 1, since the state 0 is a fixed point
// that would return 1.0 for ever.
void rng_seed(hear_rng* g, uint32_t seed);
// The session's seed: the process clock in milliseconds masked to its low 16
// bits, then as rng_seed.
void rng_seed_from_clock(hear_rng* g, uint64_t clock_ms);
// Next value s / (2^31 - 1), strictly inside (0, 1).
double next_uniform(hear_rng* g);

// Normal-hearing threshold in dB SPL at `hz`: the 9-point table from 125 to
// 4000 Hz, linear in frequency between points, the end values outside.
double ret_spl(double hz);

// Psi(x; theta, gamma, lambda, k) = gamma + (lambda - gamma) / (1 + e^(-k (x - theta))):
// the probability of a positive answer at level x (dB) for threshold theta
// (dB), lower asymptote gamma, upper asymptote lambda, slope k (1/dB).
double psychometric(double x, double theta, double gamma, double lambda, double k);

// The simulated listener: false-alarm rate a, upper asymptote b, slope k
// (1/dB); its threshold at a frequency is ret_spl of that frequency.
struct sim_listener {
    double a = 0.0, b = 1.0, k = 0.2;
};

// Yes/no answer to a tone of `level` dB SPL at `hz`: true when
// Psi(level; ret_spl(hz), a, b, k) >= r, r = next_uniform(g).  One draw.
bool simulated_answer(const sim_listener& l, hear_rng* g, double level, double hz);
// Two-interval answer (1 or 2) when the tone is in `tone_interval`: the tone
// interval when the listener detects the tone (simulated_answer), else 1.
int simulated_interval(const sim_listener& l, hear_rng* g, double level, double hz, int tone_interval);
// The interval that holds the tone in a two-interval trial: 1 when
// r > 0.5, else 2 (one draw).
int draw_tone_interval(hear_rng* g);
