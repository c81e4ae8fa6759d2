// The main screen both programs lay out: the panes, the plot box, the status
// word on the menu bar, and the sensitivities the plots take.
#pragma once

struct pane {
    int left, top, right, bottom;
    int fg, bg;
};
extern pane stimulus_pane, stimulus_detail_pane, info_pane, response_pane, meter_pane,
    count_pane, spectrum_pane, prompt_pane;
// The box plots draw into: response_pane after lay_out_main_screen.
extern pane plot_box;

// Computes the panes for a screen of w x h with row height r and baseline
// offset b (no drawing).
void compute_panes(int w, int h, int r, int b);
// Computes the panes from the current screen and draws them (all but
// prompt_pane); response_pane becomes the plot box.
void lay_out_main_screen();
// Draws the artifact meter's empty boxes with their "Artifact" and "Limit"
// titles (a pane drawn over, e.g. by the F1-adjust panel, gets them back).
void draw_meter_pane();
// Draws a short word at x = 530 on the menu bar, light grey on blue.
void show_status_word(const char* word);
// Hands the microphone (V/Pa) and A/D (counts/V) sensitivities to the level
// computations of the plots; a value that is not above 0 leaves theirs.
void set_level_sensitivities(float mic_volts_per_pascal, float ad_counts_per_volt);
