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

struct ServeGop {
  StreamLocation location;  // the block the I-picture's line names
  int64_t first_picture = 0;
  int32_t pictures = 0;
};

// Which pictures an output frame takes its two fields from; kBlackField for
// the black field Swap Field Order starts with.
struct FramePair {
  static constexpr int64_t kBlackField = -1;
  int64_t top = 0;
  int64_t bottom = 0;
};

struct ServeProject {
  std::vector<std::string> inputs;
  int32_t stream_kind = 0;
  int32_t transport_pid[2] = {0, 0};
  int32_t idct_algorithm = 0;
  int32_t yuvrgb_scale = 1;
  int32_t luminance[2] = {128, 0};
  int32_t picture_size[6] = {0, 0, 0, 0, 0, 0};
  int32_t field_operation = 0;
  int32_t frame_rate_x1000 = 0;
  StreamLocation range_start, range_end;
  bool interrupted = false;
  ProjectFrames window;  // the Frames and Chapters lines

  std::vector<ServeGop> gops;
  std::vector<uint8_t> field_codes;  // one per listed picture, display order
  std::vector<FramePair> frames;     // one per output frame

  // The GOP whose line lists `picture`.
  int GopOfPicture(int64_t picture) const;
};

// Error kinds of reading a project, as the library reports them.
enum class ProjectError { kNone, kIo, kFormat, kInput, kInputChanged };

struct ProjectReadResult {
  ProjectError error = ProjectError::kNone;
  std::string message;
};

// Parses the text of a project file. `base_dir` resolves relative input
// paths. Does not touch the inputs.
ProjectReadResult ParseServeProject(const std::string& text, const std::string& base_dir, ServeProject* out);

// Reads and parses the file, then checks the inputs: each must exist, and
// every position the project names must lie inside its file.
ProjectReadResult ReadServeProject(const std::string& path, ServeProject* out);

// The output frames Save AVI's field pairing makes of pictures with these
// field codes under `field_operation` (0 none, 1 Forced FILM, 2 Swap Field
// Order), in the order they are written.
std::vector<FramePair> PairFields(const std::vector<uint8_t>& field_codes, int32_t field_operation);
// The frames the project serves: its pictures' pairs within its Frames line.
std::vector<FramePair> ServedFrames(const ServeProject& pr);

// The first output frame whose fields all come from `picture` or later ones:
// where the frames of the GOP that begins with `picture` start.
int64_t FirstFrameFrom(const ServeProject& project, int64_t picture);

// `count` ranges [first, last] of whole GOPs covering all frames, of about
// equal length (fewer when there are fewer GOPs).
std::vector<std::pair<int64_t, int64_t>> GopAlignedChunks(const ServeProject& project, int count);

}  // namespace kestrel
