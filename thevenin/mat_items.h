// The one-source files' writer: a replacement MAT file (caldata/mat.h)
// written item by item, the first failure kept, renamed over its name only
// when every item was written.  Internal to thevenin/.
#pragma once

#include <vector>

#include "caldata/mat.h"
#include "thevenin/tube.h"

namespace thev_detail {

struct mat_items {
    mat_replacement f;
    int rc = MAT_OK;
    explicit mat_items(const char* path) { rc = mat_replace_begin(&f, path, false); }
    bool ok() const { return rc == MAT_OK; }   // check before the first item
    int fd() const { return f.file.fd; }
    void put(int r) {
        if (rc == MAT_OK) rc = r;
    }
    void complex(const char* name, const std::vector<cfloat>& v, size_t n) {
        if (rc == MAT_OK) rc = mat_write_complex(fd(), name, reinterpret_cast<const float*>(v.data()), n);
    }
    // 0 when written and renamed, else 1 (the old file stays).
    int commit() {
        if (rc == MAT_OK) rc = mat_replace_commit(&f);
        return rc == MAT_OK ? 0 : 1;
    }
};

}  // namespace thev_detail
