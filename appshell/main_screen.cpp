// The main screen of both programs: pane geometry, pane drawing, the status word,
// and what the plots take from the shell (their panel and the sensitivities).
#include "appshell/panes.h"

#include "caldata/plot.h"
#include "framework/screen.h"

pane stimulus_pane, stimulus_detail_pane, info_pane, response_pane, meter_pane, count_pane,
    spectrum_pane, prompt_pane;
pane plot_box;

namespace {
// The panel the plots draw into after the layout: the response pane.
plot_panel response_panel;
}  // namespace

// Panes from the screen size (w x h), the row height r and the baseline
// offset b.  s is the height of the upper panes, t that of the count pane.
void compute_panes(int w, int h, int r, int b) {
    const int s = 35 * b < h ? h / 5 : 7 * b;
    const int t = 36 * b < h ? h / 4 : 9 * b;
    const int upper_bottom = s + 2 * r + 2;
    const int right_col = 13 * w / 16;
    stimulus_pane = {0, 2 * r + 1, w / 4, upper_bottom, COLOR_YELLOW, COLOR_CYAN};
    stimulus_detail_pane = {w / 4 + 1, 2 * r + 1, 7 * w / 16, upper_bottom, COLOR_YELLOW,
                            COLOR_CYAN};
    info_pane = {7 * w / 16 + 1, r + 1, w - 1, upper_bottom, COLOR_LIGHT_BLUE, COLOR_LIGHT_GREY};
    response_pane = {0, s + 2 * r + 3, right_col - 1, h - 1, COLOR_WHITE, COLOR_MAGENTA};
    meter_pane = {right_col, h - 2 * r - 10, w - 1, h - 1, COLOR_YELLOW, COLOR_BROWN};
    count_pane = {right_col, info_pane.bottom + 1, w - 1, info_pane.bottom + t + 9, COLOR_WHITE,
                  COLOR_BLUE};
    spectrum_pane = {right_col, count_pane.bottom + 1, w - 1, h - 2 * r - 11, COLOR_YELLOW,
                     COLOR_GREEN};
    prompt_pane = {100, h - r - s, w - 100, h - r, COLOR_MAGENTA, COLOR_WHITE};
}

namespace {

void draw_box(int left, int top, int right, int bottom, int bg) {
    fill_rect(left, top, right, bottom, bg);
    draw_frame(left, top, right, bottom, g_screen.roles.frame);
}

void draw_pane(const pane& p) { draw_box(p.left, p.top, p.right, p.bottom, p.bg); }

}  // namespace

void lay_out_main_screen() {
    int w, h;
    screen_size(&w, &h);
    const int r = g_screen.row_height, b = g_screen.baseline_offset;
    compute_panes(w, h, r, b);
    for (const pane* p : {&stimulus_pane, &stimulus_detail_pane, &info_pane, &response_pane,
                          &count_pane, &spectrum_pane})
        draw_pane(*p);
    draw_meter_pane();

    plot_box = response_pane;
    response_panel = {response_pane.left, response_pane.top, response_pane.right,
                      response_pane.bottom, response_pane.fg, response_pane.bg};
    g_plot.panel = &response_panel;
}

void draw_meter_pane() {
    // The artifact meter: "Artifact" above, "Limit" below, and the line under
    // which the meter bar is drawn (between h - 10 and h - 2).
    int w, h;
    screen_size(&w, &h);
    const int r = g_screen.row_height, b = g_screen.baseline_offset;
    const pane& m = meter_pane;
    const int split = h - r - 10;
    draw_box(m.left, m.top, m.right, split, m.bg);
    draw_box(m.left, split, m.right, m.bottom, m.bg);
    text_out(m.left + 4, m.top + b, "Artifact", m.fg, m.bg);
    text_out(m.left + 4, split + b - 1, "Limit", m.fg, m.bg);
    draw_line(m.left, h - 11, m.right, h - 11, g_screen.roles.frame);
    flush_lines();
}

void show_status_word(const char* word) {
    text_out(530, g_screen.baseline_offset, word, COLOR_LIGHT_GREY, COLOR_BLUE);
}

// An A/D sensitivity of 0 means "from the card when the device opens": the
// plots keep the one they have until then.
void set_level_sensitivities(float mic_volts_per_pascal, float ad_counts_per_volt) {
    if (mic_volts_per_pascal > 0) g_plot.mpsn = mic_volts_per_pascal;
    if (ad_counts_per_volt > 0) g_plot.adsn = ad_counts_per_volt;
}
