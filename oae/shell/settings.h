// Settings of asobu: the process-wide settings blocks, their defaults, the
// reader of the settings file "sobu.ini" and the result-file counters.
//
// One block per section of the settings file.  Field names follow the
// settings keys (and the form labels where a field has no key).  Types follow
// the menu item kinds that edit them:
//   int16_t  ITEM_SHORT     int32_t  ITEM_LONG / ITEM_INT
//   float    ITEM_FLOAT     char[n]  ITEM_TEXT, n = documented length + 1
//   choice   ITEM_CHOICE (index into a name list below)
// The blocks live for the whole process; the settings forms edit them in
// place and the tests read them.  Everything runs on the program's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "appshell/settings_reader.h"
#include "framework/menu.h"
#include "framework/printing/print.h"

// ---- name lists of the choice fields (each ends with nullptr) ------------
extern const char* const NO_YES_NAMES[];          // "No", "Yes"
extern const char* const TEOAE_MODE_NAMES[];      // "+1" ... "L R L R B*2"
extern const char* const ABSCISSA_NAMES[];        // "F2 frequency" ... "Trial sweep"
extern const char* const ABSCISSA_SHORT_NAMES[];  // "F2" ... "Trial" (settings and list files)
extern const char* const DP_FREQ_NAMES[];         // "2*F1-F2" ... "F2-F1"
extern const char* const SIGNAL_MODE_NAMES[];     // "DP+", "DPnr1", "DPnr2"
extern const char* const DATA_FORMAT_NAMES[];     // "Normal" ... "SFOAE"
extern const char* const SPEC_FREQ_RANGE_NAMES[]; // "FIXED", "AUTO"
extern const char* const DP_OCTAVE_NAMES[];       // "0", "1", "2"
extern const char* const HPF_TYPE_NAMES[];        // "FIXED", "AUTO", "OFF"
extern const char* const LEVEL_UNIT_NAMES[];      // "SPL", "SL", "V", "FPL", "SIL"
extern const char* const INPUT_MODE_NAMES[];      // "REAL TIME", "RECORD", "PLAY BACK"
extern const char* const SUPPRESSOR_NAMES[];      // "None", "Tone", "BPN", "XBPN"
extern const char* const EXT_ITER_NAMES[];        // "Length only", "Length+T+D", "Length+R"
extern const char* const ITERATE_NAMES[];         // "No", "Yes", "Maybe"
extern const char* const Z_CAV_NAMES[];           // "0", "1"
extern const char* const DISPLAY_UNITS_NAMES[];   // "V", "Pa"

// ---- [SYSTEM] --------------------------------------------------------------
struct system_settings {
    float mp_sensitivity;    // V/Pa                        "MP_sensitivity"
    float ad_sensitivity;    // counts/V, 0: from the card   "AD_sensitivity"
    float da1_sensitivity;   // counts/V, 0: from the card   "DA1_sensitivity"
    float da2_sensitivity;   // counts/V, 0: from the card   "DA2_sensitivity"
    float ls1_sensitivity;   // V/Pa                        "LS1_sensitivity"
    float ls2_sensitivity;   // V/Pa                        "LS2_sensitivity"
    float refresh;           // s, 0: off (TEOAE display)    "Refresh"
    char dsp_code[128];      // device number (1-based) or name fragment "DSP_code"
    char mp_transfer[80];    // microphone transfer file     "MP_transfer"
    int32_t ad_chnoff;       // input channel offset         "AD_chnoff"
    int32_t da_chnoff;       // output channel offset        "DA_chnoff"
    choice display_units;    // form only: 0 V, 1 Pa
};

// ---- [PRINTER] -------------------------------------------------------------
// The [PRINTER] keys go to the screen printer's setters (g_print of
// framework/printing/print.h); set_default_settings() resets them too.

// ---- [TEOAE] ---------------------------------------------------------------
struct teoae_params {
    int32_t rate;            // Hz                           "rate"
    int16_t sweeps;          // sweeps per set               "sweeps"
    int16_t sets;            // sweep sets                   "sets"
    int16_t size;            // buffer size, samples         "size"
    choice mode;             // presentation mode 0-5        "mode"
    char stimulus[42];       // stimulus file                "stimulus"
    float limit;             // rejection threshold, mPa     "Limit"
    float time1;             // response window start, ms    "Time1"
    float time2;             // response window end, ms      "Time2"
    float target;            // target p-p stimulus, V at the microphone; 0: unset  "Target"
    int16_t fft_khz;         // spectrum range, kHz          "FFTkHz"
    int16_t fft_db;          // spectrum range, dB           "FFTdB"
    int32_t fft_ref;         // 0 "S", 1 "L"                 "FFTref"
    char adjust;             // 'A' automatic, 'M' manual    "Adjust"
    float tolerance;         // dB                           "Tolerance"
    char checkfit[42];       // checkfit stimulus file       "Checkfit"
    int16_t chk_swps;        // checkfit sweeps              "chk_swps"
    float chk_atten;         // checkfit attenuation, dB     "chk_atten"
    float trefresh;          // s, 0: off                    "Trefresh"
    float f1;                // high-pass frequency, Hz      "F1"
    float f2;                // low-pass frequency, Hz       "F2"
    float hpf1;              // response filter ch 1, Hz, 0: none "HPF1"
    float hpf2;              // response filter ch 2, Hz, 0: none "HPF2"
    float ramp;              // form only: window ramp, ms
};

// ---- [DPOAE] ---------------------------------------------------------------
enum : int32_t { LEVEL_SPL = 0, LEVEL_SL = 1, LEVEL_V = 2, LEVEL_FPL = 3, LEVEL_SIL = 4 };
struct dpoae_params {
    int32_t rate;            // Hz                           "rate"
    int16_t sweeps;          // sweeps per set               "sweeps"
    int16_t sets;            // sweep sets                   "sets"
    int16_t size;            // buffer size, samples         "size"
    int32_t calibrate_phase; // 0 no, 1 yes                  "CalibratePhase"
    int32_t scope;           // samples shown in the check phase "scope"
    char list[42];           // protocol (condition list) file "list"
    float reject_limit;      // artifact rejection limit     "Limit"
    choice abscissa;         // display type                 "abscissa"
    float atten;             // calibration attenuation, dB  "atten"
    choice dp_freq;          // distortion product           "DP_freq"
    int16_t min_lev_ord;     // dB  "FFTmin" = "MinLevOrd"
    int16_t max_lev_ord;     // dB  "FFTmax" = "MaxLevOrd"
    int16_t fft_khz;         // spectrum range, kHz          "FFTkHz"
    int16_t fft_db;          // spectrum range, dB           "FFTdB"
    int32_t fft_ref;         // 0 "S", 1 "L"                 "FFTref"
    int16_t chk_swps;        // checkfit sweeps              "chk_swps"
    float chk_atten;         // checkfit attenuation, dB     "chk_atten"
    int16_t cal_swps;        // calibration sweeps           "cal_swps"
    choice signal_mode;      // noise reduction mode         "signal"
    int16_t nnsb;            // noise side bands, -8..8      "nnsb"
    int16_t skips;           // skipped sweeps               "skips"
    choice data_format;      // Normal ... SFOAE             "DataFmt"
    choice save_binary;      // No / Yes                     "SaveBin"
    choice spec_freq_range;  // FIXED / AUTO                 "SpecFreqRange"
    choice dp_octave;        // 0-2                          "Octave"
    float ramp;              // ms, whole samples            "ramp"
    int16_t min_lev_abs;     // dB                           "MinLevAbs"
    int16_t max_lev_abs;     // dB                           "MaxLevAbs"
    int16_t min_frq_oct;     // octaves re 1 kHz             "MinFrqOct"
    int16_t max_frq_oct;     // octaves re 1 kHz             "MaxFrqOct"
    float reduction_threshold; //                            "RedThr"
    int32_t nic;             // input channels, 1 or 2       "NIC"
    char calibrate[42];      // calibration stimulus file    "calibrate"
    choice hpf_type;         // FIXED / AUTO / OFF           "HPF_type"
    float hpf_freq;          // Hz                           "HPF_freq"
    float hpf1;              // response filter ch 1, Hz, 0: none "HPF1"
    float hpf2;              // response filter ch 2, Hz, 0: none "HPF2"
    char thsf[42];           // Thevenin source file         "thsf"
    choice level_unit;       // LEVEL_*                      "Level_Unit"
    int32_t cont_av;         // continuous averaging, 0/1    "ContAv"
    int32_t seed;            // noise generator seed         "seed"
    // Form-only fields (no settings key).
    choice input_mode;       // REAL TIME / RECORD / PLAY BACK
    choice suppressor;       // None / Tone / BPN / XBPN
    choice adjust_f1;        // No / Yes
    float checkfit_time;     // s, 0: off
    int16_t nfsb;            // noise floor side bands
    float nf_separation;     // dB
};

// ---- [PROBE] ---------------------------------------------------------------
struct probe_params {
    int16_t fft_khz;         // spectrum range, kHz          "FFTkHz"
    int16_t fft_db;          // spectrum range, dB           "FFTdB"
    int32_t fft_ref;         // 0 "S", 1 "L"                 "FFTref"
    float diacav;            // cavity diameter, cm          "diacav"
    float temp;              // temperature, deg C           "temp"
    int32_t niter;           // iterations per fit           "Niter"
    choice ext_iter;         // also iterate                 "Ext_Iter"
    float max_len;           // longest cavity, cm           "Max_Len"
    int16_t ncav;            // cavities                     "Ncav"
    float minres;            // minimum resistance, ohm      "minres"
    choice iterate;          // No / Yes / Maybe             "Iterate"
    choice crosstalk;        // No / Yes                     "Crosstalk"
    float f1_erf;            // error band, Hz               "f1_erf"
    float f2_erf;            // error band, Hz               "f2_erf"
    int16_t smooth;          // smoothing width, bins        "smooth"
    int32_t write_txt;       // nonzero: text dumps          "write_txt"
    choice dec_len;          // length decrease No / Yes     "dec_len"
    int16_t nsrc;            // sources                      "Nsrc"
    int32_t surge;           // surge-impedance iterations   "surge"
    choice z_cav;            // form only: "0" / "1"
};

// ---- [TONE] ----------------------------------------------------------------
struct tone_params {
    int32_t rate;            // Hz                           "rate"
    int16_t size;            // buffer size, samples         "size"
    float frequency;         // Hz                           "frequency"
    float level;             // dB SPL                       "level"
    float duration;          // s                            "duration"
    float ramp;              // ms, whole samples            "ramp"
    float hpf1;              // response filter ch 1, Hz, 0: none "HPF1"
    float hpf2;              // response filter ch 2, Hz, 0: none "HPF2"
    // Form-only fields.
    int16_t skips;           // skipped sweeps
    int16_t fft_khz;         // spectrum range, kHz
    int16_t fft_db;          // spectrum range, dB
};

// ---- counters --------------------------------------------------------------
// First sequence number tried by the automatic file names, per result kind.
struct result_counters {
    int32_t teoae;
    int32_t dpoae;
    int32_t third;           // kept and written, used by nothing
    int32_t probe;
};

extern system_settings g_system;
extern teoae_params g_teoae;
extern dpoae_params g_dpoae;
extern probe_params g_probe;
extern tone_params g_tone;
extern result_counters g_counters;

// ---- operations --------------------------------------------------------------
// Every block (not the counters) back to its built-in default, and the
// printer settings but the print title.
void set_default_settings();

// Reads the settings file at `path` over the current values with asobu's
// sections (appshell/settings_reader.h: lines, tokens, rules, search).
// Ends by rounding the DPOAE and tone ramps to whole samples.
int read_settings_file(const char* path);

// Rounds a ramp of `ramp_ms` at `rate` Hz to whole samples, at least 16 and at
// most `size`; returns the ramp in ms (unchanged when rate is not positive).
float round_ramp_ms(float ramp_ms, int32_t rate, int32_t size);

// Reads a target text ("0.5V", "1.5Pas", "80 dB SPL") into volts at the
// microphone; returns 0 and sets *volts, or 1 when the number is not > 0.
int parse_target(const char* text, float mic_sens, float* volts);

// Level unit from a value text: first letter D or "SP" -> SPL, "SL", V, F ->
// FPL, "SI" -> SIL, anything else SPL.
int32_t level_unit_from_text(const std::string& v);

// Counters file.
constexpr const char* COUNTERS_FILE = "sobu.cnt";
int write_counters();                          // "sobu.cnt" in the working directory
int write_counters_to(const char* path);
