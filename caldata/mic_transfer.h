// Microphone transfer: the microphone's sensitivity (V/Pa) and phase as a
// function of frequency, loaded from a text or MAT file and resampled onto
// the FFT grid of the current acquisition.
//
// Text transfer file: lines starting with ';' and empty lines are comments;
// every other line is "frequency(Hz) magnitude(V/Pa) phase(cycles)", in
// increasing frequency, at most 32767 data lines.
// MAT transfer file: items "resp" (float column, an impulse response of c
// samples, c a power of two), "fmax" (double, the frequency of sample c/2 of
// its spectrum) and optionally "sens_mp" (double, V/Pa).
//
// One thread; the table is process-wide.
#pragma once

#include <vector>

#include "caldata/calibration.h"

constexpr int MIC_MAX_TEXT_LINES = 32767;
constexpr const char* MIC_TABLE_FILE = "mptrans.txt";

struct mic_transfer {
    int points = 0;           // grid points, npts / 2 (0: no table)
    double step = 0;          // grid spacing rate / npts, Hz
    double top = 0;           // points * step, Hz
    std::vector<float> mg;    // magnitude at k * step, V/Pa
    std::vector<float> ph;    // phase at k * step, radians
    char name[CAL_NAME_LEN + 1] = "";  // file name, or the sensitivity as "%.4g"
};

extern mic_transfer g_mic;

// Loads the transfer named by `setting` (the "MP Transfer" text) for an
// acquisition of `rate` Hz and `npts` samples.  `sensitivity` is the
// microphone sensitivity setting (V/Pa): a MAT file's "sens_mp", or a
// positive number given as `setting` instead of a file name, replaces it.
// When a table was loaded it is also written to "mptrans.txt" in the working
// directory.  A file that cannot be used leaves the table empty, silently.
void load_mic_transfer(const char* setting, int rate, int npts, float* sensitivity);

// Sensitivity (V/Pa) at `f` Hz and, in `phase`, the phase (radians): the
// table's nearest grid entry, or `mpsn` with phase 0 when there is no table
// or that entry is 0.
float mic_sensitivity(double f, float* phase, float mpsn);

// Writes the table as text ("; ..." header lines, then
// " %6.0f %7.4f %6.3f" per grid point from 1); it reads back as a text
// transfer file.  `mpsn` goes into the header.  0 on success, 1 on failure.
int write_mic_table(const char* path, int rate, float mpsn);
