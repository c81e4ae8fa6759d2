// Simulated sound devices: "Simulated ear", "Simulated cavities" and
// "Simulated loopback", each with 2 outputs and 2 inputs, all 27 standard
// rates, 32-bit samples.  main() registers io_sim_backend() after the real
// backends; the key-script command "sim NAME VALUE" is sim_script_command.
// See sim/README.md for the models and every setting.
#pragma once

struct io_backend_ops;

// The backend's operations table (static, constant).
const io_backend_ops* io_sim_backend();

// Changes one setting of the simulated devices at once, as sim.ini would
// (for example sim_set("cavity", "3")).  0, or a SIM_ERR_* code
// (sim/settings.h) whose text sim_status_text() gives; sim_last_message()
// holds a sentence for the user.
int sim_set(const char* name, const char* value);
// "NAME VALUE" as one argument string, for the key-script command table.
int sim_script_command(const char* args);
const char* sim_last_message();
const char* sim_status_text(int code);
