// asobu's side of batch mode (the loop is appshell/batch.h): which files it
// shows and the error log of a run with printing.
//
// Everything runs on the program's one thread.
#pragma once

#include "appshell/batch.h"

// The error log of a batch run with printing, in the working directory.
constexpr const char* BATCH_LOG_NAME = "sobu.log";

// What one list line turned out to be.
enum : int {
    BATCH_FILE_INVALID = 0,
    BATCH_FILE_TEOAE = 1,
    BATCH_FILE_DPOAE = 2,
    BATCH_FILE_CALIBRATION = 3,
};
// TEOAE data file, DPOAE results file or calibration file, checked in that
// order without message boxes.
int batch_file_kind(const char* path);

// g_app.batch_show: checks `path` and shows it with the loader registered for
// its kind (a calibration file also with the PROBE loader).  0 when shown.
int batch_show_file(const char* path);
// g_app.batch_invalid: "Open error:  %s is not a valid SOBU file" in a box,
// or with -p as a line of BATCH_LOG_NAME, which the first error of the run
// creates; when it cannot be written the line goes to the standard error
// stream with the reason.
void batch_report_invalid(const char* name, bool* log_open);
