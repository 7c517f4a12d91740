/*
 * Turns decoded pictures into finished output frames and hands them to the sinks. Start fixes the
 * geometry, the luminance filter state and the resizer; it belongs after Allocate, which releases
 * the resizer. For each picture Times gives a repeat count, and Output prepares the planes once
 * and writes the two fields into a shared frame buffer. Two ready flags decide when that buffer
 * goes out, and they outlive the picture, so a field left waiting is paired with one from the next
 * picture.
 */
#include "output/frame_output.h"

#include <cstring>

#include "output/colour_convert.h"
#include "output/luma_filter.h"

namespace kestrel {

FieldOperation FieldOperationFromCode(int32_t code) {
  switch (code) {
    case 1: return FieldOperation::kForcedFilm;
    case 2: return FieldOperation::kSwapFieldOrder;
    default: return FieldOperation::kNone;
  }
}

OutputColourSpace ColourSpaceFromStoreFlag(int32_t store_flag) {
  return store_flag == 2 ? OutputColourSpace::kYuy2 : OutputColourSpace::kRgb24;
}

// Returns how often a picture is to be shown under forced film: 0 drops it, 2 repeats it, 1 is
// normal. Bit 0 of field_code marks a repeated first field, and a balanced mix of marked and plain
// pictures keeps returning 1.
int FilmDetector::Step(int frame_number, int field_code) {
  if (frame_number == 0) {
    // Frame 0 starts a new count and has no predecessor to compare with, but it is still counted
    // as repeated or plain below.
    rff_count_ = plain_count_ = locked_ = film_count_ = ntsc_count_ = 0;
  } else if (field_code == (previous_field_code_ + 1) % 4) {
    // The code advances by one modulo 4 in a film sequence, so 3 followed by 0 counts as film.
    ++film_count_;
  } else {
    ++ntsc_count_;
  }
  previous_field_code_ = field_code;
  if (field_code & 1)
    ++rff_count_;
  else
    ++plain_count_;
  // The first correction comes after a surplus of 3 and later ones after 5. In a run of plain
  // pictures the third is dropped, and from then on every fifth.
  const int threshold = locked_ ? 5 : 3;
  // The difference moves by one per picture and the counts restart whenever the threshold changes,
  // so testing for equality cannot step over it.
  if (plain_count_ - rff_count_ == threshold) {
    plain_count_ = rff_count_ = 0;
    locked_ = 1;
    return 0;
  }
  if (rff_count_ - plain_count_ == threshold) {
    plain_count_ = rff_count_ = 0;
    locked_ = 1;
    return 2;
  }
  return 1;
}

void FramePipeline::Allocate(const PictureFormat& format) {
  // Widened before multiplying, so the buffer sizes are not computed in 32-bit integers.
  const size_t w = static_cast<size_t>(format.coded_width), h = static_cast<size_t>(format.coded_height);
  format_ = format;
  cb422_ = AllocateAligned(w / 2 * h);
  cr422_ = AllocateAligned(w / 2 * h);
  cb444_ = AllocateAligned(w * h);
  cr444_ = AllocateAligned(w * h);
  filtered_luma_ = AllocateAligned(w * h);
  rgb_frame_ = AllocateAligned(w * h * 3);
  yuy2_frame_ = AllocateAligned(w * h * 2);
  resized_frame_ = AllocateAligned(w * h * 3);
  // The last emitted frame may lie in a buffer that has just been replaced, so the pointer must
  // not survive.
  current_frame_ = nullptr;
  resizer_.Release();
}

void FramePipeline::Release() {
  for (AlignedBytes* b :
       {&cb422_, &cr422_, &cb444_, &cr444_, &filtered_luma_, &rgb_frame_, &yuy2_frame_, &resized_frame_})
    b->reset();
  // A zero size makes the next Start take its dimensions from the format passed to it.
  format_ = PictureFormat{0, 0, 0};
  current_frame_ = nullptr;
  resizer_.Release();
}

void FramePipeline::Start(const FrameOptions& options, const PictureFormat& format, int top_field_first) {
  options_ = options;
  luminance_active_ = LuminanceFilterActive(options.luminance_gain, options.luminance_offset);
  top_field_ready_ = bottom_field_ready_ = false;
  playback_count_ = 0;
  // The buffers hold the coded size they were made for; nothing larger.
  const int32_t w = format_.coded_width ? format_.coded_width : format.coded_width;
  const int32_t h = format_.coded_height ? format_.coded_height : format.coded_height;
  geometry_ = ComputePictureGeometry(w, h, options_.picture_size);
  resizer_.Build(options_.colour_space, geometry_.clipped_width, geometry_.clipped_height, geometry_.output_width,
                 geometry_.output_height, options_.resize_function);
  // The field shown second is marked ready while the buffer is black. With top field first, the
  // first picture's top field then completes a frame with black bottom rows, and its bottom field
  // waits for the next picture.
  if (options_.black_leading_field) {
    if (top_field_first)
      bottom_field_ready_ = true;
    else
      top_field_ready_ = true;
    if (rgb_frame_) std::memset(rgb_frame_.get(), 0, size_t(w) * h * 3);
    // Black in YUY2 is Y = 0 with chroma at its neutral 128; clearing the bytes to zero would give
    // a coloured frame.
    if (uint8_t* yuy2 = yuy2_frame_.get())
      for (size_t i = 0; i < size_t(w) * h; ++i) yuy2[2 * i] = 0, yuy2[2 * i + 1] = 128;
  }
}

int FramePipeline::Times(int frame_number, int field_code) {
  // Step runs whatever the field operation is, so the film and video counts cover each picture
  // passed in. Only forced film uses its answer.
  const int times = film_.Step(frame_number, field_code);
  return options_.field_operation == FieldOperation::kForcedFilm ? times : 1;
}

// ---- The planes of one picture, ready for the field conversions ------------

struct FramePipeline::Prepared {
  // These pointers lead into the caller's planes or the pipeline's own buffers, so they hold only
  // until the next Prepare or until the caller reuses its planes.
  const uint8_t* y = nullptr;   // at the clipped area's top-left sample
  const uint8_t* cb = nullptr;  // 4:4:4 (RGB) or 4:2:2 (YUY2), at the clipped area
  const uint8_t* cr = nullptr;
  ptrdiff_t y_stride = 0, c_stride = 0;
};

// Chroma to 4:2:2 (and 4:4:4 for RGB) and the luminance filter, for the
// whole picture; the fields are converted from the result.
FramePipeline::Prepared FramePipeline::Prepare(uint8_t* const planes[3], const PictureRecord& record) {
  const PictureGeometry& g = geometry_;
  const int32_t w = g.coded_width, h = g.coded_height;
  const ptrdiff_t cw = w / 2;
  const bool rgb = options_.colour_space != OutputColourSpace::kYuy2;
  const int32_t chroma_format = format_.chroma_format;

  // 4:2:2 chroma is used where it lies, without a copy; the branches below redirect these pointers
  // when a converted plane is needed.
  const uint8_t* c422[2] = {planes[1], planes[2]};
  uint8_t* up422[2] = {cb422_.get(), cr422_.get()};
  // The whole coded plane is upsampled, not just the clipped rows, so rows at the clip edge still
  // blend with their real neighbours.
  if (chroma_format == kChroma420) {
    for (int i = 0; i < 2; ++i)
      UpsampleChroma420To422(record.progressive_frame != 0, planes[1 + i], cw, up422[i], cw, static_cast<int32_t>(cw),
                             h / 2);
    c422[0] = up422[0];
    c422[1] = up422[1];
  } else if (chroma_format == kChroma444 && !rgb) {
    // 4:4:4 planes: every other sample is the 4:2:2 one.
    for (int i = 0; i < 2; ++i) {
      const uint8_t* src = planes[1 + i];
      uint8_t* dst = up422[i];
      for (int32_t r = 0; r < h; ++r)
        for (ptrdiff_t x = 0; x < cw; ++x) dst[r * cw + x] = src[r * ptrdiff_t{w} + 2 * x];
    }
    c422[0] = up422[0];
    c422[1] = up422[1];
  }

  Prepared out;
  const uint8_t* y = planes[0];
  if (luminance_active_) {
    // Only the clipped rows are filtered, but they go to the same position in filtered_luma_, so
    // luma_offset fits either plane.
    const ptrdiff_t row = ptrdiff_t{g.top} * w;
    ApplyLuminance(planes[0] + row, w, filtered_luma_.get() + row, w, w, g.clipped_height, options_.luminance_gain,
                   options_.luminance_offset);
    y = filtered_luma_.get();
  }
  out.y = y + g.luma_offset;
  out.y_stride = w;
  if (rgb) {
    if (chroma_format == kChroma444) {
      out.cb = planes[1] + g.luma_offset;
      out.cr = planes[2] + g.luma_offset;
    } else {
      // Widening runs over the full coded chroma width and the left offset is applied afterwards,
      // so the eight doubled samples sit at the end of the coded row rather than of the clipped
      // one.
      uint8_t* up444[2] = {cb444_.get(), cr444_.get()};
      for (int i = 0; i < 2; ++i)
        UpsampleChroma422To444(c422[i] + g.top * cw, cw, up444[i] + ptrdiff_t{g.top} * w, w, static_cast<int32_t>(cw),
                               g.clipped_height);
      out.cb = up444[0] + g.luma_offset;
      out.cr = up444[1] + g.luma_offset;
    }
    out.c_stride = w;
  } else {
    out.cb = c422[0] + g.chroma422_offset;
    out.cr = c422[1] + g.chroma422_offset;
    out.c_stride = cw;
  }
  return out;
}

void FramePipeline::PicturePlanes422To(uint8_t* const planes[3], const PictureRecord& record, uint8_t* y, uint8_t* cb,
                                       uint8_t* cr) {
  const PictureGeometry& g = geometry_;
  const int32_t w = g.clipped_width, h = g.clipped_height, cw = w / 2;
  // With no clipping or filtering to do, 4:2:0 chroma is upsampled straight into the caller's
  // buffers, without a pass through the internal planes.
  if (format_.chroma_format == kChroma420 && !luminance_active_ && w == g.coded_width && h == g.coded_height) {
    std::memcpy(y, planes[0], static_cast<size_t>(w) * h);
    UpsampleChroma420To422(record.progressive_frame != 0, planes[1], cw, cb, cw, cw, h / 2);
    UpsampleChroma420To422(record.progressive_frame != 0, planes[2], cw, cr, cw, cw, h / 2);
    return;
  }
  const Prepared pic = Prepare(planes, record);
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(y + static_cast<size_t>(r) * w, pic.y + r * pic.y_stride, static_cast<size_t>(w));
    std::memcpy(cb + static_cast<size_t>(r) * cw, pic.cb + r * pic.c_stride, static_cast<size_t>(cw));
    std::memcpy(cr + static_cast<size_t>(r) * cw, pic.cr + r * pic.c_stride, static_cast<size_t>(cw));
  }
}

void FramePipeline::ConvertField(const Prepared& pic, Field field) {
  // Frame rows are packed at the clipped width: 720 pixels take 2160 bytes as RGB and 1440 as
  // YUY2. Only the given field's rows are written, so the other field's rows keep what they held.
  const int32_t wc = geometry_.clipped_width, hc = geometry_.clipped_height;
  if (options_.colour_space != OutputColourSpace::kYuy2)
    ConvertFieldToRgb24(field, pic.y, pic.y_stride, pic.cb, pic.cr, pic.c_stride, wc, hc,
                        YuvRgbCoefficientsForScale(options_.yuvrgb_scale), rgb_frame_.get(), ptrdiff_t{wc} * 3);
  else
    PackFieldToYuy2(field, pic.y, pic.y_stride, pic.cb, pic.cr, pic.c_stride, wc, hc, yuy2_frame_.get(),
                    ptrdiff_t{wc} * 2);
}

// ---- Emitting frames ----------------------------------------------------------

bool FramePipeline::EmitFrame(std::span<FrameSink* const> sinks) {
  // True also means that nothing was due yet; false is returned only when a sink refuses the
  // frame.
  if (!top_field_ready_ || !bottom_field_ready_) return true;
  const uint8_t* source = options_.colour_space != OutputColourSpace::kYuy2 ? rgb_frame_.get() : yuy2_frame_.get();
  const uint8_t* frame = resizer_.Resize(source, resized_frame_.get());
  current_frame_ = frame;
  // Null sinks are skipped. A refusal stops at once, before later sinks are called, and leaves the
  // ready flags and playback_count_ as they were.
  for (FrameSink* sink : sinks)
    if (sink && !sink->Frame(frame)) return false;
  top_field_ready_ = bottom_field_ready_ = false;
  ++playback_count_;
  return true;
}

// One output of a picture: both fields into the frame buffer, emitting a
// frame whenever both fields of one are present.
bool FramePipeline::OutputOnce(const Prepared& pic, const PictureRecord& record, int frame_number,
                               std::span<FrameSink* const> sinks) {
  for (FrameSink* sink : sinks)
    if (sink && !sink->BeginOutput(frame_number)) return false;
  // The field that is missing goes first. If top is waiting, bottom completes that frame and the
  // new top then waits; if neither is waiting, bottom and top of this picture make one frame.
  const Field first = bottom_field_ready_ ? Field::kTop : Field::kBottom;
  const Field second = first == Field::kTop ? Field::kBottom : Field::kTop;
  ConvertField(pic, first);
  (first == Field::kTop ? top_field_ready_ : bottom_field_ready_) = true;
  // A completed frame has to leave before the second field is converted, because that overwrites
  // the waiting field's rows in the same buffer.
  if (!EmitFrame(sinks)) return false;
  ConvertField(pic, second);
  (second == Field::kTop ? top_field_ready_ : bottom_field_ready_) = true;
  if (!EmitFrame(sinks)) return false;
  // Bit 1 of the code is top field first and bit 0 is repeat first field, so code 3 means both.
  const int top_field_first = record.field_code >> 1, repeat_first_field = record.field_code & 1;
  // Starting with no field waiting, codes 3, 0, 1, 2 emit 1, 1, 2 and 1 frames, five from four
  // pictures. Forced film skips this because its repeats come from Times.
  if (options_.field_operation != FieldOperation::kForcedFilm && repeat_first_field) {
    // The first field is still in the buffer: it is shown again.
    if (top_field_first)
      top_field_ready_ = true;
    else
      bottom_field_ready_ = true;
    if (!EmitFrame(sinks)) return false;
  }
  return true;
}

bool FramePipeline::Output(uint8_t* const planes[3], const PictureRecord& record, const PictureFormat& format,
                           int frame_number, int times, std::span<FrameSink* const> sinks) {
  // A dropped picture, a missing buffer or a size other than the one Start was set up for is
  // passed over and reported as success.
  if (times <= 0 || !rgb_frame_ || geometry_.coded_width != format.coded_width ||
      geometry_.coded_height != format.coded_height)
    return true;
  // Prepared once and reused for each repeat, since the planes do not change between them.
  const Prepared pic = Prepare(planes, record);
  for (int i = 0; i < times; ++i)
    if (!OutputOnce(pic, record, frame_number, sinks)) return false;
  return true;
}

}  // namespace kestrel
