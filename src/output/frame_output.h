#pragma once

// Frame output: every decoded picture that is shown or saved passes through
// a FramePipeline once, in display order. It pairs fields into output frames
// (with the field operation), converts them to RGB24 or YUY2 with the
// luminance filter, clips and resizes them, and hands every finished frame to
// the sinks its caller passes in (display, AVI, checksums). It knows nothing
// of the run that feeds it: its options come in with the first picture.

#include <cstdint>
#include <span>

#include "output/clip_geometry.h"
#include "output/colour_convert.h"
#include "output/resize.h"
#include "video/headers.h"
#include "video/picture.h"

namespace kestrel {

// The `Field_Operation` setting.
enum class FieldOperation : int32_t { kNone = 0, kForcedFilm = 1, kSwapFieldOrder = 2 };
// Codes other than 1 and 2 act as no operation.
FieldOperation FieldOperationFromCode(int32_t code);
// The `Store_Flag` setting: 2 YUY2, anything else RGB24.
OutputColourSpace ColourSpaceFromStoreFlag(int32_t store_flag);

struct FilmCounters {
  int32_t film = 0;
  int32_t ntsc = 0;
};

// The film cadence detector: decides per picture under Forced FILM whether
// it is dropped, output once or twice, and counts film and video cadence
// for the statistics.
class FilmDetector {
 public:
  // Returns 0 (drop), 1 (output once) or 2 (output twice). Frame number 0
  // starts a new run.
  int Step(int frame_number, int field_code);
  FilmCounters counters() const { return {film_count_, ntsc_count_}; }

 private:
  int32_t previous_field_code_ = 0;
  int32_t rff_count_ = 0;
  int32_t plain_count_ = 0;
  int32_t locked_ = 0;
  int32_t film_count_ = 0;
  int32_t ntsc_count_ = 0;
};

// What the pipeline does with the pictures of one run; fixed at its first picture.
struct FrameOptions {
  FieldOperation field_operation = FieldOperation::kNone;
  OutputColourSpace colour_space = OutputColourSpace::kRgb24;
  int32_t luminance_gain = 128;  // the `Luminance` pair as the filter takes it
  int32_t luminance_offset = 0;
  int32_t yuvrgb_scale = 0;      // `YUVRGB_Scale`
  int32_t picture_size[6] = {};  // `Picture_Size`: clip and output size
  int32_t resize_function = 0;   // `Resize_Function`
  // A range run under swapped field order: the field that waits for the
  // first picture's other one is black.
  bool black_leading_field = false;
};

// The decoder's pictures: coded size and chroma_format.
struct PictureFormat {
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  int32_t chroma_format = kChroma420;
};

// Receives the frames of a pipeline. A false return stops the picture's
// output at once; the caller ends the run.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Before each output of a picture (once per repetition), with its frame number.
  virtual bool BeginOutput(int frame_number) {
    (void)frame_number;
    return true;
  }
  // One frame of output_width x output_height in the run's colour space
  // (RGB24 rows bottom-up, YUY2 rows top-down).
  virtual bool Frame(const uint8_t* frame) = 0;
};

class FramePipeline {
 public:
  // Work buffers for pictures of `format`; nothing larger is converted.
  void Allocate(const PictureFormat& format);
  void Release();
  // Drops the resampler passes, so the next first picture builds them anew.
  void ReleaseResizer() { resizer_.Release(); }
  bool allocated() const { return rgb_frame_ != nullptr; }

  // The first picture of a run (of `format`, with top_field_first): fixes
  // the geometry and the conversion.
  void Start(const FrameOptions& options, const PictureFormat& format, int top_field_first);

  // The field operation and the film detector: how many times the picture
  // is output (0, 1 or 2). Called for every picture in display order.
  int Times(int frame_number, int field_code);
  // The film detector alone, for runs that index rather than convert.
  int FilmStep(int frame_number, int field_code) { return film_.Step(frame_number, field_code); }
  FilmCounters film_counters() const { return film_.counters(); }

  // Converts the picture `times` times and hands every completed frame to
  // the sinks in order. Pictures of another format than the buffers' are
  // not converted. Returns false when a sink failed.
  bool Output(uint8_t* const planes[3], const PictureRecord& record, const PictureFormat& format, int frame_number,
              int times, std::span<FrameSink* const> sinks);
  // The picture's planes as a YUY2 frame of it carries them (chroma 4:2:2,
  // the luminance filter applied) at the clipped size, written to y (width
  // x height), cb and cr (width / 2 x height): for a caller that takes
  // planes rather than frames. A 4:2:0 picture neither clipped nor filtered
  // has its chroma made there directly.
  void PicturePlanes422To(uint8_t* const planes[3], const PictureRecord& record, uint8_t* y, uint8_t* cb, uint8_t* cr);
  // Counts frames emitted by someone else (a caller that takes the decoded
  // pictures instead of frames).
  void CountFrames(int n) { playback_count_ += n; }

  const FrameOptions& options() const { return options_; }
  const PictureGeometry& geometry() const { return geometry_; }
  int32_t output_width() const { return geometry_.output_width; }
  int32_t output_height() const { return geometry_.output_height; }
  OutputColourSpace colour_space() const { return options_.colour_space; }
  int32_t buffer_width() const { return format_.coded_width; }
  int32_t buffer_height() const { return format_.coded_height; }
  // Frames emitted since the run's first picture.
  int32_t playback_count() const { return playback_count_; }
  // The last frame emitted (resized or not); null before the first.
  const uint8_t* current_frame() const { return current_frame_; }
  // The unresized RGB24 frame buffer (clipped size, rows bottom-up).
  const uint8_t* rgb_frame() const { return rgb_frame_.get(); }
  bool top_field_ready() const { return top_field_ready_; }
  bool bottom_field_ready() const { return bottom_field_ready_; }

 private:
  struct Prepared;
  Prepared Prepare(uint8_t* const planes[3], const PictureRecord& record);
  void ConvertField(const Prepared& pic, Field field);
  bool EmitFrame(std::span<FrameSink* const> sinks);
  bool OutputOnce(const Prepared& pic, const PictureRecord& record, int frame_number,
                  std::span<FrameSink* const> sinks);

  FrameOptions options_;
  bool luminance_active_ = false;
  PictureFormat format_{0, 0, 0};  // of the buffers
  PictureGeometry geometry_;
  bool top_field_ready_ = false;
  bool bottom_field_ready_ = false;
  int32_t playback_count_ = 0;
  FilmDetector film_;
  AlignedBytes cb422_, cr422_, cb444_, cr444_, filtered_luma_, rgb_frame_, yuy2_frame_, resized_frame_;
  FrameResizer resizer_;
  const uint8_t* current_frame_ = nullptr;
};

}  // namespace kestrel
