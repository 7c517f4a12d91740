/*
 * Finds the frame server library near the running executable and records its absolute path in a
 * per-user file. RegisterFrameServer ties the steps together: an empty result from either path
 * lookup ends it before anything is written.
 */
#include "app/frame_server_registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/output_file.h"

#ifndef KESTREL_LIB_SONAME
#define KESTREL_LIB_SONAME "libkestrel.so.1"
#endif
#ifndef KESTREL_INSTALLED_LIBDIR
#define KESTREL_INSTALLED_LIBDIR "../lib"
#endif

namespace kestrel {

std::string FrameServerRegistrationPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, since the path must not depend on
  // the current folder.
  if (xdg && *xdg == '/') return std::string(xdg) + "/kestrel/frameserver";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/kestrel/frameserver";
  return {};
}

std::string ExecutableDir() {
  char exe[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  const std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

std::string FindFrameServerLibrary(const std::string& exe_dir) {
  if (exe_dir.empty()) return {};
  for (const std::string& dir : {exe_dir, exe_dir + "/" + KESTREL_INSTALLED_LIBDIR}) {
    const std::string path = dir + "/" + KESTREL_LIB_SONAME;
    char real[PATH_MAX];
    // Only the folder is resolved, so the registered path keeps the soname even when that name is
    // a link to another file.
    if (::access(path.c_str(), R_OK) == 0 && ::realpath(dir.c_str(), real))
      return std::string(real) + "/" + KESTREL_LIB_SONAME;
  }
  return {};
}

bool RegisterFrameServer(const std::string& exe_dir, std::string* library) {
  const std::string lib = FindFrameServerLibrary(exe_dir);
  const std::string file = FrameServerRegistrationPath();
  if (lib.empty() || file.empty()) return false;
  if (library) *library = lib;
  const std::string line = lib + "\n";
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream now;
    now << in.rdbuf();
    // A missing file leaves the stream failed and goes on to the write.
    if (in && now.str() == line) return true;
  }
  // The folders up to the file, as a first start finds them missing.
  for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
    ::mkdir(file.substr(0, at).c_str(), 0755);
  OutputFile out;
  return out.Create(file) && out.Put(line) && out.Commit();
}

}  // namespace kestrel
