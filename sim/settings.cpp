/*
 * Keeps one process-wide settings record and changes it through a table that pairs each key with a
 * setter and a getter. Text from a script command or a settings file is cut into name and value
 * and goes to sim_set, which applies it to a copy and stores the copy only on success. The getters
 * serve both the dump and the test of whether a value really changed, and that test drives two
 * generation counters that callers can compare. A refresh checks the file's path, time and size
 * against the last load before reading it again.
 */
#include "sim/settings.h"

#include "fileio/fileio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

namespace {

sim_settings g_settings;
// Both counters start at 1, so a caller that still holds 0 sees a change at its first comparison.
uint64_t g_model_gen = 1;
uint64_t g_seed_gen = 1;
std::string g_message;
// Stamp of the settings file last tried. While known is false the other fields are not compared,
// so the first file found is loaded whatever its time and size.
struct {
  bool known = false;
  long long mtime_ns = 0;
  long long size = 0;
  std::string path;
} g_file;

// [value parsing]

bool parse_double(const char* s, double& out) {
  if (!s) return false;
  while (*s == ' ' || *s == '\t') ++s;
  if (!*s) return false;
  char* end = nullptr;
  // strtod never clears errno, so an ERANGE left by an earlier call would reject a good number.
  errno = 0;
  const double v = std::strtod(s, &end);
  // Overflow such as 1e999 sets ERANGE, while the words inf and nan parse without it and need the
  // isfinite test.
  if (end == s || errno == ERANGE || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // The number must be the whole text: "12abc" and "1 2" fail here instead of passing as 12 and 1.
  if (*end) return false;
  out = v;
  return true;
}

// Both bounds are allowed values. parse_double has already refused NaN, which would slip past the
// two comparisons.
bool parse_range(const char* s, double lo, double hi, double& out) {
  double v;
  if (!parse_double(s, v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// Cuts every byte up to the space character, so the carriage return of a CRLF line goes too.
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (unsigned char)s[a] <= ' ') ++a;
  while (b > a && (unsigned char)s[b - 1] <= ' ') --b;
  return std::string(s.substr(a, b - a));
}

// The result says whether the word was recognised, and out says which way. On 0 out is left
// untouched.
int parse_bool(const char* s, bool& out) {
  const std::string v = trim(s ? s : "");
  for (const char* yes : {"on", "yes", "1", "true"})
    if (same_word(v, yes)) return out = true, 1;
  for (const char* no : {"off", "no", "0", "false"})
    if (same_word(v, no)) return out = false, 1;
  return 0;
}

// Numbers separated by blanks or commas, each in [lo, hi]; 1..max entries.
bool parse_list(const char* s, double lo, double hi, size_t max, std::vector<double>& out) {
  // Collected aside, so a bad entry late in the text leaves the caller's list as it was.
  std::vector<double> v;
  std::string text = s ? s : "";
  for (char& ch : text)
    if (ch == ',') ch = ' ';
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) {
    double x;
    // With max 16 the seventeenth number refuses the whole list instead of being dropped.
    if (!parse_range(tok.c_str(), lo, hi, x) || v.size() >= max) return false;
    v.push_back(x);
  }
  if (v.empty()) return false;
  out = v;
  return true;
}

// "f:dB f:dB ..." with increasing frequencies; "none" or "flat" = empty.
bool parse_scale(const char* s, std::vector<std::pair<double, double>>& out) {
  const std::string text = trim(s ? s : "");
  if (same_word(text, "none") || same_word(text, "flat")) return out.clear(), true;
  std::istringstream in(text);
  std::string tok;
  std::vector<std::pair<double, double>> v;
  while (in >> tok) {
    // Blanks have already ended the token, so "1000:-10" passes while "1000: -10" fails on an
    // empty level.
    const size_t colon = tok.find(':');
    if (colon == std::string::npos || v.size() >= 64) return false;
    double f, db;
    if (!parse_range(tok.substr(0, colon).c_str(), 1.0, 1e6, f)) return false;
    if (!parse_range(tok.substr(colon + 1).c_str(), -200.0, 60.0, db)) return false;
    // The order is strict, so a repeated frequency such as "1000:0 1000:-5" is refused.
    if (!v.empty() && f <= v.back().first) return false;
    v.emplace_back(f, db);
  }
  if (v.empty()) return false;
  out = v;
  return true;
}

// Gives six significant digits, so 0.123456789 becomes 0.123457. sim_set compares these texts, so
// this precision also decides what counts as a change.
std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// [the key table]

enum change_kind { CHANGE_NONE = 0, CHANGE_MODEL = 1, CHANGE_SEED = 2 };

// One row of the table. set parses text and writes to s only when it accepts it, get turns the
// same field into text, and change picks the counter that a real change moves.
struct key_def {
  const char* name;
  change_kind change;
  bool (*set)(sim_settings& s, const char* v);
  std::string (*get)(const sim_settings& s);
};

// FIELD is pasted in as a member path, so the lambdas capture nothing and can convert to the plain
// function pointers of key_def.
#define DOUBLE_KEY(NAME, FIELD, LO, HI, CHANGE)                                      \
  key_def {                                                                          \
    NAME, CHANGE, [](sim_settings& s, const char* v) { return parse_range(v, LO, HI, s.FIELD); }, \
        [](const sim_settings& s) { return num(s.FIELD); }                           \
  }
// Milliseconds in the file, seconds in the record.
#define MS_KEY(NAME, FIELD, LO, HI)                                                  \
  key_def {                                                                          \
    NAME, CHANGE_MODEL,                                                              \
        [](sim_settings& s, const char* v) {                                         \
          double x;                                                                  \
          if (!parse_range(v, LO, HI, x)) return false;                              \
          s.FIELD = x / 1000.0;                                                      \
          return true;                                                               \
        },                                                                           \
        [](const sim_settings& s) { return num(s.FIELD * 1000.0); }                  \
  }
// P is a string literal joined to each suffix: P "src1_" with I 0 makes the key "src1_gain" for
// probe.src[0].gain.
#define SOURCE_KEYS(P, I)                                                  \
  DOUBLE_KEY(P "gain", probe.src[I].gain, 1e-6, 1e6, CHANGE_MODEL),        \
  DOUBLE_KEY(P "flow", probe.src[I].f_low, 1.0, 5000.0, CHANGE_MODEL),     \
  DOUBLE_KEY(P "fres", probe.src[I].f_res, 100.0, 50000.0, CHANGE_MODEL),  \
  DOUBLE_KEY(P "q", probe.src[I].q, 0.1, 50.0, CHANGE_MODEL),              \
  DOUBLE_KEY(P "boost", probe.src[I].boost, -40.0, 40.0, CHANGE_MODEL),    \
  DOUBLE_KEY(P "fhigh", probe.src[I].f_high, 500.0, 200000.0, CHANGE_MODEL), \
  MS_KEY(P "delay", probe.src[I].delay, 0.0, 5.0),                         \
  DOUBLE_KEY(P "r", probe.src[I].r, 0.0, 1e7, CHANGE_MODEL),               \
  DOUBLE_KEY(P "m", probe.src[I].m, 0.0, 100.0, CHANGE_MODEL),             \
  DOUBLE_KEY(P "v", probe.src[I].v, 1e-4, 100.0, CHANGE_MODEL)

bool set_level_or_off(const char* v, bool& on, double& level) {
  bool b;
  // The words off, no, false and 0 switch off and leave level as it was. A 1 is also a known word
  // but goes on to be read as a level of 1, and a level of zero has to be written as 0.0.
  if (parse_bool(v, b) && !b) return on = false, true;
  double x;
  if (!parse_range(v, -200.0, 140.0, x)) return false;
  on = true;
  level = x;
  return true;
}

std::string list_text(const std::vector<double>& v) {
  std::string t;
  for (double x : v) {
    if (!t.empty()) t += ' ';
    t += num(x);
  }
  return t;
}

const key_def KEYS[] = {
    {"seed", CHANGE_SEED,
     [](sim_settings& s, const char* v) {
       double x;
       // Up to 2^53 a double holds every whole number, so the cast loses nothing; 1.5 fails the
       // floor test.
       if (!parse_range(v, 0.0, 9007199254740992.0, x) || x != std::floor(x)) return false;
       s.seed = uint64_t(x);
       return true;
     },
     [](const sim_settings& s) { return std::to_string(s.seed); }},
    {"pace", CHANGE_NONE,
     [](sim_settings& s, const char* v) {
       const std::string t = trim(v ? v : "");
       if (same_word(t, "fast")) return s.paced = false, true;
       if (same_word(t, "real")) return s.paced = true, true;
       return false;
     },
     [](const sim_settings& s) { return std::string(s.paced ? "real" : "fast"); }},
    DOUBLE_KEY("mic_sens", mic_sens, 1e-6, 1e4, CHANGE_NONE),
    {"truth", CHANGE_NONE,
     [](sim_settings& s, const char* v) {
       const std::string t = trim(v ? v : "");
       // The dump prints one setting per line, which a newline in the path would break.
       if (t.size() > 1024 || t.find('\n') != std::string::npos) return false;
       s.truth = same_word(t, "none") ? "" : t;
       return true;
     },
     [](const sim_settings& s) { return s.truth.empty() ? std::string("none") : s.truth; }},
    {"latency", CHANGE_NONE,
     [](sim_settings& s, const char* v) {
       double x;
       if (!parse_range(v, 0.0, 1000000.0, x) || x != std::floor(x)) return false;
       s.latency = int(x);
       return true;
     },
     [](const sim_settings& s) { return std::to_string(s.latency); }},
    {"noise_mic", CHANGE_NONE,
     [](sim_settings& s, const char* v) { return set_level_or_off(v, s.noise_mic_on, s.noise_mic); },
     [](const sim_settings& s) { return s.noise_mic_on ? num(s.noise_mic) : std::string("off"); }},
    {"noise_body", CHANGE_NONE,
     [](sim_settings& s, const char* v) { return set_level_or_off(v, s.noise_body_on, s.noise_body); },
     [](const sim_settings& s) { return s.noise_body_on ? num(s.noise_body) : std::string("off"); }},
    DOUBLE_KEY("body_corner", body_corner, 1.0, 5000.0, CHANGE_NONE),
    DOUBLE_KEY("artifact_rate", artifact_rate, 0.0, 100.0, CHANGE_NONE),
    DOUBLE_KEY("artifact_size", artifact_size, 0.0, 1e6, CHANGE_NONE),
    {"fail_open", CHANGE_NONE,
     [](sim_settings& s, const char* v) { return parse_bool(v, s.fail_open) == 1; },
     [](const sim_settings& s) { return std::string(s.fail_open ? "on" : "off"); }},
    {"fail_after", CHANGE_NONE,
     [](sim_settings& s, const char* v) {
       double x;
       if (!parse_range(v, 0.0, 1e15, x) || x != std::floor(x)) return false;
       s.fail_after = int64_t(x);
       return true;
     },
     [](const sim_settings& s) { return std::to_string(s.fail_after); }},
    {"emissions", CHANGE_MODEL,
     [](sim_settings& s, const char* v) { return parse_bool(v, s.oae.on) == 1; },
     [](const sim_settings& s) { return std::string(s.oae.on ? "on" : "off"); }},
    DOUBLE_KEY("oae_gain", oae.gain_db, -200.0, 60.0, CHANGE_MODEL),
    DOUBLE_KEY("oae_reflection", oae.refl_db, -200.0, 60.0, CHANGE_MODEL),
    DOUBLE_KEY("oae_distortion", oae.dist_db, -200.0, 60.0, CHANGE_MODEL),
    DOUBLE_KEY("oae_knee", oae.knee_db, -20.0, 120.0, CHANGE_MODEL),
    DOUBLE_KEY("oae_knee_refl", oae.knee_refl_db, -20.0, 120.0, CHANGE_MODEL),
    MS_KEY("oae_delay", oae.delay_1k, 0.0, 50.0),
    {"oae_scale", CHANGE_MODEL,
     [](sim_settings& s, const char* v) { return parse_scale(v, s.oae.scale); },
     [](const sim_settings& s) {
       if (s.oae.scale.empty()) return std::string("none");
       std::string t;
       for (auto& p : s.oae.scale) {
         if (!t.empty()) t += ' ';
         t += num(p.first);
         t += ':';
         t += num(p.second);
       }
       return t;
     }},
    SOURCE_KEYS("src1_", 0),
    SOURCE_KEYS("src2_", 1),
    DOUBLE_KEY("canal_length", probe.canal_len, 0.1, 10.0, CHANGE_MODEL),
    DOUBLE_KEY("canal_diam", probe.canal_diam, 0.1, 3.0, CHANGE_MODEL),
    DOUBLE_KEY("canal_temp", probe.canal_temp, -20.0, 60.0, CHANGE_MODEL),
    DOUBLE_KEY("drum_r", probe.drum.r, 0.0, 1e6, CHANGE_MODEL),
    DOUBLE_KEY("drum_m", probe.drum.m, 0.0, 100.0, CHANGE_MODEL),
    DOUBLE_KEY("drum_vme", probe.drum.v_me, 1e-4, 100.0, CHANGE_MODEL),
    DOUBLE_KEY("drum_vdrum", probe.drum.v_drum, 1e-4, 100.0, CHANGE_MODEL),
    {"cavity", CHANGE_MODEL,
     [](sim_settings& s, const char* v) {
       double x;
       // The upper bound is the list now in force: with the five default lengths 6 is refused, so
       // a longer list has to be set first.
       if (!parse_range(v, 1.0, double(s.cavity_lengths.size()), x) || x != std::floor(x)) return false;
       s.cavity = int(x);
       return true;
     },
     [](const sim_settings& s) { return std::to_string(s.cavity); }},
    {"cavity_lengths", CHANGE_MODEL,
     [](sim_settings& s, const char* v) {
       if (!parse_list(v, 0.1, 30.0, 16, s.cavity_lengths)) return false;
       // Keeps the 1-based cavity inside a shortened list: cavity 5 with three new lengths becomes
       // 3. parse_list refuses an empty list, so the result is at least 1.
       if (s.cavity > int(s.cavity_lengths.size())) s.cavity = int(s.cavity_lengths.size());
       return true;
     },
     [](const sim_settings& s) { return list_text(s.cavity_lengths); }},
    DOUBLE_KEY("cavity_diam", probe.cav_diam, 0.1, 3.0, CHANGE_MODEL),
    DOUBLE_KEY("cavity_temp", probe.cav_temp, -20.0, 60.0, CHANGE_MODEL),
};

void set_message(const std::string& m) { g_message = m; }

bool file_stamp(const std::string& path, long long& mtime_ns, long long& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Widening the seconds before multiplying keeps the product in 64 bits, and the nanoseconds can
  // tell apart two writes within one second.
  mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  size = (long long)st.st_size;
  return true;
}

}  // namespace

const char* sim_status_text(int code) {
  switch (code) {
    case SIM_OK: return "no error";
    case SIM_ERR_KEY: return "unknown simulator setting";
    case SIM_ERR_VALUE: return "value not accepted for this simulator setting";
    case SIM_ERR_FILE: return "simulator settings file cannot be read";
    case SIM_ERR_ARGS: return "sim command needs a setting name and a value";
    case SIM_ERR_CHANNELS: return "the simulated device has 2 inputs and 2 outputs";
    case SIM_ERR_RATE: return "sample rate not supported by the simulated devices";
    case SIM_ERR_TRUTH: return "simulator truth file cannot be written";
  }
  return "unknown simulator status";
}

// This is the live record, so later changes show through the reference; a caller that needs the
// old values must copy them.
const sim_settings& sim_settings_now() { return g_settings; }
uint64_t sim_settings_model_generation() { return g_model_gen; }
uint64_t sim_settings_seed_generation() { return g_seed_gen; }
// The pointer holds only until the message is next set or cleared.
const char* sim_last_message() { return g_message.c_str(); }

int sim_set(const char* name, const char* value) {
  const std::string key = trim(name ? name : "");
  for (const key_def& k : KEYS) {
    if (!same_word(key, k.name)) continue;
    sim_settings next = g_settings;
    if (!value || !k.set(next, value)) {
      // This message and the one for an unknown key must begin with the five characters "sim: ",
      // which sim_settings_load skips.
      set_message(std::string("sim: value '") + (value ? trim(value) : "") + "' not accepted for " + k.name);
      return SIM_ERR_VALUE;
    }
    // Setting a value again changes nothing (and costs no filter design).
    const bool same = k.get(next) == k.get(g_settings);
    // The texts must be compared before this move, which replaces the old record.
    g_settings = std::move(next);
    // Keys marked CHANGE_NONE move neither counter, even when their value changes.
    if (!same && k.change == CHANGE_MODEL) ++g_model_gen;
    if (!same && k.change == CHANGE_SEED) ++g_seed_gen;
    return SIM_OK;
  }
  set_message("sim: unknown setting '" + key + "'");
  return SIM_ERR_KEY;
}

int sim_script_command(const char* args) {
  const std::string line = trim(args ? args : "");
  const size_t sp = line.find_first_of(" \t");
  // The line is already trimmed, so a blank found in it has a name before it and a value after it.
  if (line.empty() || sp == std::string::npos) {
    set_message("sim: usage: sim NAME VALUE");
    std::fprintf(stderr, "%s\n", g_message.c_str());
    return SIM_ERR_ARGS;
  }
  const std::string name = line.substr(0, sp);
  // Takes everything after the name, so "cavity_lengths 1 2 3" passes on "1 2 3" with its inner
  // blanks.
  const std::string value = trim(std::string_view(line).substr(sp));
  const int rc = sim_set(name.c_str(), value.c_str());
  if (rc != SIM_OK) std::fprintf(stderr, "%s\n", g_message.c_str());
  return rc;
}

int sim_settings_load(const char* path) {
  // No FIFO or device (never waited for); lines and the total are bounded.
  int status = FILEIO_OK;
  std::unique_ptr<FILE, int (*)(FILE*)> in(fileio_fopen_read(path, &status), std::fclose);
  if (!in) {
    set_message(std::string("sim: cannot read ") + path + ": " + fileio_status_text(status));
    return SIM_ERR_FILE;
  }
  // Loading goes on after a bad line, so the code of the first one is kept aside for the return
  // value.
  int first_error = SIM_OK;
  std::string line;
  int lineno = 0;
  fileio_lines lines;
  lines.f = in.get();
  lines.max_line = 4096;
  lines.max_total = size_t(1) << 20;
  while (fileio_read_line(&lines, &line)) {
    ++lineno;
    // Comments go before the line is split, so no value from a file can contain ';' or '#'.
    const size_t comment = line.find_first_of(";#");
    if (comment != std::string::npos) line.resize(comment);
    line = trim(line);
    if (line.empty() || line[0] == '[') continue;
    const size_t sep = line.find_first_of("=:");
    const size_t sp = line.find_first_of(" \t");
    // "key = value", "key: value" or "key value"; a colon inside an
    // oae_scale value belongs to the value.
    size_t cut = sep;
    // In "oae_scale 1000:-10" the blank at 9 comes before the colon at 14 and no separator follows
    // it, so the cut is at 9. In "cavity = 3" the text after the blank begins with '=', so the cut
    // moves to 7.
    if (sp != std::string::npos && (sep == std::string::npos || sp < sep)) {
      const std::string rest = trim(std::string_view(line).substr(sp));
      cut = (!rest.empty() && (rest[0] == '=' || rest[0] == ':')) ? line.find(rest[0], sp) : sp;
    }
    if (cut == std::string::npos) {
      set_message(std::string("sim: ") + path + ":" + std::to_string(lineno) + ": no value for '" + line + "'");
      std::fprintf(stderr, "%s\n", g_message.c_str());
      if (first_error == SIM_OK) first_error = SIM_ERR_VALUE;
      continue;
    }
    const std::string key = trim(std::string_view(line).substr(0, cut));
    // A line ending in its separator, such as "truth =", gives an empty value here, because substr
    // accepts a start equal to the length.
    const std::string value = trim(std::string_view(line).substr(cut + 1));
    // Each accepted line takes effect at once and stays in force if a later one fails, so
    // cavity_lengths must precede a cavity that needs the longer list.
    const int rc = sim_set(key.c_str(), value.c_str());
    if (rc != SIM_OK) {
      // Drops the inner prefix and adds the place, giving for example "sim: sim.ini:3: unknown
      // setting 'x'". The new text is complete before it replaces the message it was built from.
      set_message(std::string("sim: ") + path + ":" + std::to_string(lineno) + ": " + (sim_last_message() + 5));
      std::fprintf(stderr, "%s\n", g_message.c_str());
      if (first_error == SIM_OK) first_error = rc;
    }
  }
  return first_error;
}

std::string sim_settings_path() {
  const char* env = std::getenv("PIRL_SIM");
  // An empty variable counts as unset.
  return (env && *env) ? std::string(env) : std::string("sim.ini");
}

void sim_settings_refresh() {
  const std::string path = sim_settings_path();
  long long mtime = 0, size = 0;
  // A missing file changes neither the settings nor the stamp, so the values read earlier stay in
  // force.
  if (!file_stamp(path, mtime, size)) return;
  // The path is part of the test, so naming another file in PIRL_SIM causes a load even if time
  // and size agree.
  if (g_file.known && g_file.path == path && g_file.mtime_ns == mtime && g_file.size == size) return;
  // Stored before loading and whatever the outcome, so a file with bad lines is not reported again
  // at every refresh.
  g_file.known = true;
  g_file.path = path;
  g_file.mtime_ns = mtime;
  g_file.size = size;
  // Said once per change of the file: a settings file that cannot be read
  // (a FIFO, a directory) leaves the settings as they were.
  if (sim_settings_load(path.c_str()) == SIM_ERR_FILE) std::fprintf(stderr, "%s\n", g_message.c_str());
}

void sim_settings_reset() {
  g_settings = sim_settings{};
  // The counters move on instead of returning to 1, where a caller's old count could match again
  // and hide the reset.
  ++g_model_gen;
  ++g_seed_gen;
  // With the stamp forgotten, the next refresh loads the file even if it has not changed.
  g_file = {};
  g_message.clear();
}

std::string sim_settings_dump() {
  std::string out;
  for (const key_def& k : KEYS) out += std::string(k.name) + " = " + k.get(g_settings) + "\n";
  return out;
}
