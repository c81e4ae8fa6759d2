// The programs' client layer of the acquisition engine.
#include "engine/client.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

engine_client engine;

namespace {

bool wide_stimuli() { return engine.control_block[DSP_CB_FORMAT] == 2; }
// Any value other than 2 counts as one channel, so the result is never 0, the value
// layout_channels has when no layout is in force.
int response_channels() { return engine.control_block[DSP_CB_RESP_CHANNELS] == 2 ? 2 : 1; }

// Grows v to at least n elements and never shrinks it. A failed allocation leaves v as it was and
// is reported as false instead of an exception.
template <class T>
bool try_grow(std::vector<T>& v, size_t n) {
  if (v.size() >= n) return true;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Formats into the fixed engine.message buffer, cutting longer text short. The attribute lets the
// compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) void set_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(engine.message, sizeof engine.message, format, args);
  va_end(args);
}

}  // namespace

int32_t engine_max_samples(uint32_t base, uint32_t control, int response_channels_word,
                           int format_word) {
  // Without this test the unsigned subtractions below could wrap round to huge sample counts.
  if (control <= base || base > 0xFFFF) return 0;
  const uint32_t ws = format_word == 2 ? 2 : 1;
  const uint32_t wr = response_channels_word == 2 ? 4 : 2;
  // Each sample costs ws words in both stimulus buffers and two words per response channel: 32-bit
  // stimuli with two channels take 2 * 2 + 4 = 8 words.
  const uint32_t by_budget = (control - base) / (2 * ws + wr);
  // The response starts 2 * ws * max words after base and must fit a word.
  const uint32_t by_address = (0xFFFF - base) / (2 * ws);
  // n itself is a 16-bit word.
  return int32_t(std::min({by_budget, by_address, uint32_t(0xFFFF)}));
}

namespace {

// Lays the memory out for the response channels of word 10.  The buffers
// only grow (their contents are kept), so a stimulus loaded before the
// change is still there up to the new max_samples.  On failure the previous
// layout stays in force.
int lay_out(const dsp_map& map) {
  const int ch = response_channels();
  const int32_t m = engine_max_samples(map.base, map.control, ch,
                                       engine.control_block[DSP_CB_FORMAT]);
  const size_t n = size_t(m);
  const size_t want_response = n * size_t(ch);
  // All buffers are grown before any layout field is written, so a failure here leaves addresses
  // and max_samples untouched. Buffers that did grow simply stay larger.
  if (!try_grow(engine.stim_source, n) || !try_grow(engine.stim_scaled, n) ||
      !try_grow(engine.stim_wide, n) || !try_grow(engine.response, want_response)) {
    set_message("Not enough memory for %d response channel%s.", ch, ch == 2 ? "s" : "");
    return DSP_NO_MEMORY;
  }
  engine.engine_base = map.base;
  engine.control_address = map.control;
  engine.max_samples = m;
  // A shorter layout may no longer hold the current stimulus, so its length is cut to fit.
  engine.stimulus_length = std::clamp<int32_t>(engine.stimulus_length, 0, m);
  const uint32_t ws = wide_stimuli() ? 2 : 1;
  engine.stim_a_address = map.base;
  engine.stim_b_address = map.base + ws * uint32_t(m);
  engine.response_address = map.base + 2 * ws * uint32_t(m);
  engine.layout_channels = ch;
  // The addresses may have moved, so what the engine memory holds no longer counts as loaded.
  engine.stimuli_loaded = false;
  return DSP_OK;
}

// Lays the memory out again when word 10 no longer matches the layout.
int sync_layout() {
  // Returning early when the count is unchanged keeps loaded stimuli valid.
  if (engine.layout_channels == response_channels()) return DSP_OK;
  return lay_out(dsp_memory_map());
}

}  // namespace

int engine_setup(engine_program program) {
  const bool oae = program == ENGINE_OAE;
  dsp_set_mode(oae ? DSP_MODE_32BIT : DSP_MODE_16BIT);  // "no device" is reported later
  engine.control_block.fill(0);
  engine.control_block[DSP_CB_MEMTYPE] = oae ? 3 : 2;
  engine.control_block[DSP_CB_RESP_CHANNELS] = 1;
  engine.control_block[DSP_CB_FORMAT] = oae ? 2 : 1;
  engine.message[0] = 0;
  dsp_set_memory_map(oae ? 3 : 2);
  // 0 matches no channel count, so if lay_out fails below, the next sync_layout tries again. The
  // control words and the memory map must be set before this point because lay_out reads them.
  engine.layout_channels = 0;
  return lay_out(dsp_memory_map());
}

int engine_set_response_channels(int channels) {
  if (channels != 1 && channels != 2) {
    set_message("Response channels must be 1 or 2, not %d.", channels);
    return DSP_BAD_ARGUMENT;
  }
  const uint16_t old = engine.control_block[DSP_CB_RESP_CHANNELS];
  // Word 10 has to be stored first because sync_layout takes the new count from it. On failure the
  // old value goes back, so that the word and the layout still agree.
  engine.control_block[DSP_CB_RESP_CHANNELS] = uint16_t(channels);
  const int rc = sync_layout();
  if (rc != DSP_OK) engine.control_block[DSP_CB_RESP_CHANNELS] = old;
  return rc;
}

const char* engine_client_message() { return engine.message; }

int engine_init_device(const char* device_text, engine_sensitivities* sens) {
  if (dsp_set_mode(wide_stimuli() ? DSP_MODE_32BIT : DSP_MODE_16BIT) != DSP_OK)
    return DSP_NO_DEVICE;
  const int rc = dsp_init(device_text);
  if (rc != DSP_OK) return rc;
  if (sens) {
    float da[2], ad[2];
    dsp_get_fullscale(da, ad);
    // 0 marks a sensitivity as not known; a value already set, for instance by a calibration, is
    // left alone.
    if (sens->da_counts_per_volt == 0)
      sens->da_counts_per_volt = engine_da_counts_per_volt(double(da[0]));
    for (int c = 0; c < 2; ++c)
      if (sens->ad_counts_per_volt[c] == 0)
        sens->ad_counts_per_volt[c] = engine_ad_counts_per_volt(double(ad[c]));
  }
  return DSP_OK;
}

double engine_ad_counts_per_volt(double input_full_scale_volts) {
  // The sign of the full scale is dropped; 5 V and -5 V both give 8388607 / 5 = 1677721.4 counts
  // per volt. NaN fails the comparison below and gives 0.
  const double v = std::fabs(input_full_scale_volts);
  return v > 0 && std::isfinite(v) ? ENGINE_AD_FULL_SCALE_COUNTS / v : 0.0;
}

double engine_peak_fraction(int64_t peak, int32_t sweeps) {
  return double(peak) / double(std::max<int32_t>(sweeps, 1)) / ENGINE_AD_FULL_SCALE_COUNTS;
}

// A peak of 830000000 over 100 sweeps is 8300000 per sweep, a fraction of 0.989, and counts as
// clipped.
bool engine_input_clipped(int64_t peak, int32_t sweeps) {
  return engine_peak_fraction(peak, sweeps) >= ENGINE_CLIP_FRACTION;
}

double engine_da_counts_per_volt(double output_full_scale_volts) {
  const double v = std::fabs(output_full_scale_volts);
  return v > 0 && std::isfinite(v) ? 32767.0 / v : 0.0;  // 2^15 - 1
}

namespace {

// Writes a block the engine refuses to start (n = 0), so a refused
// acquisition never runs an older block.
int refuse_block(int code) {
  auto& cb = engine.control_block;
  // The zeros are stored in the client's own block as well as in the engine. The code is handed
  // back so that a caller can refuse and return in one statement.
  cb[DSP_CB_NPTS] = 0;
  cb[DSP_CB_SWEEPS] = 0;
  dsp_write(engine.control_address, cb.size(), cb.data());
  return code;
}

}  // namespace

int prepare_acquisition(int channels, int32_t n, int32_t skip, int32_t ramp, int32_t sweeps,
                        double* rate) {
  auto& cb = engine.control_block;
  if (engine.layout_channels != response_channels()) {
    // Word 10 was written directly: the buffers move, and stimuli loaded
    // under the old layout are no longer where the block will point.
    const bool had_stimuli = engine.stimuli_loaded;
    if (sync_layout() != DSP_OK) return refuse_block(DSP_NO_MEMORY);
    if (had_stimuli) {
      set_message("Response channels changed after the stimuli were loaded: load them again.");
      return refuse_block(DSP_BAD_LAYOUT);
    }
  }
  // Checked after the layout is brought up to date, because max_samples may just have changed.
  // Passing it also means n fits its 16-bit control word.
  if (n < 1 || n > engine.max_samples) {
    set_message("A buffer of %ld samples does not fit the engine memory with %d response "
                "channel%s (1 ... %ld).",
                long(n), engine.layout_channels, engine.layout_channels == 2 ? "s" : "",
                long(engine.max_samples));
    return refuse_block(DSP_BAD_ARGUMENT);
  }
  if (skip > 0xFFFF || sweeps < 0 || sweeps > 0xFFFF) {
    set_message("Sweeps (%ld) or skipped sweeps (%ld) outside 0 ... 65535.", long(sweeps),
                long(skip));
    return refuse_block(DSP_BAD_ARGUMENT);
  }
  cb[DSP_CB_CHANNELS] = uint16_t(channels);
  cb[DSP_CB_NPTS] = uint16_t(n);
  cb[DSP_CB_SWEEPS] = uint16_t(sweeps);
  if (skip > 0) {
    cb[DSP_CB_SKIP] = uint16_t(skip);
    if (ramp <= 0) {
      cb[DSP_CB_RAMP_STEP] = 0;
      cb[DSP_CB_RAMP] = 0;
    } else {
      // The ramp cannot be longer than the buffer. A ramp of 100 gives a step of 32768 / 100 = 327
      // and a ramp word of 99; a ramp of 1 gives 32768, which still fits the unsigned word, and 0.
      const int32_t r = std::min(ramp, n);
      cb[DSP_CB_RAMP_STEP] = uint16_t(32768 / r);
      cb[DSP_CB_RAMP] = uint16_t(r - 1);
    }
  } else {
    // The block is reused between acquisitions, so the skip and ramp words of an earlier one have
    // to be cleared.
    cb[DSP_CB_SKIP] = 0;
    cb[DSP_CB_RAMP_STEP] = 0;
    cb[DSP_CB_RAMP] = 0;
  }
  // These casts lose nothing: engine_max_samples limits the layout so that the highest address,
  // the response start, is at most 65535.
  cb[DSP_CB_STIM_A] = uint16_t(engine.stim_a_address);
  cb[DSP_CB_STIM_B] = uint16_t(engine.stim_b_address);
  cb[DSP_CB_RESPONSE] = uint16_t(engine.response_address);
  double obtained = dsp_set_rate(rate ? *rate : 0.0);
  if (rate) *rate = obtained;
  dsp_write(engine.control_address, cb.size(), cb.data());
  return obtained > 0 ? DSP_OK : DSP_OPEN_FAILED;
}

int send_stimulus(int channel, int32_t repetitions, bool from_wide, float gain) {
  if (channel != 0 && channel != 1) return DSP_BAD_ARGUMENT;
  // Has to come before the length and address are worked out, since a new layout changes both, and
  // before stimuli_loaded is set, since it clears that flag.
  if (sync_layout() != DSP_OK) return DSP_NO_MEMORY;
  engine.stimuli_loaded = true;
  // The product is taken in 64 bits: 200000 repetitions of 16383 samples would overflow 32.
  // Negative inputs count as 0 and send no samples.
  const int64_t want = int64_t(std::max(repetitions, 0)) * std::max(engine.stimulus_length, 0);
  // Limits the loops to the buffers' size. They convert consecutive samples and do not repeat the
  // first period, so the repetitions must already stand one after another in the source buffer.
  const size_t t = size_t(std::min<int64_t>(want, engine.max_samples));
  if (from_wide) {
    for (size_t i = 0; i < t; ++i) engine.stim_scaled[i] = int16_t(engine.stim_wide[i] >> 16);
  } else {
    // Even the extreme -32768 * 65536 = -2^31 fits the 32-bit sample. Either branch leaves both
    // buffers holding the same stimulus, whichever one is sent.
    for (size_t i = 0; i < t; ++i) engine.stim_wide[i] = int32_t(engine.stim_scaled[i]) * 65536;
  }
  const uint32_t address = channel == 0 ? engine.stim_a_address : engine.stim_b_address;
  const int rc = wide_stimuli() ? dsp_write32(address, t, engine.stim_wide.data())
                                : dsp_write(address, t, reinterpret_cast<const uint16_t*>(
                                                            engine.stim_scaled.data()));
  dsp_set_gain(channel, gain);
  return rc;
}

double set_attenuation(double db) {
  // A NaN or infinite request becomes 0 dB; 20 dB gives a factor of 10. Only the setting is stored
  // here: stim_scaled changes when attenuate_stimulus is called.
  const double a = std::isfinite(db) ? std::clamp(db, 0.0, 100.0) : 0.0;
  engine.attenuation_db = a;
  engine.attenuation_factor = std::pow(10.0, a / 20.0);
  return engine.attenuation_factor;
}

void attenuate_stimulus(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) factor = 1;
  const size_t len = size_t(std::clamp(engine.stimulus_length, 0, engine.max_samples));
  for (size_t i = 0; i < len; ++i) {
    // 25 at factor 10 becomes 2.5 + 0.5 = 3. A factor below 1 amplifies, so 20000 at 0.5 would be
    // 40000 and is limited to 32767 before the cast. Reading from stim_source means repeated calls
    // do not add up.
    const double v = std::trunc(engine.stim_source[i] / factor + 0.5);
    engine.stim_scaled[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
}

int32_t nearest_rate(double rate) { return dsp_nearest_rate(rate); }

int read_response(int32_t n) {
  // The sums lie where the last prepared block put them, laid out for
  // layout_channels; a word 10 changed since then describes another layout.
  const int ch = engine.layout_channels;
  // The address test also refuses a read before the first prepared block, because engine_setup
  // zeroes that word while the response starts above the stimuli.
  if (ch != response_channels() ||
      engine.control_block[DSP_CB_RESPONSE] != uint16_t(engine.response_address)) {
    set_message("Response channels changed after the acquisition was prepared.");
    return DSP_BAD_LAYOUT;
  }
  if (n < 1 || n > engine.max_samples || size_t(n) * size_t(ch) > engine.response.size()) {
    set_message("A response of %ld samples does not fit the engine memory with %d response "
                "channel%s (1 ... %ld).",
                long(n), ch, ch == 2 ? "s" : "", long(engine.max_samples));
    return DSP_BAD_ARGUMENT;
  }
  // The channels are read as one run: with n = 1000 and two channels, 2000 sums arrive and the
  // second channel begins at index 1000.
  return dsp_read32(engine.response_address, size_t(n) * size_t(ch), engine.response.data());
}
