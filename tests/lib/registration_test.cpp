// The frame server's registration file, which stands in for the registry
// value other programs find the library by.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/frame_server_registration.h"
#include "common/test_program.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) had_ = true, old_ = v;
  }
  ~EnvVar() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(ServeRegistration, WritesTheLibraryPathUnderTheConfigFolder) {
  EnvVar xdg("XDG_CONFIG_HOME"), home("HOME");
  const fs::path dir = testing::TempDir("serve-register");
  fs::remove_all(dir / "config");
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  EXPECT_EQ(FrameServerRegistrationPath(), (dir / "config/kestrel/frameserver").string());

  const std::string build = fs::path(KESTREL_BINARY).parent_path().string();
  std::string library;
  ASSERT_TRUE(RegisterFrameServer(build, &library));
  EXPECT_EQ(library, fs::canonical(build).string() + "/libkestrel.so.1");
  EXPECT_TRUE(fs::exists(library));
  EXPECT_EQ(testing::ReadFileText(dir / "config/kestrel/frameserver"), library + "\n");
  // Again: the same line, the file left as it is.
  const auto written = fs::last_write_time(dir / "config/kestrel/frameserver");
  ASSERT_TRUE(RegisterFrameServer(build));
  EXPECT_EQ(fs::last_write_time(dir / "config/kestrel/frameserver"), written);

  // No library beside the executable: nothing registered, nothing written.
  fs::remove_all(dir / "config");
  EXPECT_FALSE(RegisterFrameServer((dir / "nowhere").string()));
  EXPECT_FALSE(fs::exists(dir / "config"));

  // Without XDG_CONFIG_HOME the file lives under ~/.config.
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(FrameServerRegistrationPath(), (dir / "home/.config/kestrel/frameserver").string());
  ASSERT_TRUE(RegisterFrameServer(build));
  EXPECT_EQ(testing::ReadFileText(dir / "home/.config/kestrel/frameserver"), library + "\n");
  ::unsetenv("HOME");
  EXPECT_EQ(FrameServerRegistrationPath(), "");
  EXPECT_FALSE(RegisterFrameServer(build));
}

}  // namespace
}  // namespace kestrel
