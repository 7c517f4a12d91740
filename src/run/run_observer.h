#pragma once

// What a run tells those who follow it (the window, the statistics window, a
// progress bar). The run knows nothing of them: whatever an interface shows
// or locks is its own decision from these calls. Unless said otherwise the
// run calls them on its own thread; every method does nothing unless
// overridden.

#include <cstdint>

#include "input/file_list.h"
#include "output/frame_output.h"
#include "video/headers.h"

namespace kestrel {

// Places along the whole input as the run reports them (the trackbar's
// scale): 0 is its start, kPositionScale its end.
inline constexpr int kPositionScale = 500;

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The file list changed and nothing of it is decoded yet (interface
  // thread); `has_files`: the new list is not empty.
  virtual void FileListReset(bool has_files) { (void)has_files; }
  // A range run is about to start (interface thread).
  virtual void RangeRunStarting() {}
  // The decoder opened on the input's first sequence header, with pictures
  // of the given coded size.
  virtual void StreamOpened(int coded_width, int coded_height) { (void)coded_width, (void)coded_height; }
  // An I-picture's header was read: its indexed position, and where the
  // input stands on the scale 0..kPositionScale (-1: the input has no size).
  virtual void IPictureFound(const StreamLocation& position, int place) { (void)position, (void)place; }
  // The run goes on after that I-picture, `absolute` bytes into the input.
  virtual void Progress(int64_t absolute) { (void)absolute; }
  // The run's first picture reached frame output, which makes frames of
  // `width` x `height`.
  virtual void FirstPicture(int width, int height) { (void)width, (void)height; }
  // A frame to show while the display is on: `width` x `height`, bottom-up
  // BGR rows (kRgb24) or top-down YUY2 rows (kYuy2), packed.
  virtual void FrameToShow(const uint8_t* frame, int width, int height, OutputColourSpace space) {
    (void)frame, (void)width, (void)height, (void)space;
  }
  // A picture was handed to frame output.
  virtual void PictureDecoded(const PictureRecord& record, int frame_number) { (void)record, (void)frame_number; }
  // A damage or error mark (run/run_errors.h), or another note for the Info
  // field (the field order, the pre-scale result).
  virtual void Info(const char* text) { (void)text; }
  // The sound of a preview that plays it (AudioExtraction::preview_sound):
  // 48 kHz stereo 16-bit samples, left first, in the order they play.
  virtual void SoundDecoded(const int16_t* pairs, size_t frames) { (void)pairs, (void)frames; }
  // The format of an audio track became known (TrackFormat).
  virtual void AudioTrackSeen(int track, int32_t format) { (void)track, (void)format; }
  // The ids of a navigation pack.
  virtual void CellIds(uint16_t vob_id, uint16_t cell_id) { (void)vob_id, (void)cell_id; }
  // Save AVI on several threads after its indexing run: `percent` of the
  // range's frames and `frames` written so far.
  virtual void FramesWritten(int percent, int64_t frames) { (void)percent, (void)frames; }
  // A pre-scale decision run decided a gain (which turns normalisation
  // off), found none, or a decision was cleared (`decided` false).
  virtual void PrescaleDecided(bool decided) { (void)decided; }
  // The run completed its outputs; the last call of every run. `mode`: the
  // run's mode (RunMode); `interrupted`: it did not reach its end.
  virtual void RunFinished(int32_t mode, bool interrupted) { (void)mode, (void)interrupted; }
};

}  // namespace kestrel
