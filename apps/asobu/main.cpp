// asobu: the otoacoustic-emission program.  The window host sizes the screen
// and runs the program's main routine inside it.
#include "oae/shell/shell.h"
#include "platform/host.h"

int main(int argc, char** argv) { return host_main(argc, argv, asobu_main); }
