// Real FFT of length n computed as a complex FFT of n/2 points on the
// even/odd sample pairs, followed by the split step that separates the two
// interleaved real transforms.  The complex FFT is an in-place decimation in
// time: bit reversal, then radix-4 passes (one radix-2 pass first when
// log2(n/2) is odd).  Inner loops use SSE2 (two complex values per vector)
// where the compiler offers it, with a scalar form for the rest.
//
// [SECTION] tables (twiddles, bit-reversal swaps), built once
// [SECTION] scalar and vector butterflies
// [SECTION] complex FFT
// [SECTION] split steps and the public transforms
#include "signal/fft.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// ---- [SECTION] tables (twiddles, bit-reversal swaps), built once ----------
// Twiddles: for every level L = 2, 4, ..., TWIDDLE_MAX the factors
// e^(-2 pi i k / L), k = 0..L/2-1, as (cos, sin) pairs starting at pair
// L/2 - 1 (65535 pairs, 512 KiB).  Swaps: for every complex length
// h = 2 .. TWIDDLE_MAX / 2, the index pairs (i, j), i < j, exchanged by the
// bit reversal (uint16 indices, about 128 KiB in all).
constexpr std::size_t TWIDDLE_MAX = 65536;
constexpr std::size_t SWAP_MAX = TWIDDLE_MAX / 2;

struct fft_tables {
    std::vector<float> w;                 // interleaved (re, im)
    std::vector<uint16_t> swaps;          // (i, j) pairs, level after level
    std::size_t swap_begin[17] = {}, swap_end[17] = {};  // by log2 h

    fft_tables() : w(2 * (TWIDDLE_MAX - 1))
    {
        for (std::size_t level = 2; level <= TWIDDLE_MAX; level *= 2) {
            float* t = w.data() + 2 * (level / 2 - 1);
            for (std::size_t k = 0; k < level / 2; ++k) {
                double a = -2.0 * M_PI * double(k) / double(level);
                t[2 * k] = float(std::cos(a));
                t[2 * k + 1] = float(std::sin(a));
            }
        }
        for (std::size_t bits = 1, h = 2; h <= SWAP_MAX; ++bits, h *= 2) {
            swap_begin[bits] = swaps.size();
            for (std::size_t i = 0; i < h; ++i) {
                std::size_t j = 0;
                for (std::size_t b = 0; b < bits; ++b)
                    if (i & (std::size_t(1) << b)) j |= std::size_t(1) << (bits - 1 - b);
                if (i < j) {
                    swaps.push_back(uint16_t(i));
                    swaps.push_back(uint16_t(j));
                }
            }
            swap_end[bits] = swaps.size();
        }
    }
};

const fft_tables& tables()
{
    static const fft_tables t;  // thread-safe one-time init
    return t;
}

// Pointer to the twiddles of level L, or nullptr above TWIDDLE_MAX.
const float* level_table(std::size_t level)
{
    if (level > TWIDDLE_MAX) return nullptr;
    return tables().w.data() + 2 * (level / 2 - 1);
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

// Highest instruction set the transforms may use: 0 scalar, 1 SSE2,
// 2 AVX2 + FMA (when the processor has them).  Lowered by tests only.
std::atomic<int> simd_cap{2};

[[noreturn]] void bad_length(const char* who)
{
    std::fprintf(stderr, "%s: n is not a power of two\n", who);
    std::exit(1);
}

inline void swap_complex(float* x, std::size_t i, std::size_t j)
{
    uint64_t a, b;
    std::memcpy(&a, x + 2 * i, 8);
    std::memcpy(&b, x + 2 * j, 8);
    std::memcpy(x + 2 * i, &b, 8);
    std::memcpy(x + 2 * j, &a, 8);
}

void bit_reverse(float* x, std::size_t h, std::size_t log2h)
{
    if (h <= SWAP_MAX) {
        const fft_tables& t = tables();
        const uint16_t* p = t.swaps.data() + t.swap_begin[log2h];
        const uint16_t* end = t.swaps.data() + t.swap_end[log2h];
        for (; p < end; p += 2) swap_complex(x, p[0], p[1]);
        return;
    }
    std::size_t j = 0;
    for (std::size_t i = 1; i < h; ++i) {
        std::size_t bit = h >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) swap_complex(x, i, j);
    }
}

// ---- [SECTION] scalar and vector butterflies ---------------------------------
#if defined(__SSE2__)
// Two complex values per vector: [re0, im0, re1, im1].
inline __m128 swap_pairs(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m128 swap_halves(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }
inline __m128 sign_mask(bool re, bool im)
{
    return _mm_castsi128_ps(_mm_set_epi32(im ? INT32_MIN : 0, re ? INT32_MIN : 0, im ? INT32_MIN : 0, re ? INT32_MIN : 0));
}

// a * w with wr = [wr0, wr0, wr1, wr1] and wis = [-wi0, wi0, -wi1, wi1].
inline __m128 cmul(__m128 a, __m128 wr, __m128 wis)
{
    return _mm_add_ps(_mm_mul_ps(a, wr), _mm_mul_ps(swap_pairs(a), wis));
}

// Twiddles of k and k + 1 from an interleaved table; `conj` (sign of the
// real lanes set) gives the forward pattern, (sign of the imaginary lanes)
// the conjugate for the inverse.
inline void load_twiddles(const float* t, __m128 conj, __m128& wr, __m128& wis)
{
    const __m128 w = _mm_loadu_ps(t);
    wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
    wis = _mm_xor_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)), conj);
}
#endif

// One radix-4 pass of quarter length q over blocks of 4q points: the
// radix-2 passes of lengths 2q and 4q fused, so each element is loaded and
// stored once per pair of passes.  Scalar form, any q.
template <bool INVERSE>
void radix4_scalar(float* x, std::size_t h, std::size_t q)
{
    const float sg = INVERSE ? -1.0f : 1.0f;  // sign applied to twiddle imaginary parts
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

// The first radix-4 pass (q = 1, all twiddles 1) over groups of four
// consecutive points.
template <bool INVERSE>
void radix4_first(float* x, std::size_t h)
{
#if defined(__SSE2__)
    if (simd_cap.load(std::memory_order_relaxed) < 1) return radix4_scalar<INVERSE>(x, h, 1);
    // b3 times -i (forward: negate lane 3 after the swap) or +i (inverse:
    // lane 2), in the upper half only.
    const __m128 rot = INVERSE ? _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, 0))
                               : _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, 0, 0));
    for (std::size_t s = 0; s < h; s += 4) {
        float* p = x + 2 * s;
        const __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4);  // [a0 a1], [a2 a3]
        const __m128 a = _mm_movelh_ps(v0, v1);                          // [a0 a2]
        const __m128 b = _mm_movehl_ps(v1, v0);                          // [a1 a3]
        const __m128 sum = _mm_add_ps(a, b), dif = _mm_sub_ps(a, b);     // [b0 b2], [b1 b3]
        const __m128 e = _mm_movelh_ps(sum, dif);                        // [b0 b1]
        __m128 f = _mm_movehl_ps(dif, sum);                              // [b2 b3]
        // [b2, b3 * (-+i)]: swap the upper pair and negate one of its lanes.
        f = _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 1, 0));
        f = _mm_xor_ps(f, rot);
        _mm_storeu_ps(p, _mm_add_ps(e, f));
        _mm_storeu_ps(p + 4, _mm_sub_ps(e, f));
    }
#else
    radix4_scalar<INVERSE>(x, h, 1);
#endif
}

// A radix-4 pass two butterflies (k, k + 1) at a time; q even, twiddles
// from the tables (4q <= TWIDDLE_MAX).
template <bool INVERSE>
void radix4_vector(float* x, std::size_t h, std::size_t q)
{
#if defined(__SSE2__)
    if (simd_cap.load(std::memory_order_relaxed) < 1) return radix4_scalar<INVERSE>(x, h, q);
    const float* t2 = level_table(2 * q);
    const float* t4 = level_table(4 * q);
    const __m128 conj = INVERSE ? sign_mask(false, true) : sign_mask(true, false);
    // Times -i (forward): swap, negate the imaginary lanes; +i: the real ones.
    const __m128 rot = INVERSE ? sign_mask(true, false) : sign_mask(false, true);
    const std::size_t step = 2 * q;  // floats between the four quarters
    for (std::size_t s = 0; s < h; s += 4 * q) {
        float* base = x + 2 * s;
        for (std::size_t k = 0; k < q; k += 2) {
            __m128 w2r, w2i, w4r, w4i;
            load_twiddles(t2 + 2 * k, conj, w2r, w2i);
            load_twiddles(t4 + 2 * k, conj, w4r, w4i);
            float* p0 = base + 2 * k;
            const __m128 a0 = _mm_loadu_ps(p0);
            const __m128 a1 = _mm_loadu_ps(p0 + step);
            const __m128 a2 = _mm_loadu_ps(p0 + 2 * step);
            const __m128 a3 = _mm_loadu_ps(p0 + 3 * step);
            const __m128 t1 = cmul(a1, w2r, w2i);
            const __m128 t3 = cmul(a3, w2r, w2i);
            const __m128 b0 = _mm_add_ps(a0, t1), b1 = _mm_sub_ps(a0, t1);
            const __m128 b2 = _mm_add_ps(a2, t3), b3 = _mm_sub_ps(a2, t3);
            const __m128 u2 = cmul(b2, w4r, w4i);
            const __m128 u3 = _mm_xor_ps(swap_pairs(cmul(b3, w4r, w4i)), rot);
            _mm_storeu_ps(p0, _mm_add_ps(b0, u2));
            _mm_storeu_ps(p0 + 2 * step, _mm_sub_ps(b0, u2));
            _mm_storeu_ps(p0 + step, _mm_add_ps(b1, u3));
            _mm_storeu_ps(p0 + 3 * step, _mm_sub_ps(b1, u3));
        }
    }
#else
    radix4_scalar<INVERSE>(x, h, q);
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIRL_FFT_AVX2 1
// The same pass four butterflies at a time with AVX2 and FMA; q a multiple
// of 4.  Chosen at run time when the processor has both.
template <bool INVERSE>
__attribute__((target("avx2,fma"))) void radix4_avx2(float* x, std::size_t h, std::size_t q)
{
    const float* t2 = level_table(2 * q);
    const float* t4 = level_table(4 * q);
    // Times -i (forward): swap, negate the imaginary lanes; +i: the real ones.
    const __m256 rot = INVERSE ? _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN))
                               : _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
    // a * w (or a * conj w): even lanes ar wr -+ ai wi, odd lanes ai wr +- ar wi.
    // (A macro: a helper function taking __m256 would need AVX in its ABI.)
#define PIRL_CMUL8(a, wr, wi)                                                              \
    (INVERSE ? _mm256_fmsubadd_ps((a), (wr), _mm256_mul_ps(_mm256_permute_ps((a), 0xB1), (wi))) \
             : _mm256_fmaddsub_ps((a), (wr), _mm256_mul_ps(_mm256_permute_ps((a), 0xB1), (wi))))
    const std::size_t step = 2 * q;
    for (std::size_t s = 0; s < h; s += 4 * q) {
        float* base = x + 2 * s;
        for (std::size_t k = 0; k < q; k += 4) {
            const __m256 w2 = _mm256_loadu_ps(t2 + 2 * k), w4 = _mm256_loadu_ps(t4 + 2 * k);
            const __m256 w2r = _mm256_moveldup_ps(w2), w2i = _mm256_movehdup_ps(w2);
            const __m256 w4r = _mm256_moveldup_ps(w4), w4i = _mm256_movehdup_ps(w4);
            float* p0 = base + 2 * k;
            const __m256 a0 = _mm256_loadu_ps(p0);
            const __m256 a1 = _mm256_loadu_ps(p0 + step);
            const __m256 a2 = _mm256_loadu_ps(p0 + 2 * step);
            const __m256 a3 = _mm256_loadu_ps(p0 + 3 * step);
            const __m256 t1 = PIRL_CMUL8(a1, w2r, w2i);
            const __m256 t3 = PIRL_CMUL8(a3, w2r, w2i);
            const __m256 b0 = _mm256_add_ps(a0, t1), b1 = _mm256_sub_ps(a0, t1);
            const __m256 b2 = _mm256_add_ps(a2, t3), b3 = _mm256_sub_ps(a2, t3);
            const __m256 u2 = PIRL_CMUL8(b2, w4r, w4i);
            const __m256 u3 = _mm256_xor_ps(_mm256_permute_ps(PIRL_CMUL8(b3, w4r, w4i), 0xB1), rot);
            _mm256_storeu_ps(p0, _mm256_add_ps(b0, u2));
            _mm256_storeu_ps(p0 + 2 * step, _mm256_sub_ps(b0, u2));
            _mm256_storeu_ps(p0 + step, _mm256_add_ps(b1, u3));
            _mm256_storeu_ps(p0 + 3 * step, _mm256_sub_ps(b1, u3));
        }
    }
#undef PIRL_CMUL8
}

bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

// ---- [SECTION] complex FFT --------------------------------------------------------
// In-place complex FFT of h points (interleaved re, im), unscaled.
// INVERSE selects e^(+2 pi i ...).
template <bool INVERSE>
void complex_fft(float* x, std::size_t h)
{
    if (h < 2) return;
    std::size_t log2h = 0;
    while ((std::size_t(1) << log2h) < h) ++log2h;
    bit_reverse(x, h, log2h);

    std::size_t q;  // quarter length of the next radix-4 pass
    if (log2h & 1) {
        for (std::size_t s = 0; s < 2 * h; s += 4) {
            float ar = x[s], ai = x[s + 1], br = x[s + 2], bi = x[s + 3];
            x[s] = ar + br;
            x[s + 1] = ai + bi;
            x[s + 2] = ar - br;
            x[s + 3] = ai - bi;
        }
        q = 2;
    } else {
        radix4_first<INVERSE>(x, h);
        q = 4;
    }
    for (; q < h; q *= 4) {
        if (4 * q > TWIDDLE_MAX) {
            radix4_scalar<INVERSE>(x, h, q);
            continue;
        }
#if defined(PIRL_FFT_AVX2)
        if (q >= 4 && simd_cap.load(std::memory_order_relaxed) >= 2 && have_avx2()) {
            radix4_avx2<INVERSE>(x, h, q);
            continue;
        }
#endif
        radix4_vector<INVERSE>(x, h, q);
    }
}

// ---- [SECTION] split steps and the public transforms ---------------------------
// Forward split, harmonics k and h - k from Z[k] and Z[h-k]:
//   E = (Z[k] + conj Z[h-k]) / 2, O = -i (Z[k] - conj Z[h-k]) / 2,
//   X[k] = E + w^k O, X[h-k] = conj(E - w^k O), w = e^(-2 pi i / n).
inline void split_forward_one(float* b, std::size_t k, std::size_t h, std::size_t n, const float* tn)
{
    std::size_t m = h - k;
    float zkr = b[2 * k], zki = b[2 * k + 1];
    float zmr = b[2 * m], zmi = -b[2 * m + 1];
    float er = 0.5f * (zkr + zmr), ei = 0.5f * (zki + zmi);
    float dr = 0.5f * (zkr - zmr), di = 0.5f * (zki - zmi);
    float orr = di, oi = -dr;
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

// Inverse split with the 1/n scale folded in:
//   E = (X[k] + conj X[h-k]) / n, O = (X[k] - conj X[h-k]) conj(w^k) / n,
//   Z[k] = E + i O, Z[h-k] = conj(E - i O).
inline void split_inverse_one(float* b, std::size_t k, std::size_t h, std::size_t n, const float* tn, float scale)
{
    std::size_t m = h - k;
    float xkr = b[2 * k], xki = b[2 * k + 1];
    float xmr = b[2 * m], xmi = -b[2 * m + 1];
    float er = scale * (xkr + xmr), ei = scale * (xki + xmi);
    float dr = scale * (xkr - xmr), di = scale * (xki - xmi);
    float wr, wi;
    twiddle(tn, k, n, wr, wi);
    wi = -wi;
    float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
    b[2 * k] = er - oi;
    b[2 * k + 1] = ei + orr;
    if (m != k) {
        b[2 * m] = er + oi;
        b[2 * m + 1] = -(ei - orr);
    }
}

}  // namespace

int fft_set_simd(int level)
{
    return simd_cap.exchange(level < 0 ? 0 : level > 2 ? 2 : level);
}

int fft_length_ok(std::size_t n)
{
    return n >= 2 && n <= (std::size_t(1) << 31) && (n & (n - 1)) == 0;
}

void fast(float* b, std::size_t n)
{
    if (!fft_length_ok(n)) bad_length("fast");
    const std::size_t h = n / 2;
    complex_fft<false>(b, h);

    const float* tn = level_table(n);
    const float z0r = b[0], z0i = b[1];
    std::size_t k = 1;
#if defined(__SSE2__)
    if (tn && simd_cap.load(std::memory_order_relaxed) >= 1) {
        // Harmonics k, k + 1 and h - k, h - k - 1 together while the two
        // pairs do not overlap.
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 conj_im = sign_mask(false, true);
        const __m128 fwd = sign_mask(true, false);
        for (; 2 * k + 2 < h; k += 2) {
            float* pk = b + 2 * k;
            float* pm = b + 2 * (h - k - 1);
            const __m128 zk = _mm_loadu_ps(pk);
            const __m128 zm = _mm_xor_ps(swap_halves(_mm_loadu_ps(pm)), conj_im);  // conj Z[h-k], conj Z[h-k-1]
            const __m128 e = _mm_mul_ps(half, _mm_add_ps(zk, zm));
            const __m128 d = _mm_mul_ps(half, _mm_sub_ps(zk, zm));
            const __m128 o = _mm_xor_ps(swap_pairs(d), conj_im);  // -i d
            __m128 wr, wis;
            load_twiddles(tn + 2 * k, fwd, wr, wis);
            const __m128 t = cmul(o, wr, wis);
            _mm_storeu_ps(pk, _mm_add_ps(e, t));
            _mm_storeu_ps(pm, swap_halves(_mm_xor_ps(_mm_sub_ps(e, t), conj_im)));
        }
    }
#endif
    for (; 2 * k <= h; ++k) split_forward_one(b, k, h, n, tn);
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

    const float* tn = level_table(n);
    const float x0 = b[0], xh = b[n];
    std::size_t k = 1;
#if defined(__SSE2__)
    if (tn && simd_cap.load(std::memory_order_relaxed) >= 1) {
        const __m128 sc = _mm_set1_ps(scale);
        const __m128 conj_im = sign_mask(false, true);
        const __m128 inv = sign_mask(false, true);  // conj(w)
        const __m128 neg_re = sign_mask(true, false);
        for (; 2 * k + 2 < h; k += 2) {
            float* pk = b + 2 * k;
            float* pm = b + 2 * (h - k - 1);
            const __m128 xk = _mm_loadu_ps(pk);
            const __m128 xm = _mm_xor_ps(swap_halves(_mm_loadu_ps(pm)), conj_im);
            const __m128 e = _mm_mul_ps(sc, _mm_add_ps(xk, xm));
            const __m128 d = _mm_mul_ps(sc, _mm_sub_ps(xk, xm));
            __m128 wr, wis;
            load_twiddles(tn + 2 * k, inv, wr, wis);
            const __m128 o = cmul(d, wr, wis);
            const __m128 io = _mm_xor_ps(swap_pairs(o), neg_re);  // i O
            _mm_storeu_ps(pk, _mm_add_ps(e, io));
            _mm_storeu_ps(pm, swap_halves(_mm_xor_ps(_mm_sub_ps(e, io), conj_im)));
        }
    }
#endif
    for (; 2 * k <= h; ++k) split_inverse_one(b, k, h, n, tn, scale);
    b[0] = scale * (x0 + xh);
    b[1] = scale * (x0 - xh);
    complex_fft<true>(b, h);
}
