// Stand-ins for the file, batch and patient functions of actions.h whose
// owner has not written them yet.  Each does nothing: the menu item closes
// its menu without effect.  Delete a function here when its owner defines it.
#include "oae/shell/actions.h"

void open_dialog(int) {}
int patient_form() { return 0; }
void view_last() {}
int choose_batch_list_path(char*, int) { return 1; }
void run_batch() {}
void clear_patient_info() {}
