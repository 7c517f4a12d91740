/*
 * Checks the project files written from small generated MPEG-2 streams, and how they load again.
 * The suite encodes its streams once with ffmpeg, and the tests share that directory. One test
 * runs the built binary, splits its output into header, GOP lines and trailer, and compares the
 * field codes with what ffprobe decodes from the same stream. The others check exit codes, stop an
 * in-process run partway and load its file into a second Program, and give the loader damaged
 * headers to compare its error texts.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/run_events.h"
#include "common/test_program.h"
#include "project/project_file.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

using testing::Capture;
using testing::ReadFileText;
using testing::Shell;
using testing::TempDir;

const std::string kBin = KESTREL_BINARY;

struct Fixture {
  const char* name;
  const char* ffmpeg_args;  // after the lavfi inputs
};

// Small streams made by ffmpeg: an open-GOP elementary stream, interlaced
// bottom-field-first, a DVD-like program stream with AC-3, and a transport
// stream on the default PIDs.
const Fixture kFixtures[] = {
    {"open_gop.m2v", "-an -c:v mpeg2video -g 12 -bf 2 -q:v 4 -f mpeg2video"},
    {"bff.m2v", "-an -c:v mpeg2video -flags +ilme+ildct -top 0 -g 9 -bf 1 -q:v 4 -f mpeg2video"},
    {"dvd.vob", "-c:v mpeg2video -aspect 16:9 -flags +ilme+ildct -top 1 -g 15 -bf 2 -b:v 3M -c:a ac3 -b:a 192k -f dvd"},
    {"ts_default.ts",
     "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -c:a ac3 -b:a 192k -streamid 0:0x11 -streamid 1:0x14 -f mpegts"},
};

class ProjectFile : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The lavfi sources have no end of their own, so
  // "-t 3" bounds them: about 90 frames at 30000/1001.
  static void SetUpTestSuite() {
    dir_ = TempDir("project");
    for (const Fixture& f : kFixtures) {
      std::string cmd =
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x240:rate=30000/1001 -f lavfi -i "
          "sine=f=440:sample_rate=48000 -t 3 " +
          std::string(f.ffmpeg_args) + " " + (dir_ / f.name).string();
      ASSERT_EQ(Shell(cmd), 0) << cmd;
    }
  }
  static std::string Path(const char* name) { return (dir_ / name).string(); }
  // Static because SetUpTestSuite is. The tests add their own files here too, so a new one needs a
  // name that no other test uses.
  static std::filesystem::path dir_;
};
std::filesystem::path ProjectFile::dir_;

struct Parsed {
  std::vector<std::string> header;
  std::vector<std::pair<std::string, std::vector<int>>> gops;  // "7 F B" and field codes
  std::string trailer;
};

// Expects header lines, a blank line, one "7 file block codes..." line per GOP, a closing " 9",
// another blank line and the trailer. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
Parsed Parse(const std::string& text) {
  Parsed out;
  // The "7 " is part of the search because the header has a blank line of its own after the file
  // list; a bare blank line would match there.
  size_t blank = text.find("\r\n\r\n7 ");
  EXPECT_NE(blank, std::string::npos);
  // getline splits at the line feed only, so header lines keep their carriage return and the tests
  // compare against text ending in one.
  std::istringstream head(text.substr(0, blank));
  std::string line;
  while (std::getline(head, line)) out.header.push_back(line);
  // The mark is 6 characters long, hence end + 6 for the trailer. The body starts 4 past blank,
  // after the two line ends, and stops before the 9, which is therefore not taken for a field
  // code.
  size_t end = text.rfind(" 9\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  out.trailer = text.substr(end + 6);
  std::istringstream body(text.substr(blank + 4, end - blank - 4));
  while (std::getline(body, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string tag, file, block;
    words >> tag >> file >> block;
    EXPECT_EQ(tag, "7");
    std::vector<int> codes;
    int c;
    while (words >> c) codes.push_back(c);
    out.gops.push_back({file + " " + block, codes});
  }
  return out;
}

struct ProbedFrame {
  char type;
  int field_code;
};

// Frames in display order, as ffprobe decodes them.
std::vector<ProbedFrame> Probe(const std::string& path) {
  std::string csv = Capture(
      "ffprobe -v error -select_streams v -show_entries frame=pict_type,top_field_first,repeat_pict "
      "-of csv=p=0 " +
      path);
  std::vector<ProbedFrame> frames;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    char type = 0;
    int tff = 0, rep = 0;
    // ffprobe prints pict_type, top_field_first, repeat_pict
    std::vector<std::string> f;
    std::istringstream ls(line);
    std::string tok;
    while (std::getline(ls, tok, ',')) f.push_back(tok);
    if (f.size() < 3) continue;
    type = f[0][0];
    tff = std::atoi(f[1].c_str());
    rep = std::atoi(f[2].c_str());
    // Top field first counts 2 and a repeated field 1: a top-first frame with a repeat gives 3, a
    // bottom-first one without gives 0.
    frames.push_back({type, tff * 2 + (rep != 0)});
  }
  return frames;
}

TEST_F(ProjectFile, IndexAgreesWithFfprobe) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    std::string base = (dir_ / (std::string(f.name) + ".out")).string();
    ASSERT_EQ(Shell(kBin + " project -o " + base + " " + Path(f.name)), 0);
    std::string text = ReadFileText(base + ".kpf");
    Parsed pr = Parse(text);
    EXPECT_EQ(pr.trailer, "FINISHED");
    ASSERT_GE(pr.header.size(), 10u);
    EXPECT_EQ(pr.header[0], "KESTRELProjectFile\r");
    EXPECT_EQ(pr.header[1], "1\r");
    std::string path = std::filesystem::absolute(Path(f.name)).lexically_normal().string();
    EXPECT_EQ(pr.header[2], std::to_string(path.size()) + " " + path + "\r");
    bool ts = std::string(f.name).ends_with(".ts");
    bool ps = std::string(f.name).ends_with(".vob");
    // 0 is an elementary, 1 a program and 2 a transport stream. The PIDs are written in hex
    // without a prefix, so 11,14 are the 0x11 and 0x14 given to ffmpeg.
    EXPECT_EQ(pr.header[4], std::string("Stream_Type=") + (ts ? "2" : ps ? "1" : "0") + ",0,0\r");
    if (ts) {
      EXPECT_EQ(pr.header[5], "MPEG2_Transport_PID=11,14\r");
    }
    // Frames per second times 1000, with the fraction dropped: 30000/1001 is 29.97003, giving
    // 29970.
    EXPECT_NE(text.find("Frame_Rate=29970\r\n"), std::string::npos);
    // The first picture sizes a 16:9 picture for TV 4:3: 240 lines become
    // 240 * (4/3) / (16/9) = 180, cut to a multiple of 8.
    if (ps) {
      EXPECT_NE(text.find("Picture_Size=0,0,0,0,0,64\r\n"), std::string::npos);
    }

    // Display order from the first I-picture to the end of the input, where
    // the last reference picture is listed as a sequence end would hand it
    // out.
    std::vector<ProbedFrame> frames = Probe(Path(f.name));
    ASSERT_FALSE(frames.empty());
    size_t first = 0;
    while (first < frames.size() && frames[first].type != 'I') ++first;
    std::vector<int> want;
    size_t i_count = 0;
    for (size_t i = first; i < frames.size(); ++i) {
      want.push_back(frames[i].field_code);
      if (frames[i].type == 'I') ++i_count;
    }
    // ffprobe's list has no GOP division, so the codes of all GOPs are joined before comparing.
    // The division is checked by count: one GOP line for each I-picture.
    std::vector<int> got;
    for (auto& g : pr.gops) got.insert(got.end(), g.second.begin(), g.second.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(pr.gops.size(), i_count);
    // GOP positions grow through the file.
    for (size_t g = 1; g < pr.gops.size(); ++g) {
      // Skips a one-digit file number and the space, then reads the block as hex: "0 1A" gives 26.
      // Equal neighbours pass, as two short GOPs can start in the same block.
      unsigned a = std::stoul(pr.gops[g - 1].first.substr(2), nullptr, 16);
      unsigned b = std::stoul(pr.gops[g].first.substr(2), nullptr, 16);
      EXPECT_LE(a, b);
    }
  }
}

TEST_F(ProjectFile, BadInputsAreReported) {
  auto junk = dir_ / "junk.bin";
  // A run of one repeated non-zero byte cannot contain the 00 00 01 prefix of an MPEG start code,
  // so there is no video to find.
  testing::WriteFile(junk, std::vector<uint8_t>(50000, 0x55));
  struct Case {
    std::string args;
    int status;
  };
  // Status 1 is for files that cannot be read or written, 2 for a command line that is wrong in
  // itself, and 0 for help.
  for (const Case& c :
       {Case{"project -o " + (dir_ / "x").string() + " " + (dir_ / "none.vob").string(), 1},
        Case{"project -o " + (dir_ / "x").string() + " " + junk.string(), 1},
        Case{"project -o /nonexistent/dir/x " + Path("open_gop.m2v"), 1}, Case{"project " + Path("open_gop.m2v"), 2},
        Case{"project --bogus", 2}, Case{"project --set Nope=1 -o x " + Path("open_gop.m2v"), 2}, Case{"frobnicate", 2},
        Case{"project --help", 0}}) {
    int st = Shell(kBin + " " + c.args + " >/dev/null 2>&1");
    EXPECT_EQ(WEXITSTATUS(st), c.status) << c.args;
  }
}

TEST_F(ProjectFile, StopGivesInterruptedAndLoadRestores) {
  HeadlessUi ui;
  Program p;
  // Stops the run at its third I-picture, as the Stop command would.
  testing::HookedEvents events(p, ui);
  // The hook holds this by reference and stays in place for both runs, so the count is set back to
  // zero before the second; otherwise pictures from the first could shift the stopping point.
  int seen = 0;
  events.on_i_picture = [&] {
    if (++seen == 3) RequestStop(p);
  };
  ASSERT_TRUE(AppendFile(p.files, Path("dvd.vob")));
  ResetForNewFileList(p);
  SelectWholeInput(p);
  // This first run has to leave the decoder ready, which is asserted before the project file is
  // opened for the second run.
  StartRun(p, 0);
  WaitForRun(p);
  ASSERT_TRUE(p.run.decoder_ready.load());
  std::string base = (dir_ / "stopped").string();
  ASSERT_TRUE(OpenProjectFile(p, base));
  p.run.project_output_active.store(1);
  seen = 0;
  LockForRangeRun(p);
  StartRun(p, 3);
  WaitForRun(p);
  // Handles the queued window events before the beeps and the dialog text are looked at.
  ui.ProcessPendingEvents();
  std::string text = ReadFileText(base + ".kpf");
  // On failure prints just the last 40 characters; the size test keeps the subtraction from
  // wrapping on a shorter text.
  EXPECT_TRUE(text.ends_with(" 9\r\n\r\nINTERRUPTED")) << text.substr(text.size() > 40 ? text.size() - 40 : 0);
  // The stopped run completed its file under the name: nothing is left aside.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << e.path();
  EXPECT_EQ(ui.Beeps(), 0);
  EXPECT_NE(ui.Text(kStatisticsDialog, 1025), "FINISH");

  // Load Project restores the list, the settings and the range.
  Program q;
  HeadlessUi ui2;
  FollowRuns follow_q{q, ui2};
  p.settings.Field_Operation = 2;
  std::string err;
  // q starts out empty, so the file list, stream kind and range compared below come from this
  // load.
  ASSERT_TRUE(LoadProjectHeader(q, base + ".kpf", &err)) << err;
  ASSERT_EQ(q.files.count(), 1);
  EXPECT_EQ(q.files.files[0].path, Path("dvd.vob"));
  EXPECT_EQ(q.stream_kind, 1);
  EXPECT_EQ(q.run.selected_end.block, p.run.selected_end.block);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q.settings.Picture_Size[i], p.settings.Picture_Size[i]);
  EXPECT_EQ(q.files.total_size, p.files.total_size);
}

TEST_F(ProjectFile, LoadRejectsBrokenProjects) {
  auto write = [&](const char* name, const std::string& text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  // A valid header from the end of the file list on. Its leading line end makes the blank line, so
  // each case can break one thing and leave the rest good.
  const std::string rest =
      "\r\nStream_Type=1,0,0\r\niDCT_Algorithm=3\r\nYUVRGB_Scale=1\r\nLuminance=128,0\r\n"
      "Picture_Size=0,0,0,0,0,0\r\nField_Operation=0\r\nFrame_Rate=29970\r\nLocation=0,0,0,10\r\n";
  std::string missing = write("missing.kpf", "KESTRELProjectFile\r\n1\r\n12 /no/such.vob\r\n" + rest);
  const std::string dvd = std::to_string(Path("dvd.vob").size()) + " " + Path("dvd.vob") + "\r\n";
  std::string film = write("film.kpf", "KESTRELProjectFile\r\n1\r\n" + dvd +
                                           std::string(rest).replace(rest.find("Operation=0"), 11, "Operation=9"));
  std::string tag = write("tag.kpf", "SomethingElse\r\n1\r\n");
  std::string cut = write("cut.kpf", "KESTRELProjectFile\r\n1\r\n" + std::to_string(Path("dvd.vob").size()) + " " +
                                         Path("dvd.vob") + "\r\n\r\nStream_Type=1,0,0\r\niDCT_Alg");
  const std::string absent = (dir_ / "absent.kpf").string();
  const std::pair<std::string, std::string> cases[] = {
      {missing, "cannot open input file /no/such.vob: No such file or directory"},
      {tag, tag + ": not a KESTREL project file (no KESTRELProjectFile tag)"},
      {cut, cut + ": line 6: expected iDCT_Algorithm=, found 'iDCT_Alg'"},
      {film, film + ": line 10: unknown Field_Operation"},
      {absent, "cannot open " + absent + ": No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    HeadlessUi ui;
    Program q;
    FollowRuns follow_q{q, ui};
    std::string err;
    EXPECT_FALSE(LoadProjectHeader(q, path, &err)) << path;
    // The whole message is compared, path and line number included, so rewording an error in the
    // loader means changing the table too.
    EXPECT_EQ(err, why);
  }
}

}  // namespace
}  // namespace kestrel
