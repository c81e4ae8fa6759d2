// The settings reader, the settings-file search and the counters file.
#include "oae/shell/settings.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

using test_support::read_file;
using test_support::temp_dir;

// One row of the table: a text to be read as a settings file and a check to run after it. The
// check takes no arguments and looks at the global settings, so it has to run before the next row
// resets them.
struct settings_case {
    const char* what;
    std::string text;
    std::function<void()> check;
};

// Lines with control bytes, bytes above 127 and NUL characters.
std::string binary_lines() {
    // The NUL bytes go in by push_back, since appending a literal stops at its first NUL. The
    // frequency value has a NUL before its digits and the level value has no digits at all, so
    // both settings should keep their defaults. The plain duration line at the end shows that
    // reading goes on after such lines.
    std::string s = "[TONE]\n\x01\xff\xfe=\x80\nfrequency=";
    s.push_back('\0');
    s += "5000\nlevel=\xff";
    s.push_back('\0');
    s += "\x01\nduration=3\n";
    return s;
}

class SettingsFile : public ::testing::Test {
protected:
    // The settings and counters are globals shared by all tests of the process. The counters are
    // zeroed separately, because a file can raise them but not lower them, and a value left over
    // would hide a smaller Count.
    void SetUp() override {
        set_default_settings();
        g_counters = {};
    }
    temp_dir dir;
};

TEST_F(SettingsFile, Defaults) {
    EXPECT_FLOAT_EQ(g_system.mp_sensitivity, 5);
    EXPECT_FLOAT_EQ(g_system.ad_sensitivity, 0);
    EXPECT_FLOAT_EQ(g_system.ls2_sensitivity, 5);
    EXPECT_STREQ(g_system.dsp_code, "");
    EXPECT_STREQ(g_print.port, "screen.ps");
    EXPECT_EQ(g_print.type, PRINT_COLOR_POSTSCRIPT);
    EXPECT_EQ(g_print.orientation, PRINT_PORTRAIT);
    EXPECT_STREQ(g_print.label, "Varnholt");
    EXPECT_EQ(g_teoae.rate, 32000);
    EXPECT_EQ(g_teoae.sets, 128);
    // The index and the name it selects are checked together, here and for the abscissa, so a
    // reordered list of names is noticed even when the index stays the same.
    EXPECT_EQ(g_teoae.mode.index, 3);
    EXPECT_STREQ(g_teoae.mode.names[g_teoae.mode.index], "+1 +1 +1 -3");
    EXPECT_STREQ(g_teoae.stimulus, "~ssw");
    EXPECT_EQ(g_teoae.adjust, 'M');
    EXPECT_FLOAT_EQ(g_teoae.f2, 5656.9f);
    EXPECT_EQ(g_dpoae.size, 2048);
    EXPECT_EQ(g_dpoae.sweeps, 32);
    EXPECT_STREQ(g_dpoae.list, "param.lst");
    EXPECT_STREQ(g_dpoae.abscissa.names[g_dpoae.abscissa.index], "F2 frequency");
    EXPECT_EQ(g_dpoae.hpf_type.index, 1);
    EXPECT_EQ(g_dpoae.seed, 68131);
    EXPECT_EQ(g_dpoae.min_lev_ord, -40);
    EXPECT_STREQ(g_dpoae.calibrate, "~lsw");
    EXPECT_EQ(g_probe.fft_ref, 1);
    EXPECT_FLOAT_EQ(g_probe.diacav, 0.8f);
    EXPECT_EQ(g_probe.iterate.index, 1);
    EXPECT_EQ(g_probe.crosstalk.index, 1);
    EXPECT_FLOAT_EQ(g_probe.minres, -1000);
    EXPECT_EQ(g_tone.size, 2048);
    EXPECT_FLOAT_EQ(g_tone.level, 65);
}

// Each row starts from the defaults, so a check that expects a default value says that the line
// was ignored. Some rows give the same key twice to show what a refused second value does to an
// accepted first one.
TEST_F(SettingsFile, TableOfCases) {
    const settings_case cases[] = {
        {"a key before any section is ignored",
         "rate=44100\n[TEOAE]\n",
         [] { EXPECT_EQ(g_teoae.rate, 32000); EXPECT_EQ(g_dpoae.rate, 32000); }},
        {"headers match case-insensitively by prefix",
         "[dpoae] more text here\nrate=44100\n",
         [] { EXPECT_EQ(g_dpoae.rate, 44100); EXPECT_EQ(g_teoae.rate, 32000); }},
        {"keys match by prefix, case-insensitively, with = or :",
         "[TEOAE]\nRATEXYZ = 48000\nSweeps: 16\n  sets\t=\t64 \r\n",
         [] { EXPECT_EQ(g_teoae.rate, 48000); EXPECT_EQ(g_teoae.sweeps, 16);
              // Blanks before the key, tabs around the separator and the blank and carriage return
              // at the end are all dropped, which leaves 64.
              EXPECT_EQ(g_teoae.sets, 64); }},
        {"values failing a check keep the setting",
         "[TEOAE]\nsweeps=0\nrate=50\nmode=7\nsize=-4\nTrefresh=600\n",
         [] { EXPECT_EQ(g_teoae.sweeps, 8); EXPECT_EQ(g_teoae.rate, 32000);
              // A mode of 7 lies above the last index, 5, and is refused, not clamped, so the
              // default 3 stays. The size of -4 likewise leaves 512.
              EXPECT_EQ(g_teoae.mode.index, 3); EXPECT_EQ(g_teoae.size, 512);
              // The upper limit itself is refused: 600 leaves the default 0, while the next row's
              // 599.5 is taken.
              EXPECT_FLOAT_EQ(g_teoae.trefresh, 0); }},
        {"values at the edge of a check are taken",
         "[TEOAE]\nrate=100\nmode=0\nchk_atten=0\nTrefresh=599.5\n",
         [] { EXPECT_EQ(g_teoae.rate, 100); EXPECT_EQ(g_teoae.mode.index, 0);
              // Zero is a valid mode and a valid chk_atten, unlike sweeps, where the row above has
              // it refused.
              EXPECT_FLOAT_EQ(g_teoae.chk_atten, 0); EXPECT_FLOAT_EQ(g_teoae.trefresh, 599.5f); }},
        {"integers take the truncated value; a short must fit",
         "[DPOAE]\nsweeps=12.9\nsize=40000\nseed=-7.5\n",
         [] { EXPECT_EQ(g_dpoae.sweeps, 12); EXPECT_EQ(g_dpoae.size, 2048);
              // Truncation goes toward zero, so -7.5 becomes -7 and not -8. The size of 40000 is
              // above 32767, the largest 16-bit short, and is refused instead of wrapping to a
              // negative number.
              EXPECT_EQ(g_dpoae.seed, -7); }},
        {"ramp changes the ramp only, rounded to samples",
         "[DPOAE]\nramp=20\n[TONE]\nramp=0.1\n",
         [] { EXPECT_FLOAT_EQ(g_dpoae.ramp, 20); EXPECT_EQ(g_dpoae.rate, 32000);
              // The rate and the size are inputs to the rounding of the ramp and must come out
              // unchanged.
              EXPECT_EQ(g_dpoae.size, 2048);
              // At 32000 samples per second 0.1 ms is 3.2 samples. The ramp is raised to the
              // minimum of 16 samples, and 16 * 1000 / 32000 is 0.5 ms.
              EXPECT_FLOAT_EQ(g_tone.ramp, 0.5f); }},
        {"DPOAE ramp is clamped to the buffer size",
         "[DPOAE]\nsize=256\nramp=100\n",
         [] { EXPECT_FLOAT_EQ(g_dpoae.ramp, 8); }},
        {"nnsb range, HPF_type clamped, Octave range, NIC",
         "[DPOAE]\nnnsb=9\nHPF_type=5\nOctave=3\nNIC=4\n",
         [] { EXPECT_EQ(g_dpoae.nnsb, 0); EXPECT_EQ(g_dpoae.hpf_type.index, 2);
              // Numbers out of range are treated in two ways: nnsb=9 and Octave=3 are ignored and
              // leave 0, while HPF_type=5 is pulled down to its highest index, 2.
              EXPECT_EQ(g_dpoae.dp_octave.index, 0); EXPECT_EQ(g_dpoae.nic, 2); }},
        {"nnsb at the edge, negative HPF_type clamped to 0, Octave 2",
         "[DPOAE]\nnnsb=-8\nHPF_type=-3\nOctave=2\nNIC=1\n",
         [] { EXPECT_EQ(g_dpoae.nnsb, -8); EXPECT_EQ(g_dpoae.hpf_type.index, 0);
              // The limit -8 itself is accepted. HPF_type=-3 becomes 0 and not the default 1,
              // which shows that it is clamped at the low end as well.
              EXPECT_EQ(g_dpoae.dp_octave.index, 2); EXPECT_EQ(g_dpoae.nic, 1); }},
        {"Level_Unit: lower-case sil is SPL",
         "[DPOAE]\nLevel_Unit=V\nLevel_Unit=sil\n",
         [] { EXPECT_EQ(g_dpoae.level_unit.index, LEVEL_SPL); }},
        {"Level_Unit: SI in capitals is SIL",
         "[DPOAE]\nLevel_Unit=SIL\n",
         [] { EXPECT_EQ(g_dpoae.level_unit.index, LEVEL_SIL); }},
        {"Level_Unit: SL is SL",
         "[DPOAE]\nLevel_Unit=SL\n",
         [] { EXPECT_EQ(g_dpoae.level_unit.index, LEVEL_SL); }},
        {"Level_Unit: first letter f is FPL",
         "[DPOAE]\nLevel_Unit=fpl\n",
         [] { EXPECT_EQ(g_dpoae.level_unit.index, LEVEL_FPL); }},
        {"choices by name prefix; no match keeps the choice",
         "[DPOAE]\nabscissa=fd frequency\nDP_freq=2*F2-F1\nsignal=DPnr2\nsignal=XYZ\n",
         [] { EXPECT_EQ(g_dpoae.abscissa.index, 2); EXPECT_EQ(g_dpoae.dp_freq.index, 3);
              // The second signal line matches no name, so the index 2 from DPnr2 stands.
              EXPECT_EQ(g_dpoae.signal_mode.index, 2); }},
        {"first-letter choices and yes/no keys",
         "[DPOAE]\nDataFmt=extended\nSaveBin=yes\nSpecFreqRange=Auto\n"
         "CalibratePhase=no\nContAv=Yes\nContAv=maybe\n",
         [] { EXPECT_EQ(g_dpoae.data_format.index, 2); EXPECT_EQ(g_dpoae.save_binary.index, 1);
              // The first letter is enough here: "extended" gives 2 and "Auto" gives 1.
              EXPECT_EQ(g_dpoae.spec_freq_range.index, 1);
              // "maybe" is neither yes nor no for this key, so the 1 set by the line before it
              // stays. Iterate in the PROBE section does take it.
              EXPECT_EQ(g_dpoae.calibrate_phase, 0); EXPECT_EQ(g_dpoae.cont_av, 1); }},
        {"FFTref takes capital S or L only in DPOAE, any case in PROBE",
         "[DPOAE]\nFFTref=L\n[TEOAE]\nFFTref=long\n[PROBE]\nFFTref=spl\n",
         [] { EXPECT_EQ(g_dpoae.fft_ref, 1); EXPECT_EQ(g_teoae.fft_ref, 0);
              // PROBE starts with 1, so the 0 shows that the lower-case "spl" was accepted there.
              EXPECT_EQ(g_probe.fft_ref, 0); }},
        {"FFTmin and MinLevOrd are the same setting",
         "[DPOAE]\nFFTmin=-20\nMaxLevOrd=60\n",
         [] { EXPECT_EQ(g_dpoae.min_lev_ord, -20); EXPECT_EQ(g_dpoae.max_lev_ord, 60); }},
        {"calibrate is not taken for CalibratePhase",
         "[DPOAE]\ncalibrate=mystim\nCalibratePhase=No\n",
         [] { EXPECT_STREQ(g_dpoae.calibrate, "mystim"); EXPECT_EQ(g_dpoae.calibrate_phase, 0); }},
        {"text values keep spaces, are cut to their length",
         "[TEOAE]\nstimulus= my stim file \nCheckfit=0123456789012345678901234567890123456789ABCDEF\n",
         [] { EXPECT_STREQ(g_teoae.stimulus, "my stim file");
              // The blanks around the stimulus go and those inside it stay. Of the 46 characters
              // given for Checkfit the first 41 are kept, up to the "A".
              EXPECT_STREQ(g_teoae.checkfit, "0123456789012345678901234567890123456789A"); }},
        {"TONE HPF1 leaves the DPOAE one",
         "[TONE]\nHPF1=300\n",
         [] { EXPECT_FLOAT_EQ(g_tone.hpf1, 300); EXPECT_FLOAT_EQ(g_dpoae.hpf1, 0); }},
        {"PRINTER: Type whole names only; Port ends at ':'",
         "[PRINTER]\nType=Color PostScript\nPort=lpt1:\nOrient=landscape\nLabel=Lab 3\n",
         [] { EXPECT_EQ(g_print.type, PRINT_COLOR_POSTSCRIPT); EXPECT_STREQ(g_print.port, "lpt1");
              EXPECT_EQ(g_print.orientation, PRINT_LANDSCAPE); EXPECT_STREQ(g_print.label, "Lab 3"); }},
        {"PRINTER: PCL, empty port kept",
         "[PRINTER]\ntype=pcl\nPort=\nOrient=sideways\n",
         [] { EXPECT_EQ(g_print.type, PRINT_PCL); EXPECT_STREQ(g_print.port, "screen.ps");
              // An orientation that matches no name leaves portrait, just as the empty port leaves
              // the default file name.
              EXPECT_EQ(g_print.orientation, PRINT_PORTRAIT); }},
        {"SYSTEM: DSP_code before DSP; sensitivities must be positive",
         "[SYSTEM]\nDSP_code=Card 2\nDSP=9\nMP_sensitivity=-1\nAD_sensitivity=1e6\nAD_chnoff=2\nRefresh=2.5\n",
         [] { EXPECT_STREQ(g_system.dsp_code, "Card 2"); EXPECT_FLOAT_EQ(g_system.mp_sensitivity, 5);
              // "DSP_code" begins with "DSP", so with matching by prefix the longer name has to be
              // tried first; otherwise its line would be taken for the shorter key. The later
              // DSP=9 must not replace "Card 2".
              EXPECT_FLOAT_EQ(g_system.ad_sensitivity, 1e6f); EXPECT_EQ(g_system.ad_chnoff, 2);
              EXPECT_FLOAT_EQ(g_system.refresh, 2.5f); }},
        {"counters are raised, never lowered",
         "[DPOAE]\nCount=7\nCount=5\n[TEOAE]\nCount=3\n[PROBE]\nCount=-2\n",
         [] { EXPECT_EQ(g_counters.dpoae, 7); EXPECT_EQ(g_counters.teoae, 3);
              // The counters start at 0 for this row, so the -2 has nothing to raise. The third
              // counter is given by none of these sections and stays 0.
              EXPECT_EQ(g_counters.probe, 0); EXPECT_EQ(g_counters.third, 0); }},
        {"TEOAE Target: volts, pascals, dB; non-positive ignored",
         "[SYSTEM]\nMP_sensitivity=0.05\n[TEOAE]\nTarget=1.5Pas\n",
         [] { EXPECT_NEAR(g_teoae.target, 0.075, 1e-6); }},
        {"TEOAE Target in dB SPL",
         "[TEOAE]\nTarget=80 dB SPL\nTarget=-3V\n",
         [] { EXPECT_NEAR(g_teoae.target, 0.2 * 5, 1e-5); }},
        {"PROBE letters and ignored keys",
         "[PROBE]\nrate=100\nExt_Iter=r\nIterate=maybe\nCrosstalk=no\ndec_len=Y\nNcav=0\nNsrc=3\n",
         [] { EXPECT_EQ(g_probe.ext_iter.index, 2); EXPECT_EQ(g_probe.iterate.index, 2);
              // Here "maybe" is a choice of its own, index 2, reached by its first letter; the
              // default is 1.
              EXPECT_EQ(g_probe.crosstalk.index, 0); EXPECT_EQ(g_probe.dec_len.index, 1);
              // Zero cavities are refused and the default 5 stays.
              EXPECT_EQ(g_probe.ncav, 5); EXPECT_EQ(g_probe.nsrc, 3);
              // The rate line stands in the PROBE section and must not reach the rates of the
              // other sections.
              EXPECT_EQ(g_dpoae.rate, 32000); EXPECT_EQ(g_teoae.rate, 32000); }},
        {"TEOAE Adjust by first letter",
         "[TEOAE]\nAdjust=auto\nAdjust=x\n",
         [] { EXPECT_EQ(g_teoae.adjust, 'A'); }},
        {"an unknown section is skipped",
         "[TEOAE]\nsets=10\n[OTHER]\nsets=20\n[TEOAE]\nsweeps=4\n",
         [] { EXPECT_EQ(g_teoae.sets, 10); EXPECT_EQ(g_teoae.sweeps, 4); }},
        {"comments, empty lines and junk are skipped",
         "[TONE]\n; frequency=4000\n\n===\n::\nfoo bar baz\nfrequency=2000\n",
         [] { EXPECT_FLOAT_EQ(g_tone.frequency, 2000); }},
        {"numbers: junk after digits, no digits, inf and nan forms",
         "[TONE]\nlevel=70dB\nduration=abc\nfrequency=inf\nsize=nan\nrate=1e400\n",
         [] { EXPECT_FLOAT_EQ(g_tone.level, 70); EXPECT_FLOAT_EQ(g_tone.duration, 1);
              // Infinity and "nan" are words that the C number functions accept, so they have to
              // be refused explicitly. Both leave the defaults, 1000 and 2048.
              EXPECT_FLOAT_EQ(g_tone.frequency, 1000); EXPECT_EQ(g_tone.size, 2048);
              // 1e400 is beyond the range of a double and overflows. It is refused like the
              // infinity above.
              EXPECT_EQ(g_tone.rate, 32000); }},
        {"a value with no separator is empty",
         "[TEOAE]\nstimulus\n",
         [] { EXPECT_STREQ(g_teoae.stimulus, ""); }},
        {"binary bytes and NUL in lines",
         binary_lines(),
         [] { EXPECT_FLOAT_EQ(g_tone.frequency, 1000); EXPECT_FLOAT_EQ(g_tone.level, 65);
              EXPECT_FLOAT_EQ(g_tone.duration, 3); }},
        {"an overlong line is cut; its rest is not read as a line",
         "[TONE]\nlevel=80" + std::string(500, ' ') + "\nfrequency=" + std::string(1000, 'x') +
             "frequency=3000\nduration=2\n",
         [] { EXPECT_FLOAT_EQ(g_tone.level, 80); EXPECT_FLOAT_EQ(g_tone.frequency, 1000);
              // The tail of the long line holds "frequency=3000", which would set 3000 if the rest
              // were taken for a new line. The duration shows that reading starts again after the
              // next line end.
              EXPECT_FLOAT_EQ(g_tone.duration, 2); }},
        {"an overlong key is cut at 78 characters, its value still read",
         "[TONE]\nlevel" + std::string(200, 'z') + "=90\n",
         [] { EXPECT_FLOAT_EQ(g_tone.level, 90); }},
        {"no sections: nothing is read",
         "rate=1000\nsize=128\nlevel=20\n",
         [] { EXPECT_EQ(g_tone.rate, 32000); EXPECT_EQ(g_dpoae.size, 2048);
              EXPECT_FLOAT_EQ(g_tone.level, 65); }},
        {"last line without a newline is read",
         "[TONE]\nlevel=77",
         [] { EXPECT_FLOAT_EQ(g_tone.level, 77); }},
    };
    // The same file name is written again for each row, and the trace names the row in any failure
    // message.
    for (const settings_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_default_settings();
        g_counters = {};
        std::string path = dir.file("sobu.ini", c.text);
        // Even rows full of junk expect success: a bad line is skipped and does not make the read
        // fail.
        EXPECT_EQ(read_settings_file(path.c_str()), SETTINGS_OK);
        c.check();
    }
}

// The label and the printer type go back to their defaults, but the title is not a default and has
// to survive the reset.
TEST_F(SettingsFile, DefaultsKeepThePrintTitle) {
    set_print_title("SOBU");
    set_page_label("Other");
    set_print_type(PRINT_PCL);
    set_default_settings();
    EXPECT_STREQ(g_print.title, "SOBU");
    EXPECT_STREQ(g_print.label, "Varnholt");
    EXPECT_EQ(g_print.type, PRINT_COLOR_POSTSCRIPT);
}

// Files of random lines, from real keys and values mixed with random bytes:
// every setting that was accepted still satisfies its check, and every text
// stays terminated inside its buffer.
TEST_F(SettingsFile, RandomFilesKeepEveryCheck) {
    // The words are joined without anything between them, so "rate", "=" and "1e9" in a row make a
    // usable line, while other orders make broken keys, headers in the middle of a line or values
    // without a key.
    const char* words[] = {"[SYSTEM]", "[TEOAE]", "[DPOAE]", "[PROBE]", "[TONE]", "[PRINTER]",
                           "rate", "sweeps", "sets", "size", "mode", "nnsb", "Octave", "HPF_type",
                           "ramp", "NIC", "Ncav", "Refresh", "Trefresh", "stimulus", "Port",
                           "Label", "Count", "Level_Unit", "abscissa", "Target", "=", ":", " ",
                           "\t", "-", "1e9", "0", "-3", "99999", "5.5", "nan", "\xff", "\0"};
    // The fixed seed gives the same 200 files on each run, so a file number in a failure message
    // can be found again. The numbers are taken with % because the results of the standard
    // distributions may differ between libraries.
    std::mt19937 rng(20261215);
    for (int file = 0; file < 200; ++file) {
        std::string text;
        int lines = 1 + static_cast<int>(rng() % 40);
        for (int l = 0; l < lines; ++l) {
            int parts = 1 + static_cast<int>(rng() % 6);
            for (int k = 0; k < parts; ++k) {
                // About one part in four is a random byte, which can also be a NUL or a line end
                // that splits the line.
                if (rng() % 4 == 0) text.push_back(static_cast<char>(rng() % 256));
                else text += words[rng() % std::size(words)];
            }
            // About one line in 50 gets up to 899 extra letters, to reach the handling of lines
            // that are too long.
            if (rng() % 50 == 0) text += std::string(rng() % 900, 'k');
            text.push_back('\n');
        }
        // Each file starts from the defaults, so a broken rule comes from this file alone and not
        // from the ones before it.
        set_default_settings();
        std::string path = dir.file("random.ini", text);
        ASSERT_EQ(read_settings_file(path.c_str()), SETTINGS_OK);
        // The limits from here on are those of the reader's checks. They must hold whatever the
        // file said, because a refused value leaves the earlier valid one.
        EXPECT_GE(g_teoae.rate, 100);
        EXPECT_GT(g_teoae.sweeps, 0);
        EXPECT_GT(g_teoae.size, 0);
        EXPECT_GE(g_teoae.mode.index, 0);
        EXPECT_LE(g_teoae.mode.index, 5);
        EXPECT_GE(g_dpoae.nnsb, -8);
        EXPECT_LE(g_dpoae.nnsb, 8);
        EXPECT_GE(g_dpoae.dp_octave.index, 0);
        EXPECT_LE(g_dpoae.dp_octave.index, 2);
        EXPECT_GE(g_dpoae.hpf_type.index, 0);
        EXPECT_LE(g_dpoae.hpf_type.index, 2);
        EXPECT_TRUE(g_dpoae.nic == 1 || g_dpoae.nic == 2);
        // The ramp must hold between 16 samples and the whole buffer, measured with the final rate
        // and size, even when those lines came after the ramp line. With the defaults this is 0.5
        // to 64 ms. The small margin allows for float rounding.
        EXPECT_GE(g_dpoae.ramp, 16.0f * 1000 / g_dpoae.rate - 1e-4f);
        EXPECT_LE(g_dpoae.ramp, static_cast<float>(g_dpoae.size) * 1000 / g_dpoae.rate + 1e-4f);
        EXPECT_GT(g_probe.ncav, 0);
        EXPECT_GT(g_tone.rate, 0);
        EXPECT_TRUE(std::isfinite(g_tone.ramp));
        // A NaN fails each of these comparisons, so this also catches one that got through. The
        // tone ramp above needs isfinite because it has no range check here.
        EXPECT_TRUE(g_system.refresh == 0 || (g_system.refresh > 0 && g_system.refresh < 600));
        // A length below the buffer size means that the terminating NUL lies inside the buffer.
        EXPECT_LT(strlen(g_teoae.stimulus), sizeof g_teoae.stimulus);
        EXPECT_LT(strlen(g_print.port), sizeof g_print.port);
        // An empty Port value is ignored, so the port keeps a name whatever the file holds.
        EXPECT_GT(strlen(g_print.port), 0u);
        EXPECT_LT(strlen(g_print.label), sizeof g_print.label);
        // Stops at the first bad file, since the failures of later files would bury its number.
        if (HasFailure()) {
            ADD_FAILURE() << "file " << file;
            break;
        }
    }
}

TEST_F(SettingsFile, MissingFileLeavesDefaults) {
    // 99 differs from the default 128, so the check can tell a setting left alone from one that
    // was reset.
    g_teoae.sets = 99;  // "reads over the current values": nothing is reset
    EXPECT_EQ(read_settings_file((dir.path + "/none.ini").c_str()), SETTINGS_OPEN_FAILED);
    EXPECT_EQ(g_teoae.sets, 99);
    EXPECT_EQ(g_dpoae.size, 2048);
}

TEST_F(SettingsFile, ReadsOverCurrentValues) {
    // 40 is not the default 65. The file names just the frequency, so a reader that began by
    // setting defaults would fail the check of the level.
    g_tone.level = 40;
    std::string path = dir.file("a.ini", "[TONE]\nfrequency=500\n");
    ASSERT_EQ(read_settings_file(path.c_str()), SETTINGS_OK);
    EXPECT_FLOAT_EQ(g_tone.level, 40);
    EXPECT_FLOAT_EQ(g_tone.frequency, 500);
}

// The places are filled from the lowest rank to the highest: late PATH entry, early PATH entry,
// program directory, working directory. Each new file has to win over all those already there, so
// the order of the steps must not change.
TEST(SettingsSearch, Order) {
    temp_dir root;
    std::string cwd_dir = root.path + "/cwd", prog = root.path + "/prog";
    std::string p1 = root.path + "/p1", p2 = root.path + "/p2";
    for (const std::string& d : {cwd_dir, prog, p1, p2}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // The working directory belongs to the whole process. It is kept here and restored at the end,
    // so that later tests do not run inside this temporary directory.
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(cwd_dir.c_str()), 0);
    // The list starts with two empty entries, which must not upset the search, and its last entry
    // ends in "/", which must not give a double slash in the path found.
    std::string path_list = "::" + p1 + ":" + p2 + "/";
    std::string found;

    // Nowhere yet.
    EXPECT_EQ(find_settings_file("sobu.ini", prog, path_list.c_str(), &found), SETTINGS_NOT_FOUND);
    // Later PATH entry ("/" already at its end).
    root.file("p2/sobu.ini", "");
    EXPECT_EQ(find_settings_file("sobu.ini", prog, path_list.c_str(), &found), SETTINGS_OK);
    // The path is compared as text, so "p2//sobu.ini" would fail although it names the same file.
    EXPECT_EQ(found, p2 + "/sobu.ini");
    // An earlier PATH entry wins over a later one.
    root.file("p1/sobu.ini", "");
    EXPECT_EQ(find_settings_file("sobu.ini", prog, path_list.c_str(), &found), SETTINGS_OK);
    EXPECT_EQ(found, p1 + "/sobu.ini");
    // The program's directory wins over PATH.
    root.file("prog/sobu.ini", "");
    EXPECT_EQ(find_settings_file("sobu.ini", prog, path_list.c_str(), &found), SETTINGS_OK);
    EXPECT_EQ(found, prog + "/sobu.ini");
    // The working directory wins over all.
    root.file("cwd/sobu.ini", "");
    EXPECT_EQ(find_settings_file("sobu.ini", prog, path_list.c_str(), &found), SETTINGS_OK);
    // A file in the working directory comes back as the bare name, without a directory in front.
    EXPECT_EQ(found, "sobu.ini");
    // A name with a directory part is only tried as given.
    found.clear();
    // By now sobu.ini exists in all four places, so finding nothing shows that the directory part
    // was not dropped for a search.
    EXPECT_EQ(find_settings_file("sub/sobu.ini", prog, path_list.c_str(), &found),
              SETTINGS_NOT_FOUND);
    // With a directory in the name neither the program directory nor PATH is needed: one is empty
    // here and the other null.
    EXPECT_EQ(find_settings_file(p1 + "/sobu.ini", "", nullptr, &found), SETTINGS_OK);
    EXPECT_EQ(found, p1 + "/sobu.ini");
    // A directory of that name is not a settings file.
    ASSERT_EQ(mkdir((cwd_dir + "/dir.ini").c_str(), 0700), 0);
    // A null PATH is also accepted for a plain name, where the search does go on past the working
    // directory.
    EXPECT_EQ(find_settings_file("dir.ini", prog, nullptr, &found), SETTINGS_NOT_FOUND);
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(SettingsRamp, RoundsToSamples) {
    // The expected value is the whole number of samples turned back into milliseconds: 1.02 ms at
    // 32000 is 32.64 samples, rounded to 33, and 33 * 1000 / 32000 is 1.03125.
    struct { float ms; int32_t rate, size; float want; } cases[] = {
        {0.1f, 32000, 2048, 0.5f},        // below 16 samples: 16
        {10, 32000, 2048, 10},            // 320 samples exactly
        {1.01f, 32000, 2048, 1.0f},       // 32.32 -> 32 samples
        {1.02f, 32000, 2048, 1.03125f},   // 32.64 -> 33 samples
        {100, 32000, 256, 8},             // above the buffer: 256 samples
        {10, 44100, 2048, 441 * 1000.0f / 44100},
    };
    // One sample at these rates lasts more than 0.02 ms, so the tolerance cannot hide a result
    // that is a sample off.
    for (const auto& c : cases)
        EXPECT_NEAR(round_ramp_ms(c.ms, c.rate, c.size), c.want, 1e-5) << c.ms << " " << c.rate;
}

TEST(SettingsTarget, Units) {
    // The result is in volts at the microphone: a pressure is multiplied by mic, in volts per
    // pascal, so 1.5 Pa at 5 gives 7.5. A level in dB is first turned into pascals from 20
    // micropascals: 60 dB is a factor of 1000, or 0.02 Pa. A status of 0 means accepted and 1
    // refused.
    struct { const char* text; float mic; int status; float volts; } cases[] = {
        {"0.5V", 5, 0, 0.5f},
        {"1.5Pas", 5, 0, 7.5f},
        {"1.5 pa", 0.1f, 0, 0.15f},
        {"80 dB SPL", 5, 0, 1.0f},            // 0.2 Pa x 5 V/Pa
        {"60", 1, 0, 0.02f},
        {"-0.5V", 5, 1, 0},
        {"0 Pa", 5, 1, 0},
        {"80 dB ppSPL", 5, 0, 1.0f},          // "pp" is not pascals
        {"80dB peSPL", 5, 0, 1.0f},
        {"300 mV", 5, 0, 0.3f},               // prefixes
        {"20 mPa", 5, 0, 0.1f},
        {"500 uV", 5, 0, 0.0005f},
        {"300 kV", 5, 1, 0},                  // unknown letter refused
        {"80 x", 5, 1, 0},
        {"V", 5, 1, 0},                       // no number
        {"", 5, 1, 0},
    };
    for (const auto& c : cases) {
        // No accepted text gives -1, so the value still being there after a refusal shows that the
        // output was not touched.
        float v = -1;
        EXPECT_EQ(parse_target(c.text, c.mic, &v), c.status) << c.text;
        if (c.status == 0) EXPECT_NEAR(v, c.volts, 1e-5) << c.text;
        else EXPECT_EQ(v, -1) << c.text;
    }
}

TEST(Counters, FileFormat) {
    temp_dir dir;
    // The values stand in the order of the fields in the file. 12345 fills the width of five
    // completely, which shows that a blank still separates it from its neighbour.
    g_counters = {3, 12345, 0, 7};
    std::string path = dir.path + "/sobu.cnt";
    ASSERT_EQ(write_counters_to(path.c_str()), SETTINGS_OK);
    EXPECT_EQ(read_file(path), "    3 12345     0     7\n");
    // Rewritten whole each time.
    g_counters.dpoae = 4;
    ASSERT_EQ(write_counters_to(path.c_str()), SETTINGS_OK);
    // The second column is the DPOAE counter. A single line in the file shows that the new text
    // replaced the old one and was not added after it.
    EXPECT_EQ(read_file(path), "    3     4     0     7\n");
    // Missing directories are not created; the caller learns of the failure from the status.
    EXPECT_EQ(write_counters_to((dir.path + "/no/such/dir/sobu.cnt").c_str()),
              SETTINGS_WRITE_FAILED);
}

}  // namespace
