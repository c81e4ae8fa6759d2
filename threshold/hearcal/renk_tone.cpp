// arenk's tone drive and read-outs.
#include "threshold/hearcal/renk_tone.h"

#include <cmath>
#include <cstdio>

// Converts a wanted sound level into a tone's peak amplitude and turns the readings of its
// recording into display text. The amplitude is held within the 16-bit range, and the level is
// then worked back from what is really played, so a held tone reports its true level. Inputs that
// are not usable ask for 0, which is raised to 1, the softest drive, with a level of -400.
renk_tone_drive renk_tone_amplitude(double level_db, double da, double ls, double gain) {
    renk_tone_drive d;
    const bool usable = std::isfinite(level_db) && da > 0 && ls > 0 && gain > 0 && std::isfinite(da) &&
                        std::isfinite(ls) && std::isfinite(gain);
    d.wanted = usable ? std::pow(10.0, level_db / 20.0) * da * ls * TONE_P0 * std::sqrt(2.0) / gain : 0;
    if (!(d.wanted <= TONE_STIMULUS_SCALE)) {
        d.amplitude = TONE_STIMULUS_SCALE;
        d.limited = TONE_AMPLITUDE_LIMITED;
    } else if (!(d.wanted >= 1)) {
        d.amplitude = 1;
        d.limited = TONE_AMPLITUDE_RAISED;
    } else {
        d.amplitude = d.wanted;
    }
    d.rms_out = (gain > 0 && std::isfinite(gain) ? gain : 1) * d.amplitude / std::sqrt(2.0);
    // With 50000 wanted and 32767 played, this comes out 3.7 dB below the level asked for.
    d.level = usable ? 20 * std::log10(gain * d.amplitude / (da * ls * TONE_P0 * std::sqrt(2.0))) : -400;
    if (usable && d.limited == TONE_AMPLITUDE_OK) d.level = level_db;
    return d;
}

std::vector<std::string> renk_tone_lines(const tone_readings& r, double adsn, double mic_sens, bool pascals,
                                         double rms_out) {
    const double mp = mic_sens > 0 ? mic_sens : 1;
    // 0.002 V at 0.05 V/Pa shows as 40 mPa, or as 2 mV.
    auto shown = [&](double volts) { return pascals ? volts / mp * 1000 : volts * 1000; };
    const char* u = pascals ? "mPa" : "mV";
    char line[8][64];
    std::snprintf(line[0], sizeof line[0], "FFT lev = %-4.1f dBSPL ", r.spectral_db);
    std::snprintf(line[1], sizeof line[1], "P-P lev = %-4.1lf ppdBSPL ", r.pp_db);
    std::snprintf(line[2], sizeof line[2], "        = %-6.2f %s ", shown(r.pp), u);
    std::snprintf(line[3], sizeof line[3], "DC val  = %-6.2f %s ", shown(r.dc), u);
    std::snprintf(line[4], sizeof line[4], "RMS lev = %-4.1lf dBSPL", r.rms_db);
    std::snprintf(line[5], sizeof line[5], "RMS in  = %7.1f cnt ", r.rms * adsn);
    std::snprintf(line[6], sizeof line[6], "        = %-6.2f %s ", shown(r.rms), u);
    std::snprintf(line[7], sizeof line[7], "RMS out = %7.1f cnt ", rms_out);
    return std::vector<std::string>(std::begin(line), std::end(line));
}
