// File pick list: choose one file among those matching a pattern.
#pragma once

enum : int {
    FILE_NAME_SIZE = 128,  // bytes of file_name and file_dir, terminator included
    PICK_ROWS = 15,        // names shown at once
    PICK_NAME_WIDTH = 24,  // characters of a shown name
    PICK_PREVIEW_LINES = 6,
    PICK_PREVIEW_WIDTH = 26,
    PICK_PREVIEW_MS = 333,  // the selection rests this long before the preview
};

// Pattern in, chosen name out.  The pattern may hold a directory part
// ("data/*.dat"); "*" and "?" match in the last component only.
extern char file_name[FILE_NAME_SIZE];
// Put in front of the chosen name (a directory ending in "/", or empty).
extern char file_dir[FILE_NAME_SIZE];

// Preview: fills up to PICK_PREVIEW_LINES lines of at most PICK_PREVIEW_WIDTH
// characters about the file at `path` and returns how many it filled.
using pick_preview_fn = int (*)(const char* path,
                                char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]);
void set_pick_preview(pick_preview_fn fn);
// Loader scheduled with defer_action() when a file is chosen with preview.
void set_pick_loader(void (*fn)(int result));

// Lists the files matching file_name, in name order, and lets the user
// choose.  Returns 27 when a file was chosen (file_name = file_dir + name),
// 0 after Esc, a click outside the list or Ctrl-C, 78 ('N') after Tab or when
// nothing matches.  With `preview`, the preview box is shown beside the list
// and the loader is scheduled on a choice.  The last pattern, first shown and
// selected positions are remembered between calls.
int pick_file(int preview);

// 1 when `name` matches `pattern` ("*" any run of characters, "?" exactly
// one), letters compared without regard to case, as result files carry
// upper-case extensions but may arrive in lower case; else 0.
int pick_match(const char* pattern, const char* name);
