// Safe file access: non-blocking checked opens, bounded reads, exclusive
// scratch files and replacement files renamed into place.
#include "fileio/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Errno of the last recorded failure, kept apart because a later close() or library call can
// overwrite errno itself. It is per thread and not reset on success, so it means something only
// right after a failing status on the same thread.
thread_local int g_last_errno = 0;

// Read-only, non-blocking, no controlling terminal, close-on-exec.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Reads up to `limit` bytes (limit + 1 to detect a larger file).
int read_bounded(const char* path, size_t limit, bool whole, std::string* out) {
    if (!out) return FILEIO_ERR_ARGUMENT;
    out->clear();
    int fd = fileio_open_read(path);
    if (fd < 0) return fd;
    // The extra byte tells a full file from one that is too large: with limit 10, a 12-byte file
    // stops the loop at 11 bytes, and 11 > 10 gives FILEIO_ERR_TOO_LARGE. A head read stops at
    // limit and never learns whether more follows.
    const size_t want = whole ? limit + 1 : limit;
    char buf[65536];
    int status = FILEIO_OK;
    while (out->size() < want) {
        const size_t room = std::min(sizeof buf, want - out->size());
        ssize_t n = ::read(fd, buf, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            g_last_errno = errno;
            // Bytes read before the failure stay in *out; only the too-large case empties it, so
            // the status must be checked before the content is used.
            status = FILEIO_ERR_READ;
            break;
        }
        // Only a zero return ends the file; a short read just makes the loop ask for the rest.
        if (n == 0) break;
        out->append(buf, size_t(n));
    }
    ::close(fd);
    if (status == FILEIO_OK && whole && out->size() > limit) {
        out->clear();
        status = FILEIO_ERR_TOO_LARGE;
    }
    return status;
}

}  // namespace

const char* fileio_status_text(int status) {
    switch (status) {
    case FILEIO_OK: return "no error";
    case FILEIO_ERR_ARGUMENT: return "no file name";
    // The one status whose text depends on g_last_errno, so it has to be fetched before another
    // call of this family fails on this thread.
    case FILEIO_ERR_OPEN: return std::strerror(g_last_errno);
    case FILEIO_ERR_NOT_REGULAR: return "not a regular file";
    case FILEIO_ERR_TOO_LARGE: return "file too large";
    case FILEIO_ERR_READ: return "read error";
    case FILEIO_ERR_WRITE: return "write error";
    case FILEIO_ERR_NOT_OURS: return "no longer the file this program created";
    case FILEIO_ERR_EXISTS: return "the name is taken";
    default: return "unknown file status";
    }
}

// ---- reading -----------------------------------------------------------------

bool fileio_write_all(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        // write() may take only part of the data, say 4 of 10 bytes, and the next pass offers the
        // other 6. A zero return counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

int fileio_open_read(const char* path) {
    if (!path || !*path) {
        g_last_errno = errno = EINVAL;
        return FILEIO_ERR_ARGUMENT;
    }
    int fd = ::open(path, READ_FLAGS);
    if (fd < 0) {
        g_last_errno = errno;
        return FILEIO_ERR_OPEN;
    }
    // The check runs on the open descriptor, not on the path, so it describes the very file that
    // will be read even if the name is changed meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may change errno; callers see EINVAL here whatever fstat
        // reported.
        g_last_errno = errno = EINVAL;
        return FILEIO_ERR_NOT_REGULAR;
    }
    // Reads of a regular file never block; the flag is cleared so that stdio
    // and plain read() see an ordinary descriptor.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int fileio_check_read(const char* path) {
    int fd = fileio_open_read(path);
    if (fd < 0) return fd;
    ::close(fd);
    return FILEIO_OK;
}

FILE* fileio_fopen_read(const char* path, int* status) {
    int fd = fileio_open_read(path);
    if (fd < 0) {
        if (status) *status = fd;
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose() releases both; on failure the
    // descriptor is still ours to close.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        g_last_errno = errno;
        ::close(fd);
        if (status) *status = FILEIO_ERR_OPEN;
        return nullptr;
    }
    if (status) *status = FILEIO_OK;
    return f;
}

bool fileio_read_line(fileio_lines* r, std::string* line, bool* cut) {
    line->clear();
    if (cut) *cut = false;
    if (!r || !r->f || r->over_total) return false;
    bool any = false;
    // An int, because a char could not keep byte 255 apart from EOF.
    int c;
    for (;;) {
        // Tested before each read, so the bound is noticed one step late: with max_total 6,
        // "ab\ncd\n" yields both lines and the third call sets over_total.
        if (r->total >= r->max_total) {
            r->over_total = true;
            break;
        }
        c = std::fgetc(r->f);
        if (c == EOF) break;
        ++r->total;
        // Separates an empty line, which returns true, from the end of the file, which leaves the
        // text empty too.
        any = true;
        if (c == '\n') break;
        // Excess characters are still consumed and counted in total: with max_line 4, "abcdef\n"
        // gives "abcd" and the next call starts after the LF.
        if (line->size() < r->max_line) {
            line->push_back(static_cast<char>(c));
        } else if (cut) {
            *cut = true;
        }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // A last line cut by the total bound is not a line of the file.
    if (r->over_total) return false;
    return any;
}

int fileio_read_file(const char* path, size_t max_bytes, std::string* out) {
    return read_bounded(path, max_bytes, true, out);
}

int fileio_read_head(const char* path, size_t max_bytes, std::string* out) {
    return read_bounded(path, max_bytes, false, out);
}

// ---- private scratch files ---------------------------------------------------

int fileio_create_exclusive(const char* path, mode_t mode, fileio_identity* id) {
    // Cleared first, so that after any failure the identity is invalid and fileio_remove_if_same
    // refuses to delete anything with it.
    if (id) *id = fileio_identity{};
    if (!path || !*path) return FILEIO_ERR_ARGUMENT;
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        g_last_errno = errno;
        return FILEIO_ERR_OPEN;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        g_last_errno = errno;
        ::close(fd);
        return FILEIO_ERR_OPEN;
    }
    if (id) {
        // Inode numbers are unique only within one file system, hence the pair.
        id->dev = st.st_dev;
        id->ino = st.st_ino;
        id->valid = true;
    }
    return fd;
}

bool fileio_is_same(const char* path, const fileio_identity& id) {
    struct stat st;
    if (!id.valid || !path || ::lstat(path, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino;
}

int fileio_remove_if_same(const char* path, const fileio_identity& id) {
    if (!fileio_is_same(path, id)) return FILEIO_ERR_NOT_OURS;
    if (::unlink(path) != 0) {
        g_last_errno = errno;
        return FILEIO_ERR_WRITE;
    }
    return FILEIO_OK;
}

// ---- replacement files -------------------------------------------------------

fileio_replacement::~fileio_replacement() {
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
        // fclose() has closed the descriptor as well; without this it would be closed a second
        // time below.
        fd = -1;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!committed && !temp.empty()) ::unlink(temp.c_str());
}

int fileio_replace_begin(fileio_replacement* r, const char* path) {
    if (!r || !path || !*path) return FILEIO_ERR_ARGUMENT;
    struct stat st;
    if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        g_last_errno = EINVAL;
        return FILEIO_ERR_NOT_REGULAR;
    }
    r->path = path;
    // Staying in the target's directory keeps the later rename within one file system, as rename()
    // cannot cross to another.
    std::string tmpl = r->path + ".XXXXXX";
    // mkostemp() overwrites the X characters in place, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        g_last_errno = errno;
        return FILEIO_ERR_OPEN;
    }
    // Recorded only once the file exists, so the destructor never unlinks a name this object did
    // not create.
    r->temp = name.data();
    r->fd = fd;
    // mkostemp() creates the file with mode 0600, and umask() reveals the mask only by setting
    // one. A mask of 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return FILEIO_OK;
}

FILE* fileio_replace_stream(fileio_replacement* r) {
    if (!r || r->fd < 0) return nullptr;
    // Repeated calls return the same stream, which from then on owns r->fd.
    if (!r->stream) {
        r->stream = ::fdopen(r->fd, "wb");
        if (!r->stream) g_last_errno = errno;
    }
    return r->stream;
}

int fileio_replace_commit(fileio_replacement* r) {
    if (!r || r->fd < 0 || r->temp.empty()) return FILEIO_ERR_ARGUMENT;
    bool ok = true;
    if (r->stream) {
        // Buffered data must reach the kernel before fsync() can store it; ferror() also catches
        // an earlier failed write that this flush would not report.
        ok = std::fflush(r->stream) == 0 && !std::ferror(r->stream);
        if (!ok) g_last_errno = errno;
    }
    if (ok && ::fsync(r->fd) != 0) {
        g_last_errno = errno;
        ok = false;
    }
    // Runs even after a failure, and closes through the stream when there is one; the first
    // error's errno is kept.
    int closed = r->stream ? std::fclose(r->stream) : ::close(r->fd);
    if (closed != 0 && ok) {
        g_last_errno = errno;
        ok = false;
    }
    r->stream = nullptr;
    r->fd = -1;
    if (!ok) return FILEIO_ERR_WRITE;  // the destructor removes the temporary file
    // The target may have become something else meanwhile: a device node or a
    // directory is never replaced.
    struct stat st;
    if (::lstat(r->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        g_last_errno = EINVAL;
        return FILEIO_ERR_NOT_REGULAR;
    }
    // rename() swaps the name in one step, so a reader opening the path gets the old content or
    // the complete new one.
    if (::rename(r->temp.c_str(), r->path.c_str()) != 0) {
        g_last_errno = errno;
        return FILEIO_ERR_WRITE;
    }
    r->committed = true;
    return FILEIO_OK;
}

int fileio_replace_with(const char* path, const void* data, size_t bytes) {
    fileio_replacement r;
    int rc = fileio_replace_begin(&r, path);
    if (rc != FILEIO_OK) return rc;
    // Each early return leaves the temporary file to the destructor of r.
    if (!fileio_write_all(r.fd, data, bytes)) {
        g_last_errno = errno;
        return FILEIO_ERR_WRITE;
    }
    return fileio_replace_commit(&r);
}

// ---- keeping a working file ----------------------------------------------------

int fileio_keep(const char* from, const char* to) {
    if (!from || !*from || !to || !*to) return FILEIO_ERR_ARGUMENT;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return FILEIO_OK;
    if (errno == EEXIST) return FILEIO_ERR_EXISTS;
    // These two mean that the flag or the call is unsupported; other errors are real failures, and
    // the fallback is not tried.
    if (errno != EINVAL && errno != ENOSYS) {
        g_last_errno = errno;
        return FILEIO_ERR_WRITE;
    }
    // A file system without the no-replace rename: a second link made only
    // while the name is free, then the working name removed.
    if (::link(from, to) != 0) {
        if (errno == EEXIST) return FILEIO_ERR_EXISTS;
        g_last_errno = errno;
        return FILEIO_ERR_WRITE;
    }
    ::unlink(from);
    return FILEIO_OK;
}
