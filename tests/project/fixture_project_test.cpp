// Project files and the command line on the generated fixtures: 3:2 pulldown
// flags, a title split over files, navigation packs, damaged inputs.
#include <gtest/gtest.h>

#include <sstream>

#include "common/test_program.h"
#include "fixture_paths.h"

namespace kestrel {
namespace {

using testing::Capture;
using testing::ReadFileText;
using testing::Shell;
using testing::TempDir;

const std::string kBin = KESTREL_BINARY;

// Gathers the field codes of the lines that start with "7 " into one flat list, so two projects
// can be compared without regard to how the codes are split into lines. "7 0 1A 2 3 9" adds 2 and
// 3.
std::vector<int> FieldCodes(const std::string& kpf) {
  std::vector<int> codes;
  std::istringstream in(kpf);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("7 ", 0) != 0) continue;
    std::istringstream w(line);
    std::string tag, file, block;
    // The block is written in hex. Read as an int, 1A would leave the A behind and the code loop
    // below would stop at once.
    w >> tag >> file >> block;
    int c;
    // The 9 closes the list and is not a field code. The \r that getline leaves is white space to
    // the stream, so it does no harm.
    while (w >> c)
      if (c != 9) codes.push_back(c);
  }
  return codes;
}

TEST(FixtureProject, PulldownFieldCodesFollowTheStream) {
  std::string in = FixturePath("es_pulldown.m2v");
  std::string base = (TempDir("fx") / "pulldown").string();
  ASSERT_EQ(Shell(kBin + " project -o " + base + " " + in), 0);
  std::vector<int> got = FieldCodes(ReadFileText(base + ".kpf"));
  // ffprobe's frames in display order, every one to the end of the input.
  std::string csv =
      Capture("ffprobe -v error -show_entries frame=pict_type,top_field_first,repeat_pict -of csv=p=0 " + in);
  std::vector<int> want;
  std::istringstream ls(csv);
  std::string row;
  while (std::getline(ls, row)) {
    std::vector<std::string> f;
    std::istringstream rs(row);
    std::string tok;
    while (std::getline(rs, tok, ',')) f.push_back(tok);
    if (f.size() < 3) continue;
    // Top field first weighs 2 and a repeated field 1: "1,1" after the picture type gives 3, "0,1"
    // gives 1. Any nonzero repeat count is taken as 1.
    want.push_back(std::atoi(f[1].c_str()) * 2 + (std::atoi(f[2].c_str()) != 0));
  }
  EXPECT_EQ(got, want);
  // The 3:2 cadence is there: all four field codes occur.
  for (int code : {0, 1, 2, 3}) EXPECT_NE(std::count(got.begin(), got.end(), code), 0) << code;
}

TEST(FixtureProject, SplitTitleIsOneStream) {
  for (const char* dir : {"split_aligned", "split_unaligned"}) {
    SCOPED_TRACE(dir);
    std::string first = FixturePath(std::string(dir) + "/VTS_01_1.VOB");
    std::string whole = FixturePath("vob_ac3.vob");
    std::string base = (TempDir("fx") / dir).string();
    // Just the first part is passed here, so the file count of 3 expected below has to come from
    // finding the other two.
    ASSERT_EQ(Shell(kBin + " project -o " + base + " " + first), 0);
    ASSERT_EQ(Shell(kBin + " project -o " + base + "-whole " + whole), 0);
    std::string split = ReadFileText(base + ".kpf");
    EXPECT_NE(split.find("KESTRELProjectFile\r\n3\r\n"), std::string::npos);  // the successors joined
    // Codes alone are compared, since file numbers and blocks can differ between the split and the
    // whole title.
    EXPECT_EQ(FieldCodes(split), FieldCodes(ReadFileText(base + "-whole.kpf")));
    EXPECT_TRUE(split.ends_with("FINISHED"));
  }
}

TEST(FixtureProject, InfoReportsTheStream) {
  struct Case {
    const char* fixture;
    std::vector<std::string> lines;
  };
  // MPEG-2 codes whole 16-line macroblock rows, so 1080 lines are stored as 68 * 16 = 1088.
  const Case cases[] = {
      {"vob_ac3_two_tracks.vob", {"stream:      program stream", "track 1: AC-3", "track 2: AC-3"}},
      {"vob_lpcm.vob", {"track 1: LPCM"}},
      {"vob_mpa.vob", {"track 1: MPEG audio"}},
      {"ts_default_pids.ts", {"stream:      transport stream", "track 1: AC-3"}},
      {"es_422.m2v", {"chroma:      4:2:2", "stream:      video elementary stream"}},
      {"es_1080.m2v", {"size:        1920 x 1080 (coded 1920 x 1088)"}},
      {"es_progressive.m2v", {"scan:        progressive"}},
  };
  for (const Case& c : cases) {
    std::string out = Capture(kBin + " info " + FixturePath(c.fixture) + " 2>&1");
    for (const std::string& l : c.lines)
      EXPECT_NE(out.find(l), std::string::npos) << c.fixture << ": " << l << "\n" << out;
  }
}

TEST(FixtureProject, DamagedInputsEndCleanly) {
  struct Case {
    const char* fixture;
    int status;
  };
  for (const Case c :
       {Case{"garbage.bin", 1}, Case{"empty.m2v", 1}, Case{"es_truncated.m2v", 0}, Case{"vob_truncated.vob", 0},
        Case{"ts_truncated.ts", 0}, Case{"es_garbage_prefix.m2v", 0}, Case{"mpeg1_system.mpg", 1}}) {
    std::string base = (TempDir("fx") / "damaged").string();
    // The order of the redirections matters: stderr joins the captured output first, then stdout
    // alone is dropped. The echo puts the exit status into the captured text.
    std::string err =
        Capture(kBin + " project -o " + base + " " + FixturePath(c.fixture) + " 2>&1 >/dev/null; echo rc=$?");
    EXPECT_NE(err.find("rc=" + std::to_string(c.status)), std::string::npos) << c.fixture << ": " << err;
    if (c.status == 1) {
      EXPECT_NE(err.find("kestrel: "), std::string::npos) << err;  // one line saying why
    } else {
      // A cut stream or one with junk in front still counts as success, so its project must reach
      // the closing word.
      EXPECT_TRUE(ReadFileText(base + ".kpf").ends_with("FINISHED")) << c.fixture;
    }
  }
}

}  // namespace
}  // namespace kestrel
