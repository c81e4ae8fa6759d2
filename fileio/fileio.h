// Safe file access shared by every reader and writer of both programs.
//
// Reading: a file is opened without blocking (a FIFO without a writer, a
// terminal or a device never holds the program in open()), checked with
// fstat to be a regular file, and read with bounds on the line and on the
// total, so /dev/zero, a FIFO, a directory or a 2 GiB file all end at once.
//
// Writing: a file that replaces another is written to a temporary file beside
// it and renamed over it only when complete; a path that exists and is not a
// regular file is refused, so a device node or a FIFO is never replaced or
// removed.  A private scratch file (the batch list) is created exclusively,
// never through a symbolic link, and removed only while it is still ours.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Status codes of the fileio_ family (0 = success, negative = failure).
enum : int {
    FILEIO_OK = 0,
    FILEIO_ERR_ARGUMENT = -1,     // no path, or an empty one
    FILEIO_ERR_OPEN = -2,         // open() failed; errno tells why
    FILEIO_ERR_NOT_REGULAR = -3,  // a directory, FIFO, device, socket or link
    FILEIO_ERR_TOO_LARGE = -4,    // more than the reader's bound
    FILEIO_ERR_READ = -5,
    FILEIO_ERR_WRITE = -6,
    FILEIO_ERR_NOT_OURS = -7,     // the path no longer names the file we made
    FILEIO_ERR_EXISTS = -8,       // the name is taken already
};
// "is not a regular file" and the like; for FILEIO_ERR_OPEN the errno text
// saved by the last failing call of this family.
const char* fileio_status_text(int status);

// ---- reading -----------------------------------------------------------------
// Opens `path` read-only, close-on-exec, without blocking and without making
// a terminal the controlling one; refuses anything but a regular file (after
// following symbolic links).  Returns the descriptor (blocking again) or a
// negative status; errno is kept from the failing call.
int fileio_open_read(const char* path);
// Opens and closes again: FILEIO_OK when `path` can be read, else why not.
int fileio_check_read(const char* path);
// The same as a stdio stream ("rb"); nullptr on failure, *status tells why.
FILE* fileio_fopen_read(const char* path, int* status = nullptr);

// Line reader with two bounds: a line keeps at most `max_line` characters
// (the rest of it is dropped, never read as a line of its own) and reading
// stops for good after `max_total` bytes.
struct fileio_lines {
    FILE* f = nullptr;
    size_t max_line = 4096;
    size_t max_total = size_t(1) << 20;
    size_t total = 0;        // bytes consumed so far
    bool over_total = false; // reading stopped at max_total
};
// Next line without its LF and a CR before it.  false at the end of the file,
// on a read error or at the total bound.  *cut (optional) tells whether the
// line was longer than max_line.
bool fileio_read_line(fileio_lines* r, std::string* line, bool* cut = nullptr);

// Reads a whole regular file of at most `max_bytes` into *out.
// FILEIO_ERR_TOO_LARGE when it holds more.
int fileio_read_file(const char* path, size_t max_bytes, std::string* out);
// Reads at most `max_bytes` from the start of a regular file (a preview).
int fileio_read_head(const char* path, size_t max_bytes, std::string* out);

// Writes all `bytes` (retrying after signals); false on any failure.
bool fileio_write_all(int fd, const void* data, size_t bytes);

// ---- private scratch files ---------------------------------------------------
struct fileio_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
};
// Creates `path` exclusively (it must not exist, a symbolic link of that name
// is not followed) with the given mode, read-write.  Returns the descriptor
// and fills *id, or a negative status (errno EEXIST when the name is taken).
int fileio_create_exclusive(const char* path, mode_t mode, fileio_identity* id);
// True while `path` (not followed when a link) is the file of *id.
bool fileio_is_same(const char* path, const fileio_identity& id);
// Removes `path` only when it is still the file of *id; FILEIO_ERR_NOT_OURS
// (nothing removed) otherwise.
int fileio_remove_if_same(const char* path, const fileio_identity& id);

// ---- replacement files -------------------------------------------------------
// A file written beside `path` (same directory, name + ".XXXXXX", mode 0666
// less the umask) and renamed over it by fileio_replace_commit.  A temporary
// file that is not committed is removed by the destructor; nothing else is
// ever removed.
struct fileio_replacement {
    std::string path, temp;
    int fd = -1;
    FILE* stream = nullptr;  // set by fileio_replace_stream
    bool committed = false;
    fileio_replacement() = default;
    fileio_replacement(const fileio_replacement&) = delete;
    fileio_replacement& operator=(const fileio_replacement&) = delete;
    ~fileio_replacement();
};
// Creates the temporary file.  Refuses (FILEIO_ERR_NOT_REGULAR) a `path` that
// exists and is not a regular file (a device, FIFO, directory or symbolic
// link).  Returns FILEIO_OK or a status.
int fileio_replace_begin(fileio_replacement* r, const char* path);
// A stdio stream on the temporary file ("wb"), owned by *r; nullptr on failure.
FILE* fileio_replace_stream(fileio_replacement* r);
// Flushes, syncs and closes the temporary file and renames it over `path`.
// On any failure the temporary file is removed and `path` is left as it was.
int fileio_replace_commit(fileio_replacement* r);
// Writes `bytes` of `data` as the new content of `path` (begin, write, commit).
int fileio_replace_with(const char* path, const void* data, size_t bytes);

// ---- keeping a working file ----------------------------------------------------
// Gives the finished working file `from` the name `to` only while no file of
// any kind has that name, in one step (so a result kept meanwhile by another
// run in the same directory is never replaced).  FILEIO_OK, FILEIO_ERR_EXISTS
// when `to` is taken (nothing renamed), else FILEIO_ERR_WRITE (errno text
// kept); on failure `from` stays as it was.
int fileio_keep(const char* from, const char* to);
