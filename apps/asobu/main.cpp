// asobu: the otoacoustic-emission program.  Registers the sound-card
// backends (ALSA, JACK, then the simulated devices, so that these are the
// only ones where no card is found) and the key-script command "sim", then
// lets the window host size the screen and run the program inside it.
#include "oae/shell/shell.h"
#include "platform/host.h"
#include "sim/sim.h"
#include "soundlib/backends/alsa/alsa.h"
#include "soundlib/backends/jack/jack.h"
#include "soundlib/io_backend.h"

int main(int argc, char** argv) {
    io_register_backend(io_alsa_backend());
    io_register_backend(io_jack_backend());
    io_register_backend(io_sim_backend());
    script_register_command("sim", sim_script_command);
    return host_main(argc, argv, asobu_main);
}
