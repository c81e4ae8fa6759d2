// Helpers shared by the caldata tests: scratch directories, running SciPy and
// Octave on files, and parsing their dumps.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/run.h"

namespace caltest {

// Directories made by make_temp_dir, removed when the test program ends.
struct temp_dirs {
    std::vector<std::string> paths;
    ~temp_dirs() {
        std::error_code ec;
        for (const std::string& p : paths) std::filesystem::remove_all(p, ec);
    }
};
inline temp_dirs g_temp_dirs;

// A fresh directory under the test's working directory.
inline std::string make_temp_dir() {
    char tmpl[] = "caldata_XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) return ".";
    char cwd[4096];
    std::string path = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + d : std::string(d);
    g_temp_dirs.paths.push_back(path);
    return path;
}

using test_support::read_file;
using test_support::run_command;
using test_support::write_file;

constexpr const char* PYTHON = "/usr/bin/python3";
constexpr const char* OCTAVE = "/usr/bin/octave-cli";

inline bool have_scipy() {
    int st = 0;
    run_command(std::string(PYTHON) + " -c 'import scipy.io' 2>/dev/null", &st);
    return st == 0;
}
inline bool have_octave() { return access(OCTAVE, X_OK) == 0; }

// One variable as another program loaded it: its type name, shape and values
// in column order (complex values as re, im pairs; text as character codes).
struct loaded_var {
    std::string type;
    std::string shape;
    std::vector<double> values;
};
using loaded_file = std::map<std::string, loaded_var>;

// Parses lines "name type shape v v v ...".
inline loaded_file parse_dump(const std::string& text) {
    loaded_file out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name;
        loaded_var v;
        if (!(ls >> name >> v.type >> v.shape)) continue;
        std::string tok;
        while (ls >> tok) v.values.push_back(std::strtod(tok.c_str(), nullptr));
        out[name] = v;
    }
    return out;
}

// Loads `path` with scipy.io.loadmat and dumps every variable.
inline loaded_file scipy_load(const std::string& dir, const std::string& path) {
    std::string script = dir + "/dump.py";
    write_file(script,
               "import sys, numpy as np, scipy.io as sio\n"
               "d = sio.loadmat(sys.argv[1])\n"
               "for k, v in d.items():\n"
               "    if k.startswith('__'): continue\n"
               "    shape = 'x'.join(str(s) for s in v.shape)\n"
               "    if v.dtype.kind == 'U':\n"
               "        vals = [float(ord(c)) for c in ''.join(v.flatten())]\n"
               "        print(k, 'str', shape, *[repr(x) for x in vals])\n"
               "    elif np.iscomplexobj(v):\n"
               "        vals = []\n"
               "        for x in v.flatten(order='F'): vals += [x.real, x.imag]\n"
               "        print(k, v.dtype, shape, *[repr(float(x)) for x in vals])\n"
               "    else:\n"
               "        print(k, v.dtype, shape, *[repr(float(x)) for x in v.flatten(order='F')])\n");
    return parse_dump(run_command(std::string(PYTHON) + " " + script + " " + path + " 2>&1"));
}

// Loads `path` with Octave's `load` and dumps every variable.
inline loaded_file octave_load(const std::string& dir, const std::string& path) {
    std::string script = dir + "/dump.m";
    write_file(script,
               "s = load(argv(){1});\n"
               "f = fieldnames(s);\n"
               "for i = 1:numel(f)\n"
               "  v = s.(f{i});\n"
               "  printf('%s %s %dx%d', f{i}, class(v), rows(v), columns(v));\n"
               "  if ischar(v)\n"
               "    printf(' %d', double(v(:)));\n"
               "  elseif iscomplex(v)\n"
               "    x = double(v(:)); printf(' %.17g %.17g', [real(x) imag(x)].');\n"
               "  else\n"
               "    printf(' %.17g', double(v(:)));\n"
               "  end\n"
               "  printf('\\n');\n"
               "end\n");
    return parse_dump(run_command(std::string(OCTAVE) + " -q --no-gui " + script + " " + path +
                          " 2>/dev/null"));
}

}  // namespace caltest
