// DPOAE primaries asked for in forward pressure (FPL) and in intensity (SIL)
// on the simulated ear.
// The probe's Thevenin source comes from its calibration in the simulated
// cavities (the DPOAE source measurement, in-process); a whole headless test
// then asks for 65 dB FPL at the canal's standing-wave null, where the
// pressure at the probe is far below the forward pressure (and 65 dB SIL).
// An independent Python reader takes the .DAT apart and computes the forward
// pressure and intensity of each primary from the truth's drive, Ps, Zs and
// Zl.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "caldata/calibration.h"
#include "caldata/mic_transfer.h"
#include "engine/client.h"
#include "engine/engine.h"
#include "oae/dpoae/calibrate.h"
#include "oae/dpoae/view.h"
#include "oae/load/load_tables.h"
#include "oae/shell/settings.h"
#include "signal/stimulus.h"
#include "sim/sim.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"
#include "tests/caldata/test_util.h"
#include "tests/oae/dp_scripts.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/screen.h"
#include "thevenin/thevenin.h"

namespace {

constexpr double RATE = 32000;
constexpr int32_t NPTS = 2048;
constexpr double ATTEN_DB = 40;   // cavities and ear alike: the load needs the same attenuation

// The canal's surge impedance from the truth's canal (ideal gas), the
// forward pressure Pf = V Ps Zl / (Zs + Zl) (1 + Z0 / Zl) / 2 of each tone
// of the truth's drive, and the probe pressure beside it.
constexpr const char* TRUTH_PY = R"PY(
import sys, numpy as np
def truth(path):
    text = open(path).read()
    keys = dict(l.split(' = ') for l in text.split('\n[')[0].splitlines() if ' = ' in l)
    def rows(name):
        part = text.split('[' + name + ']')[1].split('\n[')[0]
        return [[float(x) for x in l.split()] for l in part.splitlines() if l.strip() and not l.startswith(';')]
    return keys, rows('transfer'), rows('stimulus')
def z0_cgs(keys):
    t = float(keys['canal_temp']) + 273.15
    rho = 101325.0 / (287.05 * t)
    c = np.sqrt(1.4 * 287.05 * t)
    area = np.pi * (float(keys['canal_diam']) / 100) ** 2 / 4
    return rho * c / area / 1e5
def at(tr, f):
    r = min(tr, key=lambda r: abs(r[0] - f))
    return r
def parts(r, s):
    ps = complex(r[5 + 4 * s], r[6 + 4 * s]); zs = complex(r[7 + 4 * s], r[8 + 4 * s]); zl = complex(r[13], r[14])
    return ps, zs, zl
keys, tr, st = truth(sys.argv[2])
z0 = z0_cgs(keys)
if sys.argv[1] == 'null':
    # Where the probe pressure falls furthest below the forward pressure.
    band = [r for r in tr if 2000 <= r[0] <= 6000]
    r = min(band, key=lambda r: abs(2 * complex(r[13], r[14]) / (complex(r[13], r[14]) + z0)))
    print('%.3f' % r[0])
    sys.exit(0)
lines = open(sys.argv[3], errors='replace').read().splitlines()
unit = [l for l in lines if l.startswith(';Level_Unit=')]
ths = [l for l in lines if l.startswith(';THS_File=')]
data = [[float(x) for x in l.split()] for l in lines if l.strip() and not l.startswith(';')]
v = data[0]
f2, f1 = v[0], v[1]
fpl_col = {f1: v[-6], f2: v[-5]}
sil_col = {f1: v[-4], f2: v[-3]}
measured = {f1: v[3], f2: v[2]}
out = [unit[0][12:] if unit else '-', ths[0][10:].split('/')[-1] if ths else '-']
for f in (f1, f2):
    tone = [t for t in st if abs(t[1] - f) < 0.01]
    s = int(tone[0][0]) - 1
    volts = complex(tone[0][2], tone[0][3])
    ps, zs, zl = parts(at(tr, f), s)
    p = volts * ps * zl / (zs + zl)
    pf = p * (1 + z0 / zl) / 2
    db = lambda x: 20 * np.log10(abs(x) / np.sqrt(2) / 2e-5)
    # Intensity: half |p|^2 Re(1/Z) over the canal's area (Z in Pa s/m^3).
    area = np.pi * (float(keys['canal_diam']) / 100) ** 2 / 4
    intensity = 0.5 * abs(p) ** 2 * (1 / (zl * 1e5)).real / area
    out += ['%.3f' % db(pf), '%.3f' % db(p), '%.3f' % (10 * np.log10(intensity / 1e-12)),
            '%.3f' % fpl_col[f], '%.3f' % sil_col[f], '%.3f' % measured[f]]
print(' '.join(out))
)PY";

struct LoadFpl : ::testing::Test {
    test_support::temp_dir dir;
    engine_sensitivities sens;
    std::vector<int16_t> loaded, sent;

    void SetUp() override {
        static const int registered = io_register_backend(io_sim_backend());
        ASSERT_TRUE(registered == 0 || registered == 3) << registered;
        sim_set("latency", "0");
        ASSERT_EQ(sim_set("truth", dir.file("truth.txt").c_str()), 0);
        ASSERT_EQ(sim_set("mic_sens", "5"), 0);
        ASSERT_EQ(sim_set("noise_mic", "off"), 0);
        ASSERT_EQ(sim_set("noise_body", "off"), 0);
        g_mic = mic_transfer{};
        ASSERT_EQ(engine_setup(ENGINE_OAE), DSP_OK);
        // The "~lsw" calibration stimulus as the DPOAE calibration loads it.
        stimulus_settings ss;
        ss.rate = RATE;
        ss.length = NPTS;
        loaded.assign(NPTS, 0);
        ASSERT_EQ(make_builtin_stimulus("~lsw", std::span<int16_t>(loaded), ss), NPTS);
    }
    void TearDown() override {
        dsp_run(1);
        sim_set("truth", "none");
        sim_set("noise_mic", "-20");
        sim_set("noise_body", "10");
    }
    // Both sources measured on `device` at ATTEN_DB into g_cal.
    void measure(const char* device) {
        ASSERT_EQ(engine_init_device(device, &sens), DSP_OK);
        source_run r;
        r.npts = NPTS;
        r.rate = RATE;
        r.sweeps = 16;
        r.sets = 2;
        r.skip = 2;
        r.adsn = sens.ad_counts_per_volt[0];
        r.mpsn = 5;
        both_run b;
        b.run = r;
        b.loaded = loaded;
        b.stimulus_name = "~lsw";
        b.atten_db = ATTEN_DB;
        b.dasn[0] = b.dasn[1] = sens.da_counts_per_volt;
        double agreement[2] = {0, 0};
        ASSERT_EQ(measure_both_sources(b, agreement), 1);
        ASSERT_EQ(b.atten_db, ATTEN_DB) << device << " clipped";
    }
    // The probe calibration: five simulated cavities, then "P0001.THS".
    void make_source_file() {
        const std::string prb = dir.file("P0001.PRB");
        for (int c = 1; c <= 5; ++c) {
            ASSERT_EQ(sim_set("cavity", std::to_string(c).c_str()), 0);
            ASSERT_NO_FATAL_FAILURE(measure("Simulated cavities"));
            g_cal.ncav = 5;
            ASSERT_EQ(write_calibration(prb.c_str(), c - 1), 0);
        }
        thev_settings set;   // the cavities' tube: 0.8 cm at 25 C, as [PROBE] has by default
        set.dump_dir = dir.path;
        thev_ui ui;
        ASSERT_EQ(compute_thevenin_source(prb.c_str(), set, ui), THEV_OK);
        ASSERT_TRUE(test_support::exists(dir.file("P0001.THS")));
    }
    std::string python(const std::string& args) {
        dir.file("truth_fpl.py", TRUTH_PY);
        return test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON + " truth_fpl.py " + args);
    }
};

TEST_F(LoadFpl, PrimariesAskedInFplOrSilGiveThatLevelAtTheStandingWaveNull) {
    if (!caltest::have_scipy()) GTEST_SKIP() << "numpy/scipy missing";
    ASSERT_NO_FATAL_FAILURE(make_source_file());

    // The canal's null, from a run in the simulated ear.
    ASSERT_NO_FATAL_FAILURE(measure("Simulated ear"));
    dsp_run(1);
    ASSERT_EQ(std::rename(dir.file("truth.txt").c_str(), dir.file("ear_truth.txt").c_str()), 0);
    const std::string fnull = python("null ear_truth.txt");
    ASSERT_FALSE(fnull.empty());
    const double f2 = std::round(std::stod(fnull) / 15.625) * 15.625;
    const double f1 = std::round(f2 / 1.22 / 15.625) * 15.625;
    EXPECT_GT(f2, 2500);
    EXPECT_LT(f2, 5000);

    // The whole test, both primaries at 65 dB FPL, then at 65 dB SIL.
    char list[400];
    std::snprintf(list, sizeof list,
                  ";Datafmt=High Order\n;Items=1\n;Repeat=1\n"
                  "    F2      F1      L2      L1       T   Noise     SNR\n"
                  "%.3f %.3f   65.00   65.00    1.00  -99.00   99.00\n",
                  f2, f1);
    dir.file("one.lst", list);
    dir.file("sim.ini", "truth = truth.txt\nnoise_mic = off\nnoise_body = off\n");
    for (const int sil : {0, 1}) {
        const std::string unit_name = sil ? "SIL" : "FPL";
        SCOPED_TRACE(unit_name);
        test_support::run_command("cd '" + dir.path + "' && rm -f *.DAT *.CAL *.THL");
        dir.file("sobu.ini", "[DPOAE]\nlist=one.lst\nsweeps=16\natten=40\nLevel_Unit=" + unit_name +
                                 "\nthsf=P0001.THS\n[PROBE]\ndiacav=0.75\ntemp=35\n");
        // SIL: the canal's nearly reactive load at low frequencies would need
        // more than 20 dB more drive there; the box says so once.
        std::string script = dp_scripts::SAVED_RUN;
        if (sil) {
            const std::string accept = "expect \"Accept the Calibration ?\" 120000\nkey y\n";
            script.insert(script.find(accept) + accept.size(),
                          "expect \"SIL correction bounded, not at the asked level:\" 60000\n"
                          "expect \"source 1: \"\nkey Enter\n");
        }
        const auto r = test_support::run_asobu(dir, script + "snap fpl.png\n");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string dat =
            test_support::run_command("cd '" + dir.path + "' && ls *.DAT 2>/dev/null | head -1 | tr -d '\\n'");
        ASSERT_FALSE(dat.empty()) << "no result saved\n" << r.output;

        // unit, source file, then per primary (F1, F2): the truth's FPL, SPL
        // at the probe and SIL, the .DAT's FPL and SIL columns, the level
        // measured there.
        const std::string out = python("check truth.txt " + dat);
        std::istringstream in(out);
        std::string unit, ths;
        double v[2][6] = {};
        in >> unit >> ths;
        for (auto& p : v)
            for (double& x : p) in >> x;
        ASSERT_FALSE(in.fail()) << out;
        EXPECT_EQ(unit, unit_name);
        EXPECT_EQ(ths, sil ? "-" : "P0001.THS");  // the source file is named for FPL only
        const char* name[2] = {"F1", "F2"};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(name[i]);
            EXPECT_NEAR(v[i][sil ? 2 : 0], 65, 2) << "the asked level in the canal";
            EXPECT_NEAR(v[i][3], v[i][0], 2) << "the result file's FPL against the truth";
            EXPECT_NEAR(v[i][4], v[i][2], 2) << "the result file's SIL against the truth";
        }
        // At the null an SPL calibration would be off by several times the
        // tolerance: the simulated canal's null is 8.8 dB deep at the probe.
        EXPECT_LT(v[1][1] - v[1][0], -8) << "probe pressure against forward pressure at F2";

        // The viewer restores the load of the result's calibration: its
        // tables give the FPL and SIL columns again from the measured levels.
        free_load_tables();
        g_probe.diacav = 0.75f;  // as the run's [PROBE]: SILf is recomputed for the working tube
        test_support::fresh_screen();
        ASSERT_EQ(open_dpoae_result(dir.file(dat).c_str(), false), 0);
        ASSERT_FALSE(g_load_tables.fpl.empty());
        const double freqs[4] = {f1, f2, 0, 0}, levels[4] = {v[0][5], v[1][5], 0, 0};
        float fpl[4], sil_db[4], rfl[4];
        load_levels(freqs, levels, fpl, sil_db, rfl);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(fpl[i], v[i][3], 0.02) << name[i];
            EXPECT_NEAR(sil_db[i], v[i][4], 0.02) << name[i];
        }
        free_load_tables();
    }
}

// Zl of both tokens of a THL file against the truth's Zl over 0.3 .. 8 kHz,
// away from its resonances: bins where |Zl| is 10 dB below its median (the
// load pressure is small there) or 15 dB above it (the half-wave peak, where
// Pl nears Ps).  Prints the worst dB and degrees and the bins compared.
constexpr const char* THL_PY = R"PY(
import sys, numpy as np, scipy.io as sio
d = sio.loadmat(sys.argv[1]); g = lambda k: d[k].flatten()
rate = float(g('rate')[0]); df = float(g('df')[0])
text = open(sys.argv[2]).read().split('[transfer]')[1].split('\n[')[0]
rows = [[float(x) for x in l.split()] for l in text.splitlines() if l.strip() and not l.startswith(';')]
rows = [r for r in rows if 300 <= r[0] <= 8000]
zt = {r[0]: complex(r[13], r[14]) for r in rows}
med = np.median([20 * np.log10(abs(z)) for z in zt.values()])
out = []
for name in ('zl1', 'zl2'):
    zl = g(name)
    wdb = wdeg = 0; used = 0
    for f, want in zt.items():
        k = f / df
        if abs(k - round(k)) > 1e-6: continue
        lv = 20 * np.log10(abs(want))
        if lv < med - 10 or lv > med + 15: continue
        got = zl[int(round(k))]
        wdb = max(wdb, abs(20 * np.log10(abs(got) / abs(want))))
        wdeg = max(wdeg, abs(np.angle(got / want, deg=True)))
        used += 1
    out += ['%.3f' % wdb, '%.3f' % wdeg, str(used)]
print(' '.join(out))
)PY";

TEST_F(LoadFpl, CreateLoadFileWritesTheEarsLoadAndRefusesAnotherBufferSize) {
    if (!caltest::have_scipy()) GTEST_SKIP() << "numpy/scipy missing";
    ASSERT_NO_FATAL_FAILURE(make_source_file());
    // The in-ear recording, and a copy of it cut to 1024 points: same rate,
    // bins twice as wide.
    ASSERT_NO_FATAL_FAILURE(measure("Simulated ear"));
    dsp_run(1);
    ASSERT_EQ(write_calibration(dir.file("EAR.CAL").c_str(), 0), 0);
    ASSERT_EQ(std::rename(dir.file("truth.txt").c_str(), dir.file("ear_truth.txt").c_str()), 0);
    test_support::temp_dir other;
    g_cal.npts = NPTS / 2;
    for (auto* v : {&g_cal.resp[0], &g_cal.resp[1]}) v->resize(NPTS / 2);
    g_cal.stim.resize(NPTS / 2);
    ASSERT_EQ(write_calibration(other.file("SHORT.CAL").c_str(), 0), 0);
    test_support::run_command("cp '" + dir.file("P0001.THS") + "' '" + other.path + "/'");

    // The ear's tube for the surge estimate: the canal's 0.75 cm at 35 C.
    const std::string ini = "[PROBE]\ndiacav=0.75\ntemp=35\n";
    const std::string script =
        "expect \"File\"\n"
        "key F\n"
        "key L\n"
        "expect \"Select CAL file and press enter.\"\n"
        "expect \"Or press escape to cancel.\"\n"
        "key Enter\n"
        "expect \"Select THS file and press enter.\"\n"
        "key Enter\n";
    dir.file("sobu.ini", ini);
    const auto r = test_support::run_asobu(dir, script + "expect \"surge impedance =\" 60000\n"
                                                         "expect \"Wrote Thevenin load\"\n"
                                                         "expect \"SPL+FPL:\"\n"
                                                         "snap load.png\n");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(test_support::exists(dir.file("EAR.THL")));
    dir.file("thl.py", THL_PY);
    const std::string got = test_support::run_command("cd '" + dir.path + "' && " + caltest::PYTHON +
                                                      " thl.py EAR.THL ear_truth.txt");
    std::istringstream in(got);
    double wdb[2], wdeg[2];
    int used[2];
    in >> wdb[0] >> wdeg[0] >> used[0] >> wdb[1] >> wdeg[1] >> used[1];
    ASSERT_FALSE(in.fail()) << got;
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_GT(used[t], 150);
        EXPECT_LT(wdb[t], 1.0) << "|Zl| dB";
        EXPECT_LT(wdeg[t], 6.0) << "Zl degrees";
    }

    // Another buffer size: the mismatch box, nothing written.
    other.file("sobu.ini", ini);
    const auto m = test_support::run_asobu(other, script + "expect \"Error THS & CAL mismatch:\" 60000\n"
                                                           "expect \"npts = 2048 1024\"\n"
                                                           "key Enter\n");
    ASSERT_EQ(m.status, 0) << m.output;
    EXPECT_FALSE(test_support::exists(other.file("SHORT.THL")));
}

}  // namespace
