// Stand-ins for the functions of threshold/shell/actions.h whose owners have
// not written them yet.  Each says so on the prompt line and changes
// nothing; the calibration-file check answers "not this kind".  Delete a function here
// when its owner defines it.  (None is left.)
#include "threshold/shell/actions.h"
#include "threshold/shell/arenk_shell.h"
