// Any byte string as a settings file: the reader must stay within every
// buffer and keep every setting within the check of its key.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "oae/shell/settings.h"
#include "tests/support/mem_file.h"

namespace {

template <size_t N>
void terminated(const char (&text)[N]) {
    if (std::memchr(text, 0, N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_settings");
    file.set(data, size);
    set_default_settings();
    if (read_settings_file(file.path) != SETTINGS_OK) std::abort();  // a regular file always opens
    terminated(g_system.dsp_code);
    terminated(g_system.mp_transfer);
    terminated(g_teoae.stimulus);
    terminated(g_teoae.checkfit);
    terminated(g_dpoae.list);
    terminated(g_dpoae.calibrate);
    terminated(g_dpoae.thsf);
    // A few checks of the key table: a value that fails keeps the default.
    if (!(g_teoae.rate >= 100) || !(g_teoae.sweeps > 0) || !(g_dpoae.sweeps > 0)) std::abort();
    if (g_dpoae.nnsb < -8 || g_dpoae.nnsb > 8) std::abort();
    if (!(g_system.mp_sensitivity > 0) || !std::isfinite(g_system.mp_sensitivity)) std::abort();
    if (!(g_dpoae.ramp > 0) || !std::isfinite(g_dpoae.ramp)) std::abort();
    return 0;
}
