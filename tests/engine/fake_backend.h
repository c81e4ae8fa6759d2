// Test backends for the engine: in-process "devices" that complete a segment
// as soon as the library asks (up to a budget the test sets), copying each
// played output segment into the same segment's input (a loopback) and
// logging it.
//
// Device list built by engine_test_register() (in this order):
//   0 "Fake loopback"      wave-type backend
//   1 "Gina24 fake"        wave-type, a 24-bit card type name
//   2 "Fake broken"        wave-type, open always fails (library code 110)
//   3 "Layla3G fake"       block-callback type, a 24-bit card type name
//   then the simulated devices ("Simulated ear", "Simulated cavities",
//   "Simulated loopback").
#pragma once

#include <cstdint>
#include <vector>

constexpr int FAKE_LOOPBACK = 0;
constexpr int FAKE_GINA = 1;
constexpr int FAKE_BROKEN = 2;
constexpr int FAKE_LAYLA = 3;
constexpr int FAKE_DEVICES = 4;

struct fake_state {
  int opens = 0;              // successful opens, all devices
  int in_offset = -1, out_offset = -1;  // channel offsets of the last open
  int64_t budget = -1;        // segments that may still complete; -1 = no limit
  bool log = false;           // keep every completed output segment
  // Completed output segments, one entry per segment: channel 0 then 1.
  std::vector<std::vector<int32_t>> played[2];
};

fake_state& fake();

// Registers the fake backends and the sim backend once per process, before
// any other library call.  Safe to call from every test.
void engine_test_register();

// Stops the engine and brings it to a known state: memory map, stimulus
// mode, device (dsp_init text), offsets 0, no attenuation, no filters, gains
// 1, no completion budget, no log.
void engine_test_reset(int map_type, int mode, const char* device_text);

// List number of the device whose name is `name`, -1 if none.
int engine_test_device(const char* name);
