// Stand-ins for the functions of threshold/shell/actions.h whose owners have
// not written them yet.  Each says so on the prompt line and changes
// nothing; the calibration-file check answers "not this kind".  Delete a function here
// when its owner defines it.
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"

namespace {
constexpr const char* NOT_YET = "not yet available";
}  // namespace

void probe_test() { renk_prompt_line("Probe: ", NOT_YET); }
void cavity_test() { renk_prompt_line("Cavity: ", NOT_YET); }

int renk_recompute_load(const char*) { return 1; }
