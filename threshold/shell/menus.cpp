// arenk's menu tree: the four items of the menu bar and their pull-downs.
// Every item calls one named function; those owned by the session,
// calibration, probe and tone code are declared in threshold/shell/actions.h.
#include <cstdio>

#include "appshell/files.h"
#include "framework/menu.h"
#include "framework/screen.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"

namespace {

// The value the File and Test items here return to close the menus once their work is done. An
// item that returned something else would leave what happens to the pull-down up to the menu code.
constexpr int ESC = 27;

// ---- File ----------------------------------------------------------------------
int file_new_item(void**) {
    renk_file_new();
    return ESC;
}
int file_save(void**) { return renk_file_save(); }

// Zero-based position of "File &Save" in file_rows: Open 0, New 1, Print Screen 2, Printer Setup
// 3, File Save 4. A row added or moved above it must change this number too, or
// renk_set_file_save_enabled switches the wrong item.
enum { FILE_SAVE_ROW = 4 };
// The sixth value of a row is its enabled flag. File Save starts at 0, and the table is not const
// because that flag is rewritten while the program runs. The row of nulls ends the table.
menu_item file_rows[] = {
    {"&Open...", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_open, nullptr},
    {"&New", nullptr, ITEM_ACTION, 0, 0, 1, file_new_item, nullptr},
    {"&Print Screen ( ^W )", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_print, nullptr},
    {"P&rinter Setup...", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_printer_setup, nullptr},
    {"File &Save", nullptr, ITEM_ACTION, 0, 0, 0, file_save, nullptr},
    {"&About RENK... ( F1 )", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_about, nullptr},
    {"E&xit ( ^C )", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_exit, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// ---- Options ---------------------------------------------------------------------
int options_system(void**) { return renk_options_system_form(); }
int options_hearing(void**) { return renk_options_hearing_form(); }
int options_probe(void**) { return renk_options_probe_form(); }
int options_tone(void**) { return renk_options_tone_form(); }

menu_item options_rows[] = {
    {"&System Options...", nullptr, ITEM_ACTION, 0, 0, 1, options_system, nullptr},
    {"&Hearing Options...", nullptr, ITEM_ACTION, 0, 0, 1, options_hearing, nullptr},
    {"&Probe Options...", nullptr, ITEM_ACTION, 0, 0, 1, options_probe, nullptr},
    {"&Tone Options...", nullptr, ITEM_ACTION, 0, 0, 1, options_tone, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// ---- Test ------------------------------------------------------------------------
// Each item lays out the main screen, shows its word, schedules its action
// for when the menus have closed and closes them.
int start_test(const char* word, void (*run)(int)) {
    // The screen is laid out before the word is shown, so that the layout cannot wipe it.
    lay_out_main_screen();
    show_status_word(word);
    defer_action(run);
    show_status_word("        ");  // the action shows its own status
    return ESC;
}
// defer_action takes a function with an int argument, so these wrappers drop the argument and call
// the plain test routines.
void run_probe(int) { probe_test(); }
void run_cavity(int) { cavity_test(); }
void run_hearing(int) { hearing_test(); }
void run_tone(int) { renk_tone_test(); }
// The words are padded to eight characters, the length of the blank string in start_test, so each
// one overwrites the whole of the word before it.
int test_probe(void**) { return start_test("Probe   ", run_probe); }
int test_cavity(void**) { return start_test("Cavity  ", run_cavity); }
int test_hearing(void**) { return start_test("Hearing ", run_hearing); }
int test_tone(void**) { return start_test("Tone    ", run_tone); }

menu_item test_rows[] = {
    {"&Probe", nullptr, ITEM_ACTION, 0, 0, 1, test_probe, nullptr},
    {"&Cavity", nullptr, ITEM_ACTION, 0, 0, 1, test_cavity, nullptr},
    {"&Hearing", nullptr, ITEM_ACTION, 0, 0, 1, test_hearing, nullptr},
    {"&Tone", nullptr, ITEM_ACTION, 0, 0, 1, test_tone, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// ---- the bar ---------------------------------------------------------------------
int bar_file(int) { return open_menu(0, g_screen.row_height, file_rows); }
int bar_info(int) { return renk_patient_form(); }
// Options and Test open at menu_x(), while File opens at column 0. Info has no pull-down and goes
// straight to the patient form.
int bar_options(int) { return open_menu(menu_x(), g_screen.row_height, options_rows); }
int bar_test(int) { return open_menu(menu_x(), g_screen.row_height, test_rows); }

const bar_item bar_items[] = {
    {"&File", bar_file},
    {"&Info", bar_info},
    {"&Options", bar_options},
    {"&Test", bar_test},
    {nullptr, nullptr},
};

}  // namespace

void renk_install_menu_bar() { set_menu_bar(bar_items); }

// Any nonzero argument is stored as 1. The patient form and the hearing actions call this when the
// current result file changes or is dropped.
void renk_set_file_save_enabled(int enabled) { file_rows[FILE_SAVE_ROW].enabled = enabled ? 1 : 0; }
