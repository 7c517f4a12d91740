// kestrel avi end to end: MPEG-2 fixtures in, AVI files out, both read by
// ffmpeg; the frames are checked against ffmpeg's own decoding of the input
// converted by the formulas.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "output/frame_output_reference.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::Shell;

std::string Q(const std::string& s) { return "'" + s + "'"; }

std::vector<std::vector<uint8_t>> Frames(const std::string& cmd, size_t frame_bytes) {
  std::string data = Capture(cmd);
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + frame_bytes <= data.size(); at += frame_bytes)
    out.emplace_back(data.begin() + at, data.begin() + at + frame_bytes);
  return out;
}

std::string StreamField(const std::string& file, const char* field) {
  std::string v =
      Capture("ffprobe -v error -select_streams v -count_frames -show_entries stream=" + std::string(field) +
              " -of csv=p=0 " + Q(file));
  while (!v.empty() && (v.back() == '\n' || v.back() == ',')) v.pop_back();
  return v;
}

struct Diff {
  double mean = 0;
  int max = 0;
};
Diff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Diff d{1e9, 255};
  if (a.size() != b.size() || a.empty()) return d;
  double sum = 0;
  d.max = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    sum += e;
    d.max = std::max(d.max, e);
  }
  d.mean = sum / a.size();
  return d;
}

class AviCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir("avi-cli");
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  int Kestrel(const std::string& args) { return Shell(std::string(KESTREL_BINARY) + " avi " + args + " 2>/dev/null"); }
  fs::path dir;
};

// RGB and YUY2 output of a progressive stream: every frame is ffmpeg's
// decoding of the same picture, converted as the pipeline converts.
TEST_F(AviCommand, FramesAreTheConvertedPictures) {
  const std::string in = FixturePath("es_progressive.m2v");
  const int w = 176, h = 144;
  // ffmpeg's decoding, planar 4:2:0 at the coded size (the fixture's size).
  const size_t yuv_bytes = size_t(w) * h * 3 / 2;
  auto pictures = Frames("ffmpeg -v error -i " + Q(in) + " -f rawvideo -pix_fmt yuv420p -", yuv_bytes);
  ASSERT_EQ(pictures.size(), 25u);
  for (int store_flag : {1, 2}) {
    SCOPED_TRACE(store_flag);
    const std::string base = (dir / ("prog" + std::to_string(store_flag))).string();
    ASSERT_EQ(Kestrel("--aspect free --set Store_Flag=" + std::to_string(store_flag) + " -o " + Q(base) + " " + Q(in)),
              0);
    const std::string avi = base + ".01.avi";
    EXPECT_EQ(StreamField(avi, "r_frame_rate"), "25/1");
    const char* fmt = store_flag == 2 ? "yuyv422" : "bgr24";
    const size_t frame_bytes = size_t(w) * h * (store_flag == 2 ? 2 : 3);
    auto frames = Frames("ffmpeg -v error -i " + Q(avi) + " -f rawvideo -pix_fmt " + fmt + " -", frame_bytes);
    // The run ends at the end of the input: the last reference picture is not shown.
    ASSERT_GE(frames.size(), 24u);
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<uint8_t>& p = pictures[i];
      std::vector<uint8_t> y(p.begin(), p.begin() + w * h), cb(p.begin() + w * h, p.begin() + w * h * 5 / 4),
          cr(p.begin() + w * h * 5 / 4, p.end());
      testing::ReferenceInput ref{w, h, 1, true, 1, 128, 0, 0, 0, 0, 0};
      std::vector<uint8_t> want =
          store_flag == 2 ? testing::ReferenceYuy2(ref, y, cb, cr) : testing::ReferenceRgb24(ref, y, cb, cr);
      if (store_flag == 1) {
        // ffmpeg gives rows top-down; the reference is the bottom-up frame.
        std::vector<uint8_t> up(want.size());
        for (int r = 0; r < h; ++r) std::copy_n(want.begin() + (h - 1 - r) * w * 3, w * 3, up.begin() + r * w * 3);
        want.swap(up);
      }
      // The two decoders may differ by the rounding of an inverse DCT.
      const Diff d = Compare(frames[i], want);
      EXPECT_LT(d.mean, 0.5) << "frame " << i;
      EXPECT_LE(d.max, 12) << "frame " << i;
    }
  }
}

// 3:2 pulldown material: without a field operation every field is shown
// (five frames from four pictures); Forced FILM gives each picture once, at
// 23.976 frames per second.
TEST_F(AviCommand, PulldownWithAndWithoutForcedFilm) {
  const std::string in = FixturePath("es_pulldown.m2v");
  std::istringstream rp(Capture("ffprobe -v error -show_entries frame=repeat_pict -of csv=p=0 " + Q(in)));
  std::vector<int> repeat;
  for (std::string line; std::getline(rp, line);)
    if (!line.empty()) repeat.push_back(std::atoi(line.c_str()));
  ASSERT_EQ(repeat.size(), 24u);
  // Every picture to the end of the input, the last reference included.
  int fields = 0;
  for (int r : repeat) fields += 2 + r;

  const std::string none = (dir / "none").string(), film = (dir / "film").string();
  ASSERT_EQ(Kestrel("--aspect free --set Store_Flag=2 -o " + Q(none) + " " + Q(in)), 0);
  ASSERT_EQ(Kestrel("--aspect free --set Store_Flag=2 --set Field_Operation=1 -o " + Q(film) + " " + Q(in)), 0);
  EXPECT_EQ(StreamField(none + ".01.avi", "nb_read_frames"), std::to_string(fields / 2));
  EXPECT_EQ(StreamField(none + ".01.avi", "r_frame_rate"), "2997/100");
  EXPECT_EQ(StreamField(film + ".01.avi", "nb_read_frames"), "24");
  EXPECT_EQ(StreamField(film + ".01.avi", "r_frame_rate"), "2997/125");

  // Forced FILM frames are whole pictures: ffmpeg's pictures, in order.
  const size_t bytes = 352 * 480 * 2;
  auto film_frames = Frames("ffmpeg -v error -i " + Q(film + ".01.avi") + " -f rawvideo -pix_fmt yuyv422 -", bytes);
  // Each coded picture once (no frames repeated for the pulldown flags).
  auto pictures = Frames("ffmpeg -v error -i " + Q(in) + " -vsync passthrough -f rawvideo -pix_fmt yuyv422 -", bytes);
  ASSERT_EQ(film_frames.size(), 24u);
  ASSERT_EQ(pictures.size(), 24u);
  for (size_t i = 0; i < film_frames.size(); ++i) EXPECT_LT(Compare(film_frames[i], pictures[i]).mean, 1.5) << i;
}

TEST_F(AviCommand, UsageErrors) {
  const std::string in = FixturePath("es_progressive.m2v");
  const std::string base = Q((dir / "x").string());
  EXPECT_NE(Kestrel("--codec no-such-codec -o " + base + " " + Q(in)), 0);
  EXPECT_NE(Kestrel("--quality 10001 -o " + base + " " + Q(in)), 0);
  EXPECT_NE(Kestrel("--aspect 16:9 -o " + base + " " + Q(in)), 0);
  EXPECT_NE(Kestrel(Q(in)), 0);  // no -o
  EXPECT_TRUE(fs::is_empty(dir));
  // A compressor that refuses its options fails the job and says so.
  std::string out = Capture(std::string(KESTREL_BINARY) + " avi --codec huffyuv --codec-opt bogus=1 -o " + base + " " +
                            Q(in) + " 2>&1");
  EXPECT_NE(out.find("has no option bogus"), std::string::npos) << out;
}

// The sample aspect travels with the frames: every compressor gets it and
// the file's video properties header carries the display aspect, through
// clip, resize and the TV 4:3 sizing of a new input, on one thread and on
// several. ffprobe reads the file (and the H.264 and MPEG-4 bitstreams on
// their own); the source's own sample aspect is ffprobe's too.
TEST_F(AviCommand, SampleAspectTravelsWithTheFrames) {
  const std::string wide = (dir / "wide.m2v").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 6 -c:v mpeg2video "
                  "-aspect 16:9 -f mpeg2video " +
                  Q(wide)),
            0);
  ASSERT_EQ(StreamField(wide, "sample_aspect_ratio"), "32:27");
  struct Case {
    const char* codec;
    const char* sizing;  // the sizing options
    const char* size;    // width,height
    const char* sar;
    const char* dar;
    const char* raw;  // the bitstream's own format for ffmpeg, or null
  } cases[] = {
      {"h264", "--aspect free", "720,480", "32:27", "16:9", "h264"},
      // The TV 4:3 sizing letterboxes a 16:9 picture into 720x360.
      {"h264", "", "720,360", "8:9", "16:9", "h264"},
      {"mpeg4", "", "720,360", "8:9", "16:9", "m4v"},
      {"uncompressed", "", "720,360", "8:9", "16:9", nullptr},
      {"huffyuv", "--aspect free", "720,480", "32:27", "16:9", nullptr},
      // Clipped top and bottom: the samples keep their shape.
      {"mjpeg", "--set Picture_Size=60,60,0,0,0,0", "720,360", "32:27", "64:27", nullptr},
      // Clipped, then halved in width and two thirds of the height.
      {"ffv1", "--set Picture_Size=60,60,0,0,360,120", "360,240", "128:81", "64:27", nullptr},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"--threads 1", "--threads 3"}) {
      SCOPED_TRACE(std::string(c.codec) + " " + c.sizing + " " + threads);
      const std::string out = (dir / "a").string();
      ASSERT_EQ(
          Kestrel(std::string("--codec ") + c.codec + " " + c.sizing + " " + threads + " -o " + Q(out) + " " + Q(wide)),
          0);
      const std::string avi = out + ".01.avi";
      EXPECT_EQ(StreamField(avi, "width,height"), c.size);
      EXPECT_EQ(StreamField(avi, "sample_aspect_ratio"), c.sar);
      EXPECT_EQ(StreamField(avi, "display_aspect_ratio"), c.dar);
      if (c.raw) {
        const std::string raw = (dir / "raw").string();
        ASSERT_EQ(Shell("ffmpeg -v error -y -i " + Q(avi) + " -c copy -f " + c.raw + " " + Q(raw)), 0);
        EXPECT_EQ(Capture("ffprobe -v error -f " + std::string(c.raw) +
                          " -show_entries stream=sample_aspect_ratio -of csv=p=0 " + Q(raw)),
                  std::string(c.sar) + "\n");
      }
      fs::remove(avi);
    }
  }
}

}  // namespace
}  // namespace kestrel
