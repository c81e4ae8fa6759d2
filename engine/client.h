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
//                             per response channel (control word 10)
//   control_address           control block
//
// The layout follows control word 10: engine_set_response_channels lays the
// memory out again (max_samples shrinks with two channels: 12288 for asobu,
// 10922 for arenk).  A word 10 written directly is laid out at the next
// send_stimulus or prepare_acquisition.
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
  int layout_channels = 0;      // response channels the layout above is for
  bool stimuli_loaded = false;  // send_stimulus ran since the last layout
  char message[128] = {};       // why the last refused call was refused
};

// The program's one instance.
extern engine_client engine;

// Selects the engine's stimulus mode and memory map for the program, sets
// control words 7, 10 and 11, computes the layout above and allocates the
// buffers (max_samples each; `response` max_samples per response channel).
// Returns 0, or DSP_NO_MEMORY when the buffers cannot be had (start-up then
// prints ENGINE_NO_MEMORY_TEXT and ends).
int engine_setup(engine_program program);

// Sets control word 10 to 1 or 2 response channels and lays the memory out
// for it when the count changes (load stimuli afterwards).  Returns 0;
// DSP_BAD_ARGUMENT for another count; DSP_NO_MEMORY (the old layout and
// word 10 kept).  engine_client_message() then says why.
int engine_set_response_channels(int channels);

// One line for a message box: why the last refused client call (layout,
// prepare_acquisition, read_response) was refused.
const char* engine_client_message();

// Converter sensitivities (counts per volt) from a card's full-scale volts.
//   AD: engine accumulator counts per volt for ONE sweep.  The engine adds
//       each 32-bit device sample times 1/256, so an input at full scale
//       adds 2^23 counts per sweep: (2^23 - 1) / |V_ad|.  A sum of S sweeps
//       divided by S and by this gives volts at the converter input.
//   DA: 16-bit stimulus counts per volt.  Stimuli are made on a 16-bit scale
//       (amplitudes up to 32767) and widened to the 32-bit device word, so
//       one count drives V_da / 32767 volts: (2^15 - 1) / |V_da|.  A
//       stimulus of amplitude A16 drives A16 / DA volts peak.
// A full scale of 0 (or not finite) gives 0, "not known".
double engine_ad_counts_per_volt(double input_full_scale_volts);
double engine_da_counts_per_volt(double output_full_scale_volts);

// Input clipping.  An input at the AD full scale adds 2^23 - 1 counts per
// sweep; a sum of `sweeps` sweeps whose largest |sample| `peak` reaches 98 %
// of that is taken as clipped: the simulated input saturates there, and a
// real converter's last few codes are not linear either.  Levels read from
// such a sum are too low and transfers measured from it are wrong.
constexpr double ENGINE_AD_FULL_SCALE_COUNTS = 8388607.0;   // 2^23 - 1, one sweep
constexpr double ENGINE_CLIP_FRACTION = 0.98;
// peak / sweeps / (2^23 - 1); sweeps below 1 count as 1.
double engine_peak_fraction(int64_t peak, int32_t sweeps);
bool engine_input_clipped(int64_t peak, int32_t sweeps);

// Start-up and F1/F2: selects the mode engine_setup chose, initialises the
// device from the device setting text (dsp_init) and fills the converter
// sensitivities that are 0 from the card's full-scale volts (output 1 for
// da, input c+1 for ad[c]; see above).  Values that are not 0 are kept.
// Returns 0, or DSP_NO_DEVICE (show "Can't initialize DSP.") or
// DSP_NO_MEMORY.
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
// older block; DSP_BAD_LAYOUT (same block) when word 10 was changed directly
// after stimuli were loaded: the memory is laid out again, load them again;
// DSP_OPEN_FAILED when the rate could not be had.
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

// Reads the n 32-bit sums of each response channel of the last prepared
// acquisition into `response` (channel c at c * n).  Refuses, reading
// nothing, with DSP_BAD_ARGUMENT when n is outside 1..max_samples (it would
// not fit `response`), and with DSP_BAD_LAYOUT when the layout changed since
// the acquisition was prepared; engine_client_message() says why.
int read_response(int32_t n);

// max_samples for a map and control words 10 and 11 (the layout above).
int32_t engine_max_samples(uint32_t base, uint32_t control, int response_channels_word,
                           int format_word);
