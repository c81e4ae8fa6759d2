# Independent reader of a Thevenin source file ("SRC_THV", MAT level 4) and
# of a one-cavity calibration file ("SOBU_CAL"): the pressure the source
# predicts in a closed tube of known length, with a full Bessel-function
# (Zwikker-Kosten) tube model and textbook air, against the pressure
# measured in that tube.
#
# usage: ths_predict.py THS CAL LENGTH_CM DIAMETER_CM TEMP_C
# (asobu's two-source file or arenk's one-source file; CAL holds the tube's
# recording of each source)
# prints: "lengths L1 ... ; L1 ..." (the fitted lengths of each source),
# then per source "source S worst_db W bins N" over 0.2 .. 8 kHz, leaving
# out the bins of the measured pressure more than 10 dB below its median
# (the quarter-wave notches, where a hundredth of a dB in the tube moves
# the level by dBs).
import sys

import numpy as np
import scipy.io as sio
from scipy.special import jv

ths = sio.loadmat(sys.argv[1])
cal = sio.loadmat(sys.argv[2])
length, diam, temp = (float(x) for x in sys.argv[3:6])


def g(d, k):
    return d[k].flatten()


# asobu's file holds two sources (ps1, zs1, lc1, ...), arenk's one (ps, zs, lc).
two = "ps1" in ths
names = ["1", "2"] if two else [""]
print("lengths", " ; ".join(" ".join("%.4f" % x for x in g(ths, "lc" + n)) for n in names))

# Air at temp (SI, then CGS): ideal gas, Sutherland's viscosity.
T = temp + 273.15
rho = 101325.0 / (287.05 * T) * 1e-3            # g/cm^3
c = 331.3 * np.sqrt(T / 273.15) * 100           # cm/s
mu = 1.458e-6 * T ** 1.5 / (T + 110.4) * 10     # poise
gam, pr = 1.4, 0.71
a = diam / 2
area = np.pi * a * a

npts = int(g(cal, "npts")[0])
rate = float(g(cal, "rate")[0])
reps, sets = float(g(cal, "reps")[0]), float(g(cal, "sets")[0])
adsn, mpsn, attn = float(g(cal, "adsn")[0]), float(g(cal, "mpsn")[0]), float(g(cal, "attn")[0])
stim = np.fft.rfft(g(cal, "stim").astype(float) / 10 ** (attn / 20))
count = len(g(ths, "ps" + names[0]))
f = np.arange(count) * rate / npts


def tube(fr):
    w = 2 * np.pi * fr
    kv = np.sqrt(-1j * w * rho / mu)
    kt = np.sqrt(pr) * kv
    fv = 2 * jv(1, kv * a) / (kv * a * jv(0, kv * a))
    ft = 2 * jv(1, kt * a) / (kt * a * jv(0, kt * a))
    gamma = 1j * w / c * np.sqrt((1 + (gam - 1) * ft) / (1 - fv))
    z0 = rho * c / area / np.sqrt((1 - fv) * (1 + (gam - 1) * ft))
    return z0 / np.tanh(gamma * length)


band = (f >= 200) & (f <= 8000)
zc = np.zeros(count, complex)
zc[band] = tube(f[band])
for s, n in enumerate(names, 1):
    da = float(g(cal, "da%dsn" % s)[0])
    resp = g(cal, "cal%02d" % s).astype(float) / (2 * reps * sets) / adsn / mpsn
    p = (np.fft.rfft(resp) / (stim / da))[:count]
    ps, zs = g(ths, "ps" + n)[:count], g(ths, "zs" + n)[:count]
    pred = ps * zc / (zs + zc)
    level = 20 * np.log10(np.abs(p[band]))
    keep = level >= np.median(level) - 10
    dev = np.abs(20 * np.log10(np.abs(pred[band])) - level)[keep]
    i = np.argmax(dev)
    print("worst at %.1f Hz, %.1f dB from the median" % (f[band][keep][i], level[keep][i] - np.median(level)))
    print("source", s, "worst_db %.3f" % dev.max(), "bins", int(keep.sum()))
