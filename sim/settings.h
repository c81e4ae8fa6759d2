// Settings of the simulated devices: one process-wide record, filled from
// defaults, then from "sim.ini" in the working directory (or the file named
// by the environment variable PIRL_SIM), then by sim_set() calls (the key
// script command "sim NAME VALUE").  The file is read again whenever it has
// changed, checked at every open of a simulated device; its keys are applied
// on top of the settings in force.  Every key is described in sim/README.md.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/acoustics.h"
#include "sim/cochlea.h"

enum sim_status : int {
  SIM_OK = 0,
  SIM_ERR_KEY = 1,        // unknown setting name
  SIM_ERR_VALUE = 2,      // value not accepted for that setting
  SIM_ERR_FILE = 3,       // settings file unreadable
  SIM_ERR_ARGS = 4,       // script command without a name and a value
  SIM_ERR_CHANNELS = 5,   // more channels than the device has
  SIM_ERR_RATE = 6,       // rate the model cannot run at
  SIM_ERR_TRUTH = 7,      // truth file could not be written
};
const char* sim_status_text(int code);

struct sim_settings {
  uint64_t seed = 1;
  bool paced = false;            // false: as fast as polled; true: real time
  double mic_sens = 5.0;         // V/Pa
  std::string truth;             // truth file path, empty = none
  int latency = 0;               // loopback delay in samples
  bool noise_mic_on = true;
  double noise_mic = -20.0;      // dB SPL per Hz, white, per microphone channel
  bool noise_body_on = true;
  double noise_body = 10.0;      // dB SPL per Hz below the corner (ear only)
  double body_corner = 150.0;    // Hz; falls 12 dB/octave above
  double artifact_rate = 0.0;    // transients per second (ear and cavities)
  double artifact_size = 100.0;  // mPa peak
  sim_oae_params oae;
  sim_probe_model probe;         // sources, ear canal and eardrum, cavity geometry
  std::vector<double> cavity_lengths{1.2, 1.6, 2.2, 2.9, 4.0};  // cm
  int cavity = 1;                // 1-based: the cavity the probe sits in
  bool fail_open = false;        // every open fails, as a card that is gone
  int64_t fail_after = 0;        // > 0: a run fails at this segment, as a card that stops delivering
};

// The settings in force (defaults until something changes them).
const sim_settings& sim_settings_now();
// Counts changes that alter the acoustics or emissions; devices compare it
// to redesign their filters.
uint64_t sim_settings_model_generation();
// Counts changes of the seed; devices reseed their generators when it moves.
uint64_t sim_settings_seed_generation();

// Changes one setting (name case-insensitive).  Returns SIM_OK,
// SIM_ERR_KEY or SIM_ERR_VALUE; nothing changes on error.
int sim_set(const char* name, const char* value);
// Key script adapter: args = "NAME VALUE...", the value being the rest of the
// line.  Returns SIM_OK or an error code; sim_last_message() tells why, and
// the same sentence goes to stderr (the script runner ends the run).
int sim_script_command(const char* args);
// Text of the last error of sim_set / the settings file ("" when none).
const char* sim_last_message();

// Applies every "key = value" line of a file (';' and '#' start comments,
// "[section]" lines are ignored, ':' may stand for '=').  Bad lines are
// reported on stderr and in sim_last_message() and skipped.  Returns SIM_OK,
// SIM_ERR_FILE when the file cannot be read, or the code of the first bad line.
int sim_settings_load(const char* path);
// Path of the settings file: $PIRL_SIM or "sim.ini".
std::string sim_settings_path();
// Reads the settings file again when it exists and has changed since it was
// last read (modification time or size).
void sim_settings_refresh();
// Back to the defaults and forget the file (tests).
void sim_settings_reset();
// "name = value" lines for every setting in force, in table order.
std::string sim_settings_dump();
