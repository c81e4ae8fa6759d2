// Stimuli: the built-in sweeps and noise, stimulus files, and loading a
// named stimulus into the measurement's stimulus buffer.
//
// Names: "" = silence, "~lsw" = sweep 0 Hz .. R/2 over the whole buffer,
// "~ssw" = 1 ms band-weighted sweep (125 Hz .. 5657 Hz corners) then zeros,
// "~bbn" = flat-spectrum noise at the crest factor, "~cal" (threshold
// program only) = the buffer as it is; any other name is a stimulus file
// (tagged data file, read with read_waveform_file).
// Runs on the program's one thread (the prompts draw and read keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct stimulus_settings {
    double rate = 48000;         // R, Hz
    int length = 0;              // L, samples in the stimulus buffer
    double crest_factor = 4.0;   // peak / RMS of "~bbn"
    double steepness = 16.0;     // exponent p of the sweep's band weighting
    unsigned noise_seed = 1;
    int invert = 0;              // polarity: nonzero negates loaded stimuli
    int threshold_program = 0;   // nonzero: "~cal" is known
};

// What loading asks the user; default_stimulus_prompts() gives the message
// boxes and editor of the framework.  Tests and other shells pass their own.
struct stimulus_prompts {
    // A Yes/No question of two lines: 1 for yes.
    int (*ask)(const char* line1, const char* line2);
    // Shows the two lines and lets the user edit `name` (`size` bytes, at
    // most 42 characters); returns 0 when the user gave up (Esc, Ctrl-C).
    int (*retype)(const char* line1, const char* line2, char* name, std::size_t size);
    // Closes the prompt area.
    void (*close)();
    // The stimulus changed: the measurement's level bookkeeping starts over.
    void (*changed)();
    // Nonzero when the user asked the program to stop.
    int (*stop)();
};
stimulus_prompts default_stimulus_prompts();

// The stimulus buffer and the remembered load.
struct stimulus_state {
    std::vector<int16_t> buffer;  // at least L (and T) samples
    std::string name;             // last name loaded
    int token = -1;               // its token length T
    int invert = -1;              // the polarity used
    double rate = 0;              // its sample rate, Hz
    int samples = 0;              // its length S
};

// n samples of a sweep from 0 Hz to F (2 f_hi when f_hi > 0 and 2 f_hi <
// R/2, else R/2), weighted by the band corners f_lo, f_hi (0 = none) with
// steepness p; samples n..L-1 of the buffer become 0.  n is limited to the
// buffer.  Returns n.
int make_sweep(std::span<int16_t> buffer, int n, double f_lo, double f_hi, const stimulus_settings& s);
// n samples of noise with a flat magnitude spectrum and random phases from
// the noise seed, scaled so that RMS = 32767 / crest factor, clipped to
// +-32767.  A length that is not a power of two takes the first n samples of
// the next power of two.  Returns n (0 for n < 2).
int make_noise(std::span<int16_t> buffer, int n, const stimulus_settings& s);
// "" fills L zeros and returns L; a built-in name generates it and returns
// its length (L, or the "~ssw" length, 0 when that rounds to 0); any other
// name returns 0 and leaves the buffer alone.
int make_builtin_stimulus(const char* name, std::span<int16_t> buffer, const stimulus_settings& s);

// Makes st.buffer hold the named stimulus for a token of T samples, asking
// about another sample rate, truncation and extension with zeros, and for
// another name while a file cannot be read.  Returns T when the stimulus is
// in place (also when the same name, T and polarity are already loaded, which
// does nothing), 0 when the user cancelled or refused.
int load_stimulus(stimulus_state& st, const char* name, int T, const stimulus_settings& s,
                  const stimulus_prompts& prompts);
