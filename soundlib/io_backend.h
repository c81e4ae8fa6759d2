// Backend boundary of the sound-card library: the open-device record that
// backends read and fill, the backend operations table, and registration.
// Only backends and the library include this header; callers use
// soundlib/soundlib.h.
//
// [SECTION] Open-device record
// [SECTION] Backend operations table and its contract
// [SECTION] Registration and helpers for backends
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "soundlib/soundlib.h"

// [SECTION] Open-device record -----------------------------------------------
// One per open device, owned by the library, alive from io_open to io_close.
// Fields marked (backend) are set by the backend's open; everything else is
// set by the library and only read by the backend.

struct io_device {
  double requested_rate;  // Hz asked at open; 1000 or less became 44100
  double ad_fullscale[IO_MAX_CHANNELS];  // volts, from the device's card row
  double da_fullscale[IO_MAX_CHANNELS];
  int32_t in_mask, out_mask;        // nin / nout bits from the channel offsets
  int32_t in_offset, out_offset;    // first device channel of each direction
  int32_t nin, nout;                // channels the caller asked for
  int32_t in_mask_dev, out_mask_dev;  // (backend) masks actually opened
  int32_t index;                    // list number of the device
  int32_t local;                    // backend's own number = index - first
  int32_t bits, left, nbps;         // from the card row
  int32_t dev_bytes;                // (backend) native bytes per sample: 2 or 4
  int32_t dev_interleaved;          // (backend) 1: one buffer per segment with
                                    // all channels interleaved; 0: one buffer
                                    // per segment and channel
  int32_t nin_dev, nout_dev;        // (backend) channels opened (>= nin/nout)
  int32_t nbuf_in, nbuf_out;        // device buffers allocated at prepare
  int32_t nseg;                     // segments per sweep
  int32_t opened, prepared, running;
  int32_t seg_done;                 // segments completed since prepare
  int32_t seg_queued;               // segments handed to the device since prepare
  int32_t overruns;                 // polls that found the whole queue complete;
                                    // a backend may add overruns it detects itself
  int32_t seg_total;                // segments to run, 0 = endless
  int32_t rates;                    // (backend) rates mask the device supports
  int32_t nsweep;                   // ceil(seg_total / nseg), 0 when endless
  int32_t sweep_len;                // samples per sweep
  const int32_t* seg_size;          // nseg lengths in samples (caller's array)
  double rate;                      // (backend) actual rate in Hz

  // Device-format buffers, dev_bytes per sample.  Interleaved device:
  // dev_in[s] holds seg_size[s] * nin_dev samples.  Not interleaved:
  // dev_in[s * nin_dev + c] holds seg_size[s] samples of channel c.  Same for
  // dev_out with nout_dev.  Empty for a direction with no channels.  These
  // point at the caller's own buffers when no conversion is needed.  Valid
  // from just before the backend's prepare to just after its stop.
  std::vector<void*> dev_in, dev_out;

  void* const* app_in;              // caller's buffers (null when none)
  void* const* app_out;
  io_xfer_fn on_input, on_output;
  void* xfer_user;

  void* backend_data;               // the backend's own state; the library
                                    // never touches it
};

// Device-format buffer of segment `seg` (0..nseg-1), channel `ch` (ignored
// for an interleaved device).  Null when that direction has no buffers.
inline void* io_dev_buffer_in(const io_device* d, int32_t seg, int32_t ch) {
  if (d->dev_in.empty()) return nullptr;
  return d->dev_interleaved ? d->dev_in[seg] : d->dev_in[size_t(seg) * d->nin_dev + ch];
}
inline void* io_dev_buffer_out(const io_device* d, int32_t seg, int32_t ch) {
  if (d->dev_out.empty()) return nullptr;
  return d->dev_interleaved ? d->dev_out[seg] : d->dev_out[size_t(seg) * d->nout_dev + ch];
}

// [SECTION] Backend operations table and its contract ------------------------
//
// Each backend exports exactly one function returning a pointer to its
// static, constant table (for example `const io_backend_ops* io_alsa_backend()`);
// everything else in the backend is static, and its per-device state hides
// behind io_device::backend_data (or in its own static arrays indexed by
// `local`).
//
// Registration.  main() calls io_register_backend() for each backend, in list
// order (ALSA, JACK, simulated devices), before the first call of any other
// library function.  The device list is then built once, on that first call:
// the card configuration is loaded, and for each backend in registration
// order count() is called once; its devices get the next list numbers
// (at most IO_MAX_DEVICES in all).  A backend reporting 0 devices takes no
// list numbers and is never called again except through name().  The list is
// never rebuilt.
//
// Thread.  The library calls every operation on its caller's thread (the
// programs' main thread), never two at once.  A backend may run its own
// thread (an audio server's process callback); that thread may touch only
// the device buffers of segments that have been queued and not yet reported
// done, and the backend's own state.  A completion count shared with it
// must be atomic.  The transfer step, conversions and the caller's callbacks
// never run on a backend thread.
//
// Call order for one device, `d` being its record:
//   open(d) -> [ prepare(d) -> queue(d, k) for k = 0..nseg-1 -> start(d) ->
//   { done(d, k) ... queue(d, k) }* -> stop(d) ]* -> close(d)
// - open: d holds requested_rate, nin/nout, offsets, masks, card facts, index
//   and local.  Sets dev_bytes (2 or 4), dev_interleaved, nin_dev, nout_dev,
//   in_mask_dev, out_mask_dev, rates and rate (io_nearest_rate_in_mask helps).
//   Returns 0, or nonzero on failure: a code 101..160 is passed to the caller
//   as it is, anything else becomes the table's open_error.  On failure the
//   backend has released everything; close() is not called.
// - prepare: the library has set nseg, seg_size, seg_total and filled dev_in /
//   dev_out.  Creates per-segment structures.  Negative on failure (the
//   library then reports 206 and calls stop() to release what was made).
// - queue(k): hand segment k (0..nseg-1) of the sweep to the device.  The
//   first nseg queues come before start and must not play yet (the device is
//   paused).  Later, queue(k) follows the done(k) that completed it.  Negative
//   on failure.  A backend that runs on its own may do nothing here.
// - start: start input and output together.  Nonzero on failure.
// - done(k): > 0 once segment k has completed (its input has arrived in the
//   device buffers and its output has been played), 0 while not, negative if
//   the device is not running (taken as "not yet").  Each completion is
//   reported once: after done(k) > 0, the next question is about k + 1.
// - stop: halt streaming and free what prepare made; the device stays open.
//   Must be safe after a failed prepare and when not started.
// - close: close the device (called after stop).
//
// A missing (null) operation means:
//   name        -> the device's name is empty.
//   set_latency -> io_set_latency answers 0 (no latency control).
//   rates       -> the device is taken to support all 27 standard rates.
//   select      -> dev_find answers 0 when no card-type name matches.
//   count, open, prepare, start, queue, done, stop, close are required;
//   io_register_backend rejects a table without them.

struct io_backend_ops {
  const char* label;     // short name for messages: "alsa", "jack", "sim"
  int32_t type;          // IO_TYPE_WAVE, IO_TYPE_ASIO or IO_TYPE_SIM
  int open_error;        // status io_open reports for a failed open (e.g. 140)

  // Device name of backend-local device `local`, NUL-terminated into
  // buf[len]; may be empty.  Honours io_device_class() & IO_CLASS_INPUT.
  void (*name)(int32_t local, char* buf, size_t len);
  // Number of devices of this backend; called once, when the list is built.
  int32_t (*count)();
  void (*stop)(io_device* d);
  void (*close)(io_device* d);
  int (*open)(io_device* d);
  int (*prepare)(io_device* d);
  int (*start)(io_device* d);
  int (*queue)(io_device* d, int32_t k);
  int (*done)(io_device* d, int32_t k);
  // samples == 9999 queries; otherwise sets and returns the value in force.
  int32_t (*set_latency)(io_device* d, int32_t samples);
  // Rates mask of backend-local device `local`.
  int32_t (*rates)(int32_t local);
  // Backend-local device that dev_find returns (as its list number) when no
  // card-type name matches; negative for none.  `type` = dev_find's argument.
  int32_t (*select)(int32_t type);
};

// [SECTION] Registration and helpers for backends ----------------------------

// Adds a backend at the end of the backend list.  Returns 0; 1 for a null
// table or one missing a required operation; 2 when IO_MAX_BACKENDS are
// registered; 3 once the device list has been built (too late) or when the
// same table is registered twice.
int io_register_backend(const io_backend_ops* ops);

// Device-class flags of the last dev_find (IO_CLASS_INPUT bit: list inputs).
int32_t io_device_class();

// Notification window set by io_set_notify_window (0 = none).
intptr_t io_notify_window();

// Nearest-rate rule of dev_nearest_rate over a given rates mask (0 = all).
int32_t io_nearest_rate_in_mask(int32_t mask, double rate);
