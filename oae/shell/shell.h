// The shell of asobu: start-up, command line, main screen panes, status word,
// global keys, menu tree and main loop.
//
// Everything runs on the program's one thread (the window host's).
#pragma once

#include <cstdio>
#include <string>

#include "appshell/app_shell.h"
#include "appshell/panes.h"

// ---- program identity ----------------------------------------------------------
#define SOBU_VERSION_BANNER "SOBU version 4.12, 15-Dec-26"
#define SOBU_DESCRIPTION "Otoacoustic emission measurement program"
#define SOBU_INSTITUTION "Varnholt"
// The settings file read when neither the environment nor -i names one.
#define SOBU_SETTINGS_NAME "sobu.ini"

// The start-up state g_shell, the status codes SHELL_*, write_version and
// the batch list are shared with arenk: appshell/app_shell.h.

// The program's main routine, called by the window host.  Returns 0.
int asobu_main(int argc, char** argv);

// The settings file: environment "SOBU.INI" (or SOBU_INI, since shells cannot
// set a dotted name) replaces settings_path; then the file is looked for as
// given, in the program's directory and along PATH.  Reads it over the
// current values.  SHELL_NO_SETTINGS when there is none.
int read_settings();

// Applies the options of the command line (argv[0] is the program) and writes
// the data-file names into batch_list_path.  SHELL_EXIT after -v (the three
// version lines went to stderr), SHELL_BATCH_FAILED when the list could not
// be written (the batch is then empty), else SHELL_OK.
int parse_command_line(int argc, char** argv);

// The options before the window: 'v' when -v comes first of -v and -h in
// the order the command line is read (the value of -f, -i or -r is skipped),
// 'h' when -h does, else 0.  Both end the process before anything is drawn.
int shell_early_request(int argc, char** argv);

// The program's part of the usage text for -h and --help.
#define SOBU_USAGE                                                        \
    "usage: asobu [options] [data files]\n"                              \
    "  -rWIDTH, -r WIDTH  screen WIDTH x WIDTH*3/4 pixels (from 640)\n"  \
    "  -i FILE          settings file (used from File > New on)\n"       \
    "  -f LIST          list file of data files to view in batch\n"      \
    "  -p               print each file viewed in batch\n"               \
    "  -v               version (three lines on stderr)\n"               \
    "  -h               this text\n"                                     \
    "  data files       viewed in batch, one after another\n"

// The panes, the status word (appshell/panes.h), the global keys, About, the
// device list and init_sound_device (appshell/app_shell.h) are shared.

// ---- menus -------------------------------------------------------------------------
// Gives the menu bar its five items.
void install_menu_bar();
// "File Save" is disabled until there is something to save.
void set_file_save_enabled(int enabled);
// File > New: defaults, settings, command line, patient data, default
// stimulus; leaves the menu bar loop and cancels a scheduled action.
void file_new();
