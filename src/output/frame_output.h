#pragma once

// Frame output: every decoded picture a run shows or saves passes through
// OutputFrame once, in display order. It pairs fields into output frames
// (with the field operation of the settings), converts them to RGB24 or
// YUY2, resizes, displays and writes them to AVI.

#include <cstdint>
#include <functional>
#include <string>

#include "output/avi_writer.h"
#include "output/clip_geometry.h"
#include "output/resize.h"
#include "video/headers.h"
#include "video/picture.h"

namespace kestrel {

struct Program;

struct FilmDetectorState {
  int32_t previous_field_code = 0;
  int32_t rff_count = 0;
  int32_t plain_count = 0;
  int32_t locked = 0;
  int32_t film_count = 0;
  int32_t ntsc_count = 0;
};

struct FilmCounters {
  int32_t film = 0;
  int32_t ntsc = 0;
};

// Receives every picture frame output hands on, with the frame number and
// how many times the field operation outputs it (0, 1 or 2). While a sink is
// set the pictures go to it instead of being converted.
using FrameSink = std::function<void(Program&, uint8_t* const planes[3], const PictureRecord&, int frame, int times)>;

// The device-independent bitmap header of an output frame (40 bytes on disk).
struct BitmapHeader {
  int32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;  // positive: rows bottom-up
  int16_t planes = 1;
  int16_t bit_count = 0;
  uint32_t compression = 0;  // 0 uncompressed RGB, or a four-character code
  uint32_t image_size = 0;
};

inline constexpr uint32_t kFourccYuy2 = 0x32595559;  // "YUY2"

struct OutputState {
  int64_t video_bytes = 0;  // video bytes read since the last statistics update
  int32_t playback_count = 0;  // frames emitted in this run
  int32_t stats_last_playback = 0;
  uint32_t stats_last_ms = 0;
  int32_t stats_last_ntsc = 0;
  int32_t aspect_choice = 4;  // Clip & Resize aspect choice; 4 = pending automatic sizing

  // Fixed at the first picture of a run.
  PictureGeometry geometry;
  int32_t clipped_width = 0, clipped_height = 0;
  int32_t output_width = 0, output_height = 0;
  int32_t colour_space = 1;  // `Store_Flag`: 1 RGB24, 2 YUY2
  int32_t luminance_gain = 128, luminance_offset = 0;
  BitmapHeader rgb_header, yuy2_header;

  int32_t top_field_ready = 0;
  int32_t bottom_field_ready = 0;
  FilmDetectorState film;
  FrameSink sink;

  // Work buffers, coded-size capacity, made by the decoder set-up.
  int32_t buffer_width = 0, buffer_height = 0;
  AlignedBytes cb422, cr422, cb444, cr444, filtered_luma, rgb_frame, yuy2_frame, resized_frame;
  FrameResizer resizer;
  const uint8_t* current_frame = nullptr;  // the last emitted frame (resized or not)

  bool overlay_available = false;

  AviOutput avi;
};

// The single entry of frame output. planes may be null when finish_code is 50
// or more (the call then ends the run and does not return).
void OutputFrame(Program& p, uint8_t* const* planes, const PictureRecord& record, int frame_number);

// Redraws the last decoded reference picture with the current settings, when
// no run is alive (window thread).
void RedrawCurrentFrame(Program& p);

// Returns 0 (drop), 1 (output once) or 2 (output twice).
int FilmDetectorStep(Program& p, int frame_number, int field_code);
FilmCounters FilmDetectorCounters(const Program& p);

// Work buffers of frame output, sized by the decoder set-up; the set-up also
// makes the YUY2 overlay the first time.
void SetupOutputBuffers(Program& p);
void ReleaseOutputBuffers(Program& p);

// Drops the resampler passes, so that the next first picture builds them anew.
void ReleaseFrameResizer(Program& p);

// The main window title for the first picture of a run.
std::string FrameTitle(const Program& p);

// The output frame of the current colour space as the window shows it
// (the resized frame when one was made); null before the first frame.
const uint8_t* CurrentOutputFrame(const Program& p);

// Display: the window around the picture, the overlay position, drawing.
void FitWindowToPicture(Program& p, int32_t width, int32_t height);
void PlaceOverlay(Program& p);
void ShowFrameGdi(Program& p, const uint8_t* frame);
void ShowFrameOverlay(Program& p, const uint8_t* frame);

}  // namespace kestrel
