// Seeded random numbers for the simulated devices: xoshiro256** seeded by
// splitmix64, uniform and Gaussian draws.  Every random value of the
// simulator comes from a generator made here from the one `seed` setting, so
// the same seed and settings give the same samples.
#pragma once

#include <cstdint>

struct sim_rng {
  uint64_t s[4];
  bool have_spare;
  double spare;
};

// Seeds from (seed, stream): distinct streams give independent sequences.
void sim_rng_seed(sim_rng& r, uint64_t seed, uint64_t stream);
uint64_t sim_rng_next(sim_rng& r);
// Uniform in [0, 1).
double sim_rng_uniform(sim_rng& r);
// Standard normal (polar method, both values used).
double sim_rng_gauss(sim_rng& r);
