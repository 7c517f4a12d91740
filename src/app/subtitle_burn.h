#pragma once

// `serve --burn N`: sub-picture stream N of a project's range drawn onto the
// frames served from it, each unit on the frames `--subs` times it to, in
// the frame's own planes (after clip and resize, scaled to them).

#include <cstdint>
#include <string>
#include <vector>

#include "input/file_list.h"
#include "lib/frame_source.h"
#include "lib/serve_project.h"
#include "subtitle/blend.h"
#include "subtitle/sub_picture.h"

namespace kestrel {

struct RangeSource;

class SubtitleBurner {
 public:
  // Finds and times the stream's units over the project's range (on one
  // frame a picture with `picture_frames`, as serve --vfr serves them);
  // false with `error` when the inputs cannot be read or the stream is not there.
  bool Prepare(const ServeProject& project, int stream, std::string* error, bool picture_frames = false);
  // The same over a range of open inputs (the window's runs), with the
  // `Picture_Size` clip and size its frames are made with.
  bool Prepare(const RangeSource& range, int stream, const int32_t picture_size[6], std::string* error);
  // Units of the stream that could not be drawn (damaged, cut short).
  int32_t damaged() const { return damaged_; }
  // The served frames' size and format (any: planes, packed YUY2, RGB).
  void SetOutput(const ServeInfo& info);
  // Draws the units shown on frame n onto the frame (its planes in place).
  void Draw(int64_t n, uint8_t* frame) const;

 private:
  struct Shown {
    int64_t first = 0, end = 0;  // frames [first, end)
    subtitle::SpuInfo info;      // in output coordinates
    subtitle::SpuBitmap bitmap;
  };
  std::vector<Shown> units_;   // as coded
  std::vector<Shown> scaled_;  // on the output frames
  int32_t picture_size_[6] = {};
  subtitle::PlanarFrame view_;  // plane offsets from the frame's start
  uint32_t palette_[16] = {};
  int32_t damaged_ = 0;
};

}  // namespace kestrel
