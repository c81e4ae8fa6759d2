// arenk's main routine: the program's records for the shared shell, the
// settings file, the command line, batch viewing, File > New and the main
// loop.
//
// [SECTION] The program
// [SECTION] Settings file
// [SECTION] Command line
// [SECTION] Batch viewing
// [SECTION] -r: calibration names
// [SECTION] File > New and main routine
#include "threshold/shell/arenk_shell.h"

#include <cstdio>
#include <cstring>

#include "appshell/batch.h"
#include "appshell/settings_reader.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "framework/menu.h"
#include "framework/message.h"
#include "framework/printing/print.h"
#include "framework/screen.h"
#include "threshold/results.h"
#include "threshold/shell/actions.h"
#include "threshold/shell/renk_settings.h"

// ============================================================================
// [SECTION] The program
// ============================================================================
renk_shell_state g_renk_shell;
tone_calibration g_channel_a_cal;

namespace {

const char* const FILE_TYPE_NAMES[] = {"HEARING", "CALIBRATION", nullptr};
const char* const FILE_TYPE_PATTERNS[] = {"*.TTH", "*.CAL", nullptr};

}  // namespace

app_program g_app = {
    "arenk", RENK_VERSION_BANNER, RENK_DESCRIPTION, RENK_INSTITUTION,
    g_renk_system.dsp_code, sizeof g_renk_system.dsp_code, nullptr, nullptr,
    &g_renk_system.ad_sensitivity, &g_renk_system.da1_sensitivity, &g_renk_system.da2_sensitivity,
    renk_use_sensitivities,
    RENK_BATCH_LIST,
    renk_batch_show, renk_batch_invalid,
};

app_file_table g_file_table = {
    {RENK_FILE_HEARING, FILE_TYPE_NAMES},
    FILE_TYPE_PATTERNS,
    RENK_FILE_TYPES,
    RENK_FILE_HEARING,
    11,
    {
        {tth_open_loader, tth_show_file, tth_view_file},
        {cal_open_loader, cal_show_file, cal_view_file},
    },
    nullptr,
};

// ============================================================================
// [SECTION] Settings file
// ============================================================================
namespace {

// Whether option argv[i] takes the next argument: -f and -i do, when there is
// one.  -r never does (exactly "-r" is recompute, "-rNNN" the width).
int option_values(int argc, char** argv, int i) {
    const char* a = argv[i];
    if (i + 1 >= argc || !argv[i + 1]) return 0;
    return a[1] == 'f' || a[1] == 'i' ? 1 : 0;
}

}  // namespace

void renk_settings_name_from(int argc, char** argv) {
    if (!g_shell.settings_path[0]) shell_copy_path(g_shell.settings_path, RENK_SETTINGS_NAME);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || a[0] != '-') continue;
        const int values = option_values(argc, argv, i);
        if (a[1] == 'i' && values && shell_copy_path(g_shell.settings_path, argv[i + 1]) != 0)
            fprintf(stderr, "arenk: the settings file name after -i is longer than %d characters; "
                    "settings from \"%s\"\n", SHELL_PATH_SIZE - 1, g_shell.settings_path);
        i += values;
    }
}

int renk_read_settings() {
    std::string found;
    // The working directory (or the path given) only: no other place is searched.
    if (find_settings_file(g_shell.settings_path, "", nullptr, &found) != SETTINGS_OK)
        return SHELL_NO_SETTINGS;
    if (renk_read_settings_file(found.c_str()) != SETTINGS_OK) {
        fprintf(stderr, "arenk: settings file \"%s\" cannot be read: %s\n", found.c_str(),
                fileio_status_text(fileio_check_read(found.c_str())));
        return SHELL_NO_SETTINGS;
    }
    return SHELL_OK;
}

// ============================================================================
// [SECTION] Command line
// ============================================================================
int renk_early_request(int argc, char** argv) { return shell_early_request(argc, argv, option_values); }

int renk_parse_command_line(int argc, char** argv) {
    shell_list_writer list;
    shell_list_begin(&list);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a) continue;
        if (a[0] == '-') {
            const int values = option_values(argc, argv, i);
            if (strncmp(a + 1, "HL", 2) == 0) {
                g_renk_hearing.level_ref.index = LEVEL_HL;
            } else if (strncmp(a + 1, "SPL", 3) == 0) {
                g_renk_hearing.level_ref.index = LEVEL_SPL;
            } else if (strncmp(a + 1, "SIL", 3) == 0) {
                g_renk_hearing.level_ref.index = LEVEL_SIL;
            } else {
                switch (a[1]) {
                case 'f':
                    if (values) shell_copy_path(g_shell.batch_file_path, argv[i + 1]);
                    break;
                case 'i':
                    break;  // taken before the settings were read
                case 'm':
                    g_renk_shell.monochrome = 1;
                    break;
                case 'p':
                    g_shell.print_batch = 1;
                    break;
                case 'r':
                    if (a[2] == 0) g_renk_shell.recompute = 1;  // "-rNNN" is the host's width
                    break;
                case 'v':
                    shell_list_abandon(&list);
                    write_version(stderr);
                    return SHELL_EXIT;
                default:
                    break;  // -h (before the window) or unknown: ignored
                }
            }
            i += values;
            continue;
        }
        if (strpbrk(a, "*?")) continue;
        shell_list_add(&list, a);
    }
    return shell_list_end(&list);
}

// ============================================================================
// [SECTION] Batch viewing
// ============================================================================
int renk_batch_show(const char* path) {
    // The loaders read the name from file_name; File > Save and the viewers
    // find it there afterwards.
    snprintf(file_name, sizeof file_name, "%s", path);
    int type;
    if (tth_is_result_file(path) == TTH_OK) type = RENK_FILE_HEARING;
    else if (renk_is_cal_file(path) == 0) type = RENK_FILE_CALIBRATION;
    else return 1;
    set_file_type(type);
    const file_loader l = get_file_loader(type);
    return l.show ? l.show(path) : 0;
}

void renk_batch_invalid(const char* name, bool*) {
    // An unattended run cannot answer a box: the line goes to the standard
    // error stream.
    if (g_shell.print_batch) fprintf(stderr, "%s\nNot a valid HEARING file\n", name);
    else message_box(0, {name, "Not a valid HEARING file"});
}

// ============================================================================
// [SECTION] -r: calibration names
// ============================================================================
int renk_recompute_path(const char* result_path, const char* cal_name, std::string* out) {
    if (!result_path || !cal_name || !tth_plain_name(cal_name)) return 1;
    *out = tth_calibration_path(result_path, cal_name);
    return 0;
}

// ============================================================================
// [SECTION] File > New and main routine
// ============================================================================
void renk_file_new() {
    renk_default_settings();
    g_shell.derived_ad = g_shell.derived_da1 = g_shell.derived_da2 = 0;
    renk_settings_name_from(g_shell.argc, g_shell.argv);
    renk_read_settings();
    renk_parse_command_line(g_shell.argc, g_shell.argv);
    renk_use_sensitivities();
    renk_clear_patient();
    leave_menu_bar();
    defer_action(nullptr);
}

int arenk_main(int argc, char** argv) {
    g_shell = shell_state{};
    g_renk_shell = renk_shell_state{};
    g_shell.argc = argc;
    g_shell.argv = argv;
    g_shell.program_dir = shell_program_dir(argc > 0 ? argv[0] : nullptr);

    // 1. Defaults of every settings block and of the counters.
    renk_default_settings();
    g_renk_counters = renk_counters{};
    // 2. Titles and the engine's buffers.
    set_window_title("RENK");
    set_print_title("RENK");
    if (engine_setup(ENGINE_THRESHOLD) != DSP_OK) {
        fprintf(stderr, "%s\n%s", RENK_VERSION_BANNER, ENGINE_NO_MEMORY_TEXT);
        return 0;
    }
    // 3. The counters of the automatic names.
    renk_read_counters(RENK_COUNTERS_FILE);
    // 4. The settings file (-i looked at first), then the command line.
    renk_settings_name_from(argc, argv);
    renk_read_settings();
    const int parsed = renk_parse_command_line(argc, argv);
    if (parsed == SHELL_EXIT) {
        close_batch_list();
        return 0;
    }
    if (parsed == SHELL_BATCH_FAILED && !g_shell.batch_file_path[0]) {
        fprintf(stderr, "arenk: no batch file can be shown\n");
        return 1;
    }
    // 5. The working sensitivities, the screen, the menu bar, the main loop.
    renk_use_sensitivities();
    screen_set_monochrome(g_renk_shell.monochrome);

    shell_run_main_loop(renk_install_menu_bar);
    close_batch_list();
    screen_set_monochrome(0);
    return 0;
}
