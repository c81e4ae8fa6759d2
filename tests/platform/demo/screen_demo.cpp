// A small program on the window host: shows its screen size, prints every key
// code it reads on stdout ("key CODE" or "key CODE at X Y" for clicks) and on
// the screen, opens a box on "m" and closes it on Esc (logging "box open"
// and "box closed"), and ends on Ctrl-C,
// on "q" or when the window closes.
#include <cstdio>

#include "framework/screen.h"
#include "platform/host.h"

namespace {

int demo_main(int argc, char** argv) {
    screen_open();
    clear_screen();
    set_window_title("screen demo");
    int w = 0, h = 0;
    screen_size(&w, &h);
    set_colours(15, 1);
    g_screen.field_width = 60;
    print_at(8, 20, "size %dx%d, %d arguments", w, h, argc);
    for (int i = 1; i < argc; ++i) print_at(8, 20 + 19 * i, "argument %s", argv[i]);
    fill_rect(w - 40, h - 40, w - 11, h - 11, 14);
    draw_frame(w - 50, h - 50, w - 1, h - 1, 12);
    print_at(8, h - 30, "ready");
    std::printf("ready %dx%d\n", w, h);
    std::fflush(stdout);
    bool box = false;
    for (;;) {
        int k = get_key();
        int mx = 0, my = 0;
        mouse_position(&mx, &my);
        if (k == MOUSE_LEFT || k == MOUSE_RIGHT)
            std::printf("key %d at %d %d\n", k, mx, my);
        else
            std::printf("key %d\n", k);
        std::fflush(stdout);
        if (k == KEY_BREAK || k == 'q' || stop_requested()) break;
        if (k == 'm' && !box) {
            box = push_box(100, 100, 300, 200);
            fill_rect(100, 100, 300, 200, 15);
            draw_frame(100, 100, 300, 200, 8);
            text_out(110, 130, "box open", 0, 15);
        } else if (k == KEY_ESC && box) {
            pop_box();
            box = false;
            // A note for key scripts: logged, but drawn below the screen's
            // edge so that the restored picture stays exactly as it was.
            text_out(0, h + 100, "box closed", 15, 1);
        } else {
            print_at(8, h - 11, "key %d      ", k);
        }
    }
    screen_close();
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host_main(argc, argv, demo_main); }
