// The ALSA backend through the library on alsa-lib's virtual PCMs named in
// PIRL_ALSA_PCM: "null" (plays into nothing, hands over captured frames
// without writing them, unpaced), a plug over null that allows only
// 48000 Hz, and a PCM that does not exist.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "soundlib/backends/alsa/alsa.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/soundlib/alsa_jack_env.h"

namespace {

class AlsaDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!real_backends(&why)) GTEST_SKIP() << why;
    null_dev = device_named("null");
    dev48 = device_named(PCM_48K);
    missing = device_named(PCM_MISSING);
    ASSERT_GE(null_dev, 0);
    ASSERT_EQ(dev48, null_dev + 1);  // in the order of PIRL_ALSA_PCM
    ASSERT_EQ(missing, null_dev + 2);
    ready = true;
  }
  void TearDown() override {
    if (ready) io_close_all();
  }
  bool ready = false;
  int null_dev = -1, dev48 = -1, missing = -1;
};

// Polls until `want` segments are done or 5 s pass; returns the count.
int32_t poll_until(int dev, int32_t want) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int32_t done = 0;
  while (done < want && std::chrono::steady_clock::now() < limit) {
    done = io_segments_done(dev);
    if (done < 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done;
}

TEST_F(AlsaDevices, VirtualPcmsAreListedAsNamedAndMatchCardTypesByPrefix) {
  EXPECT_EQ(dev_card_type(null_dev), 0);  // "Default"
  EXPECT_EQ(dev_card_type(dev48), 1);     // CARD_48K is a prefix of PCM_48K
  // The first device of a 24-bit card type, among the wave-type devices.
  EXPECT_EQ(dev_find(IO_TYPE_WAVE), dev48);
  double da[IO_MAX_CHANNELS], ad[IO_MAX_CHANNELS];
  ASSERT_EQ(dev_get_fullscale(dev48, da, ad), 0);
  EXPECT_DOUBLE_EQ(da[1], 2.0);
  EXPECT_DOUBLE_EQ(ad[0], 1.0);
}

TEST_F(AlsaDevices, RatesAreTheStandardOnesThePcmAccepts) {
  int32_t bit48 = 0;
  for (int i = 0; i < IO_NRATES; ++i)
    if (io_std_rates[i] == 48000) bit48 = 1 << i;
  struct rate_case {
    int dev;
    double asked;
    int32_t rates;
    double opened;
  } const cases[] = {
      {null_dev, 47000, IO_ALL_RATES, 48000},
      {null_dev, 0, IO_ALL_RATES, 44100},     // 1000 or less asks for 44100
      {null_dev, 199000, IO_ALL_RATES, 200000},
      {dev48, 44100, bit48, 48000},           // the only rate, though 44100 was asked
      {dev48, 8000, bit48, 48000},
  };
  for (const rate_case& rc : cases) {
    SCOPED_TRACE(rc.asked);
    ASSERT_EQ(io_open(rc.dev, rc.asked, 2, 2), IO_OK);
    EXPECT_EQ(dev_rates(rc.dev), rc.rates);
    EXPECT_EQ(dev_rate(rc.dev), rc.opened);
    int32_t fmt[2];
    ASSERT_EQ(io_get_fmt(rc.dev, fmt), IO_OK);
    EXPECT_EQ(fmt[0], 4);  // 32-bit
    EXPECT_EQ(fmt[1], 1);  // interleaved
    EXPECT_EQ(io_close(rc.dev), IO_OK);
  }
  // The backend's own query, device closed (ALSA is the first backend).
  EXPECT_EQ(io_alsa_backend()->rates(dev48), bit48);
  EXPECT_EQ(io_alsa_backend()->rates(null_dev), IO_ALL_RATES);
}

TEST_F(AlsaDevices, MissingPcmIsTheAlsaOpenError) {
  char text[64];
  EXPECT_EQ(io_open(missing, 48000, 2, 2), IO_ERR_OPEN_ALSA);
  EXPECT_STREQ(io_error_text(IO_ERR_OPEN_ALSA, text, sizeof text), "io_open - ALSA open error");
  EXPECT_EQ(io_get_fmt(missing, nullptr), IO_ERR_NOT_OPEN);
  EXPECT_EQ(io_open_output(missing, 48000, 1), IO_ERR_OPEN_ALSA);
}

TEST_F(AlsaDevices, MonoIsOpenedAsStereo) {
  const io_backend_ops* ops = io_alsa_backend();
  struct mono_case {
    int32_t nin, nout, in_offset, out_offset;
    int32_t nin_dev, nout_dev, in_mask_dev, out_mask_dev;
  } const cases[] = {
      {1, 1, 0, 0, 2, 2, 3, 3},
      {1, 1, 1, 1, 2, 2, 3, 3},  // whatever the offset
      {2, 1, 0, 0, 2, 2, 3, 3},
      {0, 1, 0, 0, 0, 2, 0, 3},
      {2, 2, 0, 0, 2, 2, 3, 3},
  };
  for (const mono_case& mc : cases) {
    io_device d;
    d.requested_rate = 48000;
    d.nin = d.nin_dev = mc.nin;
    d.nout = d.nout_dev = mc.nout;
    d.in_mask = d.in_mask_dev = ((1 << mc.nin) - 1) << mc.in_offset;
    d.out_mask = d.out_mask_dev = ((1 << mc.nout) - 1) << mc.out_offset;
    d.local = null_dev;  // ALSA is the first backend: local = list number
    d.index = null_dev;
    ASSERT_EQ(ops->open(&d), 0);
    EXPECT_EQ(d.nin_dev, mc.nin_dev);
    EXPECT_EQ(d.nout_dev, mc.nout_dev);
    EXPECT_EQ(d.in_mask_dev, mc.in_mask_dev);
    EXPECT_EQ(d.out_mask_dev, mc.out_mask_dev);
    ops->close(&d);
  }
}

// Streaming on null: it takes every output frame at once and hands over
// captured frames at once (without writing them), so a run completes as fast
// as the library queues.
struct null_run {
  std::vector<int32_t> sizes{300, 700, 512};
  std::vector<std::vector<int32_t>> in, out;  // one interleaved stereo buffer per segment
  std::vector<void*> in_ptr, out_ptr;
  std::vector<int32_t> inputs, outputs;        // callback segment numbers

  null_run() {
    for (int32_t n : sizes) {
      in.emplace_back(size_t(n) * 2, 0x1234567);
      out.emplace_back(size_t(n) * 2, 0);
    }
    for (auto& b : in) in_ptr.push_back(b.data());
    for (auto& b : out) out_ptr.push_back(b.data());
  }
  static void on_input(void* user, int32_t q) {
    auto& r = *static_cast<null_run*>(user);
    r.inputs.push_back(q);
  }
  static void on_output(void* user, int32_t q) {
    auto& r = *static_cast<null_run*>(user);
    r.outputs.push_back(q);
    for (int32_t& v : r.out[size_t(q) % r.sizes.size()]) v = q;
  }
};

std::vector<int32_t> count_to(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST_F(AlsaDevices, RunCompletesEverySegmentInOrder) {
  const int32_t fmt[2] = {IO_FMT_INT32, 1};
  ASSERT_EQ(io_set_fmt(null_dev, fmt), IO_OK);
  struct run_case {
    int32_t nin, nout, total;
  } const cases[] = {{2, 2, 12}, {0, 2, 7}, {2, 2, 31}};
  for (const run_case& rc : cases) {
    SCOPED_TRACE(rc.total);
    null_run r;
    ASSERT_EQ(io_open_offset(null_dev, 48000, rc.nin, rc.nout, 0, 0), IO_OK);
    ASSERT_EQ(set_xfer(null_dev, null_run::on_input, null_run::on_output, &r), IO_OK);
    ASSERT_EQ(io_prepare(null_dev, r.in_ptr.data(), r.out_ptr.data(), r.sizes.data(), 3, rc.total), IO_OK);
    ASSERT_EQ(io_start(null_dev), IO_OK);
    EXPECT_EQ(poll_until(null_dev, rc.total), rc.total);
    EXPECT_EQ(io_stop(null_dev), IO_OK);
    EXPECT_EQ(r.outputs, count_to(rc.total));
    EXPECT_EQ(r.inputs, rc.nin > 0 ? count_to(rc.total) : std::vector<int32_t>{});
    EXPECT_EQ(io_close(null_dev), IO_OK);
  }
}

TEST_F(AlsaDevices, EndlessRunStopsAndStartsAgain) {
  const int32_t fmt[2] = {IO_FMT_FLOAT32, 0};
  ASSERT_EQ(io_set_fmt(null_dev, fmt), IO_OK);
  ASSERT_EQ(io_open(null_dev, 48000, 1, 1), IO_OK);  // mono, converted to stereo
  std::vector<float> in(256), out(256, 0.25f);
  void* in_ptr[2] = {in.data(), in.data()};
  void* out_ptr[2] = {out.data(), out.data()};
  const int32_t sizes[2] = {256, 256};
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(io_prepare(null_dev, in_ptr, out_ptr, sizes, 2, 0), IO_OK);
    ASSERT_EQ(io_start(null_dev), IO_OK);
    EXPECT_GE(poll_until(null_dev, 40), 40);
    EXPECT_EQ(io_start(null_dev), IO_ERR_START_NOT_PREPARED);  // already running
    EXPECT_EQ(io_stop(null_dev), IO_OK);
    EXPECT_EQ(io_segments_done(null_dev), -1);  // stopped
  }
  EXPECT_EQ(io_close(null_dev), IO_OK);
}

}  // namespace
