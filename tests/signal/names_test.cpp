// Automatic names with a fixed date, name helpers, directory listing.
#include "signal/names.h"

#include "tests/signal/helpers.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// Checks name generation, string helpers and directory matching, using real files in temporary
// directories where a lookup is involved. touch creates the files that make a name taken, and seq
// spells a counter as the generated names do, so the numbering test can fill a stretch of the
// sequence and see where the search lands. That test builds up state in one directory, so its
// steps depend on their order. Passing the date in keeps the expected names independent of the day
// of the run.
const name_date JAN_5_2021 = {0, 5, 21};

void touch(const std::string& path) { std::ofstream(path).put('x'); }

// Valid for 0 to 775: from 100 on the pairs count in base 26, so 129 gives 29 / 26 = 1 and 29 % 26
// = 3, hence BD.
std::string seq(int c)
{
    if (c < 100) return {char('0' + c / 10), char('0' + c % 10)};
    return {char('A' + (c - 100) / 26), char('A' + (c - 100) % 26)};
}

TEST(AutoName, DateAndPrefixMakeTheStem)
{
    testutil::temp_dir dir;
    struct row { name_date date; const char* prefix; const char* ext; const char* want; };
    // The month counts from zero and becomes a letter, so {0, 5, 21} gives 21, A, 05. The prefix
    // adds its first character with case kept, or nothing when empty. No file is created here, so
    // every row gets number 00.
    for (row r : {row{JAN_5_2021, "Dpoae", "DAT", "21A05D00.DAT"}, row{{11, 31, 99}, "teoae", "TOK", "99L31t00.TOK"},
                  row{{5, 1, 0}, "C", "CAL", "00F01C00.CAL"}, row{{1, 9, 7}, "", "X", "07B0900.X"}}) {
        std::string name;
        int counter = 0;
        EXPECT_EQ(auto_name_on(r.date, dir.path.c_str(), r.prefix, r.ext, &name, &counter), 0);
        EXPECT_EQ(name, r.want);
        EXPECT_EQ(counter, 0);
    }
}

// Numbers 00..99, then AA..ZZ; the counter passed in is where the search
// starts; "##" and 1 when everything from there on is taken.
TEST(AutoName, NumberingRunsThroughDigitsAndLetterPairs)
{
    testutil::temp_dir dir;
    // The counter is both input and output: it carries the start in and the number found out,
    // overwriting the previous call's result.
    auto next = [&](int start, int* used) {
        std::string name;
        *used = start;
        int rc = auto_name_on(JAN_5_2021, dir.path.c_str(), "Dpoae", "DAT", &name, used);
        return std::make_pair(rc, name);
    };
    for (int c = 0; c <= 41; ++c) touch(dir.file("21A05D" + seq(c) + ".DAT"));
    int used = 0;
    EXPECT_EQ(next(0, &used), std::make_pair(0, std::string("21A05D42.DAT")));
    EXPECT_EQ(used, 42);

    for (int c = 42; c <= 99; ++c) touch(dir.file("21A05D" + seq(c) + ".DAT"));
    EXPECT_EQ(next(0, &used), std::make_pair(0, std::string("21A05DAA.DAT")));
    EXPECT_EQ(used, 100);
    touch(dir.file("21A05DAA.DAT"));
    // The search crosses from digits to letters: 57 to 99 and AA are taken, which leaves AB,
    // number 101.
    EXPECT_EQ(next(57, &used), std::make_pair(0, std::string("21A05DAB.DAT")));
    EXPECT_EQ(used, 101);
    // Counter 100 + 26 + 3 is pair BD; a free earlier name is not looked at.
    EXPECT_EQ(next(129, &used), std::make_pair(0, std::string("21A05DBD.DAT")));
    EXPECT_EQ(used, 129);
    // Another extension or prefix is another sequence.
    std::string other;
    int c2 = 0;
    EXPECT_EQ(auto_name_on(JAN_5_2021, dir.path.c_str(), "Dpoae", "BIN", &other, &c2), 0);
    EXPECT_EQ(other, "21A05D00.BIN");

    for (int c = 100; c < AUTO_NAME_COUNT; ++c) touch(dir.file("21A05D" + seq(c) + ".DAT"));
    EXPECT_EQ(seq(AUTO_NAME_COUNT - 1), "ZZ");
    EXPECT_EQ(next(0, &used), std::make_pair(1, std::string("21A05D##.DAT")));
    // Out-of-range counters start from 00.
    ASSERT_EQ(std::remove(dir.file("21A05D07.DAT").c_str()), 0);
    // 07 is now the only free name, so finding it shows that the search began at 00 and did not
    // report a full sequence.
    EXPECT_EQ(next(-4, &used), std::make_pair(0, std::string("21A05D07.DAT")));
    EXPECT_EQ(next(5000, &used), std::make_pair(0, std::string("21A05D07.DAT")));
}

TEST(AutoName, RefusesNamesThatLeaveTheDirectory)
{
    std::string name = "x";
    int counter = 0;
    // The name starts as "x" so that the empty result shows a refusal clears it.
    EXPECT_EQ(auto_name_on(JAN_5_2021, "", "Dpoae", "../../etc/x", &name, &counter), 2);
    EXPECT_EQ(name, "");
    EXPECT_EQ(auto_name_on(JAN_5_2021, "", "/", "DAT", &name, &counter), 2);
    EXPECT_EQ(auto_name_on(JAN_5_2021, "", "D", std::string(70, 'E').c_str(), &name, &counter), 2);
}

TEST(NameHelpers, RoundPadExtendTrim)
{
    struct r2i { double x; int want; };
    // Halves round away from zero, values beyond int saturate, and NaN gives 0.
    for (r2i c : {r2i{2.5, 3}, r2i{-2.5, -3}, r2i{2.4999, 2}, r2i{-0.5, -1}, r2i{-0.4999, 0}, r2i{0.0, 0},
                  r2i{1e12, INT_MAX}, r2i{-1e12, INT_MIN}, r2i{NAN, 0}})
        EXPECT_EQ(round_to_int(c.x), c.want) << c.x;

    char field[16] = "abc";
    pad_field(field, 6);
    EXPECT_STREQ(field, "abc   ");
    char longer[16] = "abcdefghij";
    pad_field(longer, 4);
    EXPECT_STREQ(longer, "abcd");

    struct ext { const char* path; const char* ext; const char* want; };
    // The cut is at the first dot after the last slash, so a.b.c becomes a.DAT while the dot in
    // dir.x is left alone.
    for (ext c : {ext{"out.dat", "TOK", "out.TOK"}, ext{"a.b.c", "DAT", "a.DAT"}, ext{"noext", "CAL", "noext.CAL"},
                  ext{"./out.dat", "BIN", "./out.BIN"}, ext{"dir.x/file", "SWP", "dir.x/file.SWP"}}) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.path);
        EXPECT_EQ(set_extension(buf, sizeof buf, c.ext), 0);
        EXPECT_STREQ(buf, c.want);
    }
    // "abc.LONGER" needs 11 bytes with its terminator, so the call fails and the buffer keeps its
    // old text.
    char tight[8] = "abc.d";
    EXPECT_EQ(set_extension(tight, sizeof tight, "LONGER"), 1);
    EXPECT_STREQ(tight, "abc.d");

    char t[] = "name.DAT  \t\r\n";
    trim_right(t);
    EXPECT_STREQ(t, "name.DAT");
    char blank[] = "   ";
    trim_right(blank);
    EXPECT_STREQ(blank, "");
}

TEST(NameHelpers, CountAndListMatchingFiles)
{
    testutil::temp_dir dir;
    for (const char* n : {"b.cal", "a.CAL", "c.DAT", "a_name_longer_than_the_list_width.CAL"}) touch(dir.file(n));
    ASSERT_EQ(mkdir(dir.file("d.CAL").c_str(), 0700), 0);  // directories are not listed
    // Matching ignores case, so b.cal counts too.
    const std::string pattern = dir.path + "/*.CAL";
    EXPECT_EQ(count_files(pattern.c_str()), 3);
    EXPECT_EQ(count_files((dir.path + "/?.DAT").c_str()), 1);
    EXPECT_EQ(count_files((dir.path + "/*.WAV").c_str()), 0);
    EXPECT_EQ(count_files("/nonexistent-dir/*.CAL"), 0);

    char table[3 * (LIST_NAME_WIDTH + 1)];
    // The filler exposes missing padding or terminators: each entry takes 25 bytes, 24 of
    // blank-padded or truncated name plus the null.
    std::memset(table, '!', sizeof table);
    EXPECT_EQ(list_files(pattern.c_str(), 0, 3, table, sizeof table), 3);
    EXPECT_STREQ(table, "a.CAL                   ");
    EXPECT_STREQ(table + 25, "a_name_longer_than_the_l");
    EXPECT_STREQ(table + 50, "b.cal                   ");
    // Skip 1, up to match 2: one entry; a table too small for more stops.
    EXPECT_EQ(list_files(pattern.c_str(), 1, 2, table, sizeof table), 1);
    EXPECT_STREQ(table, "a_name_longer_than_the_l");
    EXPECT_EQ(list_files(pattern.c_str(), 0, 3, table, 2 * (LIST_NAME_WIDTH + 1)), 2);
}

}  // namespace
