// The tone generator's core: frequency and duration on the buffer grid, the
// sweep-set plan, the drive amplitude of a level, synthesis, the DC removal
// and read-outs of a recorded buffer, the calibration rules of the "v" form.
//
// Nothing here draws, reads keys or touches the engine, so another program
// (arenk's tone) can build its own screens on it.  Units: rates in Hz,
// frequencies in Hz, levels in dB SPL re 20 uPa, sensitivities as in the
// settings (DA: 16-bit stimulus counts per volt; AD: engine accumulator
// counts per volt for one sweep; microphone and loudspeaker: V/Pa).
//
// One thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr double TONE_P0 = 2e-5;                  // Pa, reference of dB SPL
constexpr int32_t TONE_FULL_SCALE = 2147483647;   // largest 32-bit output sample
constexpr double TONE_STIMULUS_SCALE = 32767.0;   // 16-bit stimulus counts at full scale
// Largest number of sweeps one set may sum: a 32-bit accumulator that adds
// up to 2^23 counts per sweep (input full scale) cannot wrap below 256.
constexpr int32_t TONE_MAX_SET_SWEEPS = 255;

// ---- grid -----------------------------------------------------------------------------
// f moved to the nearest bin of a `size`-point buffer at `rate`
// (round(size f / rate) bins, halves up) and limited to bins 1 ... size/2 - 1,
// so that it lies inside 0 < f < rate/2 and the buffer holds whole periods.
// Returns f unchanged when rate or size cannot form a grid (size < 4).
double tone_snap_frequency(double f, double rate, int32_t size);

// A duration made a whole number of buffers of b = size / rate seconds: b
// when below b, else round(d / b) buffers.  d unchanged without a grid.
double tone_snap_duration(double seconds, double rate, int32_t size);

// ---- sets ----------------------------------------------------------------------------
// N = duration x rate / size sweeps: one set of round(N) sweeps when N is
// below `max_sweeps`, else the smallest s >= 2 with N / s <= max_sweeps, each
// of round(N / s) sweeps.  At least one sweep.
struct tone_plan {
    int32_t sets = 1;
    int32_t sweeps = 1;  // per set
};
tone_plan tone_set_plan(double duration, double rate, int32_t size, int32_t max_sweeps);

// ---- drive -----------------------------------------------------------------------------
enum : int { TONE_AMPLITUDE_OK = 0, TONE_AMPLITUDE_RAISED = -1, TONE_AMPLITUDE_LIMITED = 1 };
struct tone_amplitude {
    int32_t a32 = 1;      // 32-bit peak amplitude to synthesise
    double wanted = 0;    // 32-bit peak amplitude the level asks for
    int limited = TONE_AMPLITUDE_OK;  // LIMITED: clamped to full scale; RAISED: to 1
};
// Peak amplitude for `level_db` dB SPL through a source of `ls` V/Pa on a
// converter of `da` counts per volt: p_peak x ls x da on the 16-bit scale,
// widened to 32 bits (x (2^31 - 1) / 32767), kept within 1 ... 2^31 - 1.
tone_amplitude tone_drive_amplitude(double level_db, double da, double ls);
// Level (dB SPL) that full scale gives on that source: what a limited tone plays.
double tone_full_scale_level(double da, double ls);
// RMS of a tone of 32-bit peak `a32` in 16-bit stimulus counts: the output
// reference value that, divided by a measured output voltage, gives the DA
// sensitivity.
double tone_output_reference(int32_t a32);
// Drive level in dB re 1 V peak: 20 log10(A16 / da).
double tone_drive_db(int32_t a32, double da);

// out[i] = round(a32 sin(2 pi f i / rate)), halves away from zero.
void tone_synthesize(std::span<int32_t> out, int32_t a32, double f, double rate);

// ---- read-outs ---------------------------------------------------------------------
// Each value minus the mean of all, rounded half away from zero (saturated).
void tone_remove_dc(std::span<int32_t> sum);

struct tone_readings {
    double spectral_db = -400;  // dB SPL at the tone frequency
    double pp = 0, rms = 0, dc = 0, min = 0, max = 0;  // volts at the AD input, per sweep
    double pp_db = -400, rms_db = -400;                // dB SPL through `mic_sens`
};
// Statistics of a sum of `sweeps` sweeps with `adsn` counts per volt per sweep,
// levels through `mic_sens` V/Pa; `spectral_db` is passed through.
tone_readings tone_read(std::span<const int32_t> sum, int32_t sweeps, double adsn, double mic_sens,
                        double spectral_db);

// A voltage x (in pressure units x / mic_sens) as x / b with b one of 1e-12,
// 1e-9, 1e-6, 1e-3, 1 by |x|, decimals 3/2/1/0 by the size of x / b.
struct tone_scaled {
    double value = 0;
    int decimals = 3;
    const char* unit = " V ";  // "pV ".." V " or "pPa".." Pa"
};
tone_scaled tone_scale(double x, int pressure);

// The nine lines of the count pane: "Spectral Level", its value, "P-P Level:",
// its level and scaled value, "RMS %s:" and its value, "DC %s:" and its
// value.  `pressure` chooses "pressure" and pascals over "voltage" and volts.
std::vector<std::string> tone_readout_lines(const tone_readings& r, double mic_sens, int pressure);

// ---- calibration ---------------------------------------------------------------------
// "MIC": the microphone read `measured` V rms while a meter read `entered` V:
// *ad becomes measured / entered x *ad.  Returns 1 when changed; nothing
// changes unless both are above 0.
int tone_calibrate_mic(double measured, double entered, double* ad);
// "REC": the output read `entered` V rms on a meter while the microphone read
// `measured` V rms: *ls becomes entered x mic_sens / measured and, when the
// output reference is above 0, *da becomes reference / entered.  Returns 1
// when anything changed; nothing changes unless measured and entered are
// above 0.
int tone_calibrate_output(double measured, double entered, double mic_sens, double reference,
                          double* ls, double* da);
