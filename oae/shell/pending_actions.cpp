// Stand-ins for the functions of oae/shell/actions.h whose owners have not
// written them yet.  Each does nothing: the menu item closes its menu
// without effect.  Delete a function here when its owner defines it.
#include "oae/shell/actions.h"

void open_dialog(int) {}
int file_save_action() { return 27; }
int create_list_file_action() { return 27; }
int create_load_file_action() { return 27; }
int sfoae_menu_action() { return 27; }

int patient_form() { return 0; }
void view_last() {}

int options_system_form() { return 0; }
int options_dpoae_form() { return 0; }
int options_teoae_form() { return 0; }
int options_probe_form() { return 0; }
int options_tone_form() { return 0; }

void dpoae_test() {}
void teoae_test() {}
void calibrate_probe() {}
void calibrate_cavity() {}
void tone_test() {}

int choose_batch_list_path(char*, int) { return 1; }
void run_batch() {}
void clear_patient_info() {}
void make_default_stimulus() {}
void free_data_set() {}
void set_level_sensitivities(float, float) {}
