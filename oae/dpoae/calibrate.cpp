#include "oae/dpoae/calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "caldata/calibration.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "oae/dpoae/stimulus.h"
#include "signal/names.h"

// ============================================================================
// [SECTION] the engine as a buffer source
// ============================================================================
namespace {

void note_peak(engine_source& src, std::span<const int32_t> b) {
    for (const int32_t v : b) src.peak = std::max<int64_t>(src.peak, std::llabs(int64_t(v)));
}

// Starts a run (the control block prepared): continuous runs hand out a
// block per `sweeps` sweeps and go on for `run_sweeps` sweeps, which may
// pass the 16-bit control word.  False when the engine refused.
bool start_run(engine_source& src) {
    dsp_run(1);
    dsp_set_block_sweeps(src.run_sweeps > 0 ? src.sweeps : 0);
    if (dsp_run(0) != 0) return false;   // 0: started from off
    if (src.run_sweeps > 0) dsp_set_sweeps(src.run_sweeps);
    return true;
}

// Continuous averaging: the next block of the run, or a new run when this
// one has ended with no block left (the loop still wants sets).
int next_block(engine_source& src, std::span<int32_t> buffer, size_t m) {
    dsp_poll();
    if (!dsp_is_on()) {
        src.failed = 1;
        return ACQ_END;
    }
    const int got = dsp_take_block(buffer.data(), m);
    if (got == 1) {
        note_peak(src, buffer.first(m));
        return ACQ_BUFFER;
    }
    if (got != 0) {
        src.failed = 1;
        return ACQ_END;
    }
    if (!dsp_is_running()) {
        src.restarts++;
        if (!start_run(src)) {
            src.failed = 1;
            return ACQ_END;
        }
    }
    return ACQ_NONE;
}

}  // namespace

int engine_next_buffer(void* ctx, std::span<int32_t> buffer) {
    engine_source& src = *static_cast<engine_source*>(ctx);
    if (src.failed) return ACQ_END;
    const size_t m = size_t(src.npts) * size_t(std::clamp(src.nic, 1, 2));
    if (buffer.size() < m) {
        src.failed = 1;
        return ACQ_END;
    }
    if (!src.started) {
        dsp_run(1);
        if (prepare_acquisition(2, src.npts, src.skip, src.ramp, src.sweeps, &src.rate) != 0 ||
            !start_run(src)) {
            src.failed = 1;
            return ACQ_END;
        }
        src.started = 1;
        return ACQ_NONE;
    }
    if (src.run_sweeps > 0) return next_block(src, buffer, m);
    dsp_poll();
    int32_t left = 0;
    dsp_sweeps_left(&left);
    if (!dsp_is_on()) {
        src.failed = 1;
        return ACQ_END;
    }
    if (dsp_is_running() || left > 0) return ACQ_NONE;
    if (read_response(src.npts) != 0) {
        src.failed = 1;
        return ACQ_END;
    }
    // Each buffer is a run of its own: the device starts again from silence,
    // so every buffer ramps the stimulus in and skips the same sweeps.
    // Otherwise A (the first, settled) and B (starting cold) differ by the
    // onset transient and the first set of every condition is rejected.
    if (!start_run(src)) src.failed = 1;
    std::copy_n(engine.response.begin(), m, buffer.begin());
    note_peak(src, buffer.first(m));
    return ACQ_BUFFER;
}

void engine_source_stop(engine_source& src) {
    dsp_run(1);
    dsp_set_block_sweeps(0);
    src.started = 0;
}

// ============================================================================
// [SECTION] one source
// ============================================================================
int measure_source(int s, const source_run& run, source_result* out) {
    source_result res;
    if (s < 0 || s > 1 || run.npts <= 0 || run.stimulus.size() < size_t(run.npts) ||
        run.npts > engine.max_samples || run.sweeps < 1 || run.sets < 1)
        return 0;
    // The other source silent, this one the calibration stimulus.
    engine.stimulus_length = run.npts;
    std::fill_n(engine.stim_wide.begin(), run.npts, 0);
    if (send_stimulus(1 - s, 1, true, 1.0f) != 0) return 0;
    std::copy_n(run.stimulus.begin(), run.npts, engine.stim_scaled.begin());
    if (send_stimulus(s, 1, false, 1.0f) != 0) return 0;

    engine_source src;
    src.npts = run.npts;
    src.nic = 1;
    src.sweeps = run.sweeps;
    src.skip = run.skip;
    src.rate = run.rate;
    acq_params p;
    p.npts = run.npts;
    p.nic = 1;
    p.sweeps = run.sweeps;
    p.sets_target = run.sets;
    p.rate = run.rate;
    p.adsn = run.adsn;
    p.mpsn = run.mpsn;
    p.hpf_hz = run.hpf_hz;
    p.calibrating = 1;
    p.no_reject = run.cavity == 0;
    acquire_io io;
    // Keys and the display go to the caller's context through a small shim.
    struct shim {
        engine_source* src;
        const source_run* run;
    } sh{&src, &run};
    io.ctx = &sh;
    io.next_buffer = [](void* c, std::span<int32_t> b) {
        return engine_next_buffer(static_cast<shim*>(c)->src, b);
    };
    if (run.keys)
        io.keys = [](void* c, acq_params& pp, acq_result& rr) {
            const source_run* r = static_cast<shim*>(c)->run;
            return r->keys(r->ctx, pp, rr);
        };
    if (run.set_judged)
        io.set_judged = [](void* c, const acq_result& rr, int accepted) {
            const source_run* r = static_cast<shim*>(c)->run;
            r->set_judged(r->ctx, rr, accepted);
        };
    acq_result r;
    const int32_t got = acquire_condition(p, io, r);
    engine_source_stop(src);
    res.buffers = got < 0 ? ~got : got;
    if (got < 0 || r.accepted_sets < run.sets) {
        if (out) *out = res;
        return 0;
    }
    res.peak_fraction = engine_peak_fraction(src.peak, run.sweeps);
    res.clipped = engine_input_clipped(src.peak, run.sweeps) ? 1 : 0;
    res.agreement = ab_agreement(std::span<const int32_t>(r.sum_a).first(size_t(run.npts)),
                                 std::span<const int32_t>(r.sum_b).first(size_t(run.npts)));
    // A + B: each is a sum of sets x sweeps values below 2^23 per sweep.
    std::vector<int32_t>& sum = g_cal.resp[s];
    sum.assign(size_t(run.npts), 0);
    for (size_t i = 0; i < size_t(run.npts); ++i)
        sum[i] = int32_t(std::clamp<int64_t>(int64_t(r.sum_a[i]) + r.sum_b[i], INT32_MIN, INT32_MAX));
    transfer_input in;
    in.response = sum;
    in.sweeps = run.sweeps;
    in.sets = run.sets;
    in.stimulus = run.stimulus.first(size_t(run.npts));
    in.rate = src.rate;
    in.adsn = float(run.adsn);
    in.mpsn = float(run.mpsn);
    if (build_source_transfer(s, in) != 0) {
        if (out) *out = res;
        return 0;
    }
    if (out) *out = res;
    return 1;
}

// ============================================================================
// [SECTION] both sources, the file and its reuse
// ============================================================================
dp_cal_memory g_dp_cal;

namespace {

// The stimulus as sent at `atten_db`: trunc(x / factor + 0.5), saturated,
// as attenuate_stimulus makes it.
std::vector<int16_t> attenuated(std::span<const int16_t> loaded, double atten_db) {
    const double db = std::clamp(atten_db, 0.0, 100.0);
    const double factor = std::pow(10.0, db / 20);
    std::vector<int16_t> out(loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
        const double v = std::trunc(double(loaded[i]) / factor + 0.5);
        out[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

}  // namespace

int measure_both_sources(both_run& b, double agreement[2]) {
    const int32_t npts = b.run.npts;
    if (npts <= 0 || b.loaded.size() < size_t(npts)) return 0;
    int clipped_before = 0;
    for (int attempt = 0;; ++attempt) {
        b.atten_db = std::clamp(b.atten_db, 0.0, 100.0);
        const std::vector<int16_t> sent = attenuated(b.loaded.first(size_t(npts)), b.atten_db);
        source_run run = b.run;
        run.stimulus = sent;
        int clipped = 0;
        const int nsrc = std::clamp(b.nsrc, 1, 2);
        // The grid of the responses, so that each can be drawn when measured.
        g_cal.rate = int(std::lround(b.run.rate));
        g_cal.npts = npts;
        g_cal.reps = b.run.sweeps;
        g_cal.sets = b.run.sets;
        g_cal.adsn = float(b.run.adsn);
        g_cal.mpsn = float(b.run.mpsn);
        g_cal.nsrc = nsrc;
        g_cal.nadc = 1;
        for (int s = 0; s < nsrc; ++s) {
            if (b.announce) b.announce(b.run.ctx, s, b.atten_db, clipped_before);
            source_result res;
            if (measure_source(s, run, &res) != 1) return 0;
            if (b.measured) b.measured(b.run.ctx, s);
            if (agreement) agreement[s] = res.agreement;
            if (res.clipped) {
                clipped = 1;
                break;
            }
        }
        if (clipped && attempt < b.max_raises && b.atten_db < 100) {
            clipped_before = 1;
            b.atten_db += 10;
            continue;
        }
        g_cal.attn = float(b.atten_db);
        g_cal.dasn[0] = float(b.dasn[0]);
        g_cal.dasn[1] = float(b.dasn[1]);
        snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "%s", b.stimulus_name ? b.stimulus_name : "");
        g_cal.stim.assign(b.loaded.begin(), b.loaded.begin() + npts);
        g_cal.ncav = 1;
        return clipped ? 2 : 1;
    }
}

int save_in_ear_calibration(std::string* name) {
    std::string n;
    int counter = 0;
    if (auto_name("D", "CAL", &n, &counter) != 0 || n.empty()) return 1;
    if (write_calibration(n.c_str(), 0) != 0) {
        remove(n.c_str());
        return 1;
    }
    if (name) *name = n;
    return 0;
}

int load_in_ear_calibration(const char* name, int32_t rate, int32_t npts) {
    if (!name || !*name || read_calibration(name, 0) == CAL_READ_FAILED) return 1;
    if (g_cal.nsrc < 2 || g_cal.rate != rate || g_cal.npts != npts || g_cal.reps < 1 ||
        g_cal.sets < 1 || g_cal.stim.size() < size_t(npts) || g_cal.resp[0].size() < size_t(npts) ||
        g_cal.resp[1].size() < size_t(npts))
        return 1;
    const std::vector<int16_t> sent =
        attenuated(std::span<const int16_t>(g_cal.stim).first(size_t(npts)), g_cal.attn);
    for (int s = 0; s < 2; ++s) {
        transfer_input in;
        in.response = std::span<const int32_t>(g_cal.resp[s]).first(size_t(npts));
        in.sweeps = g_cal.reps;
        in.sets = g_cal.sets;
        in.stimulus = sent;
        in.rate = rate;
        in.adsn = g_cal.adsn;
        in.mpsn = g_cal.mpsn;
        if (build_source_transfer(s, in) != 0) return 1;
    }
    return 0;
}
