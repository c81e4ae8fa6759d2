// The process entry point: host options, choice of host, logical size, and
// the run of the program's main routine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/screen.h"
#include "platform/host.h"
#include "platform/hosts.h"
#include "platform/script.h"

namespace {

// Turns a command line into one run of a program on a chosen host. The host's own options are
// split off first, and requests that need no screen are answered before the script is read or SDL
// is started. The logical size is then fixed, a host opened and installed, and the program's main
// routine run. Closing goes in the opposite direction, and a failed script overrides the program's
// own result.
constexpr int MAX_SCALE = 8;

struct host_options {
    bool headless = false;
    bool help = false;
    const char* script_path = nullptr;
    int scale = 1;
    // The pointers are those of argv, not copies, so argv must outlive this list.
    std::vector<char*> args;  // what the program sees, ending with nullptr
};

const char* program_name(const char* argv0) {
    if (!argv0 || !*argv0) return "zudad";
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

// The program's usage lines (or a generic first line), then the host's.
void write_usage(FILE* f, const char* argv0, const char* usage) {
    if (usage)
        std::fputs(usage, f);
    else
        std::fprintf(f, "usage: %s [options]\n", program_name(argv0));
    std::fputs("window options:\n"
               "  --headless       no window; a key script drives the program\n"
               "  --script FILE    run a key script (commands in the README)\n"
               "  --scale N        show each pixel as N x N window pixels (1-8)\n"
               "  --help           this text\n",
               f);
}

int parse_options(int argc, char** argv, host_options* o) {
    // Slot 0 is filled even when argc is 0, so later code can read args[0] and start its loops at
    // 1.
    o->args.push_back(argc > 0 ? argv[0] : const_cast<char*>("zudad"));
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--headless") == 0) {
            o->headless = true;
        } else if (std::strcmp(a, "--script") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "--script needs a file name\n");
                return HOST_ERR_USAGE;
            }
            o->script_path = argv[++i];
        } else if (std::strcmp(a, "--scale") == 0) {
            char* end = nullptr;
            long v = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            // The missing-argument test comes first because end is still null then. A nonzero *end
            // rejects trailing text such as "2x", and an empty argument parses as 0 and fails the
            // range test.
            if (i + 1 >= argc || *end || v < 1 || v > MAX_SCALE) {
                std::fprintf(stderr, "--scale needs a whole number from 1 to %d\n", MAX_SCALE);
                return HOST_ERR_USAGE;
            }
            o->scale = static_cast<int>(v);
            ++i;
        } else if (std::strcmp(a, "--help") == 0) {
            o->help = true;
        } else if (std::strncmp(a, "--", 2) == 0) {
            std::fprintf(stderr, "%s: unknown option %s; --help lists the options\n", program_name(argv[0]), a);
            return HOST_ERR_USAGE;
        } else {
            o->args.push_back(argv[i]);
        }
    }
    o->args.push_back(nullptr);
    return HOST_OK;
}

}  // namespace

void host_logical_size(int desktop_width, int argc, char** argv, int* width, int* height,
                       bool separate_width) {
    int w = 640, h = 480;
    // The limits are exclusive: a desktop exactly 1024 wide gets 800 x 600, and one exactly 800
    // wide keeps 640 x 480.
    if (desktop_width > 1024) {
        w = 1024, h = 768;
    } else if (desktop_width > 800) {
        w = 800, h = 600;
    }
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || std::strncmp(argv[i], "-r", 2) != 0) continue;
        const char* digits = argv[i] + 2;
        // "-r 1000" as two arguments means the same as "-r1000".
        if (separate_width && *digits == 0 && i + 1 < argc && argv[i + 1] && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
            digits = argv[++i];
        // Text that is not a number gives 0, which fails the range test below and leaves the size
        // as it was.
        long r = std::strtol(digits, nullptr, 10);
        // Widths beyond 16384 would make a surface of gigabytes.
        if (r >= 640 && r <= 16384) {
            w = static_cast<int>(r);
            // Integer division rounds down: 1000 gives 750, and 1001 gives 3003 / 4 = 750 too.
            h = w * 3 / 4;
        }
    }
    *width = w;
    *height = h;
}

int host_main(int argc, char** argv, int (*program_main)(int argc, char** argv)) {
    host_program program;
    program.main = program_main;
    return host_main(argc, argv, program);
}

int host_main(int argc, char** argv, const host_program& program) {
    host_options o;
    if (parse_options(argc, argv, &o)) return HOST_EXIT_USAGE;
    // The closing nullptr is not counted, so args[nargs] is null as in a standard argv.
    const int nargs = static_cast<int>(o.args.size()) - 1;
    int early = o.help ? HOST_SHOW_USAGE : HOST_GO_ON;
    // With --help given, the program's early hook is not called at all.
    if (early == HOST_GO_ON && program.before_window) early = program.before_window(nargs, o.args.data());
    if (early == HOST_SHOW_USAGE) {
        write_usage(stdout, o.args[0], program.usage);
        // Flushing here brings out a failed write, such as a full disk, as exit code 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (early >= 0) return early;

    script s;
    if (o.script_path) {
        std::string error;
        if (script_load(o.script_path, &s, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return HOST_EXIT_USAGE;
        }
    }

    bool use_sdl = false;
    if (!o.headless) {
        if (sdl_host_init() == 0) {
            use_sdl = true;
        } else if (!o.script_path) {
            std::fprintf(stderr, "%s\n", host_status_text(HOST_ERR_NO_DISPLAY));
            return HOST_EXIT_USAGE;
        }
    }

    int width = 0, height = 0;
    // The desktop is measured in zoomed pixels: 1920 at scale 2 counts as 960 and gives 800 x 600.
    // Without SDL the width is 0, so the size is 640 x 480 unless -r sets it.
    host_logical_size(use_sdl ? sdl_desktop_width() / o.scale : 0, nargs, o.args.data(), &width, &height,
                      program.separate_width);
    g_screen.screen_width = width;
    g_screen.screen_height = height;

    script_runner run;
    script_start(&run, &s);
    // A null runner tells the host that there is no script; run itself lives until the end of this
    // function, longer than the host that points to it.
    script_runner* runner = o.script_path ? &run : nullptr;
    const screen_host* host = nullptr;
    if (use_sdl) {
        if (sdl_host_open(width, height, o.scale, runner, &host) != HOST_OK) {
            screen_set_text_observer(nullptr, nullptr);  // the runner's log ends here
            sdl_host_close();
            return HOST_EXIT_USAGE;
        }
    } else {
        host = headless_host_open(runner);
    }

    screen_set_host(host);
    // The stop flag and pending key are reset just before the main routine, so nothing left from
    // earlier reaches its first input.
    clear_stop();
    g_screen.pending_key = 0;
    int rc = program.main(nargs, o.args.data());
    // The screen closes while its host is still installed. The host is detached before it is shut
    // down, so the framework never holds a host whose window is gone.
    screen_close();
    if (runner) script_finish(runner);
    screen_set_host(nullptr);
    if (use_sdl)
        sdl_host_close();
    else
        headless_host_close();
    return run.failed ? HOST_EXIT_SCRIPT : rc;
}
