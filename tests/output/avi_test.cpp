// The AVI writer, driven through OutputFrame with synthetic pictures; the
// files are read back by ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "output/avi_writer.h"
#include "output/frame_output_support.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::DrawnFrame;
using testing::Picture;
using testing::PipelineProgram;

// Single quotes keep the shell from splitting or expanding a path placed in a command line.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// ffprobe's view of the video stream: codec_name, codec_tag_string, width,
// height, r_frame_rate, pix_fmt, nb_read_frames.
std::map<std::string, std::string> Probe(const fs::path& file) {
  // -count_frames makes ffprobe decode the whole stream, so nb_read_frames is a real count and not
  // a header value. nw=1 drops the section lines and leaves plain key=value text.
  std::string out = Capture(
      "ffprobe -v error -select_streams v -count_frames -show_entries "
      "stream=codec_name,codec_tag_string,width,height,r_frame_rate,pix_fmt,nb_read_frames "
      "-of default=nw=1 " +
      Quote(file));
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    size_t eq = line.find('=');
    // Only the first '=' separates, so a value may contain more of them. Lines without one are
    // skipped, and a last line without a newline is still parsed before the loop ends.
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return m;
}

// Every frame of the file as ffmpeg decodes it, top-down rows.
std::vector<std::vector<uint8_t>> DecodeAll(const fs::path& file, const char* pix_fmt, size_t frame_bytes) {
  // The raw video sits beside the AVI under a longer name, so it cannot be taken for a numbered
  // output file, and it is removed once read.
  const fs::path raw = file.string() + ".raw";
  EXPECT_EQ(
      testing::Shell("ffmpeg -v error -y -i " + Quote(file) + " -f rawvideo -pix_fmt " + pix_fmt + " " + Quote(raw)),
      0);
  std::string data = testing::ReadFileText(raw);
  fs::remove(raw);
  std::vector<std::vector<uint8_t>> frames;
  // Bytes short of a whole frame at the end are dropped, so callers compare the frame count as
  // well. frame_bytes must not be zero, or the loop would not advance.
  for (size_t at = 0; at + frame_bytes <= data.size(); at += frame_bytes)
    frames.emplace_back(data.begin() + at, data.begin() + at + frame_bytes);
  return frames;
}

// A drawn RGB frame (bottom-up) as top-down rows.
std::vector<uint8_t> Upright(const DrawnFrame& f) {
  std::vector<uint8_t> out(f.bytes.size());
  const size_t row = size_t(f.width) * 3;
  // Drawn rows are packed without padding. With 64 rows, output row 0 comes from stored row 63 and
  // output row 63 from stored row 0.
  for (int y = 0; y < f.height; ++y)
    std::copy_n(f.bytes.begin() + (f.height - 1 - y) * row, row, out.begin() + y * row);
  return out;
}

double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Different sizes or empty input return a huge difference, so a comparison against any of the
  // limits used here fails and the loop below stays within both buffers.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

// A Save AVI run fed directly: random pictures, every emitted frame also
// displayed, so the test sees what was handed to the writer.
struct AviRun {
  PipelineProgram t;
  fs::path dir;
  std::vector<Picture> pictures;

  AviRun(const std::string& name, int w, int h, int store_flag) : t(w, h), dir(testing::TempDir("avi-" + name)) {
    // Files left by an earlier run in this folder would spoil the checks for which numbered files
    // exist, so the folder starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    t.p.settings.Store_Flag = store_flag;
    t.p.out.avi.base = (dir / "out").string();
    // This sends frames to the AVI writer. The tests expect the flag back at 0 once CompleteRun
    // has ended the run.
    t.p.run.avi_output_active.store(1);
  }
  ~AviRun() { fs::remove_all(dir); }
  fs::path File(int n) const { return AviFileName((dir / "out").string(), n); }
  // Feeds n pictures (top field first, no repeats) and ends the run.
  void Run(int n, bool smooth = false) {
    for (int i = 0; i < n; ++i) {
      // Random pictures get a different seed per index, so a lost or swapped frame shows up in an
      // exact comparison. Smooth ones are for lossy compressors, whose error on noise would exceed
      // the small limits.
      pictures.push_back(smooth ? t.Smooth(i) : t.Random(100 + i));
      // The result is not looked at here; tests that use Run check avi.error afterwards.
      OutputFrame(t.p, pictures.back().planes, PipelineProgram::Record(1, 0), i);
    }
    End(n);
  }
  // The run has to be completed before a file is read back, because that is when held-back frames
  // are written and the writer is released.
  void End(int) { CompleteRun(t.p, RunEnd::kEndOfRange); }
  const std::vector<DrawnFrame>& Drawn() const { return t.p.settings.Store_Flag == 2 ? t.ui.yuy2 : t.ui.rgb; }
  // Only RGB needs turning over: YUY2 frames are drawn top-down already, the order in which ffmpeg
  // returns rows.
  std::vector<uint8_t> Expected(size_t i) const {
    return t.p.settings.Store_Flag == 2 ? Drawn()[i].bytes : Upright(Drawn()[i]);
  }
};

TEST(AviWriter, UncompressedFramesReadBackUpright) {
  struct Case {
    const char* name;
    int store_flag, width_reduction;
    const char* tag;
    const char* pix_fmt;
  } cases[] = {
      {"rgb", 1, 0, "[0][0][0][0]", "bgr24"},
      // 70 pixels make 210-byte rows: the file pads them to 212.
      {"rgb-padded", 1, 26, "[0][0][0][0]", "bgr24"},
      {"yuy2", 2, 0, "YUY2", "yuyv422"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviRun r(c.name, 96, 64, c.store_flag);
    r.t.p.settings.Picture_Size[5] = 0;
    // The reduction comes off the 96-pixel width, so 26 leaves 70 pixels.
    r.t.p.settings.Picture_Size[4] = c.width_reduction;
    r.Run(5);
    ASSERT_TRUE(r.t.p.out.avi.error.empty()) << r.t.p.out.avi.error;
    ASSERT_TRUE(fs::exists(r.File(1)));
    EXPECT_FALSE(fs::exists(r.File(2)));
    auto info = Probe(r.File(1));
    EXPECT_EQ(info["codec_name"], "rawvideo");
    EXPECT_EQ(info["codec_tag_string"], c.tag);
    EXPECT_EQ(info["width"], std::to_string(96 - c.width_reduction));
    EXPECT_EQ(info["height"], "64");
    EXPECT_EQ(info["r_frame_rate"], "2997/100");  // 29970 / 1000
    EXPECT_EQ(info["nb_read_frames"], "5");
    // Rows of a bitmap are whole 32-bit words long.
    const int row = (96 - c.width_reduction) * (c.store_flag == 2 ? 2 : 3);
    const std::string sizes =
        Capture("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 " + Quote(r.File(1)));
    // The first packet's size shows the padding that decoding removes again: 70 RGB pixels give
    // 210 bytes, rounded up to 212, and 64 rows make 13568. Unpadded YUY2 gives 192 * 64 = 12288.
    EXPECT_EQ(sizes.substr(0, sizes.find('\n')), std::to_string((row + 3) / 4 * 4 * 64));
    ASSERT_EQ(r.Drawn().size(), 5u);
    // The drawn frame has no row padding and neither has ffmpeg's raw output, so its size is the
    // right step through the decoded data even in the padded case.
    const size_t bytes = r.Drawn()[0].bytes.size();
    auto frames = DecodeAll(r.File(1), c.pix_fmt, bytes);
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == r.Expected(i)) << "frame " << i;
    // The run has released the writer; no key frames are counted for RGB.
    EXPECT_EQ(r.t.p.out.avi.writer, nullptr);
    EXPECT_EQ(r.t.p.run.avi_output_active.load(), 0);
  }
}

TEST(AviWriter, SplitsAtTheSizeLimitWithoutANewChoice) {
  AviRun r("split", 96, 64, 1);
  const int64_t frame_bytes = 96 * 64 * 3;
  r.t.p.out.avi.split_bytes = 3 * frame_bytes;  // reached exactly by the third frame
  int choices = 0;
  // The callback counts its calls and leaves the compressor choice as it stands. Returning true
  // lets the run go on.
  r.t.p.out.avi.choose = [&](AvFrameLayout layout, int32_t w, int32_t h, AvCompressorChoice&) {
    ++choices;
    EXPECT_EQ(layout, AvFrameLayout::kBgr24BottomUp);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    return true;
  };
  r.Run(7);
  // Three files are opened but the choice is asked for once; the later files reuse it.
  EXPECT_EQ(choices, 1);
  ASSERT_TRUE(r.t.p.out.avi.error.empty()) << r.t.p.out.avi.error;
  const int want[3] = {3, 3, 1};
  // This index runs on across the files, so a frame lost or repeated at a split shifts the later
  // comparisons and fails them.
  size_t frame = 0;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(fs::exists(r.File(n)));
    EXPECT_EQ(Probe(r.File(n))["nb_read_frames"], std::to_string(want[n - 1]));
    // Each file starts at index 0 with the next frame of the run.
    auto frames = DecodeAll(r.File(n), "bgr24", frame_bytes);
    ASSERT_EQ(frames.size(), size_t(want[n - 1]));
    for (const auto& f : frames) EXPECT_TRUE(f == r.Expected(frame++));
  }
  EXPECT_FALSE(fs::exists(r.File(4)));
}

TEST(AviWriter, CancelledChoiceTouchesNoFile) {
  AviRun r("cancel", 64, 32, 2);
  // Returning false stands for a user who cancels the choice.
  r.t.p.out.avi.choose = [](AvFrameLayout, int32_t, int32_t, AvCompressorChoice&) { return false; };
  Picture pic = r.t.Random(1);
  EXPECT_FALSE(OutputFrame(r.t.p, pic.planes, PipelineProgram::Record(1, 0), 0));
  // The refused frame does not end the run by itself; completing it is what the cleared active
  // flag below relies on.
  CompleteRun(r.t.p, RunEnd::kOutputFailed);
  EXPECT_TRUE(r.t.p.out.avi.cancelled);
  // An empty folder shows that the choice is made before a file is created, and the empty draw
  // list that the refused frame was not displayed either.
  EXPECT_TRUE(fs::is_empty(r.dir));
  EXPECT_TRUE(r.t.ui.yuy2.empty());
  EXPECT_EQ(r.t.p.run.avi_output_active.load(), 0);
}

TEST(AviWriter, FailuresEndTheRunAndSayWhy) {
  struct Case {
    const char* name;
    std::string base_dir;  // empty: the run's folder
    AvCompressorChoice choice;
    const char* error;
  } cases[] = {
      {"folder missing", "/nonexistent-kestrel-folder", {}, "cannot create"},
      {"unknown option", "", {"huffyuv", 0, 0, -1, {{"no_such_option", "1"}}}, "has no option no_such_option"},
      {"unknown compressor", "", {"no-such-codec", 0, 0, -1, {}}, "unknown compressor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviRun r("fail", 64, 32, 1);
    // The constructor has already pointed the base at the run's own folder, so the case with a bad
    // folder replaces it here, before the first frame opens the writer.
    if (!c.base_dir.empty()) r.t.p.out.avi.base = c.base_dir + "/out";
    r.t.p.out.avi.choice = c.choice;
    Picture pic = r.t.Random(1);
    // Opening happens with the first frame, so one picture is enough to meet each of these
    // failures.
    EXPECT_FALSE(OutputFrame(r.t.p, pic.planes, PipelineProgram::Record(1, 0), 0));
    CompleteRun(r.t.p, RunEnd::kOutputFailed);
    // Only part of the message is compared, which leaves the rest of its wording free.
    EXPECT_NE(r.t.p.out.avi.error.find(c.error), std::string::npos) << r.t.p.out.avi.error;
    EXPECT_EQ(r.t.p.out.avi.writer, nullptr);
    EXPECT_EQ(r.t.p.run.avi_output_active.load(), 0);
  }
}

TEST(AviWriter, StreamRate) {
  // Rates are in thousandths of a frame per second. Film takes four fifths of the rate: 29.97
  // becomes 23.976, so 23976, and 25 becomes 20000. Both spellings of 29.97 must round to 29970,
  // and a rate of zero falls back to 25000.
  struct Case {
    float frame_rate;
    bool film;
    int32_t rate;
  } cases[] = {
      {30000.0f / 1001.0f, false, 29970},
      {30000.0f / 1001.0f, true, 23976},
      {29.97f, false, 29970},
      {29.97f, true, 23976},
      {25.0f, false, 25000},
      {25.0f, true, 20000},
      {24000.0f / 1001.0f, false, 23976},
      {0.0f, false, 25000},
  };
  for (const Case& c : cases) {
    AvStreamRate r = AviStreamRate(c.frame_rate, c.film);
    EXPECT_EQ(r.rate, c.rate) << c.frame_rate << (c.film ? " film" : "");
    EXPECT_EQ(r.scale, 1000);
  }
  // A Forced FILM run's file says so.
  AviRun r("film", 64, 32, 1);
  r.t.p.settings.Field_Operation = 1;
  r.Run(3);
  // ffprobe prints the reduced fraction: 23976 and 1000 are both divided by 8.
  EXPECT_EQ(Probe(r.File(1))["r_frame_rate"], "2997/125");  // 23976 / 1000
}

bool HasEncoder(const std::string& name) {
  // A compressor can be listed and still be unavailable, so its flag is returned; a name not in
  // the list counts as unavailable.
  for (const AvCompressorInfo& c : AvListCompressors())
    if (c.name == name) return c.available;
  return false;
}

TEST(AviWriter, CompressorsReadBack) {
  struct Case {
    const char* codec;
    int store_flag;
    const char* codec_name;
    double max_mean_diff;  // 0: lossless
  } cases[] = {
      {"huffyuv", 1, "huffyuv", 0}, {"huffyuv", 2, "huffyuv", 0}, {"ffv1", 1, "ffv1", 0},
      {"utvideo", 1, "utvideo", 0}, {"utvideo", 2, "utvideo", 0}, {"magicyuv", 1, "magicyuv", 0},
      {"mjpeg", 2, "mjpeg", 2},     {"mpeg4", 1, "mpeg4", 3},     {"h264", 2, "h264", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + (c.store_flag == 2 ? " YUY2" : " RGB"));
    // Builds of libavcodec differ in their encoders, so an absent one is reported and passed over
    // without failing the test.
    if (!HasEncoder(c.codec)) {
      std::printf("  (no %s encoder in this libavcodec)\n", c.codec);
      continue;
    }
    AviRun r(c.codec, 96, 64, c.store_flag);
    r.t.p.out.avi.choice.codec = c.codec;
    r.t.p.out.avi.choice.quality = 9000;
    // A nonzero limit marks a lossy compressor, which gets smooth pictures; lossless ones must
    // reproduce random noise exactly.
    r.Run(6, c.max_mean_diff != 0);
    ASSERT_TRUE(r.t.p.out.avi.error.empty()) << r.t.p.out.avi.error;
    auto info = Probe(r.File(1));
    EXPECT_EQ(info["codec_name"], c.codec_name);
    EXPECT_EQ(info["nb_read_frames"], "6");
    // ffmpeg converts from the compressor's own pixel format to that of the drawn frames, so the
    // two can be compared byte for byte.
    auto frames = DecodeAll(r.File(1), c.store_flag == 2 ? "yuyv422" : "bgr24", r.Drawn()[0].bytes.size());
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) {
      if (c.max_mean_diff == 0)
        EXPECT_TRUE(frames[i] == r.Expected(i)) << "frame " << i;
      else
        EXPECT_LT(MeanAbsDiff(frames[i], r.Expected(i)), c.max_mean_diff) << "frame " << i;
    }
    // Key frames are counted in the YUY2 path only.
    if (c.store_flag == 1) {
      EXPECT_EQ(r.t.p.out.avi.key_frame_count, 0);
    }
  }
}

TEST(AviWriter, KeyFramesFollowTheKeyFrameRate) {
  AviRun r("keyint", 64, 32, 2);
  r.t.p.out.avi.choice.codec = "mpeg4";
  r.t.p.out.avi.choice.key_frame_rate = 4;
  r.t.p.out.avi.choice.options = {{"sc_threshold", "1000000000"}};  // no key frames at scene changes
  // Nine frames at a key frame rate of 4 reach the start of a third group, which holds frame 8
  // alone.
  r.Run(9, true);
  ASSERT_TRUE(r.t.p.out.avi.error.empty()) << r.t.p.out.avi.error;
  EXPECT_EQ(r.t.p.out.avi.key_frame_count, 3);  // frames 0, 4, 8
  std::string keys =
      Capture("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + Quote(r.File(1)));
  // ffprobe prints one line of flags per packet, with K for a key frame. This checks the positions
  // in the file, where the count above checks only the writer's own tally.
  EXPECT_EQ(keys, "K_\n__\n__\n__\nK_\n__\n__\n__\nK_\n");
}

// A compressor that holds frames back writes them into the file they
// belong to before the split closes it.
TEST(AviWriter, HeldBackFramesStayInTheirFile) {
  if (!HasEncoder("h264")) GTEST_SKIP() << "no H.264 encoder";
  AviRun r("delay", 64, 32, 2);
  r.t.p.out.avi.choice.codec = "h264";
  // A short look-ahead: some frames come out before the run ends.
  r.t.p.out.avi.choice.options = {{"rc-lookahead", "3"}, {"threads", "1"}};
  r.t.p.out.avi.split_bytes = 1;  // every picture that brought data ends its file
  r.Run(12, true);
  ASSERT_TRUE(r.t.p.out.avi.error.empty()) << r.t.p.out.avi.error;
  int total = 0, files = 0;
  // Files are numbered without gaps, so the first number not found ends the loop; a gap would
  // leave the total short of 12.
  for (int n = 1; fs::exists(r.File(n)); ++n, ++files) {
    auto frames = DecodeAll(r.File(n), "yuyv422", 64 * 32 * 2);
    EXPECT_EQ(Probe(r.File(n))["nb_read_frames"], std::to_string(frames.size()));
    // The index carries on from file to file, so frames must come back in the order they were
    // drawn, across splits too.
    for (const auto& f : frames) EXPECT_LT(MeanAbsDiff(f, r.Expected(total++)), 2);
  }
  EXPECT_EQ(total, 12);
  // With a single file no split would have happened while frames were held back, and the test
  // would prove nothing.
  EXPECT_GT(files, 1);
}

TEST(AviWriter, NamesAndCompressorList) {
  EXPECT_EQ(AviFileName("/x/movie", 1), "/x/movie.01.avi");
  EXPECT_EQ(AviFileName("m", 12), "m.12.avi");
  // The extension is removed whatever its case, but only when it is the exact end of the name, so
  // ".avis" stays.
  EXPECT_EQ(AviBaseName("/x/Movie.AVI"), "/x/Movie");
  EXPECT_EQ(AviBaseName("/x/movie.avis"), "/x/movie.avis");
  EXPECT_EQ(AviBaseName(".avi"), "");
  std::string list = Capture(std::string(KESTREL_BINARY) + " avi --list-codecs");
  // The newline before and the space after tie the match to a whole name at the start of a line,
  // so the same word inside a description does not count.
  for (const char* name : {"uncompressed", "huffyuv", "ffv1", "utvideo", "mjpeg", "mpeg4"})
    EXPECT_NE(list.find(std::string("\n") + name + " "), std::string::npos) << name;
  // The command's list and the library's must agree both ways: h264 is printed exactly when its
  // encoder is available.
  EXPECT_EQ(list.find("\nh264 ") != std::string::npos, HasEncoder("h264"));
}

}  // namespace
}  // namespace kestrel
