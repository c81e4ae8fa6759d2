/*
 * Turns one stored record of a response file back into measured levels. The record is read first,
 * then its total sweep count is split into sets and sweeps, and finally one channel's two buffers
 * go through measure_condition. The rate and buffer length come from the file and replace those of
 * the caller's state.
 */
#include "oae/dpoae/response.h"

#include <span>

void infer_sets(int32_t header_sweeps, int32_t total, int32_t current_sweeps, int32_t* sweeps,
                int32_t* sets) {
    if (total < 0) total = 0;
    // A total of 64 with header sweeps 16 gives 4 sets; with header 30 and current 32 it gives 2
    // sets of 32.
    if (header_sweeps > 0 && total % header_sweeps == 0) {
        *sweeps = header_sweeps;
        *sets = total / header_sweeps;
    } else if (current_sweeps > 0 && total % current_sweeps == 0) {
        *sweeps = current_sweeps;
        *sets = total / current_sweeps;
    } else {
        *sweeps = 1;
        *sets = total;
    }
}

int read_response_record(const char* bin_path, size_t k, int channel, const dpoae_state& st,
                         dp_spectra* spectra, dp_record_view* out) {
    int status = bin_read_record(bin_path, k, &out->header, &out->record, &out->a, &out->b);
    if (status != RESP_OK) return status;
    const bin_header& h = out->header;
    const bin_record& r = out->record;
    if (channel < 0 || channel >= h.nic) return RESP_E_ARGUMENT;
    out->channel = channel;
    infer_sets(h.sweeps, r.total_sweeps, st.sweeps, &out->sweeps, &out->sets);
    // A total of 0 gives 0 sets, which cannot be measured.
    if (out->sets <= 0) return RESP_E_ARGUMENT;
    dp_condition& c = out->c;
    c = dp_condition{};
    c.f2 = r.f2, c.l2 = r.l2, c.f1 = r.f1, c.l1 = r.l1, c.t = r.t;
    c.f3 = r.f3, c.l3 = r.l3, c.f4 = r.f4, c.l4 = r.l4;
    dpoae_state s = st;
    s.rate = int32_t(h.rate);
    s.npts = h.npts;
    const size_t n = h.npts;
    // Channels are stored one after the other: with 512 points, channel 1 starts at value 512.
    const std::span<const int32_t> a(out->a.data() + size_t(channel) * n, n);
    const std::span<const int32_t> b(out->b.data() + size_t(channel) * n, n);
    measure_condition(spectra, a, b, out->sets, out->sweeps, h.rate, 1 / h.inv_adsn,
                      1 / h.inv_mpsn, c, s, &out->result);
    return RESP_OK;
}
