// Automatic result-file names, small text helpers for file names, and the
// directory listing behind the file pick list.
#pragma once

#include <cstddef>
#include <string>

// Rounds half away from zero (x + 0.5 for x >= 0, x - 0.5 otherwise, then
// truncation); saturates at the int limits, NaN gives 0.
int round_to_int(double x);

// A calendar day: month 0-11, day of month 1-31, year modulo 100.
struct name_date {
    int month = 0, day = 1, year = 0;
};

// Today's local date.
void date_parts(int* month, int* day, int* year);
name_date today();

constexpr int AUTO_NAME_NUMBERS = 100;   // 00..99
constexpr int AUTO_NAME_PAIRS = 676;     // AA..ZZ, counters 100..775
constexpr int AUTO_NAME_COUNT = AUTO_NAME_NUMBERS + AUTO_NAME_PAIRS;

// Builds "%02d%c%02d%.1s00.%s" (year, month letter 'A' = January, day, the
// first character of `prefix`, sequence, `extension`) and replaces the two
// sequence characters (positions 7 and 8) by the first free one at or after
// *counter: 00..99, then the letter pairs AA..ZZ (counter 100 + j for pair
// j: 'A' + j / 26, 'A' + j % 26).  A name is free when no file of that name
// exists in `dir` ("" = the working directory).  On success `out` holds the
// name (without `dir`), *counter the sequence number used, and 0 is
// returned.  When every name is taken the sequence becomes "##" and 1 is
// returned.  2 (and an empty name) for an extension or prefix that would
// leave the directory ('/' or a leading '.'), or a name longer than 63.
int auto_name(const char* prefix, const char* extension, std::string* out, int* counter);
int auto_name_on(const name_date& date, const char* dir, const char* prefix, const char* extension,
                 std::string* out, int* counter);
// Keeps the finished working file `from` under *name in `dir` ("" = the
// working directory), never over an existing file: when *name was taken
// meanwhile (another run in the same directory), the next free automatic
// name of `prefix`/`extension` from *counter on, today, and *name and
// *counter follow it.  The fileio status of the last try (FILEIO_OK when kept).
int auto_name_keep(const char* from, const char* dir, const char* prefix, const char* extension,
                   std::string* name, int* counter);

// Cuts `text` (a buffer of at least width + 1 bytes) at `width` characters
// and pads it with blanks up to `width`.
void pad_field(char* text, int width);
// Replaces everything from the first point of the last path component (or
// appends) with "." and `extension`.  Returns 0, or 1 when the result would
// not fit in `size` bytes (text unchanged).
int set_extension(char* path, std::size_t size, const char* extension);
// Removes trailing characters of code 32 or below.
void trim_right(char* text);

// Width of a name in the pick list; list_files entries are one wider.
constexpr int LIST_NAME_WIDTH = 24;

// Number of regular files matching `pattern` ("*" and "?", the letters
// matched without regard to case, optionally after a directory part).
int count_files(const char* pattern);
// Skips `skip` matches and copies the names of matches skip .. n-1 into
// `table`, entries of LIST_NAME_WIDTH + 1 bytes each padded with blanks by
// pad_field; `table_size` bytes are available.  Matches come sorted by name.
// Returns the entries written.
int list_files(const char* pattern, int skip, int n, char* table, std::size_t table_size);
