#!/usr/bin/env python3
"""Independent reader of arenk's Thevenin files, for the tests.

    read_renk_thevenin.py ths FILE.THS TRUTH F1 F2
        prints 'ths COUNT RATE DF', 'lc L1 L2 ...' and
        'worst PS_DB ZS_DB PS_DEG ZS_DEG BINS': the largest differences of Ps
        and Zs from the truth's [transfer] of source 1 over F1 .. F2 Hz.
    read_renk_thevenin.py thl FILE.THL TRUTH F1 F2 DIAM
        prints 'thl COUNT RATE DF TSF', 'order NAMES...', and
        'worst ZL_DB ZL_DEG BINS' of Zl against the truth's load over
        F1 .. F2 Hz away from its resonances (|Zl| within -10 .. +15 dB of
        its median), and 'pr MAXDIFF' of pr against (1 + Z0/Zl)/2 with
        Z0 = 40 / (pi DIAM^2 / 4), 'z0 VALUE' (bin 0 of zl).
"""
import sys

import numpy as np
import scipy.io as sio


def truth_transfer(path):
    rows, section = [], None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(';'):
                continue
            if line.startswith('['):
                section = line[1:line.index(']')]
                continue
            if section == 'transfer':
                rows.append([float(x) for x in line.split()])
    t = np.array(rows)
    f = t[:, 0]
    ps = t[:, 5] + 1j * t[:, 6]
    zs = t[:, 7] + 1j * t[:, 8]
    zl = t[:, 13] + 1j * t[:, 14]
    return f, ps, zs, zl


def db(x):
    return 20 * np.log10(np.abs(x))


def deg(a, b):
    return np.abs(np.angle(a / b, deg=True))


def at_bins(f, df, n):
    k = f / df
    on = np.abs(k - np.round(k)) < 1e-6
    k = np.round(k).astype(int)
    return on & (k >= 1) & (k < n), k


def ths(path, truth, f1, f2):
    d = sio.loadmat(path, squeeze_me=False)
    count = int(d['SRC_THV'].flatten()[0])
    rate, df = float(d['rate'].flatten()[0]), float(d['df'].flatten()[0])
    zs, ps = d['zs'].flatten(), d['ps'].flatten()
    assert zs.size == count + 1 and ps.size == count + 1 and d['px'].size == count + 1
    print('ths', count, rate, df)
    print('lc', *['%.4f' % v for v in d['lc'].flatten()])
    f, tps, tzs, _ = truth_transfer(truth)
    use, k = at_bins(f, df, count + 1)
    use &= (f >= f1) & (f <= f2)
    k = k[use]
    print('worst', np.max(np.abs(db(ps[k]) - db(tps[use]))), np.max(np.abs(db(zs[k]) - db(tzs[use]))),
          np.max(deg(ps[k], tps[use])), np.max(deg(zs[k], tzs[use])), int(use.sum()))


def thl(path, truth, f1, f2, diam):
    d = sio.loadmat(path, squeeze_me=False)
    names = [k for k in d.keys() if not k.startswith('__')]
    count = int(d['LD_THV'].flatten()[0])
    rate, df = float(d['rate'].flatten()[0]), float(d['df'].flatten()[0])
    zl, pl, pr = d['zl'].flatten(), d['pl'].flatten(), d['pr'].flatten()
    assert zl.size == count and pl.size == count and pr.size == count
    print('thl', count, rate, df, str(d['tsf'][0]).strip())
    print('order', *names)
    z0 = 40 / (np.pi * diam * diam / 4)
    print('z0', zl[0].real)
    want = (1 + z0 / zl[1:]) / 2
    print('pr', np.max(np.abs(pr[1:] - want) / np.abs(want)))
    f, _, _, tzl = truth_transfer(truth)
    use, k = at_bins(f, df, count)
    use &= (f >= f1) & (f <= f2)
    median = np.median(db(tzl[use]))
    use &= (db(tzl) > median - 10) & (db(tzl) < median + 15)
    k = k[use]
    print('worst', np.max(np.abs(db(zl[k]) - db(tzl[use]))), np.max(deg(zl[k], tzl[use])), int(use.sum()))


if __name__ == '__main__':
    a = sys.argv
    if a[1] == 'ths':
        ths(a[2], a[3], float(a[4]), float(a[5]))
    else:
        thl(a[2], a[3], float(a[4]), float(a[5]), float(a[6]))
