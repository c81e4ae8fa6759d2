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
void renk_tone_test() { renk_prompt_line("Tone: ", NOT_YET); }

bool hearing_calibration() {
    renk_prompt_line("Calibration: ", NOT_YET);
    return false;
}
bool renk_checkfit(bool) {
    renk_prompt_line("Checkfit: ", NOT_YET);
    return false;
}

int renk_is_cal_file(const char*) { return 1; }
void cal_open_loader(int) { renk_prompt_line("Calibration files: ", NOT_YET); }
int cal_show_file(const char*) {
    renk_prompt_line("Calibration files: ", NOT_YET);
    return 0;
}
int cal_view_file(const char*) {
    renk_prompt_line("Calibration files: ", NOT_YET);
    return 0;
}

int renk_recompute_load(const char*) { return 1; }
