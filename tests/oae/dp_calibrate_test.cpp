// One source's calibration run on the simulated ear, through the engine and
// the sweep-set loop: the transfer it builds equals the simulator's truth
// (`[transfer]`, Pa per volt at the microphone), a run that clips the
// input is flagged, and an aborted run leaves the calibration alone.
#include "oae/dpoae/calibrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "caldata/mic_transfer.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "oae/dpoae/stimulus.h"
#include "signal/stimulus.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/caldata/test_util.h"
#include "tests/support/files.h"
#include "tests/support/truth.h"

namespace {

constexpr double RATE = 32000;
constexpr int32_t NPTS = 2048;
constexpr double P0 = 2e-5;

struct DpCalibrate : ::testing::Test {
    test_support::temp_dir dir;
    std::string truth_path;
    engine_sensitivities sens;
    std::vector<int16_t> stimulus;

    void SetUp() override {
        // The simulated devices only (this program's tests register a card
        // of their own for the options forms).  The tone runs' environment
        // may have registered them already: 3 then says "twice".
        static const int registered = io_register_backend(io_sim_backend());
        ASSERT_TRUE(registered == 0 || registered == 3) << registered;
        sim_set("latency", "0");
        truth_path = dir.path + "/truth.txt";
        ASSERT_EQ(sim_set("truth", truth_path.c_str()), 0);
        ASSERT_EQ(sim_set("mic_sens", "5"), 0);
        g_mic = mic_transfer{};
        ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
        ASSERT_EQ(engine_init_device("Simulated ear", &sens), DSP_OK);
        char name[128] = "";
        ASSERT_EQ(dev_name(dsp_device(), name, sizeof name), 0);
        ASSERT_STREQ(name, "Simulated ear");
        g_stim = stim_settings{};
        g_stim.rate = RATE;
        g_stim.npts = NPTS;
        g_stim.da_counts_per_volt[0] = g_stim.da_counts_per_volt[1] = sens.da_counts_per_volt;
    }
    void TearDown() override {
        dsp_run(1);
        sim_set("truth", "none");
    }
    // The "~lsw" calibration stimulus at `atten` dB, as the calibration loads it.
    void load_stimulus(double atten) {
        stimulus_settings ss;
        ss.rate = RATE;
        ss.length = NPTS;
        engine.stimulus_length = NPTS;
        ASSERT_EQ(make_builtin_stimulus("~lsw", std::span<int16_t>(engine.stim_source.data(), NPTS), ss),
                  NPTS);
        attenuate_stimulus(set_attenuation(atten));
        stimulus.assign(engine.stim_scaled.begin(), engine.stim_scaled.begin() + NPTS);
    }
    source_run run() const {
        source_run r;
        r.npts = NPTS;
        r.rate = RATE;
        r.sweeps = 16;
        r.sets = 2;
        r.skip = 2;
        r.adsn = sens.ad_counts_per_volt[0];
        r.mpsn = 5;
        r.stimulus = stimulus;
        return r;
    }
};

TEST_F(DpCalibrate, TransferEqualsTheTruthAndClippingIsFlagged) {
    struct tc {
        double atten;
        int source;
        bool clips;   // the simulated input clips (truth) and the run says so
    };
    // At 20 dB source 1's resonance drives the microphone past the AD full
    // scale; at 30 dB both sources stay inside it.
    const tc cases[] = {{20, 0, true}, {30, 0, false}, {30, 1, false}, {20, 1, false}};
    for (const tc& c : cases) {
        SCOPED_TRACE("attenuation " + std::to_string(c.atten) + " source " + std::to_string(c.source + 1));
        ASSERT_NO_FATAL_FAILURE(load_stimulus(c.atten));
        source_result res;
        ASSERT_EQ(measure_source(c.source, run(), &res), 1);
        EXPECT_EQ(res.buffers, 4);
        EXPECT_GT(res.agreement, 99);
        const test_support::truth t = test_support::read_truth(truth_path);
        EXPECT_EQ(t.num("clipped_samples") > 0, c.clips);
        EXPECT_EQ(res.clipped, c.clips ? 1 : 0) << res.peak_fraction;
        if (c.clips) continue;
        // The transfer against the truth: Pa per volt = 2 x magnitude x p0 x DA
        // (the transfer is half the pressure per count).
        const source_transfer& tr = g_source[size_t(c.source)];
        ASSERT_GT(tr.bins, 0);
        int compared = 0;
        for (const auto& row : t.rows.at("transfer")) {
            const double f = std::stod(row[0]);
            if (f < 500 || f > 8000) continue;
            const std::complex<double> truth(std::stod(row[size_t(1 + 2 * c.source)]),
                                             std::stod(row[size_t(2 + 2 * c.source)]));
            const int k = int(std::lround(f * 2 * tr.bins / RATE));
            ASSERT_LT(k, tr.bins);
            const double pa_per_volt = 2 * tr.magnitude[size_t(k)] * P0 * sens.da_counts_per_volt;
            EXPECT_NEAR(20 * std::log10(pa_per_volt / std::abs(truth)), 0, 0.3) << f << " Hz";
            double dphi = (tr.phase[size_t(k)] - std::arg(truth)) * 180 / std::numbers::pi;
            dphi = std::remainder(dphi, 360.0);
            EXPECT_NEAR(dphi, 0, 5) << f << " Hz";
            compared++;
        }
        EXPECT_GT(compared, 200);
    }
}

int abort_at_once(void*, acq_params&, acq_result&) { return ACQ_ABORT; }

TEST_F(DpCalibrate, AnAbortedRunKeepsTheCalibration) {
    ASSERT_NO_FATAL_FAILURE(load_stimulus(30));
    ASSERT_EQ(measure_source(1, run(), nullptr), 1);
    const std::vector<float> before = g_source[1].magnitude;
    const std::vector<int32_t> resp = g_cal.resp[1];
    source_run r = run();
    r.keys = abort_at_once;
    ASSERT_NO_FATAL_FAILURE(load_stimulus(20));
    EXPECT_EQ(measure_source(1, r, nullptr), 0);
    EXPECT_EQ(g_source[1].magnitude, before);
    EXPECT_EQ(g_cal.resp[1], resp);
}

// The engine as a continuous-averaging source: runs of one set (2 x 16
// sweeps) hand out their buffers within the run, and a run that ends before
// the loop has its sets is started again rather than waited on.  Each
// buffer holds exactly 16 sweeps: the sums equal, within the simulator's
// noise, those of one run per buffer (the onset is skipped in both).
TEST_F(DpCalibrate, ContinuousRunsHandOutBuffersAndStartAgainWhenTheyEndShort) {
    ASSERT_NO_FATAL_FAILURE(load_stimulus(30));
    engine.stimulus_length = NPTS;
    std::fill_n(engine.stim_wide.begin(), NPTS, 0);
    ASSERT_EQ(send_stimulus(1, 1, true, 1.0f), 0);
    std::copy(stimulus.begin(), stimulus.end(), engine.stim_scaled.begin());
    ASSERT_EQ(send_stimulus(0, 1, false, 1.0f), 0);
    const source_run sr = run();
    acq_params p;
    p.npts = NPTS;
    p.sweeps = sr.sweeps;
    p.sets_target = 3;
    p.rate = RATE;
    p.adsn = sr.adsn;
    p.mpsn = sr.mpsn;
    p.calibrating = 1;
    p.no_reject = 1;
    // A loop that would wait for ever is given up after many polls.
    struct ctx {
        engine_source src;
        int calls = 0;
    };
    auto acquire = [&](int32_t run_sweeps, ctx& c, acq_result& r) {
        c.src.npts = NPTS;
        c.src.sweeps = sr.sweeps;
        c.src.skip = sr.skip;
        c.src.rate = RATE;
        c.src.run_sweeps = run_sweeps;
        acquire_io io;
        io.ctx = &c;
        io.next_buffer = [](void* x, std::span<int32_t> b) {
            return engine_next_buffer(&static_cast<ctx*>(x)->src, b);
        };
        io.keys = [](void* x, acq_params&, acq_result&) {
            return ++static_cast<ctx*>(x)->calls > 1000000 ? int(ACQ_ABORT) : int(ACQ_GO_ON);
        };
        acq_params q = p;
        const int32_t got = acquire_condition(q, io, r);
        engine_source_stop(c.src);
        return got;
    };
    ctx each, cont;
    acq_result per_buffer, continuous;
    ASSERT_EQ(acquire(0, each, per_buffer), 6);
    ASSERT_EQ(acquire(2 * sr.sweeps, cont, continuous), 6);
    EXPECT_EQ(continuous.accepted_sets, 3);
    EXPECT_EQ(cont.src.restarts, 2) << "three runs of one set each";
    EXPECT_EQ(each.src.restarts, 0);
    EXPECT_EQ(dsp_block_sweeps(), 0) << "stopping the source ends continuous averaging";
    auto rms = [](const std::vector<int32_t>& v) {
        double e = 0;
        for (const int32_t x : v) e += double(x) * double(x);
        return std::sqrt(e / double(v.size()));
    };
    EXPECT_NEAR(20 * std::log10(rms(continuous.sum_a) / rms(per_buffer.sum_a)), 0, 0.1);
    EXPECT_NEAR(20 * std::log10(rms(continuous.sum_b) / rms(per_buffer.sum_b)), 0, 0.1);
    EXPECT_GT(ab_agreement(continuous.sum_a, per_buffer.sum_a), 99);
}

TEST_F(DpCalibrate, BothSourcesAtTheDefaultAttenuationAreMeasuredCleanAndFiled) {
    // The default 20 dB clips source 1 on the simulated ear: the run goes
    // 10 dB further down and measures both sources there.
    ASSERT_NO_FATAL_FAILURE(load_stimulus(0));
    const std::vector<int16_t> loaded(engine.stim_source.begin(), engine.stim_source.begin() + NPTS);
    both_run b;
    b.run = run();
    b.loaded = loaded;
    b.stimulus_name = "~lsw";
    b.atten_db = 20;
    b.dasn[0] = b.dasn[1] = sens.da_counts_per_volt;
    double agreement[2] = {0, 0};
    ASSERT_EQ(measure_both_sources(b, agreement), 1);
    EXPECT_EQ(b.atten_db, 30);
    EXPECT_EQ(test_support::read_truth(truth_path).num("clipped_samples"), 0);
    EXPECT_GT(agreement[0], 99);
    EXPECT_GT(agreement[1], 99);
    const std::vector<float> m0 = g_source[0].magnitude, m1 = g_source[1].magnitude;

    // Filed under an automatic name, read back by an independent reader.
    std::string name;
    ASSERT_EQ(save_in_ear_calibration(&name), 0);
    ASSERT_EQ(name.size(), 12u);   // "%02d%c%02dD%02d.CAL"
    EXPECT_EQ(name.substr(5, 1), "D");
    EXPECT_EQ(name.substr(name.size() - 4), ".CAL");
    if (caltest::have_scipy()) {
        const caltest::loaded_file f = caltest::scipy_load(dir.path, name);
        ASSERT_TRUE(f.count("attn") && f.count("cal01") && f.count("cal02") && f.count("stim"));
        EXPECT_EQ(f.at("attn").values.at(0), 30);
        EXPECT_EQ(f.at("rate").values.at(0), RATE);
        EXPECT_EQ(f.at("npts").values.at(0), NPTS);
        ASSERT_EQ(f.at("cal01").values.size(), size_t(NPTS));
        for (int i = 0; i < NPTS; ++i) {
            ASSERT_EQ(f.at("cal01").values[size_t(i)], g_cal.resp[0][size_t(i)]) << i;
            ASSERT_EQ(f.at("cal02").values[size_t(i)], g_cal.resp[1][size_t(i)]) << i;
            ASSERT_EQ(f.at("stim").values[size_t(i)], loaded[size_t(i)]) << i;
        }
    }

    // Reloaded: the same transfers; another buffer size is refused.
    g_source[0] = source_transfer{};
    g_source[1] = source_transfer{};
    ASSERT_EQ(load_in_ear_calibration(name.c_str(), int32_t(RATE), NPTS), 0);
    ASSERT_EQ(g_source[0].magnitude.size(), m0.size());
    for (size_t k = 0; k < m0.size(); ++k) {
        ASSERT_FLOAT_EQ(g_source[0].magnitude[k], m0[k]) << k;
        ASSERT_FLOAT_EQ(g_source[1].magnitude[k], m1[k]) << k;
    }
    EXPECT_EQ(load_in_ear_calibration(name.c_str(), int32_t(RATE), NPTS / 2), 1);
    EXPECT_EQ(load_in_ear_calibration("NOFILE.CAL", int32_t(RATE), NPTS), 1);
    std::remove(name.c_str());
}

}  // namespace
