// The simulated devices' truth file (sim/README.md, "Truth file"): "key =
// value" lines and [section] tables of numbers or words, read for tests that
// compare a measurement with what the simulator did.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The truth file: "key = value" lines and [section] tables of numbers or
// words.
struct truth {
  std::map<std::string, std::string> keys;
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  double num(const std::string& k) const {
    auto it = keys.find(k);
    return it == keys.end() ? NAN : std::atof(it->second.c_str());
  }
  // Row of `section` whose first word is `name` (empty when none).
  std::vector<std::string> row(const std::string& section, const std::string& name) const {
    auto it = rows.find(section);
    if (it != rows.end())
      for (const auto& r : it->second)
        if (!r.empty() && r[0] == name) return r;
    return {};
  }
};

inline truth read_truth(const std::string& path) {
  truth t;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    if (section.empty()) {
      const size_t eq = line.find(" = ");
      if (eq != std::string::npos) t.keys[line.substr(0, eq)] = line.substr(eq + 3);
      continue;
    }
    std::istringstream ws(line);
    std::vector<std::string> words;
    std::string w;
    while (ws >> w) words.push_back(w);
    t.rows[section].push_back(words);
  }
  return t;
}

}  // namespace test_support
