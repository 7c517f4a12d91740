// The automatic TV 4:3 sizing of a new input on square-sample video
// (aspect_ratio_information 1): the picture is shown in its own shape, so a
// 640x480 picture stays whole and a 1920x1080 one is sized as its 16:9
// marking would size it; and project takes --aspect as avi does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "common/test_program.h"
#include "fixture_paths.h"

namespace kestrel {
namespace {

using kestrel_fixtures::ShellQuote;
using testing::Capture;
using testing::ReadFileText;
using testing::Shell;
using testing::TempDir;

// A copy of an elementary stream with aspect_ratio_information set to
// `code` in every sequence header (the high nibble after the 24 size bits).
std::string WithAspectCode(const std::string& in, const std::string& out, int code) {
  std::string s = ReadFileText(in);
  int patched = 0;
  for (size_t i = s.find(std::string("\0\0\1\xB3", 4)); i != std::string::npos && i + 8 <= s.size();
       i = s.find(std::string("\0\0\1\xB3", 4), i + 4)) {
    s[i + 7] = static_cast<char>((code << 4) | (static_cast<uint8_t>(s[i + 7]) & 0x0F));
    ++patched;
  }
  EXPECT_GT(patched, 0) << in;
  testing::WriteFile(out, std::vector<uint8_t>(s.begin(), s.end()));
  return out;
}

std::string PictureSize(const std::string& input, const std::string& base, const std::string& options = "") {
  EXPECT_EQ(
      Shell(ShellQuote(KESTREL_BINARY) + " project " + options + " -o " + ShellQuote(base) + " " + ShellQuote(input)),
      0);
  const std::string kpf = ReadFileText(base + ".kpf");
  const size_t at = kpf.find("Picture_Size=");
  if (at == std::string::npos) return "none";
  return kpf.substr(at + 13, kpf.find('\r', at) - at - 13);
}

TEST(SquareSampleSizing, ThePictureKeepsItsOwnShape) {
  const std::string dir = TempDir("square").string();
  const std::string vga = dir + "/vga.m2v";
  ASSERT_EQ(Shell("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                  "testsrc2=s=640x480:r=25,trim=duration=0.3 -threads 1 -c:v mpeg2video -g 4 -bf 1 "
                  "-f mpeg2video " +
                  ShellQuote(vga)),
            0);
  const std::string hd = FixturePath("es_1080.m2v");  // marked 16:9
  struct Case {
    std::string input;
    int code;
    const char* picture_size;
  } cases[] = {
      {vga, 1, "0,0,0,0,0,0"},
      {vga, 2, "0,0,0,0,0,0"},
      // 1088 coded lines: 1088 * (4/3) / (1920/1088) = 822 -> 816 lines, as for 16:9
      {hd, 1, "0,0,0,0,0,272"},
      {hd, 3, "0,0,0,0,0,272"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = dir + "/in" + std::to_string(n++);
    SCOPED_TRACE(c.input + " as aspect code " + std::to_string(c.code));
    EXPECT_EQ(PictureSize(WithAspectCode(c.input, name + ".m2v", c.code), name), c.picture_size);
  }

  // Its AVI is the picture uncut and unscaled: the same as with the sizing off.
  const std::string square = WithAspectCode(vga, dir + "/square.m2v", 1);
  const std::string avi = "cd " + ShellQuote(dir) + " && " + ShellQuote(KESTREL_BINARY) + " avi ";
  ASSERT_EQ(Shell(avi + "-o auto " + ShellQuote(square) + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(Shell(avi + "--aspect free -o free " + ShellQuote(square) + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(
      Capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + ShellQuote(dir + "/auto.01.avi")),
      "640,480\n");
  EXPECT_TRUE(ReadFileText(dir + "/auto.01.avi") == ReadFileText(dir + "/free.01.avi"))
      << "the automatic sizing changed the square 640x480 picture";
  std::filesystem::remove_all(dir);
}

// project takes --aspect as avi does: the preset's clip and height for a new
// input (1920x1088 marked 16:9: for 1.85:1 x = 42.5 -> 32, y = 784.1 -> 784).
TEST(SquareSampleSizing, ProjectTakesTheAspectChoice) {
  const std::string hd = FixturePath("es_1080.m2v");
  const std::string dir = TempDir("aspect").string();
  struct Case {
    const char* options;
    const char* picture_size;
  } cases[] = {
      {"", "0,0,0,0,0,272"},
      {"--aspect 4:3", "0,0,0,0,0,272"},
      {"--aspect free", "0,0,0,0,0,0"},
      {"--aspect 1.85", "16,16,0,0,0,272"},
      {"--aspect 2.35", "128,128,0,0,0,216"},
      {"--aspect free --set Picture_Size=8,8,0,0,0,0", "8,8,0,0,0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(PictureSize(hd, dir + "/hd", c.options), c.picture_size) << c.options;
  EXPECT_EQ(WEXITSTATUS(Shell(ShellQuote(KESTREL_BINARY) + " project --aspect 16:9 -o " + ShellQuote(dir + "/x") + " " +
                              ShellQuote(hd) + " 2>/dev/null")),
            2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
