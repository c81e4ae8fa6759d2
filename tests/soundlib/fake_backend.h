// Scriptable backends for the library tests.  Three are registered, in list
// order: a wave-type backend with FAKE_WAVE_COUNT devices, an ASIO-type
// backend with FAKE_ASIO_COUNT devices, and a simulated-type backend that
// reports 50 devices (the list keeps the first ones up to 40) and has a
// select hook answering its local device 2.
//
// The "hardware" of a fake device completes segments only when a test says
// so (fake_complete), or on every n-th done() question (auto_every).  When a
// segment completes, its device input buffers receive a pattern that names
// the segment number: fake_input_value(seg, ch, i).  Every queue() records
// the first output channel of the queued slot as it was handed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/io_backend.h"

constexpr int FAKE_WAVE_FIRST = 0;
constexpr int FAKE_WAVE_COUNT = 4;
constexpr int FAKE_ASIO_FIRST = 4;
constexpr int FAKE_ASIO_COUNT = 3;
constexpr int FAKE_SIM_FIRST = 7;
constexpr int FAKE_SIM_REPORTED = 50;

struct fake_dev {
  std::string name;
  // Behaviour, set by tests before io_open.
  int32_t dev_bytes = 4;
  int32_t interleaved = 0;
  bool widen_mono = false;     // mono directions open two device channels
  int open_result = 0;         // returned by open
  int prepare_result = 0;      // returned by prepare
  int fail_queue_at = -1;      // queue call number (from 0) that fails
  int32_t rates = 0;           // rates mask the device reports (0 = all)
  int auto_every = 0;          // >0: every n-th done() completes a segment
  // Counters and logs.
  int opens = 0, prepares = 0, starts = 0, stops = 0, closes = 0, queue_calls = 0;
  int done_calls = 0;
  bool running = false;
  int pending = 0;             // completed by the hardware, not yet reported
  int64_t hw_done = 0;         // segments the hardware completed in all
  int32_t next_slot = 0;       // slot the next completion belongs to
  bool slot_mismatch = false;  // done() was asked about an unexpected slot
  std::vector<int32_t> queued_slots;
  std::vector<std::vector<int64_t>> played;  // per queue: channel 0 samples,
                                             // then channel 1, ...
};

// Registers the fakes once, points the card configuration at an empty
// directory so the built-in table is used, and builds the device list.
void fake_setup();

// Result of registering a fourth backend during setup (expected 2: full).
int fake_fourth_registration();

// Device state by list number (0 .. FAKE_SIM_FIRST + 2 have state).
fake_dev& fake_device(int dev);

// Closes the device and restores its default behaviour and empty logs.
void fake_reset(int dev);

// The hardware completes n more segments.
void fake_complete(int dev, int n);

// Value the fake writes as sample i of channel c of hardware segment seg
// (fits in 16 bits).
inline int32_t fake_input_value(int64_t seg, int32_t c, int32_t i) {
  return static_cast<int32_t>(((seg + 1) * 100 + c * 10 + i) % 30000);
}
