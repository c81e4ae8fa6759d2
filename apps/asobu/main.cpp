// asobu: the otoacoustic-emission program.  Registers the sound-card
// backends (ALSA, JACK, then the simulated devices, so that these are the
// only ones where no card is found) and the key-script command "sim", then
// lets the window host size the screen and run the program inside it.
// -v and -h are answered before any window.
#include "oae/shell/shell.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "soundlib/backends/alsa/alsa.h"
#include "soundlib/backends/jack/jack.h"
#include "soundlib/io_backend.h"

namespace {

// -v and -h end the process before the window opens, so they work without a
// display.
int before_window(int argc, char** argv) {
    switch (shell_early_request(argc, argv)) {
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
    program.main = asobu_main;
    program.before_window = before_window;
    program.usage = SOBU_USAGE;
    return host_main(argc, argv, program);
}
