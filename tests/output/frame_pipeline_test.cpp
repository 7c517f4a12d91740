// The frame pipeline on its own, without a program or a run: the frames it
// hands its sinks, and a failing sink.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output/frame_output.h"
#include "output/frame_output_support.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

using testing::Picture;
using testing::PipelineProgram;

class CollectingSink : public FrameSink {
 public:
  CollectingSink(size_t frame_bytes, int fail_at = -1) : frame_bytes_(frame_bytes), fail_at_(fail_at) {}
  bool BeginOutput(int frame_number) override {
    begun.push_back(frame_number);
    return true;
  }
  bool Frame(const uint8_t* frame) override {
    if (static_cast<int>(frames.size()) == fail_at_) return false;
    frames.emplace_back(frame, frame + frame_bytes_);
    return true;
  }
  std::vector<int> begun;
  std::vector<std::vector<uint8_t>> frames;

 private:
  size_t frame_bytes_;
  int fail_at_;
};

// The same pictures through the pipeline alone and through a run's frame
// output (drawn in the window) give the same frames, for both colour spaces,
// with clipping, resizing, the luminance filter and a field operation.
TEST(FramePipeline, AloneGivesTheFramesOfARun) {
  struct Case {
    const char* name;
    int store_flag, field_operation, resize_function;
    int32_t luminance[2];
    int32_t picture_size[6];
  } cases[] = {
      {"rgb, pulldown kept", 1, 0, 0, {128, 0}, {0, 0, 0, 0, 0, 0}},
      {"yuy2, swapped fields, clipped", 2, 2, 1, {128, 0}, {4, 2, 8, 8, 0, 0}},
      {"rgb, luminance, resized", 1, 0, 2, {190, 12}, {0, 0, 0, 0, 48, 24}},
      {"yuy2, forced film", 2, 1, 0, {100, -20}, {0, 0, 0, 0, 0, 0}},
  };
  const int field_codes[] = {3, 0, 1, 2, 2, 3, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineProgram t(64, 32);
    Settings& s = t.p.settings;
    s.Store_Flag = c.store_flag;
    s.Field_Operation = c.field_operation;
    s.Resize_Function = c.resize_function;
    s.Luminance[0] = c.luminance[0];
    s.Luminance[1] = c.luminance[1];
    std::memcpy(s.Picture_Size, c.picture_size, sizeof s.Picture_Size);

    FramePipeline pipeline;
    const PictureFormat format{64, 32, 1};
    pipeline.Allocate(format);
    const int bytes_per_pixel = c.store_flag == 2 ? 2 : 3;
    CollectingSink* sink = nullptr;
    std::unique_ptr<CollectingSink> owned;
    for (int i = 0; i < 8; ++i) {
      Picture pic = t.Random(100 + i);
      const PictureRecord record = PipelineProgram::Record(field_codes[i] >> 1, field_codes[i] & 1, i % 2);
      OutputFrame(t.p, pic.planes, record, i);
      if (i == 0) {
        pipeline.Start(FrameOptionsFromSettings(s, true), format, record.field_code >> 1);
        owned = std::make_unique<CollectingSink>(size_t(pipeline.output_width()) * pipeline.output_height() *
                                                 bytes_per_pixel);
        sink = owned.get();
      }
      FrameSink* const sinks[1] = {sink};
      const int times = pipeline.Times(i, record.field_code);
      ASSERT_TRUE(pipeline.Output(pic.planes, record, format, i, times, sinks));
    }
    const auto& drawn = c.store_flag == 2 ? t.ui.yuy2 : t.ui.rgb;
    ASSERT_EQ(sink->frames.size(), drawn.size());
    ASSERT_GT(drawn.size(), 0u);
    for (size_t k = 0; k < drawn.size(); ++k) EXPECT_EQ(sink->frames[k], drawn[k].bytes) << "frame " << k;
    EXPECT_EQ(pipeline.playback_count(), static_cast<int>(drawn.size()));
  }
}

// A sink that fails stops the picture's output there: the sinks after it do
// not get that frame, and the caller learns of it.
TEST(FramePipeline, FailingSinkStopsTheOutput) {
  PipelineProgram t(32, 16);
  FramePipeline pipeline;
  const PictureFormat format{32, 16, 1};
  pipeline.Allocate(format);
  FrameOptions options;
  pipeline.Start(options, format, 1);
  const size_t bytes = size_t(pipeline.output_width()) * pipeline.output_height() * 3;
  CollectingSink failing(bytes, 1), after(bytes);
  FrameSink* const sinks[2] = {&failing, &after};
  Picture pic = t.Random(7);
  // Field code 3 gives one frame and keeps the top field for the next
  // picture, whose bottom field completes the second frame: that one fails.
  const PictureRecord first = PipelineProgram::Record(1, 1), second = PipelineProgram::Record(0, 0);
  EXPECT_TRUE(pipeline.Output(pic.planes, first, format, 0, pipeline.Times(0, first.field_code), sinks));
  EXPECT_FALSE(pipeline.Output(pic.planes, second, format, 1, pipeline.Times(1, second.field_code), sinks));
  EXPECT_EQ(failing.frames.size(), 1u);
  EXPECT_EQ(after.frames.size(), 1u);
  EXPECT_EQ(failing.begun, (std::vector<int>{0, 1}));
  EXPECT_EQ(pipeline.playback_count(), 1);
}

// Pictures of another size than the buffers' are passed over.
TEST(FramePipeline, PicturesOfAnotherSizeAreNotConverted) {
  PipelineProgram t(32, 16);
  FramePipeline pipeline;
  pipeline.Allocate({32, 16, 1});
  pipeline.Start(FrameOptions{}, {32, 16, 1}, 1);
  CollectingSink sink(32 * 16 * 3);
  FrameSink* const sinks[1] = {&sink};
  Picture pic = t.Random(3);
  EXPECT_TRUE(pipeline.Output(pic.planes, PipelineProgram::Record(1, 0), {48, 16, 1}, 0, 1, sinks));
  EXPECT_TRUE(sink.frames.empty());
  EXPECT_TRUE(pipeline.Output(pic.planes, PipelineProgram::Record(1, 0), {32, 16, 1}, 0, 1, sinks));
  EXPECT_EQ(sink.frames.size(), 1u);
}

}  // namespace
}  // namespace kestrel
