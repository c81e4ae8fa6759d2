// Shared helpers of the signal tests: raw sample files and running reference
// computations in Debian's Python (NumPy, SciPy).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run.h"

namespace testutil {

using test_support::read_bytes;
using test_support::temp_dir;

template <class T>
inline bool write_raw(const std::string& path, const std::vector<T>& v)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
    return bool(f);
}

template <class T>
inline std::vector<T> read_raw(const std::string& path)
{
    auto bytes = read_bytes(path);
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// Writes `script` into dir and runs it with /usr/bin/python3 and `args`
// (already quoted).  Returns the exit status; stdout goes to `out`.
inline int run_python(const temp_dir& dir, const std::string& script, const std::string& args,
                      std::string* out = nullptr)
{
    const std::string path = dir.file("ref.py", script);
    int status = -1;
    std::string text = test_support::run_command("/usr/bin/python3 '" + path + "' " + args, &status);
    if (out) *out = std::move(text);
    return status;
}

// Signal-to-error ratio in dB of `got` against `want`.
template <class A, class B>
inline double snr_db(const A& want, const B& got, std::size_t n)
{
    double s = 0, e = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += double(want[i]) * double(want[i]);
        double d = double(want[i]) - double(got[i]);
        e += d * d;
    }
    if (e == 0) return 400.0;
    return 10.0 * std::log10(s / e);
}

}  // namespace testutil
