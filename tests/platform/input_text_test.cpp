// Small text files read whole: only regular files, never waiting on a FIFO,
// and nothing above the limit read at all.

#include "platform/input_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dirs.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Only the process id varies the path, so both tests in one process share it. Whatever the earlier
// one left is removed first, because mkfifo fails on a name that already exists.
fs::path FreshDir() {
  const fs::path dir = fs::temp_directory_path() / ("kestrel-input-text-" + std::to_string(::getpid()));
  testing::TempDirs::Get().Add(dir);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(InputText, OnlyRegularFilesUpToTheLimitAreRead) {
  const fs::path dir = FreshDir();
  std::ofstream(dir / "small.txt", std::ios::binary) << "line one\r\nline two";
  // A sparse file above the limit: refused from its size, not read.
  { std::ofstream big(dir / "big.txt", std::ios::binary); }
  // One byte above the 1 << 20 limit of its case, which puts the file just past the boundary.
  fs::resize_file(dir / "big.txt", (size_t{1} << 20) + 1);
  // Read with limits of 4096 and 4095: a file exactly as long as the limit is accepted, one byte
  // more is refused.
  std::ofstream(dir / "exact.txt", std::ios::binary) << std::string(4096, 'x');
  // Nothing opens the writing end, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t limit;
    TextRead want;
    std::string text, error;
  } cases[] = {
      {(dir / "small.txt").string(), 100, TextRead::kOk, "line one\r\nline two", ""},
      {(dir / "exact.txt").string(), 4096, TextRead::kOk, std::string(4096, 'x'), ""},
      {(dir / "exact.txt").string(), 4095, TextRead::kTooLarge, "", "is larger than"},
      {(dir / "big.txt").string(), size_t{1} << 20, TextRead::kTooLarge, "", "is larger than 1 MB"},
      {(dir / "missing.txt").string(), 100, TextRead::kMissing, "", "cannot open"},
      {(dir / "fifo").string(), 100, TextRead::kNotRegular, "", "is not a regular file"},
      {dir.string(), 100, TextRead::kNotRegular, "", "is not a regular file"},
      {"/dev/zero", kMaxProjectFileBytes, TextRead::kNotRegular, "", "is not a regular file"},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that a call which leaves the old contents in place shows up against
    // c.text.
    std::string text = "old", error;
    EXPECT_EQ(ReadTextFile(c.path, c.limit, &text, &error), c.want) << c.path;
    EXPECT_EQ(text, c.text) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
  }
}

TEST(InputText, RegularFilesOpenWithoutWaitingOnAFifo) {
  const fs::path dir = FreshDir();
  std::ofstream(dir / "a.bin", std::ios::binary) << "abc";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int fd = OpenRegularFile((dir / "a.bin").string());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // reads block again, as on any input
  ::close(fd);
  EXPECT_EQ(OpenRegularFile((dir / "fifo").string()), -1);
  // errno has to be checked straight after the failing call, since a call put in between could
  // overwrite it. EINVAL marks the wrong kind of file, ENOENT a missing name.
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OpenRegularFile((dir / "none").string()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kestrel
