// The shell of arenk: start-up, command line, counters, the main loop, the
// menu tree, the patient form, the option forms and the file types.  The
// parts both programs share are appshell/'s; the settings are
// threshold/shell/renk_settings.h.
//
// Everything runs on the program's one thread (the window host's).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "appshell/app_shell.h"
#include "appshell/files.h"
#include "appshell/panes.h"

// ---- program identity ----------------------------------------------------------
#define RENK_VERSION_BANNER "RENK version 2.39, 20-Aug-20"
#define RENK_DESCRIPTION "Pure-tone hearing threshold program"
#define RENK_INSTITUTION "Varnholt"
#define RENK_SETTINGS_NAME "renk.ini"
#define RENK_BATCH_LIST "batch.fnf"

// The program's part of the usage text for -h and --help.
#define RENK_USAGE                                                                \
    "usage: arenk [options] [files]\n"                                           \
    "  -HL, -SPL, -SIL  level reference of the audiogram\n"                      \
    "  -f LIST          list file of files to view in batch\n"                   \
    "  -i FILE          settings file instead of renk.ini\n"                     \
    "  -m               monochrome screen\n"                                     \
    "  -p               print each file viewed in batch\n"                       \
    "  -r               recompute the load files of the calibrations a viewed\n" \
    "                   result file names\n"                                     \
    "  -rWIDTH          screen WIDTH x WIDTH*3/4 pixels (from 640)\n"            \
    "  -v               version (three lines on stderr)\n"                       \
    "  -h               this text\n"                                             \
    "  files            result and calibration files viewed in batch\n"

// ---- start-up state of arenk beyond appshell's g_shell ---------------------------
struct renk_shell_state {
    int recompute = 0;     // -r: recompute the load files while a result file is viewed
    int monochrome = 0;    // -m
};
extern renk_shell_state g_renk_shell;

// The program's main routine, called by the window host.  Returns 0, or 1
// when files were named but no batch list can be made.
int arenk_main(int argc, char** argv);

// The settings file named by -i, or "renk.ini": looked at before the
// settings are read, so -i takes effect at start-up.  A path longer than
// SHELL_PATH_SIZE - 1 is refused (the name stays).
void renk_settings_name_from(int argc, char** argv);
// Reads the settings file g_shell.settings_path in the working directory (or
// the path given): SHELL_OK or SHELL_NO_SETTINGS; one that is there but
// cannot be read is said on the standard error stream.
int renk_read_settings();
// Applies the options (argv[0] is the program): -HL/-SPL/-SIL set the level
// reference, -f LIST, -i FILE, -m, -p, -r (exactly "-r"; "-rNNN" is the
// host's width and never takes the next argument), -v (SHELL_EXIT after the
// version lines on stderr); every other argument without "*" or "?" goes to
// "batch.fnf".  SHELL_BATCH_FAILED when the list cannot be written.
int renk_parse_command_line(int argc, char** argv);
// 'v' or 'h' when one of them comes first, else 0 (before the window).
int renk_early_request(int argc, char** argv);

// -r: the calibration file a result file names, for recomputing.  Only a
// plain name is accepted (no "/", not "." or "..", no control characters,
// at most 127 characters); it is taken in the directory of `result_path`.
// 0 and *out set, or 1 when the name is refused.
int renk_recompute_path(const char* result_path, const char* cal_name, std::string* out);

// One line on the prompt pane (its colours), `a` then `b`; stays until the
// screen is drawn again.
void renk_prompt_line(const char* a, const char* b);

// ---- menus -----------------------------------------------------------------------
void renk_install_menu_bar();
// "File Save" is disabled until there is something to save.
void renk_set_file_save_enabled(int enabled);
// File > New: defaults, settings, command line, patient; leaves the menu bar.
void renk_file_new();

// ---- file types of the Open dialog ------------------------------------------------
enum : int {
    RENK_FILE_HEARING = 0,      // "*.TTH" threshold result file
    RENK_FILE_CALIBRATION = 1,  // "*.CAL" calibration file
    RENK_FILE_TYPES = 2,
};
// Batch mode: a result file, else a calibration file of either signature,
// shown with its loader; 0 when shown.
int renk_batch_show(const char* path);
// "Not a valid HEARING file" with the name as first line (a box; with -p
// the line goes to the standard error stream).
void renk_batch_invalid(const char* name, bool* log_open);

// ---- patient (Info) ---------------------------------------------------------------
struct renk_patient {
    char last_name[13];    // "&Last Name :"      12 characters
    char first_name[12];   // "&First Name:"      11
    choice ear;            // "&Ear [R/L] =" "Left", "Right"
    char id[12];           // "&ID :"             11
    char dob[12];          // "&Date of Birth :"  11
    char comment[82];      // "&Comment   :"      81
    char probe_cal[41];    // "&Probe cal.:"      40, the probe calibration file
};
extern renk_patient g_renk_patient;
extern const char* const RENK_EAR_NAMES[];  // "Left", "Right"
void renk_clear_patient();
int renk_patient_form();

// ---- option forms ------------------------------------------------------------------
int renk_options_system_form();
int renk_options_hearing_form();
int renk_options_probe_form();
int renk_options_tone_form();
