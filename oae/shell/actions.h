// What the shell's menus, main loop and File > New call in the files, test,
// form and plot code of asobu.  Each is one named function so that the code
// that owns it fills it in without touching the menu tree.  Those not yet
// written stand in pending_actions.cpp, where each does nothing; a function
// moves out of that file when its owner writes it.
#pragma once

// ---- File menu -------------------------------------------------------------------
void open_dialog(int result);     // deferred by File > Open...: the Open form
int file_save_action();           // File > Save: saves the current results
int create_list_file_action();    // File > Create List File: the list generator
int create_load_file_action();    // File > Create Load File: load from *.cal and *.ths
int sfoae_menu_action();          // File > Extract SFOAE

// ---- Info and View -----------------------------------------------------------------
int patient_form();               // Info: the patient information form
void view_last();                 // View: shows the last data file again

// ---- Options ---------------------------------------------------------------------
int options_system_form();
int options_dpoae_form();
int options_teoae_form();
int options_probe_form();
int options_tone_form();

// ---- Test (run deferred, once the menus have closed) ---------------------------------
void dpoae_test();
void teoae_test();
void calibrate_probe();
void calibrate_cavity();
void tone_test();

// ---- start-up, main loop, File > New and clean-up ------------------------------------------------
void run_batch();                 // every pass of the main loop
void clear_patient_info();        // patient record and data file name
void make_default_stimulus();     // the default stimulus again
void free_data_set();             // the current data set, at the end
// Start-up: the TEOAE part registers its loaders (oae/teoae).
void teoae_register_loaders();
// File > Save of a TEOAE result (oae/teoae): 0 when saved.
int teoae_save_again();
// Start-up: the DPOAE part registers its loaders (oae/dpoae).
void dpoae_register_loaders();
// Start-up: the calibration viewer's "i" key shows the load (oae/load).
void load_register_view();
// Start-up: the probe calibration registers the PROBE loaders (oae/probe).
void probe_register_loaders();
// File > Save of a DPOAE result (oae/dpoae): 0 when saved.
int resave_result();
// Hands the microphone (V/Pa) and A/D (counts/V) sensitivities to the level
// computations of the plots.
void set_level_sensitivities(float mic_volts_per_pascal, float ad_counts_per_volt);
