// Acquisition engine on the sound-card library.
//
// [SECTION] State
// [SECTION] Status texts and reports
// [SECTION] Memory helpers
// [SECTION] Output and input routines
// [SECTION] Set-up
// [SECTION] Memory access
// [SECTION] Gains, attenuation, filters
// [SECTION] Start, poll, stop
// [SECTION] Device information
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/ramp.h"
#include "soundlib/soundlib.h"

static_assert(std::endian::native == std::endian::little,
              "32-bit values are stored low word first; this file assumes a little-endian host");

namespace {

// [SECTION] State ------------------------------------------------------------

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using heap_array = std::unique_ptr<T[], free_deleter>;

// Zeroed array of n elements, or null when the allocation fails.
template <class T>
heap_array<T> heap_zeroed(size_t n) {
  return heap_array<T>(static_cast<T*>(std::calloc(n, sizeof(T))));
}

constexpr dsp_map MAPS[4] = {
    {1, 0xC400, 0xFF00, 0xFF40, 0xFD00, 15360, 128},
    {2, 0, 0x10000, 0x10040, 0x10200, 66560, 128},
    {3, 0, 0x18000, 0x18040, 0x18200, 99328, 128},
    {4, 0, 0x1FF80, 0x1FFC0, 0x20180, 131968, 128},
};

// Recursive response filter of one input channel, transposed direct form II
// in single precision: y = b0 x + z0, z[j] = b[j+1] x + z[j+1] - a[j+1] y.
// z[order] stays 0.
struct response_filter {
  int order = 0;
  std::array<float, DSP_MAX_FILTER_ORDER + 1> a{}, b{}, z{};
};

// Parameters of the run in progress, fixed when it starts: a control block
// written while running changes the next run, never the buffers this one
// streams into.
struct run_params {
  int mode = DSP_MODE_16BIT;
  uint32_t n = 0;              // samples per sweep
  size_t stim_a = 0, stim_b = 0;   // memory indexes (words)
  size_t acc[2] = {0, 0};      // accumulator indexes (words, 2 per sample)
  int channels = 1;            // response channels accumulated
  int32_t ramp = 0;            // ramp length - 1, clamped to [0, n - 1]
  int32_t block = 0;           // sweeps per handed-out block, 0 = none
};

// Blocks handed out by a continuous-averaging run: a ring of
// DSP_BLOCK_QUEUE blocks of `values` sums (n per response channel).
struct block_queue {
  heap_array<int32_t> data;
  size_t values = 0;
  int32_t head = 0, count = 0, dropped = 0;
  int32_t in_block = 0;        // sweeps in the accumulator since the last block
};

struct engine_state {
  int mode = DSP_MODE_16BIT;
  // Type 1 values, but 16384 words long until a map is chosen.
  dsp_map map = {1, 0xC400, 0xFF00, 0xFF40, 0xFD00, 16384, 128};
  heap_array<uint16_t> memory;
  size_t memory_words = 0;
  std::array<uint16_t, DSP_CONTROL_WORDS> block{};  // last control block read

  int device = -1;
  double rate = 0;  // 0: the library opens at 44100
  int in_offset = 0, out_offset = 0;

  float gain[2] = {1.0f, 1.0f};
  float input_scale = 1.0f / 256.0f;
  float output_scale = 1.0f;
  response_filter filter[2];

  run_params run;
  int32_t accumulated = 0, wanted = 0, skipped = 0;
  int32_t stim_end = 0;     // first segment number played silent
  int32_t new_sweeps = 0;   // sweeps accumulated since dsp_sweeps_left
  int32_t block_sweeps = 0; // dsp_set_block_sweeps, for the next start
  block_queue blocks;
  bool on = false, running = false, end_request = false;

  // Transfer buffers: 4 input then 4 output buffers of n 32-bit samples;
  // pointer s * 2 + c is channel c of segment s.
  heap_array<int32_t> xfer;
  void* in_ptr[4] = {};
  void* out_ptr[4] = {};
  int32_t seg_size[2] = {0, 0};

  dsp_report report{};
};

engine_state g;

// [SECTION] Status texts and reports ------------------------------------------

void set_report(int code, int library_code) {
  g.report = dsp_report{};
  g.report.code = code;
  g.report.library_code = library_code;
  std::snprintf(g.report.line1, sizeof g.report.line1, "DSP error: %s.", dsp_error_text(code));
  std::snprintf(g.report.line2, sizeof g.report.line2, "error code = %d", library_code);
}

// [SECTION] Memory helpers -------------------------------------------------------

inline int32_t load32(const uint16_t* w) {
  int32_t v;
  std::memcpy(&v, w, sizeof v);
  return v;
}
inline void store32(uint16_t* w, int32_t v) { std::memcpy(w, &v, sizeof v); }

// Index of word address `address` + `words` words inside the memory, or -1.
int64_t mem_index(uint64_t address, uint64_t words) {
  if (!g.memory || address < g.map.base) return -1;
  const uint64_t idx = address - g.map.base;
  if (idx > g.memory_words || words > g.memory_words - idx) return -1;
  return int64_t(idx);
}

void read_control_block() {
  const int64_t idx = mem_index(g.map.control, DSP_CONTROL_WORDS);
  if (idx < 0) {
    g.block.fill(0);
    return;
  }
  std::copy_n(g.memory.get() + idx, DSP_CONTROL_WORDS, g.block.begin());
}

bool overlaps(size_t a, size_t alen, size_t b, size_t blen) { return a < b + blen && b < a + alen; }

// [SECTION] Output and input routines ------------------------------------------

// Saturating truncation for values known to be finite (stimulus samples times
// finite gains and weights): branch-free so the loops vectorise.
inline int32_t trunc32_finite(double v) {
  return int32_t(std::min(std::max(v, -2147483648.0), 2147483647.0));
}

// Writes one output channel of a segment: out[i] = trunc(stim[i] * gain * w_i)
// with the weights of `kind` (engine/ramp.h).  WIDE: 32-bit stimulus values
// (two words each), else 16-bit words.
template <bool WIDE>
void play_channel(int32_t* out, const uint16_t* stim, float gain, dsp_segment_kind kind,
                  int32_t ramp, uint32_t n) {
  const double gd = gain;
  auto sample = [stim](uint32_t i) -> double {
    if constexpr (WIDE)
      return double(load32(stim + 2 * size_t(i)));
    else
      return double(int16_t(stim[i]));
  };
  const uint32_t len = std::min<uint32_t>(uint32_t(ramp) + 1, n);
  uint32_t i = 0;
  switch (kind) {
    case DSP_SEG_SILENT:
      std::fill_n(out, n, 0);
      return;
    case DSP_SEG_ONSET:
      for (; i < len; ++i) out[i] = trunc32_finite(sample(i) * gd * dsp_ramp_weight(kind, i, ramp));
      for (; i < n; ++i) out[i] = trunc32_finite(sample(i) * gd);
      return;
    case DSP_SEG_OFFSET:
      for (; i < len; ++i) out[i] = trunc32_finite(sample(i) * gd * dsp_ramp_weight(kind, i, ramp));
      std::fill(out + i, out + n, 0);
      return;
    case DSP_SEG_FULL:
      for (; i < n; ++i) out[i] = trunc32_finite(sample(i) * gd);
      return;
  }
}

// Called by the library with segment number s before segment s is queued.
void on_output(void*, int32_t s) {
  if (g.end_request) {
    g.end_request = false;
    g.stim_end = s + 1;
  }
  const run_params& r = g.run;
  const int k = s & 1;
  const dsp_segment_kind kind = dsp_segment_kind_of(s, g.stim_end, r.ramp);
  const float ga = g.gain[0] * g.output_scale;
  const float gb = g.gain[1] * g.output_scale;
  auto* oa = static_cast<int32_t*>(g.out_ptr[2 * k]);
  auto* ob = static_cast<int32_t*>(g.out_ptr[2 * k + 1]);
  const uint16_t* mem = g.memory.get();
  if (r.mode == DSP_MODE_32BIT) {
    play_channel<true>(oa, mem + r.stim_a, ga, kind, r.ramp, r.n);
    play_channel<true>(ob, mem + r.stim_b, gb, kind, r.ramp, r.n);
  } else {
    play_channel<false>(oa, mem + r.stim_a, ga, kind, r.ramp, r.n);
    play_channel<false>(ob, mem + r.stim_b, gb, kind, r.ramp, r.n);
  }
}

// k more sweeps are in the accumulator(s): they become the newest block
// (or are dropped when the queue is full) and the accumulator starts again
// from zero.
void hand_out_block() {
  const run_params& r = g.run;
  block_queue& q = g.blocks;
  const size_t words = 2 * q.values;  // the channels' accumulators lie end to end
  uint16_t* acc = g.memory.get() + r.acc[0];
  if (q.count < DSP_BLOCK_QUEUE) {
    int32_t* dst = q.data.get() + size_t((q.head + q.count) % DSP_BLOCK_QUEUE) * q.values;
    for (size_t i = 0; i < q.values; ++i) dst[i] = load32(acc + 2 * i);
    ++q.count;
  } else {
    ++q.dropped;
  }
  std::fill_n(acc, words, 0);
  q.in_block = 0;
}

void release_blocks() { g.blocks = block_queue{}; }

// Called by the library with segment number s after segment s has arrived.
void on_input(void*, int32_t s) {
  if (g.accumulated >= g.wanted) return;
  const run_params& r = g.run;
  const int k = s & 1;
  const bool add = s >= g.skipped;
  const float scale = g.input_scale;
  for (int c = 0; c < r.channels; ++c) {
    const auto* x = static_cast<const int32_t*>(g.in_ptr[2 * k + c]);
    uint16_t* acc = g.memory.get() + r.acc[c];
    response_filter& f = g.filter[c];
    const int m = f.order;
    if (m > 0) {
      float* z = f.z.data();
      const float* a = f.a.data();
      const float* b = f.b.data();
      for (uint32_t i = 0; i < r.n; ++i) {
        const float xi = float(x[i]);
        const float y = b[0] * xi + z[0];
        for (int j = 0; j < m; ++j) z[j] = b[j + 1] * xi + z[j + 1] - a[j + 1] * y;
        if (add) {
          uint16_t* w = acc + 2 * size_t(i);
          store32(w, int32_t(uint32_t(load32(w)) + uint32_t(dsp_trunc32(scale * y))));
        }
      }
    } else if (add) {
      // |scale * x| <= 2^31 / 256: no saturation needed without a filter.
      for (uint32_t i = 0; i < r.n; ++i) {
        uint16_t* w = acc + 2 * size_t(i);
        store32(w, int32_t(uint32_t(load32(w)) + uint32_t(int32_t(scale * float(x[i])))));
      }
    }
  }
  if (add) {
    ++g.accumulated;
    ++g.new_sweeps;
    if (r.block > 0 && ++g.blocks.in_block >= r.block) hand_out_block();
  }
}

void release_run() {
  g.xfer.reset();
  std::fill(std::begin(g.in_ptr), std::end(g.in_ptr), nullptr);
  std::fill(std::begin(g.out_ptr), std::end(g.out_ptr), nullptr);
  g.running = false;
}

// The run is over (or the device failed): close the device, free the
// transfer buffers.  The engine stays on until dsp_run(1).
void finish_run() {
  g.wanted = g.accumulated;
  io_stop(g.device);
  io_close(g.device);
  release_run();
}

int open_device(double rate) {
  const int32_t fmt[2] = {IO_FMT_INT32, 0};
  int rc = io_set_fmt(g.device, fmt);
  if (rc == 0) rc = io_open_offset(g.device, rate, 2, 2, g.in_offset, g.out_offset);
  return rc;
}

int select_device(const char* text) {
  if (!text || !*text) text = "CardDeluxe Analog";
  const int count = dev_count();
  const long value = std::strtol(text, nullptr, 10);
  int dev;
  if (value <= 0)
    dev = dev_find_by_name(text);
  else
    dev = value - 1 < count ? int(value - 1) : -1;
  if (dev <= 0 || dev >= count) dev = dev_find(IO_TYPE_ASIO);
  if (dev <= 0) dev = dev_find(IO_TYPE_ANY);
  return dev;
}

}  // namespace

const char* dsp_error_text(int code) {
  switch (code) {
    case DSP_OK: return "no errors";
    case 1: return "no sound device, or no samples or sweeps to run";
    case DSP_NO_MEMORY: return "can't allocate memory";
    case DSP_OPEN_FAILED: return "can't open I/O device";
    case DSP_XFER_FAILED: return "error in set_xfer";
    case DSP_BAD_LAYOUT: return "buffers outside engine memory or overlapping";
    case DSP_START_FAILED: return "can't start I/O device";
    case DSP_BAD_ADDRESS: return "address outside engine memory";
    case DSP_BAD_ARGUMENT: return "argument out of range";
    case DSP_DEVICE_STOPPED: return "the sound device stopped delivering";
    default: return "unknown error code";
  }
}

dsp_report dsp_last_report() { return g.report; }

// [SECTION] Set-up ------------------------------------------------------------------

int dsp_set_mode(int mode) {
  if (mode != DSP_MODE_16BIT && mode != DSP_MODE_32BIT) return DSP_BAD_ARGUMENT;
  g.mode = mode;
  return dev_count() > 0 ? DSP_OK : DSP_NO_DEVICE;
}

int dsp_mode() { return g.mode; }

int dsp_set_memory_map(int type) {
  if (type >= 1 && type <= 4) g.map = MAPS[type - 1];
  return g.map.type;
}

dsp_map dsp_memory_map() { return g.map; }

int dsp_init(const char* device_text) {
  if (g.on) dsp_run(1);
  if (dev_count() <= 0) return DSP_NO_DEVICE;
  const int dev = select_device(device_text);
  if (!g.memory) {
    g.memory = heap_zeroed<uint16_t>(g.map.length);
    if (!g.memory) return DSP_NO_MEMORY;
    g.memory_words = g.map.length;
  }
  if (dev != g.device) {
    if (g.device >= 0) io_close(g.device);
    g.device = dev;
    g.rate = 0;
  }
  g.gain[0] = g.gain[1] = 1.0f;
  return DSP_OK;
}

void dsp_set_channel_offsets(int in_offset, int out_offset) {
  g.in_offset = std::max(in_offset, 0);
  g.out_offset = std::max(out_offset, 0);
}

int dsp_reopen_rate(double rate, double* actual) {
  if (!std::isfinite(rate) || rate < 0) rate = 0;
  rate = std::min(rate, 1e7);
  if (g.on) dsp_run(1);
  io_close(g.device);
  if (io_open_offset(g.device, rate, 2, 2, g.in_offset, g.out_offset) == 0)
    g.rate = dev_rate(g.device);
  else
    g.rate = 0;
  if (actual) *actual = g.rate;
  return g.rate > 0 ? DSP_OK : DSP_OPEN_FAILED;
}

int dsp_set_rate(double rate) {
  if (!std::isfinite(rate) || rate < 0) rate = 0;
  rate = std::min(rate, 1e7);
  if (int64_t(rate) != int64_t(g.rate)) dsp_reopen_rate(rate, nullptr);
  return int(g.rate);
}

double dsp_rate() { return g.rate; }

// [SECTION] Memory access ---------------------------------------------------------

int dsp_write(uint32_t address, size_t count, const uint16_t* src) {
  const int64_t idx = mem_index(address, count);
  if (idx < 0 || (count > 0 && !src)) return DSP_BAD_ADDRESS;
  std::copy_n(src, count, g.memory.get() + idx);
  if (count > 0 && address <= g.map.control && g.map.control < address + uint64_t(count))
    read_control_block();
  if (address == g.block[DSP_CB_STIM_A]) g.gain[0] = 1.0f;
  if (address == g.block[DSP_CB_STIM_B]) g.gain[1] = 1.0f;
  return DSP_OK;
}

int dsp_write32(uint32_t address, size_t count, const int32_t* src) {
  if (count > SIZE_MAX / 2) return DSP_BAD_ADDRESS;
  const int64_t idx = mem_index(address, 2 * uint64_t(count));
  if (idx < 0 || (count > 0 && !src)) return DSP_BAD_ADDRESS;
  uint16_t* w = g.memory.get() + idx;
  for (size_t i = 0; i < count; ++i) store32(w + 2 * i, src[i]);
  if (count > 0 && address <= g.map.control && g.map.control < address + 2 * uint64_t(count))
    read_control_block();
  if (address == g.block[DSP_CB_STIM_A]) g.gain[0] = 1.0f;
  if (address == g.block[DSP_CB_STIM_B]) g.gain[1] = 1.0f;
  return DSP_OK;
}

int dsp_read(uint32_t address, size_t count, uint16_t* dst) {
  const int64_t idx = mem_index(address, count);
  if (idx < 0 || (count > 0 && !dst)) return DSP_BAD_ADDRESS;
  std::copy_n(g.memory.get() + idx, count, dst);
  return DSP_OK;
}

int dsp_read32(uint32_t address, size_t count, int32_t* dst) {
  if (count > SIZE_MAX / 2) return DSP_BAD_ADDRESS;
  const int64_t idx = mem_index(address, 2 * uint64_t(count));
  if (idx < 0 || (count > 0 && !dst)) return DSP_BAD_ADDRESS;
  const uint16_t* w = g.memory.get() + idx;
  for (size_t i = 0; i < count; ++i) dst[i] = load32(w + 2 * i);
  return DSP_OK;
}

// [SECTION] Gains, attenuation, filters ---------------------------------------------

int dsp_set_gain(int channel, float gain) {
  if (channel != 0 && channel != 1) return DSP_BAD_ARGUMENT;
  // A NaN gain is taken as the smallest one.
  g.gain[channel] = gain >= 1e-9f ? std::min(gain, 1.0f) : 1e-9f;
  return DSP_OK;
}

float dsp_get_gain(int channel) { return channel == 0 || channel == 1 ? g.gain[channel] : 0.0f; }

float dsp_gain() { return 1.0f; }

void dsp_set_attenuation(double db) {
  db = std::isfinite(db) ? std::clamp(db, 0.0, 120.0) : 0.0;
  g.input_scale = float(std::pow(10.0, -db / 20.0) / 256.0);
}

int dsp_set_filters(const float* const a[2], const float* const b[2], const int order[2]) {
  if (!order) return DSP_BAD_ARGUMENT;
  for (int c = 0; c < 2; ++c) {
    if (order[c] < 0 || order[c] > DSP_MAX_FILTER_ORDER) return DSP_BAD_ARGUMENT;
    if (order[c] > 0 && (!a || !b || !a[c] || !b[c])) return DSP_BAD_ARGUMENT;
  }
  for (int c = 0; c < 2; ++c) {
    response_filter& f = g.filter[c];
    f = response_filter{};
    f.order = order[c];
    if (f.order > 0) {
      std::copy_n(a[c], f.order + 1, f.a.begin());
      std::copy_n(b[c], f.order + 1, f.b.begin());
    }
  }
  return DSP_OK;
}

// [SECTION] Start, poll, stop -----------------------------------------------------

namespace {

int fail_start(int code, int library_code) {
  if (code >= DSP_NO_MEMORY) set_report(code, library_code);
  release_run();
  release_blocks();
  g.on = false;
  return code;
}

int start_engine() {
  // A failed start must not leave the last run's count for dsp_poll.
  g.new_sweeps = 0;
  read_control_block();
  const uint32_t n = g.block[DSP_CB_NPTS];
  const int32_t wanted = g.block[DSP_CB_SWEEPS];
  if (n < 1 || wanted < 1) return fail_start(DSP_EMPTY_BLOCK, 0);

  // Where the buffers lie; refuse any that leave the memory, and an
  // accumulator that would overwrite a stimulus or the control block.
  run_params r;
  r.mode = g.mode;
  r.n = n;
  r.channels = g.block[DSP_CB_RESP_CHANNELS] == 2 ? 2 : 1;
  const uint64_t stim_words = uint64_t(n) * (r.mode == DSP_MODE_32BIT ? 2 : 1);
  const uint64_t acc_words = uint64_t(n) * 2 * r.channels;
  const int64_t ia = mem_index(g.block[DSP_CB_STIM_A], stim_words);
  const int64_t ib = mem_index(g.block[DSP_CB_STIM_B], stim_words);
  const int64_t ir = mem_index(g.block[DSP_CB_RESPONSE], acc_words);
  const int64_t ic = mem_index(g.map.control, DSP_CONTROL_WORDS);
  if (ia < 0 || ib < 0 || ir < 0) return fail_start(DSP_BAD_LAYOUT, 0);
  if (overlaps(ir, acc_words, ia, stim_words) || overlaps(ir, acc_words, ib, stim_words) ||
      (ic >= 0 && overlaps(ir, acc_words, ic, DSP_CONTROL_WORDS)))
    return fail_start(DSP_BAD_LAYOUT, 0);
  r.stim_a = size_t(ia);
  r.stim_b = size_t(ib);
  r.acc[0] = size_t(ir);
  r.acc[1] = size_t(ir) + 2 * size_t(n);
  std::fill_n(g.memory.get() + ir, acc_words, 0);

  g.xfer = heap_zeroed<int32_t>(8 * size_t(n));
  if (!g.xfer) return fail_start(DSP_NO_MEMORY, 0);
  release_blocks();
  r.block = g.block_sweeps;
  if (r.block > 0) {
    g.blocks.values = size_t(n) * size_t(r.channels);
    g.blocks.data = heap_zeroed<int32_t>(DSP_BLOCK_QUEUE * g.blocks.values);
    if (!g.blocks.data) return fail_start(DSP_NO_MEMORY, 0);
  }
  for (int i = 0; i < 4; ++i) {
    g.in_ptr[i] = g.xfer.get() + size_t(i) * n;
    g.out_ptr[i] = g.xfer.get() + size_t(4 + i) * n;
  }

  r.ramp = std::min<int32_t>(g.block[DSP_CB_RAMP], int32_t(n) - 1);
  const int32_t skip = g.block[DSP_CB_SKIP];
  if (r.ramp > 0) {
    g.skipped = skip + 1;
    g.stim_end = skip + wanted + 2;
  } else {
    g.skipped = skip;
    g.stim_end = skip + wanted;
  }
  g.end_request = false;
  g.run = r;

  int rc = open_device(g.rate);
  if (rc != 0) return fail_start(DSP_OPEN_FAILED, rc);
  g.rate = dev_rate(g.device);

  g.output_scale = r.mode == DSP_MODE_32BIT ? 1.0f : 65537.0f;  // (2^32-1)/(2^16-1)
  rc = set_xfer(g.device, on_input, on_output, nullptr);
  if (rc != 0) {
    io_close(g.device);
    return fail_start(DSP_XFER_FAILED, rc);
  }

  g.seg_size[0] = g.seg_size[1] = int32_t(n);
  g.wanted = wanted;
  g.accumulated = 0;
  g.new_sweeps = 0;
  g.on = g.running = true;
  rc = io_prepare(g.device, g.in_ptr, g.out_ptr, g.seg_size, 2, 0);
  if (rc == 0) rc = io_start(g.device);
  if (rc != 0) {
    io_close(g.device);
    return fail_start(DSP_START_FAILED, rc);
  }
  g.report = dsp_report{};
  return 0;
}

}  // namespace

int dsp_run(int stop) {
  if (stop) {
    if (!g.on) return 0;
    if (g.running) {
      io_stop(g.device);
      io_close(g.device);
    }
    release_run();
    release_blocks();
    g.on = false;
    return 1;
  }
  if (g.on) return 1;
  return start_engine();
}

int32_t dsp_poll() {
  if (g.running) {
    const int32_t done = io_segments_done(g.device);
    if (done < 0) {
      // The device failed during the run (its backend gave up on it): the
      // sums are short, so the engine goes off with a report, as after a
      // refused start; no sweeps are left to wait for.
      finish_run();
      release_blocks();
      g.on = false;
      set_report(DSP_DEVICE_STOPPED, 0);
    } else if (done > g.stim_end) {
      finish_run();
    }
  }
  return g.new_sweeps;
}

int32_t dsp_sweeps_left(int32_t* left) {
  const int32_t v = g.wanted - g.accumulated;
  if (left) *left = v;
  g.new_sweeps = 0;
  return v;
}

void dsp_set_sweeps(int32_t k) {
  k = std::clamp<int32_t>(k, 0, 1 << 24);
  g.wanted = k;
  g.stim_end = g.skipped + k + (g.run.ramp > 0 ? 1 : 0);
}

int32_t dsp_clear() {
  if (g.on && g.memory) {
    std::fill_n(g.memory.get() + g.run.acc[0], 2 * size_t(g.run.n) * g.run.channels, 0);
    g.blocks.in_block = 0;
  }
  return dsp_poll();
}

int32_t dsp_end_stimulus() {
  if (g.running) g.end_request = true;
  return dsp_poll();
}

int dsp_is_on() { return g.on; }
int dsp_is_running() { return g.running; }
int32_t dsp_sweeps_accumulated() { return g.accumulated; }

void dsp_set_block_sweeps(int32_t k) { g.block_sweeps = std::clamp<int32_t>(k, 0, 1 << 24); }

int32_t dsp_block_sweeps() { return g.block_sweeps; }

int dsp_take_block(int32_t* dst, size_t count) {
  block_queue& q = g.blocks;
  if (q.count == 0) return 0;
  if (!dst || count != q.values) return DSP_BAD_ARGUMENT;
  std::copy_n(q.data.get() + size_t(q.head) * q.values, q.values, dst);
  q.head = (q.head + 1) % DSP_BLOCK_QUEUE;
  --q.count;
  return 1;
}

int32_t dsp_blocks_waiting() { return g.blocks.count; }

int32_t dsp_blocks_dropped() { return g.blocks.dropped; }

// [SECTION] Device information ------------------------------------------------------

const char* dsp_version() { return io_version(); }

int dsp_device() { return g.device; }

int dsp_device_count() { return dev_count(); }

int dsp_list_name(int k, char* buf, size_t len) {
  if (!buf || len == 0) return 1;
  buf[0] = '\0';
  if (k < 0 || k >= dev_count()) return 1;
  return dev_name(k, buf, len) == 0 ? 0 : 1;
}

int dsp_device_name(char* buf, size_t len) {
  // Names are kept to 80 characters.
  return dsp_list_name(g.device, buf, std::min<size_t>(len, 81));
}

int dsp_get_fullscale(float da[2], float ad[2]) {
  double da8[IO_MAX_CHANNELS] = {}, ad8[IO_MAX_CHANNELS] = {};
  const int rc = g.device >= 0 ? dev_get_fullscale(g.device, da8, ad8) : 1;
  for (int c = 0; c < 2; ++c) {
    da[c] = rc == 0 ? float(da8[c]) : 0.0f;
    ad[c] = rc == 0 ? float(ad8[c]) : 0.0f;
  }
  return rc == 0 ? 0 : 1;
}

int32_t dsp_nearest_rate(double rate) {
  if (g.device < 0) return 0;
  return dev_nearest_rate(g.device, rate);
}
