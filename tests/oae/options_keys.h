// Key sequences of the settings-form tests, written once and used both by
// the in-process tests (key codes) and by the whole-program runs (key-script
// lines).  A sequence is plain characters, typed as they are, and named keys
// in braces with the key-script names: "b{Ctrl-K}100{Enter}{Esc}".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/screen.h"

namespace options_test {

struct key_name {
    const char* name;
    int code;
};
inline constexpr key_name KEY_NAMES[] = {
    {"Esc", KEY_ESC},       {"Enter", KEY_ENTER}, {"Tab", KEY_TAB},   {"Down", KEY_DOWN},
    {"Up", KEY_UP},         {"Home", KEY_HOME},   {"End", KEY_END},   {"Backspace", KEY_BACKSPACE},
    {"Ctrl-K", 11},         {"Ctrl-U", 21},       {"Left", KEY_LEFT}, {"Right", KEY_RIGHT},
};

// Splits a sequence into typed characters (name empty) and named keys.
struct token {
    std::string name;  // key name, or empty for a character
    char ch = 0;
};
inline std::vector<token> split_keys(const std::string& keys) {
    std::vector<token> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '{') {
            size_t end = keys.find('}', i);
            EXPECT_NE(end, std::string::npos) << keys;
            if (end == std::string::npos) break;
            out.push_back({keys.substr(i + 1, end - i - 1), 0});
            i = end;
        } else {
            out.push_back({"", keys[i]});
        }
    }
    return out;
}

// Key codes, as the window host delivers them.
inline std::vector<int> key_codes(const std::string& keys) {
    std::vector<int> codes;
    for (const token& t : split_keys(keys)) {
        if (t.name.empty()) {
            codes.push_back(static_cast<unsigned char>(t.ch));
            continue;
        }
        int code = -1;
        for (const key_name& k : KEY_NAMES)
            if (t.name == k.name) code = k.code;
        EXPECT_NE(code, -1) << "unknown key name " << t.name;
        if (code != -1) codes.push_back(code);
    }
    return codes;
}

// Key-script lines: `key NAME` for named keys, `text "c"` for characters.
inline std::string script_lines(const std::string& keys) {
    std::string out;
    for (const token& t : split_keys(keys)) {
        if (!t.name.empty()) {
            out += "key " + t.name + "\n";
        } else if (t.ch == '"' || t.ch == '\\') {
            out += std::string("text \"\\") + t.ch + "\"\n";
        } else {
            out += std::string("text \"") + t.ch + "\"\n";
        }
    }
    return out;
}

}  // namespace options_test
