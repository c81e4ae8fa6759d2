// asobu's menu tree: the five items of the menu bar and their pull-downs.
// Every item calls one named function; those owned by the files, tests,
// forms and plots are declared in oae/shell/actions.h.
#include <unistd.h>

#include <cstdio>

#include "framework/menu.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/shell.h"

namespace {

// Item functions return this to close the menus, as file_new_item and start_test do;
// file_save_action returns the same value as a literal 27, so the two must agree. A 0, as from
// change_directory, leaves the menu open.
constexpr int ESC = 27;

// ---- File ----------------------------------------------------------------------
enum : int { CWD_SIZE = 257 };  // 256 characters and the terminator
// The text row edits this buffer in place and getcwd refills it, so typed text stays here only
// until change_directory has run.
char cwd_text[CWD_SIZE];

// After the directory was typed: change to it and show the one now current.
int change_directory(void**) {
    if (chdir(cwd_text) != 0) {
        // Stays where it was; the row shows the directory still current.
    }
    // Runs after a failed chdir too, so a rejected entry is replaced by the real directory. getcwd
    // fails when the path and its terminator need more than 257 bytes; the buffer's contents can't
    // be relied on then, so it is emptied.
    if (!getcwd(cwd_text, sizeof cwd_text)) cwd_text[0] = 0;
    redraw_menu();
    return 0;
}

// The editor stores up to the row's width plus a terminator: 256 + 1 fills cwd_text exactly. The
// all-null row ends the table.
menu_item change_directory_rows[] = {
    {"&Current Directory =", cwd_text, ITEM_TEXT, CWD_SIZE - 1, 0, 1, change_directory, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

int file_new_item(void**) {
    file_new();
    return ESC;
}
int file_change_directory(void**) {
    // Filled before the form opens, so that the row starts from the present directory and not from
    // what an earlier visit left.
    if (!getcwd(cwd_text, sizeof cwd_text)) cwd_text[0] = 0;
    return open_menu(menu_x(), next_menu_y(), change_directory_rows);
}
int file_save(void**) { return file_save_action(); }
int file_create_list(void**) { return create_list_file_action(); }
int file_create_load(void**) { return create_load_file_action(); }
int file_extract_sfoae(void**) { return sfoae_menu_action(); }
// Index of "File &Save" in file_rows, counted from 0 (Open is 0, Printer Setup 4). A row added or
// removed above it must change this number, or set_file_save_enabled switches another row.
enum { FILE_SAVE_ROW = 5 };
// "File &Save" is the one row that starts disabled (sixth field 0). The table is not const because
// set_file_save_enabled writes to that field.
menu_item file_rows[] = {
    {"&Open...", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_open, nullptr},
    {"&New", nullptr, ITEM_ACTION, 0, 0, 1, file_new_item, nullptr},
    {"Change &Directory...", nullptr, ITEM_ACTION, 0, 0, 1, file_change_directory, nullptr},
    {"&Print Screen  (^P)", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_print, nullptr},
    {"P&rinter Setup...", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_printer_setup, nullptr},
    {"File &Save", nullptr, ITEM_ACTION, 0, 0, 0, file_save, nullptr},
    {"&Create List File", nullptr, ITEM_ACTION, 0, 0, 1, file_create_list, nullptr},
    {"Create &Load File", nullptr, ITEM_ACTION, 0, 0, 1, file_create_load, nullptr},
    {"&Extract SFOAE", nullptr, ITEM_ACTION, 0, 0, 1, file_extract_sfoae, nullptr},
    {"&About SOBU... (F1)", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_about, nullptr},
    {"E&xit          (^C)", nullptr, ITEM_ACTION, 0, 0, 1, shell_file_exit, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// ---- Options ---------------------------------------------------------------------
int options_system(void**) { return options_system_form(); }
int options_dpoae(void**) { return options_dpoae_form(); }
int options_teoae(void**) { return options_teoae_form(); }
int options_probe(void**) { return options_probe_form(); }
int options_tone(void**) { return options_tone_form(); }

menu_item options_rows[] = {
    {"&System...", nullptr, ITEM_ACTION, 0, 0, 1, options_system, nullptr},
    {"&DPOAE...", nullptr, ITEM_ACTION, 0, 0, 1, options_dpoae, nullptr},
    {"&TEOAE...", nullptr, ITEM_ACTION, 0, 0, 1, options_teoae, nullptr},
    {"&PROBE...", nullptr, ITEM_ACTION, 0, 0, 1, options_probe, nullptr},
    {"TON&E...", nullptr, ITEM_ACTION, 0, 0, 1, options_tone, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// ---- Test ------------------------------------------------------------------------
// Each item lays out the main screen, shows its word, schedules its test for
// when the menus have closed and closes them.
int start_test(const char* word, void (*run)(int)) {
    lay_out_main_screen();
    show_status_word(word);
    // Only queues the test: the status word is overwritten and ESC returned before it runs.
    defer_action(run);
    show_status_word("     ");
    return ESC;
}
// defer_action takes a function with an int parameter; these adapters ignore it and call the
// tests, which take none.
void run_dpoae(int) { dpoae_test(); }
void run_teoae(int) { teoae_test(); }
void run_probe(int) { calibrate_probe(); }
void run_cavity(int) { calibrate_cavity(); }
void run_tone(int) { tone_test(); }
int test_dpoae(void**) { return start_test("DPOAE ", run_dpoae); }
int test_teoae(void**) { return start_test("TEOAE ", run_teoae); }
int test_probe(void**) { return start_test("Probe ", run_probe); }
int test_cavity(void**) { return start_test("Cavity", run_cavity); }
int test_tone(void**) { return start_test("Tone  ", run_tone); }

menu_item test_rows[] = {
    {"&DPOAE", nullptr, ITEM_ACTION, 0, 0, 1, test_dpoae, nullptr},
    {"&TEOAE", nullptr, ITEM_ACTION, 0, 0, 1, test_teoae, nullptr},
    {"&Probe", nullptr, ITEM_ACTION, 0, 0, 1, test_probe, nullptr},
    {"&Cavity", nullptr, ITEM_ACTION, 0, 0, 1, test_cavity, nullptr},
    {"Ton&e", nullptr, ITEM_ACTION, 0, 0, 1, test_tone, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// ---- the bar ---------------------------------------------------------------------
int bar_file(int) { return open_menu(0, g_screen.row_height, file_rows); }
int bar_info(int) { return patient_form(); }
int bar_options(int) { return open_menu(menu_x(), g_screen.row_height, options_rows); }
// Unlike the tests, viewing runs at once, inside the menu call. view_last returns early when the
// file kind has no viewer or the name is empty, and the word is cleared in that case too.
int bar_view(int) {
    show_status_word("VIEW ");
    view_last();
    show_status_word("     ");
    return 0;
}
int bar_test(int) { return open_menu(menu_x(), g_screen.row_height, test_rows); }

const bar_item bar_items[] = {
    {"&File", bar_file},
    {"&Info", bar_info},
    {"&Options", bar_options},
    {"&View", bar_view},
    {"&Test", bar_test},
    {nullptr, nullptr},
};

}  // namespace

void install_menu_bar() { set_menu_bar(bar_items); }

// Any nonzero argument is stored as 1. Only the table changes; nothing is redrawn here.
void set_file_save_enabled(int enabled) { file_rows[FILE_SAVE_ROW].enabled = enabled ? 1 : 0; }
