#pragma once

// A project file read in full for serving its frames: the header, every GOP
// line, and from the field codes the output frames that Save AVI's field
// pairing makes of the listed pictures.

#include <cstdint>
#include <string>
#include <vector>

#include "input/file_list.h"
#include "project/project_file.h"

namespace kestrel {

// The frame server's names for the project in memory.
using ServeGop = ProjectGop;
using ServeProject = ProjectIndex;

// Parses the text of a project file (ParseProjectText) and pairs its
// frames. `base_dir` resolves relative input paths. Does not touch the inputs.
ProjectReadResult ParseServeProject(const std::string& text, const std::string& base_dir, ServeProject* out);

// The header's values that --set would refuse (an iDCT, scale, luminance or
// field operation out of range) make the project one not served.
ProjectReadResult CheckProjectValues(const ServeProject& project);

// The inputs as they are now: each must exist, and every GOP and the range's
// start must lie inside its file.
ProjectReadResult CheckProjectInputs(const ServeProject& project);

// Reads the file (ReadProjectFile), pairs its frames and checks the inputs.
ProjectReadResult ReadServeProject(const std::string& path, ServeProject* out);

// Save AVI's field pairing, one picture at a time: the frames (pairs of
// picture numbers) that each picture's fields complete.
class FieldPairing {
 public:
  explicit FieldPairing(int32_t field_operation);
  // Picture `pic` with its field code, output `times` times (the film
  // detector's count under Forced FILM, else 1); each completed frame goes
  // to emit(FramePair).
  template <class Emit>
  void Add(int64_t pic, int code, int times, Emit&& emit);

 private:
  bool forced_film_ = false, swap_ = false, first_ = true;
  bool top_ready_ = false, bottom_ready_ = false;
  int64_t top_ = 0, bottom_ = 0;
};

template <class Emit>
void FieldPairing::Add(int64_t pic, int code, int times, Emit&& emit) {
  const bool tff = (code >> 1) != 0, rff = (code & 1) != 0;
  if (first_ && swap_) {
    if (tff)
      bottom_ready_ = true, bottom_ = FramePair::kBlackField;
    else
      top_ready_ = true, top_ = FramePair::kBlackField;
  }
  first_ = false;
  auto complete = [&] {
    if (!top_ready_ || !bottom_ready_) return;
    emit(FramePair{top_, bottom_});
    top_ready_ = bottom_ready_ = false;
  };
  for (int t = 0; t < times; ++t) {
    if (bottom_ready_) {
      top_ = pic, top_ready_ = true;
      complete();
      bottom_ = pic, bottom_ready_ = true;
    } else {
      bottom_ = pic, bottom_ready_ = true;
      complete();
      top_ = pic, top_ready_ = true;
    }
    complete();
    if (!forced_film_ && rff) {
      // The first field is still in the frame buffer: shown again.
      (tff ? top_ready_ : bottom_ready_) = true;
      complete();
    }
  }
}

// The output frames Save AVI's field pairing makes of pictures with these
// field codes under `field_operation` (0 none, 1 Forced FILM, 2 Swap Field
// Order), in the order they are written.
std::vector<FramePair> PairFields(const std::vector<uint8_t>& field_codes, int32_t field_operation);
// One frame of both fields of each listed picture.
std::vector<FramePair> PictureFrames(const ServeProject& pr);
// The frames the project serves: its pictures' pairs within its Frames line.
std::vector<FramePair> ServedFrames(const ServeProject& pr);

// The first output frame whose fields all come from `picture` or later ones:
// where the frames of the GOP that begins with `picture` start.
int64_t FirstFrameFrom(const ServeProject& project, int64_t picture);

// `count` ranges [first, last] of whole GOPs covering all frames, of about
// equal length (fewer when there are fewer GOPs).
std::vector<std::pair<int64_t, int64_t>> GopAlignedChunks(const ServeProject& project, int count);

}  // namespace kestrel
