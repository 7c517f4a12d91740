#pragma once

// What a run tells those who follow it (the window's trackbar, the
// statistics window, a progress bar). The run calls these on its own thread;
// every method does nothing unless overridden.

#include <cstdint>

#include "input/file_list.h"
#include "video/headers.h"

namespace kestrel {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A range run is about to start (interface thread).
  virtual void RangeRunStarting() {}
  // An I-picture's header was read: its indexed position, and where the
  // input stands on the trackbar's scale (0..500).
  virtual void IPictureFound(const StreamLocation& position, int trackbar) { (void)position, (void)trackbar; }
  // The run goes on after that I-picture, `absolute` bytes into the input.
  virtual void Progress(int64_t absolute) { (void)absolute; }
  // A picture was handed to frame output.
  virtual void PictureDecoded(const PictureRecord& record, int frame_number) { (void)record, (void)frame_number; }
  // A damage or error mark (run/run_errors.h), or another note for the Info
  // field (the field order, the pre-scale result).
  virtual void Info(const char* text) { (void)text; }
  // The format of an audio track became known (TrackFormat).
  virtual void AudioTrackSeen(int track, int32_t format) { (void)track, (void)format; }
  // The ids of a navigation pack.
  virtual void CellIds(uint16_t vob_id, uint16_t cell_id) { (void)vob_id, (void)cell_id; }
  // A range run reached its end (not stopped).
  virtual void RangeFinished() {}
};

}  // namespace kestrel
