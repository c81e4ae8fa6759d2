#!/usr/bin/python3
"""Prints the Bessel prototype pole table of signal/filter.cpp.

Order n: the roots of the reverse Bessel polynomial
theta_n(s) = sum_k (2n-k)! / (2^(n-k) k! (n-k)!) s^k, divided by a0^(1/n) so
that the product of their magnitudes is 1 (the Butterworth asymptote).  Roots
come from numpy's companion-matrix solver and are polished by Newton steps on
the scaled polynomial.  Rows: upper half-plane member of each conjugate pair,
largest imaginary part first, then the real pole of an odd order.
Usage: scripts/bessel_poles.py > table.txt  (paste into filter.cpp)
"""
from math import factorial
import numpy as np

def coefficients(n):
    return [factorial(2 * n - k) // (2 ** (n - k) * factorial(k) * factorial(n - k))
            for k in range(n + 1)]          # ascending powers, a_n = 1

def poles(n):
    a = coefficients(n)
    g = a[0] ** (1.0 / n)
    scaled = [a[k] * g ** (k - n) for k in range(n + 1)]   # monic, ascending
    desc = scaled[::-1]
    roots = np.roots(desc)
    deriv = np.polyder(np.poly1d(desc))
    p = np.poly1d(desc)
    for _ in range(6):
        roots = roots - p(roots) / deriv(roots)
    pairs = sorted([r for r in roots if r.imag > 1e-9], key=lambda r: -r.imag)
    real = [r.real for r in roots if abs(r.imag) <= 1e-9]
    out = [(r.real, r.imag) for r in pairs]
    assert len(real) == n % 2
    out += [(x, 0.0) for x in real]
    return out

for n in range(1, 17):
    vals = []
    for re, im in poles(n):
        vals.append("%.9f" % re)
        if im != 0.0:
            vals.append("%.9f" % im)
    print("    {%s}," % ", ".join(vals))
