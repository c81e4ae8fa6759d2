// Any byte string as a key script: loading and parsing must end with the
// script or with a line-numbered error, never read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/script.h"
#include "tests/support/mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_support::mem_file file("fuzz_script");
    file.set(data, size);
    script s;
    std::string error;
    const int rc = script_load(file.path, &s, &error);
    if (rc != 0 && rc != 1) std::abort();  // the file itself is always readable
    if (rc == 1 && (error.empty() || !s.commands.empty())) std::abort();
    int line = 0;
    for (const script_command& c : s.commands) {
        if (c.line <= line) std::abort();  // in file order, one line each
        line = c.line;
    }
    return 0;
}
