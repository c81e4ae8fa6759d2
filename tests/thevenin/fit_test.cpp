// The whole source computation on calibration files of a synthetic probe:
// lengths, Ps and Zs against the truth, the files it writes (re-read by
// SciPy), and the faults it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "synth.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "thevenin/thevenin.h"

using namespace synth;
using test_support::temp_dir;

namespace {

// The computation of `prb` with the hooks of `rec`.
int compute(const std::string& prb, const thev_settings& set, recorder* rec, thev_state* st = nullptr) {
    // The hooks put what the computation says into `rec`, so a test checks statuses, messages and
    // panels after the call returns. `st` may stay null when only the return code matters.
    thev_ui ui = rec->ui();
    return compute_thevenin_source(prb.c_str(), set, ui, st);
}

// Sends the dumps into the test's own temporary directory, where the tests look for zcav0.txt,
// ths1.txt and the like. Everything else keeps its default, so a test changes just the settings it
// is about.
thev_settings settings_for(const temp_dir& dir) {
    thev_settings s;
    s.dump_dir = dir.path;
    return s;
}

// Largest deviation in dB of |Ps| and |Zs| and in degrees of their phases
// from the truth over 0.2 .. 8 kHz.
struct deviation {
    double ps_db = 0, zs_db = 0, ps_deg = 0, zs_deg = 0;
};
deviation compare(const thev_state& st, int s) {
    deviation d;
    // Bin 0 has no true source to compare with. At a spacing of 31.25 Hz the limits below keep
    // bins 7 (218.75 Hz) to 256 (8000 Hz).
    for (size_t k = 1; k < size_t(st.bins); ++k) {
        const double f = double(k) * thev_df(st);
        if (f < 200 || f > 8000) continue;
        const cdouble ps(st.src[s].ps[k]), zs(st.src[s].zs[k]);
        d.ps_db = std::max(d.ps_db, std::fabs(db(ps) - db(true_ps(s, f))));
        d.zs_db = std::max(d.zs_db, std::fabs(db(zs) - db(true_zs(s, f))));
        // The phase is taken from the ratio, not as a difference of two phases, so a wrap does no
        // harm: 179 against -179 degrees counts as 2, not 358.
        d.ps_deg = std::max(d.ps_deg, std::fabs(std::arg(ps / true_ps(s, f))) * 180 / PI);
        d.zs_deg = std::max(d.zs_deg, std::fabs(std::arg(zs / true_zs(s, f))) * 180 / PI);
    }
    return d;
}

}  // namespace

TEST(Compute, FitsLengthsAndSourcesOfASyntheticProbe) {
    temp_dir dir;
    probe pr;
    pr.noise = 5;  // counts per sweep: about 58 dB below the response
    const std::string prb = dir.file("P0001.PRB");
    ASSERT_EQ(write_probe_file(pr, prb), 0);
    recorder rec;
    thev_state st;
    ASSERT_EQ(compute(prb, settings_for(dir), &rec, &st), THEV_OK);
    for (int s = 0; s < 2; ++s) {
        // One per cent of each length: 0.012 cm for the shortest cavity of 1.2 cm, 0.04 cm for the
        // longest of 4.0 cm.
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(st.lc[s][j], pr.lengths[size_t(j)], 0.01 * pr.lengths[size_t(j)])
                << "source " << s << " cavity " << j;
        const deviation d = compare(st, s);
        EXPECT_LT(d.ps_db, 0.5) << s;
        EXPECT_LT(d.zs_db, 0.5) << s;
        EXPECT_LT(d.ps_deg, 5) << s;
        EXPECT_LT(d.zs_deg, 5) << s;
        EXPECT_LT(st.src_err[s], 1.0) << s;
        // The default settings do not fit R, so it must still be exactly 1 and needs no tolerance.
        EXPECT_EQ(st.r_fit[s], 1.0);
    }
    EXPECT_TRUE(rec.said("Reading pressures for source 1..."));
    EXPECT_TRUE(rec.said("Reading pressures for source 2..."));
    EXPECT_TRUE(rec.said("Iterating lengths ..."));
    EXPECT_TRUE(rec.said("Wrote Thevenin source file " + dir.file("P0001.THS")));
    EXPECT_TRUE(rec.messages.empty());
    // Per-cavity errors add up to the error without crosstalk removal.
    double sum = 0;
    for (int j = 0; j < 5; ++j) sum += st.cav_err[0][j];
    // `thevenin_error` writes Ps and Zs into the state it is given. Working on a copy keeps the
    // results in `st` as the computation left them.
    thev_state copy = st;
    copy.set.crosstalk = 0;
    // The count of 5 passes the lengths alone, since `lc` may hold further fitted parameters after
    // them. The tolerance has an absolute part so that it does not shrink to nothing when the
    // errors are tiny.
    EXPECT_NEAR(sum, thevenin_error(copy, 0, {st.lc[0], 5}), 1e-6 + 1e-6 * sum);

    // The source file and the dumps, read by SciPy.
    const std::string py =
        "import scipy.io, numpy as np\n"
        "m = scipy.io.loadmat('" + dir.file("P0001.THS") + "')\n"
        "ps = m['ps1'].ravel(); zs = m['zs2'].ravel(); df = float(m['df'].ravel()[0])\n"
        "k = int(round(1000 / df))\n"
        "t = np.loadtxt('" + dir.file("ths1.txt") + "', comments=';')\n"
        "print(int(m['SRC_THV'].ravel()[0]), len(ps), df, abs(ps[k]), abs(zs[k]), "
        "float(m['dc'].ravel()[0]), m['lc1'].ravel()[4], t.shape[0], t.shape[1], t[k-1, 1])\n";
    dir.file("read.py", py);
    int status = 0;
    // Standard error is merged into the output, so a Python traceback shows up in the failure text
    // of the assertions below.
    const std::string out =
        test_support::run_command("/usr/bin/python3 '" + dir.file("read.py") + "' 2>&1", &status);
    ASSERT_EQ(test_support::exit_code(status), 0) << out;
    int count = 0, len = 0, rows = 0, cols = 0;
    double df = 0, ps = 0, zs = 0, dc = 0, lc5 = 0, ps_db = 0;
    // All ten fields must convert before any is used. At 1000 Hz the script picks k = 1000 / 31.25
    // = 32; the text dump starts at bin 1, so the same bin is its row k-1 = 31.
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %lf %lf %lf %lf %lf %d %d %lf", &count, &len, &df, &ps,
                          &zs, &dc, &lc5, &rows, &cols, &ps_db),
              10)
        << out;
    EXPECT_EQ(count, 512);
    EXPECT_EQ(len, 512);
    // 32000 / 1024 is exactly representable in binary, so the spacing is compared without a
    // tolerance.
    EXPECT_DOUBLE_EQ(df, 31.25);
    // Ps is read from source 1 and Zs from source 2, so swapping the two sources in the file would
    // be noticed.
    EXPECT_NEAR(20 * std::log10(ps), db(true_ps(0, 1000)), 0.5) << "Pa per volt of drive";
    EXPECT_NEAR(20 * std::log10(zs), db(true_zs(1, 1000)), 0.5);
    EXPECT_NEAR(dc, 0.8, 1e-6);
    EXPECT_NEAR(lc5, 4.0, 0.04);
    // The dump holds bins 1 to 511, one row less than the 512 values in the source file, which
    // include bin 0.
    EXPECT_EQ(rows, 511);
    EXPECT_EQ(cols, 7);
    // This column of the dump is already in dB, unlike the magnitude from the source file, so no
    // logarithm is taken.
    EXPECT_NEAR(ps_db, db(true_ps(0, 1000)), 0.5);
    for (const char* f : {"zcav0.txt", "zcav1.txt", "zcav2.txt", "ths2.txt"})
        EXPECT_TRUE(test_support::exists(dir.file(f))) << f;
}

// Two cavities give two equations per bin for the two unknowns Ps and Zs. They are met exactly
// whatever the lengths, so the error holds nothing that could guide an iteration.
TEST(Compute, TwoCavitiesAreExactAndNeverIterated) {
    temp_dir dir;
    probe pr;
    pr.lengths = {1.6, 2.9};
    const std::string prb = dir.file("P0002.PRB");
    ASSERT_EQ(write_probe_file(pr, prb), 0);
    recorder rec;
    // A yes would start the iteration if the question were ever put, so the two checks below cover
    // both the asking and the fitting.
    rec.answer = true;
    thev_settings set = settings_for(dir);
    set.iterate = THEV_ITERATE_MAYBE;
    thev_state st;
    ASSERT_EQ(compute(prb, set, &rec, &st), THEV_OK);
    EXPECT_EQ(rec.asks, 0);
    EXPECT_FALSE(rec.said("Iterating lengths"));
    EXPECT_LT(st.src_err[0], 1e-3);
}

TEST(Compute, MaybeAsksOncePerSourceAndSecondFitsMoveTheirParameters) {
    temp_dir dir;
    probe pr;
    pr.temp = 30;  // the files' tubes are warmer than the settings say
    const std::string prb = dir.file("P0003.PRB");
    ASSERT_EQ(write_probe_file(pr, prb), 0);
    {
        // This recorder keeps its default answer, which is No. It has its own scope so that its
        // statuses do not mix with those of the fits below.
        recorder rec;
        thev_settings set = settings_for(dir);
        set.iterate = THEV_ITERATE_MAYBE;
        thev_state st;
        ASSERT_EQ(compute(prb, set, &rec, &st), THEV_OK);
        EXPECT_EQ(rec.asks, 2);
        EXPECT_FALSE(rec.said("Iterating lengths")) << "No skips that source's fits";
    }
    recorder rec;
    thev_settings set = settings_for(dir);
    set.ext_iter = THEV_FIT_TD;
    set.niter = 300;
    thev_state st;
    ASSERT_EQ(compute(prb, set, &rec, &st), THEV_OK);
    EXPECT_NE(st.temp, 25.0) << "Length+T+D moves the temperature";
    // The tubes in the file are at 30 C and the fit starts from 25 C, so the temperature has to
    // move upwards, not just away from its start.
    EXPECT_GT(st.temp, 25.0);
    EXPECT_LT(st.src_err[1], 1.0);
    ASSERT_FALSE(rec.panels.empty());
    bool shown = false;
    // `rfind` with position 0 can match just at the start of the text, which makes it a prefix
    // test. One matching panel is enough.
    for (const auto& p : rec.panels) shown |= p.rfind("Probe Calibration: D=", 0) == 0;
    EXPECT_TRUE(shown);

    set.ext_iter = THEV_FIT_R;
    // A fresh state keeps the temperature and diameter fitted above out of the R fit.
    thev_state sr;
    ASSERT_EQ(compute(prb, set, &rec, &sr), THEV_OK);
    // A fit may push R towards its upper limit when the model's losses are too high, but must not
    // end beyond it.
    EXPECT_LE(sr.refl, TUBE_MAX_REFL);
    EXPECT_LE(sr.r_fit[0], TUBE_MAX_REFL);
}

TEST(Compute, EscStopsTheFitAndTheComputationGoesOn) {
    temp_dir dir;
    probe pr;
    const std::string prb = dir.file("P0004.PRB");
    ASSERT_EQ(write_probe_file(pr, prb), 0);
    recorder rec;
    // Esc comes early, while the lengths of a source are still being fitted, so the R fit that
    // would follow is never reached.
    rec.abort_after = 3;
    thev_settings set = settings_for(dir);
    set.ext_iter = THEV_FIT_R;
    thev_state st;
    EXPECT_EQ(compute(prb, set, &rec, &st), THEV_OK);
    EXPECT_EQ(st.refl, 1.0) << "the second fit of an aborted source is skipped";
    EXPECT_TRUE(test_support::exists(dir.file("P0004.THS")));
}

TEST(Compute, RefusesWhatItCannotUse) {
    temp_dir dir;
    probe pr;
    // `ncav_item` is the cavity count the file claims, and -1 leaves the true number of lengths.
    // The last case claims 4 with 3 recorded, so reading fails at cavity 4, not at the count
    // check.
    struct c {
        const char* what;
        std::vector<double> lengths;
        int npts;
        int ncav_item;
        int status;
        const char* said;
    } cases[] = {
        {"one cavity", {2.0}, 1024, -1, THEV_ERR_CAVITIES, "Too few cavities: ncav = 1 < 2"},
        {"nine cavities", {1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5}, 1024, -1, THEV_ERR_CAVITIES,
         "Too many cavities: ncav = 9 > 8"},
        {"a cavity promised but missing", {1.2, 1.6, 2.2}, 1024, 4, THEV_ERR_READ,
         "Can't read cavity 4 of "},
    };
    for (const c& k : cases) {
        pr.lengths = k.lengths;
        pr.npts = k.npts;
        const std::string prb = dir.file("P0005.PRB");
        ASSERT_EQ(write_probe_file(pr, prb, k.ncav_item), 0) << k.what;
        // A new recorder for each case, so that a status from an earlier one cannot satisfy the
        // check.
        recorder rec;
        EXPECT_EQ(compute(prb, settings_for(dir), &rec), k.status) << k.what;
        // `back()` on an empty vector is undefined, hence the test for an empty status list before
        // the last status is printed.
        EXPECT_TRUE(rec.said(k.said)) << k.what << ": " << (rec.status.empty() ? "" : rec.status.back());
        // The cases share one file name, so a source file wrongly written by one case would make
        // the later ones fail too.
        EXPECT_FALSE(test_support::exists(dir.file("P0005.THS"))) << k.what;
    }
}

TEST(Compute, BufferSizeComesFromTheFileAndOddSizesAreRefused) {
    temp_dir dir;
    probe pr;
    pr.npts = 8192;  // 4097 bins: more than the fixed tables of old
    pr.rate = 48000;
    pr.reps = 2;
    pr.lengths = {2.2, 2.9, 4.0};
    const std::string prb = dir.file("P0006.PRB");
    ASSERT_EQ(write_probe_file(pr, prb), 0);
    recorder rec;
    thev_settings set = settings_for(dir);
    set.write_txt = 0;
    thev_state st;
    ASSERT_EQ(compute(prb, set, &rec, &st), THEV_OK);
    // `bins` is npts / 2, the index of the last bin. The spectra hold one value more, 4097.
    EXPECT_EQ(st.bins, 4096);
    EXPECT_LT(compare(st, 0).ps_db, 0.5);

    // 1000 points: not an FFT length.
    std::vector<int16_t> stim(1000, 100);
    fill_record(pr, stim);
    // Set after `fill_record`, which works from `pr`, where npts is still 8192. In the other order
    // the call could overwrite the odd size.
    g_cal.npts = 1000;
    g_cal.ncav = 3;
    for (auto& r : g_cal.resp) r.assign(1000, 5);
    const std::string odd = dir.file("P0007.PRB");
    // The file is built one cavity record at a time, from index 0 upwards.
    for (int j = 0; j < 3; ++j) ASSERT_EQ(write_calibration(odd.c_str(), j), 0);
    recorder r2;
    EXPECT_EQ(compute(odd, set, &r2), THEV_ERR_SIZE);
    EXPECT_TRUE(r2.said("npts = 1000 is not a power of two"));
}

TEST(Compute, MissingFileIsAFailureAndCaseIsIgnored) {
    temp_dir dir;
    probe pr;
    pr.lengths = {1.6, 2.9, 4.0};
    ASSERT_EQ(write_probe_file(pr, dir.file("p0008.prb")), 0);
    thev_settings set = settings_for(dir);
    set.write_txt = 0;
    recorder rec;
    EXPECT_EQ(compute(dir.file("P0008.PRB"), set, &rec), THEV_OK)
        << "a lower-case .prb is found";
    // The output takes its stem from the file found on disk, not from the name asked for: p0008,
    // with an upper-case extension.
    EXPECT_TRUE(test_support::exists(dir.file("p0008.THS")));

    recorder r2;
    EXPECT_EQ(compute(dir.file("P0009.PRB"), set, &r2), THEV_ERR_OPEN);
    ASSERT_EQ(r2.messages.size(), 1u);
    EXPECT_EQ(r2.messages[0], "Can't open calibration file | " + dir.file("P0009.PRB"));
}

TEST(Compute, FailedSourceFileWriteIsAFailure) {
    temp_dir dir;
    probe pr;
    pr.lengths = {1.6, 2.9, 4.0};
    ASSERT_EQ(write_probe_file(pr, dir.file("P0010.PRB")), 0);
    // A directory can be neither opened for writing nor replaced by renaming a file over it, so
    // the write fails whatever the user's permissions.
    ASSERT_EQ(mkdir(dir.file("P0010.THS").c_str(), 0755), 0);  // a directory where the file goes
    recorder rec;
    thev_state st;
    EXPECT_EQ(compute(dir.file("P0010.PRB"), settings_for(dir), &rec, &st),
              THEV_ERR_WRITE);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0], "Error writing Thevenin source file | " + dir.file("P0010.THS"));
    // The write error is kept and returned at the end. zcav2.txt belongs to the third and last
    // cavity, so the dumps are complete.
    EXPECT_TRUE(test_support::exists(dir.file("zcav2.txt"))) << "the dumps are still written";
    EXPECT_GT(st.cav_err[0][0], 0) << "and the cavity errors computed";
}

TEST(Pressure, AllZeroStimulusGivesFinitePressures) {
    probe pr;
    std::vector<int16_t> stim(size_t(pr.npts), 0);
    fill_record(pr, stim);
    g_cal.resp[0].assign(size_t(pr.npts), 0);
    // A single nonzero sample has the same magnitude, 1000, in every bin. Its position, 3, changes
    // just the phase.
    g_cal.resp[0][3] = 1000;
    std::vector<cfloat> p;
    ASSERT_EQ(record_pressure(g_cal, 0, 0, &p), THEV_OK);
    ASSERT_EQ(p.size(), size_t(pr.npts / 2 + 1));
    for (const cfloat& v : p) EXPECT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag()));
    // A unit impulse: |P| = 1000 / sweeps * da / (mpsn adsn) * 10^(attn/20) in every bin.
    const double want = 1000.0 / 64 * pr.da / (double(pr.mpsn) * pr.adsn) * 10;
    // The last factor of `want`, 10, is 10^(20/20) for the default attenuation of 20 dB, and 64 is
    // the number of sweeps. The pressures are floats, hence the relative tolerance.
    EXPECT_NEAR(std::abs(cdouble(p[100])), want, 1e-5 * want);
    // The sensitivity is a divisor of the pressure, so zero has to be refused before it is used.
    g_cal.mpsn = 0;
    EXPECT_EQ(record_pressure(g_cal, 0, 0, &p), THEV_ERR_READ) << "no sensitivity, no pressure";
}

TEST(Compute, OneSourceFileUsesTheOneSourceForms) {
    temp_dir dir;
    probe pr;
    pr.nsrc = 1;
    pr.lengths = {1.6, 2.9, 4.0};
    const std::string prb = dir.file("P0011.PRB");
    ASSERT_EQ(write_probe_file(pr, prb), 0);
    recorder rec;
    thev_state st;
    ASSERT_EQ(compute(prb, settings_for(dir), &rec, &st), THEV_OK);
    EXPECT_EQ(st.nsrc, 1);
    EXPECT_FALSE(rec.said("Reading pressures for source 2..."));
    EXPECT_LT(compare(st, 0).ps_db, 0.5);
    bool one_form = false;
    // The two-source panel says "errors =", which this prefix does not match, so a hit proves the
    // one-source form.
    for (const auto& p : rec.panels) one_form |= p.rfind("    error = ", 0) == 0;
    EXPECT_TRUE(one_form);
    EXPECT_FALSE(test_support::exists(dir.file("ths2.txt")));
    // The second source of the file is written as zeros.
    int count = 0;
    // Each buffer holds 512 complex values as pairs of floats. Those of the second source start as
    // ones, so zeros found in them afterwards were put there by the reader.
    std::vector<float> zs1(2 * 512), ps1(2 * 512), px1(2 * 512), zs2(2 * 512, 1), ps2(2 * 512, 1),
        px2(2 * 512, 1);
    count = read_source_file(dir.file("P0011.THS").c_str(), zs1.data(), ps1.data(), px1.data(), zs2.data(),
                             ps2.data(), px2.data(), 512);
    EXPECT_EQ(count, 512);
    // Float 200 is the real part of bin 100. The next check shows that zeros are not simply read
    // everywhere.
    EXPECT_EQ(ps2[200], 0.0f);
    EXPECT_NE(ps1[200], 0.0f);
}
