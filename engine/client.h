// The programs' client layer of the acquisition engine: lays out the engine
// memory once at start-up, keeps the program's stimulus buffers, fills the
// twelve-word control block for each acquisition and loads stimuli.
//
// Memory layout (word addresses from the map's base; ws = words per stimulus
// sample, 2 with 32-bit stimuli and 1 with 16-bit ones):
//
//   base                      stimulus A, ws * max_samples words
//   base + ws * max_samples   stimulus B, ws * max_samples words
//   base + 2 * ws * max_samples
//                             response accumulator(s), 2 * max_samples words
//                             per response channel
//   control_address           control block
//
// max_samples is the largest n for which these never overlap, the last one
// ends at or before the control block, and every start address fits the
// 16-bit address words of the control block:
//   min((control - base) / (2 * ws + 2 * channels), (65535 - base) / (2 * ws))
// asobu (map 3, 32-bit stimuli, one response channel): 16383 samples
// (A at 0, B at 32766, response at 65532); arenk (map 2, 16-bit stimuli):
// 16384 (A at 0, B at 16384, response at 32768).
//
// Thread: the programs' main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/engine.h"

enum engine_program : int {
  ENGINE_OAE = 0,        // asobu: mode 2 (32-bit stimuli), map 3
  ENGINE_THRESHOLD = 1,  // arenk: mode 0 (16-bit stimuli), map 2
};

// What start-up writes to the error stream (after the version banner) when
// engine_setup fails; the program then ends with exit code 0.
#define ENGINE_NO_MEMORY_TEXT "Not enough memory!  Program aborted!\n"

struct engine_client {
  std::array<uint16_t, DSP_CONTROL_WORDS> control_block{};
  uint32_t engine_base = 0;      // first stimulus word of the map
  uint32_t control_address = 0;  // control block word address
  int32_t max_samples = 0;       // longest buffer the layout allows
  int32_t stimulus_length = 0;   // samples of one stimulus repetition (the test sets it)
  std::vector<int16_t> stim_source;  // loaded stimulus, before attenuation
  std::vector<int16_t> stim_scaled;  // after attenuation; sent in 16-bit mode
  std::vector<int32_t> stim_wide;    // sent in 32-bit mode
  std::vector<int32_t> response;     // room for max_samples sums per response channel
  double attenuation_db = 0;
  double attenuation_factor = 1;
  uint32_t stim_a_address = 0, stim_b_address = 0, response_address = 0;
};

// The program's one instance.
extern engine_client engine;

// Selects the engine's stimulus mode and memory map for the program, sets
// control words 7, 10 and 11, computes the layout above and allocates the
// buffers (max_samples each; `response` max_samples per response channel).
// Returns 0, or DSP_NO_MEMORY when the buffers cannot be had (start-up then
// prints ENGINE_NO_MEMORY_TEXT and ends).
int engine_setup(engine_program program);

// Start-up and F1/F2: selects the mode engine_setup chose, initialises the
// device from the device setting text (dsp_init) and fills the converter
// sensitivities the settings left at 0 from the card's full-scale volts:
// da = (2^23 - 1) / |output volts 1|, ad[c] = (2^15 - 1) / |input volts c+1|
// (a full-scale value of 0 leaves the sensitivity at 0).  Returns 0, or
// DSP_NO_DEVICE (show "Can't initialize DSP.") or DSP_NO_MEMORY.
struct engine_sensitivities {
  double da_counts_per_volt = 0;
  double ad_counts_per_volt[2] = {0, 0};
};
int engine_init_device(const char* device_text, engine_sensitivities* sens);

// Fills words 0-6, 8 and 9 for an acquisition of `sweeps` sweeps of n
// samples with `skip` sweeps skipped first and a ramp of `ramp` samples
// (only when skip > 0), brings the device to *rate (dsp_set_rate; *rate
// becomes the rate obtained, 0 when the device cannot run at it) and writes
// the block to the engine.  Returns 0; DSP_BAD_ARGUMENT when n is outside
// 1..max_samples or skip or sweeps outside 0..65535: then a block with
// n = 0 is written, so the engine refuses to start instead of running an
// older block; DSP_OPEN_FAILED when the rate could not be had.
int prepare_acquisition(int channels, int32_t n, int32_t skip, int32_t ramp, int32_t sweeps,
                        double* rate);

// Writes repetitions * stimulus_length samples (at most max_samples) to
// stimulus A (channel 0) or B (channel 1): from_wide converts stim_wide to
// stim_scaled (>> 16), otherwise stim_scaled to stim_wide (<< 16); 32-bit
// mode sends stim_wide, 16-bit mode stim_scaled.  Then sets the channel's
// output gain to `gain`.  Returns 0 or a dsp_ status.
int send_stimulus(int channel, int32_t repetitions, bool from_wide, float gain);

// Clamps dB to 0..100, keeps it and returns the factor 10^(dB/20).
double set_attenuation(double db);

// stim_scaled[i] = trunc(stim_source[i] / factor + 0.5), i < stimulus_length,
// saturated to 16 bits.  A factor that is not positive is taken as 1.
void attenuate_stimulus(double factor);

// The standard rate nearest to `rate` that the current device supports.
int32_t nearest_rate(double rate);

// Reads the n 32-bit sums of each response channel into `response`.
int read_response(int32_t n);

// max_samples for a map and control words 10 and 11 (the layout above).
int32_t engine_max_samples(uint32_t base, uint32_t control, int response_channels_word,
                           int format_word);
