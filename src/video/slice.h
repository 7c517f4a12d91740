#pragma once

// The macroblock layer's view for the callers that need to know how far the
// last picture got (picture.h declares the slice hooks themselves).

#include <cstdint>

namespace kestrel {

struct Program;
struct VideoState;

// Identifies a picture within a run: every DecodePicture call ends by
// toggling the second-field flag or counting a frame, so the pair is new for
// each picture.
inline int64_t PictureKey(int32_t frame_counter, int32_t second_field) {
  return 2 * static_cast<int64_t>(frame_counter) + (second_field ? 1 : 0);
}
int64_t PictureKey(const VideoState& v);

// PictureKey of the picture whose slices were decoded last, or -1.
int64_t LastSlicePicture(const Program& p);
void ForgetLastSlicePicture(Program& p);

// True when the run ended inside DecodePicture after slices of the current
// picture had been decoded, so its output and bookkeeping never ran.
bool PictureLeftUnfinished(const Program& p);

}  // namespace kestrel
