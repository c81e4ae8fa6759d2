// Batch mode: the list loop that shows, prints or waits.
#include "appshell/batch.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "appshell/app_shell.h"
#include "appshell/panes.h"
#include "fileio/fileio.h"
#include "framework/message.h"
#include "framework/printing/print.h"
#include "framework/screen.h"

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

// Says why a list cannot be read: on the standard error stream in an
// unattended run, else in a box.
void report_unreadable_list(const char* path, int status) {
    const char* why = fileio_status_text(status);
    if (g_shell.print_batch)
        fprintf(stderr, "%s: the batch list \"%s\" cannot be read: %s\n", g_app.name, path, why);
    else
        message_box(0, {"Can't read the batch list", path, why});
}

}  // namespace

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
        if (!fits || g_app.batch_show(name.c_str()) != 0) {
            g_app.batch_invalid(name.c_str(), log_open);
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
