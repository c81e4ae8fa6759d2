// arenk: the pure-tone threshold program.  Registers the sound-card backends
// (ALSA, JACK, then the simulated devices, so that these are the only ones
// where no card is found) and the key-script command "sim", then lets the
// window host size the screen and run the program inside it.  -v and -h are
// answered before any window.
#include "platform/host.h"
#include "sim/sim.h"
#include "soundlib/backends/alsa/alsa.h"
#include "soundlib/backends/jack/jack.h"
#include "soundlib/io_backend.h"
#include "threshold/shell/arenk_shell.h"

namespace {

int before_window(int argc, char** argv) {
    switch (renk_early_request(argc, argv)) {
    case 'v':
        write_version(stderr);
        return 0;
    case 'h':
        return HOST_SHOW_USAGE;
    default:
        return HOST_GO_ON;
    }
}

}  // namespace

int main(int argc, char** argv) {
    io_register_backend(io_alsa_backend());
    io_register_backend(io_jack_backend());
    io_register_backend(io_sim_backend());
    script_register_command("sim", sim_script_command);
    host_program program;
    program.main = arenk_main;
    program.before_window = before_window;
    program.usage = RENK_USAGE;
    // Exactly "-r" is arenk's recompute switch: the width is "-rWIDTH" only,
    // and the argument after "-r" is never read as a width.
    program.separate_width = false;
    return host_main(argc, argv, program);
}
