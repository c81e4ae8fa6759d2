// Engine tests on the fake loopback devices: memory access, control block
// side effects, device selection, rate changes, refused starts, run timing
// with ramps, and what the accumulator holds after a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/ramp.h"
#include "soundlib/soundlib.h"
#include "tests/engine/fake_backend.h"

namespace {

struct block_spec {
  uint32_t n = 64, sweeps = 1, skip = 0;
  uint32_t a = 0, b = 0, resp = 0;
  uint32_t ramp = 0;  // ramp length - 1
  uint32_t channels = 1;
};

void write_block(const block_spec& s) {
  std::array<uint16_t, DSP_CONTROL_WORDS> cb{};
  cb[DSP_CB_CHANNELS] = 2;
  cb[DSP_CB_NPTS] = uint16_t(s.n);
  cb[DSP_CB_SWEEPS] = uint16_t(s.sweeps);
  cb[DSP_CB_SKIP] = uint16_t(s.skip);
  cb[DSP_CB_STIM_A] = uint16_t(s.a);
  cb[DSP_CB_STIM_B] = uint16_t(s.b);
  cb[DSP_CB_RESPONSE] = uint16_t(s.resp);
  cb[DSP_CB_RAMP] = uint16_t(s.ramp);
  cb[DSP_CB_RESP_CHANNELS] = uint16_t(s.channels);
  cb[DSP_CB_FORMAT] = 2;
  ASSERT_EQ(dsp_write(dsp_memory_map().control, cb.size(), cb.data()), DSP_OK);
}

// Polls until the engine stops by itself; returns the polls needed.
int run_to_end(int limit = 10000) {
  int polls = 0;
  while (dsp_is_running() && polls < limit) {
    dsp_poll();
    ++polls;
  }
  return polls;
}

// Lets k more segments complete, polling as often as the library needs.
void complete(int64_t k) {
  fake().budget = k;
  for (int i = 0; i < 100 && fake().budget > 0 && dsp_is_running(); ++i) dsp_poll();
  fake().budget = 0;
}

int64_t wrap32(int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); }

// Output sample as the routine defines it, in closed form: trunc(x * g * w)
// saturated to 32 bits.
int32_t played(double x, double g, double w) {
  const double v = std::trunc(x * g * w);
  if (v > 2147483647.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { engine_test_reset(3, DSP_MODE_32BIT, "4"); }
  void TearDown() override { dsp_run(1); }
};

// [memory] ------------------------------------------------------------------

TEST_F(Engine, WriteAndReadStayInsideTheMemory) {
  const uint32_t words = 131968;  // the longest map's memory, allocated first
  struct tc {
    uint32_t address;
    size_t count;
    int expect;
  };
  const tc cases[] = {
      {0, 4, DSP_OK},
      {words - 4, 4, DSP_OK},
      {words - 3, 4, DSP_BAD_ADDRESS},
      {words, 1, DSP_BAD_ADDRESS},
      {0xFFFFFFFFu, 2, DSP_BAD_ADDRESS},
      {2, SIZE_MAX, DSP_BAD_ADDRESS},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.address);
    // Mark the last words so a stray write would show.
    const uint16_t mark[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    ASSERT_EQ(dsp_write(words - 4, 4, mark), DSP_OK);
    const uint16_t data[4] = {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD};
    const bool small = c.count <= 4;
    EXPECT_EQ(dsp_write(c.address, c.count, small ? data : nullptr), c.expect);
    uint16_t back[4] = {};
    EXPECT_EQ(dsp_read(c.address, c.count, small ? back : nullptr), c.expect);
    if (c.expect == DSP_OK) {
      EXPECT_EQ(std::vector<uint16_t>(back, back + 4), std::vector<uint16_t>(data, data + 4));
    } else {
      uint16_t tail[4];
      ASSERT_EQ(dsp_read(words - 4, 4, tail), DSP_OK);
      EXPECT_EQ(std::vector<uint16_t>(tail, tail + 4), std::vector<uint16_t>(mark, mark + 4));
    }
  }
  // Below the base of map 1.
  dsp_set_memory_map(1);
  const uint16_t w = 1;
  EXPECT_EQ(dsp_write(0xC3FF, 1, &w), DSP_BAD_ADDRESS);
  EXPECT_EQ(dsp_write(0xC400, 1, &w), DSP_OK);
}

TEST_F(Engine, ThirtyTwoBitValuesAreLowWordFirst) {
  const int32_t v[2] = {0x12345678, -2};
  ASSERT_EQ(dsp_write32(100, 2, v), DSP_OK);
  uint16_t words[4];
  ASSERT_EQ(dsp_read(100, 4, words), DSP_OK);
  EXPECT_EQ(words[0], 0x5678);
  EXPECT_EQ(words[1], 0x1234);
  EXPECT_EQ(words[2], 0xFFFE);
  EXPECT_EQ(words[3], 0xFFFF);
  int32_t back[2];
  ASSERT_EQ(dsp_read32(100, 2, back), DSP_OK);
  EXPECT_EQ(back[0], v[0]);
  EXPECT_EQ(back[1], v[1]);
}

TEST_F(Engine, WritingAStimulusResetsOnlyItsGain) {
  block_spec s;
  s.a = 0;
  s.b = 1000;
  s.resp = 2000;
  write_block(s);
  struct tc {
    uint32_t address;
    float expect_a, expect_b;
  };
  const tc cases[] = {{0, 1.0f, 0.25f}, {1000, 0.5f, 1.0f}, {10, 0.5f, 0.25f}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.address);
    dsp_set_gain(0, 0.5f);
    dsp_set_gain(1, 0.25f);
    const uint16_t w[2] = {7, 7};
    ASSERT_EQ(dsp_write(c.address, 2, w), DSP_OK);
    EXPECT_EQ(dsp_get_gain(0), c.expect_a);
    EXPECT_EQ(dsp_get_gain(1), c.expect_b);
  }
  // The 32-bit write has the same side effect.
  dsp_set_gain(1, 0.25f);
  const int32_t v = 1;
  ASSERT_EQ(dsp_write32(1000, 1, &v), DSP_OK);
  EXPECT_EQ(dsp_get_gain(1), 1.0f);
}

TEST_F(Engine, GainsAreClamped) {
  const float cases[][2] = {{0.5f, 0.5f}, {2.0f, 1.0f}, {0.0f, 1e-9f}, {-1.0f, 1e-9f}, {NAN, 1e-9f}};
  for (const auto& c : cases) {
    EXPECT_EQ(dsp_set_gain(0, c[0]), DSP_OK);
    EXPECT_EQ(dsp_get_gain(0), c[1]) << c[0];
  }
  EXPECT_EQ(dsp_set_gain(2, 0.5f), DSP_BAD_ARGUMENT);
}

// [set-up] --------------------------------------------------------------------

TEST_F(Engine, MemoryMapsAndModes) {
  struct tc {
    int type, expect;
    uint32_t base, control;
  };
  const tc cases[] = {{1, 1, 0xC400, 0xFF00}, {2, 2, 0, 0x10000}, {3, 3, 0, 0x18000},
                      {4, 4, 0, 0x1FF80},     {0, 4, 0, 0x1FF80}, {5, 4, 0, 0x1FF80}};
  for (const tc& c : cases) {
    EXPECT_EQ(dsp_set_memory_map(c.type), c.expect);
    EXPECT_EQ(dsp_memory_map().base, c.base);
    EXPECT_EQ(dsp_memory_map().control, c.control);
  }
  EXPECT_EQ(dsp_set_mode(DSP_MODE_16BIT), DSP_OK);
  EXPECT_EQ(dsp_set_mode(1), DSP_BAD_ARGUMENT);
  EXPECT_EQ(dsp_mode(), DSP_MODE_16BIT);
}

TEST_F(Engine, DeviceTextSelection) {
  const int sim_loop = engine_test_device("Simulated loopback");
  struct tc {
    const char* text;
    int expect;
  };
  std::vector<tc> cases = {
      {"3", FAKE_BROKEN},        // a number counts from 1
      {"2", FAKE_GINA},
      {"1", FAKE_LAYLA},         // device 0 falls back to the block-callback search
      {"Fake loop", FAKE_LAYLA}, // so does a name found at device 0
      {"gina24", FAKE_GINA},     // a fragment, any case
      {"no such card", FAKE_LAYLA},
      {"", FAKE_LAYLA},          // the default name is not listed here
      {"99", FAKE_LAYLA},        // past the end of the list
      {"-2", FAKE_LAYLA},
  };
  if (sim_loop > 0) cases.push_back({"simulated loop", sim_loop});
  for (const tc& c : cases) {
    EXPECT_EQ(dsp_init(c.text), DSP_OK) << c.text;
    EXPECT_EQ(dsp_device(), c.expect) << '"' << c.text << '"';
  }
  char name[128];
  dsp_init("2");
  EXPECT_EQ(dsp_device_name(name, sizeof name), 0);
  EXPECT_STREQ(name, "Gina24 fake");
  EXPECT_EQ(dsp_list_name(FAKE_LAYLA, name, sizeof name), 0);
  EXPECT_STREQ(name, "Layla3G fake");
  EXPECT_EQ(dsp_list_name(dsp_device_count(), name, sizeof name), 1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(dsp_list_name(-1, name, sizeof name), 1);
  EXPECT_STREQ(dsp_version(), "PIRL version 0.59, 16-Mar-20");
  // Gina24 row: 10.37 V in, 10.25 V out, completed to channel 2.
  float da[2], ad[2];
  EXPECT_EQ(dsp_get_fullscale(da, ad), 0);
  EXPECT_FLOAT_EQ(da[0], 10.25f);
  EXPECT_FLOAT_EQ(da[1], 10.25f);
  EXPECT_FLOAT_EQ(ad[0], 10.37f);
  EXPECT_FLOAT_EQ(ad[1], 10.37f);
}

TEST_F(Engine, SetRateReopensOnlyForADifferentRate) {
  struct tc {
    double rate;
    int expect;
    int reopened;
  };
  const tc cases[] = {
      {48000, 48000, 1}, {48000, 48000, 0}, {48000.7, 48000, 0}, {47000, 48000, 1},
      {44100, 44100, 1}, {44100, 44100, 0}, {500, 44100, 1},  // 1000 or less opens at 44100
  };
  // Start from a known rate.
  dsp_set_rate(32000);
  for (const tc& c : cases) {
    const int before = fake().opens;
    EXPECT_EQ(dsp_set_rate(c.rate), c.expect) << c.rate;
    EXPECT_EQ(fake().opens - before, c.reopened) << c.rate;
  }
  double actual = 0;
  const int before = fake().opens;
  EXPECT_EQ(dsp_reopen_rate(44100, &actual), DSP_OK);
  EXPECT_EQ(actual, 44100.0);
  EXPECT_EQ(fake().opens - before, 1);
  EXPECT_EQ(dsp_nearest_rate(47000), 48000);
  // The channel offsets reach the next open; negative ones count as 0.
  dsp_set_channel_offsets(1, 3);
  dsp_reopen_rate(44100, nullptr);
  EXPECT_EQ(fake().in_offset, 1);
  EXPECT_EQ(fake().out_offset, 3);
  dsp_set_channel_offsets(-2, 0);
  dsp_reopen_rate(44100, nullptr);
  EXPECT_EQ(fake().in_offset, 0);
}

TEST_F(Engine, ADeviceThatFailsToOpenLeavesTheEngineOff) {
  dsp_init("3");
  ASSERT_EQ(dsp_device(), FAKE_BROKEN);
  EXPECT_EQ(dsp_set_rate(48000), 0);
  EXPECT_EQ(dsp_rate(), 0.0);
  block_spec s;
  s.a = 0;
  s.b = 200;
  s.resp = 400;
  write_block(s);
  EXPECT_EQ(dsp_run(0), DSP_OPEN_FAILED);
  EXPECT_FALSE(dsp_is_on());
  EXPECT_FALSE(dsp_is_running());
  const dsp_report r = dsp_last_report();
  EXPECT_STREQ(r.line1, "DSP error: can't open I/O device.");
  EXPECT_STREQ(r.line2, "error code = 110");
  EXPECT_EQ(dsp_poll(), 0);
  // The same block runs on a working device.
  dsp_init("4");
  EXPECT_EQ(dsp_run(0), 0) << dsp_last_report().line2;
  EXPECT_TRUE(dsp_is_on());
  EXPECT_EQ(dsp_last_report().code, 0);
}

TEST_F(Engine, BadControlBlocksAreRefusedWithoutWriting) {
  struct tc {
    const char* what;
    int map;
    block_spec s;
    int expect;
  };
  const tc cases[] = {
      {"n = 0", 3, {0, 5, 0, 0, 100, 200, 0, 1}, DSP_EMPTY_BLOCK},
      {"no sweeps", 3, {64, 0, 0, 0, 200, 400, 0, 1}, DSP_EMPTY_BLOCK},
      {"accumulator over stimulus A", 3, {64, 5, 0, 0, 200, 100, 0, 1}, DSP_BAD_LAYOUT},
      {"second accumulator over stimulus B", 3, {64, 5, 0, 0, 600, 400, 0, 2}, DSP_BAD_LAYOUT},
      {"accumulator past the end", 3, {65535, 5, 0, 0, 0, 65535, 0, 1}, DSP_BAD_LAYOUT},
      {"stimulus below the base", 1, {64, 5, 0, 0x100, 0xC400, 0xD000, 0, 1}, DSP_BAD_LAYOUT},
      {"accumulator over the control block", 1, {256, 5, 0, 0xC400, 0xC400, 0xFE00, 0, 1},
       DSP_BAD_LAYOUT},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    dsp_set_memory_map(c.map);
    // A refused start zeroes no accumulator: what lies there survives.
    std::vector<uint16_t> marks(64, 0x5A5A);
    ASSERT_EQ(dsp_write(c.s.resp, marks.size(), marks.data()), DSP_OK);
    write_block(c.s);
    EXPECT_EQ(dsp_run(0), c.expect);
    EXPECT_FALSE(dsp_is_on());
    std::vector<uint16_t> back(64);
    ASSERT_EQ(dsp_read(c.s.resp, back.size(), back.data()), DSP_OK);
    EXPECT_EQ(back, marks);
  }
}

TEST_F(Engine, FilterOrdersOutOfRangeAreRefused) {
  const float a[DSP_MAX_FILTER_ORDER + 2] = {1.0f};
  const float b[DSP_MAX_FILTER_ORDER + 2] = {1.0f};
  const float* as[2] = {a, a};
  const float* bs[2] = {b, b};
  const int ok[2] = {DSP_MAX_FILTER_ORDER, 0};
  const int too_high[2] = {0, DSP_MAX_FILTER_ORDER + 1};
  const int negative[2] = {-1, 0};
  EXPECT_EQ(dsp_set_filters(as, bs, ok), DSP_OK);
  EXPECT_EQ(dsp_set_filters(as, bs, too_high), DSP_BAD_ARGUMENT);
  EXPECT_EQ(dsp_set_filters(as, bs, negative), DSP_BAD_ARGUMENT);
  const float* missing[2] = {a, nullptr};
  const int second[2] = {0, 2};
  EXPECT_EQ(dsp_set_filters(missing, bs, second), DSP_BAD_ARGUMENT);
}

// [running] ----------------------------------------------------------------------

TEST(EngineArithmetic, SegmentKindsAndSaturation) {
  // S = 3, K = 0 with a ramp: skipped becomes 1 and the stimulus ends at 5.
  struct kind_case {
    int32_t s, end, ramp;
    dsp_segment_kind expect;
  };
  const kind_case kinds[] = {
      {0, 5, 15, DSP_SEG_ONSET}, {1, 5, 15, DSP_SEG_FULL},   {3, 5, 15, DSP_SEG_FULL},
      {4, 5, 15, DSP_SEG_OFFSET}, {5, 5, 15, DSP_SEG_SILENT}, {9, 5, 15, DSP_SEG_SILENT},
      {0, 3, 0, DSP_SEG_FULL},    {2, 3, 0, DSP_SEG_FULL},    {3, 3, 0, DSP_SEG_SILENT},
      {0, 1, 7, DSP_SEG_ONSET},  // the onset wins when both fall on segment 0
  };
  for (const kind_case& c : kinds)
    EXPECT_EQ(dsp_segment_kind_of(c.s, c.end, c.ramp), c.expect) << c.s << " " << c.end;

  struct weight_case {
    dsp_segment_kind kind;
    int64_t i;
    int32_t ramp;
    double expect;
  };
  const weight_case weights[] = {
      {DSP_SEG_ONSET, 0, 3, 0.0},   {DSP_SEG_ONSET, 1, 3, 0.25},  {DSP_SEG_ONSET, 3, 3, 0.75},
      {DSP_SEG_ONSET, 4, 3, 1.0},   {DSP_SEG_OFFSET, 0, 3, 0.75}, {DSP_SEG_OFFSET, 3, 3, 0.0},
      {DSP_SEG_OFFSET, 4, 3, 0.0},  {DSP_SEG_FULL, 9, 3, 1.0},    {DSP_SEG_SILENT, 0, 3, 0.0},
  };
  for (const weight_case& c : weights)
    EXPECT_EQ(dsp_ramp_weight(c.kind, c.i, c.ramp), c.expect) << c.kind << " " << c.i;

  const double trunc_cases[][2] = {
      {1.9, 1},          {-1.9, -1},         {-32768.0 * 65537, -2147483648.0},
      {32767.0 * 65537, 2147450879.0},       {3e9, 2147483647.0},
      {-3e9, -2147483648.0}, {NAN, 0},      {INFINITY, 2147483647.0},
  };
  for (const auto& c : trunc_cases) EXPECT_EQ(dsp_trunc32(c[0]), int32_t(c[1])) << c[0];
}

// Which segments carry which weights and when the run stops, for S = 3
// sweeps, K = 0 skipped, with a ramp (one shorter than the buffer, one
// longer, which is clamped to the buffer).
TEST_F(Engine, RunWithRampTiming) {
  struct tc {
    uint32_t ramp_word;  // ramp length - 1 as written
    uint32_t len;        // L after clamping
  };
  const tc cases[] = {{15, 16}, {1000, 64}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.ramp_word);
    engine_test_reset(3, DSP_MODE_32BIT, "4");
    const uint32_t n = 64;
    const int32_t xa = 1 << 20, xb = -(3 << 18);
    std::vector<int32_t> sa(n, xa), sb(n, xb);
    block_spec s{n, 3, 0, 0, 2 * n, 4 * n, c.ramp_word, 1};
    write_block(s);
    ASSERT_EQ(dsp_write32(s.a, n, sa.data()), DSP_OK);
    ASSERT_EQ(dsp_write32(s.b, n, sb.data()), DSP_OK);
    fake().log = true;
    fake().budget = 0;
    ASSERT_EQ(dsp_run(0), 0);

    // Segment by segment: sweeps accumulated after it completes, and
    // whether the engine still runs.
    const int32_t accumulated_after[6] = {0, 1, 2, 3, 3, 3};
    for (int seg = 0; seg < 6; ++seg) {
      SCOPED_TRACE(seg);
      fake().budget = 1;
      dsp_poll();
      EXPECT_EQ(dsp_sweeps_accumulated(), accumulated_after[seg]);
      EXPECT_EQ(bool(dsp_is_running()), seg < 5);
    }
    int32_t left = -1;
    dsp_sweeps_left(&left);
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(dsp_is_on());

    // What was played: 0 onset, 1-3 full, 4 offset, 5 silent.
    ASSERT_EQ(fake().played[0].size(), 6u);
    const double len = c.len, r = c.len - 1;
    for (int seg = 0; seg < 6; ++seg) {
      for (uint32_t i = 0; i < n; ++i) {
        double w;
        if (seg == 0)
          w = i < len ? i / len : 1.0;
        else if (seg == 4)
          w = i < len ? (r - i) / len : 0.0;
        else
          w = seg < 4 ? 1.0 : 0.0;
        ASSERT_EQ(fake().played[0][seg][i], played(xa, 1.0, w)) << "segment " << seg << " i " << i;
        ASSERT_EQ(fake().played[1][seg][i], played(xb, 1.0, w)) << "segment " << seg << " i " << i;
      }
    }
    // Accumulated: the three full segments, each trunc(x / 256).
    std::vector<int32_t> acc(n);
    ASSERT_EQ(dsp_read32(s.resp, n, acc.data()), DSP_OK);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(acc[i], 3 * (xa / 256)) << i;
    dsp_run(1);
  }
}

TEST_F(Engine, EndStimulusMakesTheNextPreparedSegmentTheOffsetRamp) {
  const uint32_t n = 32;
  std::vector<int32_t> sa(n, 1 << 16);
  block_spec s{n, 100, 1, 0, 0, 2 * n, 7, 1};
  write_block(s);
  ASSERT_EQ(dsp_write32(0, n, sa.data()), DSP_OK);
  fake().log = true;
  fake().budget = 0;
  ASSERT_EQ(dsp_run(0), 0);
  complete(3);  // segments 0..2 complete; 3 and 4 are queued
  ASSERT_EQ(fake().played[0].size(), 3u);
  dsp_end_stimulus();
  fake().budget = -1;
  run_to_end();
  EXPECT_FALSE(dsp_is_running());
  // Segment 5, the next one prepared, carries the offset ramp; 6 is silent
  // and the run ends once it has completed.
  ASSERT_EQ(fake().played[0].size(), 7u);
  for (uint32_t i = 0; i < n; ++i) {
    const double w = i < 8 ? (7.0 - i) / 8.0 : 0.0;
    EXPECT_EQ(fake().played[0][3][i], 1 << 16);
    EXPECT_EQ(fake().played[0][4][i], 1 << 16);
    EXPECT_EQ(fake().played[0][5][i], played(1 << 16, 1.0, w)) << i;
    EXPECT_EQ(fake().played[0][6][i], 0);
  }
  // Skipped: 0 (onset) and 1; accumulated 2 to 6, the offset and silent
  // segments included, until the run ended.
  EXPECT_EQ(dsp_sweeps_accumulated(), 5);
  EXPECT_EQ(dsp_sweeps_left(nullptr), 0);
}

// A loopback returns what was played: the accumulator holds sweeps x the
// played stimulus, each sample scaled by 1/256 and truncated.
TEST_F(Engine, LoopbackAccumulatesSweepsTimesThePlayedStimulus) {
  struct tc {
    const char* what;
    int mode;
    float gain_a, gain_b;
    uint32_t channels;
    uint32_t sweeps, skip;
    double atten_db;
  };
  const tc cases[] = {
      {"32-bit", DSP_MODE_32BIT, 1.0f, 1.0f, 1, 20, 2, 0},
      {"32-bit, gains, two channels", DSP_MODE_32BIT, 0.5f, 0.125f, 2, 7, 0, 0},
      {"16-bit", DSP_MODE_16BIT, 1.0f, 1.0f, 2, 9, 1, 0},
      {"input attenuated by 20 dB", DSP_MODE_32BIT, 1.0f, 1.0f, 1, 5, 0, 20},
      {"attenuation clamped to 120 dB", DSP_MODE_32BIT, 1.0f, 1.0f, 1, 5, 0, 200},
  };
  std::mt19937 rng(1234);
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    engine_test_reset(3, c.mode, "4");
    const uint32_t n = 257;
    const bool wide = c.mode == DSP_MODE_32BIT;
    const uint32_t ws = wide ? 2 : 1;
    block_spec s{n, c.sweeps, c.skip, 0, ws * n, 2 * ws * n, 0, c.channels};
    std::vector<int32_t> x[2];
    for (auto& v : x) {
      v.resize(n);
      for (auto& e : v)
        e = wide ? int32_t(rng() % 2000000001u) - 1000000000 : int32_t(rng() % 65536u) - 32768;
      if (!wide) v[0] = -32768;  // x 65537 lies below the 32-bit range
    }
    write_block(s);
    for (int ch = 0; ch < 2; ++ch) {
      const uint32_t at = ch == 0 ? s.a : s.b;
      if (wide) {
        ASSERT_EQ(dsp_write32(at, n, x[ch].data()), DSP_OK);
      } else {
        std::vector<uint16_t> w(x[ch].begin(), x[ch].end());
        ASSERT_EQ(dsp_write(at, n, w.data()), DSP_OK);
      }
    }
    dsp_set_gain(0, c.gain_a);
    dsp_set_gain(1, c.gain_b);
    dsp_set_attenuation(c.atten_db);
    const float in_scale = float(std::pow(10.0, -std::min(c.atten_db, 120.0) / 20.0) / 256.0);
    ASSERT_EQ(dsp_run(0), 0);
    run_to_end();
    ASSERT_FALSE(dsp_is_running());
    EXPECT_EQ(dsp_sweeps_accumulated(), int32_t(c.sweeps));
    const double scale = wide ? 1.0 : 65537.0;
    const float gains[2] = {c.gain_a, c.gain_b};
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      std::vector<int32_t> acc(n);
      ASSERT_EQ(dsp_read32(s.resp + 2 * n * ch, n, acc.data()), DSP_OK);
      const double g = double(gains[ch] * float(scale));
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t out = played(x[ch][i], g, 1.0);
        const int64_t per_sweep = int64_t(std::trunc(double(float(out) * in_scale)));
        ASSERT_EQ(acc[i], wrap32(per_sweep * c.sweeps)) << "channel " << ch << " i " << i;
      }
    }
  }
}

// The response filter runs over the continuous input, skipped sweeps
// included, against a double-precision difference equation.
TEST_F(Engine, ResponseFilterMatchesADifferenceEquation) {
  const uint32_t n = 128, sweeps = 4, skip = 2;
  std::vector<int32_t> x(n);
  std::mt19937 rng(77);
  for (auto& v : x) v = int32_t(rng() % 200000001u) - 100000000;
  // Second-order section: b = {0.2, 0.3, -0.1}, a = {1, -0.6, 0.25}.
  const float b[3] = {0.2f, 0.3f, -0.1f};
  const float a[3] = {1.0f, -0.6f, 0.25f};
  const float* as[2] = {a, a};
  const float* bs[2] = {b, b};
  const int order[2] = {2, 0};
  ASSERT_EQ(dsp_set_filters(as, bs, order), DSP_OK);
  block_spec s{n, sweeps, skip, 0, 2 * n, 4 * n, 0, 1};
  write_block(s);
  ASSERT_EQ(dsp_write32(0, n, x.data()), DSP_OK);
  ASSERT_EQ(dsp_run(0), 0);
  run_to_end();
  std::vector<int32_t> acc(n);
  ASSERT_EQ(dsp_read32(s.resp, n, acc.data()), DSP_OK);

  std::vector<double> expect(n, 0.0);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (uint32_t sw = 0; sw < skip + sweeps; ++sw) {
    for (uint32_t i = 0; i < n; ++i) {
      const double y = 0.2 * x[i] + 0.3 * x1 - 0.1 * x2 + 0.6 * y1 - 0.25 * y2;
      x2 = x1;
      x1 = x[i];
      y2 = y1;
      y1 = y;
      if (sw >= skip) expect[i] += y / 256.0;
    }
  }
  double err = 0, ref = 0;
  for (uint32_t i = 0; i < n; ++i) {
    err = std::max(err, std::fabs(acc[i] - expect[i]));
    ref = std::max(ref, std::fabs(expect[i]));
  }
  // Single precision over a few hundred samples, plus one count of
  // truncation per sweep.
  EXPECT_LT(err, 1e-5 * ref + sweeps) << "largest error " << err << " of " << ref;
}

TEST_F(Engine, ClearZeroesTheAccumulatorAndSetSweepsMovesTheEnd) {
  const uint32_t n = 16;
  std::vector<int32_t> x(n, 256 * 5);
  block_spec s{n, 10, 0, 0, 0, 2 * n, 0, 1};
  write_block(s);
  ASSERT_EQ(dsp_write32(0, n, x.data()), DSP_OK);
  fake().budget = 0;
  ASSERT_EQ(dsp_run(0), 0);
  complete(4);
  EXPECT_EQ(dsp_poll(), 4);
  EXPECT_EQ(dsp_sweeps_left(nullptr), 6);
  EXPECT_EQ(dsp_poll(), 0);  // the new-sweeps count was cleared
  std::vector<int32_t> acc(n);
  ASSERT_EQ(dsp_read32(s.resp, n, acc.data()), DSP_OK);
  EXPECT_EQ(acc[3], 4 * 5);
  dsp_clear();
  ASSERT_EQ(dsp_read32(s.resp, n, acc.data()), DSP_OK);
  EXPECT_EQ(acc[3], 0);
  dsp_set_sweeps(6);  // two more
  fake().budget = -1;
  run_to_end();
  EXPECT_EQ(dsp_sweeps_accumulated(), 6);
  ASSERT_EQ(dsp_read32(s.resp, n, acc.data()), DSP_OK);
  EXPECT_EQ(acc[3], 2 * 5);
}

// Continuous averaging: the run hands out blocks of exactly k sweeps while
// it goes on.  Each sweep of the loopback adds 1000 (i + 1) to value i, so a
// block is k times that; the caller takes blocks only every few polls (a
// poll completes up to two segments), yet every accumulated sweep lands in
// exactly one block, or in the accumulator after the last one.  A queue
// left full drops the blocks that find no room, counted.
TEST_F(Engine, BlocksHoldExactlyTheirSweepsHoweverSparseThePolls) {
  struct tc {
    const char* what;
    uint32_t channels;
    int32_t k, run_sweeps, take_every;
    bool drops;
  };
  const tc cases[] = {
      {"one sweep per block, taken after every poll", 1, 1, 40, 1, false},
      {"3 sweeps, taken every 2nd poll", 1, 3, 40, 2, false},
      {"2 sweeps, two channels, taken every 8th poll (queue full)", 2, 2, 60, 8, false},
      {"5 sweeps, 4 left over at the end", 1, 5, 24, 3, false},
      {"1 sweep, taken every 10th poll: the queue overflows", 1, 1, 60, 10, true},
  };
  const uint32_t n = 16;
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    engine_test_reset(3, DSP_MODE_32BIT, "4");
    block_spec s{n, uint32_t(c.run_sweeps), 1, 0, 2 * n, 4 * n, 0, c.channels};
    write_block(s);
    std::vector<int32_t> x(n);
    for (uint32_t i = 0; i < n; ++i) x[i] = int32_t(256 * 1000 * (i + 1));
    ASSERT_EQ(dsp_write32(0, n, x.data()), DSP_OK);
    ASSERT_EQ(dsp_write32(2 * n, n, x.data()), DSP_OK);
    dsp_set_block_sweeps(c.k);
    ASSERT_EQ(dsp_run(0), 0);
    dsp_set_block_sweeps(0);  // the running run keeps its k
    std::vector<int32_t> block(n * c.channels);
    int32_t taken = 0;
    auto take_all = [&] {
      int got;
      while ((got = dsp_take_block(block.data(), block.size())) == 1) {
        ++taken;
        for (uint32_t i = 0; i < block.size(); ++i)
          ASSERT_EQ(block[i], c.k * 1000 * int32_t(i % n + 1)) << "block " << taken << " value " << i;
      }
      ASSERT_EQ(got, 0);
    };
    for (int poll = 1; poll < 10000 && dsp_is_running(); ++poll) {
      dsp_poll();
      ASSERT_LE(dsp_blocks_waiting(), DSP_BLOCK_QUEUE);
      if (poll % c.take_every == 0) take_all();
    }
    ASSERT_FALSE(dsp_is_running());
    EXPECT_EQ(dsp_sweeps_accumulated(), c.run_sweeps);
    EXPECT_EQ(dsp_take_block(block.data(), block.size() + 1), dsp_blocks_waiting() > 0 ? DSP_BAD_ARGUMENT : 0);
    take_all();
    const int32_t dropped = dsp_blocks_dropped();
    EXPECT_EQ(dropped > 0, c.drops) << dropped;
    const int32_t left = c.run_sweeps % c.k;
    EXPECT_EQ((taken + dropped) * c.k + left, c.run_sweeps);
    std::vector<int32_t> acc(n);
    ASSERT_EQ(dsp_read32(s.resp, n, acc.data()), DSP_OK);
    EXPECT_EQ(acc[0], left * 1000) << "the sweeps after the last block";
  }
  // Stopping forgets the queue.
  EXPECT_EQ(dsp_run(1), 1);
  EXPECT_EQ(dsp_blocks_waiting(), 0);
}

TEST_F(Engine, RunReturnsThePreviousState) {
  block_spec s{16, 2, 0, 0, 0, 64, 0, 1};
  write_block(s);
  EXPECT_EQ(dsp_run(1), 0);  // off already
  EXPECT_EQ(dsp_run(0), 0);
  EXPECT_EQ(dsp_run(0), 1);  // on already
  run_to_end();
  EXPECT_TRUE(dsp_is_on());
  EXPECT_FALSE(dsp_is_running());
  EXPECT_EQ(dsp_run(1), 1);
  EXPECT_FALSE(dsp_is_on());
}

}  // namespace
