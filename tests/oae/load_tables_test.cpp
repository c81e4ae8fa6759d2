// The FPL/SIL conversion of the DPOAE source transfers: the drive for
// 65 dB FPL against forward pressure computed from the true Ps, Zs and Zl
// of a synthetic ear, the refusal of a blocked probe and of another bin
// width, and the result-line levels.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "oae/dpoae/stimulus.h"
#include "framework/screen.h"
#include "oae/load/load_tables.h"
#include "oae/load/load_view.h"
#include "oae/shell/settings.h"
#include "tests/support/files.h"
#include "tests/support/screen.h"
#include "tests/thevenin/synth.h"

namespace {

constexpr int NPTS = 1024, RATE = 32000;
constexpr double DF = double(RATE) / NPTS;

// Canal of 2.5 cm of the 0.8 cm tube closed by a lumped middle ear.
cdouble ear_zl(double f) {
    const tube_model t = make_tube(0.8, 25, CAVITY_LOSSY);
    const cdouble i(0, 1);
    const double w = 2 * synth::PI * f, rc2 = 1.42e6;
    const cdouble z1 = 100.0 + i * w * 0.015 + 1.0 / (i * w * (0.5 / rc2));
    const cdouble z2 = 1.0 / (i * w * (0.2 / rc2));
    const cdouble zd = z1 * z2 / (z1 + z2);
    const cdouble e = (zd - t.z0) / (zd + t.z0) * std::exp(-2.0 * tube_gamma(t, f) * 2.5);
    return t.z0 * (1.0 + e) / (1.0 - e);
}

// The load of source 0 with `zl` and g_source[0] as the SPL calibration of
// it: half the pressure (20 uPa RMS) per RMS count, as build_source_transfer
// leaves it, 1 V = `da` counts.
load_state make_load(cdouble (*zl_of)(double), double da, int surge = 8) {
    load_state ld;
    ld.nsrc = 1;
    ld.npts = NPTS;
    ld.bins = NPTS / 2;
    ld.rate = RATE;
    ld.z0n = tube_surge_impedance(0.8, 25);
    const size_t nb = size_t(ld.bins) + 1;
    std::vector<cfloat> ps(nb), zs(nb), pl(nb);
    source_transfer& t = g_source[0];
    t = source_transfer{};
    t.bins = ld.bins;
    t.rate = RATE;
    t.magnitude.assign(size_t(ld.bins), 0);
    t.phase.assign(size_t(ld.bins), 0);
    for (size_t k = 1; k < nb; ++k) {
        const double f = double(k) * DF;
        const cdouble zl = zl_of(f);
        ps[k] = cfloat(synth::true_ps(0, f));
        zs[k] = cfloat(synth::true_zs(0, f));
        pl[k] = cfloat(cdouble(ps[k]) * zl / (cdouble(zs[k]) + zl));
        if (k < size_t(ld.bins)) {
            t.magnitude[k] = float(0.5 * std::abs(cdouble(pl[k])) / 20e-6 / da);
            t.phase[k] = float(std::arg(cdouble(pl[k])));
        }
    }
    compute_load_channel(ps, zs, pl, ld.z0n, 0.8, surge, -1000, &ld.ch[0]);
    return ld;
}

struct said {
    std::vector<std::string> lines;
    thev_ui ui() {
        thev_ui u;
        u.message = [this](const char* a, const char* b) { lines.push_back(std::string(a) + " | " + b); };
        return u;
    }
};

// A blocked probe: a nearly rigid closed end, reactive (tiny SILf).
cdouble blocked_zl(double f) { return cdouble(0, -1e7 / f); }
// A negative resistance near -Z0 (minres lets it through): PfPl near 0.
cdouble negative_zl(double) { return -tube_surge_impedance(0.8, 25) * cdouble(1, 0.01); }

}  // namespace

TEST(LoadTables, FplDriveGivesTheForwardPressureAsked) {
    const double da = 12799.6;
    load_state ld = make_load(ear_zl, da);
    g_stim = stim_settings{};
    g_stim.unit = UNIT_FPL;
    g_stim.calibrate_phase = 0;
    // SPL drives first, then convert.
    std::vector<double> spl_amp(size_t(ld.bins));
    for (size_t k = 1; k < spl_amp.size(); ++k)
        spl_amp[k] = drive_amplitude(0, double(k) * DF, 65, nullptr);
    said s;
    thev_ui ui = s.ui();
    ASSERT_EQ(convert_to_fpl_sil(ld, 0, ui), ld.bins);
    EXPECT_TRUE(s.lines.empty());
    // The standing-wave null of the canal: the bin where |Pl| / |Pf| is least.
    const double z0 = ld.z0n;
    size_t null = 0;
    double least = 1e9;
    for (size_t k = 64; k <= 192; ++k) {
        const double r = std::abs(2.0 / (1.0 + z0 / ear_zl(double(k) * DF)));
        if (r < least) least = r, null = k;
    }
    for (size_t k : {size_t(32), null, size_t(250)}) {
        const double f = double(k) * DF;
        const double a16 = drive_amplitude(0, f, 65, nullptr);
        const cdouble zl = ear_zl(f), zs = synth::true_zs(0, f);
        const cdouble pl = synth::true_ps(0, f) * zl / (zs + zl) * (a16 / da);  // Pa peak
        const cdouble pf = pl * (1.0 + z0 / zl) / 2.0;
        const double fpl = 20 * std::log10(std::abs(pf) / std::sqrt(2.0) / 20e-6);
        EXPECT_NEAR(fpl, 65, 2) << f << " Hz";
        const double pf_spl = std::abs(pf) * spl_amp[k] / a16;
        if (k == null) {
            EXPECT_GE(std::fabs(20 * std::log10(pf_spl / std::sqrt(2.0) / 20e-6) - 65), 10);
        }
    }
    double fpl[4], sil[4], refl[4];
    const double freqs[4] = {0, double(null) * DF, 1e6, 1000};
    const double levels[4] = {60, 65, 70, 55};
    float ffpl[4], fsil[4], frefl[4];
    load_levels(freqs, levels, ffpl, fsil, frefl);
    for (int i = 0; i < 4; ++i) fpl[i] = ffpl[i], sil[i] = fsil[i], refl[i] = frefl[i];
    EXPECT_EQ(fpl[0], 60);  // bin 0
    EXPECT_EQ(refl[0], 0);
    EXPECT_EQ(fpl[2], 70);  // beyond the table
    EXPECT_EQ(sil[2], 70);
    EXPECT_NEAR(fpl[1], 65 + 20 * std::log10(1 / least), 0.5);
    EXPECT_LT(refl[3], 0);
    EXPECT_TRUE(std::isfinite(sil[3]));
    free_load_tables();
    load_levels(freqs, levels, ffpl, fsil, frefl);
    EXPECT_EQ(ffpl[1], 65);
}

// Loads that ask for far more drive at every bin: refused, nothing
// converted, the SPL calibration kept.
TEST(LoadTables, LoadsNeedingFarMoreDriveAreRefused) {
    struct row { cdouble (*zl)(double); int sil; const char* what; };
    const row rows[] = {{blocked_zl, 1, "blocked probe, SIL"}, {negative_zl, 0, "negative resistance, FPL"}};
    for (const row& r : rows) {
        load_state ld = make_load(r.zl, 12799.6, 0);
        const std::vector<float> before = g_source[0].magnitude;
        said s;
        thev_ui ui = s.ui();
        EXPECT_EQ(convert_to_fpl_sil(ld, r.sil, ui), 0) << r.what;
        ASSERT_EQ(s.lines.size(), 1u) << r.what;
        EXPECT_EQ(s.lines[0].rfind("Level correction refused: | ", 0), 0u) << s.lines[0];
        EXPECT_EQ(g_source[0].magnitude, before) << r.what;
    }
}

// Another bin width than the transfer's pairs nothing.
TEST(LoadTables, OtherBinWidthIsRefused) {
    load_state ld = make_load(ear_zl, 12799.6);
    g_source[0].bins = 1024;
    g_source[0].magnitude.resize(1024, 1.0f);
    said s;
    thev_ui ui = s.ui();
    EXPECT_EQ(convert_to_fpl_sil(ld, 0, ui), 0);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0], "Error THS & CAL mismatch: | npts = 1024 2048");
}

// An SPL transfer never plays as FPL or SIL: no drive until the conversion
// to that very unit, and a second conversion (the factor twice) is refused.
TEST(LoadTables, OnlyAConvertedTransferDrivesInFplOrSil) {
    load_state ld = make_load(ear_zl, 12799.6);
    g_stim = stim_settings{};
    const double f = 100 * DF;
    for (int unit : {UNIT_FPL, UNIT_SIL}) {
        g_stim.unit = unit;
        EXPECT_EQ(drive_amplitude(0, f, 65, nullptr), 0) << unit;
    }
    said s;
    thev_ui ui = s.ui();
    ASSERT_EQ(convert_to_fpl_sil(ld, 0, ui), ld.bins);
    g_stim.unit = UNIT_FPL;
    EXPECT_GT(drive_amplitude(0, f, 65, nullptr), 0);
    g_stim.unit = UNIT_SIL;
    EXPECT_EQ(drive_amplitude(0, f, 65, nullptr), 0);
    const std::vector<float> once = g_source[0].magnitude;
    EXPECT_EQ(convert_to_fpl_sil(ld, 0, ui), 0);
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0], "Level correction refused: | the calibration is converted already");
    EXPECT_EQ(g_source[0].magnitude, once);
    free_load_tables();
}

// The load file read back (the calibration viewer's "i" key and a viewed
// FPL result): Pf and SILf recomputed from it equal the computation's, and
// the tables restored equal those of the conversion.
TEST(LoadTables, LoadFileReadBackGivesTheSameLevelsAndTables) {
    test_support::temp_dir dir;
    load_state ld = make_load(ear_zl, 12799.6);
    const size_t nb = size_t(ld.bins) + 1;
    std::vector<cfloat> z0(nb, cfloat(float(ld.z0n), 0)), zero(nb, 0);
    const load_channel& c = ld.ch[0];
    g_cal.rate = RATE;
    g_cal.npts = NPTS;
    auto f = [](const std::vector<cfloat>& v) { return reinterpret_cast<const float*>(v.data()); };
    ASSERT_EQ(write_load_file(dir.file("EAR.THL").c_str(), f(z0), f(c.zl), f(c.pl), f(c.pfpl), f(zero), f(zero),
                              f(zero), 20, ld.bins, 2),
              0);
    load_state back;
    ASSERT_EQ(read_load_state(dir.file("ear.cal").c_str(), 0.8, &back), 0);  // found without regard to case
    EXPECT_EQ(back.nsrc, 1);
    EXPECT_EQ(back.npts, NPTS);
    EXPECT_EQ(back.rate, RATE);
    for (size_t k = 1; k < size_t(ld.bins); ++k) {
        ASSERT_NEAR(std::abs(back.ch[0].pf[k] - c.pf[k]), 0, 1e-6 * std::abs(c.pf[k]) + 1e-12) << k;
        ASSERT_NEAR(back.ch[0].silf[k], c.silf[k], 1e-5 * c.silf[k]) << k;
    }
    said s;
    thev_ui ui = s.ui();
    ASSERT_GT(convert_to_fpl_sil(ld, 0, ui), 0);
    const load_tables converted = g_load_tables;
    g_probe.diacav = 0.8f;  // the working tube the file's SILf is recomputed for
    ASSERT_EQ(restore_load_tables(dir.file("EAR.CAL").c_str()), 0);
    ASSERT_EQ(g_load_tables.fpl.size(), converted.fpl.size());
    EXPECT_EQ(g_load_tables.df, converted.df);
    for (size_t k = 1; k < converted.fpl.size(); ++k) {
        ASSERT_NEAR(g_load_tables.fpl[k], converted.fpl[k], 1e-3) << k;
        ASSERT_NEAR(g_load_tables.sil[k], converted.sil[k], 1e-3) << k;
        ASSERT_NEAR(g_load_tables.refl[k], converted.refl[k], 1e-3) << k;
    }
    EXPECT_EQ(restore_load_tables(dir.file("NONE.CAL").c_str()), 1);
    EXPECT_TRUE(g_load_tables.fpl.empty());

    // The viewer's "i" key: the level plots, forward pressure then intensity.
    test_support::fresh_screen();
    ASSERT_EQ(show_load_file(dir.file("EAR.CAL").c_str(), 0), 0);
    EXPECT_NE(screen_text_log_find("SPL+FPL:", 0), 0u);
    ASSERT_EQ(show_load_file(dir.file("EAR.CAL").c_str(), 1), 0);
    EXPECT_NE(screen_text_log_find("SPL+SIL:", 0), 0u);
    const load_levels_view v = load_view_of(back);
    const size_t k = 100;
    EXPECT_NEAR(load_plot_db(v, 0, k, 1),
                20 * std::log10(std::abs(cdouble(c.pf[k])) / std::sqrt(2.0) / 20e-6), 1e-3);
    EXPECT_NEAR(load_plot_db(v, 0, k, 2) - load_plot_db(v, 0, k, 0), 20 * std::log10(double(c.silf[k])), 1e-3);
    EXPECT_EQ(show_load_file(dir.file("NONE.CAL").c_str(), 0), 1);  // says so; no host, the box returns at once
}
