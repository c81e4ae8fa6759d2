// The device list over the registered backends, searches, card facts per
// device, nearest rates, out-of-range devices and error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "soundlib/cardtype.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/soundlib/fake_backend.h"

namespace {

// Checks the device-level calls against fake backends whose names, cards and rates are known, so
// expected indices can be written as plain numbers. The fixture runs fake_setup before each test
// built on it; the error texts need no devices and use a plain test. The card table and the fake
// devices are shared, so a test that edits the table saves a copy first and puts it back, and
// tests that open device 0 reset it before and after. Searches by name or card return an index
// into the same list.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override { fake_setup(); }
};

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns a string.
std::string name_of(int dev) {
  char buf[128];
  EXPECT_EQ(dev_name(dev, buf, sizeof buf), 0);
  return buf;
}

// The simulated devices start at index 7, so the 33 numbered 0 to 32 fill the list exactly up to
// index 39.
TEST_F(Devices, ListFollowsRegistrationOrderAndStopsAt40) {
  ASSERT_EQ(dev_count(), IO_MAX_DEVICES);
  EXPECT_EQ(name_of(0), "Speakers (built-in)");
  EXPECT_EQ(name_of(FAKE_ASIO_FIRST), "Generic Low Latency");
  EXPECT_EQ(name_of(FAKE_SIM_FIRST), "Sim device 0");
  EXPECT_EQ(name_of(IO_MAX_DEVICES - 1), "Sim device 32");
}

// The refusals have separate codes: 1 for a null or incomplete table, 2 for no free slot and 3 for
// coming after the list was built.
TEST_F(Devices, RegistrationRules) {
  EXPECT_EQ(fake_fourth_registration(), 2);  // three backends at most
  EXPECT_EQ(io_register_backend(nullptr), 1);
  io_backend_ops incomplete{};
  incomplete.count = [] { return int32_t(1); };
  EXPECT_EQ(io_register_backend(&incomplete), 1);
  // This table has its callbacks filled in, unlike the one before, so the refusal cannot be the 1
  // for an incomplete backend.
  io_backend_ops late{};
  late.count = [] { return int32_t(1); };
  late.open = [](io_device*) { return 0; };
  late.prepare = [](io_device*) { return 0; };
  late.start = [](io_device*) { return 0; };
  late.queue = [](io_device*, int32_t) { return 0; };
  late.done = [](io_device*, int32_t) { return 0; };
  late.stop = [](io_device*) {};
  late.close = [](io_device*) {};
  EXPECT_EQ(io_register_backend(&late), 3);  // the list is already built
  EXPECT_EQ(dev_count(), IO_MAX_DEVICES);
}

// Six bytes hold five characters and the terminator. The buffer starts full of x so that a missing
// terminator would show in the comparison. Cutting a name short still counts as success.
TEST_F(Devices, NameIsTruncatedToTheBuffer) {
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(dev_name(1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "M-Aud");
}

// The match ignores case and accepts the text anywhere in a name, lowest index first. "Sim device
// 3" is also part of devices 30 to 32 of that backend, yet gives 7 + 3 = 10. No match gives -1,
// while empty and null text give device 0.
TEST_F(Devices, FindByName) {
  struct name_case {
    const char* text;
    int expected;
  } const cases[] = {
      {"Speakers (built-in)", 0},  // whole name
      {"Delta 44", 1},             // end of a name
      {"dELTA", 1},                // any case
      {"asio", 5},
      {"Sim device 3", 10},        // the first of several that contain it
      {"Sim device 32", 39},
      {"Sim device 33", -1},       // beyond the 40 listed
      {"Speakers (built-in) and more", -1},
      {"nothing like it", -1},
      {"", 0},
      {nullptr, 0},
  };
  for (const name_case& nc : cases)
    EXPECT_EQ(dev_find_by_name(nc.text), nc.expected) << (nc.text ? nc.text : "(null)");
}

// Unlike the search by name, a failed search by card gives 0, the same value as the first device.
TEST_F(Devices, FindByCardType) {
  EXPECT_EQ(dev_find(IO_TYPE_ANY), 1);   // "M-Audio Delta 44"
  EXPECT_EQ(dev_find(IO_TYPE_WAVE), 1);
  EXPECT_EQ(dev_find(IO_TYPE_ASIO), 5);  // "Babyface (1) ASIO"
  EXPECT_EQ(dev_find(IO_TYPE_SIM), FAKE_SIM_FIRST + 2);  // the select hook's answer
  EXPECT_EQ(dev_find(6), 0);             // no backend of that type
  EXPECT_EQ(dev_find(IO_TYPE_ASIO | IO_CLASS_INPUT), 5);
  EXPECT_EQ(io_device_class(), IO_TYPE_ASIO | IO_CLASS_INPUT);
  // The search class outlasts the call, as the check above shows, so another search replaces the
  // ASIO input class.
  dev_find(IO_TYPE_ANY);

  // With no card of 24 bits or more matching, nothing is found.
  io_card_table_t saved = io_card_table();
  // Only the resolution is lowered and the names stay, so a search that now fails does so because
  // of the bits.
  for (io_card_type& row : io_card_table())
    if (row.bits >= 24) row.bits = 20;
  EXPECT_EQ(dev_find(IO_TYPE_WAVE), 0);
  // The select hook gives this answer, so it does not depend on the resolutions in the table.
  EXPECT_EQ(dev_find(IO_TYPE_SIM), FAKE_SIM_FIRST + 2);
  // A nameless high-resolution row must not match every device.
  io_card_table() = saved;
  // A reference into the live table: blanking the row and setting 24 bits makes it qualify by
  // resolution while it has no name to match.
  io_card_type& spare = io_card_table()[11];
  spare = io_card_type{};
  spare.bits = 24;
  // Lowers the named rows only, which leaves the nameless one as the sole row of 24 bits or more.
  for (io_card_type& row : io_card_table())
    if (row.bits >= 24 && row.name[0]) row.bits = 16;
  // With no usable row left, the search reaches the simulated backend's hook, 7 + 2 = 9. Had the
  // nameless row matched, an earlier device would have been returned.
  EXPECT_EQ(dev_find(IO_TYPE_ANY), FAKE_SIM_FIRST + 2);
  io_card_table() = saved;
}

TEST_F(Devices, CardTypeOfDevices) {
  struct card_case {
    int dev;
    int row;
  } const cases[] = {{0, 0}, {1, 1}, {3, 4}, {4, 0}, {5, 10}, {6, 6}};
  for (const card_case& cc : cases) EXPECT_EQ(dev_card_type(cc.dev), cc.row) << cc.dev;

  io_card_type info;
  // Success returns the row number, the same 4 that dev_card_type gives for device 3, not zero.
  EXPECT_EQ(dev_get_cardinfo(3, &info), 4);
  EXPECT_STREQ(info.name, "Gina24");
  double da[8], ad[8];
  ASSERT_EQ(dev_get_fullscale(3, da, ad), 0);
  for (int c = 0; c < 8; ++c) EXPECT_DOUBLE_EQ(da[c], 10.25) << c;  // completed over 8 outputs
  EXPECT_DOUBLE_EQ(ad[0], 10.37);
  EXPECT_DOUBLE_EQ(ad[1], 10.37);
  EXPECT_DOUBLE_EQ(ad[2], 0.0);  // only two inputs
}

// The values are stored in the card's row, not with the device. Outputs get 1 to 8 and inputs -2
// to -9, so swapped directions or shifted channels would show.
TEST_F(Devices, SetFullscaleChangesTheCardRow) {
  const io_card_table_t saved = io_card_table();
  double da[8], ad[8];
  for (int c = 0; c < 8; ++c) {
    da[c] = 1.0 + c;
    ad[c] = -2.0 - c;
  }
  ASSERT_EQ(dev_set_fullscale(5, da, ad), 0);  // "Babyface (1) ASIO" -> row 10
  const io_card_type& row = io_card_table()[10];
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(row.da_fullscale[c], da[c]);
    EXPECT_EQ(row.ad_fullscale[c], ad[c]);
  }
  // A device opened afterwards reads the new values.
  double back_da[8], back_ad[8];
  ASSERT_EQ(dev_get_fullscale(5, back_da, back_ad), 0);
  EXPECT_EQ(std::memcmp(back_da, da, sizeof da), 0);
  EXPECT_EQ(std::memcmp(back_ad, ad, sizeof ad), 0);
  io_card_table() = saved;
}

// Distance is a ratio, so the border between 44100 and 48000 is the root of their product, about
// 46009: 46000 goes down and 46020 goes up. Rates beyond either end take the end value, and 0
// gives 44100.
TEST_F(Devices, NearestRate) {
  struct rate_case {
    double rate;
    int32_t expected;
  } const all_rates[] = {
      {44100, 44100}, {47000, 48000}, {46000, 44100},
      {46020, 48000},  // nearer to 44100 in hertz, nearer to 48000 on a log scale
      {5700, 5512},    {5800, 6000},  {3000, 4000},   {1e6, 200000}, {0, 44100},
  };
  fake_reset(0);
  for (const rate_case& rc : all_rates) EXPECT_EQ(dev_nearest_rate(0, rc.rate), rc.expected) << rc.rate;

  // An open device offering only 8000 and 96000.
  fake_device(0).rates = (1 << 3) | (1 << 21);
  ASSERT_EQ(io_open(0, 8000, 2, 2), 0);
  // 44100 remains a possible answer although the mask offers only 8000 and 96000. So 30000 gives
  // 44100, and 70000, above the border of about 65066 between 44100 and 96000, gives 96000.
  const rate_case limited[] = {{44100, 44100}, {10, 8000}, {70000, 96000}, {1e6, 96000}, {30000, 44100}};
  for (const rate_case& rc : limited) EXPECT_EQ(dev_nearest_rate(0, rc.rate), rc.expected) << rc.rate;
  fake_reset(0);
}

// Device 0 is opened first as a witness: a call that wrongly fell back to it would change its rate
// or its open and close counts.
TEST_F(Devices, OutOfRangeDevicesTouchNothing) {
  fake_reset(0);
  ASSERT_EQ(io_open(0, 48000, 2, 2), 0);
  const io_card_table_t cards = io_card_table();
  int32_t sizes[2] = {4, 4};
  int32_t fmt[2] = {IO_FMT_INT32, 0};
  // One below the range, the first index past it and one far past it.
  for (int dev : {-1, IO_MAX_DEVICES, 1000}) {
    char name[8] = "keep";
    io_card_type info;
    std::memset(&info, 0x5A, sizeof info);
    io_card_type info_copy = info;
    double da[8] = {7}, ad[8] = {7};
    double in_scale = 3, out_scale = 3;
    int32_t out[2] = {9, 9};
    // Wrapping the calls as long long lets one table hold functions of different return types. The
    // lambdas capture by reference, so they work on the marked buffers of the current pass.
    struct op_case {
      const char* op;
      std::function<long long()> call;
      long long expected;
    } const cases[] = {
        {"dev_name", [&] { return dev_name(dev, name, sizeof name); }, 1},
        {"dev_card_type", [&] { return dev_card_type(dev); }, -1},
        {"dev_get_cardinfo", [&] { return dev_get_cardinfo(dev, &info); }, -1},
        {"dev_get_fullscale", [&] { return dev_get_fullscale(dev, da, ad); }, 1},
        {"dev_set_fullscale", [&] { return dev_set_fullscale(dev, da, ad); }, 1},
        {"dev_rates", [&] { return dev_rates(dev); }, 0},
        {"dev_nearest_rate", [&] { return dev_nearest_rate(dev, 48000); }, 0},
        {"dev_rate", [&] { return static_cast<long long>(dev_rate(dev)); }, 0},
        {"dev_get_scale", [&] { return dev_get_scale(dev, &in_scale, &out_scale); }, 1},
        {"dev_set_scale", [&] { return dev_set_scale(dev, 2, 2); }, 1},
        {"io_set_fmt", [&] { return io_set_fmt(dev, fmt); }, 1},
        {"io_open", [&] { return io_open(dev, 48000, 2, 2); }, 1},
        {"io_open_offset", [&] { return io_open_offset(dev, 48000, 2, 2, 0, 0); }, 1},
        {"io_open_output", [&] { return io_open_output(dev, 48000, 2); }, 1},
        {"set_xfer", [&] { return set_xfer(dev, nullptr, nullptr, nullptr); }, 1},
        {"io_prepare", [&] { return io_prepare(dev, nullptr, nullptr, sizes, 2, 0); }, 1},
        {"io_prepare_sweeps", [&] { return io_prepare_sweeps(dev, nullptr, nullptr, sizes, 2, 1); }, 1},
        {"io_prepare_output", [&] { return io_prepare_output(dev, nullptr, sizes, 2, 1); }, 1},
        {"io_start", [&] { return io_start(dev); }, 1},
        {"io_segments_done", [&] { return io_segments_done(dev); }, -2},
        {"io_wait_segment", [&] { return io_wait_segment(dev); }, -2},
        {"io_stop", [&] { return io_stop(dev); }, 1},
        {"io_close", [&] { return io_close(dev); }, 1},
        {"io_overrun_count", [&] { return io_overrun_count(dev); }, -1},
        {"io_refresh_output", [&] { return io_refresh_output(dev); }, 1},
        {"io_set_latency", [&] { return io_set_latency(dev, 100); }, -1},
        {"io_get_fmt", [&] { return io_get_fmt(dev, out); }, 1},
    };
    // The refusal value depends on the function: 1 is the out-of-range error code, 0 means no
    // rate, and -1 or -2 is used where 0 or more could be a real result.
    for (const op_case& oc : cases) EXPECT_EQ(oc.call(), oc.expected) << oc.op << " dev " << dev;
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(std::memcmp(&info, &info_copy, sizeof info), 0);
    EXPECT_EQ(da[0], 7);
    EXPECT_EQ(in_scale, 3);
    EXPECT_EQ(out[0], 9);
  }
  // Covers dev_set_fullscale, which was handed arrays starting with 7 that must not reach any row.
  EXPECT_EQ(std::memcmp(&cards, &io_card_table(), sizeof cards), 0);
  EXPECT_EQ(dev_rate(0), 48000.0);  // the open device was left alone
  EXPECT_EQ(fake_device(0).opens, 1);
  EXPECT_EQ(fake_device(0).closes, 0);
  fake_reset(0);
}

// The hundreds select the function, 1xx for io_open up to 4xx for io_set_fmt, and the rest selects
// the reason. A gap inside a used range, such as 111, gets the same text as a negative code.
TEST(ErrorText, Messages) {
  struct text_case {
    int code;
    const char* text;
  } const cases[] = {
      {0, "no errors"},
      {1, "device identifier out of range"},
      {107, "io_open - MMSYSERR = memory allocation error"},
      {120, "io_open - ASIO open error"},
      {140, "io_open - ALSA open error"},
      {203, "io_prepare - size matters"},
      {301, "io_start - device not prepared"},
      {404, "io_set_fmt - unsupported format conversion"},
      {111, "unknown error code"},
      {-1, "unknown error code"},
  };
  char buf[64];
  for (const text_case& tc : cases) EXPECT_STREQ(io_error_text(tc.code, buf, sizeof buf), tc.text);
  // Four characters and the terminator fit, and the call still returns usable text.
  char small[5];
  EXPECT_STREQ(io_error_text(0, small, sizeof small), "no e");
}

}  // namespace
