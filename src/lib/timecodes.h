#pragma once

// The times of served frames, and the timecode file in format v2 that
// mkvmerge's --timestamps reads: a header line, then the start of each frame
// in milliseconds, one a line, the first frame at 0.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/frame_source.h"
#include "lib/serve_project.h"

namespace kestrel {

// Where each frame starts, in ticks: `rate_num / rate_den` ticks a second.
struct FrameClock {
  int64_t rate_num = 1, rate_den = 1;
  std::vector<int64_t> starts;  // one per frame, then the end of the last

  // `frames` frames of 1 tick each at the rate fps_num / fps_den.
  static FrameClock Constant(int32_t fps_num, int32_t fps_den, int64_t frames);
};

// The served frames' clock: frame n at n frames of the output rate; with one
// frame per picture, each lasts the fields its picture is shown for (three
// with repeat_first_field; in a progressive sequence, the frames it is
// repeated for), ticks of a field of the coded rate.
FrameClock ServedFrameClock(const ServeProject& project, const ServeInfo& info);

// Frames first .. first + count - 1 of the clock, the first at 0.
std::string TimecodesV2(const FrameClock& clock, int64_t first, int64_t count);
std::string TimecodesV2(int32_t fps_num, int32_t fps_den, int64_t frames);

// Writes that text to `path` (complete or not at all); false with the reason
// in *error.
bool WriteTimecodes(const std::string& path, const FrameClock& clock, int64_t first, int64_t count, std::string* error);

}  // namespace kestrel
