// Stand-ins for the file, batch and patient functions of actions.h whose
// owner has not written them yet.  Delete a function here when its owner
// defines it.
#include "oae/shell/actions.h"

int choose_batch_list_path(char*, int) { return 1; }
