// The source computation on responses of the simulated cavities recorded
// through the acquisition engine, against the simulator's truth: cavity
// lengths, Ps and Zs of both sources (0.5 dB and 5 degrees), and a cavity
// left out of the fit predicted from the source (0.5 dB); and the same on
// the simulator's physics without its converters' filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "caldata/calibration.h"
#include "engine/engine.h"
#include "sim/acoustics.h"
#include "synth.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "thevenin/load.h"
#include "thevenin/renk.h"
#include "thevenin/thevenin.h"

namespace {

constexpr int NPTS = 1024, RATE = 32000, REPS = 16, SETS = 2, SKIP = 2;

// One engine run: `stim` (16-bit scale) on output `source`, silence on the
// other; returns the response sum of 2 * REPS * SETS sweeps.
std::vector<int32_t> record(int source, const std::vector<int16_t>& stim) {
    std::vector<int32_t> a(NPTS, 0), b(NPTS, 0);
    for (size_t t = 0; t < NPTS; ++t) (source == 0 ? a : b)[t] = int32_t(stim[t]) * 65536;
    EXPECT_EQ(dsp_write32(0, NPTS, a.data()), 0);
    EXPECT_EQ(dsp_write32(uint32_t(2 * NPTS), NPTS, b.data()), 0);
    const uint16_t block[12] = {2, uint16_t(NPTS), uint16_t(2 * REPS * SETS), SKIP, 0,
                                uint16_t(2 * NPTS), uint16_t(4 * NPTS), 3, 0, 0, 1, 2};
    EXPECT_EQ(dsp_write(0x18000, 12, block), 0);
    EXPECT_EQ(dsp_run(0), 0);
    int32_t left = 1;
    for (int guard = 0; left > 0 && guard < 10000000; ++guard) {
        dsp_poll();
        dsp_sweeps_left(&left);
    }
    EXPECT_EQ(left, 0);
    for (int i = 0; i < 100 && dsp_is_running(); ++i) dsp_poll();
    std::vector<int32_t> acc(NPTS);
    EXPECT_EQ(dsp_read32(uint32_t(4 * NPTS), NPTS, acc.data()), 0);
    dsp_run(1);
    return acc;
}

// The broadband stimulus at a peak of 4000 (0.3 V): below the microphone's
// clipping in the smallest cavity.
std::vector<int16_t> quiet_stimulus() {
    synth::probe pr;
    pr.npts = NPTS;
    pr.rate = RATE;
    std::vector<int16_t> stim = synth::stimulus(pr);
    for (auto& v : stim) v = int16_t(v / 5);
    return stim;
}

cdouble column(const std::vector<std::string>& row, size_t re) {
    return {std::atof(row[re].c_str()), std::atof(row[re + 1].c_str())};
}

// Worst deviation of the computed Ps and Zs of source s over 0.2 .. 8 kHz
// from `truth(k)` (the true Ps and Zs at bin k): |Ps| and |Zs| in dB, their
// phases in degrees.
struct source_deviation {
    double ps_db = 0, zs_db = 0, ps_deg = 0, zs_deg = 0;
};

template <class Truth>
source_deviation deviation_from(const thev_state& st, int s, Truth truth) {
    source_deviation d;
    for (size_t k = 1; k <= size_t(st.bins); ++k) {
        const double f = double(k) * thev_df(st);
        if (f < 200 || f > 8000) continue;
        const auto [ps, zs] = truth(k);
        const cdouble gps(st.src[s].ps[k]), gzs(st.src[s].zs[k]);
        d.ps_db = std::max(d.ps_db, std::fabs(synth::db(gps) - synth::db(ps)));
        d.zs_db = std::max(d.zs_db, std::fabs(synth::db(gzs) - synth::db(zs)));
        d.ps_deg = std::max(d.ps_deg, std::fabs(std::arg(gps / ps)) * 180 / synth::PI);
        d.zs_deg = std::max(d.zs_deg, std::fabs(std::arg(gzs / zs)) * 180 / synth::PI);
    }
    return d;
}

// A cavity the fit never saw: the worst deviation (dB) over 0.2 .. 8 kHz of
// its measured pressure `p` from Ps Zc / (Zs + Zc) with the model impedance
// of its true `length`, outside its quarter-wave notches (bins 10 dB below
// the median level, where a hundredth of a dB in Zc moves the level by dBs).
// *used counts the bins compared.
double prediction_deviation(const thev_state& st, int s, const std::vector<cfloat>& p, double length,
                            int* used) {
    const tube_model tube = make_tube(st.diam, st.temp, CAVITY_LOSSY);
    std::vector<double> levels;
    for (size_t k = 1; k < p.size(); ++k) {
        const double f = double(k) * thev_df(st);
        if (f >= 200 && f <= 8000) levels.push_back(synth::db(cdouble(p[k])));
    }
    *used = 0;
    if (levels.empty()) return 99;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    const double median = levels[levels.size() / 2];
    double dev = 0;
    for (size_t k = 1; k < p.size(); ++k) {
        const double f = double(k) * thev_df(st);
        if (f < 200 || f > 8000 || synth::db(cdouble(p[k])) < median - 10) continue;
        const cdouble zc = cavity_impedance(tube, f, length, 1.0);
        const cdouble pred = cdouble(st.src[s].ps[k]) * zc / (cdouble(st.src[s].zs[k]) + zc);
        dev = std::max(dev, std::fabs(synth::db(pred) - synth::db(cdouble(p[k]))));
        ++*used;
    }
    return dev;
}

}  // namespace

class SimCavities : public testing::TestWithParam<const char*> {};

// Without noise and with the simulator's default microphone noise.
INSTANTIATE_TEST_SUITE_P(Noise, SimCavities, testing::Values("off", "-20"));

TEST_P(SimCavities, SourceFromTheEngineMatchesTheTruth) {
    using namespace simtest;
    test_support::temp_dir dir;
    ASSERT_EQ(register_sim_backend(), 0);
    quiet_defaults();
    ASSERT_EQ(sim_set("noise_mic", GetParam()), SIM_OK);
    const std::string truth_path = dir.file("truth.txt");
    ASSERT_EQ(sim_set("truth", truth_path.c_str()), SIM_OK);
    // Six cavities: the first five are fitted, the sixth is predicted.
    ASSERT_EQ(sim_set("cavity_lengths", "1.2 1.6 2.2 2.9 4 3.4"), SIM_OK);
    ASSERT_EQ(dsp_set_mode(2), 0);
    dsp_set_memory_map(3);
    ASSERT_EQ(dsp_init("Simulated cavities"), 0);
    char name[100];
    ASSERT_EQ(dsp_device_name(name, sizeof name), 0);
    ASSERT_STREQ(name, "Simulated cavities");
    ASSERT_EQ(dsp_set_rate(RATE), RATE);
    float da[2], ad[2];
    ASSERT_EQ(dsp_get_fullscale(da, ad), 0);

    synth::probe pr;
    pr.npts = NPTS;
    pr.rate = RATE;
    const std::vector<int16_t> stim = quiet_stimulus();
    synth::fill_record(pr, stim);
    g_cal.reps = REPS;
    g_cal.sets = SETS;
    g_cal.attn = 0;
    g_cal.adsn = float(8388607.0 / ad[0]);
    g_cal.dasn[0] = float(32767.0 / da[0]);
    g_cal.dasn[1] = float(32767.0 / da[1]);
    g_cal.ncav = 5;
    std::vector<int32_t> held[2];
    const std::string prb = dir.file("P0001.PRB");
    for (int c = 1; c <= 6; ++c) {
        ASSERT_EQ(sim_set("cavity", std::to_string(c).c_str()), SIM_OK);
        int32_t resp[2][NPTS];
        for (int s = 0; s < 2; ++s) {
            const std::vector<int32_t> r = record(s, stim);
            std::copy(r.begin(), r.end(), resp[s]);
        }
        const truth t = read_truth(truth_path);
        ASSERT_EQ(t.num("clipped_samples"), 0);
        g_cal.mpsn = float(t.num("mic_sens"));
        for (int s = 0; s < 2; ++s) g_cal.resp[s].assign(resp[s], resp[s] + NPTS);
        if (c <= 5) {
            ASSERT_EQ(write_calibration(prb.c_str(), c - 1), 0);
        } else {
            held[0] = g_cal.resp[0];
            held[1] = g_cal.resp[1];
        }
    }
    const cal_record sixth = [&] {
        cal_record r = g_cal;
        r.resp[0] = held[0];
        r.resp[1] = held[1];
        return r;
    }();

    // 300 simplex iterations, as below: stopped at the default 100 the
    // length fit has not converged, and with noise Ps and Zs come out 1 dB
    // and 13 degrees off.
    thev_settings set;
    set.niter = 300;
    set.dump_dir = dir.path;
    thev_ui ui;
    thev_state st;
    ASSERT_EQ(compute_thevenin_source(prb.c_str(), set, ui, &st), THEV_OK);

    const truth t = read_truth(truth_path);
    const double want_len[5] = {1.2, 1.6, 2.2, 2.9, 4.0};
    for (int s = 0; s < 2; ++s) {
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(st.lc[s][j], want_len[j], 0.01 * want_len[j]) << "source " << s << " cavity " << j;
        EXPECT_LT(st.src_err[s], 1.0) << s;
    }
    // Ps and Zs against the truth's [transfer] (on these bins; its Ps is the
    // source times the converter filter, as every recording has it) over
    // 0.2 .. 8 kHz: within 0.5 dB and 5 degrees.  Without noise they come
    // out within 0.2 dB and 1.1 degrees, with the default microphone noise
    // within 0.4 dB and 2.3 degrees.  What is left: the simulator's
    // transfers into these cavities have 47 to 82 dB less energy before
    // time 0 than in all (tests/sim), and the source, 5 to 100 times
    // stiffer than the cavities, takes 10 to 50 times their differences.
    const auto& rows = t.rows.at("transfer");
    std::vector<cdouble> tps[2], tzs[2];
    for (int s = 0; s < 2; ++s) {
        tps[s].assign(size_t(st.bins) + 1, 1.0);
        tzs[s].assign(size_t(st.bins) + 1, 1.0);
    }
    for (const auto& row : rows) {
        const size_t k = size_t(std::lround(std::atof(row[0].c_str()) / thev_df(st)));
        if (k > size_t(st.bins)) continue;
        for (int s = 0; s < 2; ++s) {
            tps[s][k] = column(row, 5 + 4 * size_t(s));
            tzs[s][k] = column(row, 7 + 4 * size_t(s));
        }
    }
    for (int s = 0; s < 2; ++s) {
        const source_deviation d =
            deviation_from(st, s, [&](size_t k) { return std::pair(tps[s][k], tzs[s][k]); });
        EXPECT_LT(d.ps_db, 0.5) << "|Ps| dB, source " << s;
        EXPECT_LT(d.zs_db, 0.5) << "|Zs| dB, source " << s;
        EXPECT_LT(d.ps_deg, 5) << "Ps degrees, source " << s;
        EXPECT_LT(d.zs_deg, 5) << "Zs degrees, source " << s;
    }

    // The sixth cavity, never seen by the fit, predicted from the source:
    // within 0.04 to 0.12 dB.
    for (int s = 0; s < 2; ++s) {
        std::vector<cfloat> p;
        ASSERT_EQ(record_pressure(sixth, s, 0, &p), THEV_OK);
        int used = 0;
        const double dev = prediction_deviation(st, s, p, 3.4, &used);
        EXPECT_GT(used, 150);
        EXPECT_LT(dev, 0.5) << "sixth cavity, source " << s;
    }

    // The same probe in the simulated ear: one recording of both sources,
    // its load impedance against the truth's Zl over 0.3 .. 8 kHz away from
    // its resonances: bins where |Zl| is 10 dB below its median (the load
    // pressure is small there) or 15 dB above it (the half-wave peak near
    // 6.3 kHz, where Pl nears Ps and Ps - Pl is ill-conditioned).
    dsp_run(1);
    ASSERT_EQ(dsp_init("Simulated ear"), 0);
    ASSERT_EQ(dsp_set_rate(RATE), RATE);
    for (int s = 0; s < 2; ++s) g_cal.resp[s] = record(s, stim);
    const truth te = read_truth(truth_path);
    ASSERT_EQ(te.num("clipped_samples"), 0);
    g_cal.mpsn = float(te.num("mic_sens"));
    g_cal.ncav = 1;
    const std::string cal = dir.file("EAR.CAL");
    ASSERT_EQ(write_calibration(cal.c_str(), 0), 0);
    // The surge iteration scales the source until the load's surge
    // impedance is the tube's: the working tube is the canal (0.75 cm, 35 C).
    thev_settings lset = set;
    lset.diacav = te.num("canal_diam");
    lset.temp = te.num("canal_temp");
    load_state ld;
    ASSERT_EQ(compute_load(cal.c_str(), (dir.file("P0001.THS")).c_str(), lset, ui, &ld), THEV_OK);
    const auto& erows = te.rows.at("transfer");
    std::vector<double> zdb;
    for (const auto& row : erows) {
        const double f = std::atof(row[0].c_str());
        if (f >= 300 && f <= 8000) zdb.push_back(synth::db(column(row, 13)));
    }
    ASSERT_FALSE(zdb.empty());
    std::nth_element(zdb.begin(), zdb.begin() + std::ptrdiff_t(zdb.size() / 2), zdb.end());
    const double zmedian = zdb[zdb.size() / 2];
    for (int s = 0; s < 2; ++s) {
        double wdb = 0, wdeg = 0;
        int used = 0;
        for (const auto& row : erows) {
            const double f = std::atof(row[0].c_str());
            if (f < 300 || f > 8000) continue;
            const double kk = f / (double(RATE) / NPTS);
            if (std::fabs(kk - std::round(kk)) > 1e-6) continue;  // on our bins only
            const cdouble want = column(row, 13);
            if (synth::db(want) < zmedian - 10 || synth::db(want) > zmedian + 15) continue;
            const cdouble got(ld.ch[s].zl[size_t(std::lround(kk))]);
            wdb = std::max(wdb, std::fabs(synth::db(got) - synth::db(want)));
            wdeg = std::max(wdeg, std::fabs(std::arg(got / want)) * 180 / PI);
            ++used;
        }
        EXPECT_GT(used, 150) << s;
        EXPECT_LT(wdb, 1.0) << "|Zl| dB, source " << s;
        EXPECT_LT(wdeg, 6.0) << "Zl degrees, source " << s;
    }
    dsp_run(1);
}

// The simulator's own physics (its two sources, sim_probe_point, in its
// Bessel-function cavities and air) recorded as the engine sums it but
// without the simulated converters' filters: pressures that follow its
// model Ps Zl / (Zs + Zl) exactly.  The computation, with its wide-tube model
// and a converged length fit, gets Ps and Zs within 0.5 dB and 5 degrees of
// it over 0.2 .. 8 kHz and predicts a sixth cavity within 0.5 dB, without
// noise (0.01 to 0.09 dB, the 0.08 dB and 0.6 degrees of Zs being the real
// surge impedance of the model against the tube's complex one) and with
// the simulator's default microphone noise (0.2 to 0.4 dB over 16 seeds).
TEST(SimCavityPhysics, SourceWithinHalfADecibelOfTheTruth) {
    struct tc {
        const char* name;
        double noise_db;  // microphone noise, dB SPL per Hz (one-sided); 0: none
    };
    const tc cases[] = {{"no noise", 0}, {"default microphone noise", -20}};
    const double lengths[6] = {1.2, 1.6, 2.2, 2.9, 4.0, 3.4};
    sim_probe_model model;
    model.kind = SIM_LOAD_CAVITY;
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        synth::probe pr;
        pr.lengths.assign(lengths, lengths + 5);
        // 0.31 V peak of drive, as the engine recordings above.
        pr.attn = 14;
        // Counts per sweep and sample of noise p rms: Pa * mpsn * adsn.
        if (c.noise_db < 0)
            pr.noise = 20e-6 * std::pow(10, c.noise_db / 20) * std::sqrt(pr.rate / 2.0) * pr.mpsn * pr.adsn;
        const std::vector<int16_t> stim = synth::stimulus(pr);
        std::mt19937 rng(pr.seed);
        auto response = [&](int s, double length) {
            sim_probe_model m = model;
            m.cav_len = length;
            return synth::response_sum_of(
                pr, [&](size_t k) { return sim_probe_point(double(k) * pr.rate / pr.npts, m).mic[s]; }, stim,
                &rng);
        };
        synth::fill_record(pr, stim);
        const std::string prb = dir.file("P0001.PRB");
        for (int j = 0; j < 5; ++j) {
            for (int s = 0; s < 2; ++s) g_cal.resp[s] = response(s, lengths[j]);
            ASSERT_EQ(write_calibration(prb.c_str(), j), 0);
        }
        cal_record sixth = g_cal;
        for (int s = 0; s < 2; ++s) sixth.resp[s] = response(s, lengths[5]);

        // 300 simplex iterations: the length fit of five cavities needs 130
        // to 190 from the echo estimates (70 to 80 even from the true
        // lengths) before its vertices agree to 1e-4.  Stopped at the
        // default 100, its error is 1e-4 instead of 1e-6 (both show as
        // 0.000), yet the lengths are 0.1 % off, and along the nearly free
        // direction of this stiff source that leaves Ps and Zs 0.16 to
        // 0.39 dB off without noise and up to 0.75 dB with it.
        thev_settings set;
        set.niter = 300;
        set.dump_dir = dir.path;
        thev_ui ui;
        thev_state st;
        ASSERT_EQ(compute_thevenin_source(prb.c_str(), set, ui, &st), THEV_OK);
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(s == 0 ? "source 1" : "source 2");
            for (int j = 0; j < 5; ++j) EXPECT_NEAR(st.lc[s][j], lengths[j], 0.01 * lengths[j]) << j;
            EXPECT_LT(st.src_err[s], 1.0);
            const source_deviation d = deviation_from(st, s, [&](size_t k) {
                const sim_point p = sim_probe_point(double(k) * thev_df(st), model);
                return std::pair(p.ps[s], p.zs[s]);
            });
            EXPECT_LT(d.ps_db, 0.5) << "|Ps| dB";
            EXPECT_LT(d.zs_db, 0.5) << "|Zs| dB";
            EXPECT_LT(d.ps_deg, 5) << "Ps degrees";
            EXPECT_LT(d.zs_deg, 5) << "Zs degrees";
            std::vector<cfloat> p;
            ASSERT_EQ(record_pressure(sixth, s, 0, &p), THEV_OK);
            int used = 0;
            EXPECT_LT(prediction_deviation(st, s, p, lengths[5], &used), 0.5) << "sixth cavity";
            EXPECT_GT(used, 150);
        }
    }
}

// The threshold program's version: channel A alone in five cavities of the
// simulator, with and without the "Src.Rfl." fit; its source file read by
// an independent Python reader that predicts a sixth cavity; "thev.dat"
// and "probe.fnf" (written only when the question is answered Yes).
TEST(SimCavitiesRenk, OneSourceWithTheGammaOffsets) {
    if (std::system("/usr/bin/python3 -c 'import scipy.io' 2>/dev/null") != 0) GTEST_SKIP() << "no scipy";
    using namespace simtest;
    ASSERT_EQ(register_sim_backend(), 0);
    quiet_defaults();
    const double lengths[6] = {1.2, 1.6, 2.2, 2.9, 4.0, 3.4};
    ASSERT_EQ(sim_set("cavity_lengths", "1.2 1.6 2.2 2.9 4 3.4"), SIM_OK);
    ASSERT_EQ(dsp_set_mode(2), 0);
    dsp_set_memory_map(3);
    ASSERT_EQ(dsp_init("Simulated cavities"), 0);
    ASSERT_EQ(dsp_set_rate(RATE), RATE);
    float da[2], ad[2];
    ASSERT_EQ(dsp_get_fullscale(da, ad), 0);
    const std::vector<int16_t> stim = quiet_stimulus();
    renk_probe_input in;
    in.rate = RATE;
    in.npts = NPTS;
    renk_recording sixth;
    for (int c = 1; c <= 6; ++c) {
        ASSERT_EQ(sim_set("cavity", std::to_string(c).c_str()), SIM_OK);
        renk_recording r;
        r.response = record(0, stim);
        r.stimulus = stim;
        r.sweeps = 2 * REPS * SETS;
        r.da = 32767.0 / da[0];
        r.ad = 8388607.0 / ad[0];
        r.mp = 5;  // the simulated microphone, V/Pa
        if (c <= 5) in.cavities.push_back(std::move(r));
        else sixth = std::move(r);
    }
    dsp_run(1);
    // The sixth recording as a one-source calibration file for the reader.
    g_cal = cal_record{};
    g_cal.rate = RATE;
    g_cal.npts = NPTS;
    g_cal.reps = REPS;
    g_cal.sets = SETS;
    g_cal.attn = 0;
    g_cal.adsn = float(sixth.ad);
    g_cal.dasn[0] = float(sixth.da);
    g_cal.mpsn = float(sixth.mp);
    g_cal.stim = stim;
    g_cal.resp[0] = sixth.response;
    g_cal.nsrc = 1;
    g_cal.ncav = 1;

    struct tc {
        const char* name;
        int ext;
        bool use;   // answer to "Use the 'Thevenin source' file"
    };
    const tc cases[] = {{"lengths only", RENK_ITER_NONE, false}, {"Src.Rfl.", RENK_ITER_SR, true}};
    double length_only_error = 1e9;
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        const std::string cal = dir.file("SIXTH.CAL");
        ASSERT_EQ(write_calibration(cal.c_str(), 0), 0);
        in.set = thev_settings{};
        in.set.ext_iter = c.ext;
        in.set.dump_dir = dir.path;
        in.ths_path = dir.file("P0001.THS");
        thev_ui ui;
        std::string asked;
        ui.ask = [&](const char* a, const char* b) {
            asked = std::string(a) + "|" + b;
            return c.use;
        };
        thev_state st;
        ASSERT_EQ(renk_compute_source(in, ui, &st), RENK_SOURCE_WRITTEN);
        EXPECT_EQ(asked, "Use the 'Thevenin source' file P0001.THS|for 'load impedance' calculations?");
        EXPECT_EQ(test_support::exists(dir.file("probe.fnf")), c.use);
        if (c.use) {
            EXPECT_EQ(test_support::read_file(dir.file("probe.fnf")), "P0001.THS\n");
        }
        EXPECT_TRUE(test_support::exists(dir.file("thev.dat")));
        EXPECT_LT(st.src_err[0], 1.0);
        // The offsets only move in their own fit, which starts from the
        // lengths fit and so ends at an error no larger.
        if (c.ext == RENK_ITER_NONE) {
            EXPECT_EQ(st.dalpha, 0.0);
            length_only_error = st.src_err[0];
        } else {
            EXPECT_LE(st.src_err[0], length_only_error + 1e-6);
        }
        const std::string out = test_support::run_command("cd '" + dir.path + "' && /usr/bin/python3 " PIRL_SOURCE_DIR
                                                          "/tests/support/ths_predict.py P0001.THS SIXTH.CAL 3.4 0.8 25 2>&1");
        std::istringstream ls(out);
        std::string w;
        ls >> w;
        ASSERT_EQ(w, "lengths") << out;
        for (int j = 0; j < 5; ++j) {
            double l = 0;
            ls >> l;
            EXPECT_NEAR(l, lengths[j], 0.01 * lengths[j]) << "cavity " << j + 1 << "\n" << out;
        }
        const size_t at = out.find("source 1 worst_db ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_LT(std::atof(out.c_str() + at + 18), 0.5) << out;
    }
}
