// The hearing-test session of arenk: the hearing-test menu, the frequency
// runs with their trials and keys, the calibrated tones through the engine
// (real listener) or the simulated listener (no device), the result file
// "out.tth" and its automatic name, and the audiogram at the end.
//
// Everything the session needs comes in through `hear_session_setup`, so
// that the program's "&Hearing" action only fills it from its settings.
// One thread (the program's); runs modally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "threshold/freqlist.h"
#include "threshold/levels.h"
#include "threshold/listener.h"
#include "threshold/procedure.h"
#include "threshold/results.h"

// An ear calibration as the session uses it: the tone table and what the
// result file records of it.
struct hear_ear_calibration {
    tone_calibration table;
    std::string file;      // calibration file name (";Calibrate=")
    std::string stimulus;  // ";Stimulus="
    double fz1 = 0;        // Hz; the notch frequency when > 0 and none is set
};

// Runs the ear calibration (real listener only).  Returns 0 with `out`
// filled, anything else when it was abandoned.  When `out->file` is empty
// the calibration has written its own lines through
// hearing_session_note_calibration.
using hear_calibrate_fn = int (*)(void* user, hear_ear_calibration* out);

// For the ear calibration while a session runs: writes "\n;Calibrate=%s\n
// ;Stimulus=%s\n;Fz1__=%5.0f Hz\n" to the session's result file, makes
// fz1 the notch frequency when none is set and fz1 > 0, and reads the load
// tables of `file` (its ".THL").  1 when no session is running (nothing
// written).
int hearing_session_note_calibration(const char* file, const char* stimulus, double fz1);
// The running session's notch frequency (Hz; 0 when none is set or no
// session runs), for the checkfit's read-outs.
double hearing_session_notch();

struct hear_session_setup {
    hear_params params;
    freq_list_params list;          // protocol, set, notch, size and rate of [PROBE], ...
    level_ref reference = LEVEL_SPL;
    bool simulated = true;          // the simulated listener: no device, no tones, no calibration
    sim_listener listener;
    tth_patient patient;            // real listener: the patient form; ear "Right"/"Left"/""
    // Load tables until the first calibration (normally none).  After every
    // ear calibration the session reads the calibration's load impedance
    // file ("<calibration>.THL" in `dir`) with the tube diameter below; an
    // unreadable one leaves no tables (FPL = TML = SPL, G10 "none").
    const level_tables* tables = nullptr;
    double diameter = 0.8;          // cm, the probe tube's (Z0 of the FPL and TML corrections)
    // Real listener: the engine is set up for arenk and its device open.
    double ad = 0;                  // AD counts per volt for one sweep
    double mp = 0;                  // microphone V/Pa
    int channel = 0;                // output of the probe's source (0 = A)
    double tone_duration = 0.5;     // s
    double ramp_ms = 5;
    int skips = 1;                  // skipped sweeps (a ramped tone keeps at least one)
    double min_gap = 1, max_gap = 2, response_time = 3;  // s
    bool connect = true;            // audiogram: join consecutive points
    hear_calibrate_fn calibrate = nullptr;  // the ear calibration; null: use `calibration` as given
    void* calibrate_user = nullptr;
    const hear_ear_calibration* calibration = nullptr;  // an existing calibration (real listener)
    std::string dir;                // where "out.tth" and kept files go ("" = working directory)
    int32_t* counter = nullptr;     // threshold-result counter of "renk.cnt" (0 .. 255)
    int (*write_counters)() = nullptr;  // rewrites "renk.cnt"
    uint64_t seed_clock_ms = 0;     // clock for the generator's seed (0: the framework clock)
};

struct hear_session_result {
    int status = 0;                 // 0, or why the session could not run (message shown)
    int completed = 0;              // frequencies with a line in the file
    std::string path;               // the result file as left: "out.tth" or its kept name
    bool saved = false;             // renamed to the automatic name
    double notch = 0;               // Hz, the notch frequency as the session left it
};

enum {
    HEAR_SESSION_OK = 0,
    HEAR_SESSION_NO_FILE = 1,       // "out.tth" could not be opened
    HEAR_SESSION_CALIBRATION = 2,   // the first ear calibration was abandoned
};

// The "&Hearing" action: opens "out.tth", calibrates the ear (real
// listener), runs the hearing-test menu (protocol 1) or the F2 menu
// (protocol 2) until "&Done" -> Yes, Esc or Ctrl-C, closes the file on
// every way out, offers "Save the file" (real listener, a frequency done)
// and shows the audiogram.
hear_session_result hearing_session(const hear_session_setup& setup);

// One calibrated tone of the real listener: loads the tone of `t` at `hz`
// into the engine (the other output silent), plays `plan` and leaves the
// summed response of the recorded buffers in engine.response.  Keys are
// passed to `on_key` while the tone plays; it returns true to end the tone
// early.  Returns 0 or an engine status (DSP_DEVICE_STOPPED when the device
// stopped delivering before the tone ended).
int hear_play_tone(const hear_session_setup& setup, double hz, const tone_result& t, const hearing_tone_plan& plan,
                   bool (*on_key)(void* user, int key), void* user);

// How tth_view shows a result file.
struct tth_view_options {
    level_ref reference = LEVEL_SPL;
    bool connect = true;            // join consecutive points
    bool boxes = true;              // message boxes (batch viewing: none, the panel says it)
    bool cond_thl = false;          // "&Conductance =" "THL": format-1 points take G10 from the load tables
    double diameter = 0.8;          // cm, the probe tube's
    // -r: recomputes the load impedance file of a calibration file (its
    // path); called before the load file is read, for every calibration the
    // result file names by a plain name (tth_plain_name: beside the result
    // file) that exists, never for another name.  Null: nothing recomputed.
    int (*recompute)(const char* cal_path) = nullptr;
};

// What the viewer shows of a result file: the file (format-1 points with
// "THL" already given the G10 of the load tables in force), per calibration
// named (in file order) its load tables when its file exists and its load
// file could be read, and the load files that could not be read.
struct tth_view_data {
    tth_file file;
    std::vector<level_tables> loads;      // one per tth_file::calibration_files
    std::vector<char> have_load;          // 1 where `loads` holds tables
    std::vector<std::string> unreadable;  // load files that could not be read
};
// Reads `path` as tth_view does (with its recompute and its boxes, but
// nothing else drawn): a TTH_ status, `out` filled on TTH_OK.
int tth_view_read(const char* path, const tth_view_options& options, tth_view_data* out);

// The result file `path` on screen: the patient header, the "Conductance:"
// panel and the audiogram in the chosen reference (the "HEARING" viewer of
// the Open dialog and of batch viewing).  Every calibration file the result
// file names (a plain name beside the result file, tth_calibration_path)
// that exists gives its load tables ("<name>.THL"): the first two are drawn
// as G10 curves in the colours of channels A and B; one that cannot be read
// is said ("Can't open load file" and its name).  Returns a TTH_ status;
// with `boxes`, a file that cannot be read gets its message box ("Can't open
// file", "Not a HEARING file").
int tth_view(const char* path, const tth_view_options& options);

// File > Save on the current result file `path` (`is_result`: the current
// file is a result file): "File is saved in" and the name when there is
// none or after the patient lines were replaced (tth_save_header); "Not a
// HEARING file" when the signature is missing; the reason when the file
// could not be rewritten (it is then as it was).  Returns the TTH_ status.
int hear_file_save(const char* path, bool is_result, const tth_patient& patient);
