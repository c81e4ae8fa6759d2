// Acquisition engine ("DSP" in the programs' messages): the sound card seen
// as a signal-averaging processor with its own word-addressed memory.
//
// Measurement code writes a twelve-word control block and one or two
// stimulus buffers into the memory (dsp_write), starts the engine (dsp_run),
// polls it between screen updates (dsp_poll, dsp_sweeps_left) and reads the
// 32-bit response sums back (dsp_read).  Underneath, the sound-card library
// streams endlessly with two segments per library sweep; one segment is one
// averaging sweep.
//
// Memory: 16-bit words addressed from the map's base (word a is element
// a - base).  A 32-bit value takes two words, low word first.
//
// Thread: everything here, including the input and output routines, runs on
// the programs' main thread; the routines are called from inside the
// library's polling, which dsp_poll, dsp_clear and dsp_end_stimulus drive.
//
// [SECTION] Constants, control block layout and status codes
// [SECTION] Set-up
// [SECTION] Memory
// [SECTION] Gains, attenuation, filters
// [SECTION] Running
// [SECTION] Device information
#pragma once

#include <cstddef>
#include <cstdint>

// [SECTION] Constants, control block layout and status codes ----------------

constexpr int DSP_CONTROL_WORDS = 12;

// Word offsets of the control block (modes 0 and 2).
enum dsp_control_word : int {
  DSP_CB_CHANNELS = 0,      // stimulus channels (2 = both outputs; mode 1 only)
  DSP_CB_NPTS = 1,          // n: samples per sweep, at least 1
  DSP_CB_SWEEPS = 2,        // sweeps to accumulate, at least 1
  DSP_CB_SKIP = 3,          // sweeps to skip before accumulating
  DSP_CB_STIM_A = 4,        // word address of stimulus A (output 1)
  DSP_CB_STIM_B = 5,        // word address of stimulus B (output 2)
  DSP_CB_RESPONSE = 6,      // word address of the response accumulator
  DSP_CB_MEMTYPE = 7,       // memory map type (kept, not acted on)
  DSP_CB_RAMP_STEP = 8,     // 32768 / ramp length (not used by the engine)
  DSP_CB_RAMP = 9,          // ramp length - 1 in samples; 0 = no ramp
  DSP_CB_RESP_CHANNELS = 10,  // response channels: 1, or 2 (second follows)
  DSP_CB_FORMAT = 11,       // stimulus format (2 = 32-bit); the mode decides
};

// Stimulus modes (dsp_set_mode).  Mode 1 (two-channel layout with extremes
// and capture blocks) is not built: neither program selects it.
constexpr int DSP_MODE_16BIT = 0;  // 16-bit stimulus words, output scale 65537
constexpr int DSP_MODE_32BIT = 2;  // 32-bit stimulus values, output scale 1

constexpr int DSP_MAX_FILTER_ORDER = 32;  // band designs of order 16 give 32

// Status codes of the dsp_ family; dsp_error_text gives their messages.
enum dsp_status : int {
  DSP_OK = 0,
  DSP_NO_DEVICE = 1,         // dsp_set_mode / dsp_init: the library lists no device
  DSP_EMPTY_BLOCK = 1,       // dsp_run: n < 1 or sweeps < 1 (same value, other calls)
  DSP_NO_MEMORY = 2,         // "can't allocate memory"
  DSP_OPEN_FAILED = 3,       // "can't open I/O device"
  DSP_XFER_FAILED = 4,       // "error in set_xfer"
  DSP_BAD_LAYOUT = 5,        // a buffer outside the memory, or the accumulator
                             // over a stimulus buffer or the control block
  DSP_START_FAILED = 6,      // the library could not prepare or start streaming
  DSP_BAD_ADDRESS = 7,       // dsp_write / dsp_read outside the memory
  DSP_BAD_ARGUMENT = 8,      // a mode, channel or filter order out of range
  DSP_DEVICE_STOPPED = 9,    // dsp_poll: the device stopped delivering during a run
};

// Message of a status code ("unknown error code" for others).  Code 1 reads
// "no sound device" for dsp_set_mode / dsp_init callers; dsp_run callers get
// it from dsp_last_report().
const char* dsp_error_text(int code);

// The two report lines of the last failed start, for a message box:
// line1 = "DSP error: %s." with the message, line2 = "error code = %d" with
// the sound-card library's code (0 when the library was not involved).
// code = 0 and empty lines when the last start succeeded or none failed yet.
struct dsp_report {
  int code;
  int library_code;
  char line1[96];
  char line2[48];
};
dsp_report dsp_last_report();

// Memory map of the engine (dsp_set_memory_map), in words.
struct dsp_map {
  int type;
  uint32_t base, control, extremes, capture, length, capture_length;
};

// [SECTION] Set-up --------------------------------------------------------------

// Sets the stimulus mode (DSP_MODE_16BIT or DSP_MODE_32BIT; anything else is
// refused with DSP_BAD_ARGUMENT and the mode kept).  Returns DSP_NO_DEVICE
// when the library lists no device, else 0.  A running engine keeps the mode
// it started with until it is started again.
int dsp_set_mode(int mode);
int dsp_mode();

// Selects map type 1..4 and returns it; any other value returns the current
// type unchanged.  The memory is allocated once, by the first successful
// dsp_init, with the length of the map in force then: choose the map first.
int dsp_set_memory_map(int type);
dsp_map dsp_memory_map();

// Chooses the device and, the first time it succeeds, allocates the memory
// (zeroed).  `device_text`: a 1-based device number or a case-insensitive
// fragment of a device name; null or empty means "CardDeluxe Analog".
// Selection: number - 1; a negative value (no number) looks the text up by
// name; a result of 0 or less, or past the end of the list, falls back to the
// first device of a 24-bit card type on the block-callback backends, then on
// any backend.  So device 0 is reached by number only as the last fallback.
// Stops a running engine first.  Returns 0, DSP_NO_DEVICE when the library
// lists no device, or DSP_NO_MEMORY.
int dsp_init(const char* device_text);

// First device channel of input and output for the next open (both 0 until
// set).  Negative offsets are taken as 0.
void dsp_set_channel_offsets(int in_offset, int out_offset);

// If `rate` differs from the current rate (compared as integers), closes the
// device and opens it again at `rate` with 2 inputs and 2 outputs at the
// channel offsets, and keeps the rate the device actually runs at.  A running
// engine is stopped first.  Returns that rate as an integer; 0 (and the rate
// is forgotten) when the device cannot be opened.  The device stays open.
int dsp_set_rate(double rate);

// As dsp_set_rate, but always reopens and stores the actual rate (0 on
// failure) into *actual.  Returns 0 or DSP_OPEN_FAILED.
int dsp_reopen_rate(double rate, double* actual);

// Current engine rate in Hz (0 before the first open or after a failed one).
double dsp_rate();

// [SECTION] Memory -----------------------------------------------------------

// Copies `count` words from `src` into the memory at word address `address`.
// A write covering the control address makes the engine read the control
// block again; a write starting at the current stimulus A (B) address resets
// gain A (B) to 1.  Returns 0, or DSP_BAD_ADDRESS (nothing written) when any
// word would lie outside the memory or the memory is not allocated yet.
int dsp_write(uint32_t address, size_t count, const uint16_t* src);

// 32-bit form: writes `count` values as 2 * count words, low word first, with
// the same side effects.
int dsp_write32(uint32_t address, size_t count, const int32_t* src);

// Copies `count` words (or 32-bit values, 2 * count words) out of the memory.
// DSP_BAD_ADDRESS (nothing copied) when outside the memory.
int dsp_read(uint32_t address, size_t count, uint16_t* dst);
int dsp_read32(uint32_t address, size_t count, int32_t* dst);

// [SECTION] Gains, attenuation, filters ----------------------------------------

// Output gain of channel 0 (stimulus A) or 1 (B), clamped to [1e-9, 1].
// DSP_BAD_ARGUMENT for another channel.
int dsp_set_gain(int channel, float gain);
float dsp_get_gain(int channel);
float dsp_gain();  // always 1.0

// Input attenuation: dB clamped to [0, 120]; input scale = 10^(-dB/20) / 256.
void dsp_set_attenuation(double db);

// Response filters of the two input channels: channel c gets order[c]
// (0 = none) and the order[c] + 1 coefficients a[c][0..] (denominator,
// a[c][0] taken as 1) and b[c][0..] (numerator); the filter states restart
// at 0.  Refused with DSP_BAD_ARGUMENT (nothing changed) for an order outside
// 0..DSP_MAX_FILTER_ORDER or missing coefficients.
int dsp_set_filters(const float* const a[2], const float* const b[2], const int order[2]);

// [SECTION] Running --------------------------------------------------------------

// dsp_run(0): starts the engine if it is off; dsp_run(nonzero): stops it if
// on.  Returns the previous on state (0 or 1) when nothing had to be done
// or the stop or start succeeded; a failed start returns DSP_EMPTY_BLOCK,
// DSP_BAD_LAYOUT, DSP_NO_MEMORY, DSP_OPEN_FAILED, DSP_XFER_FAILED or
// DSP_START_FAILED, leaves the engine off with nothing held, and sets the
// report lines (dsp_last_report) for codes 2 and above.
int dsp_run(int stop);

// While running, lets the library process completed segments and ends the
// run once the segment after the stimulus end has completed (sweeps wanted
// becomes sweeps accumulated; the device is closed).  Returns the number of
// sweeps accumulated since the last dsp_sweeps_left.
int32_t dsp_poll();

// Sweeps wanted minus sweeps accumulated, also stored in *left when not
// null; clears the new-sweeps count.
int32_t dsp_sweeps_left(int32_t* left);

// Changes the sweeps wanted while running (negative taken as 0): the
// stimulus ends after skipped + k sweeps (one more with a ramp).
void dsp_set_sweeps(int32_t k);

// Zeroes the accumulator(s) of the running block, then polls.
int32_t dsp_clear();

// Makes the next segment the output side prepares the last one with
// stimulus (with the offset ramp), then polls.
int32_t dsp_end_stimulus();

int dsp_is_on();
int dsp_is_running();
int32_t dsp_sweeps_accumulated();

// Continuous averaging: hands out the sums of one run, k sweeps at a time,
// without stopping it.  With k >= 1 every run started from now on copies
// its accumulator(s) into a queue of DSP_BLOCK_QUEUE blocks each time k
// more sweeps have been accumulated, and zeroes them, so that every block
// holds exactly k sweeps however seldom the caller polls.  A block finished
// while the queue is full is dropped and counted (dsp_blocks_dropped); the
// next one still holds exactly k sweeps.  0 (the default; negative values
// are taken as 0) accumulates the whole run as before.  Sweeps left over
// when a run ends (fewer than k) are in the accumulator, not in a block.
constexpr int DSP_BLOCK_QUEUE = 8;
void dsp_set_block_sweeps(int32_t k);
int32_t dsp_block_sweeps();

// Copies the oldest block waiting into dst and removes it from the queue:
// n values per response channel of the run that made it, channel 2 after
// channel 1 (`count` must be n x channels).  1 when a block was taken, 0
// when none waits, DSP_BAD_ARGUMENT (the block stays) for another count or
// a null dst.  Blocks stay until taken, the next start or dsp_run(1).
int dsp_take_block(int32_t* dst, size_t count);
int32_t dsp_blocks_waiting();
int32_t dsp_blocks_dropped();   // since the run started

// [SECTION] Device information ---------------------------------------------------

// The library's version banner, "PIRL version 0.59, 16-Mar-20".
const char* dsp_version();

// Current device number (-1 before dsp_init picks one).
int dsp_device();
int dsp_device_count();

// Name of the current device (at most 80 characters) into buf[len]; 0, or 1
// (buf emptied) when there is no current device.
int dsp_device_name(char* buf, size_t len);

// Name of device k (0-based) into buf[len]; 0, or 1 (buf emptied) when k is
// outside the list.
int dsp_list_name(int k, char* buf, size_t len);

// Full-scale volts of the first two outputs (da) and inputs (ad) of the
// current device's card type.  0, or 1 (zeros) without a current device.
int dsp_get_fullscale(float da[2], float ad[2]);

// Standard rate nearest to `rate` that the current device supports; 0
// without a current device.
int32_t dsp_nearest_rate(double rate);
