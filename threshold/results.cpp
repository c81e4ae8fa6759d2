/*
 * Writes hearing test results to a text file as they are obtained, reads such files back, and
 * replaces the patient header of an existing one. A writer goes through tth_open, the calibration
 * and run headings, a line per frequency and tth_close; a sticky flag in it keeps a write error
 * until a flush or the close returns it. After the signature, lines starting with ';' carry
 * keywords and notes and the others carry data. The reader takes them in file order, because the
 * ear, format and calibration in force apply to the data lines that follow. tth_save_header
 * instead builds the whole new text in memory before it replaces the file.
 */
#include "threshold/results.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "caldata/mat.h"

// [SECTION] helpers
// [SECTION] writer
// [SECTION] reader
// [SECTION] File > Save

// ---- [SECTION] helpers --------------------------------------------------------

const char* tth_error_text(int status) {
    switch (status) {
        case TTH_OK: return "OK";
        case TTH_ERR_OPEN: return "Can't open file";
        case TTH_ERR_SIGNATURE: return "Not a HEARING file";
        case TTH_ERR_WRITE: return "Cannot write the file";
        case TTH_ERR_TOO_LARGE: return "File too large";
    }
    return "Unknown error";
}

namespace {

// A header value on one line: control characters (a newline would start a
// line of its own) become blanks.
std::string one_line(const std::string& s) {
    std::string r = s;
    // Without the cast below, bytes of 128 and up would be negative where char is signed and would
    // be blanked too.
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return r;
}

// An unnamed ear is written as '?', which is also what tth_read stores for a value that starts
// with neither L nor R.
std::string ear_text(const std::string& ear) { return ear.empty() ? "?" : one_line(ear); }

// Reads one line without its end; false at the end of the file or once
// `budget` bytes have been read (a device such as /dev/zero never ends).  A
// line longer than TTH_MAX_LINE is cut there and the rest of it is skipped.
bool read_line(FILE* f, std::string* line, size_t* budget) {
    line->clear();
    int c;
    bool any = false;
    // The budget is tested before fgetc, so no byte is taken beyond it; bytes skipped from an
    // overlong line count against it too.
    while (*budget > 0 && (c = std::fgetc(f)) != EOF) {
        --*budget;
        any = true;
        // The newline is used up but not stored. Since `any` is already set, a blank line returns
        // true with an empty string and does not look like the end of the file.
        if (c == '\n') break;
        if (line->size() < TTH_MAX_LINE) line->push_back(char(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return any;
}

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ':' || c == '='; }

// Keyword of a ";" line and the text after it (separators skipped, trailing
// blanks removed).
void split_keyword(const std::string& line, std::string* key, std::string* value) {
    // Starts after the ';', so the line must not be empty. For ";Fz1__= 2000 Hz" the key ends at
    // '=', the separators "= " are skipped, and the value is "2000 Hz".
    size_t i = 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t k = i;
    while (k < line.size() && !is_sep(line[k])) k++;
    *key = line.substr(i, k - i);
    while (k < line.size() && is_sep(line[k])) k++;
    size_t e = line.size();
    while (e > k && static_cast<unsigned char>(line[e - 1]) <= 32) e--;
    *value = line.substr(k, e - k);
}

// Ignores case, so the "Dob" of tth_open, the "DoB" of tth_save_header and the "DOB" of tth_read
// are one keyword.
bool key_is(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool parse_number(const std::string& token, double* v) {
    if (token.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double x = std::strtod(token.c_str(), &end);
    // The whole token must be used up, so "55y" fails. Overflow gives infinity and is refused here
    // together with "nan"; on failure *v keeps its old value.
    if (end != token.c_str() + token.size() || !std::isfinite(x)) return false;
    *v = x;
    return true;
}

// Accepts text after the number, so "2000 Hz" gives 2000. Text without a number gives 0, which
// callers cannot tell from a written 0.
double leading_number(const std::string& s) {
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    return (end != s.c_str() && std::isfinite(x)) ? x : 0.0;
}

// Stops after max_tokens, so the long level history at the end of a data line is never split up
// when only the first columns are wanted.
std::vector<std::string> tokens_of(const std::string& line, size_t max_tokens) {
    std::vector<std::string> t;
    size_t i = 0;
    while (i < line.size() && t.size() < max_tokens) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) i++;
        size_t k = i;
        while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k]))) k++;
        // Blanks at the end of the line leave k equal to i, and no empty token is stored.
        if (k > i) t.push_back(line.substr(i, k - i));
        i = k;
    }
    return t;
}

// A trial of a history: a number followed by one of y, n, c, w ("55y").
bool is_history_token(const std::string& t) {
    if (t.size() < 2) return false;
    const char last = t.back();
    if (last != 'y' && last != 'n' && last != 'c' && last != 'w') return false;
    double v;
    return parse_number(t.substr(0, t.size() - 1), &v);
}

}  // namespace

// ---- [SECTION] writer ---------------------------------------------------------

tth_patient tth_simulated_patient(const sim_listener& l) {
    tth_patient p;
    p.last_name = "Listener";
    p.first_name = "Simulated";
    char text[64];
    std::snprintf(text, sizeof text, "a=%4.2f b=%4.2f k=%4.2f", l.a, l.b, l.k);
    p.comment = text;
    return p;
}

// Closes a file left open but cannot report an error; only tth_close returns the outcome of the
// final close.
tth_writer::~tth_writer() {
    if (f) std::fclose(f);
}

namespace {

int wr(tth_writer* w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Callers may ignore the result: an output error is remembered in `failed`, and the flush that
// ends their block returns it.
int wr(tth_writer* w, const char* fmt, ...) {
    if (!w->f) return TTH_ERR_WRITE;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vfprintf(w->f, fmt, ap);
    va_end(ap);
    if (n < 0) w->failed = true;
    return n < 0 ? TTH_ERR_WRITE : TTH_OK;
}

// Pushes the finished block out of the stdio buffer, so it does not wait there for the rest of the
// session. `failed` is not cleared here, so one error makes the later flushes fail as well, until
// tth_open resets it.
int flush(tth_writer* w) {
    if (!w->f) return TTH_ERR_WRITE;
    if (std::fflush(w->f) != 0 || std::ferror(w->f)) w->failed = true;
    return w->failed ? TTH_ERR_WRITE : TTH_OK;
}

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string tth_date_line(const std::string& n) {
    std::string r = ";Date: ";
    // A name that is too short yields '?' in the missing places instead of reading past its end.
    const auto at = [&](size_t i) { return i < n.size() ? n[i] : '?'; };
    r += at(3);
    r += at(4);
    r += '-';
    // The name holds two year digits, a month letter A to L and two day digits: "24C07" gives day
    // 07, C - A = 2 for "Mar" and year 24, so ";Date: 07-Mar-24".
    const char m = at(2);
    r += (m >= 'A' && m <= 'L') ? MONTHS[m - 'A'] : "???";
    r += '-';
    r += at(0);
    r += at(1);
    return r;
}

int tth_open(tth_writer* w, const char* path, const tth_patient& p, const std::string& auto_name,
             const char* level_ref) {
    // A writer can be reused: the earlier file is closed first, without the closing lines of
    // tth_close. If the new one can't be opened, f stays null and later writes return
    // TTH_ERR_WRITE.
    if (w->f) std::fclose(w->f);
    w->f = std::fopen(path, "w");
    w->path = path;
    w->failed = false;
    if (!w->f) return TTH_ERR_OPEN;
    wr(w, "%s\n", TTH_SIGNATURE);
    wr(w, ";%s\n", TTH_VERSION);
    wr(w, ";LastName:  %s\n", one_line(p.last_name).c_str());
    wr(w, ";FirstName: %s\n", one_line(p.first_name).c_str());
    wr(w, ";Ear: %5s\n", ear_text(p.ear).c_str());
    wr(w, ";ID: %s\n", one_line(p.id).c_str());
    wr(w, ";Dob: %12s\n", one_line(p.dob).c_str());
    wr(w, ";Comment: %s\n", one_line(p.comment).c_str());
    wr(w, ";DATfmt=%d\n", 2);
    if (!p.thev_source.empty()) wr(w, ";Thev_source=%s\n", one_line(p.thev_source).c_str());
    wr(w, "%s\n", one_line(tth_date_line(auto_name)).c_str());
    // tth_save_header takes this line as the end of the patient header, so the patient lines must
    // come before it.
    wr(w, ";Level_Ref = %s\n", level_ref);
    return flush(w);
}

int tth_write_calibration(tth_writer* w, const std::string& cal_file, const std::string& stimulus, double fz1) {
    wr(w, "\n;Calibrate=%s\n;Stimulus=%s\n;Fz1__=%5.0f Hz\n", one_line(cal_file).c_str(),
       one_line(stimulus).c_str(), fz1);
    return flush(w);
}

int tth_write_ear(tth_writer* w, const std::string& ear) {
    wr(w, ";Ear: %5s\n", ear_text(ear).c_str());
    return flush(w);
}

int tth_begin_run(tth_writer* w, int protocol, double notch_or_f2, hear_task task, hear_algo algo) {
    // tth_read picks up the Notch line but has no case for F2, so a protocol 2 frequency is for
    // the human reader only.
    if (protocol == 2)
        wr(w, ";F2=%5.0f Hz\n", notch_or_f2);
    else
        wr(w, ";Notch=%5.0f Hz\n", notch_or_f2);
    wr(w, "\n; Hearing Threshold Test (%s,%s)\n", hear_task_name(task), hear_algo_name(algo));
    wr(w, ";Freq    SPL   SIL   FPL   DBuV  TML   RET    sd    ET    nT  Level History (SPL) ...\n;\n");
    return flush(w);
}

int tth_write_separator(tth_writer* w) {
    wr(w, ";\n");
    return flush(w);
}

tth_frequency tth_frequency_of(const hear_run& run, double hz, double seconds, const level_tables* tables,
                               bool simulated, double mp, double cal_m) {
    tth_frequency l;
    l.hz = hz;
    l.seconds = seconds;
    l.task = run.p.task;
    l.sd = run.sd;
    l.level = run.level;
    l.answer = run.answer;
    hear_fit fit;
    // An unanswered run has no threshold. The references then keep their defaults, and
    // tth_write_frequency goes by has_threshold and does not print them.
    l.has_threshold = hear_run_threshold(run, &fit) == HEAR_OK;
    if (l.has_threshold) l.refs = level_references(fit.theta, hz, tables, simulated, mp, cal_m);
    return l;
}

int tth_write_frequency(tth_writer* w, const tth_frequency& l) {
    if (!l.has_threshold || l.level.empty()) {
        // The leading ';' keeps this line away from the data parser, so a frequency without a
        // threshold produces no point when the file is read.
        wr(w, ";%7.1f Hz: no answer\n", l.hz);
        return flush(w);
    }
    const level_refs& r = l.refs;
    if (l.task == HEAR_2AFC)
        wr(w, "%7.1f %5.1f %5.1f %5.1f %5.1f %5.1f %6.1f %4.1f ", l.hz, r.spl, r.sil, r.fpl, r.dbuv, r.tml, r.ret,
           l.sd);
    else
        wr(w, "%7.1f %5.1f %5.1f %5.1f %5.1f %5.1f %5.1f %4.1f ", l.hz, r.spl, r.sil, r.fpl, r.dbuv, r.tml, r.ret,
           l.sd);
    wr(w, "%5.1f %4d", l.seconds, int(l.level.size()));
    // These four letters are the ones is_history_token accepts, so a change here must be made
    // there too.
    const char yes = l.task == HEAR_2AFC ? 'c' : 'y', no = l.task == HEAR_2AFC ? 'w' : 'n';
    // Levels are rounded to whole dB, so 54.6 answered yes is written as "55y". A trial without a
    // stored answer counts as negative.
    for (size_t t = 0; t < l.level.size(); t++)
        wr(w, " %3.0f%c", l.level[t], t < l.answer.size() && l.answer[t] ? yes : no);
    wr(w, "\n");
    return flush(w);
}

int tth_end_run(tth_writer* w, double seconds) {
    wr(w, ";\n;Test_Time = %3.1f (sec)\n", seconds);
    return flush(w);
}

int tth_close(tth_writer* w, const std::string& file_name, double elapsed_seconds) {
    if (!w->f) return TTH_ERR_WRITE;
    wr(w, "\n;FileName: %s\n;Elapsed_Time = %3.1f (sec)\n", one_line(file_name).c_str(), elapsed_seconds);
    // The result is not needed here, because a failure stays in `failed` and is tested below.
    flush(w);
    // The file is closed even after an earlier error. fclose can itself report a late write error,
    // so its result counts as well.
    const bool closed = std::fclose(w->f) == 0;
    // Keeps the destructor from closing the same file again, and makes a second tth_close return
    // TTH_ERR_WRITE.
    w->f = nullptr;
    return (closed && !w->failed) ? TTH_OK : TTH_ERR_WRITE;
}

// ---- [SECTION] reader ---------------------------------------------------------

namespace {

// Closes the file on every return path of the function that holds it.
struct file_closer {
    FILE* f;
    ~file_closer() {
        if (f) std::fclose(f);
    }
};

bool first_line_is_signature(FILE* f, size_t* budget) {
    std::string line;
    if (!read_line(f, &line, budget)) return false;
    const std::vector<std::string> t = tokens_of(line, 1);
    // Only the first word has to match, so blanks around the signature or text after it do not
    // matter.
    return !t.empty() && t[0] == TTH_SIGNATURE;
}

// A data line: format 2 gives Hz, SPL, SIL, FPL; format 1 gives Hz, SPL,
// G10 (SIL from G10, no FPL).  False for lines to skip.
bool parse_data_line(const std::string& line, int datfmt, tth_point* p) {
    if (line.size() <= 12) return false;
    // Only the leading columns are needed; the later ones and the level history are ignored.
    const size_t want = datfmt == 1 ? 3 : 4;
    const std::vector<std::string> t = tokens_of(line, want);
    if (t.size() < want) return false;
    if (is_history_token(t[2])) return false;  // an older line without threshold columns
    // Numbers are gathered here first, so a line that fails halfway leaves *p untouched.
    double v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < want; i++)
        if (!parse_number(t[i], &v[i])) return false;
    if (!(v[0] > 0)) return false;
    p->hz = v[0];
    p->spl = v[1];
    if (datfmt == 1) {
        p->g10 = v[2];
        // The added constant is 10 log10(40), about 16.02 dB: an SPL of 60 with a G10 of -10 gives
        // a SIL of about 66.02.
        p->sil = v[1] + v[2] + 10.0 * std::log10(40.0);
        p->fpl = LEVEL_NONE;
    } else {
        p->sil = v[2];
        p->fpl = v[3];
    }
    return true;
}

}  // namespace

int tth_is_result_file(const char* path) {
    file_closer c{std::fopen(path, "r")};
    if (!c.f) return TTH_ERR_OPEN;
    // Enough for one line of full length and its newline, so a quick check never reads a large
    // file or an endless device through.
    size_t budget = TTH_MAX_LINE + 1;
    return first_line_is_signature(c.f, &budget) ? TTH_OK : TTH_ERR_SIGNATURE;
}

int tth_read(const char* path, tth_file* out, bool follow_other) {
    *out = tth_file{};
    file_closer c{std::fopen(path, "r")};
    if (!c.f) return TTH_ERR_OPEN;
    size_t budget = TTH_MAX_BYTES;
    if (!first_line_is_signature(c.f, &budget)) return TTH_ERR_SIGNATURE;
    std::string line, key, value;
    // The ear in force for the points that follow. It changes with each Ear line, while out->ear
    // keeps the first one.
    char ear_now = '?';
    bool ear_seen = false;
    while (read_line(c.f, &line, &budget)) {
        if (!line.empty() && line[0] == ';') {
            split_keyword(line, &key, &value);
            // Notch and Fz1__ belong to the calibration before them (the
            // first when none is named yet); only the first two are kept.
            const int cal = out->ncal > 0 ? out->ncal - 1 : 0;
            if (key_is(key, "sweeps")) {
                const double n = leading_number(value);
                // The range is checked before the conversion, because a double that does not fit
                // an int has no defined result. Negative or huge counts become -1.
                out->sweeps = (n >= 0 && n < 1e9) ? int(n) : -1;
            } else if (key_is(key, "stimulus")) {
                out->stimulus = cut(value, 80);
            } else if (key_is(key, "calibrate")) {
                if (out->ncal < 2) out->calibrate[out->ncal] = cut(value, 80);
                if (out->calibration_files.size() < TTH_MAX_CALIBRATIONS)
                    out->calibration_files.push_back(cut(value, 127));
                // Counts calibrations beyond those stored, since the points refer to this number;
                // the cap keeps it far from int overflow.
                if (out->ncal < 1000000) out->ncal++;
            } else if (key_is(key, "list")) {
                out->list = cut(value, 39);
            } else if (key_is(key, "LastName")) {
                out->last_name = cut(value, 12);
            } else if (key_is(key, "FirstName")) {
                out->first_name = cut(value, 11);
            } else if (key_is(key, "ID")) {
                out->id = cut(value, 11);
            } else if (key_is(key, "Ear")) {
                const char e = char(std::toupper(static_cast<unsigned char>(value.empty() ? '?' : value[0])));
                ear_now = (e == 'L' || e == 'R') ? e : '?';
                if (!ear_seen) out->ear = ear_now;
                ear_seen = true;
            } else if (key_is(key, "DOB")) {
                out->dob = cut(value, 11);
            } else if (key_is(key, "Comment")) {
                // Keeps at most four comments, the first up to 81 characters and the later ones up
                // to 39.
                if (out->comments.size() < 4) out->comments.push_back(cut(value, out->comments.empty() ? 81 : 39));
            } else if (key_is(key, "FileName")) {
                out->file_name = cut(value, 80);
            } else if (key_is(key, "Date")) {
                out->date = cut(value, 20);
            } else if (key_is(key, "Elapsed_Time")) {
                out->elapsed_time = leading_number(value);
            } else if (key_is(key, "Accepted")) {
                out->accepted = cut(value, 20);
            } else if (key_is(key, "Thev_Source")) {
                out->thev_source = cut(value, 39);
            } else if (key_is(key, "Notch")) {
                // After one Calibrate line cal is 0, after two it is 1, and from the third on it
                // is 2 or more and the value is dropped.
                if (cal < 2) out->notch[cal] = leading_number(value);
            } else if (key_is(key, "Fz1__")) {
                if (cal < 2) out->fz1[cal] = leading_number(value);
            } else if (key_is(key, "Other_Ear")) {
                out->other_ear = cut(value, 80);
            } else if (key_is(key, "DATfmt")) {
                const double f = leading_number(value);
                // Takes effect for the data lines after it; an unknown format number leaves the
                // current one in force.
                out->datfmt = (f == 1 || f == 2) ? int(f) : out->datfmt;
            }
            continue;
        }
        tth_point p;
        if (out->points.size() < TTH_MAX_POINTS && parse_data_line(line, out->datfmt, &p)) {
            p.ear = ear_now;
            // The number of Calibrate lines seen so far, which ties the point to the latest
            // calibration; 0 means none was named before it.
            p.calibrations = out->ncal;
            out->points.push_back(p);
        }
    }
    if (follow_other && !out->other_ear.empty()) {
        tth_file other;
        // Passing false stops the chain after one step, so two files that name each other do not
        // recurse forever. A failure goes into other_status only, and this file still reads as OK.
        out->other_status = tth_read(out->other_ear.c_str(), &other, false);
        out->other = std::move(other.points);
    }
    return TTH_OK;
}

bool tth_plain_name(const std::string& name) {
    if (name.empty() || name.size() > 127 || name == "." || name == "..") return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 32 || u == 127) return false;
    }
    return true;
}

std::string tth_calibration_path(const std::string& result_path, const std::string& name) {
    // Only a bare file name is looked up beside the result file: "data/a.tth" with "c.mat" gives
    // "data/c.mat". A name with a path in it is returned as written.
    if (!tth_plain_name(name)) return name;
    const size_t slash = result_path.rfind('/');
    return slash == std::string::npos ? name : result_path.substr(0, slash + 1) + name;
}

// ---- [SECTION] File > Save ----------------------------------------------------

namespace {

// Lists the keywords tth_save_header writes anew; one missing here would leave the old line in
// place next to the new one.
bool is_patient_key(const std::string& key) {
    static const char* const keys[] = {"LastName", "FirstName", "Ear", "ID", "Comment", "DOB", "Thev_source"};
    for (const char* k : keys)
        if (key_is(key, k)) return true;
    return false;
}

bool write_all(int fd, const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        // write may take only part of the text, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a result of 0 counts as failure so that the loop
        // cannot spin.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

}  // namespace

int tth_save_header(const char* path, const tth_patient& p) {
    std::vector<std::string> lines;
    bool final_newline = true;
    {
        // The inner block closes the file before its replacement begins. It is opened for reading
        // only, so the refusals in this block leave it unchanged.
        file_closer c{std::fopen(path, "rb")};
        if (!c.f) return TTH_ERR_OPEN;
        size_t budget = TTH_MAX_BYTES;
        if (!first_line_is_signature(c.f, &budget)) return TTH_ERR_SIGNATURE;
        std::string line;
        while (read_line(c.f, &line, &budget)) {
            // read_line cuts at this length without saying so, and writing the cut line back would
            // lose its rest. A line of exactly this length is refused too, as the two look alike.
            if (line.size() >= TTH_MAX_LINE) return TTH_ERR_TOO_LARGE;
            lines.push_back(line);
        }
        // A spent budget means the end of the file may not have been reached, and saving would
        // then drop what follows.
        if (budget == 0) return TTH_ERR_TOO_LARGE;
        // read_line returns false on a read error just as at the end of the file; without this
        // test a partly read file would replace the full one.
        if (std::ferror(c.f)) return TTH_ERR_OPEN;
        // Keep a last line without its end as it was.
        if (std::fseek(c.f, -1, SEEK_END) == 0) final_newline = std::fgetc(c.f) == '\n';
    }
    std::string text = std::string(TTH_SIGNATURE) + "\n";
    text += ";LastName:  " + one_line(p.last_name) + "\n";
    text += ";FirstName: " + one_line(p.first_name) + "\n";
    char ear[32];
    std::snprintf(ear, sizeof ear, ";Ear: %5s\n", ear_text(p.ear).c_str());
    text += ear;
    text += ";ID: " + one_line(p.id) + "\n";
    text += ";DoB: " + one_line(p.dob) + "\n";
    text += ";Comment: " + one_line(p.comment) + "\n";
    // The old Thev_source line is dropped below in any case, so an empty source removes it from
    // the file.
    if (!p.thev_source.empty()) text += ";Thev_source=" + one_line(p.thev_source) + "\n";
    bool in_header = true;
    std::string key, value;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        // The header also ends at the first blank or data line, for files without a Level_Ref
        // line. Later Ear lines, which mark a change of ear between runs, are therefore kept.
        if (in_header && (l.empty() || l[0] != ';')) in_header = false;
        if (in_header) {
            split_keyword(l, &key, &value);
            // Level_Ref itself is not a patient line: it ends the header and is copied like the
            // lines after it.
            if (key_is(key, "Level_Ref")) in_header = false;
            else if (is_patient_key(key)) continue;
        }
        text += l;
        if (i + 1 < lines.size() || final_newline) text += "\n";
    }
    mat_replacement r;
    if (mat_replace_begin(&r, path, false) != MAT_OK) return TTH_ERR_WRITE;
    if (!write_all(r.file.fd, text)) return TTH_ERR_WRITE;
    return mat_replace_commit(&r) == MAT_OK ? TTH_OK : TTH_ERR_WRITE;
}
