// Calibration files: writing, appending cavities, reading back, the item
// rules of the reader, and the Thevenin source and load files.
#include "caldata/calibration.h"
#include "caldata/mat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/caldata/test_util.h"

using namespace caltest;

namespace {

// Length of the stimulus and of the responses set up by the fixture. The "16x1" shapes expected
// from SciPy and Octave repeat this number as text, so they have to change with it.
constexpr int NPTS = 16;

// A recognisable response for cavity k, source s (both from 0).
std::vector<int32_t> response(int k, int s) {
    std::vector<int32_t> r(NPTS);
    // Cavity, source and index each leave their own mark: k = 1, s = 0, i = 3 gives 200000 + 1000
    // - 3 = 200998. The alternating sign makes reordered samples show, and every value is too
    // large for int16, so a response stored at the wrong width can't compare equal.
    for (int i = 0; i < NPTS; i++) r[size_t(i)] = (k + 1) * 100000 + (s + 1) * 1000 + i * (i % 2 ? -1 : 1);
    return r;
}

// The writer and the reader both work on the global g_cal, so a test fills it, writes, clears it
// and reads back; without the clearing, a comparison would only see the values that were just
// written. Each test has its own directory from make_temp_dir and can reuse short file names.
struct CalFiles : ::testing::Test {
    std::string dir = make_temp_dir();
    std::string path(const char* name) const { return dir + "/" + name; }

    void SetUp() override { set_record(2, 1); }

    // Fills g_cal as a measurement would before writing cavity k.
    static void set_record(int nsrc, int ncav, int cavity = 0) {
        // Starts from an empty record, so that nothing left by an earlier read in the same test
        // ends up in the next file.
        g_cal = cal_record{};
        g_cal.rate = 48000;
        g_cal.npts = NPTS;
        g_cal.reps = 50;
        g_cal.attn = 15;
        g_cal.adsn = 8388607.0f;
        // Halves and quarters are exact in float, so these two can be compared with == after the
        // round trip.
        g_cal.dasn[0] = 1000.5f;
        g_cal.dasn[1] = 2000.25f;
        g_cal.mpsn = 0.05f;
        std::snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "%s", "chirp.stm");
        g_cal.stim.resize(NPTS);
        // A ramp from -8000 to 7000, within int16 and with both signs; sample 3 is 3 * 1000 - 8000
        // = -5000, the value looked up after reading back.
        for (int i = 0; i < NPTS; i++) g_cal.stim[size_t(i)] = int16_t(i * 1000 - 8000);
        g_cal.ncav = ncav;
        g_cal.nsrc = nsrc;
        g_cal.nadc = 1;
        g_cal.diam = 0.8f;
        g_cal.temp = 22.5f;
        g_cal.sets = 3;
        set_cavity(cavity);
    }
    // Replaces only the responses and leaves the rest of the record, as needed between appends to
    // one file. Both slots are filled even for a one-source record.
    static void set_cavity(int k) {
        g_cal.resp[0] = response(k, 0);
        g_cal.resp[1] = response(k, 1);
    }

    // Names of the items in file order and the value of the signature.
    static std::vector<std::string> item_names(const std::string& file, int* signature = nullptr) {
        std::vector<std::string> names;
        mat_file f(mat_open_read(file.c_str()));
        mat_header h;
        mat_digits d;
        char name[MAT_MAX_NAMLEN + 1];
        // Each pass has to consume the item's data, by reading or by skipping it, because the next
        // header starts right behind it.
        while (mat_read_header(f.fd, &d, &h, name)) {
            // The signature is the first item, so only that one is read, and only when the caller
            // asks for it; with a null pointer it is skipped like the others.
            if (names.empty() && signature) {
                int16_t v = 0;
                mat_read_data(f.fd, h, &v, 1);
                *signature = v;
            } else {
                mat_skip_data(f.fd, h);
            }
            names.push_back(name);
        }
        return names;
    }
};

}  // namespace

TEST_F(CalFiles, NewFileHoldsTheItemsInOrderAndReadsBack) {
    std::string file = path("a.cal");
    // Writing cavity 0 starts a new file, so this unrelated content must be gone afterwards and
    // not be taken for something to append to.
    write_file(file, "an older file of that name");
    ASSERT_EQ(write_calibration(file.c_str(), 0), 0);
    int sig = 0;
    EXPECT_EQ(item_names(file, &sig),
              (std::vector<std::string>{"SOBU_CAL", "rate", "npts", "reps", "attn", "adsn", "da1sn",
                                        "da2sn", "mpsn", "scale", "stmfn", "stim", "ncav", "nsrc",
                                        "nadc", "cal01", "cal02", "sets"}));
    // One cavity of two sources: the signature holds the number of stored responses, 1 * 2.
    EXPECT_EQ(sig, 2);

    g_cal = cal_record{};
    // Values that differ from the 0.8 and 22.5 of the written record, so the checks at the end can
    // tell "left alone" from "read from the file".
    g_cal.diam = 9;
    g_cal.temp = 9;
    ASSERT_EQ(read_calibration(file.c_str(), 0), CAL_READ_ITEMS);
    EXPECT_EQ(g_cal.rate, 48000);
    EXPECT_EQ(g_cal.npts, NPTS);
    EXPECT_EQ(g_cal.reps, 50);
    EXPECT_EQ(g_cal.attn, 15.0f);
    EXPECT_EQ(g_cal.adsn, 8388607.0f);
    EXPECT_EQ(g_cal.dasn[0], 1000.5f);
    EXPECT_EQ(g_cal.dasn[1], 2000.25f);
    EXPECT_EQ(g_cal.mpsn, 0.05f);
    EXPECT_STREQ(g_cal.stmfn, "chirp.stm");
    EXPECT_EQ(g_cal.stim[3], -5000);
    EXPECT_EQ(g_cal.resp[0], response(0, 0));
    EXPECT_EQ(g_cal.resp[1], response(0, 1));
    EXPECT_EQ(g_cal.sets, 3);
    EXPECT_EQ(g_cal.nsrc, 2);
    // One cavity: no diam or temp in the file, the record keeps its values.
    EXPECT_EQ(g_cal.diam, 9.0f);
    EXPECT_EQ(g_cal.temp, 9.0f);
}

TEST_F(CalFiles, CalibrationFileLoadsInScipyAndOctave) {
    // With more than one cavity the file also holds diam and temp. Only cavity 0 is written, which
    // gives the 18 items of a one-cavity file plus these two: 20.
    set_record(2, 3);
    std::string file = path("p.prb");
    ASSERT_EQ(write_calibration(file.c_str(), 0), 0);
    // About 2.4e-8. The product is formed in double, rounded to float, and the quotient is rounded
    // to float again; the comparison is exact, so the roundings have to stay in this order.
    const double scale = double(1.0f / float(2.0 * 50 * double(8388607.0f) * double(0.05f)));
    // One expected item. Values are held as double, which represents every int16, int32 and float
    // exactly, so one exact comparison serves all the item types.
    struct want { const char* name; const char* scipy_type; const char* shape; std::vector<double> v; };
    std::vector<double> stim(g_cal.stim.begin(), g_cal.stim.end());
    std::vector<double> cal1(g_cal.resp[0].begin(), g_cal.resp[0].end());
    // Text is compared as its character codes, which lets stmfn share the table with the numeric
    // items.
    std::vector<double> text;
    for (char c : std::string("chirp.stm")) text.push_back(c);
    const want table[] = {
        {"SOBU_CAL", "int16", "1x1", {2}},
        {"rate", "float32", "1x1", {48000}},
        {"npts", "int16", "1x1", {NPTS}},
        {"adsn", "float32", "1x1", {double(8388607.0f)}},
        {"da2sn", "float32", "1x1", {2000.25}},
        {"mpsn", "float32", "1x1", {double(0.05f)}},
        {"scale", "float32", "1x1", {scale}},
        {"stmfn", "str", "1", text},
        {"stim", "int16", "16x1", stim},
        {"ncav", "int16", "1x1", {3}},
        {"diam", "float32", "1x1", {double(0.8f)}},
        {"temp", "float32", "1x1", {22.5}},
        {"cal01", "int32", "16x1", cal1},
        {"sets", "int16", "1x1", {3}},
    };
    if (have_scipy()) {
        loaded_file got = scipy_load(dir, file);
        EXPECT_EQ(got.size(), 20u);  // every item of the file, once
        for (const want& w : table) {
            SCOPED_TRACE(std::string("scipy ") + w.name);
            ASSERT_TRUE(got.count(w.name));
            EXPECT_EQ(got[w.name].type, w.scipy_type);
            EXPECT_EQ(got[w.name].shape, w.shape);
            EXPECT_EQ(got[w.name].values, w.v);
        }
    }
    if (have_octave()) {
        loaded_file got = octave_load(dir, file);
        EXPECT_EQ(got.size(), 20u);
        for (const want& w : table) {
            SCOPED_TRACE(std::string("octave ") + w.name);
            ASSERT_TRUE(got.count(w.name));
            // Octave turns the numeric items into double whatever their stored type, so only text
            // needs its own type here. It also sees text as a row of characters, 1x9 for
            // "chirp.stm", where the SciPy side reports the shape "1".
            bool text_item = std::string(w.name) == "stmfn";
            EXPECT_EQ(got[w.name].type, text_item ? "char" : "double");
            EXPECT_EQ(got[w.name].shape, text_item ? "1x9" : w.shape);
            EXPECT_EQ(got[w.name].values, w.v);
        }
    } else {
        std::printf("octave-cli not installed: Octave check skipped\n");
    }
}

TEST_F(CalFiles, AppendedCavitiesKeepOneSetsItemAndTheSignatureCountsTheResponses) {
    for (int nsrc : {1, 2}) {
        SCOPED_TRACE(nsrc);
        set_record(nsrc, 3);
        std::string file = path(nsrc == 1 ? "one.prb" : "two.prb");
        // The cavities have to go in order: 0 creates the file, and each later one is accepted
        // only if the signature equals k * nsrc at that moment.
        for (int k = 0; k < 3; k++) {
            set_cavity(k);
            ASSERT_EQ(write_calibration(file.c_str(), k), 0);
        }
        int sig = 0;
        std::vector<std::string> names = item_names(file, &sig);
        EXPECT_EQ(sig, 3 * nsrc);
        EXPECT_EQ(std::count(names.begin(), names.end(), "sets"), 1);
        // The new responses must end up ahead of "sets", so an append can't just add items to the
        // end of the file.
        EXPECT_EQ(names.back(), "sets");
        // rfind with position 0 matches only at the start of the name, so this counts cal01, cal02
        // and so on; no other item name begins with "cal".
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind("cal", 0) == 0; }),
                  3 * nsrc);
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            // Cleared for each cavity; otherwise a read that stored nothing could pass on the
            // responses of the cavity before.
            g_cal = cal_record{};
            ASSERT_EQ(read_calibration(file.c_str(), k), CAL_READ_ITEMS);
            EXPECT_EQ(g_cal.resp[0], response(k, 0));
            // A one-source file has nothing for the second slot, so it is only checked with two
            // sources.
            if (nsrc == 2) {
                EXPECT_EQ(g_cal.resp[1], response(k, 1));
            }
            EXPECT_EQ(g_cal.ncav, 3);
            EXPECT_EQ(g_cal.diam, 0.8f);
        }
        // A cavity the file does not hold.
        EXPECT_EQ(read_calibration(file.c_str(), 3), CAL_READ_FAILED);
    }
}

TEST_F(CalFiles, AppendingNeedsTheMatchingSignature) {
    // Cavities 0 to written - 1 are stored first, then cavity `append` is tried and must return
    // `result`. It succeeds only where append * nsrc equals the signature, which is written *
    // nsrc: the row {1, 1, 3, 1} has signature 1 but would need 3.
    struct row { int nsrc; int written; int append; int result; };
    const row table[] = {
        {2, 1, 1, 0},  // signature 2 = 1 * 2
        {2, 1, 2, 1},  // cavity 2 needs signature 4
        {2, 2, 1, 1},  // cavity 1 again, signature is 4
        {1, 2, 2, 0},
        {1, 1, 3, 1},
    };
    for (const row& r : table) {
        SCOPED_TRACE(testing::Message() << r.nsrc << " " << r.written << " " << r.append);
        set_record(r.nsrc, 4);
        std::string file = path("sig.prb");
        // Cavity 0 starts the file afresh, so the rows can share one name without seeing each
        // other's cavities.
        for (int k = 0; k < r.written; k++) ASSERT_EQ(write_calibration(file.c_str(), k), 0);
        std::string before = read_file(file);
        EXPECT_EQ(write_calibration(file.c_str(), r.append), r.result);
        if (r.result != 0) {
            EXPECT_EQ(read_file(file), before);  // a refused append changes nothing
        }
    }
    // Appending to a file that doesn't exist is refused and must not create it: none.prb is
    // missing from the directory listing expected below.
    EXPECT_EQ(write_calibration(path("none.prb").c_str(), 1), 1);
    // An empty file has no signature to match, so it is refused too.
    write_file(path("other.mat"), "");
    EXPECT_EQ(write_calibration(path("other.mat").c_str(), 1), 1);
    // Files are written beside their final name and renamed; nothing of that
    // stays behind, whether the write succeeded or not.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"sig.prb", "other.mat"}));
}

TEST_F(CalFiles, WriteRefusesRecordsItCannotStore) {
    struct row { int nsrc, ncav; };
    // No sources, no cavities, more sources than the two response slots, and a negative count; the
    // record is otherwise complete, so the counts alone cause the refusal.
    for (row r : {row{0, 1}, row{2, 0}, row{3, 1}, row{-1, 1}}) {
        set_record(r.nsrc, r.ncav);
        EXPECT_EQ(write_calibration(path("x.cal").c_str(), 0), 1);
    }
    // Back to a storable record, so that only the missing directory can make this write fail.
    set_record(2, 1);
    EXPECT_EQ(write_calibration((dir + "/no/such/dir/x.cal").c_str(), 0), 1);
}

TEST_F(CalFiles, OneSourceFileWithTwoChannelsReadsBothCavitiesAsOneRecord) {
    // A one-source recording with a second recording appended as cavity 1 and
    // nadc raised to 2 reads back as one cavity of two responses.
    set_record(1, 1);
    std::string file = path("load.cal");
    ASSERT_EQ(write_calibration(file.c_str(), 0), 0);
    set_cavity(1);
    // Accepted because the signature is 1 after the first recording and cavity 1 of one source
    // needs 1 * 1. The record's ncav is still 1; the append goes by the signature.
    ASSERT_EQ(write_calibration(file.c_str(), 1), 0);
    ASSERT_EQ(update_calibration_nadc(file.c_str(), 2), 0);
    // The update changes the record in memory as well as the file, which is why g_cal is cleared
    // before the value is checked again from the file.
    EXPECT_EQ(g_cal.nadc, 2);
    g_cal = cal_record{};
    ASSERT_EQ(read_calibration(file.c_str(), 0), CAL_READ_ITEMS);
    EXPECT_EQ(g_cal.nadc, 2);
    EXPECT_EQ(g_cal.resp[0], response(0, 0));
    // The second slot holds source 0 of the second recording, not source 1 of the first. With nadc
    // left at 1, a one-source file gives each cavity as a separate record, as the append test
    // shows.
    EXPECT_EQ(g_cal.resp[1], response(1, 0));
    EXPECT_EQ(update_calibration_nadc(path("missing.cal").c_str(), 2), 1);
}

// Builds an item file by hand: the signature, then the given items.
struct handmade {
    std::string file;
    mat_file f;
    explicit handmade(const std::string& p) : file(p), f(mat_open_create(p.c_str())) {
        // The signature is 2 even in files that go on to declare one source; reading cavity 0 from
        // such a file still works.
        mat_write_short(f.fd, "SOBU_CAL", 2);
    }
};

TEST_F(CalFiles, StimulusNameRules) {
    struct row { const char* what; int kind; std::string text; const char* expect; };
    // The two lengths on either side of the limit: the longest name that is taken and the shortest
    // that is skipped.
    const std::string n41(41, 'a'), n42(42, 'b');
    const row table[] = {
        {"text of 41 characters is taken", 0, n41, nullptr},
        {"text of 42 characters is skipped", 0, n42, "keep"},
        {"numeric item is skipped", 1, "num", "keep"},
        {"byte text as SciPy writes it is taken", 2, "s.stm", nullptr},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        {
            handmade h(path("s.cal"));
            if (r.kind == 0) {
                mat_write_text(h.f.fd, "stmfn", r.text.c_str());
            } else if (r.kind == 1) {
                // The same characters as plain doubles without the text flag, so the item differs
                // from a usable name only in its kind.
                std::vector<double> codes(r.text.begin(), r.text.end());
                mat_write(h.f.fd, "stmfn", codes.data(), codes.size(), MAT_DOUBLE, false, false);
            } else {
                mat_write(h.f.fd, "stmfn", r.text.data(), r.text.size(), MAT_UINT8, true, false);
            }
            // One source and one response are the least that lets the read succeed, so the result
            // says the name was skipped without giving up on the file.
            mat_write_short(h.f.fd, "nsrc", 1);
            mat_write_int_array(h.f.fd, "cal01", response(0, 0).data(), NPTS);
        }
        g_cal = cal_record{};
        // The file has no npts item, so the length for cal01 comes from the record.
        g_cal.npts = NPTS;
        // A skipped name must leave this in place; a null `expect` in the table means the item's
        // own text replaces it.
        std::snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "keep");
        EXPECT_EQ(read_calibration(path("s.cal").c_str(), 0), CAL_READ_ITEMS);
        EXPECT_EQ(std::string(g_cal.stmfn), r.expect ? std::string(r.expect) : r.text);
    }
}

TEST_F(CalFiles, ItemsOfUnexpectedKindAreSkippedAndWrongFilesRefused) {
    {
        handmade h(path("k.cal"));
        // Each mistyped item carries a value different from the one preset in g_cal, so accepting
        // it by mistake would show.
        mat_write_double(h.f.fd, "rate", 96000);  // must be float: skipped
        mat_write_float(h.f.fd, "extra", 1);       // unknown: skipped
        mat_write_float(h.f.fd, "npts", 8);        // must be int16: skipped
        mat_write_short(h.f.fd, "nsrc", 1);
        std::vector<int16_t> wrong(NPTS, 1);
        mat_write_short_array(h.f.fd, "cal01", wrong.data(), NPTS);  // must be int32
        // Comes after all the skipped items, so reading 33 proves that each skip ended exactly at
        // the next header.
        mat_write_float(h.f.fd, "attn", 33);
    }
    g_cal = cal_record{};
    g_cal.rate = 1234;
    g_cal.npts = NPTS;
    // The read fails for want of a response, yet the fields accepted on the way stay in g_cal: a
    // failed read doesn't restore the record.
    EXPECT_EQ(read_calibration(path("k.cal").c_str(), 0), CAL_READ_FAILED);  // no response
    EXPECT_EQ(g_cal.rate, 1234);
    EXPECT_EQ(g_cal.npts, NPTS);
    EXPECT_EQ(g_cal.attn, 33.0f);

    // The first item must be the int16 signature.
    std::string f2 = path("nosig.cal");
    {
        mat_file f(mat_open_create(f2.c_str()));
        // Right name and value but stored as float, which is enough for the whole file to be
        // refused.
        mat_write_float(f.fd, "SOBU_CAL", 2);
    }
    EXPECT_EQ(read_calibration(f2.c_str(), 0), CAL_READ_FAILED);
    EXPECT_EQ(read_calibration(path("absent.cal").c_str(), 0), CAL_READ_FAILED);
}

TEST_F(CalFiles, TruncatedFileKeepsWhatWasReadBeforeTheCut) {
    std::string file = path("t.cal");
    ASSERT_EQ(write_calibration(file.c_str(), 0), 0);
    std::string bytes = read_file(file);
    // Cut inside the stimulus item: rate, npts, ... read, responses not.
    size_t at = bytes.find(std::string("stim\0", 5));
    ASSERT_NE(at, std::string::npos);
    // Keeps the name with its terminating zero (5 bytes) and 10 bytes of data, that is 5 of the 16
    // int16 samples. The item's header is whole and promises more than the file holds.
    write_file(file, bytes.substr(0, at + 5 + 10));
    g_cal = cal_record{};
    EXPECT_EQ(read_calibration(file.c_str(), 0), CAL_READ_FAILED);
    EXPECT_EQ(g_cal.rate, 48000);
    EXPECT_EQ(g_cal.reps, 50);
    EXPECT_STREQ(g_cal.stmfn, "chirp.stm");
    // Larger responses than npts: the buffer keeps npts values.
    set_record(1, 1);
    {
        handmade h(path("big.cal"));
        // Has to come before cal01, since it sets how many of the 16 values are kept; the other 12
        // must still be passed over to reach "sets".
        mat_write_short(h.f.fd, "npts", 4);
        mat_write_short(h.f.fd, "nsrc", 1);
        mat_write_int_array(h.f.fd, "cal01", response(0, 0).data(), NPTS);
        mat_write_short(h.f.fd, "sets", 7);
    }
    EXPECT_EQ(read_calibration(path("big.cal").c_str(), 0), CAL_READ_ITEMS);
    ASSERT_EQ(g_cal.resp[0].size(), 4u);
    EXPECT_EQ(g_cal.resp[0][3], response(0, 0)[3]);
    EXPECT_EQ(g_cal.sets, 7);  // the item after the long one is in step
}

TEST_F(CalFiles, CalibrationFileWrittenByScipyReads) {
    if (!have_scipy()) GTEST_SKIP() << "SciPy not installed";
    std::string file = path("scipy.cal");
    int st = 0;
    // Writes a Level 4 MAT-file with fewer items than our own writer: attn, da1sn, da2sn, scale
    // and stim are left out, and the read must still succeed. The 70000 in cal02 doesn't fit
    // int16, so it checks the int32 path.
    run_command(std::string(PYTHON) + " -c \"import numpy as np, scipy.io as sio\n"
        "i16 = lambda v: np.array([[v]], dtype=np.int16)\n"
        "f32 = lambda v: np.array([[v]], dtype=np.float32)\n"
        "sio.savemat('" + file + "', {'SOBU_CAL': i16(2), 'rate': f32(44100), 'npts': i16(4),"
        "'reps': i16(8), 'adsn': f32(3276.7), 'mpsn': f32(0.01), 'stmfn': 'bb.stm',"
        "'ncav': i16(1), 'nsrc': i16(2), 'nadc': i16(1),"
        "'cal01': np.array([1, -2, 3, -4], dtype=np.int32).reshape(4, 1),"
        "'cal02': np.array([5, 6, 7, 70000], dtype=np.int32).reshape(4, 1),"
        "'sets': i16(4)}, format='4')\"", &st);
    ASSERT_EQ(st, 0);
    g_cal = cal_record{};
    ASSERT_EQ(read_calibration(file.c_str(), 0), CAL_READ_ITEMS);
    EXPECT_EQ(g_cal.rate, 44100);
    EXPECT_EQ(g_cal.npts, 4);
    EXPECT_EQ(g_cal.reps, 8);
    EXPECT_EQ(g_cal.adsn, 3276.7f);
    EXPECT_EQ(g_cal.mpsn, 0.01f);
    EXPECT_STREQ(g_cal.stmfn, "bb.stm");
    EXPECT_EQ(g_cal.resp[0], (std::vector<int32_t>{1, -2, 3, -4}));
    EXPECT_EQ(g_cal.resp[1], (std::vector<int32_t>{5, 6, 7, 70000}));
    EXPECT_EQ(g_cal.sets, 4);
}

// ---- Thevenin files -----------------------------------------------------------

namespace {

// count complex values (re, im interleaved), distinct per array.
std::vector<float> spectrum(int count, int tag) {
    std::vector<float> v(size_t(2 * count));
    for (int k = 0; k < count; k++) {
        // For tag 2, k = 3 the pair is 203.5, -2.75. Halves and quarters survive the trip through
        // double unchanged, and with fewer than 100 values per array the real parts of different
        // tags never overlap.
        v[size_t(2 * k)] = float(tag * 100 + k) + 0.5f;
        v[size_t(2 * k + 1)] = -float(tag) - 0.25f * float(k);
    }
    return v;
}

}  // namespace

TEST_F(CalFiles, SourceFileRoundTripAndOutsideReaders) {
    const int count = 70;  // more than one 64-value chunk
    g_cal.rate = 44100;
    g_cal.npts = 4096;
    std::vector<float> zs1 = spectrum(count, 1), ps1 = spectrum(count, 2), px1 = spectrum(count, 3);
    std::vector<float> zs2 = spectrum(count, 4), ps2 = spectrum(count, 5), px2 = spectrum(count, 6);
    const float lc1[] = {1.1f, 2.2f, 3.3f}, lc2[] = {1.2f, 2.3f, 3.4f};
    std::string file = path("s.ths");
    // Arguments go source by source, while the file groups zs, ps and px of both sources together,
    // so a swapped pair would show in the comparisons below. The trailing numbers are the spectrum
    // length, the length of lc1 and lc2, and the sets.
    ASSERT_EQ(write_source_file(file.c_str(), zs1.data(), ps1.data(), px1.data(), lc1, zs2.data(),
                                ps2.data(), px2.data(), 0.75, 21.0, 12.0, lc2, count, 3, 5),
              0);
    EXPECT_EQ(item_names(file), (std::vector<std::string>{"SRC_THV", "rate", "df", "dc", "tc",
                                                          "zs1", "zs2", "ps1", "ps2", "px1", "px2",
                                                          "lc1", "lc2", "attn", "sets"}));
    std::vector<float> got[6];
    // Two floats per complex value; the capacity passed to the reader counts complex values, not
    // floats.
    for (auto& g : got) g.assign(size_t(2 * count), 0);
    g_cal.rate = 0;
    EXPECT_EQ(read_source_file(file.c_str(), got[0].data(), got[1].data(), got[2].data(),
                               got[3].data(), got[4].data(), got[5].data(), size_t(count)),
              count);
    EXPECT_EQ(g_cal.rate, 44100);
    EXPECT_EQ(g_cal.attn, 12.0f);
    EXPECT_EQ(g_cal.sets, 5);
    EXPECT_EQ(got[0], zs1);
    EXPECT_EQ(got[1], ps1);
    EXPECT_EQ(got[2], px1);
    EXPECT_EQ(got[3], zs2);
    EXPECT_EQ(got[4], ps2);
    EXPECT_EQ(got[5], px2);

    // A smaller capacity keeps the buffers' ends untouched.
    std::vector<float> small(2 * 10 + 2, -99.0f);
    // Only the first buffer is cut down; it has room for 10 complex values, 20 floats, plus two
    // guard values.
    std::vector<float> rest[5];
    for (auto& g : rest) g.assign(size_t(2 * count), 0);
    EXPECT_EQ(read_source_file(file.c_str(), small.data(), rest[0].data(), rest[1].data(),
                               rest[2].data(), rest[3].data(), rest[4].data(), 10),
              count);
    // Index 19 is the imaginary part of the tenth value, the last one allowed, and 20 is the first
    // guard. The call still returns the file's 70, so a caller can tell that its buffers were too
    // short.
    EXPECT_EQ(small[19], zs1[19]);
    EXPECT_EQ(small[20], -99.0f);

    if (have_scipy()) {
        loaded_file s = scipy_load(dir, file);
        EXPECT_EQ(s["SRC_THV"].type, "int16");
        EXPECT_EQ(s["SRC_THV"].values, std::vector<double>{count});
        // Derived from the record as rate / npts, about 10.77 Hz; dividing by a power of two is
        // exact, so == holds.
        EXPECT_EQ(s["df"].values, std::vector<double>{44100.0 / 4096});
        // The spectra are passed in as float but stored in double precision, unlike lc1 and lc2,
        // which stay float32.
        EXPECT_EQ(s["zs2"].type, "complex128");
        EXPECT_EQ(s["zs2"].shape, "70x1");
        EXPECT_EQ(s["zs2"].values, std::vector<double>(zs2.begin(), zs2.end()));
        EXPECT_EQ(s["lc2"].type, "float32");
        EXPECT_EQ(s["lc2"].values, (std::vector<double>{1.2f, 2.3f, 3.4f}));
    }
    if (have_octave()) {
        loaded_file o = octave_load(dir, file);
        EXPECT_EQ(o.size(), 15u);
        EXPECT_EQ(o["px1"].shape, "70x1");
        EXPECT_EQ(o["px1"].values, std::vector<double>(px1.begin(), px1.end()));
        EXPECT_EQ(o["tc"].values, std::vector<double>{21.0});
    }
}

TEST_F(CalFiles, LoadFileRoundTripAndScipyWrittenFiles) {
    const int count = 5;
    g_cal.rate = 32000;
    g_cal.npts = 2048;
    std::vector<float> a[7];
    // Tags 1 to 7 make the seven arrays distinct, so one stored under another's place fails the
    // comparison by index.
    for (int i = 0; i < 7; i++) a[i] = spectrum(count, i + 1);
    std::string file = path("l.thl");
    ASSERT_EQ(write_load_file(file.c_str(), a[0].data(), a[1].data(), a[2].data(), a[3].data(),
                              a[4].data(), a[5].data(), a[6].data(), 30.0, count, 2),
              0);
    EXPECT_EQ(item_names(file), (std::vector<std::string>{"LD_THV", "rate", "df", "z0", "zl1",
                                                          "pl1", "pr1", "zl2", "pl2", "pr2",
                                                          "attn", "sets"}));
    std::vector<float> b[7];
    for (auto& v : b) v.assign(size_t(2 * count), 0);
    // Cleared so that 32000 can only come from the file.
    g_cal.rate = 0;
    EXPECT_EQ(read_load_file(file.c_str(), b[0].data(), b[1].data(), b[2].data(), b[3].data(),
                             b[4].data(), b[5].data(), b[6].data(), size_t(count)),
              count);
    EXPECT_EQ(g_cal.rate, 32000);
    for (int i = 0; i < 7; i++) EXPECT_EQ(b[i], a[i]) << i;

    // A source file is refused by the load reader at its fourth item (dc is
    // not complex); a missing file gives 0.
    EXPECT_EQ(read_load_file(path("none.thl").c_str(), b[0].data(), b[1].data(), b[2].data(),
                             b[3].data(), b[4].data(), b[5].data(), b[6].data(), size_t(count)),
              0);

    // Returns instead of using GTEST_SKIP, so the round trip above still counts as run when SciPy
    // is missing.
    if (!have_scipy()) return;
    std::string sf = path("scipy.thl");
    int st = 0;
    run_command(std::string(PYTHON) + " -c \"import numpy as np, scipy.io as sio\n"
        "c = lambda k: (np.arange(3) + k + 1j * (np.arange(3) - k)).reshape(3, 1)\n"
        "sio.savemat('" + sf + "', {'LD_THV': np.array([[3]], dtype=np.int16),"
        "'rate': np.array([[22050.0]]), 'df': np.array([[10.0]]),"
        "'z0': c(0), 'zl1': c(1), 'pl1': c(2), 'pr1': c(3), 'zl2': c(4), 'pl2': c(5), 'pr2': c(6),"
        "'attn': np.array([[10.0]]), 'sets': np.array([[2]], dtype=np.int16)}, format='4')\"",
        &st);
    ASSERT_EQ(st, 0);
    // The buffers have room for 5 values and the file holds 3; the result is the file's count. The
    // floats beyond the first six of each buffer aren't part of this file, so only those six are
    // compared.
    EXPECT_EQ(read_load_file(sf.c_str(), b[0].data(), b[1].data(), b[2].data(), b[3].data(),
                             b[4].data(), b[5].data(), b[6].data(), size_t(count)),
              3);
    EXPECT_EQ(g_cal.rate, 22050);
    // pr2 = c(6): re = k + 6, im = k - 6
    EXPECT_EQ(std::vector<float>(b[6].begin(), b[6].begin() + 6),
              (std::vector<float>{6, -6, 7, -5, 8, -4}));
}

TEST_F(CalFiles, SourceReaderRefusesShortSpectraAndDefaultsTrailingItems) {
    const int count = 4;
    std::string file = path("short.ths");
    {
        // Built item by item because handmade would begin the file with the calibration signature;
        // the value of SRC_THV is the number of values each spectrum must have.
        mat_file f(mat_open_create(file.c_str()));
        mat_write_short(f.fd, "SRC_THV", count);
        mat_write_double(f.fd, "rate", 16000);
        mat_write_double(f.fd, "df", 1);
        mat_write_double(f.fd, "dc", 1);
        mat_write_double(f.fd, "tc", 1);
        std::vector<float> s = spectrum(count, 1);
        for (int i = 0; i < 5; i++) mat_write_complex(f.fd, "z", s.data(), count);
        mat_write_complex(f.fd, "px2", s.data(), count - 1);  // one value short
    }
    std::vector<float> v[6];
    for (auto& x : v) x.assign(2 * count, 0);
    // Values that are neither the defaults nor in the file. The file ends before attn and sets, so
    // the reader must replace both.
    g_cal.attn = 99;
    g_cal.sets = 99;
    // One short spectrum among six is enough for the result 0, even though the five before it are
    // complete.
    EXPECT_EQ(read_source_file(file.c_str(), v[0].data(), v[1].data(), v[2].data(), v[3].data(),
                               v[4].data(), v[5].data(), count),
              0);
    // The defaults, 20 and 2, are set even though the read is refused, so a failed call still
    // changes g_cal.
    EXPECT_EQ(g_cal.attn, 20.0f);
    EXPECT_EQ(g_cal.sets, 2);
}
