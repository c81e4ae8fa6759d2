// arenk's tone: the calibrated 16-bit drive of a level on one channel and
// the read-out lines of its recording.  Built on the tone core of asobu
// (oae/tone/tone.h: grid, set plan, read-outs).  Pure: no screen or engine.
#pragma once

#include <string>
#include <vector>

#include "oae/tone/tone.h"

struct renk_tone_drive {
    double amplitude = 1;    // peak, 16-bit counts, 1 .. 32767
    double wanted = 0;       // peak the level asks for
    int limited = TONE_AMPLITUDE_OK;  // LIMITED: held at 32767 (plays softer); RAISED: held at 1
    double level = 0;        // dB SPL the tone plays at
    double rms_out = 0;      // g A / sqrt 2, counts
};
// A = 10^(level/20) da ls 2e-5 sqrt 2 / g for `da` 16-bit counts per volt,
// `ls` V/Pa and the output attenuator's linear gain g, kept within 1 ..
// 32767 (a NaN or a sensitivity not above 0 gives 1: nonsense never plays
// loud).  `level` is what A plays.
renk_tone_drive renk_tone_amplitude(double level_db, double da, double ls, double gain);

// The count pane's eight lines: "FFT lev = %-4.1f dBSPL ", "P-P lev =
// %-4.1lf ppdBSPL ", "        = %-6.2f %s " (peak-to-peak), "DC val  =
// %-6.2f %s ", "RMS lev = %-4.1lf dBSPL", "RMS in  = %7.1f cnt ", "        =
// %-6.2f %s " (rms), "RMS out = %7.1f cnt ", values in mV or mPa.
// `adsn` counts per volt of one sweep turns the rms into counts.
std::vector<std::string> renk_tone_lines(const tone_readings& r, double adsn, double mic_sens, bool pascals,
                                         double rms_out);
