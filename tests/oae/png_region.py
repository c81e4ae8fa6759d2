#!/usr/bin/python3
"""Prints a digest of a rectangle of an 8-bit RGB PNG (the key scripts' snaps).

usage: png_region.py FILE X1 Y1 X2 Y2   (edges included)
"""
import hashlib
import struct
import sys
import zlib

import numpy as np


def read_png(path, last_row=None):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, w, h = 8, b'', 0, 0
    while pos < len(data):
        n, kind = struct.unpack_from('>I4s', data, pos)
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour == 2 and interlace == 0
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = 3 * w
    img = np.zeros((h, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    rows = h if last_row is None else min(h, last_row + 1)
    for y in range(rows):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        out = np.zeros(stride, dtype=np.int32)
        for i in range(stride):
            a = out[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 0:
                p = 0
            elif f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out[i] = (line[i] + p) & 255
        img[y] = out
        prev = out
    return img.reshape(h, w, 3)


if __name__ == '__main__':
    x1, y1, x2, y2 = (int(v) for v in sys.argv[2:6])
    img = read_png(sys.argv[1], y2)
    region = img[y1:y2 + 1, x1:x2 + 1].astype(np.uint8)
    print(hashlib.sha1(region.tobytes()).hexdigest(), int((region != region[0, 0]).any(axis=2).sum()))
