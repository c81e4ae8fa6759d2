// The calibration file of arenk: MAT-file items (written and read) and the
// older tagged form (read only).
#include "threshold/hearcal/hearcal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "caldata/mat.h"
#include "signal/fft.h"
#include "signal/tfile.h"

namespace {

constexpr const char* SIG_HEARING = "HEAR_CAL";
constexpr const char* SIG_PROBE = "PROBE_CAL";
constexpr size_t MAX_NAME_CHARS = 80;       // a stimulus name stored as text
constexpr double OLDER_DEFAULT_ADSN = 3276.7;  // counts per volt of the old converters

// Gate for the typed reads: an item has to match the element type of the buffer it is copied into.
// Items of hearcal_read's loop that fail it are skipped as if unknown.
bool is_numeric(const mat_digits& d, const mat_header& h, int precision) {
    return d.p == precision && d.t == 0 && h.imagf == 0;
}

// "tok12" with prefix "tok": 12; 0 when the rest is not a number 1 .. max.
int item_number(const char* name, const char* prefix) {
    const size_t p = std::strlen(prefix);
    if (std::strncmp(name, prefix, p) != 0) return 0;
    const char* s = name + p;
    // At most three digits keep v below 1000, so the sum cannot overflow. Leading zeros pass:
    // "tok01" gives 1, while "tok65" gives 0 because it is above the maximum.
    if (!*s || std::strlen(s) > 3) return 0;
    int v = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return 0;
        v = v * 10 + (*s - '0');
    }
    return v >= 1 && v <= HEARCAL_MAX_RECORDINGS ? v : 0;
}

// Undoes the blank padding of stored text; text made only of blanks becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Text padded with blanks (or cut) to exactly `size` characters.
std::string padded(const std::string& s, size_t size) {
    std::string t = s.substr(0, size);
    t.resize(size, ' ');
    return t;
}

// The range test comes first, so a negative count is refused before the cast to size_t.
bool npts_ok(long n) { return n >= HEARCAL_MIN_NPTS && n <= HEARCAL_MAX_NPTS && fft_length_ok(size_t(n)); }
bool rate_ok(double r) { return r >= HEARCAL_MIN_RATE && r <= HEARCAL_MAX_RATE; }

// Items of one recording as they are met in the file. They may come before "npts", so their
// lengths are noted here and compared with it only after the whole file has been read. A count of
// -1 means absent or not fully read, and matches no valid npts.
struct raw_recording {
    std::vector<int32_t> tok;
    long tok_count = -1;
    std::array<float, CAR_COUNT> car{};
    int car_values = 0;
    std::vector<int16_t> stm;
    long stm_count = -1;
    double time = 0;
};

// The older form: a tagged data file whose record name is the signature.
int read_older(const char* path, bool hearing_only, hearcal_file* out) {
    int status = 0;
    tfile_ptr f = tfile_open(path, &status);
    if (!f) return HEARCAL_ERR_NOT_CAL;
    if (tfile_get16(f->header.data(), TFH_FORMAT) != TFILE_FORMAT_CODE) return HEARCAL_ERR_NOT_TOKEN;
    const std::string sig = tfile_record_name(*f);
    const int kind = sig == SIG_HEARING ? HEARCAL_HEARING : sig == SIG_PROBE ? HEARCAL_PROBE : HEARCAL_NONE;
    // This test precedes the general one, so with hearing_only an unknown signature is reported as
    // not being a hearing file.
    if (hearing_only && kind != HEARCAL_HEARING) return HEARCAL_ERR_NOT_HEARING;
    if (kind == HEARCAL_NONE) return HEARCAL_ERR_NOT_RENK;
    const double rate = tfile_sample_rate(*f);
    const int npts = tfile_samples(*f);
    const int records = tfile_records(*f);
    if (!std::isfinite(rate) || !rate_ok(rate) || !npts_ok(npts) || records < 1) return HEARCAL_ERR_VALUES;

    hearcal_file h;
    h.kind = kind;
    h.older_form = true;
    h.rate = int32_t(std::lround(rate));
    h.npts = npts;
    // Here the signature value is the record count, limited to 64, and it also bounds the reading
    // loop.
    h.signature_value = std::min(records, HEARCAL_MAX_RECORDINGS);
    h.info = trimmed(tfile_get_text(f->index.data(), TFI_DESCRIPTION, TFI_DESCRIPTION_SIZE));
    std::vector<int16_t> buf(size_t(tfile_blocks_per_record(*f)) * TFILE_BLOCK_SAMPLES);
    // Whole blocks are read, so the buffer may be longer than npts. It must not be shorter, as the
    // loop below indexes npts samples.
    if (buf.size() < size_t(npts)) return HEARCAL_ERR_VALUES;
    for (int r = 1; r <= h.signature_value; r++) {
        // An unreadable record ends the list but keeps the recordings before it; only an empty
        // list is an error.
        if (tfile_read_record(buf, r, *f) < 0) break;
        const uint8_t* rh = f->record.data();
        const int sweeps = tfile_get16(rh, TFR_SWEEPS);
        const int max32 = tfile_get32(rh, TFR_MAX32), max16 = tfile_get16(rh, TFR_MAX16);
        const float ratio = tfile_getf(rh, TFR_SCALE);
        float ad = tfile_getf(rh, TFR_AD_SENS), mp = tfile_getf(rh, TFR_MIC_SENS);
        // The 16-bit record is the sum scaled down by max32 / max16.
        const double factor = max16 > 0 && max32 > 0 ? double(max32) / max16 : 1.0;
        hearcal_recording rec;
        rec.tok.resize(size_t(npts));
        for (size_t i = 0; i < size_t(npts); i++) {
            // With max32 1000000 and max16 20000 the factor is 50, so a stored 123 becomes 6150.
            // The clamp below is needed because converting an out-of-range double to int32_t is
            // undefined.
            const double v = std::floor(buf[i] * factor + 0.5);
            rec.tok[i] = int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
        }
        // The two sensitivities are accepted or replaced as a pair. The negated test also catches
        // NaN. In the replacement, factor 50, 100 sweeps and ratio 0.5 give 50 / 163835, about
        // 0.000305 V/Pa; without a usable divisor mp is 0 and the block below leaves car unset.
        if (!(ad > 1000 && ad < 1e9f && mp > 1e-6f && mp < 1e6f)) {
            ad = float(OLDER_DEFAULT_ADSN);
            const double den = double(sweeps) * ratio * OLDER_DEFAULT_ADSN;
            mp = max16 > 0 && std::fabs(den) > 0 ? float(factor / den) : 0.f;
        }
        rec.time = tfile_get32(rh, TFR_TIME);
        // Without usable values car_values stays 0. hearcal_recording_sensitivities then keeps the
        // working values, and hearcal_table_of_file gives no table for this recording.
        if (sweeps >= 1 && std::isfinite(mp) && mp > 0) {
            rec.car = {float(sweeps), 0.f, float(1.0 / (double(mp) * ad * sweeps)), 0.f, 0.f,
                       float(HEARCAL_DA_TERM_DEFAULT), ad, mp};
            rec.car_values = CAR_COUNT;
        }
        // The older form yields no stimulus samples, so the first record's label is kept as the
        // name of the stimulus to load.
        if (r == 1) h.stimulus_name = trimmed(tfile_get_text(rh, TFR_LABEL, TFR_LABEL_SIZE));
        h.recordings.push_back(std::move(rec));
    }
    if (h.recordings.empty()) return HEARCAL_ERR_VALUES;
    *out = std::move(h);
    return HEARCAL_OK;
}

}  // namespace

const char* hearcal_error_text(int status) {
    switch (status) {
    case HEARCAL_OK: return "";
    case HEARCAL_ERR_OPEN: return "Can't open the file";
    case HEARCAL_ERR_NOT_CAL: return "Not a valid CAL file";
    case HEARCAL_ERR_NOT_HEARING: return "Not a valid HEARING calibration file";
    case HEARCAL_ERR_NOT_RENK: return "Not a valid RENK calibration file";
    case HEARCAL_ERR_NOT_TOKEN: return "Not a valid TOKEN file";
    case HEARCAL_ERR_VALUES: return "Unusable values in the calibration file";
    case HEARCAL_ERR_WRITE: return "Can't write the calibration file";
    default: return "Calibration file error";
    }
}

// Takes the kind from the first item, then gathers the rest in one pass and in whatever order they
// come. Rate, npts and the recordings are checked after that pass. The result is built in a local
// object, so *out is left alone on failure.
int hearcal_read(const char* path, bool hearing_only, hearcal_file* out) {
    if (!path || !out) return HEARCAL_ERR_OPEN;
    mat_file f(mat_open_read(path));
    if (!f.ok()) return HEARCAL_ERR_OPEN;
    mat_header h;
    mat_digits d;
    char name[MAT_MAX_NAMLEN + 1];
    if (!mat_read_header(f.fd, &d, &h, name)) {
        // Not an item file: the older tagged form, or nothing of ours.
        return read_older(path, hearing_only, out);
    }
    const std::string sig = name;
    const int kind = sig == SIG_HEARING ? HEARCAL_HEARING : sig == SIG_PROBE ? HEARCAL_PROBE : HEARCAL_NONE;
    if (kind == HEARCAL_NONE) {
        // The first bytes of a tagged file can pass for an item header.
        int status = 0;
        if (tfile_open(path, &status)) return read_older(path, hearing_only, out);
    }
    if (hearing_only && kind != HEARCAL_HEARING) return HEARCAL_ERR_NOT_HEARING;
    if (kind == HEARCAL_NONE) return HEARCAL_ERR_NOT_RENK;
    int16_t sigval = 0;
    // The signature item must hold exactly one 16-bit value, the number of recordings the file is
    // made for.
    if (!is_numeric(d, h, MAT_INT16) || mat_count(h) != 1 || mat_read_data(f.fd, h, &sigval, 1) != MAT_OK)
        return HEARCAL_ERR_NOT_CAL;

    hearcal_file file;
    file.kind = kind;
    file.signature_value = sigval;
    double rate = 0;
    long npts = 0;
    std::map<int, raw_recording> raw;
    // Each branch has to consume or skip its item's data, otherwise the next header would be read
    // from the middle of it. If a name occurs twice, the later item replaces the earlier one.
    while (mat_read_header(f.fd, &d, &h, name)) {
        const size_t count = mat_count(h);
        int st = MAT_OK;
        int n = 0;
        if (!std::strcmp(name, "rate") && is_numeric(d, h, MAT_INT32) && count == 1) {
            int32_t v = 0;
            st = mat_read_data(f.fd, h, &v, 1);
            rate = v;
        } else if (!std::strcmp(name, "npts") && is_numeric(d, h, MAT_INT16) && count == 1) {
            int16_t v = 0;
            st = mat_read_data(f.fd, h, &v, 1);
            npts = v;
        } else if (!std::strcmp(name, "info") || !std::strcmp(name, "mesg")) {
            std::string text;
            const bool info = name[0] == 'i';
            st = mat_read_text_data(f.fd, h, d, &text, info ? HEARCAL_INFO_SIZE : HEARCAL_MESG_SIZE);
            if (st == MAT_OK) (info ? file.info : file.mesg) = trimmed(text);
            else if (st == MAT_ERR_KIND) continue;  // skipped by the reader
        } else if (!std::strcmp(name, "time") && is_numeric(d, h, MAT_INT16) && count == 1) {
            int16_t v = 0;
            st = mat_read_data(f.fd, h, &v, 1);
            file.time_s = v;
        } else if ((n = item_number(name, "tok")) && is_numeric(d, h, MAT_INT32) &&
                   count <= size_t(HEARCAL_MAX_NPTS)) {
            raw_recording& r = raw[n];
            r.tok.assign(count, 0);
            st = mat_read_data(f.fd, h, r.tok.data(), count);
            r.tok_count = st == MAT_OK ? long(count) : -1;
        } else if ((n = item_number(name, "car")) && is_numeric(d, h, MAT_FLOAT)) {
            raw_recording& r = raw[n];
            st = mat_read_data(f.fd, h, r.car.data(), CAR_COUNT);
            // Fewer than eight values are recorded as such, and hearcal_recording_sensitivities
            // then treats the set as incomplete.
            r.car_values = st == MAT_OK ? int(std::min(count, size_t(CAR_COUNT))) : 0;
        } else if ((n = item_number(name, "stm")) && is_numeric(d, h, MAT_INT16) &&
                   count <= size_t(HEARCAL_MAX_NPTS)) {
            raw_recording& r = raw[n];
            r.stm.assign(count, 0);
            st = mat_read_data(f.fd, h, r.stm.data(), count);
            r.stm_count = st == MAT_OK ? long(count) : -1;
        } else if ((n = item_number(name, "stm")) == 1 && d.t == 1) {
            std::string text;
            st = mat_read_text_data(f.fd, h, d, &text, MAX_NAME_CHARS);
            if (st == MAT_OK) file.stimulus_name = trimmed(text);
            else if (st == MAT_ERR_KIND) continue;
        } else if ((n = item_number(name, "tim")) && is_numeric(d, h, MAT_DOUBLE) && count == 1) {
            st = mat_read_data(f.fd, h, &raw[n].time, 1);
        } else {
            st = mat_skip_data(f.fd, h);
        }
        if (st != MAT_OK) break;  // the file ends inside an item: what came before stays
    }
    // A missing "rate" or "npts" is still 0 at this point and is refused here too.
    if (!rate_ok(rate) || !npts_ok(npts)) return HEARCAL_ERR_VALUES;
    file.rate = int32_t(rate);
    file.npts = int32_t(npts);
    // Recordings 1, 2, ... while "tok%d" is complete.
    for (int n = 1; n <= HEARCAL_MAX_RECORDINGS; n++) {
        auto it = raw.find(n);
        // The list must have no gap: with tok1, tok2 and tok4 in the file, two recordings are
        // returned.
        if (it == raw.end() || it->second.tok_count != npts) break;
        raw_recording& r = it->second;
        hearcal_recording rec;
        rec.tok = std::move(r.tok);
        rec.car = r.car;
        rec.car_values = r.car_values;
        // Samples of the wrong length are dropped while the response is kept. An empty stm makes
        // hearcal_table_of_file use the loaded stimulus.
        if (r.stm_count == npts) rec.stm = std::move(r.stm);
        // The limit lies just below 2^63, about 9.22e18, beyond which the conversion to int64_t is
        // undefined.
        rec.time = std::isfinite(r.time) && std::fabs(r.time) < 9.2e18 ? int64_t(r.time) : 0;
        file.recordings.push_back(std::move(rec));
    }
    if (file.recordings.empty()) return HEARCAL_ERR_VALUES;
    *out = std::move(file);
    return HEARCAL_OK;
}

// All checks on the contents come before the replacement file is begun, so unusable data leaves
// the disk untouched. From then on st carries the first failure, which skips the remaining writes
// and the commit.
int hearcal_write(const char* path, const hearcal_file& f) {
    if (!path || f.kind == HEARCAL_NONE || !npts_ok(f.npts) || !rate_ok(f.rate) ||
        f.recordings.size() > size_t(HEARCAL_MAX_RECORDINGS))
        return HEARCAL_ERR_WRITE;
    // The sizes must equal npts because hearcal_read ends its list at a "tok" of another length
    // and drops such an "stm".
    for (const hearcal_recording& r : f.recordings)
        if (r.tok.size() != size_t(f.npts) || (!r.stm.empty() && r.stm.size() != size_t(f.npts)))
            return HEARCAL_ERR_WRITE;
    mat_replacement out;
    if (mat_replace_begin(&out, path, false) != MAT_OK) return HEARCAL_ERR_WRITE;
    const int fd = out.file.fd;
    const int32_t rate = f.rate;
    // The signature has to be the first item, since hearcal_read decides the kind of file from it.
    // The clamp keeps the value within int16_t.
    int st = mat_write_short(fd, f.kind == HEARCAL_HEARING ? SIG_HEARING : SIG_PROBE,
                             int16_t(std::clamp(f.signature_value, 0, 32767)));
    if (st == MAT_OK) st = mat_write_int_array(fd, "rate", &rate, 1);
    // Fits, because npts_ok allows at most 16384.
    if (st == MAT_OK) st = mat_write_short(fd, "npts", int16_t(f.npts));
    if (st == MAT_OK) st = mat_write_text(fd, "info", padded(f.info, HEARCAL_INFO_SIZE).c_str());
    char item[32];
    for (size_t i = 0; i < f.recordings.size() && st == MAT_OK; i++) {
        const hearcal_recording& r = f.recordings[i];
        std::snprintf(item, sizeof item, "tok%zu", i + 1);
        st = mat_write_int_array(fd, item, r.tok.data(), r.tok.size());
        std::snprintf(item, sizeof item, "car%zu", i + 1);
        if (st == MAT_OK) st = mat_write_float_array(fd, item, r.car.data(), CAR_COUNT);
        std::snprintf(item, sizeof item, "stm%zu", i + 1);
        // Samples take precedence over the name, as both would use the same item. The name is
        // written only for the first recording, matching what the reader accepts.
        if (st == MAT_OK && !r.stm.empty()) st = mat_write_short_array(fd, item, r.stm.data(), r.stm.size());
        else if (st == MAT_OK && i == 0 && !f.stimulus_name.empty())
            st = mat_write_text(fd, item, f.stimulus_name.c_str());
        std::snprintf(item, sizeof item, "tim%zu", i + 1);
        if (st == MAT_OK) st = mat_write_double(fd, item, double(r.time));
    }
    if (st == MAT_OK) st = mat_write_text(fd, "mesg", padded(f.mesg, HEARCAL_MESG_SIZE).c_str());
    // Sessions longer than 32767 seconds, about nine hours, are stored as 32767.
    if (st == MAT_OK) st = mat_write_short(fd, "time", int16_t(std::clamp(f.time_s, 0, 32767)));
    // Reached with MAT_OK only when all items were written, so a partly written file is not
    // committed.
    if (st == MAT_OK) st = mat_replace_commit(&out);
    return st == MAT_OK ? HEARCAL_OK : HEARCAL_ERR_WRITE;
}
