// Sound-card library core: backend registration, the device list, card
// information per device, and streaming (open, prepare, the transfer step,
// polling, stop, close).
//
// [SECTION] Library state
// [SECTION] Registration and the device list
// [SECTION] Device list and card information
// [SECTION] Format and open
// [SECTION] Transfer step and polling
// [SECTION] Prepare, start, stop, close
// [SECTION] Other operations
#include <sched.h>
#include <strings.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "soundlib/cardtype.h"
#include "soundlib/convert.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"

// Streams audio through registered backends by keeping a ring of nseg segments filled ahead of the
// device. Backends must register before anything builds the device list; after that a device goes
// through open, format, prepare, start, polling, stop and close. Preparing picks either direct use
// of the caller's buffers or a converter with its own device buffers, then fills the ring. Nothing
// here runs in the background: each poll collects finished input and queues new output, so the
// caller must poll often enough to stay ahead. One library object holds the backends, the device
// slots and the open records, and no function takes a lock, so calls must be serialised by the
// caller.
const int32_t io_std_rates[IO_NRATES] = {
    4000,  5512,  6000,  8000,  8269,  10000,  11025,  12000,  16000,
    16538, 20000, 22050, 24000, 25000, 32000,  33075,  44100,  48000,
    50000, 64000, 88200, 96000, 100000, 128000, 176400, 192000, 200000};

// [SECTION] Library state ------------------------------------------------------

namespace {

// The device buffers come from calloc, so they must go back through free and not delete.
struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using buffer_ptr = std::unique_ptr<void, free_deleter>;

// Caller format record of one device (io_set_fmt, dev_set_scale).  Survives
// open and close.  All zero until set.
struct fmt_record {
  int32_t code = 0;        // IO_FMT_*
  // Handed unchanged to io_conv_index. Zero is also the mark by which io_prepare recognises that
  // no format was ever set.
  int32_t type = 0;        // 1 int16, 2 int32, 3 float, 4 double
  int32_t bytes = 0;
  int32_t interleave = 0;
  double in_scale = 0.0;
  double out_scale = 0.0;
};

struct device_slot {
  // Stays -1 until build_list assigns it, so backend_of may be used only after in_range has
  // accepted the number.
  int backend = -1;                 // index into lib.backends
  fmt_record fmt;
  std::unique_ptr<io_device> rec;   // open-device record, null when closed
  // Chosen at prepare:
  bool direct = false;              // device works on the caller's buffers
  // Both converters stay null in direct mode, and each stays null when its direction has no caller
  // buffers; the transfer step tests them for that reason.
  io_conv_fn conv_in = nullptr;
  io_conv_fn conv_out = nullptr;
  // These hold raw pointers into dev_in and dev_out of the open record, so those vectors must not
  // be resized while the device is prepared.
  io_conv_args args_in{}, args_out{};
  std::vector<buffer_ptr> owned;    // device buffers made for conversion
  // Kept apart from app_in and app_out in the record, which are set to null for a direction with
  // no channels.
  void* const* given_in = nullptr;  // io_prepare arguments, for io_set_fmt
  void* const* given_out = nullptr;
};

struct backend_entry {
  const io_backend_ops* ops = nullptr;
  int32_t first = 0;   // list number of its first device
  int32_t count = 0;   // devices it contributes to the list
};

struct library {
  std::array<backend_entry, IO_MAX_BACKENDS> backends{};
  int nbackends = 0;
  bool built = false;
  int ndev = 0;
  std::array<device_slot, IO_MAX_DEVICES> dev;
  int32_t device_class = 0;
  intptr_t notify_window = 0;
};

// A function-local static is built on first use, so a backend may register from a static
// initializer in another source file without depending on initialization order.
library& lib() {
  static library l;
  return l;
}

// [SECTION] Registration and the device list ---------------------------------

void build_list() {
  library& L = lib();
  if (L.built) return;
  // Set before the backends are asked for their counts, so a backend that calls back into the list
  // gets an immediate return instead of recursion. It also closes registration.
  L.built = true;
  io_card_load_config(io_card_table());
  L.ndev = 0;
  for (int b = 0; b < L.nbackends; ++b) {
    backend_entry& e = L.backends[static_cast<size_t>(b)];
    e.first = L.ndev;
    e.count = 0;
    // Continues rather than breaks, so that the remaining backends still get a valid first and a
    // count of zero.
    if (L.ndev >= IO_MAX_DEVICES) continue;
    int32_t n = e.ops->count();
    if (n <= 0) continue;
    // Clips to the space left: with 3 free slots, a backend reporting 5 devices contributes its
    // first 3.
    if (n > IO_MAX_DEVICES - L.ndev) n = IO_MAX_DEVICES - L.ndev;
    e.count = n;
    for (int32_t i = 0; i < n; ++i) L.dev[static_cast<size_t>(L.ndev++)].backend = b;
  }
}

// The gate for the public calls that take a device number. It builds the list on demand, so any of
// them may be the first call made; slot, backend_of and record do no checking and rely on it.
bool in_range(int dev) {
  build_list();
  return dev >= 0 && dev < lib().ndev;
}

device_slot& slot(int dev) { return lib().dev[static_cast<size_t>(dev)]; }

const backend_entry& backend_of(int dev) {
  return lib().backends[static_cast<size_t>(slot(dev).backend)];
}

io_device* record(int dev) { return slot(dev).rec.get(); }

std::string device_name(int dev) {
  const backend_entry& e = backend_of(dev);
  char buf[256] = {};
  // Backends number their own devices from zero, hence the subtraction. The name hook is optional;
  // without it the device has an empty name.
  if (e.ops->name) e.ops->name(dev - e.first, buf, sizeof buf);
  buf[sizeof buf - 1] = '\0';
  return buf;
}

}  // namespace

int io_register_backend(const io_backend_ops* ops) {
  library& L = lib();
  // Only these hooks are mandatory. name, select and set_latency may be null and are tested where
  // they are used.
  if (!ops || !ops->count || !ops->open || !ops->prepare || !ops->start || !ops->queue ||
      !ops->done || !ops->stop || !ops->close)
    return 1;
  // A late backend would have no list numbers, so it is refused with the same code as a duplicate.
  if (L.built) return 3;
  for (int b = 0; b < L.nbackends; ++b)
    if (L.backends[static_cast<size_t>(b)].ops == ops) return 3;
  if (L.nbackends >= IO_MAX_BACKENDS) return 2;
  // Only the pointer is kept, so the ops table must outlive every use of the library.
  L.backends[static_cast<size_t>(L.nbackends++)].ops = ops;
  return 0;
}

int32_t io_device_class() { return lib().device_class; }

intptr_t io_notify_window() { return lib().notify_window; }

void io_set_notify_window(intptr_t window) { lib().notify_window = window; }

// [SECTION] Device list and card information ---------------------------------

int dev_count() {
  build_list();
  return lib().ndev;
}

int dev_name(int dev, char* buf, size_t len) {
  if (!in_range(dev)) return 1;
  if (!buf || len == 0) return 0;
  const std::string name = device_name(dev);
  // One byte is held back for the terminator: a 10-character name in an 8-byte buffer is cut to 7
  // characters.
  const size_t n = name.size() < len - 1 ? name.size() : len - 1;
  std::memcpy(buf, name.data(), n);
  buf[n] = '\0';
  return 0;
}

// Looks through backends of the wanted type for a device whose name starts with a card-table name
// of at least 24 bits, ignoring case, and returns the first such device. Failing that, it returns
// the choice of the last matching backend whose select hook gave a valid number, or else device 0.
// The result is -1 only when the list is empty.
int dev_find(int32_t type) {
  build_list();
  library& L = lib();
  // Stored before the empty-list test, so io_device_class reports the request even when no device
  // is found.
  L.device_class = type;
  if (L.ndev == 0) return -1;
  // The class flag shares the low byte; it is not part of the wanted type.
  const int32_t want = type & 0xFF & ~IO_CLASS_INPUT;
  const io_card_table_t& cards = io_card_table();
  int fallback = 0;
  for (int b = 0; b < L.nbackends; ++b) {
    const backend_entry& e = L.backends[static_cast<size_t>(b)];
    if (e.ops->type != want && want != IO_TYPE_ANY) continue;
    for (int32_t i = 0; i < e.count; ++i) {
      const std::string name = device_name(e.first + i);
      for (const io_card_type& row : cards) {
        // A row with zero bits ends the table.
        if (row.bits == 0) break;
        const size_t n = strnlen(row.name, IO_CARD_NAME);
        // A nameless row would match every device; it is skipped.
        if (row.bits >= 24 && n > 0 && strncasecmp(name.c_str(), row.name, n) == 0)
          return e.first + i;
      }
    }
    if (e.ops->select) {
      // The hook receives the full type, class flag included, and answers with its own local
      // number. An answer outside its clipped count is ignored.
      const int32_t local = e.ops->select(type);
      if (local >= 0 && local < e.count) fallback = e.first + local;
    }
  }
  return fallback;
}

// Case-insensitive substring search; the lowest matching device number wins. Null or empty text
// selects device 0 without looking at the list.
int dev_find_by_name(const char* text) {
  if (!text || !*text) return 0;
  build_list();
  const size_t tn = std::strlen(text);
  for (int dev = 0; dev < lib().ndev; ++dev) {
    const std::string name = device_name(dev);
    for (size_t pos = 0; pos + tn <= name.size(); ++pos)
      if (strncasecmp(name.c_str() + pos, text, tn) == 0) return dev;
  }
  return -1;
}

int dev_card_type(int dev) {
  if (!in_range(dev)) return -1;
  return io_card_match(io_card_table(), device_name(dev).c_str());
}

int dev_get_cardinfo(int dev, io_card_type* out) {
  const int row = dev_card_type(dev);
  if (row < 0) return -1;
  if (out) *out = io_card_table()[static_cast<size_t>(row)];
  return row;
}

int dev_get_fullscale(int dev, double da_volts[IO_MAX_CHANNELS], double ad_volts[IO_MAX_CHANNELS]) {
  const int row = dev_card_type(dev);
  if (row < 0) return 1;
  const io_card_type& r = io_card_table()[static_cast<size_t>(row)];
  if (da_volts) std::memcpy(da_volts, r.da_fullscale, sizeof r.da_fullscale);
  if (ad_volts) std::memcpy(ad_volts, r.ad_fullscale, sizeof r.ad_fullscale);
  return 0;
}

// Changes the shared card-table row, so every device that matches the same row is affected. A
// device already open keeps the values that io_open_offset copied into its record.
int dev_set_fullscale(int dev, const double da_volts[IO_MAX_CHANNELS],
                      const double ad_volts[IO_MAX_CHANNELS]) {
  const int row = dev_card_type(dev);
  if (row < 0) return 1;
  io_card_type& r = io_card_table()[static_cast<size_t>(row)];
  if (da_volts) std::memcpy(r.da_fullscale, da_volts, sizeof r.da_fullscale);
  if (ad_volts) std::memcpy(r.ad_fullscale, ad_volts, sizeof r.ad_fullscale);
  return 0;
}

int32_t dev_rates(int dev) {
  if (!in_range(dev)) return 0;
  const io_device* d = record(dev);
  return d ? d->rates : 0;
}

// Bit i of the mask permits io_std_rates[i], so the table order is part of the interface; 44100 is
// entry 16, bit value 65536. A zero mask permits all rates. A zero, negative or NaN rate wins no
// comparison and gives 44100.
int32_t io_nearest_rate_in_mask(int32_t mask, double rate) {
  if (mask == 0) mask = IO_ALL_RATES;
  double best = 44100.0;
  double dist = std::fabs(std::log10(rate / best));
  for (int i = 0; i < IO_NRATES; ++i) {
    if (!(mask & (1 << i))) continue;
    // Distance is measured as a ratio, not in hertz. With all rates allowed, 9100 gives 10000
    // (ratio 1.099) rather than 8269 (ratio 1.101), although 8269 is fewer hertz away.
    const double d = std::fabs(std::log10(rate / io_std_rates[i]));
    if (d < dist) {
      dist = d;
      best = io_std_rates[i];
    }
  }
  return static_cast<int32_t>(best);
}

int32_t dev_nearest_rate(int dev, double rate) {
  if (!in_range(dev)) return 0;
  const io_device* d = record(dev);
  // A closed device has no rate mask; passing 0 searches all standard rates.
  return io_nearest_rate_in_mask(d ? d->rates : 0, rate);
}

double dev_rate(int dev) {
  if (!in_range(dev)) return 0.0;
  const io_device* d = record(dev);
  return d ? d->rate : 0.0;
}

int dev_get_scale(int dev, double* in_scale, double* out_scale) {
  if (!in_range(dev)) return 1;
  const fmt_record& f = slot(dev).fmt;
  if (in_scale) *in_scale = f.in_scale;
  if (out_scale) *out_scale = f.out_scale;
  return 0;
}

// Takes effect without preparing again, because the transfer step copies the scale into the
// converter arguments for each segment.
int dev_set_scale(int dev, double in_scale, double out_scale) {
  if (!in_range(dev)) return 1;
  fmt_record& f = slot(dev).fmt;
  f.in_scale = in_scale;
  f.out_scale = out_scale;
  return 0;
}

// [SECTION] Format and open ------------------------------------------------------

int io_set_fmt(int dev, const int32_t format[2]) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  if (!format) {
    io_stop(dev);
    return IO_ERR_FMT_NULL;
  }
  int32_t type = 0, bytes = 0;
  switch (format[0]) {
    case IO_FMT_INT16: type = 1; bytes = 2; break;
    case IO_FMT_INT32: type = 2; bytes = 4; break;
    case IO_FMT_FLOAT32: type = 3; bytes = 4; break;
    case IO_FMT_FLOAT64: type = 4; bytes = 8; break;
    default:
      io_stop(dev);
      return IO_ERR_FMT_BYTES;
  }
  if (format[1] != 0 && format[1] != 1) {
    io_stop(dev);
    return IO_ERR_FMT_INTERLEAVE;
  }
  device_slot& s = slot(dev);
  // Setting the same format again must not disturb a running stream, so it returns before anything
  // is prepared anew.
  if (s.fmt.code == format[0] && s.fmt.interleave == format[1]) return IO_OK;
  s.fmt.code = format[0];
  s.fmt.type = type;
  s.fmt.bytes = bytes;
  s.fmt.interleave = format[1];
  io_device* d = s.rec.get();
  if (d && d->prepared) {
    // Prepared again from the start for the new layout; left paused.
    if (io_prepare(dev, s.given_in, s.given_out, d->seg_size, d->nseg, d->seg_total) != IO_OK) {
      io_stop(dev);
      return IO_ERR_FMT_CONVERSION;
    }
  }
  return IO_OK;
}

// Replaces any open record with a new one and hands it to the backend. A device that was open is
// closed first, even if the new arguments are then rejected.
int io_open_offset(int dev, double rate, int32_t nin, int32_t nout, int32_t in_offset,
                   int32_t out_offset) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  if (slot(dev).rec) io_close(dev);
  const backend_entry& e = backend_of(dev);
  // Channel masks are 32 bits wide.
  if (nin < 0 || nout < 0 || in_offset < 0 || out_offset < 0 || nin > 32 - in_offset ||
      nout > 32 - out_offset || nin + nout == 0)
    return e.ops->open_error;

  auto d = std::make_unique<io_device>();
  // Rates of 1000 or less, and NaN, are replaced by 44100.
  d->requested_rate = rate > 1000.0 ? rate : 44100.0;
  d->nin = nin;
  d->nout = nout;
  d->in_offset = in_offset;
  d->out_offset = out_offset;
  // Two channels at offset 2 give (4 - 1) << 2 = 12, that is bits 2 and 3. The 64-bit shift keeps
  // a count of 32 defined.
  d->in_mask = static_cast<int32_t>(((uint64_t(1) << nin) - 1) << in_offset);
  d->out_mask = static_cast<int32_t>(((uint64_t(1) << nout) - 1) << out_offset);
  // The device counts start equal to the caller's; io_prepare compares the two and selects a
  // remapping converter if they differ.
  d->nin_dev = nin;
  d->nout_dev = nout;
  d->in_mask_dev = d->in_mask;
  d->out_mask_dev = d->out_mask;
  d->index = dev;
  d->local = dev - e.first;
  io_card_table_t& cards = io_card_table();
  const io_card_type& card = cards[static_cast<size_t>(io_card_match(cards, device_name(dev).c_str()))];
  d->bits = card.bits;
  d->left = card.left;
  d->nbps = card.nbps;
  std::memcpy(d->ad_fullscale, card.ad_fullscale, sizeof d->ad_fullscale);
  std::memcpy(d->da_fullscale, card.da_fullscale, sizeof d->da_fullscale);
  d->opened = 1;

  device_slot& s = slot(dev);
  s.rec = std::move(d);
  const int r = e.ops->open(s.rec.get());
  if (r != 0) {
    s.rec.reset();
    // The backend's own code is passed on only within the known range of open errors; any other
    // failure becomes its general open_error. The record is dropped without calling the backend's
    // close.
    return r >= IO_ERR_OPEN_MM_FIRST && r <= IO_ERR_OPEN_OSX ? r : e.ops->open_error;
  }
  return IO_OK;
}

int io_open(int dev, double rate, int32_t nin, int32_t nout) {
  return io_open_offset(dev, rate, nin, nout, 0, 0);
}

int io_open_output(int dev, double rate, int32_t nout) {
  return io_open_offset(dev, rate, 0, nout, 0, 0);
}

int set_xfer(int dev, io_xfer_fn on_input, io_xfer_fn on_output, void* user) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  io_device* d = record(dev);
  if (!d) return IO_ERR_NOT_OPEN;
  d->on_input = on_input;
  d->on_output = on_output;
  d->xfer_user = user;
  return IO_OK;
}

// [SECTION] Transfer step and polling ------------------------------------------

namespace {

// A seg_total of zero means an endless stream, for which this is never true.
bool total_reached(const io_device* d, int32_t seg) { return d->seg_total > 0 && seg >= d->seg_total; }

// Zeros the device output of slot k when the device plays the caller's own
// buffers and the segment must be silent.
void zero_direct_output(io_device* d, int32_t k) {
  // All-zero bytes are silence for signed integer samples, so one memset serves both device
  // widths. This overwrites the caller's own buffer.
  const size_t n = static_cast<size_t>(d->seg_size[k]) * static_cast<size_t>(d->dev_bytes);
  if (d->dev_interleaved) {
    if (d->dev_out[static_cast<size_t>(k)])
      std::memset(d->dev_out[static_cast<size_t>(k)], 0, n * static_cast<size_t>(d->nout_dev));
  } else {
    for (int32_t c = 0; c < d->nout_dev; ++c) {
      void* p = d->dev_out[static_cast<size_t>(k) * d->nout_dev + c];
      if (p) std::memset(p, 0, n);
    }
  }
}

// Converts (and, unless silent, asks the caller for) the output of segment
// number q into slot q % nseg.
void fill_output(device_slot& s, io_device* d, int32_t q) {
  const int32_t k = q % d->nseg;
  // Segments past the total play as silence, and the caller's output callback is not called for
  // them.
  const bool silent = total_reached(d, q) || !d->app_out;
  if (!silent && d->on_output) d->on_output(d->xfer_user, q);
  // With neither a converter nor direct mode there is no caller output, and the device buffers
  // keep the zeros they were allocated with.
  if (s.conv_out) {
    s.args_out.scale = s.fmt.out_scale;
    s.conv_out(s.args_out, k, silent);
  } else if (s.direct && silent && !d->dev_out.empty()) {
    zero_direct_output(d, k);
  }
}

// One transfer step: with `completed`, the input of segment seg_done is
// delivered; then segments are queued until nseg are ahead.  False when the
// backend refused a segment.
bool transfer(int dev, bool completed) {
  device_slot& s = slot(dev);
  io_device* d = s.rec.get();
  if (completed) {
    const int32_t seg = d->seg_done;
    if (!total_reached(d, seg) && d->app_in) {
      if (s.conv_in) {
        s.args_in.scale = s.fmt.in_scale;
        // Conversion comes before the callback, so the callback finds the finished samples in the
        // caller's buffer.
        s.conv_in(s.args_in, seg % d->nseg, false);
      }
      if (d->on_input) d->on_input(d->xfer_user, seg);
    }
    d->seg_done = seg + 1;
  }
  // Once the total is complete, segments are still filled and counted but no longer handed to the
  // backend. With a total of 10 and nseg = 4, segments 10 to 12 are queued as silence, while 13 is
  // only filled.
  const bool handing = !total_reached(d, d->seg_done);
  const io_backend_ops* ops = backend_of(dev).ops;
  while (d->seg_queued - d->seg_done < d->nseg) {
    const int32_t q = d->seg_queued;
    fill_output(s, d, q);
    d->seg_queued = q + 1;
    if (handing && ops->queue(d, q % d->nseg) < 0) return false;
  }
  return true;
}

}  // namespace

// Polls the slots in ring order and runs a transfer step for each finished one. Returns the number
// of segments done since preparing, -1 when not running or when the backend refuses a segment, and
// -2 for a bad device number.
int32_t io_segments_done(int dev) {
  if (!in_range(dev)) return -2;
  io_device* d = record(dev);
  if (!d || !d->running) return -1;
  const io_backend_ops* ops = backend_of(dev).ops;
  int32_t yes = 0;
  // The limit of nseg steps keeps one poll from looping endlessly on a fast device.
  while (yes < d->nseg && !total_reached(d, d->seg_done)) {
    if (ops->done(d, d->seg_done % d->nseg) <= 0) break;
    ++yes;
    if (!transfer(dev, true)) {
      io_stop(dev);
      return -1;
    }
  }
  // Every slot was found finished in a single poll, so the device had used up all that was queued
  // ahead; this counts as one overrun.
  if (yes == d->nseg) ++d->overruns;
  return d->seg_done;
}

// Waits for progress beyond what its own first poll finds. A stop or failure during the wait also
// changes the result, to -1, and ends it; a timeout returns the unchanged count.
int32_t io_wait_segment(int dev) {
  const int32_t first = io_segments_done(dev);
  if (first < 0) return first;
  const io_device* d = record(dev);
  if (d->seg_total > 0 && first >= d->seg_total) return first;
  // A device that stops delivering would otherwise hold the caller forever.
  const double sweep_s = d->rate > 0.0 ? d->sweep_len / d->rate : 0.0;
  // Two sweeps plus one second: a sweep of 44100 samples at 44100 per second allows 3 seconds.
  const auto limit = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(2.0 * sweep_s + 1.0);
  for (;;) {
    const int32_t now = io_segments_done(dev);
    if (now != first) return now;
    if (std::chrono::steady_clock::now() > limit) return now;
    sched_yield();
  }
}

// [SECTION] Prepare, start, stop, close ------------------------------------------

namespace {

void release_buffers(device_slot& s, io_device* d) {
  s.owned.clear();
  s.conv_in = s.conv_out = nullptr;
  s.direct = false;
  d->dev_in.clear();
  d->dev_out.clear();
  d->nbuf_in = d->nbuf_out = 0;
}

// True when every pointer the device would use exists.
bool all_present(void* const* app, size_t n) {
  if (!app) return false;
  for (size_t i = 0; i < n; ++i)
    if (!app[i]) return false;
  return true;
}

// Pointers of one direction in the device's layout, for `nc` device channels.
size_t pointer_count(int32_t nseg, int32_t nc, bool interleaved) {
  return interleaved ? static_cast<size_t>(nseg) : static_cast<size_t>(nseg) * static_cast<size_t>(nc);
}

// Allocates zeroed device buffers for one direction.  False when memory is short.
bool make_buffers(device_slot& s, const io_device* d, int32_t nc, std::vector<void*>& out) {
  const bool il = d->dev_interleaved != 0;
  out.assign(pointer_count(d->nseg, nc, il), nullptr);
  for (int32_t k = 0; k < d->nseg; ++k) {
    const size_t samples = static_cast<size_t>(d->seg_size[k]) * (il ? static_cast<size_t>(nc) : 1);
    const int32_t per_seg = il ? 1 : nc;
    for (int32_t c = 0; c < per_seg; ++c) {
      void* p = std::calloc(samples, static_cast<size_t>(d->dev_bytes));
      if (!p) return false;
      s.owned.emplace_back(p);
      out[static_cast<size_t>(k) * static_cast<size_t>(per_seg) + static_cast<size_t>(c)] = p;
    }
  }
  return true;
}

}  // namespace

// Lays out the ring, chooses direct use or conversion, and queues the first nseg segments; the
// device stays paused until io_start. The pointer arrays, the sample buffers and seg_size are used
// in place, so they must stay valid while the device is prepared.
int io_prepare(int dev, void* const* app_in, void* const* app_out, const int32_t* seg_size,
               int32_t nseg, int32_t seg_total) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  device_slot& s = slot(dev);
  io_device* d = s.rec.get();
  if (!d) return IO_ERR_PREP_NOT_OPEN;
  if (!seg_size || nseg < 1) return IO_ERR_PREP_SIZE;
  if (nseg > IO_MAX_NSEG) return IO_ERR_PREP_NSEG;
  if (seg_total < 0 || seg_total > IO_MAX_SEG_TOTAL) return IO_ERR_PREP_SWEEPS;
  // Summed in 64 bits so that the limit check sees the true length instead of a wrapped one.
  int64_t sweep_len = 0;
  for (int32_t k = 0; k < nseg; ++k) {
    if (seg_size[k] < 1) return IO_ERR_PREP_SIZE;
    sweep_len += seg_size[k];
  }
  if (sweep_len > INT32_MAX) return IO_ERR_PREP_SIZE;

  // Comes after the argument checks, so a bad call leaves a running stream alone, and before the
  // record changes, so the backend stops with the old layout still in place.
  io_stop(dev);
  s.given_in = app_in;
  s.given_out = app_out;
  d->nseg = nseg;
  d->seg_total = seg_total;
  d->seg_size = seg_size;
  // Rounds up: 10 segments in sweeps of 4 make (10 + 3) / 4 = 3 sweeps.
  d->nsweep = static_cast<int32_t>((int64_t(seg_total) + nseg - 1) / nseg);
  d->sweep_len = static_cast<int32_t>(sweep_len);
  d->app_in = d->nin > 0 ? app_in : nullptr;
  d->app_out = d->nout > 0 ? app_out : nullptr;

  // Buffers and conversions.
  const fmt_record& f = s.fmt;
  if (f.type == 0) return IO_ERR_PREP_CONVERSION;  // format never set
  const bool dev_il = d->dev_interleaved != 0;
  const bool has_in = d->nin_dev > 0, has_out = d->nout_dev > 0;
  // Direct use is all or nothing: format code, interleaving, channel counts and every pointer must
  // fit in both directions. A single null channel pointer sends both through conversion.
  bool direct = f.code == d->dev_bytes && f.interleave == d->dev_interleaved;
  if (has_in)
    direct = direct && d->nin == d->nin_dev &&
             all_present(d->app_in, pointer_count(nseg, d->nin_dev, dev_il));
  if (has_out)
    direct = direct && d->nout == d->nout_dev &&
             all_present(d->app_out, pointer_count(nseg, d->nout_dev, dev_il));
  if (direct) {
    s.direct = true;
    if (has_in) d->dev_in.assign(d->app_in, d->app_in + pointer_count(nseg, d->nin_dev, dev_il));
    if (has_out) d->dev_out.assign(d->app_out, d->app_out + pointer_count(nseg, d->nout_dev, dev_il));
  } else {
    if ((has_in && !make_buffers(s, d, d->nin_dev, d->dev_in)) ||
        (has_out && !make_buffers(s, d, d->nout_dev, d->dev_out))) {
      release_buffers(s, d);
      return IO_ERR_PREP_SIZE;
    }
    // Without caller buffers the direction still gets device buffers, but no converter; recorded
    // input is then discarded and output stays silent.
    if (has_in && d->app_in) {
      s.conv_in = io_conv_input(
          io_conv_index(d->dev_bytes, f.type, f.interleave, d->dev_interleaved, d->nin != d->nin_dev));
      s.args_in = io_conv_args{d->app_in, d->dev_in.data(), seg_size, d->nin, d->nin_dev, 0.0};
    }
    if (has_out && d->app_out) {
      s.conv_out = io_conv_output(
          io_conv_index(d->dev_bytes, f.type, f.interleave, d->dev_interleaved, d->nout != d->nout_dev));
      s.args_out = io_conv_args{d->app_out, d->dev_out.data(), seg_size, d->nout, d->nout_dev, 0.0};
    }
    if ((has_in && d->app_in && !s.conv_in) || (has_out && d->app_out && !s.conv_out)) {
      release_buffers(s, d);
      return IO_ERR_PREP_CONVERSION;
    }
  }
  d->nbuf_in = static_cast<int32_t>(d->dev_in.size());
  d->nbuf_out = static_cast<int32_t>(d->dev_out.size());

  const io_backend_ops* ops = backend_of(dev).ops;
  if (ops->prepare(d) < 0) {
    // prepared is not yet set, so io_stop would skip the backend; it is told directly, before its
    // buffers are freed.
    ops->stop(d);
    release_buffers(s, d);
    return IO_ERR_PREP_LOW_LEVEL;
  }
  d->seg_done = d->seg_queued = 0;
  // Must precede the first transfer, so that io_stop undoes the backend's work if a segment is
  // refused.
  d->prepared = 1;
  if (!transfer(dev, false)) {
    io_stop(dev);
    return -1;
  }
  return IO_OK;
}

int io_prepare_sweeps(int dev, void* const* app_in, void* const* app_out, const int32_t* seg_size,
                      int32_t nseg, int32_t sweeps) {
  // seg_total = nseg * sweeps; a product beyond the limit is reported as such.
  const int64_t total = int64_t(nseg) * int64_t(sweeps);
  // Out-of-range products become values that io_prepare rejects, instead of wrapping in the
  // narrowing cast. Four segments and 3 sweeps give 12; 0 sweeps give 0, an endless stream.
  const int32_t seg_total =
      total > IO_MAX_SEG_TOTAL ? IO_MAX_SEG_TOTAL + 1 : (total < 0 ? -1 : static_cast<int32_t>(total));
  return io_prepare(dev, app_in, app_out, seg_size, nseg, seg_total);
}

int io_prepare_output(int dev, void* const* app_out, const int32_t* seg_size, int32_t nseg,
                      int32_t sweeps) {
  return io_prepare_sweeps(dev, nullptr, app_out, seg_size, nseg, sweeps);
}

// Starts a prepared, paused device. If the backend refuses, the device stays prepared and the call
// may be repeated; after io_stop it must be prepared again.
int io_start(int dev) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  io_device* d = record(dev);
  if (!d || !d->prepared || d->running) return IO_ERR_START_NOT_PREPARED;
  d->overruns = 0;
  if (backend_of(dev).ops->start(d) != 0) return -1;
  d->running = 1;
  return IO_OK;
}

int io_stop(int dev) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  device_slot& s = slot(dev);
  io_device* d = s.rec.get();
  if (!d) return IO_OK;
  d->running = 0;
  if (d->prepared) {
    // The backend must let go of the buffers before release_buffers frees them.
    backend_of(dev).ops->stop(d);
    release_buffers(s, d);
    d->prepared = 0;
  }
  return IO_OK;
}

int io_close(int dev) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  device_slot& s = slot(dev);
  if (!s.rec) return IO_OK;
  // Stopping first frees the stream while the record still exists; the backend's close then gets a
  // device that is no longer prepared.
  io_stop(dev);
  backend_of(dev).ops->close(s.rec.get());
  s.rec.reset();
  return IO_OK;
}

void io_close_all() {
  build_list();
  for (int dev = 0; dev < lib().ndev; ++dev) io_close(dev);
}

// [SECTION] Other operations ---------------------------------------------------

int32_t io_overrun_count(int dev) {
  if (!in_range(dev)) return -1;
  const io_device* d = record(dev);
  return d ? d->overruns : -2;
}

// Fills queued output again so that changed samples or a new scale are heard sooner. The output
// callback runs a second time for these segments.
int io_refresh_output(int dev) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  device_slot& s = slot(dev);
  io_device* d = s.rec.get();
  if (!d) return IO_ERR_NOT_OPEN;
  if (!d->prepared || d->nseg <= 2) return IO_OK;
  // Leaves out the segment being played and the one after it. With nseg = 4, 5 done and 9 queued,
  // segments 7 and 8 are filled again.
  for (int32_t q = d->seg_done + 2; q < d->seg_queued; ++q) fill_output(s, d, q);
  return IO_OK;
}

int32_t io_set_latency(int dev, int32_t samples) {
  if (!in_range(dev)) return -1;
  io_device* d = record(dev);
  if (!d) return -1;
  const io_backend_ops* ops = backend_of(dev).ops;
  // The hook is optional; a backend without it reports 0, while a closed device gives -1.
  return ops->set_latency ? ops->set_latency(d, samples) : 0;
}

// Reports the device's own sample width and interleaving, not the format given to io_set_fmt. A
// caller that matches both meets the format part of the direct-use test in io_prepare.
int io_get_fmt(int dev, int32_t out[2]) {
  if (!in_range(dev)) return IO_ERR_RANGE;
  const io_device* d = record(dev);
  if (!d) return IO_ERR_NOT_OPEN;
  if (out) {
    out[0] = d->dev_bytes;
    out[1] = d->dev_interleaved;
  }
  return IO_OK;
}

const char* io_version() { return IO_VERSION; }
