// What the shells of asobu and arenk do alike: the start-up state, the
// program's identity and device settings (filled by each program), the
// version lines, the batch list made from the command line, the sound-device
// start-up, the global key hook with its About and device-list boxes.
//
// Everything runs on the program's one thread (the window host's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fileio/fileio.h"

// ---- the program -------------------------------------------------------------
// Each program defines `g_app` once (asobu in oae/shell/shell.cpp, arenk in
// threshold/shell/), constant-initialised, so it is complete before any code
// runs.  The pointers name fields of the program's [SYSTEM] block.
struct app_program {
    const char* name;         // "asobu": begins the messages on the standard error stream
    const char* banner;       // version line, "SOBU version 4.12, 15-Dec-26"
    const char* description;  // one line
    const char* institution;
    // Device settings: the device text (1-based number or name fragment) and
    // its buffer size, the channel offsets (null: 0), and the converter
    // sensitivities that follow the card (counts/V, 0 = from the card).
    char* dsp_code;
    size_t dsp_code_size;
    const int32_t* ad_chnoff;
    const int32_t* da_chnoff;
    float* ad_sensitivity;
    float* da1_sensitivity;
    float* da2_sensitivity;
    // Called after a device opened and the sensitivities were derived: hands
    // them to the level computations.  May be null.
    void (*device_opened)();
    // The command line's batch list: null for a free automatic name per run
    // (letter "B", extension "TMP"), else this fixed name, created anew.
    const char* fixed_batch_list;
    // Batch mode (appshell/batch.h): shows one list line's file, checked
    // first, without boxes or keys; 0 when shown, nonzero when it is not a
    // file of this program.
    int (*batch_show)(const char* path);
    // Batch mode: tells that a list line named no file of this program (in
    // a box, or with -p without one); *log_open tells whether this run has
    // already written its log.
    void (*batch_invalid)(const char* name, bool* log_open);
};
extern app_program g_app;

// ---- start-up state ------------------------------------------------------------
enum : int {
    SHELL_PATH_SIZE = 256,    // bytes of the path buffers, terminator included
    SHELL_BATCH_NAME_MAX = 127,  // longest data-file name a batch list line holds
};

struct shell_state {
    int argc = 0;                      // kept for File > New
    char** argv = nullptr;
    std::string program_dir;           // directory of the program file ("" if none)
    char settings_path[SHELL_PATH_SIZE] = "";  // "": the program's own name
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
    int test_takes_f2 = 0;             // a test is acquiring and handles F2 itself
    // Converter sensitivities (counts/V) last derived from the card, 0 = none.
    // A sensitivity still equal to its derived value follows the card and is
    // derived again for every device opened; one the settings file or the
    // form set to another value is the user's and is kept.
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

// Writes the three version lines (banner, description, institution).
void write_version(FILE* f);

// Copies src into a path buffer; refuses (returns 1) a text that does not fit
// rather than cutting a path into another one.
int shell_copy_path(char (&dst)[SHELL_PATH_SIZE], const char* src);
// The directory of the running program: of /proc/self/exe, else of argv[0].
std::string shell_program_dir(const char* argv0);

// ---- the command line's batch list ------------------------------------------------
// One reading of the command line's data-file names.  shell_list_begin
// removes a list left from an earlier reading (File > New before it was
// shown); shell_list_add writes one name (the list is created with the first
// name; names with a line break, empty or longer than SHELL_BATCH_NAME_MAX
// are skipped); shell_list_end hands the list to g_shell (no names: none).
struct shell_list_writer {
    int fd = -1;
    int names = 0;
    int status = SHELL_OK;    // SHELL_BATCH_FAILED when it cannot be written
};
void shell_list_begin(shell_list_writer* w);
void shell_list_add(shell_list_writer* w, const char* name);
int shell_list_end(shell_list_writer* w);  // the status
// A -v met while a list is being written: the list goes.
void shell_list_abandon(shell_list_writer* w);
// Closes the batch list and removes it when the name still names the file
// this program created (same device and inode); anything else stays.
void close_batch_list();
// A free name for the batch list in the working directory: automatic name,
// letter "B", extension "TMP".  0, or nonzero when none is free.
int name_batch_list(char* path, int size);

// ---- device and global keys ------------------------------------------------------
// Initialises the sound device from the program's device settings (device
// text, channel offsets) and derives from the card's full scale each
// converter sensitivity that is 0 or still holds the value the previous card
// gave it; a value the settings file or the form set is kept.  0 or a dsp_
// status; "Can't initialize DSP." is shown when there is no device.
int init_sound_device();
// The About box: institution, description, version line, engine version.
void about_box();
// The device list; a digit 1-9 sets the device text.  True when that chose
// another device (the caller then opens it when no test runs).
bool device_list_box();
// The key hook: Ctrl-W prints; F9 pauses; F1 About; F2 device list (opens a
// newly chosen device at once when no test runs); Ctrl-A leaves the menu bar
// so that the screen is drawn again.
int shell_key_hook(int key);

// ---- main loop and the File rows both programs have ---------------------------------
// Opens the screen, installs the key hook and the menu bar, and runs the
// main loop (lay out the main screen, draw the menu bar, run the batch, the
// menu bar loop) until the stop flag is set; then removes the hook, closes
// the screen and stops the engine.
void shell_run_main_loop(void (*install_menu_bar)());
// File > Open... (defers open_dialog), Print Screen (defers print_screen),
// Printer Setup..., About... and Exit: menu_item actions.
int shell_file_open(void**);
int shell_file_print(void**);
int shell_file_printer_setup(void**);
int shell_file_about(void**);
int shell_file_exit(void**);
