// Conversion members, generated from one template per direction.
//
// [SECTION] Value rules
// [SECTION] Rounding kernels
// [SECTION] Segment loops
// [SECTION] Tables
#include "soundlib/convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "soundlib/convert_round.h"

// Vector kernels need SSE2: always there on x86-64, optional on 32-bit x86.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define PIRL_ROUND_X86 1
#include <immintrin.h>
#endif

namespace {

// [SECTION] Value rules ---------------------------------------------------------
// rule<D, A>: D = device sample type, A = caller sample type.  A rule object
// is built once per segment from the scale and applied per sample.

template <class D>
constexpr double full_scale() {
  return std::is_same_v<D, int16_t> ? 32767.0 : 2147483647.0;
}

// floor(x + 0.5) saturated to the range of D (NaN gives the lowest value).
// The scalar rule, also the tail of the vector kernels.  After clamping,
// |t| <= 2^31, where adding and subtracting 1.5 * 2^52 rounds to the nearest
// integer; one step down where that rounded up gives the floor.
template <class D>
inline D round_to_device(double x) {
  constexpr double lo = std::is_same_v<D, int16_t> ? -32768.0 : -2147483648.0;
  constexpr double hi = std::is_same_v<D, int16_t> ? 32767.0 : 2147483647.0;
  constexpr double magic = 6755399441055744.0;  // 1.5 * 2^52
  double t = x + 0.5;
  t = t >= lo ? t : lo;
  t = t <= hi ? t : hi;
  double r = (t + magic) - magic;
  r -= r > t ? 1.0 : 0.0;
  return static_cast<D>(static_cast<int32_t>(r));
}

inline double resolved(double s) { return s > 0.0 ? s : 1.0; }

template <class D, class A>
struct rule;

template <class D>
struct rule<D, D> {  // copy
  explicit rule(double) {}
  D in(D v) const { return v; }
  D out(D v) const { return v; }
};

template <>
struct rule<int16_t, int32_t> {
  explicit rule(double) {}
  int32_t in(int16_t v) const { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }
  int16_t out(int32_t v) const { return static_cast<int16_t>(v >> 16); }
};

template <>
struct rule<int32_t, int16_t> {
  explicit rule(double) {}
  int16_t in(int32_t v) const { return static_cast<int16_t>(v >> 16); }
  int32_t out(int16_t v) const { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }
};

template <class D>
struct rule<D, float> {
  float kin;   // single-precision input factor S / full scale
  double kout; // full scale / S
  explicit rule(double s)
      : kin(static_cast<float>(resolved(s)) / static_cast<float>(full_scale<D>())),
        kout(full_scale<D>() / resolved(s)) {}
  float in(D v) const { return static_cast<float>(v) * kin; }
  D out(float v) const { return round_to_device<D>(static_cast<double>(v) * kout); }
};

template <class D>
struct rule<D, double> {
  double kin, kout;
  explicit rule(double s) : kin(resolved(s) / full_scale<D>()), kout(full_scale<D>() / resolved(s)) {}
  double in(D v) const { return kin * static_cast<double>(v); }
  D out(double v) const { return round_to_device<D>(kout * v); }
};

// [SECTION] Rounding kernels --------------------------------------------------
// floor(src * k + 0.5) over contiguous runs (see convert_round.h).  The
// compiler's own vectorisation of round_to_device is several times slower
// than these: without SSE4.1 it has no packed floor, and it widens floats
// through the stack and blends both roundings.  The order of operations
// (multiply, add 0.5, floor, clamp) matches the scalar rule, so results are
// identical: clamping and floor commute because both bounds are integers.
// The multiply and add must stay separate roundings: convert.cpp is built
// with -ffp-contract=off and the AVX2 kernels do not enable FMA.

template <class D, class A>
void round_scalar(D* __restrict dst, const A* __restrict src, size_t n, double k) {
  for (size_t i = 0; i < n; ++i) dst[i] = round_to_device<D>(static_cast<double>(src[i]) * k);
}

#ifdef PIRL_ROUND_X86

// ---- SSE2 (every x86-64 processor): 4 samples per step.

template <class D>
struct sse2_consts {
  __m128d k, half, lo, hi;
  explicit sse2_consts(double kk)
      : k(_mm_set1_pd(kk)), half(_mm_set1_pd(0.5)),
        lo(_mm_set1_pd(std::is_same_v<D, int16_t> ? -32768.0 : -2147483648.0)),
        hi(_mm_set1_pd(std::is_same_v<D, int16_t> ? 32767.0 : 2147483647.0)) {}
};

inline void sse2_load4(const float* p, __m128d& a, __m128d& b) {
  const __m128 f = _mm_loadu_ps(p);
  a = _mm_cvtps_pd(f);
  b = _mm_cvtps_pd(_mm_movehl_ps(f, f));
}

inline void sse2_load4(const double* p, __m128d& a, __m128d& b) {
  a = _mm_loadu_pd(p);
  b = _mm_loadu_pd(p + 2);
}

// Four results as int32.  SSE2 has no packed floor: the clamped value is
// truncated (exact, it is in range) and lanes where truncation went up
// (negative fractions) get the all-ones compare mask added, i.e. minus one.
template <class D, class A>
inline __m128i sse2_round4(const A* p, const sse2_consts<D>& c) {
  __m128d a, b;
  sse2_load4(p, a, b);
  a = _mm_add_pd(_mm_mul_pd(a, c.k), c.half);
  b = _mm_add_pd(_mm_mul_pd(b, c.k), c.half);
  // MAXPD returns its second operand when either is NaN: NaN becomes lo.
  a = _mm_min_pd(_mm_max_pd(a, c.lo), c.hi);
  b = _mm_min_pd(_mm_max_pd(b, c.lo), c.hi);
  const __m128i ta = _mm_cvttpd_epi32(a), tb = _mm_cvttpd_epi32(b);
  const __m128d ma = _mm_cmplt_pd(a, _mm_cvtepi32_pd(ta));
  const __m128d mb = _mm_cmplt_pd(b, _mm_cvtepi32_pd(tb));
  const __m128i m = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castpd_ps(ma), _mm_castpd_ps(mb), _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm_add_epi32(_mm_unpacklo_epi64(ta, tb), m);
}

template <class D, class A>
void round_sse2(D* __restrict dst, const A* __restrict src, size_t n, double k) {
  const sse2_consts<D> c(k);
  size_t i = 0;
  if constexpr (std::is_same_v<D, int32_t>) {
    for (; i + 4 <= n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), sse2_round4(src + i, c));
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m128i r = _mm_packs_epi32(sse2_round4(src + i, c), sse2_round4(src + i + 4, c));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    }
  }
  round_scalar(dst + i, src + i, n - i, k);
}

// ---- AVX2: 8 samples per step, with a packed floor.

#define PIRL_AVX2 __attribute__((target("avx2")))

template <class D>
struct avx2_consts {
  __m256d k, half, lo, hi;
  PIRL_AVX2 explicit avx2_consts(double kk)
      : k(_mm256_set1_pd(kk)), half(_mm256_set1_pd(0.5)),
        lo(_mm256_set1_pd(std::is_same_v<D, int16_t> ? -32768.0 : -2147483648.0)),
        hi(_mm256_set1_pd(std::is_same_v<D, int16_t> ? 32767.0 : 2147483647.0)) {}
};

PIRL_AVX2 inline __m256d avx2_load4(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
PIRL_AVX2 inline __m256d avx2_load4(const double* p) { return _mm256_loadu_pd(p); }

template <class D, class A>
PIRL_AVX2 inline __m128i avx2_round4(const A* p, const avx2_consts<D>& c) {
  __m256d a = _mm256_add_pd(_mm256_mul_pd(avx2_load4(p), c.k), c.half);
  a = _mm256_floor_pd(a);
  a = _mm256_min_pd(_mm256_max_pd(a, c.lo), c.hi);  // NaN becomes lo, as above
  return _mm256_cvttpd_epi32(a);
}

template <class D, class A>
PIRL_AVX2 void round_avx2(D* __restrict dst, const A* __restrict src, size_t n, double k) {
  const avx2_consts<D> c(k);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i r0 = avx2_round4(src + i, c), r1 = avx2_round4(src + i + 4, c);
    if constexpr (std::is_same_v<D, int32_t>) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), r1);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(r0, r1));
    }
  }
  round_scalar(dst + i, src + i, n - i, k);
}

#undef PIRL_AVX2

#endif  // PIRL_ROUND_X86

bool has_avx2() {
#ifdef PIRL_ROUND_X86
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

template <class D, class A>
void round_any(int isa, D* dst, const A* src, size_t n, double k) {
#ifdef PIRL_ROUND_X86
  if (isa == IO_ROUND_AVX2 && has_avx2()) return round_avx2(dst, src, n, k);
  if (isa >= IO_ROUND_SSE2) return round_sse2(dst, src, n, k);
#else
  (void)isa;
#endif
  round_scalar(dst, src, n, k);
}

// [SECTION] Segment loops -----------------------------------------------------
// AIL / DIL: caller / device interleaved.  DIFF: channel counts differ.

template <class T>
inline void fill_zero(T* p, int32_t n, int32_t stride) {
  if (stride == 1) {
    std::memset(p, 0, sizeof(T) * static_cast<size_t>(n));
    return;
  }
  for (int32_t i = 0; i < n; ++i) p[static_cast<size_t>(i) * stride] = T(0);
}

// dst[i * sd] = f(src[i * ss]) for i < n.  Strides of 1 and 2 (mono and
// stereo interleaved) are made compile-time constants so those loops
// vectorise; other strides take the general loop.
template <size_t SD, size_t SS, class T, class S, class F>
inline void run_fixed(T* __restrict dst, const S* __restrict src, int32_t n, F f) {
  for (int32_t i = 0; i < n; ++i) dst[static_cast<size_t>(i) * SD] = f(src[static_cast<size_t>(i) * SS]);
}

template <class T, class S, class F>
inline void run(T* __restrict dst, size_t sd, const S* __restrict src, size_t ss, int32_t n, F f) {
  if (sd == 1 && ss == 1) return run_fixed<1, 1>(dst, src, n, f);
  if (sd == 1 && ss == 2) return run_fixed<1, 2>(dst, src, n, f);
  if (sd == 2 && ss == 1) return run_fixed<2, 1>(dst, src, n, f);
  if (sd == 2 && ss == 2) return run_fixed<2, 2>(dst, src, n, f);
  for (int32_t i = 0; i < n; ++i) dst[i * sd] = f(src[i * ss]);
}

// Rounding output with strides: contiguous runs go straight to the kernel;
// strided ones (interleaved buffers) are gathered and scattered through
// blocks on the stack, the copies being cheap next to the rounding.
template <class D, class A>
void round_run(D* __restrict dst, size_t sd, const A* __restrict src, size_t ss, int32_t n,
               double k) {
  const int isa = io_round_best();
  if (sd == 1 && ss == 1) return round_any(isa, dst, src, static_cast<size_t>(n), k);
  constexpr int32_t BLOCK = 512;  // samples; 6 KiB of stack for double to int32
  A from[BLOCK];
  D to[BLOCK];
  const auto same = [](auto v) { return v; };
  for (int32_t i0 = 0; i0 < n; i0 += BLOCK) {
    const int32_t m = std::min(BLOCK, n - i0);
    const A* s = src + static_cast<size_t>(i0) * ss;
    D* d = dst + static_cast<size_t>(i0) * sd;
    if (ss != 1) {
      run(from, 1, s, ss, m, same);
      s = from;
    }
    round_any(isa, sd == 1 ? d : to, s, static_cast<size_t>(m), k);
    if (sd != 1) run(d, sd, to, 1, m, same);
  }
}

// Two separate caller channels into a stereo interleaved device buffer, the
// common playback case: both channels are rounded a block at a time and
// interleaved in one pass, instead of two strided passes over the buffer.
template <class D, class A>
void round_stereo(D* __restrict dst, const A* __restrict left, const A* __restrict right,
                  int32_t n, double k) {
  const int isa = io_round_best();
  constexpr int32_t BLOCK = 512;
  D l[BLOCK], r[BLOCK];
  for (int32_t i0 = 0; i0 < n; i0 += BLOCK) {
    const size_t m = static_cast<size_t>(std::min(BLOCK, n - i0));
    round_any(isa, l, left + i0, m, k);
    round_any(isa, r, right + i0, m, k);
    D* d = dst + 2 * static_cast<size_t>(i0);
    for (size_t i = 0; i < m; ++i) {
      d[2 * i] = l[i];
      d[2 * i + 1] = r[i];
    }
  }
}

template <class D, class A, bool AIL, bool DIL, bool DIFF>
void conv_in(const io_conv_args& a, int32_t k, bool) {
  const int32_t n = a.seg_size[k];
  const int32_t na = a.nc_app, nd = a.nc_dev;
  const rule<D, A> r(a.scale);
  constexpr bool copy = std::is_same_v<D, A>;
  if constexpr (AIL && DIL && !DIFF) {
    // Same interleaved layout: one flat pass over n * channels samples.
    A* dst = static_cast<A*>(a.app[k]);
    if (!dst) return;
    const D* src = static_cast<const D*>(a.dev[k]);
    const size_t total = static_cast<size_t>(n) * static_cast<size_t>(na);
    if constexpr (copy) {
      std::memcpy(dst, src, total * sizeof(A));
    } else {
      for (size_t i = 0; i < total; ++i) dst[i] = r.in(src[i]);
    }
    return;
  }
  if (AIL && !a.app[k]) return;
  for (int32_t c = 0; c < na; ++c) {
    A* dst = AIL ? static_cast<A*>(a.app[k]) + c
                 : static_cast<A*>(a.app[static_cast<size_t>(k) * na + c]);
    if (!dst) continue;
    const size_t sa = AIL ? static_cast<size_t>(na) : 1;
    if (DIFF && c >= nd) {
      fill_zero(dst, n, static_cast<int32_t>(sa));
      continue;
    }
    const D* src = DIL ? static_cast<const D*>(a.dev[k]) + c
                       : static_cast<const D*>(a.dev[static_cast<size_t>(k) * nd + c]);
    const size_t sd = DIL ? static_cast<size_t>(nd) : 1;
    if constexpr (copy && !AIL && !DIL) {
      std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(A));
    } else {
      run(dst, sa, src, sd, n, [&r](D v) { return r.in(v); });
    }
  }
}

template <class D, class A, bool AIL, bool DIL, bool DIFF>
void conv_out(const io_conv_args& a, int32_t k, bool silent) {
  const int32_t n = a.seg_size[k];
  const int32_t na = a.nc_app, nd = a.nc_dev;
  const rule<D, A> r(a.scale);
  constexpr bool copy = std::is_same_v<D, A>;
  constexpr bool rounds = std::is_floating_point_v<A>;
  if constexpr (AIL && DIL && !DIFF) {
    D* dst = static_cast<D*>(a.dev[k]);
    const A* src = static_cast<const A*>(a.app[k]);
    const size_t total = static_cast<size_t>(n) * static_cast<size_t>(nd);
    if (silent || !src) {
      std::memset(dst, 0, total * sizeof(D));
    } else if constexpr (copy) {
      std::memcpy(dst, src, total * sizeof(D));
    } else if constexpr (rounds) {
      round_any(io_round_best(), dst, src, total, r.kout);
    } else {
      for (size_t i = 0; i < total; ++i) dst[i] = r.out(src[i]);
    }
    return;
  }
  if constexpr (rounds && DIL && !AIL && !DIFF) {
    const void* left = nd == 2 ? a.app[static_cast<size_t>(k) * 2] : nullptr;
    const void* right = nd == 2 ? a.app[static_cast<size_t>(k) * 2 + 1] : nullptr;
    if (!silent && left && right) {
      return round_stereo(static_cast<D*>(a.dev[k]), static_cast<const A*>(left),
                          static_cast<const A*>(right), n, r.kout);
    }
  }
  for (int32_t c = 0; c < nd; ++c) {
    D* dst = DIL ? static_cast<D*>(a.dev[k]) + c
                 : static_cast<D*>(a.dev[static_cast<size_t>(k) * nd + c]);
    const size_t sd = DIL ? static_cast<size_t>(nd) : 1;
    const A* src = nullptr;
    if (!silent && (!DIFF || c < na)) {
      src = AIL ? static_cast<const A*>(a.app[k])
                : static_cast<const A*>(a.app[static_cast<size_t>(k) * na + c]);
      if (AIL && src) src += c;
    }
    if (!src) {
      fill_zero(dst, n, static_cast<int32_t>(sd));
      continue;
    }
    const size_t sa = AIL ? static_cast<size_t>(na) : 1;
    if constexpr (copy && !AIL && !DIL) {
      std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(D));
    } else if constexpr (rounds) {
      round_run(dst, sd, src, sa, n, r.kout);
    } else {
      run(dst, sd, src, sa, n, [&r](A v) { return r.out(v); });
    }
  }
}

// [SECTION] Tables --------------------------------------------------------------

// Caller type of slot t (0..3) = type 1..4.
template <int T>
using caller_t = std::conditional_t<
    T == 0, int16_t, std::conditional_t<T == 1, int32_t, std::conditional_t<T == 2, float, double>>>;

template <bool IN, int I>
constexpr io_conv_fn member() {
  constexpr int low = I & 7;
  using D = std::conditional_t<(low < 4), int16_t, int32_t>;
  using A = caller_t<low & 3>;
  constexpr bool ail = (I & 8) != 0;
  constexpr bool dil = (I & 16) == 0;
  constexpr bool diff = (I & 32) != 0;
  if constexpr (IN)
    return &conv_in<D, A, ail, dil, diff>;
  else
    return &conv_out<D, A, ail, dil, diff>;
}

template <bool IN, size_t... I>
constexpr std::array<io_conv_fn, IO_CONV_COUNT> make_table(std::index_sequence<I...>) {
  return {member<IN, static_cast<int>(I)>()...};
}

constexpr auto in_table = make_table<true>(std::make_index_sequence<IO_CONV_COUNT>{});
constexpr auto out_table = make_table<false>(std::make_index_sequence<IO_CONV_COUNT>{});

}  // namespace

int io_conv_index(int32_t dev_bytes, int32_t type, int caller_interleaved, int dev_interleaved,
                  bool channels_differ) {
  if (dev_bytes != 2 && dev_bytes != 4) return -1;
  if (type < 1 || type > 4) return -1;
  return (dev_bytes == 2 ? type - 1 : type + 3) + (caller_interleaved ? 8 : 0) +
         (dev_interleaved ? 0 : 16) + (channels_differ ? 32 : 0);
}

io_conv_fn io_conv_input(int index) {
  return index >= 0 && index < IO_CONV_COUNT ? in_table[static_cast<size_t>(index)] : nullptr;
}

io_conv_fn io_conv_output(int index) {
  return index >= 0 && index < IO_CONV_COUNT ? out_table[static_cast<size_t>(index)] : nullptr;
}

bool io_round_supported(int isa) {
#ifdef PIRL_ROUND_X86
  return isa == IO_ROUND_SCALAR || isa == IO_ROUND_SSE2 || (isa == IO_ROUND_AVX2 && has_avx2());
#else
  return isa == IO_ROUND_SCALAR;
#endif
}

int io_round_best() {
  static const int best = io_round_supported(IO_ROUND_AVX2)   ? IO_ROUND_AVX2
                          : io_round_supported(IO_ROUND_SSE2) ? IO_ROUND_SSE2
                                                              : IO_ROUND_SCALAR;
  return best;
}

void io_round(int isa, int32_t* dst, const float* src, size_t n, double k) {
  round_any(isa, dst, src, n, k);
}
void io_round(int isa, int32_t* dst, const double* src, size_t n, double k) {
  round_any(isa, dst, src, n, k);
}
void io_round(int isa, int16_t* dst, const float* src, size_t n, double k) {
  round_any(isa, dst, src, n, k);
}
void io_round(int isa, int16_t* dst, const double* src, size_t n, double k) {
  round_any(isa, dst, src, n, k);
}
