// Reading a TEOAE data file back: records 1-3 as 32-bit values, the index
// block's summary and the sensitivities.  No drawing, no shell: the fuzz
// target links this alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "oae/teoae/teoae_file.h"

namespace {

// Checks a file's identity and sizes, converts its three records to 32-bit values and derives the
// sensitivities and the number of pairs. teoae_read_file does the checks and calls read_record32
// once per record; that function leaves the record's header in the tfile, where the sweep counts
// and scales are then picked up. The order of those calls matters for this reason.
constexpr int32_t TOK_MAX_SAMPLES = 1 << 20;

// A record's 16-bit samples as 32-bit values: x (M32 / M16), rounded.
int read_record32(tfile& f, int r, std::vector<int32_t>* out) {
    const int32_t s = tfile_samples(f);
    std::vector<int16_t> buf(size_t(tfile_blocks_per_record(f)) * TFILE_BLOCK_SAMPLES);
    const int rc = tfile_read_record(buf, r, f);
    // On failure *out has not been resized yet; teoae_read_file gives its whole local structure up
    // in that case.
    if (rc < 0) return rc;
    const int32_t m32 = tfile_get32(f.record.data(), TFR_MAX32);
    const int16_t m16 = tfile_get16(f.record.data(), TFR_MAX16);
    const double k = m16 > 0 ? double(m32) / m16 : 1.0;
    out->resize(size_t(s));
    for (int32_t i = 0; i < s; ++i) {
        // Adding 0.5 before floor rounds halves upward: 7.5 becomes 8 and -7.5 becomes -7. The
        // clamp in the next step works on the double, because converting an out-of-range double to
        // an integer is undefined.
        const double v = std::floor(buf[size_t(i)] * k + 0.5);
        (*out)[size_t(i)] = int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
    }
    return 0;
}

}  // namespace

int teoae_read_file(const char* path, teoae_file_data* out) {
    int status = 0;
    tfile_ptr f = tfile_open(path, &status);
    if (!f) return status ? status : TFILE_E_OPEN;
    if (tfile_get16(f->header.data(), TFH_FORMAT) != TEOAE_FORMAT || tfile_record_name(*f) != "TEOAE")
        return TFILE_E_COUNTS;
    const int32_t s = tfile_samples(*f);
    // More than three records are accepted and the extra ones ignored.
    if (tfile_records(*f) < 3 || s < 1 || s > TOK_MAX_SAMPLES) return TFILE_E_COUNTS;
    teoae_file_data d;
    teoae_file_header& h = d.header;
    h.rate = tfile_sample_rate(*f);
    if (!(h.rate > 0) || !std::isfinite(h.rate)) return TFILE_E_COUNTS;
    h.size = s;
    const uint8_t* x = f->index.data();
    // The patient record is copied as raw bytes; decoding it is left to the caller.
    memcpy(d.patient, x + TOK_PATIENT, sizeof d.patient);
    h.stimulus_pa = tfile_getf(x, TOK_STIMULUS);
    h.stability = tfile_getf(x, TOK_STABILITY);
    h.limit_mpa = tfile_getf(x, TOK_LIMIT);
    h.residue_v = tfile_getf(x, TOK_RESIDUE);
    h.duration_s = tfile_get16(x, TOK_DURATION);
    h.date = tfile_get_text(x, TOK_DATE, TOK_TEXT);
    h.sweeps_text = tfile_get_text(x, TOK_SWEEPS, TOK_TEXT);
    h.accept_text = tfile_get_text(x, TOK_ACCEPT, TOK_TEXT);
    h.mode = std::clamp<int>(tfile_get16(x, TOK_MODE), 0, TEOAE_MODES_COUNT - 1);

    int rc = read_record32(*f, 2, &d.a);
    if (rc < 0) return rc;
    rc = read_record32(*f, 3, &d.b);
    if (rc < 0) return rc;
    d.summed_sweeps = tfile_get16(f->record.data(), TFR_SWEEPS);
    if (d.summed_sweeps < 1) return TFILE_E_COUNTS;
    // Record 1 is read after the sums so that its header is the one still loaded for the
    // sensitivities, window, level and label.
    rc = read_record32(*f, 1, &d.reference);
    if (rc < 0) return rc;
    const uint8_t* r1 = f->record.data();
    d.reference_sweeps = tfile_get16(r1, TFR_SWEEPS);
    if (d.reference_sweeps < 1) return TFILE_E_COUNTS;
    const float ad = tfile_getf(r1, TFR_AD_SENS), mic = tfile_getf(r1, TFR_MIC_SENS);
    // Both values must be plausible together, since the fallback derives the microphone from its
    // own A/D value and can't be mixed with a stored one.
    if (ad > 1000 && ad < 1e9 && mic > 1e-6 && mic < 1e6) {
        d.ad_sens = ad;
        d.mic_sens = mic;
    } else {
        // Files without sensitivities: the scale ratio M32 / M16 / (sweeps x
        // AD x mic) gives the microphone for the older A/D default.
        const int32_t m32 = tfile_get32(r1, TFR_MAX32);
        const int16_t m16 = tfile_get16(r1, TFR_MAX16);
        const float scale = tfile_getf(r1, TFR_SCALE);
        d.ad_sens = 3276.7;
        const double v = m16 > 0 && scale > 0 && std::isfinite(scale)
                             ? double(m32) / m16 / (d.reference_sweeps * double(scale) * 3276.7)
                             : 1.0;
        d.mic_sens = v > 0 && std::isfinite(v) ? v : 1.0;
    }
    // Both ends are held inside 0 to s separately, so the window can't reach outside the buffer
    // but may be empty.
    d.win_start = std::clamp<int32_t>(tfile_get16(r1, TFR_WINDOW_START), 0, s);
    d.win_end = std::clamp<int32_t>(tfile_get16(r1, TFR_WINDOW_END), 0, s);
    d.atten_db = tfile_get16(r1, TFR_LEVEL1) / 100.0f;
    d.stimulus_name = tfile_get_text(r1, TFR_LABEL, TFR_LABEL_SIZE);
    const int wsum = std::max(teoae_linear_weight_sum(teoae_mode_of(h.mode)), 1);
    const int32_t per_set = std::max<int32_t>(d.reference_sweeps / wsum, 1);
    // The division drops a remainder: 1010 summed sweeps at 20 per set count as 50 pairs.
    d.pairs = std::max<int32_t>(d.summed_sweeps / per_set, 1);
    *out = std::move(d);
    return 0;
}

