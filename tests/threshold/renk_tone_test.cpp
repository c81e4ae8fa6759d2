// arenk's tone: the 16-bit drive of a calibrated level (held within the
// converter's range, and said when held) and the count pane's read-outs.
#include "threshold/hearcal/renk_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// ---- the tone's drive ---------------------------------------------------------------------

TEST(RenkTone, DriveIsTheCalibratedLevelWithinTheSixteenBitRangeAndSaysWhenHeld) {
    const double da = 32767 / 2.56, ls = 0.05;  // counts per volt, V/Pa
    const double full = 20 * std::log10(32767 / (da * ls * 2e-5 * std::sqrt(2.0)));  // about 127 dB SPL
    struct tc {
        const char* what;
        double level, gain;
        int limited;
        double amplitude;  // 0: from the formula
        double plays;      // dB SPL
    };
    const tc cases[] = {
        {"65 dB SPL", 65, 1, TONE_AMPLITUDE_OK, 0, 65},
        {"attenuator gain 0.5 doubles the samples", 65, 0.5, TONE_AMPLITUDE_OK, 0, 65},
        {"beyond full scale is held there and said", 140, 1, TONE_AMPLITUDE_LIMITED, 32767, full},
        {"below one count plays one count", -10, 1, TONE_AMPLITUDE_RAISED, 1, 20 * std::log10(1 / (da * ls * 2e-5 * std::sqrt(2.0)))},
        {"NaN plays one count", NAN, 1, TONE_AMPLITUDE_RAISED, 1, -400},
    };
    for (const tc& c : cases) {
        const renk_tone_drive d = renk_tone_amplitude(c.level, da, ls, c.gain);
        EXPECT_EQ(d.limited, c.limited) << c.what;
        const double want = c.amplitude > 0 ? c.amplitude : std::pow(10, c.level / 20) * da * ls * 2e-5 * std::sqrt(2.0) / c.gain;
        EXPECT_NEAR(d.amplitude, want, want * 1e-9) << c.what;
        EXPECT_NEAR(d.level, c.plays, 1e-6) << c.what;
        EXPECT_NEAR(d.rms_out, c.gain * d.amplitude / std::sqrt(2.0), 1e-9) << c.what;
        EXPECT_LE(d.amplitude, 32767) << c.what;
    }
    EXPECT_EQ(renk_tone_amplitude(65, 0, ls, 1).limited, TONE_AMPLITUDE_RAISED);

    tone_readings r;
    r.spectral_db = 64.96;
    r.pp_db = 74.0;
    r.pp = 0.0028;   // V
    r.dc = -0.0001;
    r.rms_db = 65.0;
    r.rms = 0.001;
    const std::vector<std::string> l = renk_tone_lines(r, 3e6, 0.05, true, 1234.5);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], "FFT lev = 65.0 dBSPL ");
    EXPECT_EQ(l[1], "P-P lev = 74.0 ppdBSPL ");
    EXPECT_EQ(l[2], "        = 56.00  mPa ");
    EXPECT_EQ(l[3], "DC val  = -2.00  mPa ");
    EXPECT_EQ(l[4], "RMS lev = 65.0 dBSPL");
    EXPECT_EQ(l[5], "RMS in  =  3000.0 cnt ");
    EXPECT_EQ(l[6], "        = 20.00  mPa ");
    EXPECT_EQ(l[7], "RMS out =  1234.5 cnt ");
}
