#include "lib/timecodes.h"

#include <cinttypes>
#include <cstdio>

#include "platform/output_file.h"

namespace kestrel {

std::string TimecodesV2(int32_t fps_num, int32_t fps_den, int64_t frames) {
  std::string text = "# timecode format v2\n";
  if (fps_num <= 0 || fps_den <= 0) return text;
  text.reserve(text.size() + static_cast<size_t>(frames) * 14);
  char line[48];
  for (int64_t n = 0; n < frames; ++n) {
    // n * 1000 * den / num ms exactly, rounded to a millionth of a millisecond.
    const int64_t scaled = n * 1000 * fps_den;
    int64_t ms = scaled / fps_num;
    int64_t frac = ((scaled % fps_num) * 1000000 + fps_num / 2) / fps_num;
    if (frac == 1000000) ++ms, frac = 0;
    std::snprintf(line, sizeof line, "%" PRId64 ".%06" PRId64 "\n", ms, frac);
    text += line;
  }
  return text;
}

bool WriteTimecodes(const std::string& path, int32_t fps_num, int32_t fps_den, int64_t frames, std::string* error) {
  OutputFile out;
  if (!out.Create(path) || !out.Put(TimecodesV2(fps_num, fps_den, frames)) || !out.Commit()) {
    *error = out.error();
    return false;
  }
  return true;
}

}  // namespace kestrel
