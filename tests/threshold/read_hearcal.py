#!/usr/bin/env python3
"""Independent reader of arenk calibration files, for the tests.

Loads the file with scipy.io.loadmat and prints
    order NAME NAME ...            the items in file order
    sig NAME VALUE                 the signature item
    rate R / npts N / info TEXT / mesg TEXT / time T
    rec K SWEEPS TIME              per recording (car values follow on 'car K ...')
    table K BIN VALUE              |rfft(tok/sweeps)| / |rfft(stm)| at the bins
                                   given on the command line (floor 1e-20)
"""
import sys

import numpy as np
import scipy.io as sio


def main(path, bins):
    d = sio.loadmat(path, squeeze_me=False)
    names = [k for k in d.keys() if not k.startswith('__')]
    print('order', *names)
    sig = names[0]
    print('sig', sig, int(d[sig].flatten()[0]))
    npts = int(d['npts'].flatten()[0])
    print('rate', int(d['rate'].flatten()[0]))
    print('npts', npts)
    print('info', repr(str(d['info'][0])))
    print('mesg', repr(str(d['mesg'][0])))
    print('time', int(d['time'].flatten()[0]))
    k = 1
    while 'tok%d' % k in d:
        tok = d['tok%d' % k].flatten().astype(np.float64)
        car = d['car%d' % k].flatten().astype(np.float64)
        assert tok.size == npts and car.size == 8
        print('rec', k, int(car[0]), int(d['tim%d' % k].flatten()[0]))
        print('car', k, *[repr(float(x)) for x in car])
        stm = d['stm%d' % k].flatten().astype(np.float64)
        assert stm.size == npts
        r = np.maximum(np.abs(np.fft.rfft(tok / car[0])), 1e-20)
        s = np.maximum(np.abs(np.fft.rfft(stm)), 1e-20)
        for b in bins:
            print('table', k, b, repr(float(r[b] / s[b])))
        k += 1


if __name__ == '__main__':
    main(sys.argv[1], [int(x) for x in sys.argv[2:]])
