#pragma once

// Frame output of the program's runs: the pipeline with the display (frames
// handed to the run's observer) and the AVI writer as its sinks, and the
// counters the statistics follow.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/avi_writer.h"
#include "output/frame_output.h"
#include "run/settings.h"
#include "video/headers.h"

namespace kestrel {

struct Program;

// Receives every picture frame output hands on, with the frame number and
// how many times the field operation outputs it (0, 1 or 2). While one is
// set the pictures go to it instead of being converted.
using PictureTap = std::function<void(Program&, uint8_t* const planes[3], const PictureRecord&, int frame, int times)>;

struct OutputState {
  FramePipeline pipeline;
  AviOutput avi;
  PictureTap sink;

  int32_t stats_last_playback = 0;
  uint32_t stats_last_ms = 0;
  int32_t stats_last_ntsc = 0;
  // Threaded Save AVI: the last frame written came of progressive pictures
  // (1), of interlaced ones (0), or is not known (-1).
  int8_t written_progressive = -1;
  // Threaded Save AVI: the range's video bytes a frame (its indexing run
  // read them all), for the video bit-rate bar; 0 when not known.
  int64_t written_video_bytes_per_frame = 0;
  int32_t aspect_choice = 4;  // Clip & Resize aspect choice; 4 = pending automatic sizing

  // The decoded picture last handed on while the display was on, so that a
  // redraw shows that picture and not another (the buffers keep their size
  // from one picture to the next).
  std::vector<uint8_t> shown_planes[3];
  PictureRecord shown_record;
  bool has_shown = false;
};

// The frame output options of the settings for a run (a range run or not).
FrameOptions FrameOptionsFromSettings(const Settings& s, bool range_run);

// Every decoded picture of a run, in display order; `damaged`: a picture
// decoded since the last one shown had errors. False when the AVI output
// failed (or its compressor choice was cancelled): the run must end.
bool OutputFrame(Program& p, uint8_t* const* planes, const PictureRecord& record, int frame_number,
                 bool damaged = false);
// The end of a run that wrote AVI: closes its file and releases the compressor.
void EndAviOutput(Program& p);

// Redraws the picture last shown (before any, the last decoded reference)
// with the current settings, when no run is alive (window thread). Only the
// window's picture and size follow: the statistics of the last run stay.
void RedrawCurrentFrame(Program& p);

// The film detector for runs that index instead of converting.
int FilmDetectorStep(Program& p, int frame_number, int field_code);
FilmCounters FilmDetectorCounters(const Program& p);

// Work buffers of frame output, sized by the decoder set-up, which the
// observer hears of (StreamOpened).
void SetupOutputBuffers(Program& p);
void ReleaseOutputBuffers(Program& p);

// Drops the resampler passes, so that the next first picture builds them anew.
void ReleaseFrameResizer(Program& p);

// The output frame of the current colour space as the window shows it
// (the resized frame when one was made); null before the first frame.
const uint8_t* CurrentOutputFrame(const Program& p);

}  // namespace kestrel
