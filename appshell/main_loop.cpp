// The main loop and the File rows both programs have.
#include "appshell/app_shell.h"
#include "appshell/batch.h"
#include "appshell/files.h"
#include "appshell/panes.h"
#include "engine/engine.h"
#include "framework/menu.h"
#include "framework/printing/print.h"
#include "framework/screen.h"

// Runs the whole interactive session between opening and closing the screen. Each pass of the loop
// repaints everything before it runs the batch and then the menu bar, so nothing drawn by the
// previous pass remains. The File row handlers end the session through request_stop, which the
// loop tests only between passes.
void shell_run_main_loop(void (*install_menu_bar)()) {
    g_screen.roles = screen_roles{};
    screen_open();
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
}

namespace {

constexpr int ESC = 27;

// Drops the int argument so that print_screen fits the callback type defer_action takes.
void print_screen_deferred(int) { print_screen(); }

}  // namespace

int shell_file_open(void**) {
    defer_action(open_dialog);
    return ESC;
}
int shell_file_print(void**) {
    defer_action(print_screen_deferred);
    return ESC;
}
int shell_file_printer_setup(void**) { return print_setup(); }
int shell_file_about(void**) {
    about_box();
    return 0;
}
int shell_file_exit(void**) {
    request_stop();
    return ESC;
}
