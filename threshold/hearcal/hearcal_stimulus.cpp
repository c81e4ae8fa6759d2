// The stimulus of a calibration file read back, without prompts in batch runs.
#include <algorithm>
#include <cmath>

#include "signal/stimulus.h"
#include "threshold/hearcal/hearcal.h"

namespace {

// The answers of an unattended run: no to every question, no other name.
int say_no(const char*, const char*) { return 0; }
int give_up(const char*, const char*, char*, std::size_t) { return 0; }
void nothing() {}
int no_stop() { return 0; }

}  // namespace

int hearcal_file_stimulus(const hearcal_file& f, size_t n, bool batch, const stimulus_prompts* prompts,
                          std::vector<int16_t>* sent) {
    if (!sent || n >= f.recordings.size() || f.npts < 1) return 1;
    const hearcal_recording& r = f.recordings[n];
    if (r.stm.size() == size_t(f.npts)) {
        *sent = r.stm;
        return 0;
    }
    if (f.stimulus_name.empty()) return 1;
    stimulus_settings s;
    s.rate = f.rate;
    s.length = f.npts;
    s.threshold_program = 1;
    const stimulus_prompts silent = {say_no, give_up, nothing, nothing, no_stop};
    const stimulus_prompts& use = batch || !prompts ? silent : *prompts;
    stimulus_state st;
    if (load_stimulus(st, f.stimulus_name.c_str(), f.npts, s, use) <= 0 || st.buffer.size() < size_t(f.npts))
        return 1;
    // Stored as loaded: scaled down by the attenuation as the engine does it
    // (attenuate_stimulus: trunc(x / factor + 0.5)).
    const double att = r.car_values > CAR_ATTEN_DB && std::isfinite(r.car[CAR_ATTEN_DB])
                           ? std::clamp(double(r.car[CAR_ATTEN_DB]), 0.0, 100.0)
                           : 0.0;
    const double factor = std::pow(10.0, att / 20.0);
    sent->resize(size_t(f.npts));
    for (size_t i = 0; i < size_t(f.npts); i++)
        (*sent)[i] = int16_t(std::clamp(std::trunc(st.buffer[i] / factor + 0.5), -32768.0, 32767.0));
    return 0;
}
