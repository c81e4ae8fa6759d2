// Air, the calibration tube and the closed-cavity impedance.
//
// CGS units throughout: lengths and diameters in cm, density g/cm^3, speed
// of sound cm/s, viscosity poise, impedances in acoustic ohms (dyn s/cm^5),
// temperatures in deg C, frequencies in Hz.  The time convention is
// e^(+i w t) (the project FFT's): a compliance has a negative imaginary part.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

// Physical range of the model's parameters.  Outside it the air formulas
// turn negative or the tube degenerates; the error of a fit is then its
// penalty (thevenin_error).
constexpr double TUBE_MIN_TEMP = -40;   // deg C
constexpr double TUBE_MAX_TEMP = 100;   // deg C
constexpr double TUBE_MAX_DIAM = 10;    // cm
constexpr double TUBE_MAX_REFL = 1.000001;

struct air_props {
    double rho = 0;  // g/cm^3
    double c = 0;    // cm/s
    double mu = 0;   // poise
};

// Linearised air at sea level around 26.85 deg C (300 K).
air_props air_properties(double temp);

enum : int { CAVITY_LOSSY = 0, CAVITY_SIMPLE = 1 };

// One tube geometry: diameter, temperature and model ("Z_cav" 0 or 1).
struct tube_model {
    int kind = CAVITY_LOSSY;
    double diam = 0.8;   // cm
    double temp = 25;    // deg C
    air_props air;
    double radius = 0.4; // cm
    double z0 = 0;       // surge impedance rho c / A, always from the lossy formulas
    double z0_model = 0; // surge impedance the model uses (40.248 / A for the simple tube)
};

tube_model make_tube(double diam, double temp, int kind);
// rho c / A with the air at `temp` and the area of a tube of diameter `diam`.
double tube_surge_impedance(double diam, double temp);

// Propagation constant gamma = alpha + i beta (per cm) at f > 0.
cdouble tube_gamma(const tube_model& t, double f);
// Input impedance of the tube of length L closed at its far end by a
// reflection R (1: rigid): Z0 (1 + e)/(1 - e), e = R exp(-2 gamma L).  At f = 0
// the surge impedance.
cdouble cavity_impedance(const tube_model& t, double f, double length, double refl);
// The same from a gamma already computed for the bin.
cdouble cavity_impedance_g(const tube_model& t, cdouble gamma, double length, double refl);

// Sliding mean of `width` consecutive values (at most 32), in place, over
// the first `n` values of p: with h = width/2, positions h .. h+n-width-1
// become the mean of the `width` unsmoothed values from position - h.  Others
// are left.  Widths 0 and 1 leave p as it is.
void smooth_spectrum(std::span<cfloat> p, size_t n, int width);
