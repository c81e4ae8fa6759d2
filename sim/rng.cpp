/*
 * Seeding spreads one 64-bit value over the four state words, each draw advances that state, and
 * the uniform and normal draws build on the integer one, so the order of calls fixes the values.
 */
#include "sim/rng.h"

#include <cmath>

namespace {
uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

void sim_rng_seed(sim_rng& r, uint64_t seed, uint64_t stream) {
  uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ull);
  for (auto& s : r.s) s = splitmix(x);
  // A spare kept from before would otherwise be the first normal value after reseeding.
  r.have_spare = false;
  r.spare = 0.0;
}

uint64_t sim_rng_next(sim_rng& r) {
  const uint64_t result = rotl(r.s[1] * 5, 7) * 9;
  const uint64_t t = r.s[1] << 17;
  r.s[2] ^= r.s[0];
  r.s[3] ^= r.s[1];
  r.s[1] ^= r.s[2];
  r.s[0] ^= r.s[3];
  r.s[2] ^= t;
  r.s[3] = rotl(r.s[3], 45);
  return result;
}

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never 1.
double sim_rng_uniform(sim_rng& r) { return double(sim_rng_next(r) >> 11) * 0x1.0p-53; }

double sim_rng_gauss(sim_rng& r) {
  if (r.have_spare) {
    r.have_spare = false;
    return r.spare;
  }
  // Marsaglia's polar method: a point uniform in the unit disc gives two
  // independent normal values without trigonometry.
  double x, y, s;
  do {
    x = 2.0 * sim_rng_uniform(r) - 1.0;
    y = 2.0 * sim_rng_uniform(r) - 1.0;
    s = x * x + y * y;
  } while (s >= 1.0 || s == 0.0);
  const double k = std::sqrt(-2.0 * std::log(s) / s);
  r.spare = y * k;
  r.have_spare = true;
  return x * k;
}
