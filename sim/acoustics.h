// Acoustic models of the simulated probe: air, lossy cylindrical tubes, the
// eardrum / middle-ear load, the probe's two Thevenin sources and the
// transfers that the devices apply.  Units are CGS throughout: lengths in cm,
// density g/cm^3, speed cm/s, viscosity poise, acoustic impedances in
// dyn*s/cm^5 ("acoustic ohms"); source pressures in Pa per volt of drive;
// frequencies in Hz; temperatures in degrees C.
//
// [SECTION] Air
// [SECTION] Lossy tubes
// [SECTION] Eardrum and sources
// [SECTION] Transfers of a probe in a load
#pragma once

#include <complex>

using sim_cplx = std::complex<double>;

// [SECTION] Air ----------------------------------------------------------------

struct sim_air {
  double rho;      // density, g/cm^3
  double c;        // speed of sound, cm/s
  double mu;       // shear viscosity, poise
  double gamma;    // ratio of specific heats
  double prandtl;  // Prandtl number
};

// Dry air at sea-level pressure and `temp_c`: ideal gas for density and
// speed, Sutherland's law for viscosity.
sim_air sim_air_at(double temp_c);

// [SECTION] Lossy tubes --------------------------------------------------------

// 2 J1(x) / (x J0(x)) for complex x, by the backward continued fraction of
// J1/J0 (stable for any argument).
sim_cplx sim_bessel_ratio(sim_cplx x);

// Characteristic impedance and propagation constant of a rigid circular tube.
struct sim_line {
  sim_cplx zc;     // acoustic ohms
  sim_cplx gamma;  // 1/cm, alpha + i beta (pressure ~ exp(-gamma x))
};

// Low-reduced-frequency viscothermal model: series impedance
// i w rho / (A (1 - F(kv a))) and shunt admittance
// i w A / (rho c^2) (1 + (gamma - 1) F(kt a)) per cm, F = sim_bessel_ratio,
// kv^2 = -i w rho / mu, kt^2 = Pr kv^2.  f > 0.
sim_line sim_tube_line(double f, double diam, const sim_air& air);

// Transmission matrix of `len` cm of tube: [p0; U0] = [a b; c d] [p1; U1].
struct sim_abcd {
  sim_cplx a, b, c, d;
};
sim_abcd sim_tube_abcd(double f, double len, double diam, const sim_air& air);

// Input impedance of a tube ended by `z_end` (acoustic ohms).
sim_cplx sim_tube_input(const sim_abcd& m, sim_cplx z_end);

// Input impedance of a tube closed rigidly at its far end: Zc coth(gamma L).
sim_cplx sim_closed_tube(double f, double len, double diam, const sim_air& air);

// [SECTION] Eardrum and sources ------------------------------------------------

// Middle ear seen at the eardrum: a branch R + i w M + 1/(i w C) (ossicles
// and cochlea) in parallel with the compliance of the part of the drum not
// coupled to them.  Compliances are given as equivalent air volumes.
struct sim_eardrum {
  double r = 150.0;         // acoustic ohms
  double m = 0.015;         // g/cm^4
  double v_me = 0.5;        // cm^3, ossicular branch compliance
  double v_drum = 0.2;      // cm^3, shunt compliance
};
sim_cplx sim_eardrum_impedance(double f, const sim_eardrum& e, const sim_air& air);

// One source of the probe as a Thevenin equivalent.
//   Ps(f) = gain * HP1(f; f_low) * PEAK(f; f_res, q, boost) * LP2(f; f_high) * exp(-i w delay)
//   Zs(f) = r + i w m + 1 / (i w V / (rho c^2))
// HP1 is a first-order high-pass, PEAK the receiver's resonance
// (1 - u^2 + i u B / q) / (1 - u^2 + i u / q), u = f / f_res, B = boost as a
// factor: flat away from f_res, B at f_res; LP2 a second-order Butterworth
// low-pass (the upper limit of the sound tubes).
struct sim_source {
  double gain = 4.0;        // Pa per volt, open circuit, in band
  double f_low = 100.0;     // Hz
  double f_res = 3200.0;    // Hz
  double q = 1.5;
  double boost = 10.0;      // dB at f_res
  double f_high = 14000.0;  // Hz
  double delay = 1.0e-4;    // s
  double r = 1500.0;        // acoustic ohms
  double m = 0.03;          // g/cm^4
  double v = 0.08;          // cm^3
};
sim_cplx sim_source_pressure(double f, const sim_source& s);
sim_cplx sim_source_impedance(double f, const sim_source& s, const sim_air& air);

// [SECTION] Transfers of a probe in a load -------------------------------------

// Everything a device needs at one frequency: the load at the probe, the
// pressure per volt of each source at the microphone (Ps Zl / (Zs + Zl)) and
// at the eardrum, and the transfer from an emission pressure source at the
// eardrum (in series with the middle-ear impedance) to the microphone.
struct sim_point {
  sim_cplx zl;        // load impedance at the probe
  sim_cplx ps[2], zs[2];
  sim_cplx mic[2];    // Pa/V at the microphone, source 1 and 2
  sim_cplx drum[2];   // Pa/V at the eardrum (ear only; 0 in a cavity)
  sim_cplx back;      // microphone Pa per eardrum-source Pa (ear only)
};

enum sim_load_kind { SIM_LOAD_EAR = 0, SIM_LOAD_CAVITY = 1 };

struct sim_probe_model {
  // Two different receivers: source 1 (first output) a little more sensitive
  // and resonant higher than source 2.
  sim_source src[2] = {sim_source{},
                       sim_source{3.2, 120.0, 2700.0, 1.8, 8.0, 13000.0, 1.2e-4, 1200.0, 0.04, 0.10}};
  sim_load_kind kind = SIM_LOAD_EAR;
  // ear
  double canal_len = 2.5, canal_diam = 0.75, canal_temp = 35.0;
  sim_eardrum drum;
  // cavity
  double cav_len = 2.0, cav_diam = 0.8, cav_temp = 25.0;
};

// f > 0; at f <= 0 every transfer is 0 and the load is 0.
sim_point sim_probe_point(double f, const sim_probe_model& m);
