#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kestrel::testing {

// The temporary folders of the tests, removed when the test program ends (some hold
// gigabytes); KESTREL_KEEP_TEMP=1 keeps them for a look after a failure.
class TempDirs {
 public:
  static TempDirs& Get() {
    static TempDirs dirs;
    return dirs;
  }
  void Add(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    dirs_.push_back(dir);
  }
  ~TempDirs() {
    // A forked child that returns through exit() must not take the parent's.
    if (::getpid() != owner_ || std::getenv("KESTREL_KEEP_TEMP")) return;
    std::error_code ec;
    for (const auto& d : dirs_) std::filesystem::remove_all(d, ec);
  }

 private:
  TempDirs() : owner_(::getpid()) {}
  std::mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
  pid_t owner_;
};

}  // namespace kestrel::testing
