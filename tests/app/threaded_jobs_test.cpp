// Save AVI and decode on several threads write what one thread writes: for
// every kind of fixture the files of `kestrel avi` and `kestrel decode` with
// --threads 4 equal those of --threads 1 byte for byte (video, audio, what
// is said on standard error and the exit status), and the indexing pass
// leaves nothing behind.

#include "app/threaded_jobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/run_events.h"
#include "app/statistics.h"
#include "common/ui_headless.h"
#include "run/audio_extract_support.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "run/run_errors.h"

namespace kestrel::testing {
namespace {

std::string Md5(const fs::path& path) { return Capture("md5sum < " + Q(path.string()) + " | cut -c1-32"); }

struct Case {
  const char* name;
  const char* input;  // fixture
  const char* args;   // options shared by both runs
};

const Case kCases[] = {
    {"pulldown", "es_pulldown.m2v", ""},
    {"pulldown_rgb", "es_pulldown.m2v", "--set Store_Flag=1"},
    {"pulldown_film", "es_pulldown.m2v", "--set Field_Operation=1"},
    {"pulldown_swap", "es_pulldown.m2v", "--set Field_Operation=2"},
    {"bff", "es_interlaced_bff.m2v", ""},
    {"field_pictures", "es_field_pictures.m2v", ""},
    {"field_pictures_bff", "es_field_pictures_bff.m2v", ""},
    {"mixed_pictures", "es_mixed_pictures.m2v", ""},
    {"mixed_pictures_swap", "es_mixed_pictures.m2v", "--set Field_Operation=2"},
    {"dual_prime", "es_dual_prime.m2v", ""},
    {"open_gop", "es_open_gop.m2v", ""},
    {"open_gop_start", "es_open_gop_start.m2v", ""},
    {"closed_gop", "es_closed_gop.m2v", ""},
    {"chroma_422", "es_422.m2v", ""},
    {"hd_1080", "es_1080.m2v", ""},
    {"cut_in_a_slice", "es_truncated.m2v", ""},
    {"idct_1_bicubic", "vob_pal.vob",
     "--set iDCT_Algorithm=1 --set Resize_Function=2 --set Picture_Size=0,0,0,0,360,288"},
    {"vob_ac3", "vob_ac3.vob", "--set Track_Number=0"},
    {"vob_clip_resize_luma", "vob_ac3.vob",
     "--set Picture_Size=8,6,16,24,96,40 --set Luminance=150,-12 --set Resize_Function=1"},
    {"vob_range", "vob_ac3.vob", "--range 0:40-0:120 --set Track_Number=0"},
    {"vob_lpcm", "vob_lpcm.vob", "--set Track_Number=0"},
    {"vob_mpa", "vob_mpa.vob", "--set Track_Number=0"},
    {"vob_cut_packet", "vob_truncated.vob", "--set Track_Number=0"},
    {"split_aligned", "split_aligned/VTS_01_1.VOB", ""},
    {"split_unaligned", "split_unaligned/VTS_01_1.VOB", ""},
    {"split_range", "split_unaligned/VTS_01_1.VOB", "--range 0:20-2:10"},
    {"ts", "ts_default_pids.ts", ""},
    {"ts_cut_packet", "ts_truncated.ts", ""},
    {"huffyuv", "vob_ac3.vob", "--codec huffyuv"},
    {"mjpeg_rgb", "es_pulldown.m2v", "--codec mjpeg --set Store_Flag=1"},
    {"mjpeg_planes", "vob_ac3.vob", "--codec mjpeg --set Track_Number=0"},
    {"mjpeg_420_odd_height", "es_pulldown.m2v",
     "--codec mjpeg --codec-opt pix_fmt=yuvj420p --set Picture_Size=0,0,0,0,352,239"},
    {"mpeg4_film", "es_pulldown.m2v", "--codec mpeg4 --set Field_Operation=1"},
    {"mjpeg_420", "vob_ac3.vob", "--codec mjpeg --codec-opt pix_fmt=yuvj420p"},
    {"mpeg4_clipped", "vob_ac3.vob", "--codec mpeg4 --set Picture_Size=8,6,16,24,0,0 --set Luminance=150,-12"},
    {"no_picture", "garbage.bin", ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What a run left: every file with its digest, the exit statuses and
// standard error.
std::vector<std::string> RunBoth(const Case& c, int threads, const fs::path& dir) {
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const std::string cd = "cd " + Q(dir.string()) + " && TMPDIR=" + Q(tmp.string()) + " ";
  const std::string bin = Q(KESTREL_BINARY) + " ";
  const std::string t = " --threads " + std::to_string(threads) + " ";
  const std::string in = Q(FixturePath(c.input));
  const bool codec = std::string(c.args).find("--codec") != std::string::npos;
  std::vector<std::string> out;
  out.push_back("avi " + std::to_string(Shell(cd + bin + "avi" + t + c.args + " -o out " + in + " 2>avi.err")));
  if (!codec)
    out.push_back("decode " +
                  std::to_string(Shell(cd + bin + "decode" + t + c.args + " -o dec.y4m " + in + " 2>dec.err")));
  for (const std::string& name : FileNames(dir))
    if (fs::is_regular_file(dir / name))
      out.push_back(name + " " +
                    (name.ends_with(".err") ? Capture("cat " + Q((dir / name).string())) : Md5(dir / name)));
  out.push_back("left in TMPDIR: " + std::to_string(FileNames(tmp).size()));
  return out;
}

class ThreadedJobs : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadedJobs, WriteWhatOneThreadWrites) {
  const Case& c = GetParam();
  const fs::path dir = FreshDir(std::string("threads-") + c.name);
  const std::vector<std::string> one = RunBoth(c, 1, dir / "one");
  const std::vector<std::string> four = RunBoth(c, 4, dir / "four");
  EXPECT_EQ(four, one);
  EXPECT_EQ(four.back(), "left in TMPDIR: 0");
  const bool wrote = std::string(c.input) != "garbage.bin";
  EXPECT_EQ(fs::exists(dir / "four" / "out.01.avi"), wrote);
  if (wrote) {
    EXPECT_EQ(four[0], "avi 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ThreadedJobs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The index stays in memory: without a temporary folder the jobs still run
// on their threads, with the bytes of one thread and nothing said.
TEST(ThreadedJobsFallback, NoTemporaryFolderIsNeeded) {
  const fs::path dir = FreshDir("threads-no-index");
  const std::string in = Q(FixturePath("es_open_gop.m2v"));
  const std::string cd = "cd " + Q(dir.string()) + " && ";
  const std::string bin = Q(KESTREL_BINARY);
  for (const std::string job : {"avi", "decode"}) {
    const std::string out = job == "avi" ? " -o out " : " -o dec.yuv ";
    ASSERT_EQ(Shell(cd + bin + " " + job + " --threads 1" + out + in + " 2>/dev/null"), 0) << job;
    const std::string file = job == "avi" ? "out.01.avi" : "dec.yuv";
    const std::string one = Md5(dir / file);
    fs::remove(dir / file);
    EXPECT_EQ(Shell(cd + "TMPDIR=" + Q((dir / "missing").string()) + " " + bin + " " + job + " --threads 4" + out + in +
                    " 2>err"),
              0)
        << job;
    EXPECT_EQ(Capture("cat " + Q((dir / "err").string())), "") << job;
    EXPECT_EQ(Md5(dir / file), one) << job;
  }
}

// A stream of one pair of I fields, whose one frame the end of the input
// hands on: where the workers cannot serve an index, the job says so and
// saves on one thread, never failing where one thread succeeds.
TEST(ThreadedJobsFallback, WhereTheWorkersRefuseOneThreadWrites) {
  const fs::path dir = FreshDir("threads-refused");
  const std::string fields = ReadFileText(FixturePath("es_field_pictures.m2v"));
  size_t at = 0;
  for (int picture = 0; picture < 3 && at != std::string::npos; ++picture)
    at = fields.find(std::string("\0\0\1\0", 4), at + 1);
  ASSERT_NE(at, std::string::npos);
  const fs::path in = dir / "pair.m2v";
  { std::ofstream(in, std::ios::binary) << fields.substr(0, at) << std::string("\0\0\1\xB7", 4); }
  const std::string cd = "cd " + Q(dir.string()) + " && ";
  const std::string bin = Q(KESTREL_BINARY);
  ASSERT_EQ(Shell(cd + bin + " avi --threads 1 -o one " + Q(in.string()) + " 2>/dev/null"), 0);
  EXPECT_EQ(Shell(cd + bin + " avi --threads 4 -o four " + Q(in.string()) + " 2>err"), 0)
      << Capture("cat " + Q((dir / "err").string()));
  EXPECT_EQ(Md5(dir / "four.01.avi"), Md5(dir / "one.01.avi"));
  const std::string err = Capture("cat " + Q((dir / "err").string()));
  if (!err.empty()) {
    EXPECT_NE(err.find("saving on one thread"), std::string::npos) << err;
  }
}

// The window's Save AVI on workers: a range run that indexes and then, on the
// run thread, writes the frames; the files are those of one thread, the
// statistics show the AVI's figures, and Stop ends it at a frame with the
// file complete.
class ThreadedSaveAvi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir("threads-window");
    fs::create_directories(dir_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old ? old : "";
    had_tmpdir_ = old != nullptr;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    p_.settings.Track_Number = 0;
    JobOptions o;
    o.inputs = {FixturePath("vob_ac3.vob")};
    std::string err;
    ASSERT_TRUE(OpenInputs(p_, o, &err)) << err;
  }
  void TearDown() override {
    if (had_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Save AVI of the whole input to BASE as the window starts it.
  void SaveAvi(const std::string& base) {
    p_.out.avi.base = base;
    ArrangeThreadedAvi(p_, 4);
    p_.run.display_on.store(0);
    p_.events().RangeRunStarting();
    LockForRangeRun(p_);
    StartRun(p_, kModeRange);
    WaitForRun(p_);
    ui_.ProcessPendingEvents();
  }
  std::string Field(int field) { return ui_.GetText(kStatisticsDialog, field); }

  fs::path dir_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
  HeadlessUi ui_;
  Program p_;
  FollowRuns follow_{p_, ui_};
};

TEST_F(ThreadedSaveAvi, WritesWhatOneThreadWritesWithItsStatistics) {
  SaveAvi((dir_ / "win").string());
  EXPECT_TRUE(p_.out.avi.error.empty()) << p_.out.avi.error;
  EXPECT_EQ(FileNames(dir_ / "tmp").size(), 0u) << "the index stays behind";
  fs::create_directories(dir_ / "one");
  ASSERT_EQ(Shell("cd " + Q((dir_ / "one").string()) + " && " + Q(KESTREL_BINARY) +
                  " avi --threads 1 --set Track_Number=0 -o out " + Q(FixturePath("vob_ac3.vob")) + " 2>/dev/null"),
            0);
  const std::vector<std::string> one = FileNames(dir_ / "one");
  ASSERT_EQ(one.size(), 2u);  // the AVI and the track's WAV
  for (const std::string& name : one) EXPECT_EQ(Md5(dir_ / ("win" + name.substr(3))), Md5(dir_ / "one" / name)) << name;
  EXPECT_EQ(Field(kFieldRemaining), "FINISH");
  EXPECT_EQ(Field(kFieldFileNumber), "1");
  EXPECT_TRUE(std::regex_match(Field(kFieldSize), std::regex("\\d+\\.\\d Mb"))) << Field(kFieldSize);
  EXPECT_TRUE(std::regex_match(Field(kFieldPlayback), std::regex("[1-9]\\d*"))) << Field(kFieldPlayback);
  EXPECT_EQ(Field(kFieldKeyframeRatio), "1:1");
  // The video bit-rate bar at the input's mean video rate: its video bytes
  // as ffprobe counts them, a frame, at the frame rate, in 128-byte steps.
  const std::string sizes = Capture("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 " +
                                    Q(FixturePath("vob_ac3.vob")) + " | awk '{s+=$1} END {print s}'");
  const double frames = std::stod(Field(kFieldPlayback));
  const double expected = std::stod(sizes) / frames * p_.run.output_frame_rate / 128;
  EXPECT_NEAR(ui_.GetPosition(kStatisticsDialog, kFieldVideoBitrate), expected, expected * 0.02 + 1) << sizes;
}

// The workers' frames fill Frame Type, and damage is marked as a run on one
// thread marks it: the cut last picture of a stream that ends inside its
// slices, and nothing on clean input.
TEST_F(ThreadedSaveAvi, MarksDamageAndFrameTypeOfTheFramesWritten) {
  struct Case {
    const char* input;
    const char* frame_type;
    bool damaged;
  } cases[] = {{"vob_ac3.vob", "Interlaced", false},
               {"es_progressive.m2v", "Progressive", false},
               {"es_truncated.m2v", "Progressive", true},
               {"vob_truncated.vob", "Interlaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    JobOptions o;
    o.inputs = {FixturePath(c.input)};
    std::string err;
    ASSERT_TRUE(OpenInputs(p_, o, &err)) << err;
    SaveAvi((dir_ / ("marks_" + std::string(c.input))).string());
    EXPECT_TRUE(p_.out.avi.error.empty()) << p_.out.avi.error;
    EXPECT_EQ(Field(kFieldRemaining), "FINISH");
    EXPECT_EQ(Field(kFieldFrameType), c.frame_type);
    EXPECT_EQ(Field(kFieldInfo) == kVideoErrorMark, c.damaged) << Field(kFieldInfo);
  }
}

TEST_F(ThreadedSaveAvi, StopEndsAtAFrameWithTheFileComplete) {
  // Stop comes with the compressor choice, before the first frame.
  p_.out.avi.choose = [this](AvFrameLayout, int32_t, int32_t, AvCompressorChoice&) {
    RequestStop(p_);
    return true;
  };
  SaveAvi((dir_ / "stopped").string());
  const std::string avi = (dir_ / "stopped.01.avi").string();
  ASSERT_TRUE(fs::exists(avi));
  EXPECT_EQ(
      Capture("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
              Q(avi)),
      "1\n");
  EXPECT_NE(Field(kFieldRemaining), "FINISH");
  EXPECT_EQ(FileNames(dir_ / "tmp").size(), 0u);
}

}  // namespace
}  // namespace kestrel::testing
