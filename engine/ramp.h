// Segment arithmetic of the engine's output routine: which segments carry
// the onset ramp, the full stimulus, the offset ramp or silence, and the
// weight of each sample.  Also the saturating conversion the routines use.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

enum dsp_segment_kind : int {
  DSP_SEG_FULL = 0,    // weight 1
  DSP_SEG_ONSET = 1,   // i / L for i < L, then 1
  DSP_SEG_OFFSET = 2,  // (R - i) / L for i < L, then 0
  DSP_SEG_SILENT = 3,  // weight 0
};

// Kind of segment number s, given the stimulus end (first segment played
// silent) and R = ramp length - 1 (0 = no ramp).  The onset ramp goes to
// segment 0, the offset ramp to the segment just before the stimulus end.
inline dsp_segment_kind dsp_segment_kind_of(int32_t s, int32_t stim_end, int32_t ramp) {
  if (s == 0 && ramp > 0) return DSP_SEG_ONSET;
  if (int64_t(s) + 1 == stim_end && ramp > 0) return DSP_SEG_OFFSET;
  return s < stim_end ? DSP_SEG_FULL : DSP_SEG_SILENT;
}

// Weight of sample i in a segment of that kind, with L = R + 1.
inline double dsp_ramp_weight(dsp_segment_kind kind, int64_t i, int32_t ramp) {
  const double len = double(ramp) + 1.0;
  switch (kind) {
    case DSP_SEG_ONSET: return i < len ? double(i) / len : 1.0;
    case DSP_SEG_OFFSET: return i < len ? double(ramp - i) / len : 0.0;
    case DSP_SEG_FULL: return 1.0;
    default: return 0.0;
  }
}

// Truncation toward zero to 32 bits, saturating at the ends of the range; NaN
// gives 0.  (-32768 * 65537 from a 16-bit stimulus lies below INT32_MIN.)
inline int32_t dsp_trunc32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}
inline int32_t dsp_trunc32(float v) { return dsp_trunc32(double(v)); }
