// printf into a std::string, for the status and panel texts of this folder
// (at most 511 characters).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string thev_format(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string thev_format(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}
