// Settings of arenk: the process-wide settings blocks of "renk.ini", their
// defaults and reading rules, the working sensitivities, and the result-file
// counters of "renk.cnt".
//
// One block per section of the settings file.  Field names follow the
// settings keys (and the form labels where a field has no key).  Types follow
// the menu item kinds that edit them:
//   int16_t  ITEM_SHORT     int32_t  ITEM_LONG / ITEM_INT
//   float    ITEM_FLOAT     char[n]  ITEM_TEXT, n = length + 1
//   choice   ITEM_CHOICE (index into the name list named beside it)
// The blocks live for the whole process; the option forms edit them in place
// and the tests read them.  Everything runs on the program's thread.
#pragma once

#include <cstdint>

#include "appshell/settings_reader.h"
#include "framework/menu.h"
#include "threshold/freqlist.h"
#include "threshold/procedure.h"

// ---- name lists of the choice fields (each ends with nullptr) ------------
extern const char* const RENK_NO_YES_NAMES[];      // "No", "Yes"
extern const char* const RENK_OFF_ON_NAMES[];      // "Off", "On"
extern const char* const RENK_UNITS_NAMES[];       // "mV", "mPa"
extern const char* const RENK_ALGO_NAMES[];        // "ML", "MEER", "UPDN", "ANSI" (= hear_algo)
extern const char* const RENK_TASK_NAMES[];        // "Y/N", "2AFC" (= hear_task)
extern const char* const RENK_COND_NAMES[];        // "TTH", "THL"
extern const char* const RENK_LEVEL_REF_NAMES[];   // "SPL", "HL", "SIL", "FPL" (= level_ref)
extern const char* const RENK_FREQ_SET_NAMES[];    // "Std+Notch" ... "Optional" (= freq_set)
extern const char* const RENK_ITERATE_NAMES[];     // "No", "Yes", "Maybe"
extern const char* const RENK_EXT_ITER_NAMES[];    // "None", "Temp+Diam", "Src.Rfl."
extern const char* const RENK_CHANNEL_NAMES[];     // "A", "B"
extern const char* const RENK_TONE_MODE_NAMES[];   // "Repeated", "Once"

enum : int32_t { RENK_COND_TTH = 0, RENK_COND_THL = 1 };
enum : int32_t { RENK_UNITS_MV = 0, RENK_UNITS_MPA = 1 };

// ---- [SYSTEM] ----------------------------------------------------------------
// The values of the "I/O &Sensitivity ..." form.  The measurements use the
// working copy g_renk_sens (below), which renk_use_sensitivities fills.
struct renk_system_settings {
    float mp_sensitivity;    // V/Pa, default 0.5               "MP_sensitivity"
    float ad_sensitivity;    // counts/V, 0: from the card        "AD_sensitivity"
    float da1_sensitivity;   // counts/V, 0: from the card        "DA1_sensitivity"
    float da2_sensitivity;   // counts/V, 0: from the card        "DA2_sensitivity"
    float ls1_sensitivity;   // V/Pa                              "LS1_sensitivity"
    float ls2_sensitivity;   // V/Pa                              "LS2_sensitivity"
    float refresh;           // s between screen refreshes, 0: off "Refresh"
    char dsp_code[128];      // device number (1-based) or name fragment, "ASIO" "DSP_code"
    choice display_units;    // form only: RENK_UNITS_NAMES, default "mPa"
};

// ---- [PRINTER] ---------------------------------------------------------------
// As asobu's: appshell's settings_printer_section.

// ---- [HEARING] ---------------------------------------------------------------
struct renk_hearing_settings {
    char list[42];           // stored, not used                  "list"
    float limit;             // artifact limit, mPa               "limit"
    float level_start;       // dB, first level of UPDN/ANSI      "Level_start"
    float level_step;        // dB, initial step                  "Level_step"
    float level_end;         // dB, final step                    "Level_end"
    float freq_start;        // Hz ("Optional")                   "Freq_start"
    float freq_stop;         // Hz                                "Freq_stop"
    int16_t per_octave;      // points per octave                 "Per_octave"
    float tone_duration;     // s                                 "Tone_duration"
    float ramp;              // ms                                "ramp"
    // "S&kipped Sweeps :" of Tone Shape is g_renk_tone.skips.
    float min_gap;           // s                                 "Min_gap"
    float max_gap;           // s                                 "Max_gap"
    float response_time;     // s                                 "Response_time"
    int16_t max_trials;      //                                   "Max_trials"
    float min_sd;            // dB                                "Min_sd"
    choice algo;             // RENK_ALGO_NAMES                   "Algo"
    choice task;             // RENK_TASK_NAMES                   "Task"
    choice random;           // No/Yes: shuffle the list          "Random"
    choice connect;          // No/Yes: audiogram lines           "Connect"
    choice hfthr;            // No/Yes: add 9 and 10 kHz          "hfthr"
    choice simulate;         // No/Yes: simulated listener        "Simulate"
    choice cond_thl;         // RENK_COND_NAMES                   "Cond_THL"
    choice level_ref;        // RENK_LEVEL_REF_NAMES: command line -HL/-SPL/-SIL
    float min_fz;            // Hz, fz1 search band               "MinFz"
    float max_fz;            // Hz                                "MaxFz"
    float obn_max;           // Hz, highest notch band start      "Obn_max"
    float min_lev;           // dB, lowest level presented        "MinLev"
    float max_lev;           // dB, highest level presented       "MaxLev"
    int16_t protocol;        // 1, or 2 (the F2 list)             "Protocol"
    int32_t scope;           // samples shown                     "scope"
    choice freq_set;         // RENK_FREQ_SET_NAMES               "Freq_set"
};

// ---- [PROBE] -----------------------------------------------------------------
struct renk_probe_settings {
    int32_t rate;            // Hz                                "rate"
    int16_t size;            // samples per buffer                "size"
    int16_t sweeps;          // sweeps per set                    "sweeps", "cal_swps"
    int16_t sets;            // sweep sets                        "sets", "cal_sets"
    char calibrate[42];      // calibration stimulus file         "Calibrate"
    float atten;             // dB                                "Atten"
    int16_t ncav;            // cavities to test                  "Ncav"
    int16_t chk_swps;        // checkfit sweeps                   "chk_swps"
    int16_t chk_skps;        // checkfit skipped sweeps           "chk_skps"
    int16_t cal_skps;        // calibration skipped sweeps        "cal_skps"
    int16_t fft_khz;         // spectrum range, kHz               "FFTkHz"
    int16_t fft_db;          // spectrum range, dB                "FFTdB"
    int32_t fft_ref;         // 0 "S", 1 "L"                      "FFTref"
    float limit;             // artifact limit of Probe/Cavity, mPa; 0: no rejection "limit"
    float diacav;            // cavity diameter, cm               "diacav"
    float temp;              // deg C                             "temp"
    float max_len;           // longest cavity, cm                "Max_Len"
    int32_t niter;           // iterations                        "Niter"
    float minres;            // minimum resistance                "minres"
    float f1_erf;            // error band, Hz                    "f1_erf"
    float f2_erf;            // error band, Hz                    "f2_erf"
    choice iterate;          // RENK_ITERATE_NAMES                "Iterate"
    choice crosstalk;        // No/Yes                            "Crosstalk"
    choice ext_iter;         // RENK_EXT_ITER_NAMES               "Ext_Iter"
    choice debug;            // Off/On                            "Debug"
    choice checkfit_compute; // No/Yes, form only ("Compute for Chec&kfit :")
    float lentst;            // test length in the load dump, cm  "lentst"
    int32_t scope;           // samples shown                     "scope"
    int32_t seed;            // noise seed                        "seed"
};

// ---- [TONE] ------------------------------------------------------------------
struct renk_tone_settings {
    int32_t rate;            // Hz                                "rate"
    int16_t size;            // samples per buffer                "size"
    float frequency;         // Hz                                "frequency"
    float level;             // dB SPL                            "level"
    float duration;          // s                                 "duration"
    float ramp;              // ms                                "ramp"
    int16_t skips;           // skipped sweeps (also Tone Shape)  "skips"
    // Form-only fields.
    int16_t fft_khz;         // spectrum range, kHz, default 8
    int16_t fft_db;          // spectrum range, dB, default 80
    choice channel;          // RENK_CHANNEL_NAMES, "A"
    choice mode;             // RENK_TONE_MODE_NAMES, "Repeated"
    choice remove_dc;        // RENK_NO_YES_NAMES, "Yes": the mean taken out of each recording
};

// ---- working sensitivities ----------------------------------------------------------
// What every measurement uses: copied from [SYSTEM] by renk_use_sensitivities
// after the settings file, after the sensitivity form, and when a device
// opens (a converter sensitivity of 0 is then the card's).
struct renk_sensitivities {
    float mp;   // V/Pa
    float ad;   // counts/V
    float da1;  // counts/V
    float da2;  // counts/V
    float ls1;  // V/Pa
    float ls2;  // V/Pa
};

// ---- counters ("renk.cnt") ------------------------------------------------------------
// First sequence number tried by the automatic names, each 0 .. 255.
struct renk_counters {
    int32_t probe_cal;   // "P" / "CAL"
    int32_t hear_cal;    // "H" / "CAL"
    int32_t result;      // "H" / "TTH"
};
constexpr const char* RENK_COUNTERS_FILE = "renk.cnt";
constexpr int32_t RENK_COUNTER_MAX = 255;

extern renk_system_settings g_renk_system;
extern renk_hearing_settings g_renk_hearing;
extern renk_probe_settings g_renk_probe;
extern renk_tone_settings g_renk_tone;
extern renk_sensitivities g_renk_sens;
extern renk_counters g_renk_counters;

// ---- operations --------------------------------------------------------------
// Every block back to its default (not the counters), the working
// sensitivities from the defaults, and the printer settings but the title.
void renk_default_settings();

// Reads "renk.ini" (or the file at `path`) over the current values:
// SETTINGS_OK, or SETTINGS_OPEN_FAILED when it is there but cannot be read.
// A missing file is SETTINGS_OPEN_FAILED too; the caller tells them apart.
int renk_read_settings_file(const char* path);

// Reads the three counters (white space between them) from `path`, each
// clamped to 0 .. 255; a missing or unreadable file, or a missing number,
// leaves that counter as it is.  SETTINGS_OK or SETTINGS_OPEN_FAILED.
int renk_read_counters(const char* path);
// Writes "%5d %5d %5d\n" (each clamped to 0 .. 255) beside `path` and
// renames it over the file.  SETTINGS_OK or SETTINGS_WRITE_FAILED.
int renk_write_counters(const char* path);
// Raises a counter after a file got its automatic name (counter + 1, at most
// 255) and rewrites "renk.cnt".
int renk_count_file(int32_t* counter);

// Copies the [SYSTEM] sensitivities into g_renk_sens and hands the
// microphone and A/D sensitivities to the plots.
void renk_use_sensitivities();

// An artifact limit in mPa as converter counts of one sweep:
// limit * 0.001 * MP * AD (working sensitivities).  A limit of 0 or below
// means no rejection: the result is then 0 and the caller skips the check.
float renk_limit_counts(float limit_mpa);

// The threshold core's parameters from [HEARING].
hear_params renk_hear_params();
// The frequency-list parameters from [HEARING] and [PROBE] (rate, size);
// the notch (Hz) is the session's.
freq_list_params renk_freq_params(double notch_hz);
