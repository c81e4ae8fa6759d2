// Streaming through the library with a scripted backend: the transfer step,
// polling, counted and endless runs, overruns, prepare and start checks,
// format changes and mono widening.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "soundlib/soundlib.h"
#include "tests/soundlib/fake_backend.h"

namespace {

// Caller side of a run: buffers in one caller format, and a log of the
// callbacks.  Output segment q is filled with q + 1 on channel 0 and
// q + 1 + 1000 * c on channel c; inputs are checked against the fake's
// pattern.
struct caller {
  int32_t code = IO_FMT_INT32;
  int interleave = 0;
  int nin = 2, nout = 2;
  std::vector<int32_t> sizes;
  // Elements are doubles whatever the format, so a buffer also has room when a test switches to a
  // wider format. -7.0 marks samples that nothing has written.
  std::vector<std::vector<double>> store_in, store_out;  // 8 bytes per sample
  // These point into store_in and store_out, so a copied caller would still refer to the
  // original's buffers.
  std::vector<void*> in_ptr, out_ptr;
  // Segment numbers in the order the callbacks came. They keep counting across sweeps and are not
  // slot numbers.
  std::vector<int32_t> inputs, outputs;
  // Mismatched input samples are counted here instead of failing inside the callback, so a test
  // has to check for 0 itself.
  int bad_input = 0;

  caller(int32_t fmt, int il, int ni, int no, std::vector<int32_t> seg) :
      code(fmt), interleave(il), nin(ni), nout(no), sizes(std::move(seg)) {
    const size_t nseg = sizes.size();
    // Builds the pointer table in the order get and put index it: one buffer per segment when
    // interleaved, otherwise segment by segment with the channels side by side. Three segments of
    // two channels give 3 or 6 pointers. With no channels both vectors stay empty.
    auto make = [&](int nc, std::vector<std::vector<double>>& store, std::vector<void*>& ptr) {
      if (nc == 0) return;
      for (size_t s = 0; s < nseg; ++s) {
        if (interleave) {
          // One double more than the segment needs, so the buffer ends in an element that keeps
          // its -7.0 unless a transfer runs too far.
          store.emplace_back(static_cast<size_t>(sizes[s]) * nc + 1, -7.0);
        } else {
          for (int c = 0; c < nc; ++c) store.emplace_back(static_cast<size_t>(sizes[s]) + 1, -7.0);
        }
      }
      for (auto& v : store) ptr.push_back(v.data());
    };
    make(nin, store_in, in_ptr);
    make(nout, store_out, out_ptr);
  }

  // Sample i of channel c in segment slot k, as a double.
  double get(const std::vector<void*>& ptr, int nc, int k, int c, int i) const {
    // Without interleaving, slot 1, channel 0 of a two-channel caller is pointer 1 * 2 + 0 = 2.
    // Interleaved, the slot alone picks the buffer and the channel moves into the sample index.
    const void* p = interleave ? ptr[k] : ptr[static_cast<size_t>(k) * nc + c];
    const size_t at = interleave ? static_cast<size_t>(i) * nc + c : static_cast<size_t>(i);
    switch (code) {
      case IO_FMT_INT16: return static_cast<const int16_t*>(p)[at];
      case IO_FMT_INT32: return static_cast<const int32_t*>(p)[at];
      case IO_FMT_FLOAT32: return static_cast<const float*>(p)[at];
      default: return static_cast<const double*>(p)[at];
    }
  }
  // Uses the same addressing as get and must change with it. The integer casts do not saturate, so
  // values have to fit the format; the pattern stays near 1000, well inside int16.
  void put(std::vector<void*>& ptr, int nc, int k, int c, int i, double v) {
    void* p = interleave ? ptr[k] : ptr[static_cast<size_t>(k) * nc + c];
    const size_t at = interleave ? static_cast<size_t>(i) * nc + c : static_cast<size_t>(i);
    switch (code) {
      case IO_FMT_INT16: static_cast<int16_t*>(p)[at] = static_cast<int16_t>(v); break;
      case IO_FMT_INT32: static_cast<int32_t*>(p)[at] = static_cast<int32_t>(v); break;
      case IO_FMT_FLOAT32: static_cast<float*>(p)[at] = static_cast<float>(v); break;
      default: static_cast<double*>(p)[at] = v; break;
    }
  }

  static void on_input(void* user, int32_t seg) {
    auto* c = static_cast<caller*>(user);
    c->inputs.push_back(seg);
    // Segment numbers grow without end while the buffers are reused in turn: with 3 slots, segment
    // 7 lands in slot 1. The expected pattern depends on the full segment number, so data left
    // from an earlier sweep can be told from new data.
    const int k = seg % static_cast<int>(c->sizes.size());
    for (int ch = 0; ch < c->nin; ++ch)
      for (int i = 0; i < c->sizes[static_cast<size_t>(k)]; ++i)
        if (c->get(c->in_ptr, c->nin, k, ch, i) != fake_input_value(seg, ch, i)) ++c->bad_input;
  }
  static void on_output(void* user, int32_t seg) {
    auto* c = static_cast<caller*>(user);
    c->outputs.push_back(seg);
    const int k = seg % static_cast<int>(c->sizes.size());
    // Fills the slot just before it is transferred. Segment 4 becomes 5 on channel 0 and 1005 on
    // channel 1, so both a swapped channel and a stale segment show up in what was played.
    for (int ch = 0; ch < c->nout; ++ch)
      for (int i = 0; i < c->sizes[static_cast<size_t>(k)]; ++i)
        c->put(c->out_ptr, c->nout, k, ch, i, seg + 1 + 1000 * ch);
  }

  // The order matters: set_xfer is refused on a device that is not open, and io_prepare already
  // calls on_output for the first sweep, so the callbacks must be in place by then. The first
  // nonzero result is returned and the later steps are skipped. The library keeps this pointer, so
  // the caller must not move while callbacks can come.
  int open_and_prepare(int dev, int32_t seg_total) {
    const int32_t fmt[2] = {code, interleave};
    if (int r = io_set_fmt(dev, fmt)) return r;
    // With these scales the float formats carry the device's integers 1:1.
    dev_set_scale(dev, 2147483647.0, 2147483647.0);
    if (int r = io_open(dev, 48000, nin, nout)) return r;
    if (int r = set_xfer(dev, on_input, on_output, this)) return r;
    return io_prepare(dev, nin ? in_ptr.data() : nullptr, nout ? out_ptr.data() : nullptr,
                      sizes.data(), static_cast<int32_t>(sizes.size()), seg_total);
  }
};

// Half-open range: iota(0, 3) is 0, 1, 2, and from >= to gives an empty vector.
std::vector<int32_t> iota(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

// Value the device played for queued segment j on channel 0 and channel 1.
void expect_played(const fake_dev& f, size_t j, int32_t n, int64_t ch0, int64_t ch1) {
  // A failed ASSERT leaves this helper but not the test that called it. It still keeps the
  // indexing below within bounds.
  ASSERT_LT(j, f.played.size());
  // A played segment holds all n samples of channel 0, then all n of channel 1. The same check
  // serves interleaved and separate device layouts.
  ASSERT_EQ(f.played[j].size(), static_cast<size_t>(2 * n));
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(f.played[j][static_cast<size_t>(i)], ch0) << "segment " << j << " sample " << i;
    EXPECT_EQ(f.played[j][static_cast<size_t>(n + i)], ch1) << "segment " << j << " sample " << i;
  }
}

// One pairing of a device layout with a caller layout. The dev_ fields shape the fake, while code
// and interleave go to the caller.
struct layout {
  // Becomes the test name's suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  int32_t dev_bytes;
  int dev_interleaved;
  int32_t code;
  int interleave;
};

class Transfer : public ::testing::TestWithParam<layout> {
 protected:
  // Stream uses other device numbers, so the two fixtures do not share a device's state.
  static constexpr int DEV = FAKE_WAVE_FIRST;
  void SetUp() override {
    fake_setup();
    fake_reset(DEV);
    // The device's shape is set here, before the test body opens it.
    fake_device(DEV).dev_bytes = GetParam().dev_bytes;
    fake_device(DEV).interleaved = GetParam().dev_interleaved;
  }
  void TearDown() override { fake_reset(DEV); }
};

TEST_P(Transfer, EndlessRunDeliversEverySegmentInOrder) {
  // Unequal segment sizes reveal a slot paired with the wrong length.
  caller c(GetParam().code, GetParam().interleave, 2, 2, {5, 7, 6});
  ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
  fake_dev& f = fake_device(DEV);
  EXPECT_EQ(c.outputs, iota(0, 3));  // one sweep ahead, before the start
  EXPECT_TRUE(c.inputs.empty());
  ASSERT_EQ(io_start(DEV), 0);

  int32_t done = 0;
  // Twelve rounds alternate between 1 and 2 completions, 18 segments in all, so the three slots
  // are reused six times.
  for (int round = 0; round < 12; ++round) {
    const int n = 1 + round % 2;  // fewer than nseg at a time: no overrun
    fake_complete(DEV, n);
    done += n;
    EXPECT_EQ(io_segments_done(DEV), done);
  }
  EXPECT_EQ(io_segments_done(DEV), done);  // nothing new
  EXPECT_EQ(c.inputs, iota(0, done));
  // Output runs one sweep ahead of the completed count: after 18 segments, 0 to 20 have been asked
  // for.
  EXPECT_EQ(c.outputs, iota(0, done + 3));
  EXPECT_EQ(c.bad_input, 0);
  EXPECT_FALSE(f.slot_mismatch);
  EXPECT_EQ(io_overrun_count(DEV), 0);
  ASSERT_EQ(f.queued_slots.size(), static_cast<size_t>(done + 3));
  for (size_t j = 0; j < f.queued_slots.size(); ++j) {
    EXPECT_EQ(f.queued_slots[j], static_cast<int32_t>(j % 3));
    expect_played(f, j, c.sizes[j % 3], static_cast<int64_t>(j) + 1, static_cast<int64_t>(j) + 1001);
  }
}

// Prepare queues segments 0 and 1, and completions 1 to 4 each queue one more, up to segment 5.
// That one lies past the total of 5, so it goes out as silence, and the fifth completion queues
// nothing.
TEST_P(Transfer, CountedRunQueuesTheLastSegmentSilent) {
  caller c(GetParam().code, GetParam().interleave, 2, 2, {4, 4});
  ASSERT_EQ(c.open_and_prepare(DEV, 5), 0);
  ASSERT_EQ(io_start(DEV), 0);
  for (int32_t s = 1; s <= 5; ++s) {
    fake_complete(DEV, 1);
    EXPECT_EQ(io_segments_done(DEV), s);
  }
  fake_dev& f = fake_device(DEV);
  EXPECT_EQ(c.inputs, iota(0, 5));
  // The silent sixth segment is never requested from the caller.
  EXPECT_EQ(c.outputs, iota(0, 5));
  EXPECT_EQ(c.bad_input, 0);
  // Segments 0..5 reached the device; the sixth is silent.
  ASSERT_EQ(f.queued_slots.size(), 6u);
  for (size_t j = 0; j < 5; ++j)
    expect_played(f, j, 4, static_cast<int64_t>(j) + 1, static_cast<int64_t>(j) + 1001);
  // Segment 5 uses slot 1, whose caller buffer still holds segment 3's values 4 and 1004. Zeros
  // therefore show that the buffer was not simply sent again.
  expect_played(f, 5, 4, 0, 0);

  // Once complete, the device is asked nothing more and waiting returns at once.
  const int asked = f.done_calls;
  fake_complete(DEV, 3);
  EXPECT_EQ(io_segments_done(DEV), 5);
  EXPECT_EQ(io_wait_segment(DEV), 5);
  EXPECT_EQ(f.done_calls, asked);
  EXPECT_EQ(c.inputs.size(), 5u);
}

// With two slots, a poll takes in at most two segments. It counts as an overrun when it finds both
// done, since the device then had nothing left queued.
TEST_P(Transfer, OverrunCountsPollsThatFindTheWholeQueueDone) {
  caller c(GetParam().code, GetParam().interleave, 2, 2, {3, 3});
  ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
  ASSERT_EQ(io_start(DEV), 0);
  fake_complete(DEV, 1);
  EXPECT_EQ(io_segments_done(DEV), 1);
  EXPECT_EQ(io_overrun_count(DEV), 0);
  fake_complete(DEV, 2);  // a whole sweep while nobody polled
  EXPECT_EQ(io_segments_done(DEV), 3);
  EXPECT_EQ(io_overrun_count(DEV), 1);
  fake_complete(DEV, 3);  // more than a sweep: two now, the rest next time
  EXPECT_EQ(io_segments_done(DEV), 5);
  EXPECT_EQ(io_overrun_count(DEV), 2);
  // The remaining one of the three completions arrives here. One segment is less than the whole
  // queue, so the overrun count stays at 2.
  EXPECT_EQ(io_segments_done(DEV), 6);
  EXPECT_EQ(io_overrun_count(DEV), 2);
  EXPECT_EQ(c.bad_input, 0);
  EXPECT_EQ(c.inputs, iota(0, 6));

  // A new start counts afresh.
  ASSERT_EQ(io_prepare(DEV, c.in_ptr.data(), c.out_ptr.data(), c.sizes.data(), 2, 0), 0);
  ASSERT_EQ(io_start(DEV), 0);
  EXPECT_EQ(io_overrun_count(DEV), 0);
}

TEST_P(Transfer, WaitReturnsWhenTheCountChanges) {
  caller c(GetParam().code, GetParam().interleave, 2, 2, {8, 8});
  ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
  ASSERT_EQ(io_start(DEV), 0);
  // The test never calls fake_complete, so segments finish only because the waiting loop keeps
  // asking.
  fake_device(DEV).auto_every = 5;  // the hardware needs five questions per segment
  EXPECT_EQ(io_wait_segment(DEV), 1);
  EXPECT_EQ(io_wait_segment(DEV), 2);
  // Two segments at five questions each make at least 10.
  EXPECT_GE(fake_device(DEV).done_calls, 10);
  EXPECT_EQ(c.inputs, iota(0, 2));
  EXPECT_EQ(c.bad_input, 0);
}

// Four tests times four layouts. The first two pair matching formats; the third converts separate
// double buffers to interleaved int32, and the fourth splits interleaved int32 into channels.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Transfer,
    ::testing::Values(layout{"direct_int32", 4, 0, IO_FMT_INT32, 0},
                      layout{"direct_int16_interleaved", 2, 1, IO_FMT_INT16, 1},
                      layout{"double_to_int32_interleaved", 4, 1, IO_FMT_FLOAT64, 0},
                      layout{"int32_interleaved_caller", 4, 0, IO_FMT_INT32, 1}),
    [](const ::testing::TestParamInfo<layout>& info) { return std::string(info.param.label); });

class Stream : public ::testing::Test {
 protected:
  // Tests here share this device number one after another, so each starts and ends with a reset.
  static constexpr int DEV = FAKE_WAVE_FIRST + 1;
  void SetUp() override {
    fake_setup();
    fake_reset(DEV);
  }
  void TearDown() override { fake_reset(DEV); }
};

TEST_F(Stream, QueueFailureStopsTheDevice) {
  caller c(IO_FMT_INT32, 0, 2, 2, {4, 4});
  // Queue calls count from 0: prepare makes calls 0 and 1, the first completion makes call 2, and
  // the second makes call 3, which fails.
  fake_device(DEV).fail_queue_at = 3;  // two at prepare, one fine, then a failure
  ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
  ASSERT_EQ(io_start(DEV), 0);
  fake_complete(DEV, 1);
  EXPECT_EQ(io_segments_done(DEV), 1);
  fake_complete(DEV, 1);
  EXPECT_EQ(io_segments_done(DEV), -1);
  // The failure sticks: a further poll gives -1 again, and the stop count below shows that the
  // device is not stopped a second time.
  EXPECT_EQ(io_segments_done(DEV), -1);
  EXPECT_EQ(fake_device(DEV).stops, 1);
  EXPECT_EQ(io_start(DEV), IO_ERR_START_NOT_PREPARED);
}

TEST_F(Stream, QueueFailureDuringPrepare) {
  caller c(IO_FMT_INT32, 0, 2, 2, {4, 4});
  // The second queue call inside prepare fails. The device is stopped although it was never
  // started, and it cannot be started afterwards.
  fake_device(DEV).fail_queue_at = 1;
  EXPECT_EQ(c.open_and_prepare(DEV, 0), -1);
  EXPECT_EQ(io_start(DEV), IO_ERR_START_NOT_PREPARED);
  EXPECT_EQ(fake_device(DEV).stops, 1);
}

TEST_F(Stream, PrepareLimits) {
  struct limit_case {
    int32_t nseg;
    int32_t seg_total;
    int expected;
  } const cases[] = {
      {1024, 0, IO_OK},
      {1025, 0, IO_ERR_PREP_NSEG},
      {2, 1073741824, IO_OK},
      {2, 1073741825, IO_ERR_PREP_SWEEPS},
      {2, -1, IO_ERR_PREP_SWEEPS},
      {0, 0, IO_ERR_PREP_SIZE},
  };
  const int32_t fmt[2] = {IO_FMT_INT32, 0};
  ASSERT_EQ(io_set_fmt(DEV, fmt), 0);
  ASSERT_EQ(io_open(DEV, 48000, 2, 2), 0);
  // As many entries as the largest count tried, so even the rejected 1025 has real sizes behind
  // it.
  std::vector<int32_t> sizes(1025, 16);
  for (const limit_case& lc : cases) {
    // Null buffer tables are accepted, so these cases turn on the counts alone.
    EXPECT_EQ(io_prepare(DEV, nullptr, nullptr, sizes.data(), lc.nseg, lc.seg_total), lc.expected)
        << "nseg " << lc.nseg << " seg_total " << lc.seg_total;
  }
  EXPECT_EQ(io_prepare(DEV, nullptr, nullptr, nullptr, 2, 0), IO_ERR_PREP_SIZE);
  // One zero among the sizes is enough to reject the whole list.
  const int32_t zero_size[2] = {16, 0};
  EXPECT_EQ(io_prepare(DEV, nullptr, nullptr, zero_size, 2, 0), IO_ERR_PREP_SIZE);
  EXPECT_EQ(io_prepare_sweeps(DEV, nullptr, nullptr, sizes.data(), 1024, 1 << 21),
            IO_ERR_PREP_SWEEPS);  // 2^31 segments
  // 1024 * 2^20 = 2^30 segments, exactly the largest total io_prepare accepts.
  EXPECT_EQ(io_prepare_sweeps(DEV, nullptr, nullptr, sizes.data(), 1024, 1 << 20), IO_OK);

  // The limit checks leave a running device running.
  ASSERT_EQ(io_prepare(DEV, nullptr, nullptr, sizes.data(), 2, 0), 0);
  ASSERT_EQ(io_start(DEV), 0);
  EXPECT_EQ(io_prepare(DEV, nullptr, nullptr, sizes.data(), 1025, 0), IO_ERR_PREP_NSEG);
  EXPECT_EQ(io_prepare(DEV, nullptr, nullptr, sizes.data(), 2, 1073741825), IO_ERR_PREP_SWEEPS);
  // The run from before the two rejected calls still advances, so those limits are checked before
  // anything is torn down.
  fake_complete(DEV, 1);
  EXPECT_EQ(io_segments_done(DEV), 1);
}

TEST_F(Stream, PrepareNeedsAnOpenDevice) {
  const int32_t sizes[2] = {8, 8};
  EXPECT_EQ(io_prepare(DEV, nullptr, nullptr, sizes, 2, 0), IO_ERR_PREP_NOT_OPEN);
}

// A format outlives the tests that set it, so this needs a device number no other test gives one.
// Opening works without a format; preparing does not.
TEST_F(Stream, FormatNeverSetIsRejected) {
  // Device 6 is never given a format by any test.
  const int dev = FAKE_ASIO_FIRST + 2;
  fake_reset(dev);
  const int32_t sizes[2] = {8, 8};
  ASSERT_EQ(io_open(dev, 48000, 2, 2), 0);
  EXPECT_EQ(io_prepare(dev, nullptr, nullptr, sizes, 2, 0), IO_ERR_PREP_CONVERSION);
  EXPECT_EQ(io_start(dev), IO_ERR_START_NOT_PREPARED);
  fake_reset(dev);
}

TEST_F(Stream, FailedLowLevelPrepareLeavesTheDeviceOpen) {
  caller c(IO_FMT_INT32, 0, 2, 2, {4, 4});
  fake_device(DEV).prepare_result = -1;
  EXPECT_EQ(c.open_and_prepare(DEV, 0), IO_ERR_PREP_LOW_LEVEL);
  int32_t native[2];
  EXPECT_EQ(io_get_fmt(DEV, native), 0);
  fake_device(DEV).prepare_result = 0;
  // Prepares again without reopening, which works because the failed attempt left the device open.
  // The single close counted at the end confirms it.
  EXPECT_EQ(io_prepare(DEV, c.in_ptr.data(), c.out_ptr.data(), c.sizes.data(), 2, 0), 0);
  EXPECT_EQ(io_start(DEV), 0);
  io_close(DEV);
  EXPECT_EQ(fake_device(DEV).closes, 1);
}

TEST_F(Stream, StartTwiceOrUnpreparedGives301) {
  caller c(IO_FMT_INT32, 0, 2, 2, {4, 4});
  const int32_t fmt[2] = {IO_FMT_INT32, 0};
  ASSERT_EQ(io_set_fmt(DEV, fmt), 0);
  ASSERT_EQ(io_open(DEV, 48000, 2, 2), 0);
  EXPECT_EQ(io_start(DEV), IO_ERR_START_NOT_PREPARED);
  ASSERT_EQ(io_prepare(DEV, c.in_ptr.data(), c.out_ptr.data(), c.sizes.data(), 2, 0), 0);
  EXPECT_EQ(io_start(DEV), 0);
  EXPECT_EQ(io_start(DEV), IO_ERR_START_NOT_PREPARED);
  // The second start was refused before it reached the backend.
  EXPECT_EQ(fake_device(DEV).starts, 1);
}

TEST_F(Stream, SetFormatErrorsStopTheDevice) {
  struct bad_format {
    // Stands for a null pointer argument, which the array below cannot express.
    bool null;
    int32_t fmt[2];
    int expected;
  } const cases[] = {
      {true, {0, 0}, IO_ERR_FMT_NULL},
      {false, {3, 0}, IO_ERR_FMT_BYTES},
      {false, {0, 0}, IO_ERR_FMT_BYTES},
      {false, {IO_FMT_INT32, 2}, IO_ERR_FMT_INTERLEAVE},
      {false, {IO_FMT_FLOAT32, -1}, IO_ERR_FMT_INTERLEAVE},
  };
  caller c(IO_FMT_INT32, 0, 2, 2, {4, 4});
  for (const bad_format& b : cases) {
    // Each bad format stops the device, so every pass opens, prepares and starts it again.
    ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
    ASSERT_EQ(io_start(DEV), 0);
    EXPECT_EQ(io_set_fmt(DEV, b.null ? nullptr : b.fmt), b.expected);
    EXPECT_EQ(io_segments_done(DEV), -1) << "still running after error " << b.expected;
  }
}

TEST_F(Stream, SetFormatOnAPreparedDevice) {
  caller c(IO_FMT_INT32, 0, 2, 2, {4, 4});
  ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
  const int prepares = fake_device(DEV).prepares;
  const int32_t same[2] = {IO_FMT_INT32, 0};
  EXPECT_EQ(io_set_fmt(DEV, same), 0);
  EXPECT_EQ(fake_device(DEV).prepares, prepares);  // unchanged format: not rebuilt

  // The caller's buffers hold 8 bytes per sample, enough for doubles.
  const int32_t doubles[2] = {IO_FMT_FLOAT64, 0};
  // Must change before io_set_fmt: that call prepares again and runs on_output, which writes in
  // the format named by code.
  c.code = IO_FMT_FLOAT64;
  c.outputs.clear();
  EXPECT_EQ(io_set_fmt(DEV, doubles), 0);
  EXPECT_EQ(fake_device(DEV).prepares, prepares + 1);
  EXPECT_EQ(c.outputs, iota(0, 2));  // queued afresh, paused
  ASSERT_EQ(io_start(DEV), 0);
  fake_complete(DEV, 1);
  EXPECT_EQ(io_segments_done(DEV), 1);
  // The scales set in open_and_prepare still hold after the change, so the doubles compare exactly
  // with the fake's integers.
  EXPECT_EQ(c.bad_input, 0);
  expect_played(fake_device(DEV), 0, 4, 1, 1001);
}

// Backend results such as 5 or -22 become the general open error of the device's kind, while 108
// passes through unchanged. After a failure the device counts as closed and its rate reads 0.
TEST_F(Stream, OpenFailuresAreTranslated) {
  struct open_case {
    int dev;
    int backend_result;
    int expected;
  } const cases[] = {
      {FAKE_WAVE_FIRST + 1, 5, IO_ERR_OPEN_ALSA},
      {FAKE_WAVE_FIRST + 1, -22, IO_ERR_OPEN_ALSA},
      {FAKE_WAVE_FIRST + 1, 108, 108},
      {FAKE_ASIO_FIRST, 1, IO_ERR_OPEN_ASIO},
  };
  for (const open_case& oc : cases) {
    fake_reset(oc.dev);
    fake_device(oc.dev).open_result = oc.backend_result;
    EXPECT_EQ(io_open(oc.dev, 48000, 2, 2), oc.expected);
    int32_t native[2];
    EXPECT_EQ(io_get_fmt(oc.dev, native), IO_ERR_NOT_OPEN);
    EXPECT_EQ(dev_rate(oc.dev), 0.0);
    fake_reset(oc.dev);
  }
  EXPECT_EQ(io_open(DEV, 48000, -1, 2), IO_ERR_OPEN_ALSA);
  // Two channels from offset 31 would need bits 31 and 32.
  EXPECT_EQ(io_open_offset(DEV, 48000, 2, 2, 31, 0), IO_ERR_OPEN_ALSA);  // mask beyond 32 bits
  // Both bad requests were refused before the backend's open was called.
  EXPECT_EQ(fake_device(DEV).opens, 0);
}

TEST_F(Stream, OpenRate) {
  struct rate_case {
    double requested;
    int32_t mask;
    double expected;
  } const cases[] = {
      {1000, 0, 44100}, {0, 0, 44100}, {47000, 0, 48000}, {96000, 0, 96000},
      {500, 1 << 17, 44100},  // 48000 only: 44100 still wins, as nothing is nearer
  };
  for (const rate_case& rc : cases) {
    fake_reset(DEV);
    fake_device(DEV).rates = rc.mask;
    ASSERT_EQ(io_open(DEV, rc.requested, 2, 2), 0);
    EXPECT_EQ(dev_rate(DEV), rc.expected) << rc.requested;
    // A mask of 0 reads back as IO_ALL_RATES; any other mask comes back as it was set.
    EXPECT_EQ(dev_rates(DEV), rc.mask ? rc.mask : IO_ALL_RATES);
  }
}

TEST_F(Stream, ReopeningClosesFirst) {
  ASSERT_EQ(io_open(DEV, 48000, 2, 2), 0);
  ASSERT_EQ(io_open(DEV, 44100, 2, 2), 0);
  // The second open closed the first one; without that the backend would be opened twice in a row.
  EXPECT_EQ(fake_device(DEV).closes, 1);
  EXPECT_EQ(dev_rate(DEV), 44100.0);
  io_close_all();
  EXPECT_EQ(fake_device(DEV).closes, 2);
  EXPECT_EQ(dev_rate(DEV), 0.0);
}

TEST_F(Stream, MonoCallerOnAWidenedInterleavedDevice) {
  const int dev = FAKE_WAVE_FIRST + 2;
  fake_reset(dev);
  fake_device(dev).widen_mono = true;
  fake_device(dev).interleaved = 1;
  // The input buffer has 6 * 1 + 1 = 7 doubles. Copying both device channels would write 12 int32,
  // or 48 bytes, and overwrite the first six; one channel touches just three.
  caller c(IO_FMT_INT32, 1, 1, 1, {6, 6});
  ASSERT_EQ(c.open_and_prepare(dev, 0), 0);
  ASSERT_EQ(io_start(dev), 0);
  fake_complete(dev, 1);
  ASSERT_EQ(io_segments_done(dev), 1);
  EXPECT_EQ(c.bad_input, 0);  // channel 0 arrived, channel 1 dropped
  // Six int32 samples fill three of the buffer's doubles; the rest is untouched.
  for (size_t i = 3; i < c.store_in[0].size(); ++i) EXPECT_EQ(c.store_in[0][i], -7.0);
  expect_played(fake_device(dev), 0, 6, 1, 0);  // second device channel silent
  fake_reset(dev);
}

TEST_F(Stream, CallerWithoutInputOrOutputBuffers) {
  const int32_t sizes[2] = {4, 4};
  std::vector<float> out0(4, 9.0f), out1(4, 9.0f), out3(4, 9.0f);
  // Ordered by segment, then channel, so index 2 is segment 1, channel 0. A null entry plays as
  // silence and leaves the other channel alone.
  void* out[4] = {out0.data(), out1.data(), nullptr, out3.data()};  // segment 1, channel 0 silent
  const int32_t fmt[2] = {IO_FMT_FLOAT32, 0};
  ASSERT_EQ(io_set_fmt(DEV, fmt), 0);
  ASSERT_EQ(dev_set_scale(DEV, 1.0, 1.0), 0);
  ASSERT_EQ(io_open(DEV, 48000, 2, 2), 0);
  ASSERT_EQ(io_prepare(DEV, nullptr, out, sizes, 2, 0), 0);
  fake_dev& f = fake_device(DEV);
  // Both segments are already at the device after prepare, without a start.
  ASSERT_EQ(f.played.size(), 2u);
  // Float 9.0 with scale 1 is far beyond full scale: saturated.
  expect_played(f, 0, 4, 2147483647, 2147483647);
  expect_played(f, 1, 4, 0, 2147483647);
}

TEST_F(Stream, RefreshOutputRedoesQueuedSegmentsBeyondTheNextTwo) {
  caller c(IO_FMT_FLOAT64, 0, 2, 2, {4, 4, 4, 4});
  ASSERT_EQ(c.open_and_prepare(DEV, 0), 0);
  const size_t queued = fake_device(DEV).queued_slots.size();
  c.outputs.clear();
  EXPECT_EQ(io_refresh_output(DEV), 0);
  // Of the queued segments 0 to 3, the next two are left alone and 2 and 3 are requested again, in
  // place.
  EXPECT_EQ(c.outputs, iota(2, 4));
  EXPECT_EQ(fake_device(DEV).queued_slots.size(), queued);  // not handed over again

  caller two(IO_FMT_FLOAT64, 0, 2, 2, {4, 4});
  ASSERT_EQ(two.open_and_prepare(DEV, 0), 0);
  two.outputs.clear();
  EXPECT_EQ(io_refresh_output(DEV), 0);
  // With two slots the whole queue falls within the next two segments, so nothing is refreshed.
  EXPECT_TRUE(two.outputs.empty());
}

TEST_F(Stream, NotOpenResults) {
  int32_t native[2];
  EXPECT_EQ(io_segments_done(DEV), -1);
  EXPECT_EQ(io_wait_segment(DEV), -1);
  // A closed device gives -2 here, unlike the -1 of the polling calls.
  EXPECT_EQ(io_overrun_count(DEV), -2);
  EXPECT_EQ(io_get_fmt(DEV, native), IO_ERR_NOT_OPEN);
  EXPECT_EQ(set_xfer(DEV, nullptr, nullptr, nullptr), IO_ERR_NOT_OPEN);
  EXPECT_EQ(io_refresh_output(DEV), IO_ERR_NOT_OPEN);
  EXPECT_EQ(io_set_latency(DEV, 100), -1);
  // Stopping or closing a closed device succeeds without reaching the backend's close.
  EXPECT_EQ(io_stop(DEV), 0);
  EXPECT_EQ(io_close(DEV), 0);
  EXPECT_EQ(fake_device(DEV).closes, 0);
}

TEST_F(Stream, NativeFormatAndLatency) {
  fake_device(DEV).dev_bytes = 2;
  fake_device(DEV).interleaved = 1;
  ASSERT_EQ(io_open(DEV, 48000, 2, 2), 0);
  int32_t native[2] = {0, 0};
  EXPECT_EQ(io_get_fmt(DEV, native), 0);
  // The pair is ordered as in io_set_fmt, sample code then interleaving, but describes the device;
  // no caller format is set in this test.
  EXPECT_EQ(native[0], 2);
  EXPECT_EQ(native[1], 1);
  EXPECT_EQ(io_set_latency(DEV, 9999), 0);  // the backend has no latency control
}

}  // namespace
