// Reader of the older calibration form: a tagged data file whose record name
// is "DPOAE.CAL" (format code 11111), holding the two responses as 16-bit
// records 1 and 2.  Read only; nothing writes this form any more.
#pragma once

// Loads the older form into g_cal (rate, npts, both responses, reps, sets = 1,
// stimulus name, adsn and mpsn) and sets the plot scaling.  Returns false,
// leaving g_cal untouched, when the file is not of this form.
bool read_calibration_older(const char* path);
