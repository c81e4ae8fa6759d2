// Conversion members, generated from one template per direction.
//
// [SECTION] Value rules
// [SECTION] Segment loops
// [SECTION] Tables
#include "soundlib/convert.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// [SECTION] Value rules ---------------------------------------------------------
// rule<D, A>: D = device sample type, A = caller sample type.  A rule object
// is built once per segment from the scale and applied per sample.

template <class D>
constexpr double full_scale() {
  return std::is_same_v<D, int16_t> ? 32767.0 : 2147483647.0;
}

// floor(x + 0.5) saturated to the range of D (NaN gives the lowest value).
// Written without floor() and without a float-to-int conversion that could
// overflow, so the loops vectorise: after clamping, |t| <= 2^31, where adding
// and subtracting 1.5 * 2^52 rounds to the nearest integer; one step down
// where that rounded up gives the floor.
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
  if constexpr (AIL && DIL && !DIFF) {
    D* dst = static_cast<D*>(a.dev[k]);
    const A* src = static_cast<const A*>(a.app[k]);
    const size_t total = static_cast<size_t>(n) * static_cast<size_t>(nd);
    if (silent || !src) {
      std::memset(dst, 0, total * sizeof(D));
    } else if constexpr (copy) {
      std::memcpy(dst, src, total * sizeof(D));
    } else {
      for (size_t i = 0; i < total; ++i) dst[i] = r.out(src[i]);
    }
    return;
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
