// Card type table: built-in rows, completion, matching, and both
// configuration sources with their malformed inputs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "soundlib/cardtype.h"
#include "tests/support/files.h"

namespace {

using test_support::temp_dir;

// Sets (or unsets) an environment variable for the scope and restores it.
struct env_var {
  std::string name;
  std::optional<std::string> old;
  env_var(const char* n, const char* value) : name(n) {
    // Copied at once, because the setenv below may invalidate the pointer from getenv. An empty
    // optional means the variable was unset, which differs from set but empty.
    if (const char* o = getenv(n)) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~env_var() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

io_card_table_t builtin() {
  io_card_table_t t;
  io_card_builtin(t);
  return t;
}

io_card_table_t from_cfg(const std::string& text) {
  const temp_dir d("/tmp/soundlib_card");
  // Loading starts from the built-in rows, so a test can tell a replaced row from one left alone.
  // The file is needed only until the load returns.
  io_card_table_t t = builtin();
  EXPECT_EQ(io_card_load_cfg(t, d.file("pirl.cfg", text).c_str()), 0);
  return t;
}

io_card_table_t from_ini(const std::string& text) {
  const temp_dir d("/tmp/soundlib_card");
  io_card_table_t t = builtin();
  EXPECT_EQ(io_card_load_ini(t, d.file("cardinfo.ini", text).c_str()), 0);
  return t;
}

// Checks channels from + 1 to 8; `from` skips leading channels that hold values of their own.
void expect_all(const double fs[8], double v, int from = 0) {
  for (int c = from; c < 8; ++c) EXPECT_DOUBLE_EQ(fs[c], v) << "channel " << c + 1;
}

TEST(CardTable, BuiltInRowsAndCompletion) {
  io_card_table_t t = builtin();
  EXPECT_EQ(io_card_length(t), 11);
  EXPECT_STREQ(t[8].name, "MOTU UltraLite mk3");
  io_card_complete(t);
  expect_all(t[6].ad_fullscale, 4.292);  // Layla3G: 8 inputs
  expect_all(t[6].da_fullscale, 7.995);
  EXPECT_DOUBLE_EQ(t[5].ad_fullscale[1], -8.183);  // the inverted channel is copied as it is
  // Completion stops at the row's own channel count: two inputs here, six outputs below.
  EXPECT_DOUBLE_EQ(t[5].ad_fullscale[2], 0.0);
  for (int c = 0; c < 6; ++c) EXPECT_DOUBLE_EQ(t[5].da_fullscale[c], 7.849);
  EXPECT_DOUBLE_EQ(t[5].da_fullscale[6], 0.0);

  // Set entries stay; channel counts beyond 8 or negative stay in bounds.
  t[0].ncad = 1000;
  // Channel 4 is set by hand before the second completion. Channel 8 must still be 2.66, so the
  // 9.0 is neither overwritten nor carried on to later channels.
  t[0].ad_fullscale[3] = 9.0;
  t[11].ncda = -5;
  t[11].da_fullscale[0] = 3.0;
  io_card_complete(t);
  EXPECT_DOUBLE_EQ(t[0].ad_fullscale[3], 9.0);
  EXPECT_DOUBLE_EQ(t[0].ad_fullscale[7], 2.66);
  EXPECT_DOUBLE_EQ(t[11].da_fullscale[1], 0.0);
}

TEST(CardTable, MatchByNamePrefix) {
  io_card_table_t t = builtin();
  // The table name must be a prefix of the device name, ignoring case: "gina24 x" finds Gina24,
  // but "Gina" is shorter than "Gina24" and finds nothing. Row 0 is the answer for no match, an
  // empty name and null.
  struct match_case {
    const char* device;
    int row;
  } const cases[] = {
      {"M-Audio Delta 44", 1}, {"Speakers", 0},       {"gina24 x", 4},
      {"Gina3G", 5},           {"Gina", 0},           {"Analog 1 (1) ASIO", 9},
      {"", 0},                 {nullptr, 0},
  };
  for (const match_case& mc : cases)
    EXPECT_EQ(io_card_match(t, mc.device), mc.row) << (mc.device ? mc.device : "(null)");
  // Rows after the first empty one are not part of the table.
  std::strcpy(t[15].name, "Hidden");
  // Rows 0 to 10 are filled, so the search ends at the empty row 11 and never reaches row 15.
  EXPECT_EQ(io_card_match(t, "Hidden card"), 0);
}

// ---- Line-form file -----------------------------------------------------------

TEST(CardCfg, SectionReplacesItsRow) {
  const io_card_table_t t = from_cfg("[CardType3]\nName=Test\nbits=24\n\n");
  EXPECT_STREQ(t[3].name, "Test");
  EXPECT_EQ(t[3].bits, 24);
  // Fields the section leaves out become 0; they are not inherited from the built-in row.
  EXPECT_EQ(t[3].nbps, 0);
  EXPECT_EQ(t[3].ncad, 0);
  expect_all(t[3].ad_fullscale, 0.0);
  EXPECT_STREQ(t[2].name, "CardDeluxe Analog");  // others untouched
  EXPECT_STREQ(t[4].name, "Gina24");
}

TEST(CardCfg, Values) {
  // Keys ignore case and take ':' or '='. Each section ends with a blank line, which is what
  // stores it.
  const io_card_table_t t = from_cfg(
      "[cardtype12]\n"
      "name:Lab card\n"
      "BITS=24\nleft=8\nnbps=4\nncad=2\nncda=6\n"
      "gdsr=1F0\n"
      "ad_mv_fs=1000 2000\n"
      "da_mv_fs=  -500   250 125\n"
      "\n"
      "[CardType13]\nName=Other\ngdsr=90\nad_mv_fs=\nda_mv_fs=3000\n\n"
      "[CardType14]\nName=Third\ngdsr= x1y\nbits=12junk\n\n");
  EXPECT_STREQ(t[12].name, "Lab card");
  EXPECT_EQ(t[12].bits, 24);
  EXPECT_EQ(t[12].left, 8);
  EXPECT_EQ(t[12].nbps, 4);
  EXPECT_EQ(t[12].ncad, 2);
  EXPECT_EQ(t[12].ncda, 6);
  // gdsr is read as hex without a prefix, so 1F0 is 496 and the 90 further down is 144.
  EXPECT_EQ(t[12].gdsr, 0x1F0);
  // Millivolts become volts, and the last value given fills the remaining channels: "1000 2000"
  // gives 1.0 for channel 1 and 2.0 for channels 2 to 8.
  EXPECT_DOUBLE_EQ(t[12].ad_fullscale[0], 1.0);
  expect_all(t[12].ad_fullscale, 2.0, 1);
  EXPECT_DOUBLE_EQ(t[12].da_fullscale[0], -0.5);
  EXPECT_DOUBLE_EQ(t[12].da_fullscale[1], 0.25);
  expect_all(t[12].da_fullscale, 0.125, 2);
  EXPECT_EQ(t[13].gdsr, 0x90);
  expect_all(t[13].ad_fullscale, 0.0);
  expect_all(t[13].da_fullscale, 3.0);
  EXPECT_EQ(t[14].gdsr, 1);  // non-hex characters are skipped
  // Leading digits are enough in this format; the INI reader instead drops a number with text
  // after it.
  EXPECT_EQ(t[14].bits, 12);
}

TEST(CardCfg, SectionRules) {
  const io_card_table_t t = from_cfg(
      "bits=99\n"                      // outside a section: ignored
      "[CardType25]\nName=Far\n\n"     // no such row
      "[CardType-1]\nName=Neg\n\n"
      "[CardType99999999999]\nName=Huge\n\n"
      "[CardType2]\nName=Two\nbits=24\n[CardType1]\nName=One\n\n"  // a header ends nothing
      "[CardType5]\nName=Unended\nbits=24");  // not stored: no line after it
  EXPECT_STREQ(t[1].name, "One");
  EXPECT_STREQ(t[2].name, "CardDeluxe Analog");  // re-headed before it was stored
  EXPECT_STREQ(t[5].name, "Gina3G");
  // Still the built-in value, so the stray bits=99 did not fall into row 0.
  EXPECT_EQ(t[0].bits, 16);
  // Searches the whole table, since a negative or overflowing section number could otherwise end
  // up in some unrelated row.
  for (const io_card_type& row : t) {
    EXPECT_STRNE(row.name, "Far");
    EXPECT_STRNE(row.name, "Neg");
    EXPECT_STRNE(row.name, "Huge");
  }
}

TEST(CardCfg, LongLinesAndJunk) {
  const std::string long_name(200, 'n');
  const io_card_table_t t = from_cfg(
      "[CardType11]\n"
      "Name=" + long_name + "\n"       // cut at 79 characters, kept to 39
      "bits=24 \r\n"                   // trailing blanks and CR removed
      "ncad=99999999999\n"             // out of range: ignored
      "ncda=-3\n"
      "ad_mv_fs=1 99999999999 3\n"     // out of range: line ignored
      "left=" + std::string(300, '7') + "\n"
      "\n"
      "[CardType12]\n"
      "Name=Spaces" + std::string(100, ' ') + "bits=16\n"  // one cut line, not two
      "nbps=4\n"
      "\n"
      "\x01\x02 garbage \xff\n");
  // The cut at 79 leaves 74 n's after "Name=", so the limit of 39 comes from the name field and
  // not from the line length.
  EXPECT_EQ(std::string(t[11].name), long_name.substr(0, 39));
  EXPECT_EQ(t[11].bits, 24);
  EXPECT_EQ(t[11].ncad, 0);
  // A negative count is stored as read; io_card_complete has to cope with it.
  EXPECT_EQ(t[11].ncda, -3);
  // One bad value rejects the whole list, including the valid 1 before it.
  expect_all(t[11].ad_fullscale, 0.0);
  EXPECT_EQ(t[11].left, 0);
  EXPECT_STREQ(t[12].name, "Spaces");
  // The line is cut inside the run of blanks, so "bits=16" is dropped with the rest. A reader that
  // took the remainder as a new line would give 16 here.
  EXPECT_EQ(t[12].bits, 0);
  EXPECT_EQ(t[12].nbps, 4);  // still inside the section after the long line
}

TEST(CardCfg, MissingFile) {
  io_card_table_t t = builtin();
  const io_card_table_t before = t;
  EXPECT_EQ(io_card_load_cfg(t, "/nonexistent/dir/pirl.cfg"), -1);
  // Compares the whole table, so a failed load may not clear or alter even one row.
  EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
}

// ---- INI file -------------------------------------------------------------------

TEST(CardIni, TwoSectionsLeaveATableOfTwoRows) {
  // Unlike the line form, sections need no blank line between them or at the end of the file.
  const io_card_table_t t = from_ini(
      "[CardType0]\nName=Lab default\nbits=16\n"
      "[CardType1]\nName=Lab 24\nbits=24\n");
  EXPECT_EQ(io_card_length(t), 2);
  EXPECT_STREQ(t[0].name, "Lab default");
  EXPECT_STREQ(t[1].name, "Lab 24");
  // The built-in rows after the last section are cleared, which is why the length drops from 11 to
  // 2.
  EXPECT_EQ(t[2].bits, 0);
}

TEST(CardIni, SectionWithoutNameKeepsTheRow) {
  const io_card_table_t t = from_ini(
      "[CardType0]\nName=X\n[CardType1]\nbits=8\n[CardType2]\nName=Y\n");
  // Without a name the section is dropped as a whole: bits=8 is not applied and the built-in 24
  // stays. The row still counts, so the table runs on to row 2.
  EXPECT_STREQ(t[1].name, "M-Audio Delta");
  EXPECT_EQ(t[1].bits, 24);
  EXPECT_STREQ(t[2].name, "Y");
  EXPECT_EQ(io_card_length(t), 3);
}

TEST(CardIni, Values) {
  const io_card_table_t t = from_ini(
      "; site card table\n"
      "[CardType0]\n"
      "  NAME = Rack card  \n"
      "bits=24\nleft=0x8\nnbps=4\n"
      "ncio=4\nncda=6\n"
      "gdsr=0x1F0\n"
      "ad_mv_fs=1000\nad3_mv_fs=-500\nad9_mv_fs=77\n"
      "da_mv_fs=0\nda2_mv_fs=2500\n"
      "# comment\n");
  const io_card_type& r = t[0];
  EXPECT_STREQ(r.name, "Rack card");
  EXPECT_EQ(r.bits, 24);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.nbps, 4);
  // ncio sets both counts, inputs and outputs.
  EXPECT_EQ(r.ncad, 4);  // from ncio
  EXPECT_EQ(r.ncda, 6);  // ncda overrides ncio
  EXPECT_EQ(r.gdsr, 0x1F0);
  EXPECT_DOUBLE_EQ(r.ad_fullscale[0], 1.0);
  EXPECT_DOUBLE_EQ(r.ad_fullscale[1], 1.0);
  // Channel numbers in keys start at 1, so ad3_mv_fs sets index 2; ad9_mv_fs names a channel
  // beyond the eight and changes nothing.
  EXPECT_DOUBLE_EQ(r.ad_fullscale[2], -0.5);  // one channel after all channels
  expect_all(r.ad_fullscale, 1.0, 3);
  EXPECT_DOUBLE_EQ(r.da_fullscale[0], 0.0);   // 0 for all channels is ignored
  EXPECT_DOUBLE_EQ(r.da_fullscale[1], 2.5);
}

TEST(CardIni, MalformedInput) {
  const io_card_table_t t = from_ini(
      "Name=before any section\n"
      "[CardType0]\n"
      "Name=" + std::string(5000, 'q') + "\n"
      "bits=twenty\n"
      "left=99999999999\n"
      "nbps=0x123456789\n"
      "ncad=12 34\n"
      "no equals sign here\n"
      "=7\n"
      "[CardType20]\nName=Too far\n"
      "[CardType]\nName=No number\n"
      "[CardType1x]\nName=Junk number\n"
      "[CardType1\nName=Unclosed\n"
      "[Other]\nName=Elsewhere\n"
      "[CardType1]\nName=Good\nbits=-24\n");
  // Also shows that "[CardType]" without a number is not taken as row 0, since its name would have
  // replaced this one.
  EXPECT_EQ(std::string(t[0].name), std::string(39, 'q'));
  // The built-in row 0 has 16 bits, so 0 means that the row was reset and the unreadable value
  // then ignored.
  EXPECT_EQ(t[0].bits, 0);
  EXPECT_EQ(t[0].left, 0);
  // 0x123456789 needs 33 bits; it is rejected and not cut down to its low 32 bits.
  EXPECT_EQ(t[0].nbps, 0);
  EXPECT_EQ(t[0].ncad, 0);
  EXPECT_STREQ(t[1].name, "Good");
  EXPECT_EQ(t[1].bits, -24);
  // Row 20 does not exist, so its section neither adds a row nor lengthens the table.
  EXPECT_EQ(io_card_length(t), 2);
}

// ---- Choosing the source --------------------------------------------------------

TEST(CardConfig, IniFirstThenTheLineFormFile) {
  const temp_dir d("/tmp/soundlib_card");
  const std::string cfg = d.file("site/pirl.cfg", "[CardType0]\nName=From cfg\n\n");
  // Points at a directory that has no INI yet, which keeps the user's own configuration out of the
  // test.
  env_var xdg("XDG_CONFIG_HOME", (d.path + "/xdg").c_str());
  // Must be unset, because the dotted name would win over PIRL_CFG.
  env_var dotted("PIRL.CFG", nullptr);
  env_var plain("PIRL_CFG", cfg.c_str());

  io_card_table_t t;
  // The result names the source: 1 for the INI file, 2 for the line-form file. The table needs no
  // set-up by the caller; row 1 below shows that the built-in rows are loaded first.
  EXPECT_EQ(io_card_load_config(t), 2);  // no INI yet
  EXPECT_STREQ(t[0].name, "From cfg");
  EXPECT_STREQ(t[1].name, "M-Audio Delta");

  // Added between two calls to show that the search is made afresh each time and that the INI wins
  // while the line-form file is still there.
  d.file("xdg/pirl/cardinfo.ini", "[CardType0]\nName=From ini\n");
  EXPECT_EQ(io_card_load_config(t), 1);
  EXPECT_STREQ(t[0].name, "From ini");
  EXPECT_EQ(io_card_length(t), 1);  // the file replaced the table
}

TEST(CardConfig, Paths) {
  const temp_dir d("/tmp/soundlib_card");
  const std::string dotted_cfg = d.file("a.cfg", "[CardType0]\nName=Dotted\n\n");
  const std::string plain_cfg = d.file("b.cfg", "[CardType0]\nName=Plain\n\n");
  {
    // Each block restores its variables at its end, so the cases do not affect one another. The
    // path is only composed here; the file need not exist.
    env_var xdg("XDG_CONFIG_HOME", "/somewhere");
    EXPECT_EQ(io_card_ini_path(), "/somewhere/pirl/cardinfo.ini");
  }
  {
    env_var xdg("XDG_CONFIG_HOME", "relative/dir");  // not absolute: ignored
    env_var home("HOME", "/home/lab");
    EXPECT_EQ(io_card_ini_path(), "/home/lab/.config/pirl/cardinfo.ini");
  }
  {
    env_var xdg("XDG_CONFIG_HOME", nullptr);
    env_var home("HOME", nullptr);
    // With neither variable usable there is no place to look, and the path is empty.
    EXPECT_EQ(io_card_ini_path(), "");
  }
  {
    // An existing directory without the INI makes the load fall through to the line-form file.
    env_var xdg("XDG_CONFIG_HOME", d.path.c_str());  // no pirl/cardinfo.ini there
    env_var dotted("PIRL.CFG", dotted_cfg.c_str());
    env_var plain("PIRL_CFG", plain_cfg.c_str());
    io_card_table_t t;
    EXPECT_EQ(io_card_load_config(t), 2);
    EXPECT_STREQ(t[0].name, "Dotted");  // the dotted name comes first
  }
  {
    // 301 characters is too long for a path here, so the variable is passed over and, with
    // PIRL_CFG unset, the system path is used.
    const std::string too_long = "/" + std::string(300, 'p');
    env_var dotted("PIRL.CFG", too_long.c_str());
    env_var plain("PIRL_CFG", nullptr);
    EXPECT_EQ(io_card_cfg_path(), "/etc/pirl/pirl.cfg");
  }
  {
    env_var dotted("PIRL.CFG", nullptr);
    env_var plain("PIRL_CFG", nullptr);
    EXPECT_EQ(io_card_cfg_path(), "/etc/pirl/pirl.cfg");
  }
}

}  // namespace
