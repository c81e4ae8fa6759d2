// Menu bar, pull-down menus and forms.
//
// Menus are data: arrays of menu_item rows ended by a row whose label is
// nullptr.  The same box serves as pull-down menu, settings form and mixed
// dialog.  Actions talk to the menu loop through the key register: the code an
// action returns is put back as if typed (Esc closes the menu).
//
// Everything here runs on the program's one thread, inside get_key().
#pragma once

#include <cstdint>

enum : int32_t {
    ITEM_ACTION = 0,  // no value
    ITEM_TEXT = 1,    // char buffer of at least width + 1 bytes
    ITEM_SHORT = 2,   // int16_t
    ITEM_INT = 3,     // int32_t
    ITEM_CHAR = 4,    // char
    ITEM_LONG = 5,    // int32_t
    ITEM_FLOAT = 6,   // float
    ITEM_DOUBLE = 7,  // double
    ITEM_CHOICE = 8,  // choice
};

// Limits of the menu tables and of the box stack.
enum : int {
    MENU_MAX_ROWS = 16,       // rows of one box, the end row not counted
    MENU_MAX_BAR_ITEMS = 32,  // items of the menu bar
    MENU_MAX_DEPTH = 32,      // nested boxes whose bottoms are remembered
    MENU_CLOSE_KEY = 27,      // Esc closes a box
};

// Value of an ITEM_CHOICE row: names end with nullptr.
struct choice {
    int32_t index;
    const char* const* names;
};

// Row action: called after the row was activated, with a pointer to the row's
// `value` field.  Returns a key code that is fed back to the menu (0: none).
using menu_action = int (*)(void** value);
// Default handler of a menu (the end row's `handler`): gets every key the menu
// does not use and returns a key code in turn.
using menu_key_handler = int (*)(int key);

struct menu_item {
    const char* label;            // "&" marks the hotkey; nullptr ends the menu
    void* value;                  // variable shown and edited, by `kind`
    int32_t kind;
    int16_t width;                // characters for the value
    uint8_t precision;            // decimals of a real value
    uint8_t enabled;              // 0: drawn disabled, cannot be selected
    menu_action action;           // optional
    menu_key_handler handler;     // end row only: the default handler
};

struct bar_item {
    const char* label;            // nullptr ends the list
    int (*action)(int index);     // normally opens the item's pull-down
};

// ---- menu bar ----------------------------------------------------------------
// Takes the items (at most 32; the table must outlive the bar) and makes the
// first current.
void set_menu_bar(const bar_item* items);
// Computes the item width and draws every item, the current one highlighted.
void draw_menu_bar();
// Runs the bar until the stop flag is set, Ctrl-C is read or leave_menu_bar()
// is called.  Ctrl-P and Ctrl-W print the screen.  Returns the last key read.
int menu_bar_loop();
// menu_bar_loop() returns at its next step.
void leave_menu_bar();
// index x bar item width: where a program places a form of that item.
int menu_bar_x(int index);
// Width in pixels of one bar item, and the number of items (for the print
// label, which covers the whole bar).
int menu_bar_item_width();
int menu_bar_count();

// ---- boxes -------------------------------------------------------------------
// Left edge of the pull-down opened from the bar, or 320 when none was.
int menu_x();
// Bottom of the innermost open box, or row_height when none is open.
int next_menu_y();
// Opens a box of rows at (x, y), runs it until it closes, restores the screen
// under it and runs the deferred action, if any.  Returns 3 when the stop flag
// was already set, 0 after Esc, a click outside or Ctrl-C, KEY_LEFT or
// KEY_RIGHT when one of those keys closed it.
int open_menu(int x, int y, menu_item* rows);
// Schedules fn to run with the closing box's result once the innermost
// running open_menu() has removed its box.  nullptr cancels.
void defer_action(void (*fn)(int result));
// Draws row `row` of the innermost open box in mode 0 (normal), 1
// (highlighted) or 2 (highlighted, a choice advanced first).  Returns the
// row's upper-cased hotkey; 0 when no box is open or the row does not exist.
int draw_item(int row, int mode);
// Redraws every row of the innermost open box, the current row highlighted
// (for actions that change values or `enabled` flags of their own menu).
void redraw_menu();
