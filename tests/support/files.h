// Scratch directories and whole-file reads and writes for the tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// Writes `content` to `path`, replacing the file; false if it could not.
inline bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

// The whole file as bytes in a string; empty if it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Names in a directory, without "." and "..", in the order readdir gives.
inline std::vector<std::string> dir_names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

// Makes a fresh directory named `prefix` + six random letters (mkdtemp) and
// returns its path; empty if it could not, so that a caller never goes on to
// clean up some other directory.
inline std::string make_temp_dir(const std::string& prefix) {
    std::string tmpl = prefix + "XXXXXX";
    const char* p = mkdtemp(tmpl.data());
    return p ? std::string(p) : std::string();
}

// Removes `path` and everything below it; false (with the reason in `why`)
// if something is left.
inline bool remove_tree(const std::string& path, std::string* why = nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec && why) *why = ec.message();
    return !ec;
}

// A fresh directory (make_temp_dir) removed with everything in it when the
// object goes.  Failing to make or remove it fails the test.
struct temp_dir {
    std::string path;

    explicit temp_dir(const std::string& prefix = "/tmp/pirl_test_") : path(make_temp_dir(prefix)) {
        EXPECT_FALSE(path.empty()) << "could not make a directory " << prefix << "XXXXXX";
    }
    ~temp_dir() {
        if (path.empty()) return;
        std::string why;
        EXPECT_TRUE(remove_tree(path, &why)) << "could not remove " << path << ": " << why;
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    // Path of `name` inside the directory.
    std::string file(const std::string& name) const { return path + "/" + name; }
    // Writes `name` with `content`, making the directories on its way, and
    // returns its path.
    std::string file(const std::string& name, const std::string& content) const {
        const std::string full = file(name);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
        EXPECT_TRUE(write_file(full, content)) << "could not write " << full;
        return full;
    }
    std::vector<std::string> names() const { return dir_names(path); }
};

}  // namespace test_support
