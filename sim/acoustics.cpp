#include "sim/acoustics.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
const sim_cplx I(0.0, 1.0);
}  // namespace

// [SECTION] Air

sim_air sim_air_at(double temp_c) {
  const double tk = temp_c + 273.15;
  const double r_specific = 287.058;   // J/(kg K), dry air
  const double p_atm = 101325.0;       // Pa
  sim_air a;
  a.gamma = 1.4;
  a.prandtl = 0.71;
  a.rho = p_atm / (r_specific * tk) * 1e-3;               // kg/m^3 -> g/cm^3
  a.c = std::sqrt(a.gamma * r_specific * tk) * 100.0;     // m/s -> cm/s
  // Sutherland: mu0 = 1.716e-5 Pa s at 273.15 K, S = 110.4 K; 1 Pa s = 10 P.
  a.mu = 1.716e-5 * std::pow(tk / 273.15, 1.5) * (273.15 + 110.4) / (tk + 110.4) * 10.0;
  return a;
}

// [SECTION] Lossy tubes

sim_cplx sim_bessel_ratio(sim_cplx x) {
  const double ax = std::abs(x);
  if (ax == 0.0) return 1.0;
  // R_n = J_n / J_{n-1} = 1 / (2n/x - R_{n+1}), started far above |x|.
  const int top = int(ax) + 40;
  // Real arithmetic: the library's complex division guards against
  // overflow at a cost that dominates the filter design.
  const sim_cplx inv_x = 1.0 / x;
  double rr = 0.0, ri = 0.0;
  for (int n = top; n >= 1; --n) {
    const double dr = 2.0 * double(n) * inv_x.real() - rr, di = 2.0 * double(n) * inv_x.imag() - ri;
    const double m = dr * dr + di * di;
    rr = dr / m;
    ri = -di / m;
  }
  const sim_cplx r(rr, ri);
  // r = J1 / J0
  return 2.0 * r / x;
}

sim_line sim_tube_line(double f, double diam, const sim_air& air) {
  const double w = 2.0 * PI * f;
  const double a = diam / 2.0;
  const double area = PI * a * a;
  const sim_cplx minus_i_sqrt = std::sqrt(sim_cplx(0.0, -1.0));
  const sim_cplx kv_a = minus_i_sqrt * a * std::sqrt(w * air.rho / air.mu);
  const sim_cplx kt_a = kv_a * std::sqrt(air.prandtl);
  const sim_cplx fv = sim_bessel_ratio(kv_a);
  const sim_cplx ft = sim_bessel_ratio(kt_a);
  const sim_cplx z_series = I * w * air.rho / (area * (1.0 - fv));
  const sim_cplx y_shunt = I * w * area / (air.rho * air.c * air.c) * (1.0 + (air.gamma - 1.0) * ft);
  sim_line l;
  l.zc = std::sqrt(z_series / y_shunt);
  if (l.zc.real() < 0) l.zc = -l.zc;
  l.gamma = std::sqrt(z_series * y_shunt);
  if (l.gamma.real() < 0) l.gamma = -l.gamma;
  return l;
}

sim_abcd sim_tube_abcd(double f, double len, double diam, const sim_air& air) {
  const sim_line l = sim_tube_line(f, diam, air);
  const sim_cplx g = l.gamma * len;
  const sim_cplx ch = std::cosh(g), sh = std::sinh(g);
  return {ch, l.zc * sh, sh / l.zc, ch};
}

sim_cplx sim_tube_input(const sim_abcd& m, sim_cplx z_end) {
  return (m.a * z_end + m.b) / (m.c * z_end + m.d);
}

sim_cplx sim_closed_tube(double f, double len, double diam, const sim_air& air) {
  const sim_line l = sim_tube_line(f, diam, air);
  const sim_cplx g = l.gamma * len;
  return l.zc * std::cosh(g) / std::sinh(g);
}

// [SECTION] Eardrum and sources

sim_cplx sim_eardrum_impedance(double f, const sim_eardrum& e, const sim_air& air) {
  const double w = 2.0 * PI * f;
  const double stiff = air.rho * air.c * air.c;  // volume V has compliance V / (rho c^2)
  const sim_cplx z_me = e.r + I * w * e.m + 1.0 / (I * w * e.v_me / stiff);
  const sim_cplx z_drum = 1.0 / (I * w * e.v_drum / stiff);
  return z_me * z_drum / (z_me + z_drum);
}

sim_cplx sim_source_pressure(double f, const sim_source& s) {
  const sim_cplx jf_low = I * (f / s.f_low);
  const sim_cplx hp = jf_low / (1.0 + jf_low);
  const double u = f / s.f_res;
  const double boost = std::pow(10.0, s.boost / 20.0);
  const sim_cplx res = (1.0 - u * u + I * (u * boost / s.q)) / (1.0 - u * u + I * (u / s.q));
  const double v = f / s.f_high;
  const sim_cplx lp = 1.0 / (1.0 - v * v + I * (std::sqrt(2.0) * v));
  const double w = 2.0 * PI * f;
  return s.gain * hp * res * lp * std::exp(-I * (w * s.delay));
}

sim_cplx sim_source_impedance(double f, const sim_source& s, const sim_air& air) {
  const double w = 2.0 * PI * f;
  const double compliance = s.v / (air.rho * air.c * air.c);
  return s.r + I * w * s.m + 1.0 / (I * w * compliance);
}

// [SECTION] Transfers of a probe in a load

sim_point sim_probe_point(double f, const sim_probe_model& m) {
  sim_point p{};
  if (!(f > 0.0)) return p;
  // The source impedances are properties of the probe: evaluate them with the
  // air of the load they sit in.
  const sim_air air = sim_air_at(m.kind == SIM_LOAD_EAR ? m.canal_temp : m.cav_temp);
  for (int s = 0; s < 2; ++s) {
    p.ps[s] = sim_source_pressure(f, m.src[s]);
    p.zs[s] = sim_source_impedance(f, m.src[s], air);
  }
  if (m.kind == SIM_LOAD_CAVITY) {
    p.zl = sim_closed_tube(f, m.cav_len, m.cav_diam, air);
    for (int s = 0; s < 2; ++s) p.mic[s] = p.ps[s] * p.zl / (p.zs[s] + p.zl);
    return p;
  }
  const sim_abcd canal = sim_tube_abcd(f, m.canal_len, m.canal_diam, air);
  const sim_cplx zd = sim_eardrum_impedance(f, m.drum, air);
  p.zl = sim_tube_input(canal, zd);
  const sim_cplx drum_per_probe = zd / (canal.a * zd + canal.b);
  for (int s = 0; s < 2; ++s) {
    p.mic[s] = p.ps[s] * p.zl / (p.zs[s] + p.zl);
    p.drum[s] = p.mic[s] * drum_per_probe;
  }
  // Backwards: the probe end is loaded by both sources in parallel (the
  // microphone draws no volume velocity); the canal is symmetric, so the same
  // matrix serves from the eardrum side.
  const sim_cplx zp = p.zs[0] * p.zs[1] / (p.zs[0] + p.zs[1]);
  const sim_cplx z_from_drum = sim_tube_input(canal, zp);
  const sim_cplx at_drum = z_from_drum / (zd + z_from_drum);
  p.back = at_drum * zp / (canal.a * zp + canal.b);
  return p;
}
