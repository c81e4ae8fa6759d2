// Stand-ins for the functions of oae/shell/actions.h whose owners have not
// written them yet.  Each does nothing: the menu item closes its menu
// without effect.  Delete a function here when its owner defines it.
#include "oae/shell/actions.h"


void make_default_stimulus() {}
void free_data_set() {}
