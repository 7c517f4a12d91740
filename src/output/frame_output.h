#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "video/headers.h"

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
// how many times the field operation outputs it (0, 1 or 2).
using FrameSink = std::function<void(Program&, uint8_t* const planes[3], const PictureRecord&, int frame, int times)>;

struct OutputState {
  int64_t video_bytes = 0;  // video bytes read since the last statistics update
  int32_t playback_count = 0;
  int32_t stats_last_ntsc = 0;
  int32_t aspect_choice = 4;  // Clip & Resize aspect choice; 4 = pending automatic sizing
  int32_t clipped_width = 0, clipped_height = 0;
  int32_t output_width = 0, output_height = 0;
  FilmDetectorState film;
  FrameSink sink;
};

// The single entry of frame output. planes may be null when finish_code is 50
// or more (the call then ends the run and does not return).
void OutputFrame(Program& p, uint8_t* const* planes, const PictureRecord& record, int frame_number);

// Returns 0 (drop), 1 (output once) or 2 (output twice).
int FilmDetectorStep(Program& p, int frame_number, int field_code);
FilmCounters FilmDetectorCounters(const Program& p);

// Work buffers of frame output, sized by the decoder set-up.
void SetupOutputBuffers(Program& p);
void ReleaseOutputBuffers(Program& p);

// The main window title for the first picture of a run.
std::string FrameTitle(const Program& p);

}  // namespace kestrel
