#!/usr/bin/python3
"""Independent reader of a TEOAE data file (tagged record file, format 11111).

Reads the layout byte by byte (file header, index block, record headers and
16-bit records), rebuilds A and B as sweep sums and recomputes Echo, Noise
and the reproducibility over the stored response window.  Prints one
"key value" line per result.

usage: tok_reader.py FILE
"""
import struct
import sys

import numpy as np


def s16(b, o):
    return struct.unpack_from('<h', b, o)[0]


def i32(b, o):
    return struct.unpack_from('<i', b, o)[0]


def f32(b, o):
    return struct.unpack_from('<f', b, o)[0]


def text(b, o, n):
    return b[o:o + n].split(b'\0', 1)[0].decode('latin-1')


def main(path):
    data = open(path, 'rb').read()
    hdr = data[0:512]
    assert s16(hdr, 124) == -32000, 'signature'
    assert s16(hdr, 126) == 11111, 'format code'
    assert text(hdr, 128, 128) == 'TEOAE', 'record name'
    rate = s16(hdr, 122) * 10.0 ** s16(hdr, 120)
    nblocks = s16(hdr, 10)
    index = data[512 * (nblocks + 1):512 * (nblocks + 1) + 228]
    records, samples = s16(index, 0), s16(index, 2)
    assert records == 3
    bpr = (samples + 255) // 256
    assert nblocks == records * bpr

    def record(r):
        h = data[512 * (nblocks + 1 + r):512 * (nblocks + 1 + r) + 208]
        assert s16(h, 0) == r
        first = i32(h, 4)
        x = np.frombuffer(data, dtype='<i2', count=samples, offset=512 * first).astype(float)
        m32, m16 = i32(h, 26), s16(h, 30)
        k = m32 / m16 if m16 > 0 else 1.0
        return h, np.floor(x * k + 0.5)

    h1, ref = record(1)
    h2, a = record(2)
    h3, b = record(3)
    sweeps = s16(h3, 8)
    ad, mic = f32(h1, 190), f32(h1, 194)
    start, end = s16(h1, 160), s16(h1, 162)
    wa, wb = a[start:end], b[start:end]
    k = 1.0 / (sweeps * ad * mic) / 2e-5 / 2  # (A +- B) / (2 N) in Pa, re 20 uPa
    s, d = wa + wb, wa - wb
    echo = 10 * np.log10(np.var(s) * k * k)
    noise = 10 * np.log10(np.var(d) * k * k)
    repro = max(np.corrcoef(wa, wb)[0, 1], 0) * 100
    # Bands over the whole buffers, zero-padded to a power of two.
    n = 1 << int(np.ceil(np.log2(samples)))
    fa, fb = np.fft.rfft(a, n), np.fft.rfft(b, n)
    fa[0] = fb[0] = 0
    fa[-1] = fb[-1] = 0

    def band(lo, hi):
        i0, i1 = int(np.floor(lo * n / rate + 0.5)), int(np.floor(hi * n / rate + 0.5))
        x, y = fa[i0:i1], fb[i0:i1]
        c = np.sum((x * np.conj(y)).real)
        p = np.sum(abs(x) ** 2) * np.sum(abs(y) ** 2)
        return 0.0 if c <= 0 or p <= 0 else min(99.9, 100 * c / np.sqrt(p))

    bands = [band(707.1, 5659.9), band(353.6, 707.1), band(707.1, 1414.2), band(1414.2, 2828.4),
             band(2828.4, 5656.9)]
    print('rate %g' % rate)
    print('samples %d' % samples)
    print('mode %d' % s16(index, 220))
    print('sweeps %d %d %d' % (s16(h1, 8), s16(h2, 8), sweeps))
    print('window %d %d' % (start, end))
    print('echo %.4f' % echo)
    print('noise %.4f' % noise)
    print('repro %.4f' % repro)
    print('bands ' + ' '.join('%.4f' % x for x in bands))
    print('stability %.4f' % f32(index, 158))
    print('limit %.4f' % f32(index, 162))
    print('accept %s' % text(index, 204, 16))
    print('sweeps_text %s' % text(index, 188, 16))


if __name__ == '__main__':
    main(sys.argv[1])
