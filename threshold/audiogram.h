// The audiogram of threshold results: a log-frequency plot of one result
// file's points (and those of its Other_Ear file) in the chosen level
// reference, the left ear and the right ear in their own colours and
// markers.
#pragma once

#include <span>

#include "threshold/levels.h"
#include "threshold/results.h"

// Axis ranges.  x: log10(f / 250 Hz) over 250 .. 16000 Hz.  y: SPL, SIL and
// FPL from -10 dB at the bottom to 100 dB at the top; HL from 90 dB at the
// bottom to -10 dB at the top (hearing loss downwards).  Values are limited
// to -10 .. 90 dB before plotting, frequencies to the x axis.
constexpr double AUDIOGRAM_F_LOW = 250, AUDIOGRAM_F_HIGH = 16000;
constexpr double AUDIOGRAM_VALUE_MIN = -10, AUDIOGRAM_VALUE_MAX = 90;

struct audiogram_box {
    int left = 0, top = 0, right = 0, bottom = 0;  // plot area, pixels
};

// Pixel position of a point inside `b` (x from hz, y from the shown value).
int audiogram_x(const audiogram_box& b, double hz);
int audiogram_y(const audiogram_box& b, level_ref r, double value);
// The value a point shows in reference `r`, limited to -10 .. 90 dB.
double audiogram_value(level_ref r, const tth_point& p);

// Draws axes, labels, the reference name, the L/R legend and the points of
// `points` and `other` (consecutive points of the same file and ear joined
// when `connect`).  The frame around `b` leaves room for the labels.
void draw_audiogram(const audiogram_box& b, level_ref r, std::span<const tth_point> points,
                    std::span<const tth_point> other, bool connect);
