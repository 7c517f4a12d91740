#pragma once

// A fresh program with a headless interface, and small helpers for building
// input files in a temporary folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/run_events.h"
#include "common/temp_dirs.h"
#include "common/ui_headless.h"
#include "run/program.h"

namespace kestrel::testing {

struct TestProgram {
  HeadlessUi ui;
  Program p;
  FollowRuns follow_runs{p, ui};
};

// The window's side of the runs of `p`, with a hook the run's thread calls
// at every I-picture that moves the thumb: a test acts in the middle of a
// run (stops, pauses, fails it) without racing it.
class HookedEvents : public WindowEvents {
 public:
  HookedEvents(Program& p, UiServices& ui) : WindowEvents(p, ui), p_(p) { p.observer = this; }
  ~HookedEvents() override {
    if (p_.observer == this) p_.observer = nullptr;
  }
  void IPictureFound(const StreamLocation& position, int place) override {
    WindowEvents::IPictureFound(position, place);
    if (place >= 0 && on_i_picture) on_i_picture();
  }
  std::function<void()> on_i_picture;

 private:
  Program& p_;
};

inline std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrel-test-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TempDirs::Get().Add(dir);
  return dir;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command, returns its exit status.
inline int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Runs a command and returns its standard output.
inline std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

}  // namespace kestrel::testing
