// The file side both programs share: the Open dialog over the program's
// table of file types, the loaders the test parts register per type, and the
// name of the current result file.
//
// Everything runs on the program's one thread.
#pragma once

#include "framework/menu.h"
#include "framework/pick_file.h"

// ---- status codes of the files_ family (0 = success) ---------------------------------
// A program adds its own codes from 2 on (its checks of data files).
constexpr int FILES_OK = 0;
constexpr int FILES_E_OPEN = 1;  // the file cannot be opened
constexpr int FILES_E_TYPE = 4;  // no such file type

// What a test part registers for a type.  Any may be null: a type whose
// loader is missing shows nothing.
struct file_loader {
    // The Open dialog's loader: shows the file named in file_name; may show
    // message boxes.  Scheduled with defer_action, so it gets the Open
    // form's result.
    void (*open)(int result);
    // Batch mode: shows `path` without waiting for keys and without message
    // boxes (the batch prints or waits afterwards).  0 when shown, nonzero
    // when the file could not be used.
    int (*show)(const char* path);
    // View: shows `path` and runs the viewer's keys until the user leaves.
    int (*view)(const char* path);
};

// ---- the program's table of file types -----------------------------------------------
enum : int { FILE_TYPES_MAX = 8 };
using file_preview_fn = int (*)(int type, const char* path,
                                char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]);
struct app_file_table {
    // "File &Type =": the index is the current type (also the kind of the
    // last file opened), the names end with nullptr.
    choice type;
    const char* const* patterns;  // "*.TOK" ... per type, in the order of the names
    int count;                    // types, at most FILE_TYPES_MAX
    int default_type;             // used while the index is outside 0 .. count - 1
    int16_t type_width;           // characters of the widest type name
    file_loader loaders[FILE_TYPES_MAX];
    file_preview_fn preview;      // the pick list's preview, may be null
};
// Defined by each program (asobu in oae/shell/files.cpp), constant-initialised
// with its types and the loaders it has from the start.
extern app_file_table g_file_table;

// The current type.
int file_type();
// Sets the current type (a loader calls it for the kind it showed); an index
// outside the table is ignored.
void set_file_type(int type);
// Registers the loader of a type; FILES_E_TYPE for an index outside the table.
int set_file_loader(int type, const file_loader& loader);
file_loader get_file_loader(int type);
// Runs the open loader of the current type on file_name (nothing when the
// type has none).  It is the pick list's loader.
void load_by_type(int result);

// The Open form ("&Open File", "File &Type =", "File &Name :="), deferred by
// File > Open...: the pick list of the current type's pattern in file_dir,
// its preview, and the type's loader for the file chosen.
void open_dialog(int result);

// ---- the current data file ---------------------------------------------------------------
// The name of the current result file: its name, DATA_NOT_SAVED when the
// last result was not kept, empty after File > New.
constexpr const char* DATA_NOT_SAVED = "Not Saved";
extern char data_file_name[FILE_NAME_SIZE];
// Sets the name (a name that does not fit is refused: 1, name unchanged).
int set_data_file_name(const char* name);
// The file to show for the current result: data_file_name, or
// `working_name` ("out.tok", "out.tth") when it is DATA_NOT_SAVED; "" when
// there is no current result.
const char* current_data_file(const char* working_name);
