// Stand-ins for the hooks of oae/shell/options.h whose tests have not been
// written yet.  Each does nothing: the form opens and closes without
// preparing or recomputing anything.  Delete a function here when its test
// defines it.
#include "oae/shell/options.h"

void dpoae_options_hook(int) {}
void probe_options_hook(int) {}
