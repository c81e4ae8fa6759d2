// A load impedance file ("LD_THV", extension "THL") of the threshold
// program, written for tests with the container's item writers: count,
// rate, df, zl (bin 0 holding Z0), pl, pr and the source file's name.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "caldata/mat.h"

namespace test_support {

inline bool write_thl(const std::string& path, double rate, double df, const std::vector<std::complex<float>>& zl,
                      const char* signature = "LD_THV") {
    mat_file f(mat_open_create(path.c_str()));
    if (!f.ok()) return false;
    const std::vector<std::complex<float>> ones(zl.size(), {1.0f, 0.0f});
    const float* z = reinterpret_cast<const float*>(zl.data());
    const float* o = reinterpret_cast<const float*>(ones.data());
    return mat_write_short(f.fd, signature, int16_t(zl.size())) == MAT_OK &&
           mat_write_double(f.fd, "rate", rate) == MAT_OK && mat_write_double(f.fd, "df", df) == MAT_OK &&
           mat_write_complex(f.fd, "zl", z, zl.size()) == MAT_OK &&
           mat_write_complex(f.fd, "pl", o, zl.size()) == MAT_OK &&
           mat_write_complex(f.fd, "pr", o, zl.size()) == MAT_OK && mat_write_text(f.fd, "tsf", "P00.THS") == MAT_OK;
}

}  // namespace test_support
