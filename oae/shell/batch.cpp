// asobu's side of batch mode: the kinds of file it shows and the error log.
#include "oae/shell/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "caldata/calibration.h"
#include "fileio/fileio.h"
#include "framework/message.h"
#include "oae/shell/files.h"
#include "oae/shell/shell.h"

namespace {

// Appends the error line for `name` to the log.  The first error of a run
// creates the file; when it cannot be written the line goes to the standard
// error stream with the reason, so that an unattended run does not lose it.
// The first line replaces an older log (written beside it and renamed);
// later lines are appended to the file this run made, never through a link.
void log_invalid(const char* name, bool* log_open) {
    char line[BATCH_NAME_MAX + 64];
    snprintf(line, sizeof line, "Open error:  %s is not a valid SOBU file\n", name);
    const size_t n = strlen(line);
    bool ok;
    const char* why;
    if (!*log_open) {
        const int rc = fileio_replace_with(BATCH_LOG_NAME, line, n);
        ok = rc == FILEIO_OK;
        why = fileio_status_text(rc);
        if (ok) *log_open = true;
    } else {
        int fd = open(BATCH_LOG_NAME, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             write(fd, line, n) == static_cast<ssize_t>(n);
        why = strerror(errno);
        if (fd >= 0 && close(fd) != 0) ok = false;
    }
    if (!ok) fprintf(stderr, "%s cannot be written (%s): %s", BATCH_LOG_NAME, why, line);
}

// Shows a checked file with the loader registered for its kind.  Returns 0
// when shown (also when its type has no loader yet: nothing is drawn), else 1.
int show_file(int kind, const char* path) {
    // The loaders read the name from file_name; View and the calibration
    // viewer find it there afterwards.
    snprintf(file_name, sizeof file_name, "%s", path);
    int type = kind == BATCH_FILE_TEOAE ? FILE_TYPE_TEOAE
               : kind == BATCH_FILE_DPOAE ? FILE_TYPE_DPOAE
                                          : FILE_TYPE_DPCAL;
    set_file_type(type);
    file_loader l = get_file_loader(type);
    if (l.show && l.show(path) != 0) return 1;
    if (type == FILE_TYPE_DPCAL) {
        // A calibration file is also the probe data.
        file_loader probe = get_file_loader(FILE_TYPE_PROBE);
        if (probe.show) probe.show(path);
    }
    return 0;
}

}  // namespace

int batch_file_kind(const char* path) {
    if (check_teoae_data_file(path, nullptr) == FILES_OK) return BATCH_FILE_TEOAE;
    if (check_dpoae_text_file(path, nullptr) == FILES_OK) return BATCH_FILE_DPOAE;
    if (read_calibration(path, 0) != CAL_READ_FAILED) return BATCH_FILE_CALIBRATION;
    return BATCH_FILE_INVALID;
}

int batch_show_file(const char* path) {
    const int kind = batch_file_kind(path);
    return kind == BATCH_FILE_INVALID ? 1 : show_file(kind, path);
}

void batch_report_invalid(const char* name, bool* log_open) {
    if (g_shell.print_batch) log_invalid(name, log_open);
    else message_box(0, {"Open error:", name, "is not a valid SOBU file."});
}
