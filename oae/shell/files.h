// The file side of asobu: the five file types of the Open dialog (the dialog,
// the loader table and the current data file name are appshell/files.h), the
// preview of patient data while a file is chosen, and View.
//
// Everything runs on the program's one thread.
#pragma once

#include "appshell/files.h"
#include "framework/pick_file.h"
#include "oae/shell/patient.h"

// ---- status codes of the files_ family ---------------------------------------------
// FILES_OK, FILES_E_OPEN and FILES_E_TYPE are appshell/files.h's.
enum : int {
    FILES_E_NOT_TEOAE = 2,  // not a tagged data file of kind "TEOAE" with format code 11111
    FILES_E_NOT_DPOAE = 3,  // the first token is not ";DPOAE"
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

// The current type is file_type() (default "DPOAE"); set_file_type,
// set_file_loader, get_file_loader and load_by_type are appshell/files.h's.
// At start the "DPCAL" type has the calibration loader and viewer, the
// "PROBE" type the calibration viewer; the others have none.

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
