// asobu's main routine: start-up, settings, command line, global keys, main
// loop and clean-up.
//
// [SECTION] State and status texts
// [SECTION] Settings file
// [SECTION] Command line
// [SECTION] Global keys and their boxes
// [SECTION] File > New
// [SECTION] Batch list name
// [SECTION] Main routine
#include "oae/shell/shell.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/client.h"
#include "fileio/fileio.h"
#include "engine/engine.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/printing/print.h"
#include "framework/screen.h"
#include "oae/shell/actions.h"
#include "oae/shell/settings.h"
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
    fprintf(f, "%s\n%s\n%s\n", SOBU_VERSION_BANNER, SOBU_DESCRIPTION, SOBU_INSTITUTION);
}

namespace {

// Copies src into a path buffer; refuses (returns 1) a text that does not fit
// rather than cutting a path into another one.
int copy_path(char (&dst)[SHELL_PATH_SIZE], const char* src) {
    if (strlen(src) >= SHELL_PATH_SIZE) return 1;
    snprintf(dst, SHELL_PATH_SIZE, "%s", src);
    return 0;
}

// The directory of the running program: of /proc/self/exe, else of argv[0].
std::string find_program_dir(const char* argv0) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path;
    if (n > 0) path.assign(buf, static_cast<size_t>(n));
    else if (argv0) path = argv0;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// ============================================================================
// [SECTION] Settings file
// ============================================================================
int read_settings() {
    const char* env = getenv("SOBU.INI");
    const char* env_name = "SOBU.INI";
    if (!env) {
        env = getenv("SOBU_INI");
        env_name = "SOBU_INI";
    }
    if (env && copy_path(g_shell.settings_path, env) != 0)
        fprintf(stderr, "asobu: %s is longer than %d characters and is not used; settings from \"%s\"\n",
                env_name, SHELL_PATH_SIZE - 1, g_shell.settings_path);
    std::string found;
    if (find_settings_file(g_shell.settings_path, g_shell.program_dir, getenv("PATH"),
                           &found) != SETTINGS_OK)
        return SHELL_NO_SETTINGS;
    copy_path(g_shell.settings_path, found.c_str());
    if (read_settings_file(found.c_str()) != SETTINGS_OK) {
        // A settings file that is there but cannot be read (a FIFO, a device,
        // no permission) is said; the defaults stay.
        fprintf(stderr, "asobu: settings file \"%s\" cannot be read: %s\n", found.c_str(),
                fileio_status_text(fileio_check_read(found.c_str())));
        return SHELL_NO_SETTINGS;
    }
    return SHELL_OK;
}

// ============================================================================
// [SECTION] Command line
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

namespace {

// How many of the arguments after option argv[i] belong to it: the name after
// -f and -i, and the width after a lone -r (the host reads the width; "-r
// 1000" as two arguments skips the number too).
int option_values(int argc, char** argv, int i) {
    const char* a = argv[i];
    if (i + 1 >= argc || !argv[i + 1]) return 0;
    if (a[1] == 'f' || a[1] == 'i') return 1;
    if (a[1] == 'r' && a[2] == 0 && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') return 1;
    return 0;
}

// Creates the batch list exclusively (never through a link, mode 0600).  A
// name taken since it was chosen gets the next free name.  The descriptor,
// or -1 with the reason on the standard error stream.
int create_batch_list() {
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
    fprintf(stderr, "asobu: the batch list \"%s\" cannot be created in the working directory: %s\n",
            g_shell.batch_list_path[0] ? g_shell.batch_list_path : "(no free name)", strerror(errno));
    return -1;
}

}  // namespace

int shell_early_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || a[0] != '-') continue;
        if (a[1] == 'v' || a[1] == 'h') return a[1];
        i += option_values(argc, argv, i);
    }
    return 0;
}

int parse_command_line(int argc, char** argv) {
    // A list left from an earlier reading of the command line (File > New
    // before it was shown) is ours: it goes, and a new one is made.
    close_batch_list();
    int list = -1;
    int names = 0;
    int status = SHELL_OK;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a) continue;
        if (a[0] == '-') {
            const int values = option_values(argc, argv, i);
            switch (a[1]) {
            case 'f':
                if (values) copy_path(g_shell.batch_file_path, argv[i + 1]);
                break;
            case 'i':
                if (values) copy_path(g_shell.settings_path, argv[i + 1]);
                break;
            case 'p':
                g_shell.print_batch = 1;
                break;
            case 'v':
                if (list >= 0) {
                    g_shell.batch_list_fd = list;
                    close_batch_list();
                }
                write_version(stderr);
                return SHELL_EXIT;
            default:
                break;  // other options: -r (the host's), -h (before the window), or unknown
            }
            i += values;
            continue;
        }
        if (strpbrk(a, "*?")) continue;
        // A list line holds one name: names with line breaks, or longer than
        // a list line, cannot be listed.
        if (strpbrk(a, "\r\n") || strlen(a) > SHELL_BATCH_NAME_MAX || a[0] == 0) continue;
        if (list < 0 && status == SHELL_OK) {
            list = create_batch_list();
            if (list < 0) status = SHELL_BATCH_FAILED;
        }
        if (list >= 0 && status == SHELL_OK) {
            std::string line = std::string(a) + "\n";
            if (fileio_write_all(list, line.data(), line.size())) {
                ++names;
            } else {
                fprintf(stderr, "asobu: the batch list \"%s\" cannot be written: %s\n",
                        g_shell.batch_list_path, strerror(errno));
                status = SHELL_BATCH_FAILED;
            }
        }
    }
    g_shell.batch_list_fd = list;
    if (status == SHELL_BATCH_FAILED) names = 0;
    if (names == 0) {
        close_batch_list();
        g_shell.batch_list_path[0] = 0;
    }
    return status;
}

// ============================================================================
// [SECTION] Global keys and their boxes
// ============================================================================
namespace {

// A sensitivity follows the card while it is 0 or still holds the value the
// card gave it last time; otherwise it is the user's and is kept.
void take_card_sensitivity(float* value, float* derived, double from_card) {
    if (*value != 0 && *value != *derived) return;
    *value = static_cast<float>(from_card);
    *derived = *value;
}

}  // namespace

int init_sound_device() {
    dsp_set_channel_offsets(g_system.ad_chnoff, g_system.da_chnoff);
    engine_sensitivities card;  // all 0: the engine derives each from the card
    int rc = engine_init_device(g_system.dsp_code, &card);
    if (rc == DSP_NO_DEVICE) {
        message_box(0, {"Can't initialize DSP."});
        return rc;
    }
    if (rc != DSP_OK) return rc;
    // Both sources take output 1's full scale (the start-up rule).
    take_card_sensitivity(&g_system.ad_sensitivity, &g_shell.derived_ad, card.ad_counts_per_volt[0]);
    take_card_sensitivity(&g_system.da1_sensitivity, &g_shell.derived_da1, card.da_counts_per_volt);
    take_card_sensitivity(&g_system.da2_sensitivity, &g_shell.derived_da2, card.da_counts_per_volt);
    set_level_sensitivities(g_system.mp_sensitivity, g_system.ad_sensitivity);
    return DSP_OK;
}

void about_box() {
    message_box(0, {SOBU_INSTITUTION, SOBU_DESCRIPTION, SOBU_VERSION_BANNER, dsp_version()});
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
    const bool changed = !(g_system.dsp_code[0] == key && g_system.dsp_code[1] == 0);
    snprintf(g_system.dsp_code, sizeof g_system.dsp_code, "%c", key);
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

// ============================================================================
// [SECTION] File > New
// ============================================================================
void file_new() {
    set_default_settings();
    g_shell.derived_ad = g_shell.derived_da1 = g_shell.derived_da2 = 0;
    read_settings();
    parse_command_line(g_shell.argc, g_shell.argv);
    set_level_sensitivities(g_system.mp_sensitivity, g_system.ad_sensitivity);
    clear_patient_info();
    make_default_stimulus();
    leave_menu_bar();
    defer_action(nullptr);
}

// ============================================================================
// [SECTION] Batch list name
// ============================================================================
int name_batch_list(char* path, int size) {
    std::string name;
    int counter = 0;
    if (auto_name("B", "TMP", &name, &counter) != 0 || name.size() >= static_cast<size_t>(size))
        return 1;
    snprintf(path, static_cast<size_t>(size), "%s", name.c_str());
    return 0;
}

// ============================================================================
// [SECTION] Main routine
// ============================================================================
int asobu_main(int argc, char** argv) {
    g_shell = shell_state{};
    g_shell.argc = argc;
    g_shell.argv = argv;
    g_shell.program_dir = find_program_dir(argc > 0 ? argv[0] : nullptr);

    set_default_settings();
    teoae_register_loaders();
    dpoae_register_loaders();
    probe_register_loaders();
    set_window_title("SOBU");
    set_print_title("SOBU");
    if (engine_setup(ENGINE_OAE) != DSP_OK) {
        fprintf(stderr, "%s\n%s", SOBU_VERSION_BANNER, ENGINE_NO_MEMORY_TEXT);
        return 0;
    }
    if (name_batch_list(g_shell.batch_list_path, sizeof g_shell.batch_list_path) != 0)
        g_shell.batch_list_path[0] = 0;
    g_counters = result_counters{};
    read_settings();
    const int parsed = parse_command_line(argc, argv);
    if (parsed == SHELL_EXIT) {
        close_batch_list();
        return 0;
    }
    if (parsed == SHELL_BATCH_FAILED && !g_shell.batch_file_path[0]) {
        // Data files were named but none can be shown: the reason is already
        // on the standard error stream.
        fprintf(stderr, "asobu: no batch file can be shown\n");
        return 1;
    }
    set_level_sensitivities(g_system.mp_sensitivity, g_system.ad_sensitivity);

    g_screen.roles = screen_roles{};
    screen_open();
    int w, h;
    screen_size(&w, &h);
    set_key_hook(shell_key_hook);
    install_menu_bar();
    if (dsp_is_on()) dsp_run(1);

    while (!stop_requested()) {
        clear_screen();
        set_colours(COLOR_BLACK, COLOR_WHITE);
        lay_out_main_screen();
        draw_menu_bar();
        run_batch();
        menu_bar_loop();
    }

    set_key_hook(nullptr);
    screen_close();
    dsp_run(1);
    free_data_set();
    close_batch_list();
    return 0;
}
