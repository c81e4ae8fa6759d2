// The shared shell: state, version lines, the command line's batch list,
// device start-up and the global key hook.
//
// [SECTION] State and status texts
// [SECTION] The command line's batch list
// [SECTION] Device and global keys
#include "appshell/app_shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/client.h"
#include "engine/engine.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/printing/print.h"
#include "framework/screen.h"
#include "signal/names.h"

// ============================================================================
// [SECTION] State and status texts
// ============================================================================
shell_state g_shell;

const char* shell_status_text(int status) {
    switch (status) {
    case SHELL_OK: return "no error";
    case SHELL_EXIT: return "the command line asked to end";
    case SHELL_NO_SETTINGS: return "no settings file";
    case SHELL_NO_MEMORY: return "Not enough memory!  Program aborted!";
    case SHELL_BATCH_FAILED: return "the batch list cannot be written";
    default: return "unknown shell status";
    }
}

void write_version(FILE* f) {
    fprintf(f, "%s\n%s\n%s\n", g_app.banner, g_app.description, g_app.institution);
}

int shell_copy_path(char (&dst)[SHELL_PATH_SIZE], const char* src) {
    if (strlen(src) >= SHELL_PATH_SIZE) return 1;
    snprintf(dst, SHELL_PATH_SIZE, "%s", src);
    return 0;
}

std::string shell_program_dir(const char* argv0) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path;
    if (n > 0) path.assign(buf, static_cast<size_t>(n));
    else if (argv0) path = argv0;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ============================================================================
// [SECTION] The command line's batch list
// ============================================================================
void close_batch_list() {
    if (g_shell.batch_list_fd >= 0) close(g_shell.batch_list_fd);
    g_shell.batch_list_fd = -1;
    // Only the file this program created: a name taken over by someone else
    // (another file, a link) stays as it is.
    if (g_shell.batch_list_path[0] && g_shell.batch_list_id.valid)
        fileio_remove_if_same(g_shell.batch_list_path, g_shell.batch_list_id);
    g_shell.batch_list_id = fileio_identity{};
}

int name_batch_list(char* path, int size) {
    std::string name;
    int counter = 0;
    if (auto_name("B", "TMP", &name, &counter) != 0 || name.size() >= static_cast<size_t>(size))
        return 1;
    snprintf(path, static_cast<size_t>(size), "%s", name.c_str());
    return 0;
}

namespace {

// Creates the batch list exclusively (never through a link, mode 0600).  An
// automatic name taken since it was chosen gets the next free name; a fixed
// name is made anew (an old file or link of that name is removed first, never
// followed).  The descriptor, or -1 with the reason on the standard error
// stream.
int create_batch_list() {
    if (g_app.fixed_batch_list) {
        if (shell_copy_path(g_shell.batch_list_path, g_app.fixed_batch_list) == 0) {
            if (unlink(g_shell.batch_list_path) != 0 && errno != ENOENT) {
                // Left for the exclusive create to refuse, with its reason.
            }
            int fd = fileio_create_exclusive(g_shell.batch_list_path, 0600, &g_shell.batch_list_id);
            if (fd >= 0) return fd;
        }
    } else {
        int counter = 0;
        for (int attempt = 0; attempt < 16 && g_shell.batch_list_path[0]; ++attempt) {
            int fd = fileio_create_exclusive(g_shell.batch_list_path, 0600, &g_shell.batch_list_id);
            if (fd >= 0) return fd;
            if (errno != EEXIST) break;
            std::string name;
            counter += 1;
            if (auto_name("B", "TMP", &name, &counter) != 0 || name.size() >= SHELL_PATH_SIZE) break;
            snprintf(g_shell.batch_list_path, SHELL_PATH_SIZE, "%s", name.c_str());
        }
    }
    fprintf(stderr, "%s: the batch list \"%s\" cannot be created in the working directory: %s\n",
            g_app.name, g_shell.batch_list_path[0] ? g_shell.batch_list_path : "(no free name)",
            strerror(errno));
    return -1;
}

}  // namespace

void shell_list_begin(shell_list_writer* w) {
    close_batch_list();
    *w = shell_list_writer{};
}

void shell_list_add(shell_list_writer* w, const char* a) {
    // A list line holds one name: names with line breaks, or longer than a
    // list line, cannot be listed.
    if (strpbrk(a, "\r\n") || strlen(a) > SHELL_BATCH_NAME_MAX || a[0] == 0) return;
    if (w->status != SHELL_OK) return;
    if (w->fd < 0) {
        w->fd = create_batch_list();
        if (w->fd < 0) {
            w->status = SHELL_BATCH_FAILED;
            return;
        }
    }
    std::string line = std::string(a) + "\n";
    if (fileio_write_all(w->fd, line.data(), line.size())) {
        ++w->names;
    } else {
        fprintf(stderr, "%s: the batch list \"%s\" cannot be written: %s\n", g_app.name,
                g_shell.batch_list_path, strerror(errno));
        w->status = SHELL_BATCH_FAILED;
    }
}

int shell_list_end(shell_list_writer* w) {
    g_shell.batch_list_fd = w->fd;
    if (w->status == SHELL_BATCH_FAILED) w->names = 0;
    if (w->names == 0) {
        close_batch_list();
        g_shell.batch_list_path[0] = 0;
    }
    w->fd = -1;
    return w->status;
}

void shell_list_abandon(shell_list_writer* w) {
    if (w->fd >= 0) {
        g_shell.batch_list_fd = w->fd;
        close_batch_list();
    }
    w->fd = -1;
}

// ============================================================================
// [SECTION] Device and global keys
// ============================================================================
namespace {

// A sensitivity follows the card while it is 0 or still holds the value the
// card gave it last time; otherwise it is the user's and is kept.
void take_card_sensitivity(float* value, float* derived, double from_card) {
    if (!value) return;
    if (*value != 0 && *value != *derived) return;
    *value = static_cast<float>(from_card);
    *derived = *value;
}

}  // namespace

int init_sound_device() {
    dsp_set_channel_offsets(g_app.ad_chnoff ? *g_app.ad_chnoff : 0,
                            g_app.da_chnoff ? *g_app.da_chnoff : 0);
    engine_sensitivities card;  // all 0: the engine derives each from the card
    int rc = engine_init_device(g_app.dsp_code, &card);
    if (rc == DSP_NO_DEVICE) {
        message_box(0, {"Can't initialize DSP."});
        return rc;
    }
    if (rc != DSP_OK) return rc;
    // Both sources take output 1's full scale (the start-up rule).
    take_card_sensitivity(g_app.ad_sensitivity, &g_shell.derived_ad, card.ad_counts_per_volt[0]);
    take_card_sensitivity(g_app.da1_sensitivity, &g_shell.derived_da1, card.da_counts_per_volt);
    take_card_sensitivity(g_app.da2_sensitivity, &g_shell.derived_da2, card.da_counts_per_volt);
    if (g_app.device_opened) g_app.device_opened();
    return DSP_OK;
}

void about_box() {
    message_box(0, {g_app.institution, g_app.description, g_app.banner, dsp_version()});
}

bool device_list_box() {
    enum { MAX_DEVICES = 20, LINE = 96 };
    char text[MAX_DEVICES + 1][LINE];
    const char* lines[MAX_DEVICES + 1];
    snprintf(text[0], LINE, "Device List:");
    int n = 1;
    int current = dsp_device();
    for (int k = 0; k < MAX_DEVICES; ++k) {
        char name[81];
        if (dsp_list_name(k, name, sizeof name) != 0) break;
        snprintf(text[n], LINE, "%c%2d: %s", k == current ? '>' : ' ', k + 1, name);
        ++n;
    }
    for (int i = 0; i < n; ++i) lines[i] = text[i];
    int key = message_box(0, n, lines);
    if (key < '1' || key > '9') return false;
    const bool changed = !(g_app.dsp_code[0] == key && g_app.dsp_code[1] == 0);
    snprintf(g_app.dsp_code, g_app.dsp_code_size, "%c", key);
    return changed;
}

int shell_key_hook(int key) {
    if (key == 23) {  // Ctrl-W, even while a box of this handler is shown
        put_key(0);
        print_screen();
        return 0;
    }
    if (!g_shell.hook_enabled) return key;
    if (key == KEY_F2 && g_shell.test_takes_f2) return key;
    switch (key) {
    case KEY_F9:
        g_shell.engine_was_running = dsp_run(1) == 1;
        put_key(0);
        g_shell.hook_enabled = 0;
        message_box(0, {"Program paused", "Press any key to continue"});
        break;
    case KEY_F1:
    case KEY_F2:
        g_shell.engine_was_running = dsp_run(1) == 1;
        g_shell.hook_enabled = 0;
        if (!g_shell.engine_was_running) {
            // The Esc answers the box that a missing device would show.
            put_key(27);
            init_sound_device();
        }
        put_key(0);
        if (key == KEY_F1) {
            about_box();
        } else if (device_list_box() && !g_shell.engine_was_running) {
            // Open the chosen device now, so the sensitivities that follow
            // the card are derived for it before anything uses them.  A
            // running test keeps its device until it ends.
            put_key(27);
            init_sound_device();
            put_key(0);
        }
        break;
    case 1:  // Ctrl-A: the main loop draws the whole screen again
        leave_menu_bar();
        return key;
    default:
        return key;
    }
    if (g_shell.engine_was_running) {
        dsp_run(0);
        g_shell.engine_was_running = 0;
    }
    g_shell.hook_enabled = 1;
    return g_screen.pending_key;
}
