// The probe calibration of asobu: Test > Probe (`calibrate_probe`) and
// Test > Cavity (`calibrate_cavity`, declared in oae/shell/actions.h), the
// cavity recording loop, the outside stepper program and the PROBE type's
// loaders.  The computations are thevenin/'s; the check phase and the
// source measurement are the DPOAE calibration's (oae/dpoae/).
//
// One thread; draws on the shell's panes.
#pragma once

#include <string>
#include <vector>

struct dp_work;

// ---- the recording loop -------------------------------------------------------------
enum : int {
    PROBE_REC_OK = 0,        // every cavity recorded and accepted
    PROBE_REC_ABORTED = 1,   // the user (or the program's end) stopped it; the file keeps
                             // the cavities accepted so far
    PROBE_REC_FAILED = 2,    // no free name, the stimulus or the file could not be written
};

struct probe_recording {
    int ncav = 1;            // cavities to record, 1 .. 8
    int nsrc = 2;            // sources measured in each, 1 or 2
    int nadc = 1;            // input channels recorded
    double diam = 0.8, temp = 25;  // tube diameter (cm) and temperature (deg C), stored
    std::string path;        // the data file: "P...PRB" (ncav > 1) or "P...CAL"
    int counter = 0;         // sequence number of its automatic name
    int recorded = 0;        // cavities in the file
};

// Names the data file, then per cavity: "Cavity #%d of %d", the check phase,
// the sources measured with artifact rejection, "Finished both channels.",
// "Accept the Calibration ?" (skipped with a CheckFit time) and the cavity
// appended to the file.  Declining repeats the cavity from the check.  The
// attenuation is that of the first cavity for all (the file holds one): a
// later cavity that clips is measured again.  PROBE_REC_OK only when every
// cavity is in; otherwise the file keeps what was accepted and the caller
// computes nothing.
int record_cavities(dp_work& w, probe_recording& r);

// ---- the outside stepper program ---------------------------------------------------
// The two settings and the question each asks.
constexpr const char* STEPPER_ENV[2] = {"PIRL_STEPPER1", "PIRL_STEPPER2"};
constexpr const char* STEPPER_QUESTION[2] = {"Launch TULP Stepper?", "Launch ER10X Stepper?"};

// The path a setting names when it is a regular file we may execute; ""
// otherwise (unset, empty, missing, a directory, not executable).
std::string stepper_path(const char* env_name);

// Starts `path` directly (no shell; argv = {path}; stdin from /dev/null; the
// working directory and environment ours) and waits for it, calling `pump`
// (may be null) about every 50 ms meanwhile.  0 when it was started (its exit
// status in *status when not null), -1 when it could not be.
int stepper_spawn_and_wait(const std::string& path, void (*pump)(), int* status);

// The offer: the first setting that names an executable with its question
// answered Yes, else the second likewise; started and waited for while the
// window is redrawn (keys typed meanwhile are dropped).  "Can't start" with
// the path when it could not be.  True when the user chose a stepper (the
// Probe action then ends).
bool launch_stepper();

// ---- the remembered load file ---------------------------------------------------------
// The last one-cavity recording ("Calibrate load ?" Yes or Test > Cavity)
// and the source file its load was computed with.
struct probe_load_memory {
    std::string load_file;
    std::string source_file;
};
extern probe_load_memory g_probe_load;

// ---- loaders ------------------------------------------------------------------------------
// Start-up: the PROBE type's Open loader (recomputes the source of the
// picked file and shows it), batch display and viewer (the calibration
// viewer, whose pages of a probe file show each cavity's result).
void probe_register_loaders();
