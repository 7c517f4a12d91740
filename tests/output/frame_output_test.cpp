#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/statistics.h"
#include "output/frame_output_reference.h"
#include "output/frame_output_support.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

using testing::DrawnFrame;
using testing::Picture;
using testing::PipelineProgram;

// Pictures whose fields carry their own luma: picture x has 16 + 18x on the
// top field (even lines) and 25 + 18x on the bottom field; TV scale keeps
// the value in R = G = B, YUY2 keeps it as Y.
uint8_t TopLuma(int x) { return static_cast<uint8_t>(16 + 18 * x); }
uint8_t BottomLuma(int x) { return static_cast<uint8_t>(25 + 18 * x); }

// "T<x>" / "B<x>" for a field of picture x, "-" for the black field.
std::string NameField(int v, bool bottom) {
  if (v == 0) return "-";
  const int base = bottom ? 25 : 16;
  if (v < base || (v - base) % 18 != 0) return "?" + std::to_string(v);
  return (bottom ? "B" : "T") + std::to_string((v - base) / 18);
}

// Reads the top and bottom field of an emitted frame; every line of a field
// must hold the same value.
std::string NameFrame(const DrawnFrame& f, bool yuy2) {
  std::vector<int> line(f.height);
  for (int y = 0; y < f.height; ++y) {
    // RGB rows are stored bottom-up: picture line y is stored row height-1-y.
    const int stored = yuy2 ? y : f.height - 1 - y;
    const uint8_t* row = f.bytes.data() + size_t(stored) * f.width * (yuy2 ? 2 : 3);
    line[y] = row[0];
    for (int x = 0; x < f.width; ++x) {
      const int v = yuy2 ? row[2 * x] : row[3 * x];
      if (v != line[y]) return "mixed line " + std::to_string(y);
    }
  }
  for (int y = 2; y < f.height; ++y)
    if (line[y] != line[y - 2]) return "mixed field at line " + std::to_string(y);
  return NameField(line[0], false) + NameField(line[1], true);
}

struct PairingCase {
  const char* name;
  int field_operation;
  int32_t mode;
  std::vector<int> field_codes;  // top_field_first * 2 + repeat_first_field per picture
  std::vector<std::string> frames;
};

class FieldPairing : public ::testing::TestWithParam<int> {};  // Store_Flag

TEST_P(FieldPairing, FramesFromPictures) {
  const std::vector<PairingCase> cases = {
      {"3:2 pulldown gives 5 frames from 4", 0, kModeRange, {3, 0, 1, 2}, {"T0B0", "T0B1", "T1B2", "T2B2", "T3B3"}},
      {"no repeat flags, one frame a picture", 0, kModeRange, {2, 2, 0}, {"T0B0", "T1B1", "T2B2"}},
      {"Forced FILM ignores repeat_first_field", 1, kModeRange, {3, 0, 1, 2}, {"T0B0", "T1B1", "T2B2", "T3B3"}},
      {"Swap, top field first: each bottom field one frame later", 2, kModeRange, {2, 2, 2}, {"T0-", "T1B0", "T2B1"}},
      {"Swap, bottom field first: each top field one frame later", 2, kModeRange, {0, 0, 0}, {"-B0", "T0B1", "T1B2"}},
      {"Swap outside a range run has no black field", 2, kModeSeek, {2, 2, 2}, {"T0B0", "T1B1", "T2B2"}},
  };
  const bool yuy2 = GetParam() == 2;
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineProgram t(64, 32);
    t.p.settings.Store_Flag = GetParam();
    t.p.settings.Field_Operation = c.field_operation;
    t.p.run.mode.store(c.mode);
    for (size_t i = 0; i < c.field_codes.size(); ++i) {
      Picture pic = t.Flat(TopLuma(int(i)), BottomLuma(int(i)));
      OutputFrame(t.p, pic.planes, PipelineProgram::Record(c.field_codes[i] >> 1, c.field_codes[i] & 1),
                  static_cast<int>(i));
    }
    const std::vector<DrawnFrame>& drawn = yuy2 ? t.ui.yuy2 : t.ui.rgb;
    std::vector<std::string> names;
    for (const DrawnFrame& f : drawn) names.push_back(NameFrame(f, yuy2));
    EXPECT_EQ(names, c.frames);
    EXPECT_EQ(t.p.out.pipeline.playback_count(), static_cast<int>(c.frames.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(ColourSpaces, FieldPairing, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Rgb24" : "Yuy2"; });

// Which pictures Forced FILM outputs, and how often, on material coded
// without repeat flags (every picture field code 2) and on material where
// every picture repeats a field (field code 3).
TEST(ForcedFilm, DropsAndDoublesPictures) {
  struct Case {
    int field_code;
    std::vector<int> outputs;  // picture numbers, in output order
  } cases[] = {
      // Full rate: picture 2 is dropped, then 7, 12, ...
      {2, {0, 1, 3, 4, 5, 6, 8, 9, 10, 11}},
      // Every picture repeats: picture 2 is output twice, then 7, 12, ...
      {3, {0, 1, 2, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_code);
    PipelineProgram t(64, 32);
    t.p.settings.Field_Operation = 1;
    for (int i = 0; i < 13; ++i) {
      if (c.field_code == 2 && i == 12) break;  // the full-rate table stops before picture 12
      Picture pic = t.Flat(TopLuma(i), BottomLuma(i));
      OutputFrame(t.p, pic.planes, PipelineProgram::Record(c.field_code >> 1, c.field_code & 1), i);
    }
    std::vector<std::string> want, got;
    for (int x : c.outputs) want.push_back("T" + std::to_string(x) + "B" + std::to_string(x));
    for (const DrawnFrame& f : t.ui.rgb) got.push_back(NameFrame(f, false));
    EXPECT_EQ(got, want);
  }
}

TEST(FrameOutput, FrameNumberZeroResetsTheFieldState) {
  PipelineProgram t(64, 32);
  // A bottom-field-first picture with a repeat leaves its bottom field waiting.
  Picture a = t.Flat(TopLuma(0), BottomLuma(0));
  OutputFrame(t.p, a.planes, PipelineProgram::Record(0, 1), 0);
  ASSERT_EQ(t.p.out.pipeline.bottom_field_ready(), 1);
  // A new run's first picture starts without it.
  Picture b = t.Flat(TopLuma(1), BottomLuma(1));
  t.ui.rgb.clear();
  OutputFrame(t.p, b.planes, PipelineProgram::Record(1, 0), 0);
  ASSERT_EQ(t.ui.rgb.size(), 1u);
  EXPECT_EQ(NameFrame(t.ui.rgb[0], false), "T1B1");
  EXPECT_EQ(t.p.out.pipeline.playback_count(), 1);
}

TEST(FrameOutput, FinishCodes) {
  PipelineProgram t(64, 32);
  ShowStatistics(t.ui);
  Picture pic = t.Flat(TopLuma(0), BottomLuma(0));
  OutputFrame(t.p, pic.planes, PipelineProgram::Record(1, 0), 0);
  // A video error is shown and cleared; the picture is still output.
  OutputFrame(t.p, pic.planes, PipelineProgram::Record(1, 0), 1, true);
  EXPECT_EQ(t.ui.Field(kFieldInfo), "V.E.!");
  EXPECT_EQ(t.p.run.finish_code.load(), 0);
  EXPECT_EQ(t.ui.rgb.size(), 2u);
  // The end of the range ends the run without another frame.
  CompleteRun(t.p, RunEnd::kEndOfRange);
  EXPECT_EQ(t.p.run.finish_code.load(), kFinishEndOfRange);
  EXPECT_EQ(t.ui.rgb.size(), 2u);
  EXPECT_EQ(t.ui.Field(kFieldRemaining), "FINISH");
}

TEST(FrameOutput, FieldOrderInInfo) {
  struct Case {
    int field_operation, top_field_first;
    const char* info;
  } cases[] = {{0, 1, "T"}, {0, 0, "B"}, {2, 1, "B"}, {2, 0, "T"}, {1, 1, ""}, {1, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field_operation) + "/" + std::to_string(c.top_field_first));
    PipelineProgram t(64, 32);
    ShowStatistics(t.ui);
    t.p.settings.Field_Operation = c.field_operation;
    Picture pic = t.Flat(TopLuma(0), BottomLuma(0));
    OutputFrame(t.p, pic.planes, PipelineProgram::Record(c.top_field_first, 0), 0);
    EXPECT_EQ(t.ui.Field(kFieldInfo), c.info);
  }
}

TEST(FrameOutput, TitleAndWindowFollowTheOutputSize) {
  struct Case {
    int32_t picture_size[6];
    int32_t resize_function;
    const char* title;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0, "KESTREL - [1 / 1] clip.m2v 720 x 480 [16X][32X]"},
      {{0, 0, 0, 0, 80, 0}, 1, "KESTREL - [1 / 1] clip.m2v 640 x 480 [32X][32X] [Soft Bicubic]"},
      {{8, 8, 0, 0, 0, 8}, 2, "KESTREL - [1 / 1] clip.m2v 720 x 456 [16X][8X] [Precise Bicubic]"},
      {{0, 0, 8, 8, 2, 6}, 0, "KESTREL - [1 / 1] clip.m2v 702 x 474 [2X][2X] [Bilinear]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PipelineProgram t(720, 480);
    t.p.files.files.push_back({"clip.m2v", -1, 0});
    std::copy(std::begin(c.picture_size), std::end(c.picture_size), t.p.settings.Picture_Size);
    t.p.settings.Resize_Function = c.resize_function;
    Picture pic = t.Flat(77, 77);
    OutputFrame(t.p, pic.planes, PipelineProgram::Record(1, 0), 0);
    EXPECT_EQ(t.ui.Caption(), c.title);
    ASSERT_EQ(t.ui.rgb.size(), 1u);
    EXPECT_EQ(t.ui.rgb[0].width, t.p.out.pipeline.output_width());
    EXPECT_EQ(t.ui.rgb[0].height, t.p.out.pipeline.output_height());
    // The client area is the picture plus the row of controls.
    const UiRect client = t.ui.ClientRect(kMainWindow);
    EXPECT_EQ(client.Width(), t.p.out.pipeline.output_width());
    EXPECT_EQ(client.Height(), t.p.out.pipeline.output_height() + 30);
    // A flat picture stays flat through any resampling (the taps add up to one).
    const std::vector<uint8_t>& bytes = t.ui.rgb[0].bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 77), static_cast<std::ptrdiff_t>(bytes.size()));
  }
}

// The converted frame against the conversion evaluated directly: chroma
// upsampling, luminance filter, clip and YUV to RGB or YUY2 packing.
TEST(FrameOutput, ConversionMatchesDirectEvaluation) {
  struct Case {
    const char* name;
    int chroma_format, store_flag, progressive_frame, yuvrgb_scale;
    int32_t luminance[2];
    int32_t clip[4];  // top, bottom, left, right
  } cases[] = {
      {"4:2:0 interlaced, RGB, PC scale, filtered", 1, 1, 0, 1, {150, -12}, {2, 4, 8, 16}},
      {"4:2:0 progressive, RGB, TV scale", 1, 1, 1, 0, {128, 0}, {0, 0, 0, 0}},
      {"4:2:0 interlaced, YUY2, filtered", 1, 2, 0, 1, {100, 30}, {4, 2, 16, 8}},
      {"4:2:0 progressive, YUY2", 1, 2, 1, 1, {128, 0}, {0, 2, 0, 8}},
      {"4:2:2, RGB", 2, 1, 0, 1, {128, 5}, {2, 2, 8, 8}},
      {"4:2:2, YUY2 packs the planes as they are", 2, 2, 0, 1, {128, 0}, {2, 0, 0, 8}},
      {"4:4:4, RGB", 3, 1, 0, 1, {128, 0}, {0, 2, 8, 0}},
      {"4:4:4, YUY2", 3, 2, 0, 1, {128, 0}, {0, 0, 8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineProgram t(96, 64, c.chroma_format);
    Settings& s = t.p.settings;
    s.Store_Flag = c.store_flag;
    s.YUVRGB_Scale = c.yuvrgb_scale;
    s.Luminance[0] = c.luminance[0];
    s.Luminance[1] = c.luminance[1];
    for (int i = 0; i < 4; ++i) s.Picture_Size[i] = c.clip[i];
    Picture pic = t.Random(1234 + c.chroma_format * 10 + c.store_flag);
    OutputFrame(t.p, pic.planes, PipelineProgram::Record(1, 0, c.progressive_frame), 0);
    const std::vector<DrawnFrame>& drawn = c.store_flag == 2 ? t.ui.yuy2 : t.ui.rgb;
    ASSERT_EQ(drawn.size(), 1u);
    testing::ReferenceInput in{96,
                               64,
                               c.chroma_format,
                               c.progressive_frame != 0,
                               c.yuvrgb_scale,
                               c.luminance[0],
                               c.luminance[1],
                               c.clip[0],
                               c.clip[1],
                               c.clip[2],
                               c.clip[3]};
    const std::vector<uint8_t> want = c.store_flag == 2 ? testing::ReferenceYuy2(in, pic.y, pic.cb, pic.cr)
                                                        : testing::ReferenceRgb24(in, pic.y, pic.cb, pic.cr);
    ASSERT_EQ(drawn[0].bytes.size(), want.size());
    size_t first = 0;
    while (first < want.size() && drawn[0].bytes[first] == want[first]) ++first;
    EXPECT_EQ(first, want.size()) << "first difference at byte " << first;
  }
}

TEST(FrameOutput, RedrawShowsTheLastReferencePictureWithNewSettings) {
  PipelineProgram t(64, 32);
  Picture pic = t.Flat(TopLuma(2), BottomLuma(2));
  const video::Picture last = t.p.video.LastReference();
  std::copy(pic.y.begin(), pic.y.end(), last.planes[0]);
  std::copy(pic.cb.begin(), pic.cb.end(), last.planes[1]);
  std::copy(pic.cr.begin(), pic.cr.end(), last.planes[2]);
  t.p.run.display_on.store(0);
  // Without a stream there is nothing to redraw.
  RedrawCurrentFrame(t.p);
  EXPECT_TRUE(t.ui.rgb.empty());
  t.p.run.decoder_ready.store(1);
  t.p.settings.Luminance[1] = 10;  // offset: every luma value 10 higher
  RedrawCurrentFrame(t.p);
  ASSERT_EQ(t.ui.rgb.size(), 1u);
  EXPECT_EQ(t.ui.rgb[0].bytes[0], BottomLuma(2) + 10);  // the first stored row is the bottom line
  EXPECT_EQ(t.p.run.display_on.load(), 1);
}

}  // namespace
}  // namespace kestrel
