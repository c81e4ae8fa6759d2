// Sample conversions: the value rules as one table of cases, and every one
// of the 64 input and 64 output members checked sample by sample against a
// plain reference over random data, in every layout and channel variant.
// The rounding kernels of the float output members are checked on every
// instruction set this processor has, and the members again on segments
// long enough to reach their vector and block paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "soundlib/convert.h"
#include "soundlib/convert_round.h"
#include "soundlib/soundlib.h"

namespace {

// One typed buffer of samples (type 1 int16, 2 int32, 3 float, 4 double; a
// device buffer uses 1 for 16-bit and 2 for 32-bit).
struct samples {
  int type = 2;
  std::vector<uint64_t> store;  // 8-byte aligned, large enough for any type
  samples(int t, size_t n) : type(t), store(n + 1, 0) {}
  void* data() { return store.data(); }
  double get(size_t i) const {
    const void* p = store.data();
    switch (type) {
      case 1: return static_cast<const int16_t*>(p)[i];
      case 2: return static_cast<const int32_t*>(p)[i];
      case 3: return static_cast<const float*>(p)[i];
      default: return static_cast<const double*>(p)[i];
    }
  }
  void set(size_t i, double v) {
    void* p = store.data();
    switch (type) {
      case 1: static_cast<int16_t*>(p)[i] = static_cast<int16_t>(v); break;
      case 2: static_cast<int32_t*>(p)[i] = static_cast<int32_t>(v); break;
      case 3: static_cast<float*>(p)[i] = static_cast<float>(v); break;
      default: static_cast<double*>(p)[i] = v; break;
    }
  }
};

double full_scale(int dev_bytes) { return dev_bytes == 2 ? 32767.0 : 2147483647.0; }
double scale_used(double s) { return s > 0 ? s : 1.0; }

// Reference value rules, written directly from their definitions.
double ref_in(double v, int dev_bytes, int type, double s) {
  switch (type) {
    case 1: return dev_bytes == 2 ? v : std::floor(v / 65536.0);
    case 2: return dev_bytes == 2 ? v * 65536.0 : v;
    case 3: {
      const float k = static_cast<float>(scale_used(s)) / static_cast<float>(full_scale(dev_bytes));
      return static_cast<double>(static_cast<float>(v) * k);
    }
    default: return scale_used(s) / full_scale(dev_bytes) * v;
  }
}

double ref_out(double a, int dev_bytes, int type, double s) {
  const double lo = dev_bytes == 2 ? -32768.0 : -2147483648.0;
  const double hi = dev_bytes == 2 ? 32767.0 : 2147483647.0;
  double x;
  switch (type) {
    case 1: x = dev_bytes == 2 ? a : a * 65536.0; break;
    case 2: x = dev_bytes == 2 ? std::floor(a / 65536.0) : a; break;
    default: x = std::floor(a * (full_scale(dev_bytes) / scale_used(s)) + 0.5); break;
  }
  if (std::isnan(x)) return lo;
  return x < lo ? lo : (x > hi ? hi : x);
}

// Runs one member on a one-sample, one-channel segment.
double convert_one(int dev_bytes, int type, bool input, double scale, double value) {
  const int idx = io_conv_index(dev_bytes, type, 0, 0, false);
  samples dev(dev_bytes == 2 ? 1 : 2, 1), app(type, 1);
  void* devp[1] = {dev.data()};
  void* appp[1] = {app.data()};
  const int32_t size[1] = {1};
  const io_conv_args a{appp, devp, size, 1, 1, scale};
  if (input) {
    dev.set(0, value);
    io_conv_input(idx)(a, 0, false);
    return app.get(0);
  }
  app.set(0, value);
  io_conv_output(idx)(a, 0, false);
  return dev.get(0);
}

TEST(Convert, ValueRules) {
  constexpr bool IN = true, OUT = false;
  struct value_case {
    int dev_bytes;
    int type;
    bool input;
    double scale;
    double value;
    double expected;
  } const cases[] = {
      {2, 1, IN, 1, -1234, -1234},
      {2, 1, OUT, 1, 32767, 32767},
      {2, 2, IN, 1, 0x1234, 0x12340000},
      {2, 2, IN, 1, -2, -131072},
      {2, 2, OUT, 1, 0x12345678, 0x1234},
      {2, 2, OUT, 1, -1, -1},  // arithmetic shift
      {4, 1, IN, 1, 0x12345678, 0x1234},
      {4, 1, IN, 1, -65537, -2},
      {4, 1, OUT, 1, 0x1234, 0x12340000},
      {4, 1, OUT, 1, -1, -65536},
      {4, 2, IN, 1, -2147483647.0 - 1, -2147483648.0},
      {4, 3, IN, 1, 2147483647, 1.0},
      {4, 3, OUT, 1, 0.5, 1073741824},
      {4, 4, IN, 1, 2147483647, 1.0},
      {4, 4, OUT, 1, 1.0, 2147483647},
      {2, 3, IN, 1, 32767, 1.0},
      {2, 4, OUT, 2, 1.0, 16384},     // half of 32767, rounded up by the + 0.5
      {2, 4, OUT, 0, 1.0, 32767},     // scale 0 counts as 1
      {2, 4, OUT, -3, -1.0, -32767},  // so does a negative scale
      {2, 4, IN, 0, 32767, 1.0},
      {2, 4, OUT, 32767, 2.5, 3},     // floor(x + 0.5)
      {2, 4, OUT, 32767, -2.5, -2},
      {2, 4, OUT, 32767, -1.5, -1},
      {2, 4, OUT, 32767, -0.4, 0},
      {2, 4, OUT, 1, 2.0, 32767},     // beyond full scale: saturated
      {2, 4, OUT, 1, -2.0, -32768},
      {4, 3, OUT, 1, 1.5f, 2147483647},
      {4, 4, OUT, 1, -7.0, -2147483648.0},
  };
  for (const value_case& vc : cases) {
    EXPECT_EQ(convert_one(vc.dev_bytes, vc.type, vc.input, vc.scale, vc.value), vc.expected)
        << "device " << vc.dev_bytes * 8 << " bit, type " << vc.type << (vc.input ? " in" : " out")
        << ", scale " << vc.scale << ", value " << vc.value;
  }
}

TEST(Convert, IndexOfUnsupportedWidths) {
  EXPECT_EQ(io_conv_index(3, 1, 0, 0, false), -1);
  EXPECT_EQ(io_conv_index(8, 4, 0, 0, false), -1);
  EXPECT_EQ(io_conv_index(4, 0, 0, 0, false), -1);
  EXPECT_EQ(io_conv_index(4, 5, 0, 0, false), -1);
  EXPECT_EQ(io_conv_input(64), nullptr);
  EXPECT_EQ(io_conv_output(-1), nullptr);
}

// A segment set in one layout: nseg segments of `sizes`, nc channels.
struct segment_set {
  bool interleaved;
  int nc;
  std::vector<samples> bufs;
  std::vector<void*> ptrs;
  segment_set(int type, bool il, int channels, const std::vector<int32_t>& sizes) :
      interleaved(il), nc(channels) {
    for (int32_t n : sizes) {
      if (il) {
        bufs.emplace_back(type, static_cast<size_t>(n) * channels);
      } else {
        for (int c = 0; c < channels; ++c) bufs.emplace_back(type, static_cast<size_t>(n));
      }
    }
    for (samples& b : bufs) ptrs.push_back(b.data());
  }
  samples& buf(int k, int c) { return bufs[interleaved ? k : static_cast<size_t>(k) * nc + c]; }
  size_t at(int c, int i) const { return interleaved ? static_cast<size_t>(i) * nc + c : i; }
  double get(int k, int c, int i) { return buf(k, c).get(at(c, i)); }
  void set(int k, int c, int i, double v) { buf(k, c).set(at(c, i), v); }
};

TEST(Convert, EveryMemberMatchesTheReference) {
  std::mt19937 rng(12345);
  const std::vector<int32_t> sizes = {3, 5};
  const int k = 1;  // the segment converted; segment 0 must stay untouched
  const double SENTINEL = 77;
  for (int idx = 0; idx < IO_CONV_COUNT; ++idx) {
    const int low = idx & 7;
    const int dev_bytes = low < 4 ? 2 : 4;
    const int type = low < 4 ? low + 1 : low - 3;
    const bool ail = idx & 8, dil = !(idx & 16), diff = idx & 32;
    struct channels {
      int app, dev;
    };
    const std::vector<channels> counts =
        diff ? std::vector<channels>{{1, 2}, {3, 2}} : std::vector<channels>{{1, 1}, {2, 2}};
    for (const channels& ch : counts) {
      ASSERT_EQ(io_conv_index(dev_bytes, type, ail, dil, ch.app != ch.dev), idx);
      for (int variant = 0; variant < 3; ++variant) {  // 0 plain, 1 null caller pointer, 2 silent
        const double scale = std::vector<double>{0.0, 1.0, 2.5, -1.0}[rng() % 4];
        const int dtype = dev_bytes == 2 ? 1 : 2;
        const double dlim = dev_bytes == 2 ? 32767.0 : 2147483647.0;
        auto random_app = [&]() -> double {
          std::uniform_real_distribution<double> u(-1.2, 1.2);
          switch (type) {
            case 1: return std::floor(u(rng) * 27000);
            case 2: return std::floor(u(rng) * 1.7e9);
            default: return u(rng) * scale_used(scale);
          }
        };
        std::uniform_int_distribution<int64_t> draw(static_cast<int64_t>(-dlim - 1),
                                                    static_cast<int64_t>(dlim));

        // ---- input: device -> caller
        {
          segment_set dev(dtype, dil, ch.dev, sizes), app(type, ail, ch.app, sizes);
          for (int s = 0; s < 2; ++s) {
            for (int c = 0; c < ch.dev; ++c)
              for (int i = 0; i < sizes[s]; ++i) dev.set(s, c, i, static_cast<double>(draw(rng)));
            for (int c = 0; c < ch.app; ++c)
              for (int i = 0; i < sizes[s]; ++i) app.set(s, c, i, SENTINEL);
          }
          const bool null_ptr = variant == 1;
          if (null_ptr) app.ptrs[ail ? k : static_cast<size_t>(k) * ch.app] = nullptr;
          const io_conv_args a{app.ptrs.data(), dev.ptrs.data(), sizes.data(), ch.app, ch.dev, scale};
          io_conv_input(idx)(a, k, variant == 2);
          for (int s = 0; s < 2; ++s)
            for (int c = 0; c < ch.app; ++c)
              for (int i = 0; i < sizes[s]; ++i) {
                const bool skipped = s != k || (null_ptr && (ail || c == 0));
                const double want = skipped ? SENTINEL
                                    : c < ch.dev ? ref_in(dev.get(s, c, i), dev_bytes, type, scale)
                                                 : 0.0;
                ASSERT_EQ(app.get(s, c, i), want)
                    << "input member " << idx << " app/dev channels " << ch.app << "/" << ch.dev
                    << " variant " << variant << " segment " << s << " channel " << c
                    << " sample " << i;
              }
        }
        // ---- output: caller -> device
        {
          segment_set dev(dtype, dil, ch.dev, sizes), app(type, ail, ch.app, sizes);
          for (int s = 0; s < 2; ++s) {
            for (int c = 0; c < ch.app; ++c)
              for (int i = 0; i < sizes[s]; ++i) app.set(s, c, i, random_app());
            for (int c = 0; c < ch.dev; ++c)
              for (int i = 0; i < sizes[s]; ++i) dev.set(s, c, i, SENTINEL);
          }
          const bool null_ptr = variant == 1, silent = variant == 2;
          if (null_ptr) app.ptrs[ail ? k : static_cast<size_t>(k) * ch.app] = nullptr;
          const io_conv_args a{app.ptrs.data(), dev.ptrs.data(), sizes.data(), ch.app, ch.dev, scale};
          io_conv_output(idx)(a, k, silent);
          for (int s = 0; s < 2; ++s)
            for (int c = 0; c < ch.dev; ++c)
              for (int i = 0; i < sizes[s]; ++i) {
                double want;
                if (s != k)
                  want = SENTINEL;
                else if (silent || c >= ch.app || (null_ptr && (ail || c == 0)))
                  want = 0.0;
                else
                  want = ref_out(app.get(s, c, i), dev_bytes, type, scale);
                ASSERT_EQ(dev.get(s, c, i), want)
                    << "output member " << idx << " app/dev channels " << ch.app << "/" << ch.dev
                    << " variant " << variant << " segment " << s << " channel " << c
                    << " sample " << i;
              }
        }
      }
    }
  }
}

// floor(v * k + 0.5) saturated, NaN to the lowest value: the rule the
// kernels implement, from its definition.
template <class D>
double ref_round(double v, double k) {
  const double lo = std::numeric_limits<D>::min(), hi = std::numeric_limits<D>::max();
  const double x = std::floor(v * k + 0.5);
  if (std::isnan(x)) return lo;
  return x < lo ? lo : (x > hi ? hi : x);
}

// Values where a rounding kernel can go wrong, for k = 1 and a device range
// [lo, hi]: ties (x + 0.5 an integer), just either side of them, the
// saturation edges, NaN, infinities, huge values and signed zeros.
template <class D>
std::vector<double> edge_values() {
  const double lo = std::numeric_limits<D>::min(), hi = std::numeric_limits<D>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5,
                           std::nextafter(-0.5, -1.0), std::nextafter(0.5, 0.0), 0.49999997f,
                           -0.49999997f, 1e-310, -1e-310, nan, -nan, inf, -inf, 1e300, -1e300,
                           hi, hi - 0.5, hi + 0.49, hi + 0.5, hi + 1, lo, lo - 0.5, lo - 0.51,
                           lo - 1, lo + 0.5, 4294967296.0, -4294967296.0, 3e9, -3e9};
  return v;
}

// Every kernel on every supported instruction set, for each pair of device
// and caller type: edge values and random ones under several factors, each
// value in every lane position (start offsets 0..8) and run lengths that end
// inside a vector (tails), with a guard sample after the run untouched.
template <class D, class A>
void check_kernels(int isa, std::mt19937& rng) {
  std::vector<A> src;
  for (double v : edge_values<D>()) src.push_back(static_cast<A>(v));
  std::uniform_real_distribution<double> u(-1.3, 1.3);
  for (int i = 0; i < 61; ++i) src.push_back(static_cast<A>(u(rng)));
  const double fs = std::numeric_limits<D>::max();
  const double factors[] = {1.0, fs, fs / 2.5, fs / 0.3};
  const D GUARD = 0x5a5a;
  for (double k : factors) {
    for (size_t start = 0; start <= 8; ++start) {
      for (size_t n : {src.size() - start, size_t{0}, size_t{1}, size_t{5}, size_t{11}, size_t{17}}) {
        std::vector<D> dst(n + 1, GUARD);
        io_round(isa, dst.data(), src.data() + start, n, k);
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(static_cast<double>(dst[i]), ref_round<D>(static_cast<double>(src[start + i]), k))
              << "isa " << isa << ", " << sizeof(D) * 8 << "-bit device, " << sizeof(A) * 8
              << "-bit caller, k " << k << ", value " << src[start + i] << " at " << i << " of " << n;
        ASSERT_EQ(dst[n], GUARD) << "isa " << isa << " wrote past " << n << " samples";
      }
    }
  }
}

TEST(Convert, RoundingKernelsOnEveryInstructionSet) {
  std::mt19937 rng(2718);
  ASSERT_TRUE(io_round_supported(IO_ROUND_SCALAR));
  ASSERT_TRUE(io_round_supported(io_round_best()));
  int checked = 0;
  for (int isa : {IO_ROUND_SCALAR, IO_ROUND_SSE2, IO_ROUND_AVX2}) {
    if (!io_round_supported(isa)) {
      std::printf("instruction set %d not on this processor: not checked\n", isa);
      continue;
    }
    check_kernels<int32_t, float>(isa, rng);
    check_kernels<int32_t, double>(isa, rng);
    check_kernels<int16_t, float>(isa, rng);
    check_kernels<int16_t, double>(isa, rng);
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

// The float and double output members on long segments in every layout and
// channel variant: interleaved buffers go through blocks of 512 on the
// stack, so 1037 samples cross two block ends and end inside a vector.
TEST(Convert, LongFloatOutputSegmentsMatchTheReference) {
  std::mt19937 rng(31415);
  const std::vector<int32_t> sizes = {1037};
  const double scale = 2.5;
  for (int idx = 0; idx < IO_CONV_COUNT; ++idx) {
    const int low = idx & 7;
    const int type = low < 4 ? low + 1 : low - 3;
    if (type < 3) continue;
    const int dev_bytes = low < 4 ? 2 : 4;
    const bool ail = idx & 8, dil = !(idx & 16), diff = idx & 32;
    const int app_ch[2] = {diff ? 1 : 2, diff ? 3 : 1};
    for (int na : app_ch) {
      const int nd = diff ? 2 : na;
      segment_set dev(dev_bytes == 2 ? 1 : 2, dil, nd, sizes), app(type, ail, na, sizes);
      std::uniform_real_distribution<double> u(-1.2 * scale, 1.2 * scale);
      for (int c = 0; c < na; ++c)
        for (int i = 0; i < sizes[0]; ++i)
          app.set(0, c, i, i % 97 == 13 ? std::numeric_limits<double>::quiet_NaN() : u(rng));
      const io_conv_args a{app.ptrs.data(), dev.ptrs.data(), sizes.data(), na, nd, scale};
      io_conv_output(idx)(a, 0, false);
      for (int c = 0; c < nd; ++c)
        for (int i = 0; i < sizes[0]; ++i) {
          const double want = c < na ? ref_out(app.get(0, c, i), dev_bytes, type, scale) : 0.0;
          ASSERT_EQ(dev.get(0, c, i), want) << "output member " << idx << " app/dev channels "
                                            << na << "/" << nd << " channel " << c << " sample " << i;
        }
    }
  }
}

}  // namespace
