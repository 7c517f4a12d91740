/*
 * Keeps frame starts as whole ticks and turns a span of them into timecode text or a file.
 * Milliseconds are worked out from the ticks anew for each line, so rounding errors do not add up
 * over a long run.
 */
#include "lib/timecodes.h"

#include <cinttypes>
#include <cstdio>

#include "platform/output_file.h"

namespace kestrel {

FrameClock FrameClock::Constant(int32_t fps_num, int32_t fps_den, int64_t frames) {
  FrameClock c;
  c.rate_num = fps_num;
  c.rate_den = fps_den;
  c.starts.resize(static_cast<size_t>(frames + 1));
  for (int64_t n = 0; n <= frames; ++n) c.starts[static_cast<size_t>(n)] = n;
  return c;
}

FrameClock ServedFrameClock(const ServeProject& project, const ServeInfo& info) {
  if (!info.picture_frames) return FrameClock::Constant(info.fps_num, info.fps_den, info.frame_count);
  FrameClock c;
  // Ticks are fields here, two to a coded frame, so that a picture shown for three fields has a
  // whole length.
  c.rate_num = int64_t{2} * info.fps_num;
  c.rate_den = info.fps_den;
  c.starts.reserve(project.frames.size() + 1);
  int64_t at = 0;
  for (const FramePair& f : project.frames) {
    c.starts.push_back(at);
    // Relies on frames made one per picture, as PictureFrames makes them: top is then the
    // picture's index into field_codes.
    const int code = project.field_codes[static_cast<size_t>(f.top)];
    // Code 3 lasts 6 ticks in a progressive sequence and 3 otherwise; code 1 lasts 4 and 3.
    const bool tff = (code >> 1) != 0, rff = (code & 1) != 0;
    // Fields shown: a repeated first field, or in a progressive sequence
    // the frame once more (twice with top_field_first).
    at += info.progressive_sequence ? 2 * (1 + rff + (rff && tff)) : 2 + rff;
  }
  c.starts.push_back(at);
  return c;
}

std::string TimecodesV2(const FrameClock& clock, int64_t first, int64_t count) {
  std::string text = "# timecode format v2\n";
  // A span outside the clock, or a rate that can't be divided by, yields the header alone.
  if (clock.rate_num <= 0 || clock.rate_den <= 0 || first < 0 ||
      first + count > static_cast<int64_t>(clock.starts.size()))
    return text;
  text.reserve(text.size() + static_cast<size_t>(count) * 14);
  char line[48];
  const int64_t origin = count > 0 ? clock.starts[static_cast<size_t>(first)] : 0;
  for (int64_t n = first; n < first + count; ++n) {
    // The start in ms exactly, rounded to a millionth of a millisecond.
    const int64_t scaled = (clock.starts[static_cast<size_t>(n)] - origin) * 1000 * clock.rate_den;
    // At 30000/1001, tick 1 gives scaled 1001000: 33 ms and a remainder of 11000, which rounds to
    // 366667, printed as 33.366667.
    int64_t ms = scaled / clock.rate_num;
    int64_t frac = ((scaled % clock.rate_num) * 1000000 + clock.rate_num / 2) / clock.rate_num;
    // Rounding can reach a full millisecond, which would print as seven digits, so it is carried.
    if (frac == 1000000) ++ms, frac = 0;
    std::snprintf(line, sizeof line, "%" PRId64 ".%06" PRId64 "\n", ms, frac);
    text += line;
  }
  return text;
}

std::string TimecodesV2(int32_t fps_num, int32_t fps_den, int64_t frames) {
  return TimecodesV2(FrameClock::Constant(fps_num, fps_den, frames), 0, frames);
}

bool WriteTimecodes(const std::string& path, const FrameClock& clock, int64_t first, int64_t count,
                    std::string* error) {
  OutputFile out;
  // The first failing step skips the rest, so Commit runs only once the whole text has been put.
  if (!out.Create(path) || !out.Put(TimecodesV2(clock, first, count)) || !out.Commit()) {
    *error = out.error();
    return false;
  }
  return true;
}

}  // namespace kestrel
