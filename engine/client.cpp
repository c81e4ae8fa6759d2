// The programs' client layer of the acquisition engine.
#include "engine/client.h"

#include <algorithm>
#include <cmath>
#include <new>

engine_client engine;

namespace {

template <class T>
bool try_assign(std::vector<T>& v, size_t n) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    v.clear();
    v.shrink_to_fit();
    return false;
  }
  return true;
}

bool wide_stimuli() { return engine.control_block[DSP_CB_FORMAT] == 2; }
int response_channels() { return engine.control_block[DSP_CB_RESP_CHANNELS] == 2 ? 2 : 1; }

}  // namespace

int32_t engine_max_samples(uint32_t base, uint32_t control, int response_channels_word,
                           int format_word) {
  if (control <= base || base > 0xFFFF) return 0;
  const uint32_t ws = format_word == 2 ? 2 : 1;
  const uint32_t wr = response_channels_word == 2 ? 4 : 2;
  const uint32_t by_budget = (control - base) / (2 * ws + wr);
  // The response starts 2 * ws * max words after base and must fit a word.
  const uint32_t by_address = (0xFFFF - base) / (2 * ws);
  // n itself is a 16-bit word.
  return int32_t(std::min({by_budget, by_address, uint32_t(0xFFFF)}));
}

int engine_setup(engine_program program) {
  const bool oae = program == ENGINE_OAE;
  dsp_set_mode(oae ? DSP_MODE_32BIT : DSP_MODE_16BIT);  // "no device" is reported later
  engine.control_block.fill(0);
  engine.control_block[DSP_CB_MEMTYPE] = oae ? 3 : 2;
  engine.control_block[DSP_CB_RESP_CHANNELS] = 1;
  engine.control_block[DSP_CB_FORMAT] = oae ? 2 : 1;
  dsp_set_memory_map(oae ? 3 : 2);
  const dsp_map map = dsp_memory_map();
  engine.engine_base = map.base;
  engine.control_address = map.control;
  const int32_t m = engine_max_samples(map.base, map.control, response_channels(),
                                       engine.control_block[DSP_CB_FORMAT]);
  engine.max_samples = m;
  engine.stimulus_length = std::min<int32_t>(engine.stimulus_length, m);
  const uint32_t ws = wide_stimuli() ? 2 : 1;
  engine.stim_a_address = map.base;
  engine.stim_b_address = map.base + ws * uint32_t(m);
  engine.response_address = map.base + 2 * ws * uint32_t(m);
  const size_t n = size_t(m);
  if (!try_assign(engine.stim_source, n) || !try_assign(engine.stim_scaled, n) ||
      !try_assign(engine.stim_wide, n) ||
      !try_assign(engine.response, n * size_t(response_channels())))
    return DSP_NO_MEMORY;
  return DSP_OK;
}

int engine_init_device(const char* device_text, engine_sensitivities* sens) {
  if (dsp_set_mode(wide_stimuli() ? DSP_MODE_32BIT : DSP_MODE_16BIT) != DSP_OK)
    return DSP_NO_DEVICE;
  const int rc = dsp_init(device_text);
  if (rc != DSP_OK) return rc;
  if (sens) {
    float da[2], ad[2];
    dsp_get_fullscale(da, ad);
    if (sens->da_counts_per_volt == 0 && da[0] != 0)
      sens->da_counts_per_volt = 8388607.0 / std::fabs(double(da[0]));
    for (int c = 0; c < 2; ++c)
      if (sens->ad_counts_per_volt[c] == 0 && ad[c] != 0)
        sens->ad_counts_per_volt[c] = 32767.0 / std::fabs(double(ad[c]));
  }
  return DSP_OK;
}

int prepare_acquisition(int channels, int32_t n, int32_t skip, int32_t ramp, int32_t sweeps,
                        double* rate) {
  auto& cb = engine.control_block;
  if (n < 1 || n > engine.max_samples || skip > 0xFFFF || sweeps < 0 || sweeps > 0xFFFF) {
    cb[DSP_CB_NPTS] = 0;
    cb[DSP_CB_SWEEPS] = 0;
    dsp_write(engine.control_address, cb.size(), cb.data());
    return DSP_BAD_ARGUMENT;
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
      const int32_t r = std::min(ramp, n);
      cb[DSP_CB_RAMP_STEP] = uint16_t(32768 / r);
      cb[DSP_CB_RAMP] = uint16_t(r - 1);
    }
  } else {
    cb[DSP_CB_SKIP] = 0;
    cb[DSP_CB_RAMP_STEP] = 0;
    cb[DSP_CB_RAMP] = 0;
  }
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
  const int64_t want = int64_t(std::max(repetitions, 0)) * std::max(engine.stimulus_length, 0);
  const size_t t = size_t(std::min<int64_t>(want, engine.max_samples));
  if (from_wide) {
    for (size_t i = 0; i < t; ++i) engine.stim_scaled[i] = int16_t(engine.stim_wide[i] >> 16);
  } else {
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
  const double a = std::isfinite(db) ? std::clamp(db, 0.0, 100.0) : 0.0;
  engine.attenuation_db = a;
  engine.attenuation_factor = std::pow(10.0, a / 20.0);
  return engine.attenuation_factor;
}

void attenuate_stimulus(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) factor = 1;
  const size_t len = size_t(std::clamp(engine.stimulus_length, 0, engine.max_samples));
  for (size_t i = 0; i < len; ++i) {
    const double v = std::trunc(engine.stim_source[i] / factor + 0.5);
    engine.stim_scaled[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
  }
}

int32_t nearest_rate(double rate) { return dsp_nearest_rate(rate); }

int read_response(int32_t n) {
  const int ch = response_channels();
  if (n < 1 || n > engine.max_samples) return DSP_BAD_ARGUMENT;
  return dsp_read32(engine.control_block[DSP_CB_RESPONSE], size_t(n) * ch, engine.response.data());
}
