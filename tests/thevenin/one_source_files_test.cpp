// The threshold program's one-source Thevenin readers: bounded by the
// caller's capacity (a file with more values than fit is refused, never read
// past the arrays), every item checked, and a plain file read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caldata/mat.h"
#include "tests/support/files.h"
#include "thevenin/one_source_files.h"

namespace {

// Defaults describe a well-formed file: count + 1 complex values per item, here 5 for a count of
// 4. Each test case breaks this in one respect.
struct src_layout {
    const char* signature = "SRC_THV";
    int count = 4;
    size_t values = 5;      // per complex item
    bool with_lengths = true;
};

// A source file as the threshold program writes it; zs[k] = k + 1i, ps[k] = 2k, px[k] = -k.
void write_source(const std::string& path, const src_layout& s) {
    mat_file f(mat_open_create(path.c_str()));
    ASSERT_TRUE(f.ok());
    const int fd = f.fd;
    // Complex items are interleaved floats, real part then imaginary, so each vector holds 2 *
    // values floats while the writer is given the number of complex values.
    std::vector<float> zs, ps, px;
    for (size_t k = 0; k < s.values; ++k) {
        zs.insert(zs.end(), {float(k), 1.0f});
        ps.insert(ps.end(), {2.0f * float(k), 0.0f});
        px.insert(px.end(), {-float(k), 0.0f});
    }
    ASSERT_EQ(mat_write_short(fd, s.signature, int16_t(s.count)), MAT_OK);
    ASSERT_EQ(mat_write_double(fd, "rate", 32000), MAT_OK);
    // With the default count of 4 this is 32000 / 8 = 4000, the df the test expects to read back.
    ASSERT_EQ(mat_write_double(fd, "df", 32000.0 / (2 * s.count)), MAT_OK);
    ASSERT_EQ(mat_write_complex(fd, "zs", zs.data(), s.values), MAT_OK);
    ASSERT_EQ(mat_write_complex(fd, "ps", ps.data(), s.values), MAT_OK);
    ASSERT_EQ(mat_write_complex(fd, "px", px.data(), s.values), MAT_OK);
    ASSERT_EQ(mat_write_double(fd, "dc", 0.8), MAT_OK);
    ASSERT_EQ(mat_write_double(fd, "tc", 25), MAT_OK);
    if (s.with_lengths) {
        const float lc[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        ASSERT_EQ(mat_write_float_array(fd, "lc", lc, 10), MAT_OK);
    }
}

TEST(OneSourceFiles, SourceReaderKeepsToTheCapacity) {
    struct tc {
        const char* name;
        src_layout layout;
        size_t capacity;
        // Expected return value: the file's count, not its number of values, or 0 when the file is
        // refused.
        int want;
    };
    // Empty braces keep the default layout. The larger count of 8 would need 9 values per item,
    // but only 5 are written.
    const tc cases[] = {
        {"plain file", {}, 4098, 4},
        {"exactly the capacity", {}, 5, 4},
        // The file's count + 1 values do not fit: refused, nothing read past the array.
        {"one value more than fits", {"SRC_THV", 4097, 4098, true}, 4097, 0},
        {"count larger than the items", {"SRC_THV", 8, 5, true}, 4098, 0},
        {"wrong signature", {"LD_THV", 4, 5, true}, 4098, 0},
        {"lengths missing", {"SRC_THV", 4, 5, false}, 4098, 0},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        const std::string path = dir.file("P1.THS");
        write_source(path, c.layout);
        one_source_file f;
        EXPECT_EQ(read_one_source_file(path.c_str(), c.capacity, &f), c.want);
        if (c.want == 0) {
            // A refused file must not leave a partly filled result behind.
            EXPECT_TRUE(f.zs.empty());
            continue;
        }
        EXPECT_EQ(f.rate, 32000);
        EXPECT_DOUBLE_EQ(f.df, 4000);
        ASSERT_EQ(f.zs.size(), 5u);
        ASSERT_EQ(f.ps.size(), 5u);
        ASSERT_EQ(f.px.size(), 5u);
        // Distinct real and imaginary parts, and a different index for each item, would expose
        // swapped parts, shifted values or mixed-up items.
        EXPECT_EQ(f.zs[3], cfloat(3, 1));
        EXPECT_EQ(f.ps[4], cfloat(8, 0));
        EXPECT_EQ(f.px[2], cfloat(-2, 0));
    }
}

TEST(OneSourceFiles, LoadReaderTakesBothSignaturesAndRefusesOversizedFiles) {
    test_support::temp_dir dir;
    // Load files hold exactly count values per item, without the extra one of source files. The
    // lambda returns nothing because the ASSERT macros need a void function.
    const auto write_load = [&](const std::string& path, const char* sig, int count) {
        mat_file f(mat_open_create(path.c_str()));
        ASSERT_TRUE(f.ok());
        std::vector<float> zl(2 * size_t(count), 1.5f), pl(2 * size_t(count), -0.5f);
        ASSERT_EQ(mat_write_short(f.fd, sig, int16_t(count)), MAT_OK);
        ASSERT_EQ(mat_write_double(f.fd, "rate", 48000), MAT_OK);
        ASSERT_EQ(mat_write_double(f.fd, "df", 48000.0 / (2 * count)), MAT_OK);
        ASSERT_EQ(mat_write_complex(f.fd, "zl", zl.data(), size_t(count)), MAT_OK);
        ASSERT_EQ(mat_write_complex(f.fd, "pl", pl.data(), size_t(count)), MAT_OK);
    };
    // One result object serves all the reads below, so each call meets what the previous one left.
    one_load_file l;
    write_load(dir.file("a.THL"), "LD_THV", 6);
    EXPECT_EQ(read_one_load_file(dir.file("a.THL").c_str(), 4098, &l), 6);
    EXPECT_EQ(l.rate, 48000);
    ASSERT_EQ(l.zl.size(), 6u);
    EXPECT_EQ(l.pl[5], cfloat(-0.5f, -0.5f));
    write_load(dir.file("b.THL"), "SRC_THV", 6);
    EXPECT_EQ(read_one_load_file(dir.file("b.THL").c_str(), 4098, &l), 6);
    EXPECT_EQ(read_one_load_file(dir.file("b.THL").c_str(), 5, &l), 0);
    // The preceding read had left six values here, so this shows that a refusal clears old
    // results.
    EXPECT_TRUE(l.zl.empty());
    write_load(dir.file("c.THL"), "XX_THV", 6);
    // Only the signature differs from the accepted files, so it alone causes the refusal.
    EXPECT_EQ(read_one_load_file(dir.file("c.THL").c_str(), 4098, &l), 0);
    EXPECT_EQ(read_one_load_file(dir.file("missing.THL").c_str(), 4098, &l), 0);
}

}  // namespace
