// Real FFT of length n computed as a complex FFT of n/2 points on the
// even/odd sample pairs, followed by the split step that separates the two
// interleaved real transforms.  The complex FFT is an in-place decimation in
// time: bit reversal, then radix-4 passes (one radix-2 pass first when
// log2(n/2) is odd).
#include "signal/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Twiddle tables: for every level L = 2, 4, ..., TWIDDLE_MAX the factors
// e^(-2 pi i k / L), k = 0..L/2-1, as (cos, sin) pairs starting at pair
// L/2 - 1.  65535 pairs = 512 KiB; built once.
constexpr std::size_t TWIDDLE_MAX = 65536;

struct twiddle_tables {
    std::vector<float> w;  // interleaved (re, im)
    twiddle_tables() : w(2 * (TWIDDLE_MAX - 1))
    {
        for (std::size_t level = 2; level <= TWIDDLE_MAX; level *= 2) {
            float* t = w.data() + 2 * (level / 2 - 1);
            for (std::size_t k = 0; k < level / 2; ++k) {
                double a = -2.0 * M_PI * double(k) / double(level);
                t[2 * k] = float(std::cos(a));
                t[2 * k + 1] = float(std::sin(a));
            }
        }
    }
};

// Pointer to the table of level L, or nullptr above TWIDDLE_MAX.
const float* level_table(std::size_t level)
{
    static const twiddle_tables tables;  // thread-safe one-time init
    if (level > TWIDDLE_MAX) return nullptr;
    return tables.w.data() + 2 * (level / 2 - 1);
}

// e^(-2 pi i k / L) (forward) from the table or computed directly.
inline void twiddle(const float* table, std::size_t k, std::size_t level, float& re, float& im)
{
    if (table) {
        re = table[2 * k];
        im = table[2 * k + 1];
    } else {
        double a = -2.0 * M_PI * double(k) / double(level);
        re = float(std::cos(a));
        im = float(std::sin(a));
    }
}

[[noreturn]] void bad_length(const char* who)
{
    std::fprintf(stderr, "%s: n is not a power of two\n", who);
    std::exit(1);
}

void bit_reverse(float* x, std::size_t h)
{
    std::size_t j = 0;
    for (std::size_t i = 1; i < h; ++i) {
        std::size_t bit = h >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(x[2 * i], x[2 * j]);
            std::swap(x[2 * i + 1], x[2 * j + 1]);
        }
    }
}

// In-place complex FFT of h points (interleaved re, im), unscaled.
// INVERSE selects e^(+2 pi i ...).
template <bool INVERSE>
void complex_fft(float* x, std::size_t h)
{
    if (h < 2) return;
    bit_reverse(x, h);
    const float sg = INVERSE ? -1.0f : 1.0f;  // sign applied to twiddle imaginary parts

    std::size_t log2h = 0;
    while ((std::size_t(1) << log2h) < h) ++log2h;

    std::size_t q = 1;  // quarter length of the next radix-4 pass
    if (log2h & 1) {
        for (std::size_t s = 0; s < 2 * h; s += 4) {
            float ar = x[s], ai = x[s + 1], br = x[s + 2], bi = x[s + 3];
            x[s] = ar + br;
            x[s + 1] = ai + bi;
            x[s + 2] = ar - br;
            x[s + 3] = ai - bi;
        }
        q = 2;
    }
    // Radix-4 pass over blocks of 4q points: the radix-2 passes of lengths
    // 2q and 4q fused, so each element is loaded and stored once per pair.
    for (; q < h; q *= 4) {
        const float* t2 = level_table(2 * q);
        const float* t4 = level_table(4 * q);
        for (std::size_t k = 0; k < q; ++k) {
            float w2r, w2i, w4r, w4i;
            twiddle(t2, k, 2 * q, w2r, w2i);
            twiddle(t4, k, 4 * q, w4r, w4i);
            w2i *= sg;
            w4i *= sg;
            for (std::size_t s = 0; s < h; s += 4 * q) {
                float* p0 = x + 2 * (s + k);
                float* p1 = p0 + 2 * q;
                float* p2 = p1 + 2 * q;
                float* p3 = p2 + 2 * q;
                // length-2q butterflies (a0, a1) and (a2, a3) with w2
                float t1r = p1[0] * w2r - p1[1] * w2i, t1i = p1[0] * w2i + p1[1] * w2r;
                float t3r = p3[0] * w2r - p3[1] * w2i, t3i = p3[0] * w2i + p3[1] * w2r;
                float b0r = p0[0] + t1r, b0i = p0[1] + t1i;
                float b1r = p0[0] - t1r, b1i = p0[1] - t1i;
                float b2r = p2[0] + t3r, b2i = p2[1] + t3i;
                float b3r = p2[0] - t3r, b3i = p2[1] - t3i;
                // length-4q butterflies: b2 with w4, b3 with w4 * (-i) (+i inverse)
                float u2r = b2r * w4r - b2i * w4i, u2i = b2r * w4i + b2i * w4r;
                float v3r = b3r * w4r - b3i * w4i, v3i = b3r * w4i + b3i * w4r;
                float u3r = sg * v3i, u3i = -sg * v3r;
                p0[0] = b0r + u2r;
                p0[1] = b0i + u2i;
                p2[0] = b0r - u2r;
                p2[1] = b0i - u2i;
                p1[0] = b1r + u3r;
                p1[1] = b1i + u3i;
                p3[0] = b1r - u3r;
                p3[1] = b1i - u3i;
            }
        }
    }
}

}  // namespace

int fft_length_ok(std::size_t n)
{
    return n >= 2 && n <= (std::size_t(1) << 31) && (n & (n - 1)) == 0;
}

void fast(float* b, std::size_t n)
{
    if (!fft_length_ok(n)) bad_length("fast");
    const std::size_t h = n / 2;
    complex_fft<false>(b, h);

    // Split: Z[k] = E[k] + i O[k] with E, O the transforms of the even and
    // odd samples; X[k] = E[k] + w^k O[k], X[h-k] = conj(E[k] - w^k O[k]).
    const float* tn = level_table(n);
    float z0r = b[0], z0i = b[1];
    for (std::size_t k = 1; 2 * k <= h; ++k) {
        std::size_t m = h - k;
        float zkr = b[2 * k], zki = b[2 * k + 1];
        float zmr = b[2 * m], zmi = -b[2 * m + 1];  // conj(Z[h-k])
        float er = 0.5f * (zkr + zmr), ei = 0.5f * (zki + zmi);
        float dr = 0.5f * (zkr - zmr), di = 0.5f * (zki - zmi);
        float orr = di, oi = -dr;  // O = -i * d
        float wr, wi;
        twiddle(tn, k, n, wr, wi);
        float tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        b[2 * k] = er + tr;
        b[2 * k + 1] = ei + ti;
        if (m != k) {
            b[2 * m] = er - tr;
            b[2 * m + 1] = -(ei - ti);
        }
    }
    b[0] = z0r + z0i;
    b[1] = 0.0f;
    b[n] = z0r - z0i;
    b[n + 1] = 0.0f;
}

void fsst(float* b, std::size_t n)
{
    if (!fft_length_ok(n)) bad_length("fsst");
    const std::size_t h = n / 2;
    const float scale = 1.0f / float(n);  // 1/2 of the split times 2/n of the inverse

    // Rebuild Z[k] = (E[k] + i O[k]) / h from the harmonics, where
    // E = (X[k] + conj X[h-k]) / 2 and O = (X[k] - conj X[h-k]) conj(w^k) / 2.
    const float* tn = level_table(n);
    float x0 = b[0], xh = b[n];
    for (std::size_t k = 1; 2 * k <= h; ++k) {
        std::size_t m = h - k;
        float xkr = b[2 * k], xki = b[2 * k + 1];
        float xmr = b[2 * m], xmi = -b[2 * m + 1];  // conj(X[h-k])
        float er = scale * (xkr + xmr), ei = scale * (xki + xmi);
        float dr = scale * (xkr - xmr), di = scale * (xki - xmi);
        float wr, wi;
        twiddle(tn, k, n, wr, wi);
        wi = -wi;  // conj(w^k)
        float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        // Z[k] = E + i O, Z[h-k] = conj(E - i O)
        b[2 * k] = er - oi;
        b[2 * k + 1] = ei + orr;
        if (m != k) {
            b[2 * m] = er + oi;
            b[2 * m + 1] = -(ei - orr);
        }
    }
    b[0] = scale * (x0 + xh);
    b[1] = scale * (x0 - xh);
    complex_fft<true>(b, h);
}
