// Client layer tests: the memory layout and its largest buffer, control
// block words, attenuation arithmetic and stimulus transfer, and a whole
// acquisition through the client on the fake loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/client.h"
#include "engine/engine.h"
#include "tests/engine/fake_backend.h"

namespace {

class Client : public ::testing::Test {
 protected:
  void SetUp() override { engine_test_reset(3, DSP_MODE_32BIT, "4"); }
  void TearDown() override { dsp_run(1); }
};

struct region {
  uint64_t start, words;
};

bool disjoint(region a, region b) { return a.start + a.words <= b.start || b.start + b.words <= a.start; }

TEST_F(Client, LargestBufferAndLayout) {
  struct tc {
    engine_program program;
    int map;
    int32_t max_samples;
    uint32_t b, response;
    uint32_t stim_words_per_sample;
    int expect_mode;
  };
  const tc cases[] = {
      // 98304 / 6 = 16384 would put the response at word 65536, which no
      // address word holds: 16383 is the largest that fits.
      {ENGINE_OAE, 3, 16383, 32766, 65532, 2, DSP_MODE_32BIT},
      {ENGINE_THRESHOLD, 2, 16384, 16384, 32768, 1, DSP_MODE_16BIT},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.map);
    ASSERT_EQ(engine_setup(c.program), DSP_OK);
    EXPECT_EQ(dsp_memory_map().type, c.map);
    EXPECT_EQ(dsp_mode(), c.expect_mode);
    EXPECT_EQ(engine.max_samples, c.max_samples);
    EXPECT_EQ(engine.stim_a_address, 0u);
    EXPECT_EQ(engine.stim_b_address, c.b);
    EXPECT_EQ(engine.response_address, c.response);
    EXPECT_EQ(engine.control_block[DSP_CB_MEMTYPE], c.map);
    EXPECT_EQ(engine.control_block[DSP_CB_RESP_CHANNELS], 1);
    EXPECT_EQ(engine.control_block[DSP_CB_FORMAT], c.program == ENGINE_OAE ? 2 : 1);
    EXPECT_EQ(engine.stim_wide.size(), size_t(c.max_samples));
    EXPECT_EQ(engine.stim_source.size(), size_t(c.max_samples));

    // At the largest buffer nothing overlaps, the response ends at or
    // before the control block and every start fits a 16-bit word.
    const uint64_t m = uint64_t(engine.max_samples);
    const region a{engine.stim_a_address, c.stim_words_per_sample * m};
    const region b{engine.stim_b_address, c.stim_words_per_sample * m};
    const region r{engine.response_address, 2 * m};
    const region ctl{engine.control_address, DSP_CONTROL_WORDS};
    EXPECT_TRUE(disjoint(a, b) && disjoint(a, r) && disjoint(b, r) && disjoint(r, ctl));
    EXPECT_LE(r.start + r.words, ctl.start);
    EXPECT_LE(engine.response_address, 0xFFFFu);

    // And the engine accepts that block.
    double rate = 32000;
    ASSERT_EQ(prepare_acquisition(2, engine.max_samples, 0, 0, 1, &rate), DSP_OK);
    EXPECT_EQ(dsp_run(0), 0);
    dsp_run(1);
  }
}

TEST(ClientLayout, MaxSamplesTable) {
  struct tc {
    uint32_t base, control;
    int channels_word, format_word;
    int32_t expect;
  };
  const tc cases[] = {
      {0, 0x18000, 1, 2, 16383},  // asobu: address limit
      {0, 0x10000, 1, 1, 16384},  // arenk: budget 65536 / 4
      {0, 0x18000, 2, 2, 12288},  // two response channels: 98304 / 8
      {0, 0x10000, 2, 1, 10922},  // 65536 / 6
      {0, 0x1FF80, 1, 1, 32736},  // map 4, 16-bit: 130944 / 4, below 65535 / 2
      {0, 0x1FF80, 1, 2, 16383},  // map 4, 32-bit: 130944 / 6 = 21824, address 65535 / 4
      {0xC400, 0xFF00, 1, 1, 3776},  // map 1: 15104 / 4
      {0, 0, 1, 1, 0},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(engine_max_samples(c.base, c.control, c.channels_word, c.format_word), c.expect)
        << c.control << " " << c.channels_word << " " << c.format_word;
  }
}

TEST_F(Client, ControlBlockWords) {
  ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  struct tc {
    int c;
    int32_t n, k, r, s;
    uint16_t w0, w1, w2, w3, w8, w9;
  };
  const tc cases[] = {
      {2, 2048, 1, 64, 32, 2, 2048, 32, 1, 512, 63},
      {2, 2048, 0, 64, 32, 2, 2048, 32, 0, 0, 0},     // no skip: no ramp
      {2, 2048, 1, 4096, 8, 2, 2048, 8, 1, 16, 2047},  // ramp longer than n
      {1, 512, 3, 0, 5, 1, 512, 5, 3, 0, 0},
      {2, 2048, -1, 64, 4, 2, 2048, 4, 0, 0, 0},
      {2, 1, 1, 1, 1, 2, 1, 1, 1, 32768, 0},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.n * 1000 + c.r);
    double rate = 48000;
    ASSERT_EQ(prepare_acquisition(c.c, c.n, c.k, c.r, c.s, &rate), DSP_OK);
    EXPECT_EQ(rate, 48000.0);
    uint16_t cb[DSP_CONTROL_WORDS];
    ASSERT_EQ(dsp_read(engine.control_address, DSP_CONTROL_WORDS, cb), DSP_OK);
    const uint16_t expect[DSP_CONTROL_WORDS] = {c.w0, c.w1, c.w2, c.w3, 0, 32766, 65532, 3,
                                                c.w8, c.w9, 1, 2};
    EXPECT_EQ(std::vector<uint16_t>(cb, cb + 12), std::vector<uint16_t>(expect, expect + 12));
  }
}

TEST_F(Client, BadArgumentsLeaveABlockTheEngineRefuses) {
  ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  double rate = 48000;
  ASSERT_EQ(prepare_acquisition(2, 256, 0, 0, 4, &rate), DSP_OK);
  const int32_t bad[][2] = {{0, 4}, {16384, 4}, {256, -1}, {256, 70000}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b[0]);
    EXPECT_EQ(prepare_acquisition(2, b[0], 0, 0, b[1], &rate), DSP_BAD_ARGUMENT);
    EXPECT_EQ(dsp_run(0), DSP_EMPTY_BLOCK);
    EXPECT_FALSE(dsp_is_on());
  }
}

TEST(ClientAttenuation, SetAttenuationClamps) {
  const double cases[][2] = {{0, 0}, {20, 20}, {100, 100}, {150, 100}, {-5, 0}};
  for (const auto& c : cases) {
    const double f = set_attenuation(c[0]);
    EXPECT_EQ(engine.attenuation_db, c[1]) << c[0];
    EXPECT_NEAR(f, std::pow(10.0, c[1] / 20.0), 1e-12 * f) << c[0];
    EXPECT_EQ(engine.attenuation_factor, f);
  }
}

TEST(ClientAttenuation, AttenuateRoundsHalfUpThenTruncates) {
  engine_test_register();
  ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  struct tc {
    double factor;
    int16_t in, out;
  };
  const tc cases[] = {
      {2, 3, 2},  {2, -3, -1}, {2, 1, 1},   {2, 0, 0},           {1, -32768, -32767},
      {10, 32767, 3277},     {10, -16, -1}, {0.5, 30000, 32767}, {0.5, -30000, -32768},
  };
  for (const tc& c : cases) {
    engine.stimulus_length = 1;
    engine.stim_source[0] = c.in;
    attenuate_stimulus(c.factor);
    EXPECT_EQ(engine.stim_scaled[0], c.out) << c.in << " / " << c.factor;
  }
}

TEST_F(Client, SendStimulusConvertsAndResetsTheGainFirst) {
  struct tc {
    engine_program program;
    bool from_wide;
  };
  const tc cases[] = {{ENGINE_OAE, true}, {ENGINE_OAE, false}, {ENGINE_THRESHOLD, false}};
  for (const tc& c : cases) {
    SCOPED_TRACE(int(c.program) * 10 + c.from_wide);
    ASSERT_EQ(engine_setup(c.program), DSP_OK);
    engine.stimulus_length = 4;
    const int32_t wide[8] = {0x7FFF0000, -65536, 0x00018000, -1, 5 << 16, -(5 << 16), 1, 0};
    const int16_t narrow[8] = {32767, -1, 1, -1, 5, -5, 0, 0};  // wide >> 16
    for (int i = 0; i < 8; ++i) {
      engine.stim_wide[i] = c.from_wide ? wide[i] : 0;
      engine.stim_scaled[i] = c.from_wide ? 0 : narrow[i];
    }
    dsp_set_gain(1, 0.5f);
    ASSERT_EQ(send_stimulus(1, 2, c.from_wide, 0.25f), DSP_OK);
    // The gain given wins over the reset that the write makes.
    EXPECT_EQ(dsp_get_gain(1), 0.25f);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(engine.stim_scaled[i], narrow[i]) << i;
      if (!c.from_wide) {
        EXPECT_EQ(engine.stim_wide[i], int32_t(narrow[i]) * 65536) << i;
      }
    }
    if (c.program == ENGINE_OAE) {
      int32_t back[8];
      ASSERT_EQ(dsp_read32(engine.stim_b_address, 8, back), DSP_OK);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(back[i], engine.stim_wide[i]) << i;
    } else {
      uint16_t back[8];
      ASSERT_EQ(dsp_read(engine.stim_b_address, 8, back), DSP_OK);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(int16_t(back[i]), narrow[i]) << i;
    }
  }
}

// A whole acquisition through the client: setup, stimulus, prepare, run,
// read the response.
TEST_F(Client, AcquisitionThroughTheClient) {
  ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  engine_sensitivities sens;
  sens.ad_counts_per_volt[1] = 123;  // set by the settings: kept
  ASSERT_EQ(engine_init_device("2", &sens), DSP_OK);  // Gina24: 10.25 V out, 10.37 V in
  // Counts per volt: 16-bit stimulus counts on the output, one sweep of
  // engine accumulator counts on the input (the card table keeps floats).
  EXPECT_NEAR(sens.da_counts_per_volt, 32767.0 / double(10.25f), 1e-6);
  EXPECT_NEAR(sens.ad_counts_per_volt[0], 8388607.0 / double(10.37f), 1e-6);
  EXPECT_EQ(sens.ad_counts_per_volt[1], 123);

  const int32_t n = 1000, sweeps = 6;
  engine.stimulus_length = n;
  for (int32_t i = 0; i < n; ++i) engine.stim_wide[i] = (i % 50 - 25) * (1 << 20);
  ASSERT_EQ(send_stimulus(0, 1, true, 1.0f), DSP_OK);
  ASSERT_EQ(send_stimulus(1, 1, true, 1.0f), DSP_OK);
  double rate = 47000;
  ASSERT_EQ(prepare_acquisition(2, n, 1, 0, sweeps, &rate), DSP_OK);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(nearest_rate(47000), 48000);
  ASSERT_EQ(dsp_run(0), 0);
  for (int i = 0; i < 1000 && dsp_is_running(); ++i) dsp_poll();
  ASSERT_FALSE(dsp_is_running());
  ASSERT_EQ(read_response(n), DSP_OK);
  for (int32_t i = 0; i < n; ++i)
    ASSERT_EQ(engine.response[i], sweeps * ((i % 50 - 25) * (1 << 12))) << i;
}

}  // namespace

namespace {

// Two response channels: the layout follows control word 10, both sums come
// back in place, and a buffer that does not fit is refused with a message
// instead of being read past `response`.
TEST_F(Client, TwoResponseChannelsAreLaidOutAndRead) {
  struct tc {
    engine_program program;
    int32_t max1, max2;
  };
  const tc cases[] = {{ENGINE_OAE, 16383, 12288}, {ENGINE_THRESHOLD, 16384, 10922}};
  for (const tc& c : cases) {
    SCOPED_TRACE(int(c.program));
    ASSERT_EQ(engine_setup(c.program), DSP_OK);
    ASSERT_EQ(engine.max_samples, c.max1);
    ASSERT_EQ(engine_set_response_channels(2), DSP_OK);
    EXPECT_EQ(engine.control_block[DSP_CB_RESP_CHANNELS], 2);
    ASSERT_EQ(engine.max_samples, c.max2);
    EXPECT_GE(engine.response.size(), 2 * size_t(c.max2));
    const uint64_t m = uint64_t(engine.max_samples);
    const uint64_t ws = c.program == ENGINE_OAE ? 2 : 1;
    const region a{engine.stim_a_address, ws * m}, b{engine.stim_b_address, ws * m};
    const region r{engine.response_address, 4 * m}, ctl{engine.control_address, DSP_CONTROL_WORDS};
    EXPECT_TRUE(disjoint(a, b) && disjoint(a, r) && disjoint(b, r) && disjoint(r, ctl));
    EXPECT_LE(r.start + r.words, ctl.start);

    // A whole acquisition at the largest buffer: channel c hears output c.
    const int32_t n = engine.max_samples, sweeps = 3;
    engine.stimulus_length = n;
    for (int ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < n; ++i) engine.stim_scaled[i] = int16_t((ch ? -1 : 1) * (i % 64 - 32));
      ASSERT_EQ(send_stimulus(ch, 1, false, 1.0f), DSP_OK);
    }
    double rate = 48000;
    ASSERT_EQ(prepare_acquisition(2, n, 1, 0, sweeps, &rate), DSP_OK);
    ASSERT_EQ(dsp_run(0), 0);
    for (int i = 0; i < 1000 && dsp_is_running(); ++i) dsp_poll();
    ASSERT_FALSE(dsp_is_running());
    dsp_run(1);
    ASSERT_EQ(read_response(n), DSP_OK);
    // 16-bit stimuli are widened by 65537 (modes 0) or 65536 (send_stimulus,
    // mode 2); the input keeps 1/256 of each sample, truncated.
    for (int ch = 0; ch < 2; ++ch)
      for (int32_t i = 0; i < n; i += 97) {
        const int64_t s = (ch ? -1 : 1) * (i % 64 - 32);
        const int64_t device = c.program == ENGINE_OAE ? s * 65536 : s * 65537;
        ASSERT_EQ(engine.response[size_t(ch) * size_t(n) + size_t(i)], sweeps * (device / 256))
            << ch << " " << i;
      }

    // Too long for two channels: refused, nothing read, a message says why.
    engine.response.back() = 12345;
    EXPECT_EQ(read_response(n + 1), DSP_BAD_ARGUMENT);
    EXPECT_EQ(engine.response.back(), 12345);
    EXPECT_NE(std::string(engine_client_message()).find("does not fit"), std::string::npos)
        << engine_client_message();
    EXPECT_EQ(prepare_acquisition(2, n + 1, 0, 0, 1, &rate), DSP_BAD_ARGUMENT);

    // Back to one channel: the full buffer again.
    ASSERT_EQ(engine_set_response_channels(1), DSP_OK);
    EXPECT_EQ(engine.max_samples, c.max1);
    EXPECT_EQ(engine_set_response_channels(3), DSP_BAD_ARGUMENT);
    EXPECT_EQ(engine.control_block[DSP_CB_RESP_CHANNELS], 1);
  }
}

// Word 10 written straight into the block (as a settings copy would): the
// client lays the memory out again before it loads or reads anything.
TEST_F(Client, WordTenWrittenDirectly) {
  ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
  double rate = 48000;
  ASSERT_EQ(prepare_acquisition(2, 16383, 0, 0, 1, &rate), DSP_OK);
  engine.control_block[DSP_CB_RESP_CHANNELS] = 2;
  // The sums of the block prepared for one channel are not read as two.
  EXPECT_EQ(read_response(16383), DSP_BAD_LAYOUT);
  EXPECT_NE(std::string(engine_client_message()).find("changed"), std::string::npos);

  // Loading a stimulus lays out for two channels first.
  engine.stimulus_length = 64;
  ASSERT_EQ(send_stimulus(0, 1, false, 1.0f), DSP_OK);
  EXPECT_EQ(engine.max_samples, 12288);
  EXPECT_EQ(prepare_acquisition(2, 16383, 0, 0, 1, &rate), DSP_BAD_ARGUMENT);
  ASSERT_EQ(prepare_acquisition(2, 64, 0, 0, 1, &rate), DSP_OK);
  EXPECT_EQ(engine.control_block[DSP_CB_RESPONSE], engine.response_address);

  // Changed after the stimuli were loaded: laid out again, and the block is
  // refused until they are loaded again at their new places.
  engine.control_block[DSP_CB_RESP_CHANNELS] = 1;
  EXPECT_EQ(prepare_acquisition(2, 64, 0, 0, 1, &rate), DSP_BAD_LAYOUT);
  EXPECT_EQ(engine.max_samples, 16383);
  EXPECT_EQ(dsp_run(0), DSP_EMPTY_BLOCK);
  ASSERT_EQ(send_stimulus(0, 1, false, 1.0f), DSP_OK);
  ASSERT_EQ(send_stimulus(1, 1, false, 1.0f), DSP_OK);
  EXPECT_EQ(prepare_acquisition(2, 64, 0, 0, 1, &rate), DSP_OK);
}

}  // namespace
