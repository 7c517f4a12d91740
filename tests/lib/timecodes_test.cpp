// Timecode v2 files: the text for the output rates, and the library's file
// equal to the one serve --timecodes writes for the same frames.
// (serve_recipes_test.sh has mkvmerge read them.)

#include "lib/timecodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Checks the text of timecode files against literal values, then checks that two ways of writing
// them agree. The first test calls TimecodesV2 directly. The second makes a project from a
// pulldown stream, lets serve write a file for part of it, opens the same project through the C
// API and compares the two files, with TimecodesV2 as the reference.
TEST(Timecodes, ExactMillisecondsForEveryRate) {
  struct Case {
    int32_t num, den;
    int64_t frames;
    const char* tail;  // the last line
  };
  const Case cases[] = {
      {30000, 1001, 4, "100.100000\n"}, {25, 1, 3, "80.000000\n"},      {24000, 1001, 2, "41.708333\n"},
      {60000, 1001, 3, "33.366667\n"},  {30000, 1001, 1, "0.000000\n"},
  };
  for (const Case& c : cases) {
    const std::string text = TimecodesV2(c.num, c.den, c.frames);
    EXPECT_EQ(text.rfind("# timecode format v2\n0.000000\n", 0), 0u) << text;
    // The search starts before the final newline, so it finds the one ending the previous line;
    // with one frame that is the header's.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), c.tail) << c.num << "/" << c.den;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.frames + 1);
  }
  EXPECT_EQ(TimecodesV2(30000, 1001, 3), "# timecode format v2\n0.000000\n33.366667\n66.733333\n");
  // Ten hours of frames: no overflow, the last frame's time exact.
  const std::string long_run = TimecodesV2(30000, 1001, 1078923);
  EXPECT_EQ(long_run.substr(long_run.rfind('\n', long_run.size() - 2) + 1), "36000030.733333\n");
  // A zero rate yields the header alone, whatever the frame count.
  EXPECT_EQ(TimecodesV2(0, 1, 5), "# timecode format v2\n");
}

TEST(Timecodes, LibraryFileEqualsServes) {
  const fs::path dir = testing::TempDir("timecodes");
  const std::string q = kestrel_fixtures::ShellQuote(dir.string()), bin = kestrel_fixtures::ShellQuote(KESTREL_BINARY);
  ASSERT_EQ(testing::Shell("cd " + q + " && " + bin + " project --set Field_Operation=1 -o p " +
                           kestrel_fixtures::ShellQuote(FixturePath("es_pulldown.m2v")) + " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(testing::Shell("cd " + q + " && " + bin + " serve --frames 3-14 --timecodes serve.tc -o /dev/null p.kpf"),
            0);
  kestrel_source* s = nullptr;
  ASSERT_EQ(kestrel_open2(&s, (dir / "p.kpf").c_str(), nullptr), KESTREL_OK);
  const int64_t count = kestrel_get_info(s)->frame_count;
  EXPECT_EQ(kestrel_get_info(s)->fps_num, 24000);
  const std::string lib = (dir / "lib.tc").string();
  // First frame and count, not first and last: 3-14 inclusive is 12 frames.
  ASSERT_EQ(kestrel_write_timecodes(s, lib.c_str(), 3, 12), KESTREL_OK);
  EXPECT_EQ(testing::ReadFileText(lib), testing::ReadFileText(dir / "serve.tc"));
  // Times restart at zero even though the range begins at frame 3.
  EXPECT_EQ(testing::ReadFileText(lib), TimecodesV2(24000, 1001, 12));
  // A count of -1 runs to the last frame.
  ASSERT_EQ(kestrel_write_timecodes(s, lib.c_str(), 0, -1), KESTREL_OK);
  EXPECT_EQ(testing::ReadFileText(lib), TimecodesV2(24000, 1001, count));
  // Ends one frame past the end: count - 2 + 3 = count + 1.
  EXPECT_EQ(kestrel_write_timecodes(s, lib.c_str(), count - 2, 3), KESTREL_ERROR_RANGE);
  EXPECT_EQ(kestrel_write_timecodes(s, lib.c_str(), -1, 2), KESTREL_ERROR_RANGE);
  EXPECT_EQ(kestrel_write_timecodes(s, nullptr, 0, 2), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_write_timecodes(s, (dir / "no/such/dir.tc").c_str(), 0, 2), KESTREL_ERROR_IO);
  kestrel_close(s);
}

}  // namespace
}  // namespace kestrel
