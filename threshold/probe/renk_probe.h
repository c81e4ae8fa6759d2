// arenk's Test > Probe and Test > Cavity (probe_test, cavity_test of
// threshold/shell/actions.h) and its load computation: the ear's (or a
// cavity's) load impedance from a channel A recording and the Thevenin
// source named in "probe.fnf", with the tables of the threshold results.
//
// The program's one thread; screen, keys and the engine of arenk's shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "thevenin/renk.h"
#include "threshold/hearcal/hearcal.h"
#include "threshold/levels.h"

struct renk_load_memory {
    bool fnf_said = false;   // "Can't open Thevenin source file-name file" was shown in this run
    level_tables tables;     // G10, FPL and TML of the last load computed (empty: none)
    std::string source;      // the source file they were computed with
    std::string thl;         // the load file last written ("" when none)
};
extern renk_load_memory g_renk_load;

// A stored recording of channel A as the Thevenin computations take it:
// sum, samples sent (after the attenuation, so attn_db 0), sweeps, AD and
// microphone sensitivities of its "car" item, DA from its stored DA term
// (else the working one).  0, or 1 when its values are unusable.
int renk_recording_of(const hearcal_recording& r, renk_recording* out);

// The load computation of a recording just made (or read back), `rate` its
// sampling rate, written as `cal_name` with the extension "THL" and the
// dump "load.dat"; plots "Load Impedance:" and "Conductance:", fills
// g_renk_load.tables (emptied first, so a failed computation leaves none).
// Skipped (1) when "probe.fnf" is missing (said once
// per run) or its source cannot be read (said when [PROBE] Debug is On).
// 0 when the load file was written.
int renk_load_after_recording(const hearcal_recording& r, int32_t rate, const std::string& cal_name);

// "Compute for Checkfit": the load tables from one check response (sum of
// `sweeps` sweeps, `sent` the samples output A played), without messages,
// plots or files; g_renk_load.tables emptied when there is none.  0 and *power = |P|^2 per bin 0 .. npts/2 of the load
// pressure the computation used; 1 when there is no usable source.
int renk_checkfit_load(std::span<const int32_t> sum, int32_t sweeps, std::span<const int16_t> sent, double rate,
                       std::vector<float>* power);
