// Sound-card library: one numbered list of devices over the registered
// backends, synchronous play-and-record of sweeps made of segments, card
// types with full-scale volts, and sample-format conversion on the way.
//
// All functions run on one thread (the programs' main thread); nothing here is
// locked.  Every operation first makes sure the device list has been built,
// so there is no initialisation call; backends must be registered with
// io_register_backend() (soundlib/io_backend.h) before the first call.
//
// Device numbers `dev` are 0-based indexes into the device list.  Status
// results: 0 = success, otherwise a code of the error table (IO_ERR_*), whose
// text io_error_text() gives.  An out-of-range `dev` returns its error code
// without touching anything.
//
// [SECTION] Constants and error codes
// [SECTION] Records
// [SECTION] Device list and card information
// [SECTION] Streaming
// [SECTION] Other operations
#pragma once

#include <cstddef>
#include <cstdint>

// [SECTION] Constants and error codes ----------------------------------------

#define IO_VERSION "PIRL version 0.59, 16-Mar-20"

constexpr int IO_MAX_DEVICES = 40;
constexpr int IO_MAX_BACKENDS = 3;      // ALSA, JACK, simulated devices
constexpr int32_t IO_MAX_NSEG = 1024;   // segments per sweep
constexpr int32_t IO_MAX_SEG_TOTAL = 1073741824;  // 2^30 segments per run
constexpr int IO_MAX_CHANNELS = 8;      // full-scale entries per direction
constexpr int IO_CARD_ROWS = 20;
constexpr int IO_CARD_NAME = 40;        // bytes of a card name, NUL included
constexpr int IO_NRATES = 27;

// Backend types.  IO_TYPE_ANY is only a search value for dev_find.
constexpr int32_t IO_TYPE_ANY = 1;
constexpr int32_t IO_TYPE_ASIO = 2;     // block-callback backends (JACK)
constexpr int32_t IO_TYPE_WAVE = 3;     // system audio service (ALSA)
constexpr int32_t IO_TYPE_SIM = 4;      // simulated devices

// Device-class flag of dev_find: list input devices instead of output ones.
constexpr int32_t IO_CLASS_INPUT = 0x20;

// Caller sample format codes for io_set_fmt (code = bytes per sample of the
// integer types).
constexpr int32_t IO_FMT_INT16 = 2;
constexpr int32_t IO_FMT_INT32 = 4;
constexpr int32_t IO_FMT_FLOAT32 = 6;
constexpr int32_t IO_FMT_FLOAT64 = 8;

enum io_status : int {
  IO_OK = 0,
  IO_ERR_RANGE = 1,            // device identifier out of range
  IO_ERR_NOT_OPEN = 2,
  IO_ERR_OPEN_MM_FIRST = 101,  // 101..107: system audio service results 1..7
  IO_ERR_OPEN_MM_FORMAT = 108,
  IO_ERR_OPEN_UNKNOWN_ID = 109,
  IO_ERR_OPEN_WAVE = 110,
  IO_ERR_OPEN_ASIO = 120,
  IO_ERR_OPEN_ALSA = 140,
  IO_ERR_OPEN_OSX = 160,
  IO_ERR_PREP_NOT_OPEN = 201,
  IO_ERR_PREP_CONVERSION = 202,
  IO_ERR_PREP_SIZE = 203,
  IO_ERR_PREP_NSEG = 204,
  IO_ERR_PREP_SWEEPS = 205,
  IO_ERR_PREP_LOW_LEVEL = 206,
  IO_ERR_START_NOT_PREPARED = 301,
  IO_ERR_FMT_NULL = 401,
  IO_ERR_FMT_BYTES = 402,
  IO_ERR_FMT_INTERLEAVE = 403,
  IO_ERR_FMT_CONVERSION = 404,
};

// The 27 standard sample rates in Hz; bit i of a rates mask means
// io_std_rates[i].
extern const int32_t io_std_rates[IO_NRATES];
constexpr int32_t IO_ALL_RATES = (1 << IO_NRATES) - 1;

// [SECTION] Records -----------------------------------------------------------

// One row of the card type table.  A row with an empty name ends the table.
struct io_card_type {
  char name[IO_CARD_NAME];  // NUL-terminated; prefix of device names, any case
  int32_t bits;             // significant bits per sample; >= 24 preferred
  int32_t left;             // shift of the significant bits within a sample
  int32_t nbps;             // bytes per sample of the card's native format
  int32_t ncad;             // input (A/D) channels
  int32_t ncda;             // output (D/A) channels
  int32_t gdsr;             // kept with the card type, unused by streaming
  double ad_fullscale[IO_MAX_CHANNELS];  // volts at digital full scale, inputs
  double da_fullscale[IO_MAX_CHANNELS];  // volts at digital full scale, outputs
};

// Transfer callback: called with the segment number counted from 0 since
// prepare (not reduced modulo nseg; the buffers used are those of seg % nseg).
// Runs on the caller's thread, inside io_segments_done / io_wait_segment /
// io_prepare.
using io_xfer_fn = void (*)(void* user, int32_t seg);

// [SECTION] Device list and card information ---------------------------------

// Number of devices (0 when none).
int dev_count();

// Copies the device name, NUL-terminated, into buf[len] (truncated to
// len - 1 characters).  Returns 0, or 1 if dev is out of range.
int dev_name(int dev, char* buf, size_t len);

// Number of the first device (list order) whose name begins, case-insensitively,
// with the name of a card type of 24 bits or more.  The low byte of `type`,
// without bit IO_CLASS_INPUT, limits the search to one backend type
// (IO_TYPE_*; IO_TYPE_ANY = every backend); the whole value is remembered as
// the device-class flags.
// Returns -1 when the list is empty and 0 when nothing matches (or the
// backend select hook's answer, when the backend has one).
int dev_find(int32_t type);

// Number of the first device whose name contains `text` case-insensitively at
// any position; -1 if none or the list is empty; 0 for a null or empty text.
int dev_find_by_name(const char* text);

// Row of the card table matching the device name (row 0, "Default", when
// none does); -1 if dev is out of range.
int dev_card_type(int dev);

// Copies the matching card row into *record; returns the row, or -1 (record
// untouched) if dev is out of range.
int dev_get_cardinfo(int dev, io_card_type* record);

// Read / overwrite the full-scale volts of the device's card row (outputs
// first).  The change applies to every device of that card type.  Return 0,
// or 1 if dev is out of range.
int dev_get_fullscale(int dev, double da_volts[IO_MAX_CHANNELS], double ad_volts[IO_MAX_CHANNELS]);
int dev_set_fullscale(int dev, const double da_volts[IO_MAX_CHANNELS],
                      const double ad_volts[IO_MAX_CHANNELS]);

// Rates mask of an open device; 0 if dev is out of range or not open.
int32_t dev_rates(int dev);

// The standard rate nearest to `rate` on a logarithmic scale among the
// device's rates (all 27 when the device is not open or its mask is 0);
// 44100 unless an allowed rate is strictly nearer.  0 if dev is out of range.
int32_t dev_nearest_rate(int dev, double rate);

// Actual rate (Hz) of the open device; 0 if out of range or not open.
double dev_rate(int dev);

// Scale factors of the float conversions (0 or negative counts as 1.0).
// Return 0, or 1 if dev is out of range.
int dev_get_scale(int dev, double* in_scale, double* out_scale);
int dev_set_scale(int dev, double in_scale, double out_scale);

// [SECTION] Streaming ---------------------------------------------------------
// Order: io_set_fmt, io_open, set_xfer, io_prepare, io_start, then
// io_segments_done or io_wait_segment while running, io_stop, io_close.
//
// Caller buffers (given to io_prepare, owned by the caller, alive until stop):
// not interleaved: nseg * nin input pointers and nseg * nout output pointers,
// pointer s * n + c = channel c of segment s, seg_size[s] samples each;
// interleaved: one pointer per segment, seg_size[s] * n samples.  A null
// pointer means "not wanted" on input and "silent" on output.

// format[0] = IO_FMT_* code, format[1] = interleave flag (0 or 1).
// 401 null format, 402 other code, 403 other interleave value; setting the
// same format again does nothing.  A prepared device is prepared again for
// the new format (left paused; 404 if that fails).  Every error stops the
// device.
int io_set_fmt(int dev, const int32_t format[2]);

// Open for nin inputs and nout outputs at `rate` Hz (1000 or less means
// 44100), channel offsets 0.  An open device is closed first.  Returns 0 or
// an open error (101..160).
int io_open(int dev, double rate, int32_t nin, int32_t nout);
int io_open_offset(int dev, double rate, int32_t nin, int32_t nout, int32_t in_offset,
                   int32_t out_offset);
int io_open_output(int dev, double rate, int32_t nout);

// Installs the transfer callbacks (either may be null) and the pointer given
// back to them.  1 out of range, 2 not open.  They stay set until close.
int set_xfer(int dev, io_xfer_fn on_input, io_xfer_fn on_output, void* user);

// seg_size: nseg segment lengths in samples (kept, not copied: must outlive
// streaming).  seg_total: segments to run, 0 = endless.  Checks in order:
// 1 range, 201 not open, 203 null seg_size, nseg < 1 or a size < 1,
// 204 nseg > 1024, 205 seg_total outside 0..2^30; these leave the device as
// it was.  Then stops the device, allocates device buffers, chooses the
// conversions (202, device left stopped), prepares the backend (206, device
// left open and stopped), queues the first nseg segments (-1 on failure) and
// leaves the device paused.
int io_prepare(int dev, void* const* app_in, void* const* app_out, const int32_t* seg_size,
               int32_t nseg, int32_t seg_total);
int io_prepare_sweeps(int dev, void* const* app_in, void* const* app_out,
                      const int32_t* seg_size, int32_t nseg, int32_t sweeps);
int io_prepare_output(int dev, void* const* app_out, const int32_t* seg_size, int32_t nseg,
                      int32_t sweeps);

// Starts input and output together and resets the overrun count.  1 range,
// 301 not prepared or already running, -1 if the backend fails to start.
int io_start(int dev);

// Processes every segment completed since the last call (transfer step and
// callbacks) and returns the number of completed segments since prepare.
// -2 out of range, -1 not open or not running.
int32_t io_segments_done(int dev);

// Polls until the completed count changes and returns it (same negative
// results).  Returns at once when the run is complete.  Spins, yielding the
// processor; gives up and returns the unchanged count when a device makes no
// progress for two sweep durations plus one second.
int32_t io_wait_segment(int dev);

// Stops streaming and frees the device buffers; the device stays open, the
// callbacks stay set.  1 range.
int io_stop(int dev);

// Stops and closes.  1 range.
int io_close(int dev);
void io_close_all();

// [SECTION] Other operations --------------------------------------------------

// Polls that found every queued segment complete since io_start.
// -1 out of range, -2 not open.
int32_t io_overrun_count(int dev);

// For a sweep of more than 2 segments: runs the output callback and
// conversion again for the queued segments from seg_done + 2 on, without
// handing them to the device again.  1 range, 2 not open.
int io_refresh_output(int dev);

// Calls the backend's latency hook (samples; 9999 queries).  Returns its
// answer, 0 when the backend has none, -1 if out of range or not open.
int32_t io_set_latency(int dev, int32_t samples);

// Window handle to notify per completed buffer (kept for backends that can
// use it; none by default).
void io_set_notify_window(intptr_t window);

// out[0] = device-native bytes per sample, out[1] = device interleave flag.
// 1 out of range, 2 not open.
int io_get_fmt(int dev, int32_t out[2]);

// Copies the message of `code` (NUL-terminated, truncated to len - 1) into
// buf; unknown codes give "unknown error code".  Returns buf.
const char* io_error_text(int code, char* buf, size_t len);

// The library's version banner, IO_VERSION.
const char* io_version();
