// arenk's hearing calibration on the screen: the checkfit, the calibration
// loop of channel A and its file (the functions of threshold/shell/actions.h:
// hearing_calibration, renk_checkfit, g_channel_a_cal), and what the
// session takes from the last calibration.
//
// The program's one thread; the session opens the sound device first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "threshold/hearcal/hearcal.h"

struct hearcal_memory {
    std::string file_name;      // calibration file name ("" = none yet); kept by "&Test..."
    std::string stimulus;       // stimulus of the last check
    double fz1 = 0;             // notch of the last check spectrum, Hz (0: none)
    double notch = 0;           // the threshold test's notch frequency (set by the session), Hz
    int64_t session_start_ms = 0;  // the session clock (set by the session)
    bool probe_action = false;  // a Probe or Cavity action runs (d10 shown, "&Test..." off)
    std::vector<int32_t> last_check;  // the last check buffer (sum) and its sweeps
    int32_t last_check_sweeps = 0;
    // The session's part, null while none runs: the result-file lines of a
    // calibration ("\n;Calibrate=%s\n;Stimulus=%s\n;Fz1__=%5.0f Hz\n", and
    // fz1 made the notch when none is set and fz1 > 0), called after every
    // accepted calibration (also one kept by "&Test..."); and the session's
    // notch frequency for the check's hobl/chng (else `notch` above).
    // threshold/session.h offers hearing_session_note_calibration and
    // hearing_session_notch for them.
    int (*note_calibration)(const char* file, const char* stimulus, double fz1) = nullptr;
    double (*session_notch)() = nullptr;
};
extern hearcal_memory g_hearcal;

// ---- what Test > Probe and Test > Cavity share with the calibration ----------------
constexpr const char* HEARCAL_WORKING_NAME = "out.cal";

// The check with its stimulus loaded ([PROBE] Calibrate at Atten on output
// A): one of CHECKFIT_* (oae/checkfit/checkfit.h).
int hearcal_run_check(bool test_enabled);
// Samples per buffer and rate of the last check.
int32_t hearcal_check_npts();
double hearcal_check_rate();

enum : int {
    HEARCAL_TAKE_OK = 0,    // recorded: *out and *table filled
    HEARCAL_TAKE_REDO = 1,  // aborted by Esc, clipped or unusable (a box said so): check again
    HEARCAL_TAKE_STOP = 2,  // the device failed or the program stops
};
// After a check: records channel A, makes its table, shows the response,
// refuses a clipped one, says "Finished recording calibration data." and
// runs the load computation of the recording under the calibration name
// `cal_name` (threshold/probe/renk_probe.h).  HEARCAL_TAKE_*.
int hearcal_take_recording(const std::string& cal_name, hearcal_recording* out, tone_calibration* table);

// Sets f's date (mesg) and session time and writes it to "out.cal"
// (replacement file).  0, or 1 after a box said why.
int hearcal_write_working(hearcal_file* f);
// Renames "out.cal" to `name`, never over an existing file.  0, or 1 after
// "Can't rename file!" with both names.
int hearcal_rename_working(const std::string& name);
