// Batch mode: show, print or wait, and log the files that are no data files.
#include "oae/shell/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "caldata/calibration.h"
#include "fileio/fileio.h"
#include "framework/message.h"
#include "framework/printing/print.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/files.h"
#include "oae/shell/shell.h"

const char* batch_status_text(int status) {
    switch (status) {
    case BATCH_OK: return "no error";
    case BATCH_STOPPED: return "the batch was ended by a key";
    case BATCH_NO_LIST: return "the batch list cannot be read";
    default: return "unknown batch status";
    }
}

namespace {

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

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

// Says why a list cannot be read: on the standard error stream in an
// unattended run, else in a box.
void report_unreadable_list(const char* path, int status) {
    const char* why = fileio_status_text(status);
    if (g_shell.print_batch)
        fprintf(stderr, "asobu: the batch list \"%s\" cannot be read: %s\n", path, why);
    else
        message_box(0, {"Can't read the batch list", path, why});
}

}  // namespace

int batch_file_kind(const char* path) {
    if (check_teoae_data_file(path, nullptr) == FILES_OK) return BATCH_FILE_TEOAE;
    if (check_dpoae_text_file(path, nullptr) == FILES_OK) return BATCH_FILE_DPOAE;
    if (read_calibration(path, 0) != CAL_READ_FAILED) return BATCH_FILE_CALIBRATION;
    return BATCH_FILE_INVALID;
}

int batch_process_list(const char* path, bool* log_open) {
    int status = FILEIO_OK;
    file_ptr list(fileio_fopen_read(path, &status));
    if (!list) {
        report_unreadable_list(path, status);
        return BATCH_NO_LIST;
    }
    return batch_process_stream(list.get(), log_open);
}

int batch_process_stream(FILE* list, bool* log_open) {
    show_status_word("Batching");
    std::string name;
    // Each line is cut a little over the longest name (so that it is reported,
    // never used); the list is read up to BATCH_LIST_MAX bytes.
    fileio_lines lines;
    lines.f = list;
    lines.max_line = static_cast<size_t>(BATCH_NAME_MAX) + 1;
    lines.max_total = BATCH_LIST_MAX;
    while (!stop_requested() && fileio_read_line(&lines, &name)) {
        if (name.find_first_not_of(" \t") == std::string::npos) continue;  // blank line
        const bool fits = name.size() <= static_cast<size_t>(BATCH_NAME_MAX);
        if (!fits) name.resize(BATCH_NAME_MAX);
        const int kind = fits ? batch_file_kind(name.c_str()) : BATCH_FILE_INVALID;
        if (kind == BATCH_FILE_INVALID || show_file(kind, name.c_str()) != 0) {
            if (g_shell.print_batch) {
                log_invalid(name.c_str(), log_open);
            } else {
                message_box(0, {"Open error:", name.c_str(), "is not a valid SOBU file."});
            }
            continue;
        }
        if (g_shell.print_batch) {
            // An unattended run cannot answer a box: a failed print is told
            // on the standard error stream and the batch goes on.
            const int printed = print_screen();
            if (printed != PRINT_OK)
                fprintf(stderr, "Print error: %s: %s\n", name.c_str(), print_status_text(printed));
            if (poll_key()) {
                const int key = get_key();
                if (key == KEY_ESC || key == KEY_BREAK) return BATCH_STOPPED;
            }
        } else {
            for (;;) {
                const int key = get_key();
                if (key == ' ') break;
                if (key == KEY_ESC || key == KEY_BREAK || stop_requested()) return BATCH_STOPPED;
            }
        }
    }
    return stop_requested() ? BATCH_STOPPED : BATCH_OK;
}

void run_batch() {
    if (!g_shell.batch_file_path[0] && !g_shell.batch_list_path[0]) return;
    bool log_open = false;
    if (g_shell.batch_file_path[0]) batch_process_list(g_shell.batch_file_path, &log_open);
    if (g_shell.batch_list_fd >= 0) {
        // The command line's list is shown once, read through the descriptor
        // it was written with; the name stays set, so later passes still end
        // with "Finished".
        int fd = dup(g_shell.batch_list_fd);
        FILE* f = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
        if (!f && fd >= 0) close(fd);
        if (f) {
            if (!stop_requested()) batch_process_stream(f, &log_open);
            fclose(f);
        }
        close_batch_list();
    }
    show_status_word("Finished");
    // Wait for a key and leave it in the register for the menu bar.
    if (!stop_requested()) put_key(get_key());
    show_status_word("        ");
}
