// Working state of the TEOAE test and viewer, shared by the files of
// oae/teoae only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "oae/teoae/teoae.h"

struct teoae_work {
    int32_t size = 512;           // samples of one sub-buffer
    double rate = 32000;
    int32_t sets = 128;           // sets to collect (pairs = sets / 2)
    int32_t sweeps = 8;           // sweeps per set
    int mode = 3;
    int32_t win_start = 0, win_end = 0, win_ramp = 1;
    double mic_sens = 1, ad_sens = 1;
    double target = 0.3162;       // volts p-p at the microphone
    double atten_db = 80, atten_factor = 10000;
    int atten_limited = 0;
    int units = 1;                // 0 volts, 1 pascals
    choice correction{0, nullptr};
    char adjust = 'M';
    int level_off = 0;
    int32_t view_start = 0, view_len = 512;
    std::string stimulus_name;    // name and extension shown after "Stim: "
    double residue = 0;           // volts
    double stability = 0;         // per cent
    int stability_valid = 0;

    // Sums and counters of the measurement (or of the file shown).
    std::vector<int64_t> a, b;
    int32_t summed_sweeps = 0;    // sweeps in each of A and B
    std::vector<int32_t> reference;  // linear combination the stability is taken against
    std::vector<int32_t> linear;     // latest linear combination
    teoae_results results;

    // Display of the results: A and B overlaid or split (F6).
    int split = 0;
};
extern teoae_work g_teo;

// Sets the working values from the settings (sizes, rate, window, limit,
// sensitivities).  Notes what was limited into `notes` (may be null).
void teoae_setup_work(std::string* notes);
// Computes the results from g_teo and draws them: the Echo / Noise / Repro
// lines at the bottom of info_pane, A and B in response_pane from
// view_start for view_len samples, and their spectra.
void teoae_show_results();
// The stimulus stability "%3.0f%%" in stimulus_pane.
void teoae_show_stability(double percent);
// Draws the reference (or stimulus) waveform and spectrum in the stimulus
// panes, with "Stim: " and the name on the top row.
void teoae_show_stimulus(const int32_t* values, int32_t count, int32_t sweeps, const char* name);
