#pragma once

// The output's frames on the source clock: where each output frame begins,
// in 90 kHz ticks from the first output picture's time, and how long an
// output frame lasts. A source time belongs to the first frame that begins
// at or after it (the frame a player shows it on); sub-picture units and
// captions are moved onto those frames and clipped to the output.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "subtitle/cc608.h"
#include "subtitle/sub_picture.h"
#include "subtitle/vobsub_writer.h"

namespace kestrel::subtitle {

class FrameTimeline {
 public:
  FrameTimeline(std::vector<double> frame_start, double frame_ticks)
      : start_(std::move(frame_start)), frame_ticks_(frame_ticks) {}
  // Output frames from the source field times each frame begins with (in
  // fields from the first output picture) at `field_ticks` per field.
  static FrameTimeline FromFields(const std::vector<int64_t>& first_field, double field_ticks, double frame_ticks);

  int64_t frames() const { return static_cast<int64_t>(start_.size()); }
  // The first frame beginning at or after `ticks`; frames() when none does.
  int64_t FrameAt(double ticks) const;
  double OutputTicks(int64_t frame) const {
    if (output_.empty()) return static_cast<double>(frame) * frame_ticks_;
    return output_[static_cast<size_t>(std::clamp<int64_t>(frame, 0, ssize(output_) - 1))];
  }
  // Frames of their own lengths: frame n begins at `ticks[n]` of the output
  // (one more for where the last ends), instead of at n frame periods.
  void SetOutputTimes(std::vector<double> ticks) { output_ = std::move(ticks); }
  // Rounded down, so a player's comparison with the frame's time holds.
  int64_t OutputMs(int64_t frame) const;

 private:
  std::vector<double> start_;
  double frame_ticks_;
  std::vector<double> output_;
};

// The units of one stream on the output's frames, each at `at[k]`: its
// time stamp on the source clock (ticks from the first output picture). A unit shown
// until the next has it as its end; one whose display misses the output is
// left out, one that overlaps an end is clipped to it. Damaged units are
// counted and left out.
struct TimedSubPictures {
  std::vector<VobSubEvent> events;
  int32_t damaged = 0;
  int32_t forced = 0;
};
TimedSubPictures TimeSubPictures(const std::vector<SpuUnit>& units, const std::vector<double>& at,
                                 const FrameTimeline& timeline);
// Source times of units whose time stamps count from `pts_zero` (32-bit differences).
std::vector<double> TicksFrom(const std::vector<SpuUnit>& units, uint32_t pts_zero);

// Captions decoded with source tick times onto output milliseconds.
std::vector<Caption> TimeCaptions(const std::vector<Caption>& source, const FrameTimeline& timeline);

}  // namespace kestrel::subtitle
