// Older "DPOAE.CAL" calibration files: a tagged data file whose two records
// hold the responses of source 1 and 2 as 16-bit samples, scaled down from
// the 32-bit sums by max32 / max16 (stored in each record header).
#include "caldata/cal_older.h"

#include "caldata/calibration.h"
#include "caldata/plot.h"
#include "signal/tfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// tfile_record_name must match this text exactly, or the file is left for the item-form reader.
constexpr const char* OLDER_RECORD_NAME = "DPOAE.CAL";
constexpr double OLDER_DEFAULT_ADSN = 3276.7;  // counts per volt of the old converters

// One source's record after decoding: the samples already brought back to 32-bit sums, and the
// header values that the scaling is derived from.
struct older_record {
    std::vector<int32_t> samples;
    int sweeps = 0;
    int max32 = 0, max16 = 0;
    float scale_ratio = 0, adsn = 0, mpsn = 0;
    std::string label;
};

// Rebuilds the 32-bit sums of record r by multiplying each stored sample by max32 / max16. With
// max32 = 1000000 and max16 = 32000 the factor is 31.25, so a stored 100 becomes 3125. Fails when
// the record's blocks hold fewer than npts samples.
bool read_record(tfile& f, int r, size_t npts, older_record* out) {
    size_t b = size_t(tfile_blocks_per_record(f));
    std::vector<int16_t> buf(b * TFILE_BLOCK_SAMPLES);
    if (buf.size() < npts) return false;
    if (tfile_read_record(buf, r, f) < 0) return false;
    const uint8_t* h = f.record.data();
    out->sweeps = tfile_get16(h, TFR_SWEEPS);
    out->max32 = tfile_get32(h, TFR_MAX32);
    out->max16 = tfile_get16(h, TFR_MAX16);
    out->scale_ratio = tfile_getf(h, TFR_SCALE);
    out->adsn = tfile_getf(h, TFR_AD_SENS);
    out->mpsn = tfile_getf(h, TFR_MIC_SENS);
    out->label = tfile_get_text(h, TFR_LABEL, TFR_LABEL_SIZE);
    // A header without a positive max16 gives factor 1, which keeps the samples as stored and
    // avoids dividing by zero.
    double factor = out->max16 > 0 ? double(out->max32) / out->max16 : 1.0;
    out->samples.resize(npts);
    for (size_t i = 0; i < npts; i++) {
        // Rounded to the nearest count, halves up, for negative values too.
        double v = std::floor(buf[i] * factor + 0.5);
        // Clamped while still a double, because converting an out-of-range value to int32_t is
        // undefined.
        out->samples[i] = int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
    }
    return true;
}

}  // namespace

bool read_calibration_older(const char* path) {
    int status = 0;
    tfile_ptr f = tfile_open(path, &status);
    if (!f) return false;
    if (tfile_get16(f->header.data(), TFH_FORMAT) != TFILE_FORMAT_CODE) return false;
    if (tfile_record_name(*f) != OLDER_RECORD_NAME) return false;
    double rate = tfile_sample_rate(*f);
    int npts = tfile_samples(*f);
    if (tfile_records(*f) < 2 || npts <= 0 || size_t(npts) > CAL_MAX_NPTS) return false;
    // Written as a negated range so that a NaN rate is refused too.
    if (!(rate >= 1 && rate < 1e7)) return false;
    older_record r1, r2;
    // Both records go to locals first. read_calibration tries the item form after a refusal here,
    // and that reader keeps values such as npts from g_cal when the file lacks them.
    if (!read_record(*f, 1, size_t(npts), &r1) || !read_record(*f, 2, size_t(npts), &r2))
        return false;

    cal_record& c = g_cal;
    c.rate = int(std::lround(rate));
    c.npts = npts;
    c.resp[0] = std::move(r1.samples);
    c.resp[1] = std::move(r2.samples);
    c.reps = r1.sweeps;
    c.sets = 1;
    c.nsrc = 2;
    c.nadc = 1;
    c.ncav = 1;
    std::snprintf(c.stmfn, sizeof c.stmfn, "%s", r1.label.c_str());
    // The header's sensitivities are used only as a pair: if either is out of range or NaN, both
    // are replaced.
    if (r1.adsn > 1000 && r1.adsn < 1e9f && r1.mpsn > 1e-6f && r1.mpsn < 1e6f) {
        c.adsn = r1.adsn;
        c.mpsn = r1.mpsn;
    } else {
        c.adsn = float(OLDER_DEFAULT_ADSN);
        // Derives mpsn from the stored scaling. With 100 sweeps, scale_ratio 2 and max32 / max16 =
        // 20, den is 655340 and mpsn about 3.05e-5. A zero or NaN den, or no max16, gives 1.
        double den = double(r1.sweeps) * r1.scale_ratio * OLDER_DEFAULT_ADSN;
        if (r1.max16 <= 0 || !(std::fabs(den) > 0)) c.mpsn = 1;
        else c.mpsn = float(double(r1.max32) / r1.max16 / den);
        // Conversion to float can still end in infinity or zero, neither of which works as a
        // sensitivity.
        if (!std::isfinite(c.mpsn) || c.mpsn == 0) c.mpsn = 1;
    }
    set_plot_scaling(c.adsn, c.mpsn);
    return true;
}
