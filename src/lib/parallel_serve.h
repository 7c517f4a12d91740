#pragma once

// Frames of a project decoded on several threads and handed out in order.
// Each worker has its own FrameSource over the one index the first source
// found (the project is read and its ends decoded once); the frames are cut into runs of
// whole GOPs, a worker takes the next run and decodes it, and the runs are
// passed on in frame order. Every frame is the same whatever the number of
// workers: each is frame n of the project, as FrameSource gives it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/frame_source.h"

namespace kestrel {

struct ServeRequest {
  std::string project;
  // The project in memory (an indexing run's), in place of the file.
  std::shared_ptr<const ProjectIndex> index;
  ServeFormat format = ServeFormat::kYuv422p;
  int64_t first = 0;
  int64_t last = -1;  // inclusive; -1: the last frame
  // A last frame past the end serves to the end (a --to, as project and avi
  // take it) instead of being refused.
  bool last_up_to_end = false;
  int threads = 1;
  ServeTuning tuning;
  // Called with the project as served (its pictures and frames) before `opened`.
  std::function<void(const ServeProject&)> listed;
  // Called after `opened`: the format the frames are then decoded in.
  std::function<ServeFormat(const ServeInfo&)> reformat;
  // Called on the calling thread before each frame is delivered: what
  // decoding told of the pictures of its top and bottom field.
  std::function<void(int64_t n, const PictureFacts& top, const PictureFacts& bottom)> facts;
};

// Bytes of one frame as `info` describes it (the planes one after the other).
size_t FrameBytes(const ServeInfo& info);

// Calls `deliver` with every frame first..last in order (the planes one after
// the other, FrameBytes long) on the calling thread. `opened` is called once
// with the info before the first frame. Stops when `deliver` returns false.
// Returns 0 or a ServeStatus with the message in *error.
int ServeFrames(const ServeRequest& request, const std::function<bool(const ServeInfo&)>& opened,
                const std::function<bool(int64_t n, const uint8_t* frame)>& deliver, std::string* error);

}  // namespace kestrel
