// Any byte string as an arenk calibration file (item form or the older
// tagged form): the reader must end cleanly, read no item past its bounds,
// and give only files whose values the FFT and the divisions can take.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "signal/fft.h"
#include "tests/support/mem_file.h"
#include "threshold/hearcal/hearcal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("cal");
    file.set(data, size);
    hearcal_file f;
    const int st = hearcal_read(file.path, false, &f);
    if (st != HEARCAL_OK) return 0;
    if (!fft_length_ok(size_t(f.npts)) || f.npts > HEARCAL_MAX_NPTS || f.npts < HEARCAL_MIN_NPTS) std::abort();
    if (!(f.rate >= HEARCAL_MIN_RATE && f.rate <= HEARCAL_MAX_RATE)) std::abort();
    if (f.recordings.empty() || f.recordings.size() > size_t(HEARCAL_MAX_RECORDINGS)) std::abort();
    if (f.info.size() > HEARCAL_INFO_SIZE || f.mesg.size() > HEARCAL_MESG_SIZE) std::abort();
    hearcal_sensitivities working;
    working.adsn = 3e5;
    working.mpsn = 0.5;
    for (size_t n = 0; n < f.recordings.size(); n++) {
        const hearcal_recording& r = f.recordings[n];
        if (r.tok.size() != size_t(f.npts) || (!r.stm.empty() && r.stm.size() != size_t(f.npts))) std::abort();
        const hearcal_sensitivities s = hearcal_recording_sensitivities(r, working);
        if (!(s.adsn > 0) || !(s.mpsn > 0) || !std::isfinite(s.adsn) || !std::isfinite(s.mpsn)) std::abort();
        tone_calibration t;
        if (hearcal_table_of_file(f, n, working, {}, &t) == 0) {
            if (t.m.size() != size_t(f.npts / 2 + 1)) std::abort();
            for (double m : t.m)
                if (!(m >= 0) || std::isnan(m)) std::abort();
        }
    }
    return 0;
}
