// Calibration files (item form) and the Thevenin source and load files.
//
// [SECTION] record and helpers
// [SECTION] writing a calibration file
// [SECTION] reading a calibration file
// [SECTION] rewriting nadc
// [SECTION] Thevenin files
#include "caldata/calibration.h"

#include "caldata/cal_older.h"
#include "caldata/mat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

// [SECTION] record and helpers ---------------------------------------------------

cal_record g_cal;

namespace {

// Copies `n` values of `v`, padding with zeros when `v` is shorter.
template <typename T>
std::vector<T> padded(const std::vector<T>& v, size_t n) {
    // A longer `v` is cut to n, so the result has n values in either case.
    std::vector<T> out(n, T(0));
    std::copy_n(v.begin(), std::min(n, v.size()), out.begin());
    return out;
}

// Two digits at least, more when needed: 1 gives "cal01" and 100 gives "cal100".
std::string cal_name(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "cal%02d", number);
    return name;
}

// Overwrites the first item in place. This works because the new item has the same name, type and
// single value as the old one, so it takes the same space and the items after it stay intact.
int rewrite_signature(int fd, int value) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return MAT_ERR_WRITE;
    return mat_write_short(fd, CAL_SIGNATURE, int16_t(value));
}

// Reads the signature item at the start of the file: a 1x1 int16 named
// `signature`.  Returns its value, or -1 when the first item is anything else.
int read_signature(int fd, const char* signature) {
    // On success the file position is just past the signature, which is where the scans in
    // append_cavity and read_items begin. A stored negative value is returned as it is, so callers
    // must treat any result below 0 as failure.
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    if (!mat_read_header(fd, &d, &h, name)) return -1;
    if (std::strcmp(name, signature) != 0 || d.p != MAT_INT16 || d.t != 0 || h.imagf != 0 ||
        mat_count(h) != 1)
        return -1;
    int16_t v;
    if (mat_read_data(fd, h, &v, 1) != MAT_OK) return -1;
    return v;
}

}  // namespace

// [SECTION] writing a calibration file ----------------------------------------------

// Writes the responses of one cavity: cal<first>..cal<first+nsrc-1>, then
// "sets".  Source 1 comes from resp[0], source 2 from resp[1].
static int write_responses(int fd, int first) {
    size_t n = size_t(g_cal.npts);
    // Responses are numbered through the whole file, not per cavity: with two sources, cavity 0
    // holds cal01 and cal02 and cavity 1 holds cal03 and cal04. nsrc must be 1 or 2 here, as
    // write_calibration checks, because resp has two entries.
    for (int s = 0; s < g_cal.nsrc; s++) {
        std::vector<int32_t> r = padded(g_cal.resp[s], n);
        if (mat_write_int_array(fd, cal_name(first + s).c_str(), r.data(), n) != MAT_OK)
            return MAT_ERR_WRITE;
    }
    return mat_write_short(fd, "sets", int16_t(g_cal.sets));
}

static int write_new_calibration(const char* path) {
    // The old file of that name is replaced only once the new one is complete.
    mat_replacement f;
    if (int st = mat_replace_begin(&f, path, false); st != MAT_OK) return st;
    const cal_record& c = g_cal;
    int fd = f.file.fd;
    // The factor that turns a sum over 2 reps sweeps into a scaled mean. With reps 50, adsn 2000
    // and mpsn 0.01 the denominator is 2000 and scale 0.0005. A zero denominator stores 0 instead
    // of infinity.
    double scale_den = 2.0 * c.reps * c.adsn * c.mpsn;
    float scale = scale_den != 0 ? float(1.0 / scale_den) : 0.0f;
    std::vector<int16_t> stim = padded(c.stim, size_t(c.npts));
    int st = MAT_OK;
    // Keeps the first error. The argument is evaluated before the call, so later writes are still
    // attempted after a failure, but their results are dropped and the file is not committed.
    auto put = [&](int s) { if (st == MAT_OK) st = s; };
    // The signature's value is the number of responses in the file, so it is nsrc after the first
    // cavity. append_cavity relies on it to find the last response and to check the order of
    // cavities.
    put(mat_write_short(fd, CAL_SIGNATURE, int16_t(c.nsrc)));
    put(mat_write_float(fd, "rate", float(c.rate)));
    put(mat_write_short(fd, "npts", int16_t(c.npts)));
    put(mat_write_short(fd, "reps", int16_t(c.reps)));
    put(mat_write_float(fd, "attn", c.attn));
    put(mat_write_float(fd, "adsn", c.adsn));
    for (int s = 0; s < c.nsrc; s++) {
        char name[16];
        std::snprintf(name, sizeof name, "da%dsn", s + 1);
        put(mat_write_float(fd, name, c.dasn[s]));
    }
    put(mat_write_float(fd, "mpsn", c.mpsn));
    put(mat_write_float(fd, "scale", scale));
    char stmfn[CAL_NAME_LEN + 1];
    // The whole buffer is copied and its last byte forced to zero, so a name that fills the field
    // still ends.
    std::memcpy(stmfn, c.stmfn, sizeof stmfn);
    stmfn[CAL_NAME_LEN] = 0;
    put(mat_write_text(fd, "stmfn", stmfn));
    put(mat_write_short_array(fd, "stim", stim.data(), stim.size()));
    put(mat_write_short(fd, "ncav", int16_t(c.ncav)));
    put(mat_write_short(fd, "nsrc", int16_t(c.nsrc)));
    put(mat_write_short(fd, "nadc", int16_t(c.nadc)));
    // Written only for files of several cavities, and only once, along with cavity 0;
    // append_cavity does not touch these items.
    if (c.ncav > 1) {
        put(mat_write_float(fd, "diam", c.diam));
        put(mat_write_float(fd, "temp", c.temp));
    }
    put(write_responses(fd, 1));
    put(rewrite_signature(fd, c.nsrc));
    if (st != MAT_OK) return st;
    return mat_replace_commit(&f);
}

static int append_cavity(const char* path, int k) {
    // Appended to a copy that replaces the file once complete.
    mat_replacement r;
    if (int st = mat_replace_begin(&r, path, true); st != MAT_OK) return st;
    mat_file& f = r.file;
    int c = read_signature(f.fd, CAL_SIGNATURE);
    // Cavities must be appended in order, without gaps or repeats. With two sources, cavity 2 is
    // accepted only when the signature is 4, meaning that cavities 0 and 1 are there. Returning
    // before the commit leaves the file at `path` as it was.
    if (c < 0 || c != k * g_cal.nsrc) return MAT_ERR_SIGNATURE;
    // Skip to just past cal<c>; the old trailing "sets" is overwritten.
    std::string last = cal_name(c);
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    // The name is compared after the data has been skipped, so the loop ends with the position
    // just behind the last response. Running out of items first means the signature promised a
    // response that the file lacks.
    for (;;) {
        if (!mat_read_header(f.fd, &d, &h, name)) return MAT_ERR_MISSING;
        if (mat_skip_data(f.fd, h) != MAT_OK) return MAT_ERR_READ;
        if (last == name) break;
    }
    off_t here = ::lseek(f.fd, 0, SEEK_CUR);
    if (here < 0) return MAT_ERR_WRITE;
    // Numbering goes on from the last response: with c = 4 the new ones are cal05 and cal06,
    // followed by a new "sets".
    int st = write_responses(f.fd, c + 1);
    if (st != MAT_OK) return st;
    // Cut whatever stood after the old "sets", so the file ends with one "sets".
    off_t end = ::lseek(f.fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(f.fd, end) != 0) return MAT_ERR_WRITE;
    // The count is raised only after the responses are written, and the commit comes last, so
    // `path` never shows a count without its data.
    if (int st = rewrite_signature(f.fd, c + g_cal.nsrc); st != MAT_OK) return st;
    return mat_replace_commit(&r);
}

int write_calibration(const char* path, int cavity_index) {
    if (!path || cavity_index < 0) return 1;
    // Only two response buffers exist in memory.
    if (g_cal.nsrc <= 0 || g_cal.nsrc > 2 || g_cal.ncav <= 0) return 1;
    if (g_cal.npts <= 0 || size_t(g_cal.npts) > CAL_MAX_NPTS) return 1;
    // Cavity 0 starts a new file and replaces one already there; higher indices extend the
    // existing file. A measurement therefore has to call this with 0, 1, 2 and so on. The detailed
    // status is reduced to 0 or 1.
    int st = cavity_index == 0 ? write_new_calibration(path) : append_cavity(path, cavity_index);
    return st == MAT_OK ? 0 : 1;
}

// [SECTION] reading a calibration file ----------------------------------------------

namespace {

// An item of the right name but another type, a complex one or one with several values does not
// pass. read_items then steps over it and the field keeps its value.
bool is_scalar(const mat_digits& d, const mat_header& h, int precision) {
    return d.p == precision && d.t == 0 && h.imagf == 0 && mat_count(h) == 1;
}

// Places no limit on the item's size; read_into bounds what is stored by the buffer's length.
bool is_array(const mat_digits& d, const mat_header& h, int precision) {
    return d.p == precision && d.t == 0 && h.imagf == 0;
}

// Capacity of the record's buffers: the file's npts when read, else the
// record's current npts, never more than CAL_MAX_NPTS.
size_t buffer_capacity() {
    int n = g_cal.npts;
    if (n <= 0) return 0;
    return std::min(size_t(n), CAL_MAX_NPTS);
}

template <typename T>
int read_into(int fd, const mat_header& h, std::vector<T>* v) {
    // Sized and zeroed before reading, so no samples of an earlier record remain. The size comes
    // from g_cal.npts at this moment, so a file's "npts" must stand before its arrays, as
    // write_new_calibration puts it.
    v->assign(buffer_capacity(), T(0));
    return mat_read_data(fd, h, v->data(), v->size());
}

int read_items(const char* path, int cavity_index) {
    // Starting values for items a file may lack. They are set before the file is opened, so they
    // change even when the read fails. Fields not listed here, such as rate, npts and reps, keep
    // what g_cal held before.
    g_cal.nadc = 1;
    g_cal.ncav = 1;
    g_cal.nsrc = 2;
    g_cal.sets = 2;
    g_cal.attn = 20;
    mat_file f(mat_open_read(path));
    if (!f.ok()) return CAL_READ_FAILED;
    int fd = f.fd;
    if (read_signature(fd, CAL_SIGNATURE) < 0) return CAL_READ_FAILED;

    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    int found = 0;
    bool bad_count = false;  // a sweep count item below 1
    while (mat_read_header(fd, &d, &h, name)) {
        // Computed again for each item, because nsrc and nadc may change during the scan. Both
        // must come before the responses for the right names to be looked for. With nsrc 2, nadc 1
        // and cavity 2, first is 5, so cal05 and cal06 are taken.
        long b = long(g_cal.nsrc) * g_cal.nadc;
        long first = b * cavity_index + 1;
        std::string n = name;
        // Starts as "not consumed". An item that no branch reads, either because its name is
        // unknown or its type does not fit, keeps this status and is skipped at the end of the
        // loop.
        int st = MAT_ERR_KIND;
        float fv;
        int16_t sv;
        auto take_float = [&](float* dst) {
            if (!is_scalar(d, h, MAT_FLOAT)) return;
            st = mat_read_data(fd, h, &fv, 1);
            // A NaN or infinite value counts as read but is not stored, so the field keeps its
            // earlier value.
            if (st == MAT_OK && std::isfinite(fv)) *dst = fv;
        };
        auto take_short = [&](int* dst) {
            if (!is_scalar(d, h, MAT_INT16)) return;
            st = mat_read_data(fd, h, &sv, 1);
            if (st == MAT_OK) *dst = sv;
        };
        if (n == "rate") {
            float r = 0;
            take_float(&r);
            // r stays 0 when the item held no finite value, and then fails the range test, so an
            // unusable rate leaves g_cal.rate alone.
            if (st == MAT_OK && r >= 1 && r < 1e7f) g_cal.rate = int(std::lround(r));
        } else if (n == "npts") {
            int v = g_cal.npts;
            take_short(&v);
            if (st == MAT_OK && v > 0) g_cal.npts = v;
        } else if (n == "reps") {
            take_short(&g_cal.reps);
            // Only noted here; the scan goes on and the file is refused at the end.
            if (st == MAT_OK && g_cal.reps < 1) bad_count = true;
        } else if (n == "attn") {
            take_float(&g_cal.attn);
        } else if (n == "adsn") {
            take_float(&g_cal.adsn);
        } else if (n == "da1sn") {
            take_float(&g_cal.dasn[0]);
        } else if (n == "da2sn") {
            take_float(&g_cal.dasn[1]);
        } else if (n == "mpsn") {
            take_float(&g_cal.mpsn);
        } else if (n == "stmfn") {
            std::string text;
            st = mat_read_text_data(fd, h, d, &text, CAL_NAME_LEN);
            if (st == MAT_OK) std::snprintf(g_cal.stmfn, sizeof g_cal.stmfn, "%s", text.c_str());
            else if (st == MAT_ERR_KIND) continue;  // already skipped
        } else if (b > 0 && n == cal_name(int(first)) && is_array(d, h, MAT_INT32)) {
            // Requiring b > 0 keeps nonsensical nsrc or nadc values from yielding an item number.
            st = read_into(fd, h, &g_cal.resp[0]);
            if (st == MAT_OK) found++;
        } else if (b >= 2 && n == cal_name(int(first + 1)) && is_array(d, h, MAT_INT32)) {
            // Needs b of at least 2: with one response per cavity, the next number belongs to the
            // following cavity.
            st = read_into(fd, h, &g_cal.resp[1]);
            if (st == MAT_OK) found++;
        } else if (n == "stim" && is_array(d, h, MAT_INT16)) {
            st = read_into(fd, h, &g_cal.stim);
        } else if (n == "nadc") {
            take_short(&g_cal.nadc);
        } else if (n == "ncav") {
            take_short(&g_cal.ncav);
        } else if (n == "nsrc") {
            take_short(&g_cal.nsrc);
        } else if (n == "sets") {
            take_short(&g_cal.sets);
            if (st == MAT_OK && g_cal.sets < 1) bad_count = true;
        } else if (n == "diam") {
            take_float(&g_cal.diam);
        } else if (n == "temp") {
            take_float(&g_cal.temp);
        }
        // Moves past an unread item's data so that the next header read starts on a header.
        if (st == MAT_ERR_KIND) st = mat_skip_data(fd, h);
        if (st != MAT_OK) break;  // truncated item: the scan ends here
    }
    // Two response buffers exist: a file of nsrc * nadc > 2 responses per
    // cavity gives its first two.
    long b = long(g_cal.nsrc) * g_cal.nadc;
    // With nsrc 2 and nadc 2 there are four responses per cavity but two are wanted; with nsrc 1
    // and nadc 1 a single one is enough. A cavity index beyond the end of the file finds none and
    // so fails.
    long wanted = std::min(b, 2L);
    return b > 0 && found == wanted && !bad_count ? CAL_READ_ITEMS : CAL_READ_FAILED;
}

}  // namespace

// Each set counts 2 reps sweeps: reps 50 and sets 2 give 200. The factors are widened first so the
// product is formed in 64 bits.
int64_t calibration_summed_sweeps() { return 2 * int64_t(g_cal.reps) * int64_t(g_cal.sets); }

int read_calibration(const char* path, int cavity_index) {
    // The older form is tried first, since it is recognised by its own format code and record
    // name. It has no cavities, so cavity_index plays no part there. When its sweep count is
    // refused, g_cal has already been overwritten.
    if (!path || cavity_index < 0) return CAL_READ_FAILED;
    // A response sum covers 2 reps sets sweeps: a file whose counts are below
    // 1 (as 16-bit items they can be -32768) cannot be scaled and is refused.
    if (read_calibration_older(path)) return g_cal.reps >= 1 ? CAL_READ_OLDER : CAL_READ_FAILED;
    return read_items(path, cavity_index);
}

// [SECTION] rewriting nadc ------------------------------------------------------------

int update_calibration_nadc(const char* path, int nadc) {
    // The value in memory changes first and stays changed even when the path is null or the file
    // cannot be updated.
    g_cal.nadc = nadc;
    if (!path) return 1;
    mat_file f(mat_open_update(path));
    if (!f.ok()) return 1;
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    for (;;) {
        // The item's start is remembered because reading the header moves past it; the rewrite
        // must begin at the header again.
        off_t at = ::lseek(f.fd, 0, SEEK_CUR);
        if (at < 0 || !mat_read_header(f.fd, &d, &h, name)) return 1;
        if (std::strcmp(name, "nadc") == 0 && is_scalar(d, h, MAT_INT16)) {
            if (::lseek(f.fd, at, SEEK_SET) != at) return 1;
            // The item is replaced by one of the same name, type and size, so the rest of the file
            // keeps its place. Unlike the other writers here, this one changes the file directly
            // instead of through a replacement copy.
            return mat_write_short(f.fd, "nadc", int16_t(nadc)) == MAT_OK ? 0 : 1;
        }
        if (mat_skip_data(f.fd, h) != MAT_OK) return 1;
    }
}

// [SECTION] Thevenin files ------------------------------------------------------------

static double current_df() {
    // Spacing of the frequency points in Hz: 48000 Hz over 2048 samples gives 23.4375. Without a
    // positive npts it is 0.
    return g_cal.npts > 0 ? double(g_cal.rate) / g_cal.npts : 0.0;
}

int write_source_file(const char* path, const float* zs1, const float* ps1, const float* px1,
                      const float* lc1, const float* zs2, const float* ps2, const float* px2,
                      double diameter, double temperature, double attenuation, const float* lc2,
                      int count, int nlengths, int sets) {
    // count is stored as a 16-bit signature value, hence the upper limit.
    if (!path || count <= 0 || count > INT16_MAX || nlengths < 0) return 1;
    mat_replacement f;
    if (mat_replace_begin(&f, path, false) != MAT_OK) return 1;
    int fd = f.file.fd;
    size_t n = size_t(count);
    int st = MAT_OK;
    auto put = [&](int s) { if (st == MAT_OK) st = s; };
    put(mat_write_short(fd, SRC_SIGNATURE, int16_t(count)));
    // read_source_file takes the items after the signature by position and checks no names, so
    // this order is part of the format. It differs from the parameter order: each quantity is
    // written for source 1 and then source 2. Any change has to be made in both functions.
    put(mat_write_double(fd, "rate", g_cal.rate));
    put(mat_write_double(fd, "df", current_df()));
    put(mat_write_double(fd, "dc", diameter));
    put(mat_write_double(fd, "tc", temperature));
    put(mat_write_complex(fd, "zs1", zs1, n));
    put(mat_write_complex(fd, "zs2", zs2, n));
    put(mat_write_complex(fd, "ps1", ps1, n));
    put(mat_write_complex(fd, "ps2", ps2, n));
    put(mat_write_complex(fd, "px1", px1, n));
    put(mat_write_complex(fd, "px2", px2, n));
    put(mat_write_float_array(fd, "lc1", lc1, size_t(nlengths)));
    put(mat_write_float_array(fd, "lc2", lc2, size_t(nlengths)));
    put(mat_write_double(fd, "attn", attenuation));
    put(mat_write_short(fd, "sets", int16_t(sets)));
    // Committed only if every write succeeded; otherwise the function returns with the replacement
    // uncommitted.
    if (st == MAT_OK) st = mat_replace_commit(&f);
    return st == MAT_OK ? 0 : 1;
}

int write_load_file(const char* path, const float* z0, const float* zl1, const float* pl1,
                    const float* pr1, const float* zl2, const float* pl2, const float* pr2,
                    double attenuation, int count, int sets) {
    if (!path || count <= 0 || count > INT16_MAX) return 1;
    mat_replacement f;
    if (mat_replace_begin(&f, path, false) != MAT_OK) return 1;
    int fd = f.file.fd;
    size_t n = size_t(count);
    int st = MAT_OK;
    auto put = [&](int s) { if (st == MAT_OK) st = s; };
    // Same scheme as the source file, but z0 comes first, then the three spectra of source 1 and
    // those of source 2. read_load_file expects exactly this sequence.
    put(mat_write_short(fd, LOAD_SIGNATURE, int16_t(count)));
    put(mat_write_double(fd, "rate", g_cal.rate));
    put(mat_write_double(fd, "df", current_df()));
    put(mat_write_complex(fd, "z0", z0, n));
    put(mat_write_complex(fd, "zl1", zl1, n));
    put(mat_write_complex(fd, "pl1", pl1, n));
    put(mat_write_complex(fd, "pr1", pr1, n));
    put(mat_write_complex(fd, "zl2", zl2, n));
    put(mat_write_complex(fd, "pl2", pl2, n));
    put(mat_write_complex(fd, "pr2", pr2, n));
    put(mat_write_double(fd, "attn", attenuation));
    put(mat_write_short(fd, "sets", int16_t(sets)));
    if (st == MAT_OK) st = mat_replace_commit(&f);
    return st == MAT_OK ? 0 : 1;
}

namespace {

// First item of a Thevenin file: a 1x1 int16 named one of `names`; its value
// (the number of frequency points) must be positive.
int read_count(int fd, std::initializer_list<const char*> names) {
    // 0 stands for every failure, including a stored count of 0 or below, so callers need a single
    // test.
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    if (!mat_read_header(fd, &d, &h, name)) return 0;
    bool known = false;
    for (const char* s : names) known = known || std::strcmp(name, s) == 0;
    if (!known || !is_scalar(d, h, MAT_INT16)) return 0;
    int16_t v;
    if (mat_read_data(fd, h, &v, 1) != MAT_OK) return 0;
    return v > 0 ? v : 0;
}

// Fails unless exactly one value was read and it is finite; *v may have been written even then.
bool read_double(int fd, double* v) {
    return mat_read_real(fd, nullptr, v, 1, MAT_DOUBLE) == 1 && std::isfinite(*v);
}

// Reads the rate and df items and sets g_cal.rate.
bool read_rate(int fd) {
    // df is read only to move past its item and is not kept, but it must still be a finite double.
    // g_cal.rate is set only after both items have been read and the rate has passed its range
    // test.
    double rate, df;
    if (!read_double(fd, &rate) || !read_double(fd, &df)) return false;
    if (!(rate >= 1 && rate < 1e7)) return false;
    g_cal.rate = int(std::lround(rate));
    return true;
}

// A complex item of at least `count` values; at most `capacity` are kept.
bool read_spectrum(int fd, float* values, size_t capacity, int count) {
    long n = mat_read_complex(fd, nullptr, values, capacity);
    return n >= count;
}

}  // namespace

int read_source_file(const char* path, float* zs1, float* ps1, float* px1, float* zs2,
                     float* ps2, float* px2, size_t capacity) {
    // Set before any check, so these defaults also hold when the file cannot be read or lacks the
    // trailing items.
    g_cal.attn = 20;
    g_cal.sets = 2;
    if (!path) return 0;
    mat_file f(mat_open_read(path));
    if (!f.ok()) return 0;
    int fd = f.fd;
    int count = read_count(fd, {SRC_SIGNATURE});
    if (count <= 0 || !read_rate(fd)) return 0;
    // Diameter and temperature are read to reach the spectra behind them; their values are
    // dropped.
    double dc, tc;
    bool ok = read_double(fd, &dc) && read_double(fd, &tc);
    size_t cap = std::min(capacity, size_t(count));
    // The list follows the order in which write_source_file stores the spectra, not the order of
    // this function's parameters.
    for (float* v : {zs1, zs2, ps1, ps2, px1, px2})
        ok = ok && read_spectrum(fd, v, cap, count);
    // The cavity lengths are not returned either; each of the two items only has to yield at least
    // one value.
    float lengths[8];
    ok = ok && mat_read_real(fd, nullptr, lengths, 8, MAT_FLOAT) > 0;
    ok = ok && mat_read_real(fd, nullptr, lengths, 8, MAT_FLOAT) > 0;
    // The trailing items are taken whether or not the spectra were complete.
    double attn;
    // Both items are optional: a missing or unusable one leaves the default from the top of the
    // function and does not affect the return value.
    if (read_double(fd, &attn)) g_cal.attn = float(attn);
    int16_t sets;
    if (mat_read_real(fd, nullptr, &sets, 1, MAT_INT16) == 1) g_cal.sets = sets;
    // The file's own count is returned, even when it exceeds `capacity`. A caller must limit its
    // loops to the smaller of the two.
    return ok ? count : 0;
}

int read_load_file(const char* path, float* z0, float* zl1, float* pl1, float* pr1, float* zl2,
                   float* pl2, float* pr2, size_t capacity) {
    if (!path) return 0;
    mat_file f(mat_open_read(path));
    if (!f.ok()) return 0;
    int fd = f.fd;
    int count = read_count(fd, {LOAD_SIGNATURE, SRC_SIGNATURE});
    if (count <= 0 || !read_rate(fd)) return 0;
    // Stops at the first spectrum that is too short, so after a return of 0 some of the output
    // arrays may already hold new values. The trailing "attn" and "sets" are not read, and g_cal
    // keeps its own.
    for (float* v : {z0, zl1, pl1, pr1, zl2, pl2, pr2})
        if (!read_spectrum(fd, v, capacity, count)) return 0;
    return count;
}
