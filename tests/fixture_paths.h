// Paths of the generated test streams (tools/make_fixtures.sh).
//
// The first call in a process runs the generator into <build dir>/kestrel-fixtures
// (next to the kestrel binary), logging to kestrel-fixtures.log. The script
// locks the directory itself and returns at once when the fixtures are made,
// so every test process may call it: ctest's parallel processes wait for the
// first one instead of racing it. kestrel-fixtures/FIXTURES.txt lists the
// fixtures and the property each one carries.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#ifndef KESTREL_SOURCE_DIR
#error "KESTREL_SOURCE_DIR must name the source tree"
#endif

namespace kestrel_fixtures {

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

inline std::string Dir() {
#ifdef KESTREL_BINARY
  std::string bin = KESTREL_BINARY;
  std::string::size_type slash = bin.rfind('/');
  if (slash != std::string::npos && slash > 0) return bin.substr(0, slash) + "/kestrel-fixtures";
#endif
  return "/tmp/kestrel-fixtures";
}

inline const std::string& EnsureGenerated() {
  static std::string dir;
  static std::once_flag once;
  std::call_once(once, [] {
    dir = Dir();
    std::string log = dir + ".log";
    std::string cmd = ShellQuote(std::string(KESTREL_SOURCE_DIR) + "/tools/make_fixtures.sh") + " " + ShellQuote(dir) +
                      " >>" + ShellQuote(log) + " 2>&1";
    // A fixture that failed its check is missing; FixturePath reports it.
    if (std::system(cmd.c_str()) != 0)
      std::fprintf(stderr, "warning: some fixtures could not be made, see %s\n", log.c_str());
  });
  return dir;
}

}  // namespace kestrel_fixtures

// Absolute path of the named fixture ("vob_ac3.vob", "split_aligned/VTS_01_1.VOB").
// Aborts when the fixture is missing: an unknown name, or one whose generation
// or check failed (the log says which).
inline std::string FixturePath(const std::string& name) {
  std::string path = kestrel_fixtures::EnsureGenerated() + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fixture %s is missing (%s); see %s.log\n", name.c_str(), path.c_str(),
                 kestrel_fixtures::EnsureGenerated().c_str());
    std::abort();
  }
  return path;
}
