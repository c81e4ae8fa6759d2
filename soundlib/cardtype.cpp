// Card type table and its configuration files.
//
// [SECTION] Built-in rows, completion and matching
// [SECTION] Number parsing
// [SECTION] INI form
// [SECTION] Line form
// [SECTION] Choosing the source
#include "soundlib/cardtype.h"

#include "fileio/fileio.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace {

// Holds the process-wide table of sound card parameters, fills it from built-in rows and at most
// one configuration file, and finds the row that fits a device name. io_card_load_config lays down
// the built-in rows, tries the INI loader, and turns to the line-form loader only when the INI
// file cannot be opened. The INI loader gathers every section first and then rewrites the table,
// while the line loader stores each row when its section ends. Matching completes missing channel
// values in place, so a lookup also changes the table. Nothing here locks the table, so threads
// that share it must order loading and matching themselves.
struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Bytes read at most from a card file (a few rows of a few keys each).
constexpr size_t CARD_FILE_MAX = size_t(1) << 20;

// Cuts the name to IO_CARD_NAME - 1 bytes. Clearing the whole field first leaves a terminating
// zero after even the longest name and removes any remains of an older one.
void set_name(io_card_type& row, std::string_view name) {
  const size_t n = name.size() < size_t(IO_CARD_NAME - 1) ? name.size() : size_t(IO_CARD_NAME - 1);
  std::memset(row.name, 0, sizeof row.name);
  std::memcpy(row.name, name.data(), n);
}

}  // namespace

// [SECTION] Built-in rows, completion and matching ---------------------------

io_card_table_t& io_card_table() {
  // The initialiser runs once, on the first call, and later calls return the same object, so
  // changes made through the reference are seen by all callers.
  static io_card_table_t table = [] {
    io_card_table_t t;
    io_card_builtin(t);
    return t;
  }();
  return table;
}

void io_card_builtin(io_card_table_t& t) {
  struct builtin {
    const char* name;
    int32_t bits, left, nbps, ncad, ncda, gdsr;
    double ad, da;
  };
  // Row order matters: io_card_match takes the first hit and falls back to row 0, so "Default"
  // must stay first. In each row bits + left equals 8 * nbps, for example 24 + 8 = 32 = 8 * 4.
  static const builtin rows[] = {
      {"Default", 16, 0, 2, 2, 2, 0, 2.66, 2.56},
      {"M-Audio Delta", 24, 8, 4, 2, 2, 0, 1.826, 1.767},
      {"CardDeluxe Analog", 24, 8, 4, 2, 2, 0, 10.2, 4.875},
      {"Indigo io", 24, 8, 4, 2, 2, 0, 2.357, 2.19},
      {"Gina24", 24, 8, 4, 2, 8, 0, 10.37, 10.25},
      {"Gina3G", 24, 8, 4, 2, 6, 0, -8.183, 7.849},
      {"Layla3G", 24, 8, 4, 8, 8, 0, 4.292, 7.995},
      {"LynxTWO-B", 24, 8, 4, 2, 6, 0, 11.06, 11.009},
      {"MOTU UltraLite mk3", 24, 8, 4, 6, 8, 0, 10.0, 10.0},
      {"Analog 1 (1) ASIO", 24, 8, 4, 2, 2, 0, 12.734, 4.454},
      {"Babyface", 24, 8, 4, 2, 2, 0, 12.734, 4.454},
  };
  // Rows past the built-in ones must end up with an empty name, because io_card_length takes the
  // first empty name as the end of the table.
  for (auto& row : t) row = io_card_type{};
  size_t i = 0;
  for (const builtin& b : rows) {
    io_card_type& r = t[i++];
    set_name(r, b.name);
    r.bits = b.bits;
    r.left = b.left;
    r.nbps = b.nbps;
    r.ncad = b.ncad;
    r.ncda = b.ncda;
    r.gdsr = b.gdsr;
    // Only channel 1 is set; the other channels stay 0 until io_card_complete copies this value to
    // them.
    r.ad_fullscale[0] = b.ad;
    r.da_fullscale[0] = b.da;
  }
}

namespace {

// Zero means "not given", both for channel 1, where it stops the completion, and for the later
// channels. With channels = 2 and fs = {2.66, 0, 0, ...} only fs[1] becomes 2.66 and the rest stay
// 0. Negative full scales count as given, and a channel count of 1 or less changes nothing.
// Running it again with the same count has no further effect.
void complete_side(double fs[IO_MAX_CHANNELS], int32_t channels) {
  if (fs[0] == 0.0) return;
  const int32_t last = channels < IO_MAX_CHANNELS ? channels : IO_MAX_CHANNELS;
  for (int32_t c = 1; c < last; ++c)
    if (fs[c] == 0.0) fs[c] = fs[0];
}

}  // namespace

void io_card_complete(io_card_table_t& t) {
  for (io_card_type& r : t) {
    complete_side(r.ad_fullscale, r.ncad);
    complete_side(r.da_fullscale, r.ncda);
  }
}

// Rows behind a gap are out of reach: with rows 0 and 2 named and row 1 empty the length is 1, and
// row 2 is never matched.
int io_card_length(const io_card_table_t& t) {
  for (int i = 0; i < IO_CARD_ROWS; ++i)
    if (t[static_cast<size_t>(i)].name[0] == '\0') return i;
  return IO_CARD_ROWS;
}

int io_card_match(io_card_table_t& t, const char* device_name) {
  // Done before the null check, so the table is completed even when there is no name to look up.
  io_card_complete(t);
  if (!device_name) return 0;
  const int len = io_card_length(t);
  for (int i = 0; i < len; ++i) {
    const char* name = t[static_cast<size_t>(i)].name;
    const size_t n = strnlen(name, IO_CARD_NAME);
    // The comparison length comes from the table name, so "Gina24" matches a device called "gina24
    // Analog", but a device called just "Gina" does not match it. A short name placed early hides
    // longer names that begin with it.
    if (n > 0 && strncasecmp(device_name, name, n) == 0) return i;
  }
  return 0;
}

// [SECTION] Number parsing -------------------------------------------------------

namespace {

// Whole-text 32-bit number: optional sign and decimal digits, or 0x and up to
// 8 hex digits (taken as the 32-bit pattern).  Surrounding blanks allowed;
// anything else, or a value outside 32 bits, gives nothing.
std::optional<int32_t> parse_int32(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // A bare "0x" fails this test and is then refused by the decimal loop at the "x". So is a signed
  // form such as "-0x10", since the prefix is looked for only at the very start.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char ch : s) {
      if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
      const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                                                 : (std::tolower(ch) - 'a' + 10);
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    // The bit pattern is kept, so "0xFFFFFFFF" gives -1.
    return static_cast<int32_t>(v);
  }
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char ch : s) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    v = v * 10 + (ch - '0');
    // One more than INT32_MAX is let through here because the sign is applied later: "-2147483648"
    // is valid, while "2147483648" is refused by the final range check. Testing after each digit
    // also keeps v far from 64-bit overflow.
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Leading decimal number in the manner of atoi: blanks, optional sign,
// digits, stop at anything else; no digits gives 0.  Nothing when the digits
// overflow 32 bits.  *end receives the position after the digits.
std::optional<int32_t> leading_int32(std::string_view s, size_t* end = nullptr) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  int64_t v = 0;
  bool overflow = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    // After an overflow the digits are still consumed but no longer added, so *end lands behind
    // the whole number and v cannot overflow.
    if (!overflow) {
      v = v * 10 + (s[i] - '0');
      if (v > int64_t(INT32_MAX) + 1) overflow = true;
    }
    ++i;
  }
  if (end) *end = i;
  if (overflow) return std::nullopt;
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Converts millivolts to volts, so 2660 gives 2.66 on each channel.
void set_all(double fs[IO_MAX_CHANNELS], int32_t millivolts) {
  for (int c = 0; c < IO_MAX_CHANNELS; ++c) fs[c] = millivolts * 0.001;
}

}  // namespace

// [SECTION] INI form -------------------------------------------------------------

namespace {

// The result points into the caller's text and is valid only while that text is unchanged.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& ch : r) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return r;
}

// Row number of a "[CardType<n>]" header, -1 for any other header.
int ini_section_row(std::string_view h) {
  constexpr std::string_view prefix = "cardtype";
  const std::string l = lower(h);
  // The length test also refuses a plain "cardtype" without a number.
  if (l.size() <= prefix.size() || l.compare(0, prefix.size(), prefix) != 0) return -1;
  std::string_view digits = std::string_view(l).substr(prefix.size());
  // Two digits at most: "07" is row 7, but "007" is no card section.
  if (digits.size() > 2) return -1;
  int v = 0;
  for (char ch : digits) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return -1;
    v = v * 10 + (ch - '0');
  }
  return v < IO_CARD_ROWS ? v : -1;
}

// Builds the row from zeros, not from the row already in the table. The keys go from general to
// specific, so later assignments override earlier ones. The caller must have checked that "name"
// is present, since at() throws otherwise. A number that does not parse is treated like a missing
// key.
io_card_type ini_row(const std::map<std::string, std::string>& kv) {
  io_card_type r{};
  auto num = [&kv](const std::string& key) -> std::optional<int32_t> {
    auto it = kv.find(key);
    if (it == kv.end()) return std::nullopt;
    return parse_int32(it->second);
  };
  set_name(r, kv.at("name"));
  if (auto v = num("bits")) r.bits = *v;
  if (auto v = num("left")) r.left = *v;
  if (auto v = num("nbps")) r.nbps = *v;
  // Must come before ncad and ncda: "ncio = 8" with "ncda = 2" gives 8 inputs and 2 outputs.
  if (auto v = num("ncio")) r.ncad = r.ncda = *v;
  if (auto v = num("ncad")) r.ncad = *v;
  if (auto v = num("ncda")) r.ncda = *v;
  if (auto v = num("gdsr")) r.gdsr = *v;
  if (auto v = num("ad_mv_fs"); v && *v != 0) set_all(r.ad_fullscale, *v);
  if (auto v = num("da_mv_fs"); v && *v != 0) set_all(r.da_fullscale, *v);
  for (int c = 0; c < IO_MAX_CHANNELS; ++c) {
    char key[16];
    std::snprintf(key, sizeof key, "ad%d_mv_fs", c + 1);
    // Unlike the all-channel keys, a 0 is stored here. With ad_mv_fs = 4000 and ad2_mv_fs = 0,
    // channel 2 goes back to 0, and completion later gives it channel 1's value if ncad covers it.
    if (auto v = num(key)) r.ad_fullscale[c] = *v * 0.001;
    std::snprintf(key, sizeof key, "da%d_mv_fs", c + 1);
    if (auto v = num(key)) r.da_fullscale[c] = *v * 0.001;
  }
  return r;
}

}  // namespace

int io_card_load_ini(io_card_table_t& t, const char* path) {
  if (!path || !*path) return -1;
  file_ptr f(fileio_fopen_read(path));  // no FIFO or device
  if (!f) return -1;

  // Section contents by row; keys lower case, later lines win.
  std::array<std::optional<std::map<std::string, std::string>>, IO_CARD_ROWS> sections;
  // Points into the fixed array above, whose elements do not move. Null means that key lines are
  // skipped.
  std::map<std::string, std::string>* current = nullptr;
  std::string line;
  fileio_lines lines;
  lines.f = f.get();
  lines.max_line = 4096;  // longer lines are cut
  lines.max_total = CARD_FILE_MAX;
  while (fileio_read_line(&lines, &line)) {
    std::string_view s = trim(line);
    if (s.empty() || s[0] == ';' || s[0] == '#') continue;
    if (s[0] == '[') {
      const size_t close = s.find(']');
      // Text after the closing bracket is ignored, and a header without one counts as unknown.
      const int row = close == std::string_view::npos ? -1 : ini_section_row(trim(s.substr(1, close - 1)));
      if (row < 0) {
        // An unknown header also closes the section before it, so its keys do not end up in that
        // card's row.
        current = nullptr;
      } else {
        auto& sec = sections[static_cast<size_t>(row)];
        // A repeated header reopens the same section, so its keys are merged with the earlier
        // ones.
        if (!sec) sec.emplace();
        current = &*sec;
      }
      continue;
    }
    // Only the first equals sign splits the line. A remark behind a value stays part of it, which
    // makes a number unparsable.
    const size_t eq = s.find('=');
    if (!current || eq == std::string_view::npos) continue;
    const std::string key = lower(trim(s.substr(0, eq)));
    if (key.empty()) continue;
    (*current)[key] = std::string(trim(s.substr(eq + 1)));
  }

  // The table is written only after reading has ended. A file that opens but holds no card
  // sections therefore empties every row, and an empty Name value ends the table at that row.
  for (size_t i = 0; i < t.size(); ++i) {
    if (!sections[i]) {
      t[i] = io_card_type{};
    } else if (sections[i]->count("name")) {
      t[i] = ini_row(*sections[i]);
    }
  }
  return 0;
}

// [SECTION] Line form ------------------------------------------------------------

namespace {

constexpr size_t CFG_LINE = 79;  // characters kept of each line

// Hexadecimal in the file's manner: leading blanks skipped, every hex digit
// shifts in 4 bits, other characters are ignored; wraps at 32 bits.
int32_t cfg_hex(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
  // "1F" and "0x1F" both give 31, since the leading 0 adds nothing and the "x" is skipped. A minus
  // sign is skipped too, so "-1" gives 1.
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    int d = -1;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    if (d >= 0) v = (v << 4) | static_cast<uint32_t>(d);
  }
  return static_cast<int32_t>(v);
}

// Up to 8 millivolt numbers separated by blanks; the channels after the last
// number repeat it (0 if none).  False (nothing set) when a number overflows.
bool cfg_millivolts(std::string_view s, double fs[IO_MAX_CHANNELS]) {
  // Collected aside, so an overflowing number leaves fs as it was.
  double out[IO_MAX_CHANNELS];
  int32_t last = 0;
  size_t pos = 0;
  for (int c = 0; c < IO_MAX_CHANNELS; ++c) {
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) <= 32) ++pos;
    if (pos < s.size()) {
      auto v = leading_int32(s.substr(pos));
      if (!v) return false;
      // Kept for the channels that follow: "2660 5000" gives 2.66 for channel 1 and 5.0 for
      // channels 2 to 8. A word without leading digits counts as 0.
      last = *v;
      while (pos < s.size() && s[pos] != ' ') ++pos;  // skip to the next blank
    }
    out[c] = last * 0.001;
  }
  std::memcpy(fs, out, sizeof out);
  return true;
}

}  // namespace

int io_card_load_cfg(io_card_table_t& t, const char* path) {
  if (!path || !*path) return -1;
  file_ptr f(fileio_fopen_read(path));  // no FIFO or device
  if (!f) return -1;

  io_card_type row{};
  int row_no = -1;   // -1: no section open
  std::string line;
  fileio_lines lines;
  lines.f = f.get();
  lines.max_line = CFG_LINE;
  lines.max_total = CARD_FILE_MAX;
  while (fileio_read_line(&lines, &line)) {
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.pop_back();
    const std::string_view s = line;
    // Gives an empty value when the line ends before that position, where substr alone would
    // throw.
    auto value = [&s](size_t at) { return at < s.size() ? s.substr(at) : std::string_view(); };
    auto key = [&s](const char* k, size_t n) { return s.size() >= n && strncasecmp(s.data(), k, n) == 0; };

    if (key("[CardType", 9)) {
      row = io_card_type{};
      auto n = leading_int32(value(9));
      // "[CardType3]" gives 3 because parsing stops at the bracket, and a header without digits
      // gives row 0. A negative number leaves no section open, so its keys are ignored.
      row_no = n ? *n : IO_CARD_ROWS;  // an overflowing number matches no row
      continue;
    }
    if (row_no < 0) continue;  // keys outside a section are ignored
    if (key("ad_mv_fs", 8)) {
      cfg_millivolts(value(9), row.ad_fullscale);
    } else if (key("da_mv_fs", 8)) {
      cfg_millivolts(value(9), row.da_fullscale);
    } else if (key("Name", 4)) {
      set_name(row, value(5));
    } else if (key("gdsr", 4)) {
      // Read as hexadecimal without any prefix: "gdsr=10" gives 16 here but 10 in the INI form.
      row.gdsr = cfg_hex(value(5));
    } else if (key("bits", 4) || key("left", 4) || key("nbps", 4) || key("ncad", 4) ||
               key("ncda", 4)) {
      // The value starts at a fixed position, so "bits=24" and "bits= 24" give 24, but "bits = 24"
      // gives 0 because parsing meets the equals sign first. An overflowing number leaves the
      // field unchanged.
      auto v = leading_int32(value(5));
      if (v) {
        // The key is already known to be one of five, so single letters tell them apart: the first
        // for bits and left, the second for nbps, and the fourth separates ncad ("d") from ncda
        // ("a").
        const char k = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
        const char k3 = static_cast<char>(std::tolower(static_cast<unsigned char>(s[3])));
        if (k == 'b') row.bits = *v;
        else if (k == 'l') row.left = *v;
        else if (k == 'n' && std::tolower(static_cast<unsigned char>(s[1])) == 'b') row.nbps = *v;
        else if (k3 == 'd') row.ncad = *v;
        else row.ncda = *v;
      }
    } else {
      // The only place where a row reaches the table. An empty line is enough to get here, and
      // keys after it are ignored until the next header.
      if (row_no >= 0 && row_no < IO_CARD_ROWS) t[static_cast<size_t>(row_no)] = row;
      row_no = -1;
    }
  }
  return 0;
}

// [SECTION] Choosing the source ----------------------------------------------

std::string io_card_ini_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative paths are passed over. A usable XDG_CONFIG_HOME decides alone: if its file is
  // missing, the one under HOME is not tried.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/pirl/cardinfo.ini";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/pirl/cardinfo.ini";
  return std::string();
}

std::string io_card_cfg_path() {
  // Shells cannot assign a variable with a dot in its name, but the second spelling can be set
  // there. An empty or overlong value moves on to the next variable, then to the default path.
  for (const char* var : {"PIRL.CFG", "PIRL_CFG"}) {
    const char* p = std::getenv(var);
    if (p && *p && std::strlen(p) <= 255) return p;
  }
  return "/etc/pirl/pirl.cfg";
}

int io_card_load_config(io_card_table_t& t) {
  io_card_builtin(t);
  const std::string ini = io_card_ini_path();
  // Being able to open the file is what counts: an INI file without a single usable section still
  // returns 1 and keeps the line-form file from being read.
  if (!ini.empty() && io_card_load_ini(t, ini.c_str()) == 0) return 1;
  if (io_card_load_cfg(t, io_card_cfg_path().c_str()) == 0) return 2;
  return 0;
}
