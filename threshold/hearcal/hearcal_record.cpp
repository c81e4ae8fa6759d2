// Channel A's calibration recording on the engine.
#include "threshold/hearcal/hearcal_record.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/client.h"
#include "engine/engine.h"
#include "framework/screen.h"

// Loads the attenuated stimulus into the engine, then sums recorded buffers in pairs, keeping a
// pair only when its two halves agree closely enough. Once a finished buffer is copied out, the
// next one is started before the first is judged. The progress record handed to the callbacks
// carries the counts and the limit, which a callback may change. Everything goes through the
// global engine's arrays, so the stimulus must be loaded before a recording starts.
int hearcal_load_channel_a(std::span<const int16_t> loaded, double atten_db, std::vector<int16_t>* sent) {
    const size_t n = loaded.size();
    if (n < 1 || n > size_t(engine.max_samples) || !sent) return DSP_BAD_ARGUMENT;
    engine.stimulus_length = int32_t(n);
    // Output B silent.
    std::fill_n(engine.stim_wide.begin(), n, 0);
    int rc = send_stimulus(1, 1, true, 1.0f);
    if (rc != 0) return rc;
    std::copy(loaded.begin(), loaded.end(), engine.stim_source.begin());
    attenuate_stimulus(set_attenuation(atten_db));
    rc = send_stimulus(0, 1, false, 1.0f);
    if (rc != 0) return rc;
    // Taken after scaling, so the caller gets the attenuated samples rather than a copy of
    // `loaded`.
    sent->assign(engine.stim_scaled.begin(), engine.stim_scaled.begin() + std::ptrdiff_t(n));
    return 0;
}

bool hearcal_pair_rejected(std::span<const int32_t> a, std::span<const int32_t> b, double limit_counts,
                           int32_t sweeps, double* level_counts) {
    int64_t peak = 0;
    const size_t n = std::min(a.size(), b.size());
    // Widened before subtracting, because the difference of two 32-bit values can overflow 32
    // bits.
    for (size_t i = 0; i < n; i++) peak = std::max<int64_t>(peak, std::llabs(int64_t(a[i]) - int64_t(b[i])));
    const double sw = std::max<int32_t>(sweeps, 1);
    if (level_counts) *level_counts = double(peak) / sw;
    // The buffers are sums over sweeps, so the limit is scaled up: with 32 sweeps and a limit of
    // 10, a peak of 320 passes and 321 is rejected.
    return limit_counts > 0 && double(peak) > limit_counts * sw;
}

double hearcal_limit_key(int key, double limit, double level) {
    switch (key) {
    case KEY_HOME: limit = std::trunc(0.8 * level); break;
    case KEY_END: limit = std::floor(level + 0.5); break;
    case KEY_RIGHT: limit += 2; break;
    case KEY_LEFT: limit -= 2; break;
    case KEY_CTRL_RIGHT: limit += 20; break;
    case KEY_CTRL_LEFT: limit -= 20; break;
    default: break;
    }
    // Left from a limit of 1 gives -1, held at 0, and a limit of 0 switches rejection off. NaN and
    // infinity also become 0.
    return std::isfinite(limit) ? std::max(limit, 0.0) : 0.0;
}

namespace {

// Prepares and starts one buffer of s.sweeps sweeps (the first skips
// s.skip); 0 when running.
int start_buffer(hearcal_recording_setup& s, int32_t skip) {
    dsp_run(1);
    if (prepare_acquisition(2, s.npts, skip, 0, s.sweeps, &s.rate) != 0) return 1;
    return dsp_run(0) < 0 ? 1 : 0;
}

// 1: the buffer is complete and read into `out`; 0: not yet; -1: failed.
int take_buffer(int32_t npts, std::vector<int32_t>& out) {
    dsp_poll();
    int32_t left = 0;
    dsp_sweeps_left(&left);
    // Tested before completion, because a device that has gone off is not running either and would
    // look finished.
    if (!dsp_is_on()) return -1;
    if (dsp_is_running() || left > 0) return 0;
    if (read_response(npts) != 0) return -1;
    std::copy_n(engine.response.begin(), npts, out.begin());
    return 1;
}

}  // namespace

int hearcal_record(hearcal_recording_setup& s, hearcal_recorded* out) {
    if (!out || s.npts < 1 || s.npts > engine.max_samples || s.sweeps < 1 || s.sets < 1) return HEARCAL_REC_FAILED;
    const size_t n = size_t(s.npts);
    std::vector<int32_t> buf[2] = {std::vector<int32_t>(n), std::vector<int32_t>(n)};
    std::vector<int64_t> sum(n, 0);
    int64_t peak = 0;
    hearcal_progress p;
    p.sets = (s.sets + 1) / 2 * 2;
    p.limit_counts = s.limit_counts;
    // DONE doubles as the "keep going" state: the loop runs until enough buffers are accepted or
    // something replaces it.
    int result = start_buffer(s, std::max<int32_t>(s.skip, 0)) == 0 ? HEARCAL_REC_DONE : HEARCAL_REC_FAILED;
    int have = 0;
    while (result == HEARCAL_REC_DONE && p.accepted < p.sets) {
        const int got = take_buffer(s.npts, buf[have]);
        if (got < 0) {
            result = HEARCAL_REC_FAILED;
            break;
        }
        if (got == 0) {
            if (s.wait && s.wait(s.ctx, p)) result = HEARCAL_REC_ABORTED;
            continue;
        }
        // The next buffer runs while this one is judged; it skips nothing.
        if (start_buffer(s, 0) != 0) {
            result = HEARCAL_REC_FAILED;
            break;
        }
        for (int32_t v : buf[have]) peak = std::max<int64_t>(peak, std::llabs(int64_t(v)));
        if (++have < 2) continue;
        have = 0;
        p.tried++;
        // Judged by p.limit_counts, not s.limit_counts, so that a change made by a callback counts
        // from this pair on.
        p.rejected = hearcal_pair_rejected(buf[0], buf[1], p.limit_counts, s.sweeps, &p.level_counts);
        if (!p.rejected) {
            for (size_t i = 0; i < n; i++) sum[i] += int64_t(buf[0][i]) + int64_t(buf[1][i]);
            p.accepted += 2;
        }
        if (s.step && s.step(s.ctx, p)) result = HEARCAL_REC_ABORTED;
        else if (p.accepted < p.sets && s.max_pairs > 0 && p.tried >= s.max_pairs) result = HEARCAL_REC_ABORTED;
    }
    // A further buffer is started even after the last one needed, so the engine is stopped here on
    // success as well as on failure.
    dsp_run(1);
    if (result != HEARCAL_REC_DONE) return result;
    out->sum.assign(n, 0);
    out->clipped = engine_input_clipped(peak, s.sweeps);
    for (size_t i = 0; i < n; i++) {
        if (sum[i] > INT32_MAX || sum[i] < INT32_MIN) out->clipped = true;
        out->sum[i] = int32_t(std::clamp<int64_t>(sum[i], INT32_MIN, INT32_MAX));
    }
    out->buffers = p.accepted;
    out->sweeps = p.accepted * s.sweeps;
    out->limit_counts = p.limit_counts;
    return HEARCAL_REC_DONE;
}
