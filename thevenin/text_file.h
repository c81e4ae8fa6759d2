// The text dumps' file: written beside its name and renamed when complete,
// so a reader never sees half a table.  Internal to thevenin/.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace thev_detail {

// A text file written beside its name and renamed when complete.
struct text_file {
    std::string path, temp;
    FILE* f = nullptr;
    explicit text_file(std::string p) : path(std::move(p)), temp(path + ".tmp") {
        f = std::fopen(temp.c_str(), "w");
    }
    ~text_file() {
        if (f) {
            std::fclose(f);
            std::remove(temp.c_str());
        }
    }
    int commit() {
        const bool ok = !std::ferror(f);
        const bool closed = std::fclose(f) == 0;
        f = nullptr;
        if (!ok || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
            std::remove(temp.c_str());
            return 1;
        }
        return 0;
    }
};

inline std::string in_dir(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

}  // namespace thev_detail
