#pragma once

// The times of served frames as a timecode file in format v2, the form
// mkvmerge's --timestamps reads: a header line, then the start of each frame
// in milliseconds, one a line, the first frame at 0.

#include <cstdint>
#include <string>

namespace kestrel {

// `frames` frames at the constant rate fps_num / fps_den.
std::string TimecodesV2(int32_t fps_num, int32_t fps_den, int64_t frames);

// Writes that text to `path` (complete or not at all); false with the reason
// in *error.
bool WriteTimecodes(const std::string& path, int32_t fps_num, int32_t fps_den, int64_t frames, std::string* error);

}  // namespace kestrel
