// Frequency lists of the threshold test: the six sets of protocol 1 and the
// F2/F1/Fd list of protocol 2, snapped to FFT bins, optionally shuffled.
// Pure: the caller owns the random source.
#pragma once

#include <string>
#include <vector>

#include "threshold/listener.h"

enum freq_set { FREQ_STD_NOTCH = 0, FREQ_STANDARD, FREQ_NOTCH, FREQ_SINGLE, FREQ_WIDE, FREQ_OPTIONAL };
enum f2_set { F2SET_F2 = 0, F2SET_F1, F2SET_FD, F2SET_ALL };

// Menu names: "Std+Notch", "Standard", "Notch", "Single", "Wide", "Optional";
// "F2", "F1", "Fd", "F2,F1,Fd".
const char* freq_set_name(freq_set s);
const char* f2_set_name(f2_set s);

constexpr int FREQ_LIST_MAX = 64;

struct freq_list_params {
    int protocol = 1;             // 2: the F2 list; any other value: protocol 1
    freq_set set = FREQ_STD_NOTCH;
    double notch = 6000;          // Hz
    double obn_max = 4000;        // Hz, highest start of the notch band
    double freq_start = 500;      // Hz ("Optional")
    double freq_stop = 8000;      // Hz
    int per_octave = 1;
    bool hfthr = false;           // add 9000 and 10000 Hz
    bool random = true;           // shuffle the list
    double f2 = 1000, ratio = 1.2;  // protocol 2
    f2_set f2set = F2SET_ALL;
    int size = 2048;              // samples per buffer ([PROBE] size)
    double rate = 32000;          // Hz ([PROBE] rate)
};

enum {
    FREQ_OK = 0,
    FREQ_ERR_TOO_MANY = 1,   // more than FREQ_LIST_MAX frequencies
    FREQ_ERR_RANGE = 2,      // a frequency not finite, not above 0 Hz or not below rate/2
    FREQ_ERR_SETTING = 3,    // rate, size, ratio or Per_octave unusable
};
const char* freq_error_text(int status);

// Snaps f to the nearest bin: floor(f * size / rate + 0.5) * rate / size.
double snap_to_bin(double f, int size, double rate);

// Builds the list into `out` (presentation order) and the count of standard
// frequencies at its start (`nstd`: 7 with hfthr, else 5).  When `random`
// is set, nfreq swaps of two positions drawn from `g` shuffle it (g may be
// null only when `random` is off).  On a status other than FREQ_OK `out`
// is empty and `message` (when given) says which frequency or setting.
int build_frequency_list(const freq_list_params& p, hear_rng* g, std::vector<double>* out, int* nstd,
                         std::string* message = nullptr);
