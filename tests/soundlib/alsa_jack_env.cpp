/*
 * Gives the ALSA and JACK tests one process-wide device list built from known PCMs. The first
 * real_backends call runs setup, which refuses mixed test runs, writes an ALSA and a card
 * configuration under test_home(), points the environment there, and only then registers the
 * backends and builds the list. The outcome is kept in statics, so later calls just repeat it.
 */
#include "tests/soundlib/alsa_jack_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "soundlib/backends/alsa/alsa.h"
#include "soundlib/backends/jack/jack.h"
#include "soundlib/io_backend.h"
#include "soundlib/soundlib.h"

namespace {

bool own_suite(const char* name) {
  // Without a slash find gives npos, and npos + 1 wraps to 0, so nothing is erased.
  std::string s(name);
  s.erase(0, s.find('/') + 1);  // "Prefix/Suite" of parameterised suites
  return s.rfind("Alsa", 0) == 0 || s.rfind("Jack", 0) == 0;
}

// True when every test selected in this run belongs to the ALSA or JACK suites.
bool alone() {
  const ::testing::UnitTest& u = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < u.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& ts = *u.GetTestSuite(i);
    // Suites that were filtered out still count in the total but have no tests to run, so they do
    // not spoil a filtered run.
    if (ts.test_to_run_count() > 0 && !own_suite(ts.name())) return false;
  }
  return true;
}

bool write_file(const std::string& path, const char* text) {
  std::ofstream f(path);
  f << text;
  return bool(f);
}

int setup(std::string* why) {
  if (!alone_in_process(why)) return 1;
  const std::string& home = test_home();
  if (home.empty()) {
    *why = "cannot make a temporary directory";
    return 1;
  }
  const std::string asoundrc = std::string("pcm.") + PCM_48K +
                               " {\n  type plug\n  slave { pcm \"null\" rate 48000 }\n}\n";
  const std::string cards = std::string("[CardType0]\nName=Default\nbits=16\nnbps=2\nncio=2\n\n"
                                        "[CardType1]\nName=") +
                            CARD_48K + "\nbits=24\nleft=8\nnbps=4\nncio=2\nad_mv_fs=1000\nda_mv_fs=2000\n\n";
  // create_directories returns false for a directory that already exists, so this relies on a
  // fresh home; it must come before cardinfo.ini, since ofstream makes no directories.
  if (!write_file(home + "/.asoundrc", asoundrc.c_str()) || !std::filesystem::create_directories(home + "/pirl") ||
      !write_file(home + "/pirl/cardinfo.ini", cards.c_str())) {
    *why = "cannot write the test configuration";
    return 1;
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("PIRL_ALSA_PCM", (std::string("null ") + PCM_48K + ";" + PCM_MISSING).c_str(), 1);
  setenv("PIRL_JACK_CLIENT", library_client().c_str(), 1);
  if (io_register_backend(io_alsa_backend()) != 0 || io_register_backend(io_jack_backend()) != 0) {
    *why = "the backends could not be registered";
    return 1;
  }
  dev_count();
  return 0;
}

}  // namespace

bool alone_in_process(std::string* why) {
  if (alone()) return true;
  *why = "the device list of this process belongs to other suites; run these tests through ctest";
  return false;
}

const std::string& test_home() {
  // Removed with everything in it when the process ends.
  struct temp_dir {
    std::string path;
    temp_dir() {
      // mkdtemp fills in the X's in place, so the template is a writable array; on failure path
      // stays empty, which setup reports.
      char tmpl[] = "/tmp/pirl_audio_XXXXXX";
      if (const char* d = mkdtemp(tmpl)) path = d;
    }
    ~temp_dir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const temp_dir home;
  return home.path;
}

std::string library_client() { return "pirl_test_" + std::to_string(getpid()); }

bool real_backends(std::string* why) {
  static std::string reason;
  // Initialised once, after reason, which setup writes to.
  static const int rc = setup(&reason);
  *why = reason;
  return rc == 0;
}

int device_named(const std::string& name) {
  char buf[256];
  for (int dev = 0; dev < dev_count(); ++dev)
    if (dev_name(dev, buf, sizeof buf) == 0 && name == buf) return dev;
  return -1;
}
