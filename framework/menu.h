// Menu bar, pull-down menus and forms.
//
// Menus are data: arrays of menu_item rows ended by a row whose label is
// nullptr.  The same box serves as pull-down menu, settings form and mixed
// dialog.  Actions talk to the menu loop through the key register: the code an
// action returns is put back as if typed (Esc closes the menu).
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

void set_menu_bar(const bar_item* items);
void draw_menu_bar();
int menu_bar_loop();
void leave_menu_bar();
int menu_bar_x(int index);
int menu_x();
int next_menu_y();
int open_menu(int x, int y, menu_item* rows);
void defer_action(void (*fn)(int result));
