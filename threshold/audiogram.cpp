// Audiogram drawing: axes with octave labels and tenth-octave ticks, the
// reference name, the L/R legend and the points.
#include "threshold/audiogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "framework/screen.h"

namespace {

constexpr int AXIS_COLOUR = COLOR_LIGHT_GREY;
constexpr int GRID_COLOUR = COLOR_DARK_GREY;
constexpr int TEXT_COLOUR = COLOR_WHITE;
constexpr int LEFT_COLOUR = COLOR_LIGHT_CYAN;   // left ear: "X"
constexpr int RIGHT_COLOUR = COLOR_LIGHT_RED;   // right ear: "O"
constexpr int OTHER_EAR_UNKNOWN = COLOR_YELLOW; // no ear named: "+"
constexpr int MARK = 4;                         // half size of a marker, pixels

// Width of the frequency axis as a log10 ratio, so in decades; audiogram_x divides one log10 by
// another, and the base cancels.
double octaves_span() { return std::log10(AUDIOGRAM_F_HIGH / AUDIOGRAM_F_LOW); }

// Value at the top and at the bottom of the y axis.
void y_range(level_ref r, double* top, double* bottom) {
    // Hearing level runs downwards, with -10 at the top and 90 at the bottom, while the other
    // references rise towards the top. Callers must not assume top > bottom.
    if (r == LEVEL_HL) {
        *top = -10;
        *bottom = 90;
    } else {
        *top = 100;
        *bottom = -10;
    }
}

int colour_of(char ear) { return ear == 'L' ? LEFT_COLOUR : ear == 'R' ? RIGHT_COLOUR : OTHER_EAR_UNKNOWN; }

void marker(int x, int y, char ear) {
    const int c = colour_of(ear);
    if (ear == 'L') {
        draw_line(x - MARK, y - MARK, x + MARK, y + MARK, c);
        draw_line(x - MARK, y + MARK, x + MARK, y - MARK, c);
    } else if (ear == 'R') {
        // an octagon reads as a circle at this size
        const int a = MARK, h = MARK / 2;
        // The ninth point repeats the first, so that the eight segments close the outline. With
        // MARK = 4 the corners lie 2 and 4 pixels from the centre.
        const int px[9] = {x - h, x + h, x + a, x + a, x + h, x - h, x - a, x - a, x - h};
        const int py[9] = {y - a, y - a, y - h, y + h, y + a, y + a, y + h, y - h, y - a};
        for (int i = 0; i < 8; i++) draw_line(px[i], py[i], px[i + 1], py[i + 1], c);
    } else {
        draw_line(x - MARK, y, x + MARK, y, c);
        draw_line(x, y - MARK, x, y + MARK, c);
    }
}

void draw_points(const audiogram_box& b, level_ref r, std::span<const tth_point> pts, bool connect) {
    for (size_t i = 0; i < pts.size(); i++) {
        const int x = audiogram_x(b, pts[i].hz), y = audiogram_y(b, r, audiogram_value(r, pts[i]));
        // Joins a point just to its direct predecessor, and only when both name the same ear. A
        // list that alternates L and R therefore gets no lines; for a full curve the points of one
        // ear must follow each other in frequency order.
        if (connect && i > 0 && pts[i - 1].ear == pts[i].ear)
            draw_line(audiogram_x(b, pts[i - 1].hz), audiogram_y(b, r, audiogram_value(r, pts[i - 1])), x, y,
                      colour_of(pts[i].ear));
        marker(x, y, pts[i].ear);
    }
}

}  // namespace

int audiogram_x(const audiogram_box& b, double hz) {
    // The logarithm gives each octave the same width. A frequency that is zero, negative or not
    // finite lands on the left edge, and one outside the axis range is held at the nearer edge by
    // the clamp.
    double u = std::isfinite(hz) && hz > 0 ? std::log10(hz / AUDIOGRAM_F_LOW) / octaves_span() : 0;
    u = std::clamp(u, 0.0, 1.0);
    return b.left + int(std::lround(u * (b.right - b.left)));
}

int audiogram_y(const audiogram_box& b, level_ref r, double value) {
    double top, bottom;
    y_range(r, &top, &bottom);
    double v = std::isfinite(value) ? value : bottom;
    // Works for both axis directions because the signs cancel: 40 on the HL axis gives (40 - 90) /
    // (-10 - 90) = 0.5, and 45 on the other axis gives 55 / 110 = 0.5. Values off the scale are
    // then held at the frame.
    double u = (v - bottom) / (top - bottom);  // 0 at the bottom, 1 at the top
    u = std::clamp(u, 0.0, 1.0);
    return b.bottom - int(std::lround(u * (b.bottom - b.top)));
}

double audiogram_value(level_ref r, const tth_point& p) {
    const double v = level_shown(r, p.spl, p.sil, p.fpl, p.hz);
    // A level that cannot be computed is pinned to the minimum and not skipped, so its point still
    // gets a marker and stays part of the connecting line.
    if (!std::isfinite(v)) return AUDIOGRAM_VALUE_MIN;
    return std::clamp(v, AUDIOGRAM_VALUE_MIN, AUDIOGRAM_VALUE_MAX);
}

void draw_audiogram(const audiogram_box& b, level_ref r, std::span<const tth_point> points,
                    std::span<const tth_point> other, bool connect) {
    const int cw = g_screen.char_width, rh = g_screen.row_height;
    // Clears the margins as well as the plot, since the axis labels, the reference name and the
    // legend lie outside the box and would otherwise be drawn over old text.
    fill_rect(b.left - 7 * cw, b.top - 2 * rh, b.right + 3 * cw, b.bottom + 2 * rh, COLOR_BLACK);
    // x: octaves labelled, tenths of each octave ticked
    static const int LABELS[] = {250, 500, 1000, 2000, 4000, 8000, 16000};
    for (size_t i = 0; i < std::size(LABELS); i++) {
        const int x = audiogram_x(b, LABELS[i]);
        draw_line(x, b.top, x, b.bottom, GRID_COLOUR);
        char text[16];
        std::snprintf(text, sizeof text, "%d", LABELS[i]);
        text_out(x - int(std::strlen(text)) * cw / 2, b.bottom + rh + 2, text, TEXT_COLOUR, COLOR_BLACK);
        // The last label has no following octave to divide into tenths.
        if (i + 1 == std::size(LABELS)) break;
        for (int t = 1; t < 10; t++) {
            // On a logarithmic axis equal pixel steps are equal parts of an octave. Multiplying
            // before dividing keeps the rounding from adding up: in an octave of 45 pixels tick 3
            // falls at 13, where 3 steps of 45 / 10 would give 12.
            const int xt = x + (audiogram_x(b, LABELS[i + 1]) - x) * t / 10;
            draw_line(xt, b.bottom, xt, b.bottom - 4, AXIS_COLOUR);
        }
    }
    // y: labelled every tenth of the range
    double top, bottom;
    y_range(r, &top, &bottom);
    // a short plot labels every other tenth, so that labels never overlap
    const int every = (b.bottom - b.top) / 10 < rh ? 2 : 1;
    for (int i = 0; i <= 10; i++) {
        // A tenth is 10 dB on the HL axis and 11 dB on the others, whose labels thus run -10, 1,
        // 12 up to 100.
        const double v = bottom + (top - bottom) * i / 10;
        const int y = audiogram_y(b, r, v);
        draw_line(b.left, y, b.left + 4, y, AXIS_COLOUR);
        // The two end steps lie on the frame and need no grid line; the others start just right of
        // the tick so that it keeps its own colour.
        if (i > 0 && i < 10) draw_line(b.left + 5, y, b.right, y, GRID_COLOUR);
        if (i % every != 0) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%4.0f", v);
        text_out(b.left - 5 * cw, y + rh / 2 - 2, text, TEXT_COLOUR, COLOR_BLACK);
    }
    // Drawn after the grid, so that the frame covers the ends of the grid lines.
    draw_frame(b.left, b.top, b.right, b.bottom, AXIS_COLOUR);
    text_out(b.left - 6 * cw, b.top - rh, level_ref_name(r), TEXT_COLOUR, COLOR_BLACK);
    text_out(b.right - 10 * cw, b.bottom + 2 * rh + 2, "Hz", TEXT_COLOUR, COLOR_BLACK);
    // legend
    const int lx = b.right - 6 * cw, ly = b.top - rh / 2 - 2;
    marker(lx, ly, 'L');
    text_out(lx + 2 * cw - cw / 2, ly + rh / 2 - 2, "L", LEFT_COLOUR, COLOR_BLACK);
    marker(lx + 4 * cw, ly, 'R');
    text_out(lx + 6 * cw - cw / 2, ly + rh / 2 - 2, "R", RIGHT_COLOUR, COLOR_BLACK);

    // The other set goes first, so that the main points stay on top where the two overlap.
    draw_points(b, r, other, connect);
    draw_points(b, r, points, connect);
    flush_lines();
}
