// Sample conversions between the device's buffers and the caller's buffers.
// One member per (device width, caller type, caller layout, device layout,
// equal or differing channel counts), chosen once at prepare time; each
// converts one segment with the format fixed at compile time.
//
// Value rules (S = scale of the direction, 0 or less counts as 1.0; float
// results are rounded with floor(x + 0.5) and saturated to the device range):
//   device 16-bit: int16 copy; int32 in = v << 16, out = v >> 16;
//     float in = v * (S / 32767) in single precision; double in = (S / 32767) * v;
//     float/double out = floor(v * (32767 / S) + 0.5).
//   device 32-bit: int16 in = v >> 16, out = v << 16; int32 copy;
//     float in = v * (S / 2147483647) in single precision; double likewise in
//     double precision; out = floor(v * (2147483647 / S) + 0.5).
#pragma once

#include <cstdint>

// Everything one member needs for one direction of one device.
struct io_conv_args {
  void* const* app;          // caller's pointers: nseg * nc_app (not
                             // interleaved) or nseg (interleaved)
  void* const* dev;          // device pointers, same layout with nc_dev
  const int32_t* seg_size;   // samples per segment
  int32_t nc_app;            // caller's channels (nin or nout)
  int32_t nc_dev;            // device's channels (nin_dev or nout_dev)
  double scale;              // scale factor as set (0 or less = 1.0)
};

// Converts segment k (0..nseg-1).  Input members read device buffers and
// write the caller's (null caller pointers are skipped; caller channels
// beyond the device's get zeros).  Output members write every device channel
// (zeros for a silent segment, a null caller pointer or a channel beyond the
// caller's).  `silent` is ignored on input.
using io_conv_fn = void (*)(const io_conv_args& a, int32_t k, bool silent);

constexpr int IO_CONV_COUNT = 64;

// Table index of a conversion, or -1 when none exists (device width other
// than 2 or 4 bytes, type outside 1..4):
// (16-bit device ? type - 1 : type + 3) + (caller interleaved ? 8 : 0)
//   + (device interleaved ? 0 : 16) + (channel counts differ ? 32 : 0).
// type: 1 int16, 2 int32, 3 float, 4 double.
int io_conv_index(int32_t dev_bytes, int32_t type, int caller_interleaved,
                  int dev_interleaved, bool channels_differ);

io_conv_fn io_conv_input(int index);
io_conv_fn io_conv_output(int index);
