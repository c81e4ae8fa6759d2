// Texts drawn with their places: the lines of a key script's `log` file
// ("X Y TEXT", X and Y as given to text_out, logical pixels, Y the baseline,
// one space after Y: the text's own leading spaces are kept), or the texts
// an in-process test sees drawn.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

struct logged_text {
    int x = 0, y = 0;
    std::string text;
};

inline std::vector<logged_text> logged_texts(const std::string& log) {
    std::vector<logged_text> out;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        logged_text t;
        int n = 0;
        if (std::sscanf(log.c_str() + start, "%d %d%n", &t.x, &t.y, &n) != 2 || start + size_t(n) + 1 > end) continue;
        t.text = log.substr(start + size_t(n) + 1, end - start - size_t(n) - 1);
        out.push_back(t);
    }
    return out;
}

// A screen text observer (screen_set_text_observer) that keeps each text
// drawn in-process, in the same form, in the std::vector<logged_text> `user`.
inline void keep_logged_text(void* user, int x, int y, const char* text) {
    static_cast<std::vector<logged_text>*>(user)->push_back({x, y, text ? text : ""});
}

}  // namespace test_support
