// The load computation on a synthetic probe: an ear-like load (a canal
// closed by a lumped eardrum) seen through a known Thevenin source.  Zl,
// the surge iteration against a source of known scale error, the floors of
// a negative resistance, the THL file and the mismatch refusals, and the
// bounded FPL/SIL correction.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "synth.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "thevenin/load.h"

namespace {

using synth::PI;

// A canal of `length` cm of the calibration tube (diameter 0.8 cm, 25 C)
// closed by the middle ear: 100 ohm + i w 0.015 + 1/(i w C1) in parallel
// with the drum's compliance C2 (0.5 and 0.2 cm^3 of air).
cdouble ear_zl(double f, double length = 2.5) {
    const tube_model t = make_tube(0.8, 25, CAVITY_LOSSY);
    const cdouble i(0, 1);
    const double w = 2 * PI * f;
    const double rc2 = 1.42e6;
    const cdouble z1 = 100.0 + i * w * 0.015 + 1.0 / (i * w * (0.5 / rc2));
    const cdouble z2 = 1.0 / (i * w * (0.2 / rc2));
    const cdouble zd = z1 * z2 / (z1 + z2);
    const cdouble r = (zd - t.z0) / (zd + t.z0);
    const cdouble e = r * std::exp(-2.0 * tube_gamma(t, f) * length);
    return t.z0 * (1.0 + e) / (1.0 - e);
}

struct spectra {
    std::vector<cfloat> ps, zs, pl;
    std::vector<cdouble> zl;
};

// Ps (times `scale`, the source file's error), Zs and Pl of source s.
spectra make_spectra(int s, double scale, int npts = 1024, int rate = 32000) {
    spectra r;
    const size_t nb = size_t(npts) / 2 + 1;
    r.ps.assign(nb, 0);
    r.zs.assign(nb, 0);
    r.pl.assign(nb, 0);
    r.zl.assign(nb, 0);
    for (size_t k = 1; k < nb; ++k) {
        const double f = double(k) * rate / npts;
        const cdouble ps = synth::true_ps(s, f), zs = synth::true_zs(s, f), zl = ear_zl(f);
        r.ps[k] = cfloat(ps * scale);
        r.zs[k] = cfloat(zs);
        r.zl[k] = zl;
        r.pl[k] = cfloat(ps * zl / (zs + zl));
    }
    return r;
}

double deg(cdouble z) { return std::arg(z) * 180 / PI; }

// Worst |dB| and degrees of Zl against the truth over 0.2 .. 8 kHz.
void zl_error(const load_channel& c, const spectra& sp, double df, double* db, double* dg) {
    *db = *dg = 0;
    for (size_t k = 1; k < sp.zl.size(); ++k) {
        const double f = double(k) * df;
        if (f < 200 || f > 8000) continue;
        *db = std::max(*db, std::fabs(synth::db(cdouble(c.zl[k])) - synth::db(sp.zl[k])));
        *dg = std::max(*dg, std::fabs(deg(cdouble(c.zl[k]) / sp.zl[k])));
    }
}

}  // namespace

// The source file's Ps off by a known factor: the surge iteration finds the
// factor and the final Zl uses it once (multiplying Zs by it again would
// put Zl off by the factor).  Without the iteration the factor stays in Zl.
TEST(LoadChannel, SurgeIterationRemovesAScaleErrorOfTheSource) {
    const double z0n = tube_surge_impedance(0.8, 25);
    struct row { double scale; int surge; double max_db; };
    const row rows[] = {{1.0, 8, 0.3}, {0.5, 8, 0.3}, {2.0, 8, 0.3}, {1.0, 0, 0.01}};
    for (const row& r : rows) {
        for (int s = 0; s < 2; ++s) {
            const spectra sp = make_spectra(s, r.scale);
            load_channel c;
            compute_load_channel(sp.ps, sp.zs, sp.pl, z0n, 0.8, r.surge, -1000, &c);
            double db = 0, dg = 0;
            zl_error(c, sp, 31.25, &db, &dg);
            EXPECT_LT(db, r.max_db) << "scale " << r.scale << " surge " << r.surge << " source " << s;
            EXPECT_LT(dg, 6) << "scale " << r.scale << " source " << s;
            EXPECT_NEAR(c.scale * r.scale, 1.0, 0.05) << r.scale;
            if (r.surge == 0) EXPECT_DOUBLE_EQ(c.z0e, z0n);
            else EXPECT_NEAR(c.z0e / z0n, 1.0, 0.01);
        }
    }
    // Unscaled source, no iteration, a scale error: Zl carries it.
    const spectra sp = make_spectra(0, 2.0);
    load_channel c;
    compute_load_channel(sp.ps, sp.zs, sp.pl, z0n, 0.8, 0, -1000, &c);
    EXPECT_NEAR(synth::db(cdouble(c.zl[64])) - synth::db(sp.zl[64]), -6.0, 0.5);
}

// A load equal to the surge impedance: no reflection, PfPl = 1, FPL = SPL.
TEST(LoadChannel, MatchedLoadGivesUnitForwardRatio) {
    const double z0n = tube_surge_impedance(0.8, 25);
    const size_t nb = 513;
    std::vector<cfloat> ps(nb), zs(nb), pl(nb);
    for (size_t k = 1; k < nb; ++k) {
        const double f = double(k) * 31.25;
        ps[k] = cfloat(synth::true_ps(0, f));
        zs[k] = cfloat(synth::true_zs(0, f));
        pl[k] = cfloat(cdouble(ps[k]) * z0n / (cdouble(zs[k]) + z0n));
    }
    load_channel c;
    compute_load_channel(ps, zs, pl, z0n, 0.8, 8, -1000, &c);
    EXPECT_NEAR(c.z0e, z0n, 1e-3 * z0n);
    for (size_t k = 1; k < nb; k += 37) {
        EXPECT_NEAR(std::abs(c.pfpl[k] - cfloat(1, 0)), 0, 1e-4) << k;
        EXPECT_NEAR(c.silf[k], load_intensity_factor(cfloat(float(z0n), 0), 0.8), 1e-6);
    }
    EXPECT_NEAR(double(c.zl[0].real()), c.z0e, 1e-3);  // bin 0 holds the estimate
}

// Negative resistances (minres -1000 lets them through) give the floor
// 1e-9 as intensity factor, never NaN, and finite tables.
TEST(LoadChannel, NegativeResistanceIsFloored) {
    const double z0n = tube_surge_impedance(0.8, 25);
    const size_t nb = 65;
    std::vector<cfloat> ps(nb, cfloat(1, 0)), zs(nb, cfloat(0, 5000)), pl(nb);
    for (size_t k = 1; k < nb; ++k) {
        const cdouble zl = k % 2 ? cdouble(-40, 60) : cdouble(0, -90);  // Re <= 0
        pl[k] = cfloat(1.0 * zl / (cdouble(zs[k]) + zl));
    }
    load_channel c;
    compute_load_channel(ps, zs, pl, z0n, 0.8, 0, -1000, &c);
    load_state ld;
    ld.z0n = z0n;
    ld.ch[0] = c;
    const load_correction r = load_fpl_sil_correction(ld, 0, nb, true);
    for (size_t k = 1; k < nb; ++k) {
        EXPECT_LE(c.zl[k].real(), 0.0f) << k;
        EXPECT_EQ(c.silf[k], 1e-9f) << k;
        EXPECT_TRUE(std::isfinite(r.sil_db[k]) && std::isfinite(r.fpl_db[k]) &&
                    std::isfinite(r.refl_db[k])) << k;
        EXPECT_EQ(r.gain[k], 0.1f) << k;  // bounded to 20 dB more drive
    }
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.bounded, int(nb) - 1);
    EXPECT_EQ(r.first_bounded, 1);
}

// The surge estimate ignores bin 0 (a placeholder).
TEST(LoadChannel, SurgeEstimateStartsAtBinOne) {
    std::vector<cfloat> zl(257, cfloat(90, 0));
    const double a = estimate_surge(zl, 256, 80, 8);
    zl[0] = cfloat(1e-9f, 0);
    EXPECT_DOUBLE_EQ(estimate_surge(zl, 256, 80, 8), a);
    EXPECT_NEAR(a, 90, 0.5);
    EXPECT_DOUBLE_EQ(estimate_surge(zl, 256, 80, 0), 80);
}

// FPL correction at the canal's standing-wave null: the SPL calibration is
// 10 dB or more off in forward pressure there; the FPL-corrected drive for
// 65 dB FPL gives 65 dB of forward pressure (computed from the truth's Ps,
// Zs and Zl) within 2 dB, and no bin is bounded.
TEST(LoadChannel, FplDriveGivesTheRequestedForwardPressureAtTheNull) {
    const double z0n = tube_surge_impedance(0.8, 25);
    const spectra sp = make_spectra(0, 1.3);
    load_state ld;
    ld.z0n = z0n;
    compute_load_channel(sp.ps, sp.zs, sp.pl, z0n, 0.8, 8, -1000, &ld.ch[0]);
    const load_correction r = load_fpl_sil_correction(ld, 0, sp.pl.size(), false);
    EXPECT_FALSE(r.refused);
    // The null: the lowest |Pl| / |Pf| between 2 and 6 kHz.
    size_t null = 0;
    double worst = 1e9;
    for (size_t k = 64; k <= 192; ++k) {
        const cdouble pf = cdouble(sp.pl[k]) * (1.0 + z0n / sp.zl[k]) / 2.0;
        const double ratio = std::abs(cdouble(sp.pl[k])) / std::abs(pf);
        if (ratio < worst) worst = ratio, null = k;
    }
    ASSERT_GT(null, 0u);
    const double p65 = 20e-6 * std::pow(10.0, 65 / 20.0);
    for (size_t k : {null, size_t(32), size_t(250)}) {
        const cdouble pl = sp.pl[k];
        const cdouble pf_per_volt = pl * (1.0 + z0n / sp.zl[k]) / 2.0;   // independent truth
        const double m = std::abs(pl);                                   // SPL calibration
        const double v_fpl = p65 / (m * r.gain[k]);
        const double v_spl = p65 / m;
        const double fpl = 20 * std::log10(v_fpl * std::abs(pf_per_volt) / 20e-6);
        const double fpl_of_spl = 20 * std::log10(v_spl * std::abs(pf_per_volt) / 20e-6);
        EXPECT_NEAR(fpl, 65, 2) << "bin " << k;
        if (k == null) {
            EXPECT_GE(std::fabs(fpl_of_spl - 65), 10) << "null at bin " << k;
        }
    }
}

// ---- the computation on files ----------------------------------------------------------

namespace {

using test_support::temp_dir;

// Writes the one-cavity recording `path` of the probe in the ear (both
// sources, pr's rate, npts and attenuation).
int write_ear_recording(const synth::probe& pr, const std::string& path) {
    const std::vector<int16_t> stim = synth::stimulus(pr);
    std::mt19937 rng(pr.seed);
    synth::fill_record(pr, stim);
    g_cal.ncav = 1;
    for (int s = 0; s < 2; ++s)
        g_cal.resp[s] = synth::response_sum_of(
            pr,
            [&](size_t k) -> cdouble {
                if (k == 0) return 0;
                const double f = double(k) * pr.rate / pr.npts;
                const cdouble zl = ear_zl(f);
                return synth::true_ps(s, f) * zl / (synth::true_zs(s, f) + zl);
            },
            stim, &rng);
    return write_calibration(path.c_str(), 0);
}

struct probe_files {
    temp_dir dir;
    std::string ths;
    probe_files() {
        synth::probe pr;
        const std::string prb = dir.file("P0001.PRB");
        EXPECT_EQ(synth::write_probe_file(pr, prb), 0);
        thev_settings set;
        set.dump_dir = dir.path;
        thev_ui ui;
        EXPECT_EQ(compute_thevenin_source(prb.c_str(), set, ui), THEV_OK);
        ths = dir.file("P0001.THS");
    }
};

}  // namespace

TEST(ComputeLoad, EarRecordingGivesTheTrueLoadInTheThlFile) {
    probe_files pf;
    synth::probe pr;
    pr.noise = 5;
    const std::string cal = pf.dir.file("EAR1.CAL");
    ASSERT_EQ(write_ear_recording(pr, cal), 0);
    synth::recorder rec;
    thev_ui ui = rec.ui();
    thev_settings set;
    set.dump_dir = pf.dir.path;
    load_state ld;
    ASSERT_EQ(compute_load(cal.c_str(), pf.ths.c_str(), set, ui, &ld), THEV_OK);
    EXPECT_TRUE(ld.written);
    EXPECT_TRUE(rec.said("Reading pressure for token 2..."));
    EXPECT_TRUE(rec.said("Wrote Thevenin load file " + pf.dir.file("EAR1.THL")));
    ASSERT_EQ(rec.panels.size(), 2u);
    EXPECT_EQ(rec.panels[0].rfind("surge impedance = ", 0), 0u);
    EXPECT_EQ(rec.panels[1].rfind("  cavity length = ", 0), 0u);
    EXPECT_TRUE(rec.messages.empty());

    // The THL file read by our reader and by SciPy, against the truth.
    const size_t nb = 513;
    std::vector<cfloat> z0(nb), zl1(nb), pl1(nb), pr1(nb), zl2(nb), pl2(nb), pr2(nb);
    ASSERT_EQ(read_load_file(pf.dir.file("EAR1.THL").c_str(), reinterpret_cast<float*>(z0.data()),
                             reinterpret_cast<float*>(zl1.data()), reinterpret_cast<float*>(pl1.data()),
                             reinterpret_cast<float*>(pr1.data()), reinterpret_cast<float*>(zl2.data()),
                             reinterpret_cast<float*>(pl2.data()), reinterpret_cast<float*>(pr2.data()), nb),
              512);
    const std::string py =
        "import scipy.io, numpy as np\n"
        "m = scipy.io.loadmat('" + pf.dir.file("EAR1.THL") + "')\n"
        "df = float(m['df'].ravel()[0])\n"
        "for z in (m['zl1'].ravel(), m['zl2'].ravel()):\n"
        "    for f in (250, 1000, 2000, 6000, 8000):\n"
        "        k = int(round(f / df)); print(f, abs(z[k]), np.angle(z[k], deg=True))\n"
        "t = np.loadtxt('" + pf.dir.file("thl1.txt") + "', comments=';')\n"
        "print(t.shape[0], t.shape[1])\n";
    pf.dir.file("read.py", py);
    int status = 0;
    const std::string out =
        test_support::run_command("/usr/bin/python3 '" + pf.dir.file("read.py") + "' 2>&1", &status);
    ASSERT_EQ(test_support::exit_code(status), 0) << out;
    std::istringstream in(out);
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 5; ++i) {
            double f = 0, mag = 0, ph = 0;
            ASSERT_TRUE(in >> f >> mag >> ph) << out;
            const cdouble want = ear_zl(f);
            EXPECT_NEAR(20 * std::log10(mag), synth::db(want), 1.0) << "source " << s << " " << f << " Hz";
            EXPECT_NEAR(ph, deg(want), 6) << "source " << s << " " << f << " Hz";
            const size_t k = size_t(std::lround(f / 31.25));
            const cdouble ours = s == 0 ? zl1[k] : zl2[k];
            EXPECT_NEAR(std::abs(ours), mag, 1e-3 * mag);
        }
    }
    int rows = 0, cols = 0;
    ASSERT_TRUE(in >> rows >> cols) << out;
    EXPECT_EQ(rows, 511);  // bins 1 .. 511
    EXPECT_EQ(cols, 9);
    EXPECT_NEAR(double(z0[100].real()), tube_surge_impedance(0.8, 25), 1e-3);
}

// A recording that does not pair with the source file: another rate or
// attenuation writes no file; another buffer size computes nothing.
TEST(ComputeLoad, MismatchedRecordingIsRefused) {
    probe_files pf;
    struct row { int rate, npts; float attn; const char* second; };
    const row rows[] = {{48000, 1024, 20, "rate = 32000 48000"},
                        {32000, 1024, 30, "attn =     20     30"},
                        {32000, 2048, 20, "npts = 1024 2048"}};
    for (const row& r : rows) {
        synth::probe pr;
        pr.rate = r.rate;
        pr.npts = r.npts;
        pr.attn = r.attn;
        const std::string cal = pf.dir.file("EAR2.CAL");
        ASSERT_EQ(write_ear_recording(pr, cal), 0);
        synth::recorder rec;
        thev_ui ui = rec.ui();
        thev_settings set;
        set.dump_dir = pf.dir.path;
        EXPECT_EQ(compute_load(cal.c_str(), pf.ths.c_str(), set, ui), LOAD_ERR_MISMATCH) << r.second;
        ASSERT_EQ(rec.messages.size(), 1u) << r.second;
        EXPECT_EQ(rec.messages[0], std::string("Error THS & CAL mismatch: | ") + r.second);
        EXPECT_FALSE(test_support::exists(pf.dir.file("EAR2.THL"))) << r.second;
    }
}

// Patterns go to the picker with its prompt; Esc computes nothing.  A
// source file that cannot be read ends the computation with its message.
TEST(ComputeLoad, PickerAndUnreadableSource) {
    probe_files pf;
    synth::probe pr;
    const std::string cal = pf.dir.file("EAR3.CAL");
    ASSERT_EQ(write_ear_recording(pr, cal), 0);
    std::vector<std::string> prompts;
    synth::recorder rec;
    thev_ui ui = rec.ui();
    ui.pick_file = [&](const char* pattern, const char* l1, const char* l2) {
        prompts.push_back(std::string(pattern) + " | " + l1 + " | " + l2);
        return std::string(std::string(pattern) == "*.ths" ? "" : cal);
    };
    thev_settings set;
    set.dump_dir = pf.dir.path;
    EXPECT_EQ(compute_load("*.cal", "*.ths", set, ui), LOAD_ERR_CANCELLED);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0], "*.cal | Select CAL file and press enter. | Or press escape to cancel.");
    EXPECT_EQ(prompts[1], "*.ths | Select THS file and press enter. | Or press escape to cancel.");
    EXPECT_FALSE(test_support::exists(pf.dir.file("EAR3.THL")));

    pf.dir.file("BAD.THS", "not a source file\n");
    EXPECT_EQ(compute_load(cal.c_str(), pf.dir.file("BAD.THS").c_str(), set, ui), LOAD_ERR_THS);
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages.back(), "Error reading THS file. | " + pf.dir.file("BAD.THS"));
    EXPECT_FALSE(test_support::exists(pf.dir.file("EAR3.THL")));
}
