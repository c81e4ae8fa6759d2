// The settings forms of the Options pull-down.
//
// [SECTION] Checks
// [SECTION] Row actions
// [SECTION] System and sensitivity forms
// [SECTION] DPOAE form and its sub-forms
// [SECTION] TEOAE form and the artifact form
// [SECTION] PROBE form, calibration and Thevenin forms
// [SECTION] TONE form
// [SECTION] Entry points of the Options pull-down
//
// Every form opens at (menu_x, next_menu_y): under the Options pull-down, a
// sub-form under its parent.  Text rows are as wide as their buffer holds
// (the editor stores at most `width` characters and a terminator), so a
// typed text never runs past its setting.
#include <algorithm>
#include <cstring>

#include "engine/client.h"
#include "framework/menu.h"
#include "oae/shell/actions.h"
#include "oae/shell/options.h"
#include "oae/shell/settings.h"

// ============================================================================
// [SECTION] Checks
// ============================================================================
// options_max_buffer ... options_nearest_rate: appshell/option_checks.cpp.

namespace {

using namespace form_rows;

// ============================================================================
// [SECTION] Row actions
// ============================================================================
// Row actions get the address of their row's `value` field (form_rows::
// setting); they return 0: the form stays open and redraws its rows.
// check_buffer_size and check_at_least_one_* are appshell/option_checks.h's.
// Noise side bands: the range the settings file accepts.
int check_side_bands(void** value) {
    int16_t& n = setting<int16_t>(value);
    n = std::clamp<int16_t>(n, -8, 8);
    return 0;
}

int check_dpoae_ramp(void** value) {
    float& ramp = setting<float>(value);
    ramp = round_ramp_ms(ramp, g_dpoae.rate, g_dpoae.size);
    return 0;
}

int check_tone_ramp(void** value) {
    float& ramp = setting<float>(value);
    ramp = round_ramp_ms(ramp, g_tone.rate, g_tone.size);
    return 0;
}

// The artifact form edits a copy of the TEOAE limit, taken when it opens.
float limit_copy;

int check_limit_copy(void** value) {
    g_teoae.limit = setting<float>(value);
    return 0;
}

// ============================================================================
// [SECTION] System and sensitivity forms
// ============================================================================
// AD is engine accumulator counts per volt for one sweep (the card gives
// (2^23 - 1) / |V_ad|, 7 digits: "real 8.0"); DA is 16-bit stimulus counts
// per volt ((2^15 - 1) / |V_da|, 5 digits: "real 6.0"); engine/README.md.
menu_item sensitivity_rows[] = {
    row("&AD Sensitivity (cnt/V) :", &g_system.ad_sensitivity, ITEM_FLOAT, 8, 0),
    row("DA&1 Sensitivity (cnt/V) :", &g_system.da1_sensitivity, ITEM_FLOAT, 6, 0),
    row("DA&2 Sensitivity (cnt/V) :", &g_system.da2_sensitivity, ITEM_FLOAT, 6, 0),
    row("MP &Transfer :", g_system.mp_transfer, ITEM_TEXT,
        std::min<int16_t>(32, text_width(g_system.mp_transfer))),
    row("&MP Sensitivity (V/Pa)  :", &g_system.mp_sensitivity, ITEM_FLOAT, 8, 2),
    row("&LS1 Sensitivity (V/Pa) :", &g_system.ls1_sensitivity, ITEM_FLOAT, 6, 3),
    row("L&S2 Sensitivity (V/Pa) :", &g_system.ls2_sensitivity, ITEM_FLOAT, 6, 3),
    END,
};

int open_sensitivity(void**) {
    const int result = open_form(sensitivity_rows);
    // The plots keep their own copy of the microphone and A/D sensitivities.
    set_level_sensitivities(g_system.mp_sensitivity, g_system.ad_sensitivity);
    return result;
}

menu_item system_rows[] = {
    choice_row("Display &Units (V or Pa) =", &g_system.display_units),
    form_row("I/O &Sensitivity ...", open_sensitivity),
    END,
};

// ============================================================================
// [SECTION] DPOAE form and its sub-forms
// ============================================================================
menu_item dpoae_stimuli_rows[] = {
    row("&Calibration Stimulus :", g_dpoae.calibrate, ITEM_TEXT, text_width(g_dpoae.calibrate)),
    row("Calibration &Attenuation :", &g_dpoae.atten, ITEM_FLOAT, 5, 0),
    choice_row("&Suppressor =", &g_dpoae.suppressor),
    choice_row("A&djust F1 =", &g_dpoae.adjust_f1),
    row("&Ramp Time (ms) :", &g_dpoae.ramp, ITEM_FLOAT, 6, 1, check_dpoae_ramp),
    row("CheckFit &Time (sec) :", &g_dpoae.checkfit_time, ITEM_FLOAT, 4, 0),
    row("&Protocol File :", g_dpoae.list, ITEM_TEXT, text_width(g_dpoae.list)),
    choice_row("Level &Unit =", &g_dpoae.level_unit),
    END,
};

menu_item display_rows[] = {
    row("M&aximum Ordinate Level (dB) :", &g_dpoae.max_lev_ord, ITEM_SHORT, 6),
    row("M&inimum Ordinate Level (dB) :", &g_dpoae.min_lev_ord, ITEM_SHORT, 6),
    row("Ma&ximum Abscissa Level (dB) :", &g_dpoae.max_lev_abs, ITEM_SHORT, 6),
    row("Mi&nimum Abscissa Level (dB) :", &g_dpoae.min_lev_abs, ITEM_SHORT, 6),
    row("&Maximum Frequency (oct) :", &g_dpoae.max_frq_oct, ITEM_SHORT, 6),
    row("Minimum &Frequency (oct) :", &g_dpoae.min_frq_oct, ITEM_SHORT, 6),
    END,
};

menu_item spectrum_rows[] = {
    choice_row("Spec. Freq. Range &Type =", &g_dpoae.spec_freq_range),
    row("Spec. &Frequency Range (kHz) :", &g_dpoae.fft_khz, ITEM_SHORT, 6),
    row("Spec. &Level Range (dB) :", &g_dpoae.fft_db, ITEM_SHORT, 6),
    END,
};

menu_item data_file_rows[] = {
    choice_row("Data &Format Type =", &g_dpoae.data_format),
    choice_row("Save Response &Binary =", &g_dpoae.save_binary),
    choice_row("&DP Octave =", &g_dpoae.dp_octave),
    END,
};

menu_item high_pass_rows[] = {
    row("HPF &Frequency (Hz) :", &g_dpoae.hpf_freq, ITEM_FLOAT, 10, 1),
    choice_row("HPF &Type =", &g_dpoae.hpf_type),
    END,
};

menu_item noise_rows[] = {
    row("N&NSB :", &g_dpoae.nnsb, ITEM_SHORT, 6, 0, check_side_bands),
    row("N&FSB :", &g_dpoae.nfsb, ITEM_SHORT, 6),
    row("NF &separation (dB) :", &g_dpoae.nf_separation, ITEM_FLOAT, 6, 0),
    choice_row("Reduction &Mode =", &g_dpoae.signal_mode),
    row("Reduction &Threshold :", &g_dpoae.reduction_threshold, ITEM_FLOAT, 4, 2),
    END,
};

int open_dpoae_stimuli(void**) { return open_form(dpoae_stimuli_rows); }
int open_display(void**) { return open_form(display_rows); }
int open_spectrum(void**) { return open_form(spectrum_rows); }
int open_data_file(void**) { return open_form(data_file_rows); }
int open_high_pass(void**) { return open_form(high_pass_rows); }
int open_noise(void**) { return open_form(noise_rows); }

menu_item dpoae_rows[] = {
    row("&Buffer Size :", &g_dpoae.size, ITEM_SHORT, 6, 0, check_buffer_size),
    row("&Rate of Clock (Hz) :", &g_dpoae.rate, ITEM_LONG, 6, 0, check_at_least_one_long),
    row("S&weeps per Set :", &g_dpoae.sweeps, ITEM_SHORT, 6, 0, check_at_least_one_short),
    choice_row("DP &Frequency =", &g_dpoae.dp_freq),
    choice_row("&Input Mode =", &g_dpoae.input_mode),
    form_row("&Stimuli...", open_dpoae_stimuli),
    form_row("&Display...", open_display),
    form_row("S&pectrum...", open_spectrum),
    form_row("D&ata File...", open_data_file),
    form_row("&High-Pass Filter...", open_high_pass),
    form_row("&Noise...", open_noise),
    END,
};

// ============================================================================
// [SECTION] TEOAE form and the artifact form
// ============================================================================
menu_item artifact_rows[] = {
    row("&Hi Pass Filter Frequency (Hz) :", &g_teoae.f1, ITEM_FLOAT, 10, 3),
    row("&Lo Pass Filter Frequency (Hz) :", &g_teoae.f2, ITEM_FLOAT, 10, 3),
    row("Rejection &Threshold (mPa) :", &limit_copy, ITEM_FLOAT, 10, 3, check_limit_copy),
    row("&Start time (ms) :", &g_teoae.time1, ITEM_FLOAT, 10, 3),
    row("&End time (ms) :", &g_teoae.time2, ITEM_FLOAT, 10, 3),
    row("&Ramp time (ms) :", &g_teoae.ramp, ITEM_FLOAT, 10, 3),
    END,
};

int open_artifact(void**) {
    limit_copy = g_teoae.limit;
    const int result = open_form(artifact_rows);
    teoae_options_hook(OPTIONS_SUBFORM_CLOSED);
    return result;
}

menu_item teoae_rows[] = {
    row("&Buffer Size :", &g_teoae.size, ITEM_SHORT, 10, 0, check_buffer_size),
    row("&Rate of Clock (Hz) :", &g_teoae.rate, ITEM_LONG, 10),
    row("S&weeps per Set :", &g_teoae.sweeps, ITEM_SHORT, 10, 0, check_at_least_one_short),
    row("&Number of Sweep Sets :", &g_teoae.sets, ITEM_SHORT, 10),
    choice_row("Stimulus &Presentation Mode =", &g_teoae.mode),
    row("Stimulus &File :", g_teoae.stimulus, ITEM_TEXT, text_width(g_teoae.stimulus)),
    row("Check&Fit Stimulus :", g_teoae.checkfit, ITEM_TEXT, text_width(g_teoae.checkfit)),
    form_row("&Artifact Rejection and Response Filter...", open_artifact),
    row("Spectrum Frequency Range (kH&z) :", &g_teoae.fft_khz, ITEM_SHORT, 6),
    row("Spectrum Level Range (d&B) :", &g_teoae.fft_db, ITEM_SHORT, 6),
    END,
};

// ============================================================================
// [SECTION] PROBE form, calibration and Thevenin forms
// ============================================================================
// The probe calibration runs with the DPOAE buffer, rate, sweeps and
// calibration stimulus; its rows edit those.
menu_item calibration_rows[] = {
    row("&Sweeps per Set :", &g_dpoae.cal_swps, ITEM_SHORT, 10, 0, check_at_least_one_short),
    row("&Number of Sweep Sets :", &g_dpoae.sets, ITEM_SHORT, 10),
    row("Stimulus &File :", g_dpoae.calibrate, ITEM_TEXT, text_width(g_dpoae.calibrate)),
    row("&Attenuation :", &g_dpoae.atten, ITEM_FLOAT, 5, 0),
    row("Number of &Cavities to Test :", &g_probe.ncav, ITEM_SHORT, 4, 0, check_at_least_one_short),
    row("Number of Sou&rces to Test :", &g_probe.nsrc, ITEM_SHORT, 4, 0, check_at_least_one_short),
    END,
};

menu_item thevenin_rows[] = {
    choice_row("&Compute Crosstalk =", &g_probe.crosstalk),
    choice_row("&Iterate Length =", &g_probe.iterate),
    choice_row("&Also Iterate :", &g_probe.ext_iter),
    row("&Smooth :", &g_probe.smooth, ITEM_SHORT, 5),
    row("f&1_erf (Hz) :", &g_probe.f1_erf, ITEM_FLOAT, 6, 0),
    row("f&2_erf (Hz) :", &g_probe.f2_erf, ITEM_FLOAT, 6, 0),
    row("Te&mperature (deg C) :", &g_probe.temp, ITEM_FLOAT, 5, 1),
    row("&Diameter (cm) :", &g_probe.diacav, ITEM_FLOAT, 5, 1),
    row("Min.&Res. (ohm) :", &g_probe.minres, ITEM_FLOAT, 5, 1),
    choice_row("&Z_cav =", &g_probe.z_cav),
    choice_row("&Length decrease =", &g_probe.dec_len),
    END,
};

int open_probe_subform(menu_item* rows) {
    const int result = open_form(rows);
    probe_options_hook(OPTIONS_SUBFORM_CLOSED);
    return result;
}
int open_calibration(void**) { return open_probe_subform(calibration_rows); }
int open_thevenin(void**) { return open_probe_subform(thevenin_rows); }

menu_item probe_rows[] = {
    row("&Buffer Size :", &g_dpoae.size, ITEM_SHORT, 6, 0, check_buffer_size),
    row("&Rate of Clock (Hz) :", &g_dpoae.rate, ITEM_LONG, 6, 0, check_at_least_one_long),
    row("Spectrum Frequency Range (&kHz) :", &g_probe.fft_khz, ITEM_SHORT, 4),
    row("Spectrum Level Range (&dB) :", &g_probe.fft_db, ITEM_SHORT, 6),
    form_row("&Calibration...", open_calibration),
    form_row("&Thevenin Computation...", open_thevenin),
    END,
};

// ============================================================================
// [SECTION] TONE form
// ============================================================================
menu_item tone_rows[] = {
    row("&Buffer Size :", &g_tone.size, ITEM_SHORT, 10, 0, check_buffer_size),
    row("&Rate of Clock (Hz) :", &g_tone.rate, ITEM_LONG, 10, 0, check_rate),
    row("Ramp &Time (ms) :", &g_tone.ramp, ITEM_FLOAT, 6, 1, check_tone_ramp),
    row("&Skipped Sweeps :", &g_tone.skips, ITEM_SHORT, 3),
    row("Spectrum &Frequency Range (kHz) :", &g_tone.fft_khz, ITEM_SHORT, 4),
    row("Spectrum &Level Range (dB) :", &g_tone.fft_db, ITEM_SHORT, 6),
    END,
};

}  // namespace

// ============================================================================
// [SECTION] Entry points of the Options pull-down
// ============================================================================
int options_system_form() { return open_form(system_rows); }

int options_dpoae_form() {
    dpoae_options_hook(OPTIONS_OPENING);
    const int result = open_form(dpoae_rows);
    dpoae_options_hook(OPTIONS_CLOSED);
    return result;
}

int options_teoae_form() {
    teoae_options_hook(OPTIONS_OPENING);
    const int result = open_form(teoae_rows);
    teoae_options_hook(OPTIONS_CLOSED);
    return result;
}

int options_probe_form() {
    const int result = open_form(probe_rows);
    probe_options_hook(OPTIONS_CLOSED);
    return result;
}

int options_tone_form() {
    tone_options_hook(OPTIONS_OPENING);
    const int result = open_form(tone_rows);
    tone_options_hook(OPTIONS_CLOSED);
    return result;
}
