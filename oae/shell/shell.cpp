// asobu's main routine: start-up, settings, command line, global keys, main
// loop and clean-up.
//
// [SECTION] The program
// [SECTION] Settings file
// [SECTION] Command line
// [SECTION] File > New
// [SECTION] Main routine
#include "oae/shell/shell.h"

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
#include "oae/shell/batch.h"
#include "oae/shell/settings.h"
#include "signal/names.h"

// ============================================================================
// [SECTION] The program
// ============================================================================
namespace {

void hand_sensitivities() { set_level_sensitivities(g_system.mp_sensitivity, g_system.ad_sensitivity); }

}  // namespace

app_program g_app = {
    "asobu", SOBU_VERSION_BANNER, SOBU_DESCRIPTION, SOBU_INSTITUTION,
    g_system.dsp_code, sizeof g_system.dsp_code, &g_system.ad_chnoff, &g_system.da_chnoff,
    &g_system.ad_sensitivity, &g_system.da1_sensitivity, &g_system.da2_sensitivity,
    hand_sensitivities,
    nullptr,  // the batch list gets a free automatic name
    batch_show_file, batch_report_invalid,
};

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
    if (!g_shell.settings_path[0]) shell_copy_path(g_shell.settings_path, SOBU_SETTINGS_NAME);
    if (env && shell_copy_path(g_shell.settings_path, env) != 0)
        fprintf(stderr, "asobu: %s is longer than %d characters and is not used; settings from \"%s\"\n",
                env_name, SHELL_PATH_SIZE - 1, g_shell.settings_path);
    std::string found;
    if (find_settings_file(g_shell.settings_path, g_shell.program_dir, getenv("PATH"),
                           &found) != SETTINGS_OK)
        return SHELL_NO_SETTINGS;
    shell_copy_path(g_shell.settings_path, found.c_str());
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

}  // namespace

int shell_early_request(int argc, char** argv) { return shell_early_request(argc, argv, option_values); }

int parse_command_line(int argc, char** argv) {
    // A list left from an earlier reading of the command line (File > New
    // before it was shown) is ours: it goes, and a new one is made.
    shell_list_writer list;
    shell_list_begin(&list);
    if (!g_shell.settings_path[0]) shell_copy_path(g_shell.settings_path, SOBU_SETTINGS_NAME);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a) continue;
        if (a[0] == '-') {
            const int values = option_values(argc, argv, i);
            switch (a[1]) {
            case 'f':
                if (values) shell_copy_path(g_shell.batch_file_path, argv[i + 1]);
                break;
            case 'i':
                if (values) shell_copy_path(g_shell.settings_path, argv[i + 1]);
                break;
            case 'p':
                g_shell.print_batch = 1;
                break;
            case 'v':
                shell_list_abandon(&list);
                write_version(stderr);
                return SHELL_EXIT;
            default:
                break;  // other options: -r (the host's), -h (before the window), or unknown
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
// [SECTION] Main routine
// ============================================================================
int asobu_main(int argc, char** argv) {
    g_shell = shell_state{};
    g_shell.argc = argc;
    g_shell.argv = argv;
    g_shell.program_dir = shell_program_dir(argc > 0 ? argv[0] : nullptr);

    set_default_settings();
    teoae_register_loaders();
    dpoae_register_loaders();
    load_register_view();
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

    shell_run_main_loop(install_menu_bar);
    free_data_set();
    close_batch_list();
    return 0;
}
