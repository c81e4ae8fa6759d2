// MAT item container: files written here load in SciPy and Octave, files
// written by SciPy and Octave load here, and malformed headers end a scan.
#include "caldata/mat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tests/caldata/test_util.h"

using namespace caltest;

namespace {

// Takes items through the container in both directions. Files made by the mat_write functions are
// loaded by SciPy and Octave, and the type, shape and values they report are compared with a
// table; files those programs save come back through the mat_read functions. Reading is a
// sequential scan of one descriptor, so the calls must follow the order of the items, and a
// skipped item must leave the next header in place. Hand-built bytes show where such a scan stops.
struct MatFiles : ::testing::Test {
    std::string dir = make_temp_dir();
    std::string path(const char* name) const { return dir + "/" + name; }
};

// One item of every kind the writers produce.
const int32_t kInts[] = {-2147483647, 0, 7, 123456789};
// Both ends of the int16 range, so a lost sign or a wrong width shows.
const int16_t kShorts[] = {-32768, -1, 0, 32767, 5};
const float kFloats[] = {1.5f, -0.25f, 3.0e-7f};
// Six floats make three items: the count given to the complex writer and reader is in pairs, not
// floats.
const float kComplex[] = {1.0f, -2.0f, 0.5f, 0.25f, -3.0f, 4.0f};  // (re, im) x 3

// The order d, f, s, ia is relied on by the test that skips items of another kind. An ASSERT here
// returns from this helper only, so the calling test runs on after a failed write.
void write_every_kind(const std::string& file) {
    mat_file f(mat_open_create(file.c_str()));
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(mat_write_double(f.fd, "d", 0.1), MAT_OK);
    ASSERT_EQ(mat_write_float(f.fd, "f", 32000.0f), MAT_OK);
    ASSERT_EQ(mat_write_short(f.fd, "s", -12), MAT_OK);
    ASSERT_EQ(mat_write_int_array(f.fd, "ia", kInts, 4), MAT_OK);
    ASSERT_EQ(mat_write_short_array(f.fd, "sa", kShorts, 5), MAT_OK);
    ASSERT_EQ(mat_write_float_array(f.fd, "fa", kFloats, 3), MAT_OK);
    ASSERT_EQ(mat_write_text(f.fd, "txt", "stim 1.wav"), MAT_OK);
    ASSERT_EQ(mat_write_complex(f.fd, "cx", kComplex, 3), MAT_OK);
}

std::vector<double> text_codes(const char* s) {
    std::vector<double> v;
    // Through unsigned char, because a plain char above 127 may be negative and would not match a
    // character code.
    for (; *s; s++) v.push_back(double(static_cast<unsigned char>(*s)));
    return v;
}

// Takes the array by reference, since one passed by value would decay to a pointer and std::end
// could not find its size. The complex array comes out flat, as re, im, re, im.
std::vector<double> as_doubles(const auto& arr) {
    return std::vector<double>(std::begin(arr), std::end(arr));
}

// What another program must have loaded: exactly these variables, each
// with its type name, shape and values.
struct loaded_want {
    const char* name;
    const char* type;
    const char* shape;
    std::vector<double> v;
};

void expect_loaded(const loaded_file& got, std::span<const loaded_want> table) {
    // With equal sizes and distinct names in the table, finding each wanted name also proves that
    // nothing extra was loaded.
    ASSERT_EQ(got.size(), table.size());
    for (const loaded_want& w : table) {
        SCOPED_TRACE(w.name);
        const auto it = got.find(w.name);
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->second.type, w.type);
        EXPECT_EQ(it->second.shape, w.shape);
        EXPECT_EQ(it->second.values, w.v);
    }
}

}  // namespace

TEST_F(MatFiles, WrittenItemsLoadInScipyWithTheirTypesShapesAndValues) {
    // Skipped, not failed, so the suite still runs without SciPy; the tests on hand-built bytes
    // need neither program.
    if (!have_scipy()) GTEST_SKIP() << "SciPy not installed (/usr/bin/python3 -c 'import scipy')";
    std::string file = path("kinds.mat");
    write_every_kind(file);
    loaded_file got = scipy_load(dir, file);
    const loaded_want table[] = {
        {"d", "float64", "1x1", {0.1}},
        {"f", "float32", "1x1", {32000.0}},
        {"s", "int16", "1x1", {-12}},
        {"ia", "int32", "4x1", as_doubles(kInts)},
        {"sa", "int16", "5x1", as_doubles(kShorts)},
        {"fa", "float32", "3x1", {1.5, -0.25, double(3.0e-7f)}},
        {"txt", "str", "1", text_codes("stim 1.wav")},
        {"cx", "complex128", "3x1", as_doubles(kComplex)},
    };
    expect_loaded(got, table);
}

TEST_F(MatFiles, WrittenItemsLoadInOctave) {
    if (!have_octave()) GTEST_SKIP() << "octave-cli not installed yet";
    std::string file = path("kinds.mat");
    write_every_kind(file);
    loaded_file got = octave_load(dir, file);
    // Octave turns every numeric Level 4 item into a double matrix.
    const loaded_want table[] = {
        {"d", "double", "1x1", {0.1}},
        {"f", "double", "1x1", {32000.0}},
        {"s", "double", "1x1", {-12}},
        {"ia", "double", "4x1", as_doubles(kInts)},
        {"sa", "double", "5x1", as_doubles(kShorts)},
        {"fa", "double", "3x1", {1.5, -0.25, double(3.0e-7f)}},
        {"txt", "char", "1x10", text_codes("stim 1.wav")},
        {"cx", "double", "3x1", as_doubles(kComplex)},
    };
    // The ten characters of the text must arrive as one row, 1x10, while the numeric arrays arrive
    // as columns.
    expect_loaded(got, table);
}

TEST_F(MatFiles, ReadsFilesWrittenByScipy) {
    if (!have_scipy()) GTEST_SKIP() << "SciPy not installed";
    std::string file = path("scipy.mat");
    int st = 0;
    run_command(std::string(PYTHON) + " -c \"import numpy as np, scipy.io as sio\n"
        "sio.savemat('" + file + "', {"
        "'a': np.array([1.25, -2.5, 1e300]),"
        "'b': np.array([[3.5]], dtype=np.float32),"
        "'c': np.array([-7, 70000], dtype=np.int32),"
        "'d': np.array([-300, 300], dtype=np.int16),"
        "'e': np.array([1+2j, -3.5-0.5j]),"
        "'stmfn': 'tone.stm'}, format='4')\"", &st);
    ASSERT_EQ(st, 0);
    mat_file f(mat_open_read(file.c_str()));
    ASSERT_TRUE(f.ok());
    // One byte more than the longest name, for the terminating zero.
    char name[MAT_MAX_NAMLEN + 1];
    double a[3];
    // The result is the item's element count, and the type asked for must match the stored one:
    // this array is float64, the next three are float32, int32 and int16.
    EXPECT_EQ(mat_read_real(f.fd, name, a, 3, MAT_DOUBLE), 3);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{1.25, -2.5, 1e300}));
    float b;
    EXPECT_EQ(mat_read_real(f.fd, name, &b, 1, MAT_FLOAT), 1);
    EXPECT_EQ(b, 3.5f);
    int32_t c[2];
    EXPECT_EQ(mat_read_real(f.fd, name, c, 2, MAT_INT32), 2);
    EXPECT_EQ(c[0], -7);
    EXPECT_EQ(c[1], 70000);
    int16_t d[2];
    EXPECT_EQ(mat_read_real(f.fd, name, d, 2, MAT_INT16), 2);
    EXPECT_EQ(d[0], -300);
    EXPECT_EQ(d[1], 300);
    float e[4];
    // NumPy stores these as double pairs; the reader narrows them to float. A capacity of 2 needs
    // room for 4 floats.
    EXPECT_EQ(mat_read_complex(f.fd, name, e, 2), 2);
    EXPECT_EQ(std::vector<float>(e, e + 4), (std::vector<float>{1, 2, -3.5f, -0.5f}));
    mat_header h;
    mat_digits dg;
    // Text is read in two steps: the header gives the size and the type digits, and both are
    // passed on to the call that reads the characters.
    ASSERT_TRUE(mat_read_header(f.fd, &dg, &h, name));
    EXPECT_STREQ(name, "stmfn");
    std::string text;
    EXPECT_EQ(mat_read_text_data(f.fd, h, dg, &text, 41), MAT_OK);
    EXPECT_EQ(text, "tone.stm");
    EXPECT_FALSE(mat_read_header(f.fd, &dg, &h, name));  // clean end
}

TEST_F(MatFiles, ReadsFilesWrittenByOctave) {
    if (!have_octave()) GTEST_SKIP() << "octave-cli not installed yet";
    std::string file = path("octave.mat");
    int st = 0;
    run_command(std::string(OCTAVE) + " -q --no-gui --eval \"x = [0.5; -1.5; 2.25]; "
        "z = [1+2i; 3-4i]; t = 'mic.txt'; save('-v4', '" + file + "', 'x', 'z', 't')\" "
        "2>/dev/null", &st);
    // The saved file decides whether Octave did its work; the exit status is not checked.
    ASSERT_TRUE(access(file.c_str(), R_OK) == 0);
    mat_file f(mat_open_read(file.c_str()));
    ASSERT_TRUE(f.ok());
    char name[MAT_MAX_NAMLEN + 1];
    double x[2];
    // Capacity below the count: two values kept, the third skipped.
    EXPECT_EQ(mat_read_real(f.fd, name, x, 2, MAT_DOUBLE), 3);
    EXPECT_STREQ(name, "x");
    EXPECT_EQ(x[0], 0.5);
    EXPECT_EQ(x[1], -1.5);
    float z[4];
    // Finds z only if the reader stepped over the 8 bytes of the third value of x.
    EXPECT_EQ(mat_read_complex(f.fd, name, z, 2), 2);
    EXPECT_EQ(std::vector<float>(z, z + 4), (std::vector<float>{1, 2, 3, -4}));
    mat_header h;
    mat_digits dg;
    ASSERT_TRUE(mat_read_header(f.fd, &dg, &h, name));
    std::string text;
    EXPECT_EQ(mat_read_text_data(f.fd, h, dg, &text, 41), MAT_OK);
    EXPECT_EQ(text, "mic.txt");
}

TEST_F(MatFiles, ReadingAnItemOfAnotherKindSkipsItAndKeepsTheScanInStep) {
    std::string file = path("kinds.mat");
    write_every_kind(file);
    mat_file f(mat_open_read(file.c_str()));
    char name[MAT_MAX_NAMLEN + 1];
    float fv = 0;
    // "d" is a double, asked as float: 0 and skipped.
    EXPECT_EQ(mat_read_real(f.fd, name, &fv, 1, MAT_FLOAT), 0);
    // Succeeds only if the refused read consumed all of "d", its data as well as its header, and
    // stopped at the header of "f".
    EXPECT_EQ(mat_read_real(f.fd, name, &fv, 1, MAT_FLOAT), 1);
    EXPECT_STREQ(name, "f");
    EXPECT_EQ(fv, 32000.0f);
    float cx[2];
    EXPECT_EQ(mat_read_complex(f.fd, name, cx, 1), 0);  // "s" is not complex
    int32_t ia[4];
    // The refused complex read has passed "s", so "ia" is next.
    EXPECT_EQ(mat_read_real(f.fd, name, ia, 4, MAT_INT32), 4);
    EXPECT_EQ(ia[3], kInts[3]);
}

// Malformed headers and truncated items: each ends the scan, nothing is read
// past the end of the file.
TEST_F(MatFiles, MalformedHeadersEndTheScan) {
    // The five numbers of h are type, rows, columns, imaginary flag and name length, the name's
    // zero included. tail holds whatever bytes follow them.
    struct item { const char* what; int32_t h[5]; std::string tail; bool header_ok; };
    // The explicit length keeps the zero byte, which a plain C string conversion would drop.
    const std::string name2("ab\0", 3);
    // The type number packs four decimal digits: 1000 sets the first, the byte order, and 60 puts
    // a 6 in the third, the precision, where 5 is the highest. The huge size is about 4.6e18
    // elements of 8 bytes, more than 64 bits can hold. The "good" row shows that the layout shared
    // by the others is itself accepted.
    const item table[] = {
        {"good", {0, 1, 1, 0, 3}, name2 + std::string(8, '\0'), true},
        {"type above 9999", {10000, 1, 1, 0, 3}, name2 + std::string(8, '\0'), false},
        {"negative type", {-1, 1, 1, 0, 3}, name2 + std::string(8, '\0'), false},
        {"big-endian data", {1000, 1, 1, 0, 3}, name2 + std::string(8, '\0'), false},
        {"unknown precision", {60, 1, 1, 0, 3}, name2 + std::string(8, '\0'), false},
        {"namlen 0", {0, 1, 1, 0, 0}, std::string(8, '\0'), false},
        {"namlen 81", {0, 1, 1, 0, 81}, std::string(100, 'x'), false},
        {"negative rows", {0, -1, 1, 0, 3}, name2, false},
        {"negative columns", {0, 1, -5, 0, 3}, name2, false},
        {"imagf 2", {0, 1, 1, 2, 3}, name2 + std::string(16, '\0'), false},
        {"huge size", {0, 0x7fffffff, 0x7fffffff, 0, 3}, name2, false},
        {"name cut short", {0, 1, 1, 0, 20}, "abc", false},
        {"header cut short", {0, 1, 1, 0, 3}, "", false},
    };
    for (const item& it : table) {
        SCOPED_TRACE(it.what);
        std::string bytes(reinterpret_cast<const char*>(it.h), 20);
        // 12 bytes hold three of the five header numbers.
        if (std::string(it.what) == "header cut short") bytes.resize(12);
        bytes += it.tail;
        std::string file = path("bad.mat");
        write_file(file, bytes);
        mat_file f(mat_open_read(file.c_str()));
        char name[MAT_MAX_NAMLEN + 1];
        mat_header h;
        mat_digits d;
        EXPECT_EQ(mat_read_header(f.fd, &d, &h, name), it.header_ok);
        // Checked after refused headers too: name has no initial value here, so the reader must
        // leave it terminated whatever the outcome.
        EXPECT_LT(std::strlen(name), size_t(MAT_MAX_NAMLEN + 1));
    }
}

TEST_F(MatFiles, TruncatedDataGivesNoCountAndSkipsCannotPassTheEnd) {
    // A real 4x1 double matrix with a two-byte name: the header promises 32 bytes of data and 24
    // follow.
    int32_t h[5] = {0, 4, 1, 0, 2};
    std::string bytes(reinterpret_cast<const char*>(h), 20);
    bytes += std::string("v\0", 2) + std::string(3 * 8, '\0');  // 3 of 4 doubles
    std::string file = path("cut.mat");
    write_file(file, bytes);
    {
        mat_file f(mat_open_read(file.c_str()));
        double v[4];
        // A partial read counts as nothing: the result is 0, not 3. The name pointer may be null
        // when the caller does not want the name.
        EXPECT_EQ(mat_read_real(f.fd, nullptr, v, 4, MAT_DOUBLE), 0);
    }
    {
        mat_file f(mat_open_read(file.c_str()));
        double v[1];
        // Keeping one value and skipping the rest must not seek past the end.
        EXPECT_EQ(mat_read_real(f.fd, nullptr, v, 1, MAT_DOUBLE), 0);
    }
    {
        mat_file f(mat_open_read(file.c_str()));
        mat_header hd;
        mat_digits d;
        char name[MAT_MAX_NAMLEN + 1];
        ASSERT_TRUE(mat_read_header(f.fd, &d, &hd, name));
        // The skip has to compare the 32 bytes promised with the 24 left, because a seek beyond
        // the end of a file succeeds on its own.
        EXPECT_EQ(mat_skip_data(f.fd, hd), MAT_ERR_READ);
    }
}

TEST_F(MatFiles, WritersRejectBadNamesAndPrecisions) {
    mat_file f(mat_open_create(path("w.mat").c_str()));
    std::string long_name(80, 'n');  // 81 bytes with its zero
    const double v = 1;
    EXPECT_EQ(mat_write(f.fd, "", &v, 1, MAT_DOUBLE, false, false), MAT_ERR_ARGUMENT);
    EXPECT_EQ(mat_write(f.fd, long_name.c_str(), &v, 1, MAT_DOUBLE, false, false),
              MAT_ERR_ARGUMENT);
    // 6 is one past the last Level 4 precision code.
    EXPECT_EQ(mat_write(f.fd, "x", &v, 1, 6, false, false), MAT_ERR_ARGUMENT);
    // Dropping one character gives 79 and a zero, 80 bytes, the longest name tried here that is
    // accepted.
    EXPECT_EQ(mat_write(f.fd, long_name.substr(1).c_str(), &v, 1, MAT_DOUBLE, false, false),
              MAT_OK);
    EXPECT_STRNE(mat_error_text(MAT_ERR_HEADER), mat_error_text(MAT_ERR_READ));
}
