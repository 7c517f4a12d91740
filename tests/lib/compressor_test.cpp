// Save AVI through the compressors on their own threads, fed the frame's
// planes directly: every frame arrives (frame threads hand theirs out late),
// lossless compressors give back exactly the uncompressed frames, and the
// lossy ones stay close to them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"

namespace kestrel {
namespace {

using testing::Capture;

std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

std::string Frames(const std::string& avi, const char* pix_fmt) {
  return Capture("ffmpeg -v error -i " + Q(avi) + " -f rawvideo -pix_fmt " + pix_fmt + " -");
}

double MeanDiff(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / a.size();
}

TEST(ServeCompressors, ThreadedCompressorsKeepEveryFrame) {
  const auto dir = testing::TempDir("serve-codecs");
  const std::string input = FixturePath("vob_ac3.vob");
  struct Case {
    const char* codec;
    int store;
    double max_mean;  // 0: lossless
  } cases[] = {{"huffyuv", 2, 0}, {"ffvhuff", 2, 0}, {"ffv1", 2, 0},  {"utvideo", 2, 0}, {"magicyuv", 2, 0},
               {"huffyuv", 1, 0}, {"mjpeg", 2, 2.5}, {"mpeg4", 2, 4}, {"xvid", 2, 4},    {"h264", 2, 3}};
  std::string reference[3];
  for (int store : {1, 2}) {
    const std::string base = (dir / ("raw" + std::to_string(store))).string();
    ASSERT_EQ(testing::Shell(Q(KESTREL_BINARY) + " avi --set Store_Flag=" + std::to_string(store) + " -o " + Q(base) +
                             " " + Q(input) + " >/dev/null 2>&1"),
              0);
    reference[store] = Frames(base + ".01.avi", store == 2 ? "yuv422p" : "rgb24");
    ASSERT_FALSE(reference[store].empty());
  }
  const std::string list = Capture(Q(KESTREL_BINARY) + " avi --list-codecs");
  for (const Case& c : cases) {
    if (list.find(std::string("\n") + c.codec + " ") == std::string::npos) continue;
    SCOPED_TRACE(std::string(c.codec) + (c.store == 2 ? " YUY2" : " RGB"));
    const std::string base = (dir / (std::string(c.codec) + std::to_string(c.store))).string();
    // Frames held back by the compressor's threads come out at the end.
    ASSERT_EQ(testing::Shell(Q(KESTREL_BINARY) + " avi --set Store_Flag=" + std::to_string(c.store) + " --codec " +
                             c.codec + " -o " + Q(base) + " " + Q(input) + " >/dev/null 2>&1"),
              0);
    const std::string got = Frames(base + ".01.avi", c.store == 2 ? "yuv422p" : "rgb24");
    if (c.max_mean == 0)
      EXPECT_TRUE(got == reference[c.store]) << "lossless frames differ (" << got.size() << " bytes)";
    else
      EXPECT_LT(MeanDiff(got, reference[c.store]), c.max_mean);
  }
}

}  // namespace
}  // namespace kestrel
