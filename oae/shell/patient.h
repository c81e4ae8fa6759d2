// Patient information: the record every result file carries, its 132-byte
// layout inside data files, the Info form and the patient lines of the
// information pane.
//
// Everything runs on the program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters of each field (the buffers hold one more for the terminator).
enum : int {
    PATIENT_LAST_NAME = 12,
    PATIENT_FIRST_NAME = 11,
    PATIENT_ID = 11,
    PATIENT_BIRTHDATE = 11,
    PATIENT_THRESHOLD = 11,
    PATIENT_COMMENT = 69,
};

struct patient_record {
    char last_name[PATIENT_LAST_NAME + 1] = "";
    char first_name[PATIENT_FIRST_NAME + 1] = "";
    char ear = 'L';  // 'L' or 'R'
    char id[PATIENT_ID + 1] = "";
    char birthdate[PATIENT_BIRTHDATE + 1] = "";
    char threshold[PATIENT_THRESHOLD + 1] = "";
    char comment[PATIENT_COMMENT + 1] = "";
};

// The current patient: edited by the Info form, written into every result
// file, cleared by File > New.
extern patient_record g_patient;

// ---- the 132-byte layout inside data files --------------------------------------
// Zero-terminated texts at fixed places (bytes):
//   0 comment (70)   70 threshold (12)   82 last name (13)   95 first name (12)
//   107 ear (1)      108 ID (12)         120 birthdate (12)
constexpr std::size_t PATIENT_BLOCK_SIZE = 132;

// Writes `p` into block[0..131]; every field is zero-filled to its size.
void patient_to_block(const patient_record& p, uint8_t* block);
// Reads a record from block[0..131].  A field without its terminator is cut
// to the field's characters; control characters become blanks; the ear is
// 'R' for "R" or "r", else 'L'.
void patient_from_block(const uint8_t* block, patient_record* p);

// Copies `text` into a field of `size` bytes: at most size - 1 characters,
// control characters (below 32, and 127) as blanks, zero-terminated.
void patient_set_field(char* field, std::size_t size, const char* text);

// ---- the form and the information pane -----------------------------------------------
// Info (menu bar) and "Patient &Info..." of the in-test menus: the form at
// (menu_x, next_menu_y).  Entering a last or first name empties the data
// file name (a new subject).  Afterwards the ear takes the chosen side and
// the patient lines are drawn.  Returns the form's result.
int patient_form();

// Draws the four patient lines at the top of info_pane in its colours and
// returns the y (baseline) of the fifth line.
int show_patient_lines();

// File > New: empties every field but the ear, and the data file name.
void clear_patient_info();
