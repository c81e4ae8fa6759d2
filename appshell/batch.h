// Batch mode: the data files named on the command line (and in a list file
// given with -f) are shown one after another, printed with -p.  Which files
// a program shows, and how it tells of the others, are g_app.batch_show and
// g_app.batch_invalid (appshell/app_shell.h).
//
// Everything runs on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdio>

// Longest name a list line holds; a longer line is reported as not valid.
constexpr int BATCH_NAME_MAX = 127;
// Bytes read at most from one list (a few thousand names).
constexpr size_t BATCH_LIST_MAX = size_t(1) << 20;

// Status codes of the batch_ family.
enum : int {
    BATCH_OK = 0,
    BATCH_STOPPED = 1,   // Esc or Ctrl-C ended the list
    BATCH_NO_LIST = 2,   // the list file cannot be read
};
const char* batch_status_text(int status);

// Shows every file named in the list at `path` (one name a line): blank lines
// are skipped, each other line goes to g_app.batch_show, and one it refuses
// (or one longer than BATCH_NAME_MAX) to g_app.batch_invalid.  Then, without
// -p, waits for Space (next) or Esc / Ctrl-C (stop); with -p prints the
// screen and goes on, an Esc or Ctrl-C pressed meanwhile stopping the list.
// *log_open tells g_app.batch_invalid whether this run has written its log.
int batch_process_list(const char* path, bool* log_open);
// The same for a list already open (read from its current position).
int batch_process_stream(FILE* list, bool* log_open);

// Every pass of the main loop: the -f list, then the command line's list
// once (read through its descriptor, then removed; never the -f list), the
// status "Finished" and a wait for a key, which is left for the menu bar.
void run_batch();
