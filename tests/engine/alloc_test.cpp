// Nothing is allocated while the engine runs: operator new is counted from
// the moment a run has started until it has ended by itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/fake_backend.h"

namespace {
// Gates the count in operator new, so allocations made by filter setup and by starting the run are
// left out.
bool g_counting = false;
long g_allocations = 0;
}  // namespace

// Replaces the global operator new for the whole program. Size 0 asks malloc for 1 byte, since
// malloc(0) may return null and would then be thrown as bad_alloc.
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(EngineAllocation, NothingIsAllocatedWhileRunning) {
  struct tc {
    int mode;
    uint16_t ramp, channels, filter_order;
  };
  const tc cases[] = {{DSP_MODE_32BIT, 15, 1, 0}, {DSP_MODE_16BIT, 0, 2, 3}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.mode);
    engine_test_reset(3, c.mode, "4");
    const float a[4] = {1.0f, -0.5f, 0.1f, 0.0f}, b[4] = {0.5f, 0.2f, 0.1f, 0.05f};
    const float* as[2] = {a, a};
    const float* bs[2] = {b, b};
    const int order[2] = {c.filter_order, c.filter_order};
    ASSERT_EQ(dsp_set_filters(as, bs, order), DSP_OK);
    // 512 samples at two words each fill 0-1023 and 1024-2047, so the response can start at 2048.
    uint16_t cb[DSP_CONTROL_WORDS] = {2, 512, 40, 2, 0, 1024, 2048, 3, 0, c.ramp, c.channels, 2};
    ASSERT_EQ(dsp_write(dsp_memory_map().control, DSP_CONTROL_WORDS, cb), DSP_OK);
    ASSERT_EQ(dsp_run(0), 0);
    g_allocations = 0;
    g_counting = true;
    int polls = 0;
    // The limit of 1000 keeps a run that never ends from hanging the test.
    while (dsp_is_running() && polls < 1000) {
      dsp_poll();
      dsp_sweeps_left(nullptr);
      if (polls == 10) dsp_end_stimulus();
      ++polls;
    }
    // Cleared before the checks, whose own allocations would otherwise count.
    g_counting = false;
    EXPECT_FALSE(dsp_is_running());
    // Shows that the zero count comes from a run that really accumulated sweeps.
    EXPECT_GT(dsp_sweeps_accumulated(), 5);
    EXPECT_EQ(g_allocations, 0);
    dsp_run(1);
  }
  // The counter does count: a vector allocates.
  g_counting = true;
  // The count isn't reset here: reaching 1 relies on the last case leaving 0.
  std::vector<int> v(10);
  g_counting = false;
  EXPECT_EQ(g_allocations, 1);
}

}  // namespace
