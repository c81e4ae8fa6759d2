// Stand-ins for the Options forms of actions.h whose owner has not written
// them yet.  Each does nothing: the menu item closes its menu without effect.
// Delete a function here when its owner defines it.
#include "oae/shell/actions.h"

int options_system_form() { return 0; }
int options_dpoae_form() { return 0; }
int options_teoae_form() { return 0; }
int options_probe_form() { return 0; }
int options_tone_form() { return 0; }
