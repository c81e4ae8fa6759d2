// One-line editor: edits a variable of a menu_item kind in place.
#pragma once

#include <cstdint>

enum : int {
    EDIT_MAX_TEXT = 256,  // characters the editing buffer holds
};

// Edits *value (of item kind `kind`, see menu.h) on the text line whose
// baseline is y, starting at x, in a field of g_screen.field_width columns.
//   width      characters kept when the value is stored; numbers are shown
//              left-aligned and padded to it
//   precision  decimals of ITEM_FLOAT / ITEM_DOUBLE
// Returns `width` when Enter stored the value, -1 when the edit was cancelled
// (Esc, or a click outside the row: the variable is untouched), 0 when there
// is nothing to edit (width < 1, no value, ITEM_ACTION, ITEM_CHOICE or an
// unknown kind) or on Ctrl-C.
int edit_field(int x, int y, int width, int precision, int32_t kind, void* value);

// Formats *value as the editor shows it ("%-*d", "%-*.*f", the text, the
// character) into out (size bytes).  Empty for kinds without a value.
void format_field_value(char* out, int size, int width, int precision, int32_t kind,
                        const void* value);
// Stores text into *value by kind, as Enter does: text cut to width
// characters; integers from the leading digits (0 when none); reals by strtod;
// a character takes the first one.  Returns 0, or -1 for a kind without value.
int store_field_value(const char* text, int width, int32_t kind, void* value);
