// The shell of asobu: start-up, command line, main screen panes, status word,
// global keys, menu tree and main loop.
//
// Everything runs on the program's one thread (the window host's).
#pragma once

#include <cstdio>
#include <string>

#include "fileio/fileio.h"

// ---- program identity ----------------------------------------------------------
#define SOBU_VERSION_BANNER "SOBU version 4.12, 15-Dec-26"
#define SOBU_DESCRIPTION "Otoacoustic emission measurement program"
#define SOBU_INSTITUTION "Varnholt"

// ---- start-up state ------------------------------------------------------------
enum : int {
    SHELL_PATH_SIZE = 256,    // bytes of the path buffers, terminator included
    SHELL_BATCH_NAME_MAX = 127,  // longest data-file name a batch list line holds
};

struct shell_state {
    int argc = 0;                      // kept for File > New
    char** argv = nullptr;
    std::string program_dir;           // directory of the program file ("" if none)
    char settings_path[SHELL_PATH_SIZE] = "sobu.ini";
    char batch_list_path[SHELL_PATH_SIZE] = "";  // list of data files from the command line
    char batch_file_path[SHELL_PATH_SIZE] = "";  // list file named by -f
    int print_batch = 0;               // -p: print every batch file
    int hook_enabled = 1;              // the global key handler is not showing a box
    int engine_was_running = 0;        // a global key stopped the engine
    // The batch list as created (exclusively, mode 0600): read and written
    // only through this descriptor, removed only while batch_list_path still
    // names this file.  -1 when there is none (or it has been shown).
    int batch_list_fd = -1;
    fileio_identity batch_list_id;
    int test_takes_f2 = 0;             // a DPOAE test is acquiring: F2 re-calibrates
    // Converter sensitivities (counts/V) last derived from the card, 0 = none.
    // A [SYSTEM] sensitivity still equal to its derived value follows the
    // card and is derived again for every device opened; one the settings
    // file or the form set to another value is the user's and is kept.
    float derived_ad = 0, derived_da1 = 0, derived_da2 = 0;
};
extern shell_state g_shell;

// Status codes of the shell family (0 = success).
enum : int {
    SHELL_OK = 0,
    SHELL_EXIT = 1,           // the command line asked to end (-v)
    SHELL_NO_SETTINGS = 2,    // no settings file: defaults stay
    SHELL_NO_MEMORY = 3,      // the engine buffers cannot be had
    SHELL_BATCH_FAILED = 4,   // the batch list cannot be written
};
const char* shell_status_text(int status);

// The program's main routine, called by the window host.  Returns 0.
int asobu_main(int argc, char** argv);

// Writes the three version lines (banner, description, institution).
void write_version(FILE* f);

// The settings file: environment "SOBU.INI" (or SOBU_INI, since shells cannot
// set a dotted name) replaces settings_path; then the file is looked for as
// given, in the program's directory and along PATH.  Reads it over the
// current values.  SHELL_NO_SETTINGS when there is none.
int read_settings();

// A free name for the batch list in the working directory: automatic name,
// letter "B", extension "TMP".  0, or nonzero when none is free (there is
// then no batch list).
int name_batch_list(char* path, int size);

// Applies the options of the command line (argv[0] is the program) and writes
// the data-file names into batch_list_path.  SHELL_EXIT after -v (the three
// version lines went to stderr), SHELL_BATCH_FAILED when the list could not
// be written (the batch is then empty), else SHELL_OK.
int parse_command_line(int argc, char** argv);
// Closes the batch list and removes it when the name still names the file
// this program created (same device and inode); anything else stays.
void close_batch_list();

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

// ---- main screen panes ----------------------------------------------------------
struct pane {
    int left, top, right, bottom;
    int fg, bg;
};
extern pane stimulus_pane, stimulus_detail_pane, info_pane, response_pane, meter_pane,
    count_pane, spectrum_pane, prompt_pane;
// The box plots draw into: response_pane after lay_out_main_screen.
extern pane plot_box;

// Computes the panes for a screen of w x h with row height r and baseline
// offset b (no drawing).
void compute_panes(int w, int h, int r, int b);
// Computes the panes from the current screen and draws them (all but
// prompt_pane); response_pane becomes the plot box.
void lay_out_main_screen();
// Draws a short word at x = 530 on the menu bar, light grey on blue.
void show_status_word(const char* word);

// ---- global keys -------------------------------------------------------------------
// The key hook: Ctrl-W prints; F9 pauses; F1 About; F2 device list; Ctrl-A
// leaves the menu bar so that the screen is drawn again.
int shell_key_hook(int key);
void about_box();
// The device list; a digit 1-9 sets "DSP_code".  True when that chose
// another device (the caller then opens it when no test runs).
bool device_list_box();
// Initialises the sound device from the settings (device text, channel
// offsets) and derives from the card's full scale (engine_ad_counts_per_volt,
// engine_da_counts_per_volt) each converter sensitivity that is 0 or still
// holds the value the previous card gave it; a value the settings file or the
// form set is kept.  0 or a dsp_ status; "Can't initialize DSP." is shown
// when there is no device.
int init_sound_device();

// ---- menus -------------------------------------------------------------------------
// Gives the menu bar its five items.
void install_menu_bar();
// "File Save" is disabled until there is something to save.
void set_file_save_enabled(int enabled);
// File > New: defaults, settings, command line, patient data, default
// stimulus; leaves the menu bar loop and cancels a scheduled action.
void file_new();
