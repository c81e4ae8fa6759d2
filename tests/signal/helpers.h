// Shared helpers of the signal tests: scratch directories, raw files and
// running reference computations in Debian's Python (NumPy, SciPy).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the working directory, removed at the end.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char tmpl[] = "sigtest_XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p) path = p;
    }
    ~temp_dir()
    {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
        }
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

template <class T>
inline bool write_raw(const std::string& path, const std::vector<T>& v)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
    return bool(f);
}

inline std::vector<unsigned char> read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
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
    std::string path = dir.file("ref.py");
    {
        std::ofstream f(path);
        f << script;
    }
    std::string cmd = "/usr/bin/python3 '" + path + "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
    int status = pclose(p);
    if (out) *out = text;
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
