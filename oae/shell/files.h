// The file side of asobu: the five file types of the Open dialog, the table
// of loaders that the test parts register, the current data file name, the
// preview of patient data while a file is chosen, and View.
//
// Everything runs on the program's one thread.
#pragma once

#include "framework/pick_file.h"
#include "oae/shell/patient.h"

// ---- status codes of the files_ family ---------------------------------------------
enum : int {
    FILES_OK = 0,
    FILES_E_OPEN = 1,       // the file cannot be opened
    FILES_E_NOT_TEOAE = 2,  // not a tagged data file of kind "TEOAE" with format code 11111
    FILES_E_NOT_DPOAE = 3,  // the first token is not ";DPOAE"
    FILES_E_TYPE = 4,       // no such file type
};
const char* files_status_text(int status);

// ---- file types ------------------------------------------------------------------------
// Index of the "File &Type =" choice; its current index is also the kind of
// the last file opened.
enum : int {
    FILE_TYPE_TEOAE = 0,  // "*.TOK"  TEOAE data file
    FILE_TYPE_DPOAE = 1,  // "*.DAT"  DPOAE results file
    FILE_TYPE_DPSWP = 2,  // "*.SWP"  DPOAE sweep file (play-back source)
    FILE_TYPE_DPCAL = 3,  // "*.CAL"  calibration file
    FILE_TYPE_PROBE = 4,  // "*.PRB"  probe file
    FILE_TYPE_COUNT = 5,
};
extern const char* const FILE_TYPE_NAMES[];     // "TEOAE" ... "PROBE", nullptr
extern const char* const FILE_TYPE_PATTERNS[];  // "*.TOK" ... "*.PRB", nullptr

// The current type (default "DPOAE").
int file_type();
// Sets the current type (a loader calls it for the kind it showed); an index
// outside 0..4 is ignored.
void set_file_type(int type);

// What the test parts register for a type.  Any may be null: a type whose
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
// Registers the loader of a type; FILES_E_TYPE for an index outside 0..4.
// At start the "DPCAL" type has the calibration loader and viewer, the
// "PROBE" type the calibration viewer; the others have none.
int set_file_loader(int type, const file_loader& loader);
file_loader get_file_loader(int type);

// Runs the open loader of the current type on file_name (nothing when the
// type has none).  It is the pick list's loader.
void load_by_type(int result);

// ---- the current data file ---------------------------------------------------------------
// The name of the current result file: its name, DATA_NOT_SAVED when the
// last result was not kept, empty after File > New.
constexpr const char* DATA_NOT_SAVED = "Not Saved";
extern char data_file_name[FILE_NAME_SIZE];
// Sets the name (a name that does not fit is refused: 1, name unchanged).
int set_data_file_name(const char* name);
// The file to show for the current result: data_file_name, or
// `working_name` ("out.tok", "out.dat") when it is DATA_NOT_SAVED; "" when
// there is no current result.
const char* current_data_file(const char* working_name);

// ---- checks and preview (no message boxes) ----------------------------------------------
// FILES_OK when `path` is a tagged data file (signal/tfile.h) with
// format code 11111 and record name "TEOAE"; FILES_E_OPEN when it cannot be
// opened; FILES_E_NOT_TEOAE otherwise.  With `p`, the patient record of its
// index block is read into it.
int check_teoae_data_file(const char* path, patient_record* p);
// FILES_OK when the first whitespace-separated token of `path` is exactly
// ";DPOAE"; FILES_E_OPEN or FILES_E_NOT_DPOAE.  With `p`, the ";" lines
// "LastName", "FirstName", "Ear", "ID", "DOB", "Threshold" and the first
// "Comment" (keys whole, any case; value after ":" or "=" without leading
// blanks) fill it: the ear from the first letter ("L" or "R", any case),
// the comment cut to PREVIEW_COMMENT characters.
int check_dpoae_text_file(const char* path, patient_record* p);
constexpr int PREVIEW_COMMENT = 26;

// The preview of the pick list for a file of type `type`: six lines of
// patient data, or one line that says why there is none; 0 lines for the
// types without a preview.  Each line is padded with blanks to exactly
// PICK_PREVIEW_WIDTH characters.
int file_preview_lines(int type, const char* path,
                       char lines[PICK_PREVIEW_LINES][PICK_PREVIEW_WIDTH + 1]);

// ---- the menu actions ----------------------------------------------------------------------
// open_dialog and view_last are declared in oae/shell/actions.h.
