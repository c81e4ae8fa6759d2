// Older "DPOAE.CAL" calibration files.
#include "caldata/cal_older.h"

// The tagged data file reader is not in the tree yet: until it is, no file is
// taken as the older form and every file goes to the item reader.
bool read_calibration_older(const char*) { return false; }
