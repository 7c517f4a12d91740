// Projects of disc titles as the frame server and Load Project read them:
// inputs that are pieces of a VOB or of a disc image, and a frame window.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"
#include "lib/serve_project.h"
#include "run/run_project.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using kestrel_fixtures::ShellQuote;

std::string Project(const fs::path& dir, const std::string& args) {
  EXPECT_EQ(testing::Shell("cd " + ShellQuote(dir.string()) + " && " + ShellQuote(KESTREL_BINARY) + " project " + args +
                           " >/dev/null 2>&1"),
            0)
      << args;
  return (dir / "p.kpf").string();
}

// Frame n's planes (4:2:2) as the C interface gives them.
std::vector<uint8_t> Frame(kestrel_source* s, int64_t n) {
  const kestrel_info* info = kestrel_get_info(s);
  const size_t w = static_cast<size_t>(info->width), h = static_cast<size_t>(info->height);
  std::vector<uint8_t> f(w * h * 2);
  uint8_t* planes[3] = {f.data(), f.data() + w * h, f.data() + w * h * 3 / 2};
  const ptrdiff_t strides[3] = {static_cast<ptrdiff_t>(w), static_cast<ptrdiff_t>(w / 2),
                                static_cast<ptrdiff_t>(w / 2)};
  EXPECT_EQ(kestrel_get_frame(s, n, planes, strides), 0) << "frame " << n;
  return f;
}

TEST(DiscProject, PiecesAndFramesThroughTheLibraryAndLoadProject) {
  const fs::path dir = testing::TempDir("disc-project");
  const fs::path image = dir / "disc.iso";
  fs::copy_file(FixturePath("dvd_disc.iso"), image, fs::copy_options::overwrite_existing);
  char error[512];

  // Title 2 plays cells 1, 2, 1 of the image: two pieces, read in that order.
  const std::string title = Project(dir, "--title 2 -o p disc.iso");
  ServeProject pr;
  ASSERT_EQ(ReadServeProject(title, &pr).error, ProjectError::kNone);
  ASSERT_EQ(pr.inputs.size(), 2u);
  EXPECT_EQ(pr.inputs[0].substr(pr.inputs[0].size() - 17), "/disc.iso@13E+189");
  kestrel_source* s = kestrel_open(title.c_str(), error, sizeof error);
  ASSERT_NE(s, nullptr) << error;
  ASSERT_EQ(kestrel_get_info(s)->frame_count, 86);
  // The replayed cell shows its frames again.
  EXPECT_TRUE(Frame(s, 58) == Frame(s, 0));
  EXPECT_TRUE(Frame(s, 85) == Frame(s, 27));
  EXPECT_FALSE(Frame(s, 28) == Frame(s, 0));
  const std::vector<uint8_t> third_chapter = Frame(s, 60);
  kestrel_close(s);

  // Load Project opens the pieces as the run wrote them.
  {
    testing::TestProgram t;
    std::string err;
    ASSERT_TRUE(LoadProjectHeader(t.p, title, &err)) << err;
    ASSERT_EQ(t.p.files.count(), 2);
    EXPECT_EQ(t.p.files.files[0].offset, 0x13E * 2048);
    EXPECT_EQ(t.p.files.files[0].extent, 0x189 * 2048);
    EXPECT_EQ(t.p.files.files[1].extent, 0xAF * 2048);
    EXPECT_EQ(t.p.files.SizeOf(1), 0xAF * 2048);
  }

  // Chapter 3 alone: a frame window over the title's frames.
  const std::string chapter = Project(dir, "--title 2 --chapters 3 -o p disc.iso");
  s = kestrel_open(chapter.c_str(), error, sizeof error);
  ASSERT_NE(s, nullptr) << error;
  EXPECT_EQ(kestrel_get_info(s)->frame_count, 28);
  EXPECT_TRUE(Frame(s, 2) == third_chapter);
  kestrel_close(s);

  // A changed image is refused as a changed input is.
  fs::resize_file(image, 0x200 * 2048);
  EXPECT_EQ(kestrel_open(chapter.c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("shorter than when the project was written"), std::string::npos) << error;
}

}  // namespace
}  // namespace kestrel
