// Batch mode: the data files named on the command line (and in a list file
// given with -f) are shown one after another, printed with -p.
//
// Everything runs on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdio>

// The error log of a batch run with printing, in the working directory.
constexpr const char* BATCH_LOG_NAME = "sobu.log";
// Longest name a list line holds; a longer line is reported as not valid.
constexpr int BATCH_NAME_MAX = 127;

// Status codes of the batch_ family.
enum : int {
    BATCH_OK = 0,
    BATCH_STOPPED = 1,   // Esc or Ctrl-C ended the list
    BATCH_NO_LIST = 2,   // the list file cannot be read
};
const char* batch_status_text(int status);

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

// Shows every file named in the list at `path` (one name a line) as
// run_batch does; log lines go to BATCH_LOG_NAME, which the first error of
// the run creates (*log_open tells whether this run has created it).
int batch_process_list(const char* path, bool* log_open);
// The same for a list already open (read from its current position).
int batch_process_stream(FILE* list, bool* log_open);
// Bytes read at most from one list (a few thousand names).
constexpr size_t BATCH_LIST_MAX = size_t(1) << 20;

// run_batch is declared in oae/shell/actions.h: the -f list at every pass of
// the main loop, the command line's list once (then deleted), "Finished".
