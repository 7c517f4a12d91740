/*
 * Moves sub-pictures and captions from source ticks onto the frames of the output. A FrameTimeline
 * holds the source start of each output frame; FrameAt finds the frame for a source time, and
 * OutputMs gives that frame's time in the output. TimeSubPictures and TimeCaptions both go through
 * these two steps, cut events at the last frame and drop those that cover no frame.
 */
#include "subtitle/timeline.h"

#include <algorithm>
#include <cmath>

namespace kestrel::subtitle {

// Each entry is the field a frame begins with: field 2 at 1501.5 ticks per field starts at 3003.
// The entries must ascend, because FrameAt searches them by halving.
FrameTimeline FrameTimeline::FromFields(const std::vector<int64_t>& first_field, double field_ticks,
                                        double frame_ticks) {
  std::vector<double> start;
  start.reserve(first_field.size());
  for (int64_t f : first_field) start.push_back(static_cast<double>(f) * field_ticks);
  return FrameTimeline(std::move(start), frame_ticks);
}

// Gives the first frame starting at or after the time, or the frame count when there is none. With
// starts 0, 3003 and 6006, tick 3003.4 gives frame 1 and 3004 gives frame 2.
int64_t FrameTimeline::FrameAt(double ticks) const {
  // Half a tick of slack: the field times are exact fractions of a tick.
  auto it = std::lower_bound(start_.begin(), start_.end(), ticks - 0.5);
  return it - start_.begin();
}

int64_t FrameTimeline::OutputMs(int64_t frame) const {
  // The products are exact in ticks only up to rounding: a hair over keeps 1001 from becoming 1000.
  return static_cast<int64_t>(std::floor(OutputTicks(frame) / 90.0 + 1e-6));
}

std::vector<double> TicksFrom(const std::vector<SpuUnit>& units, uint32_t pts_zero) {
  std::vector<double> at;
  // The signed 32-bit difference survives a wrap of the counter: 0x10 against a zero of 0xFFFFFFF0
  // is 32 ticks. Units before the zero come out negative.
  for (const SpuUnit& u : units) at.push_back(static_cast<int32_t>(u.pts - pts_zero));
  return at;
}

TimedSubPictures TimeSubPictures(const std::vector<SpuUnit>& units, const std::vector<double>& unit_at,
                                 const FrameTimeline& tl) {
  TimedSubPictures out;
  const int64_t frames = tl.frames();
  std::vector<SpuInfo> infos(units.size());
  std::vector<bool> good(units.size());
  // All units are judged first, because the end of one may depend on the next good one. The bitmap
  // is decoded only as a test and then discarded.
  for (size_t k = 0; k < units.size(); ++k) {
    good[k] = ParseSubPicture(units[k].bytes, &infos[k]) == SpuError::kNone;
    SpuBitmap check;
    if (good[k]) good[k] = DecodeSubPictureBitmap(units[k].bytes, infos[k], &check) == SpuError::kNone;
    if (!good[k]) ++out.damaged;
  }
  for (size_t k = 0; k < units.size(); ++k) {
    if (!good[k]) continue;
    const SpuInfo& info = infos[k];
    const double at = unit_at[k];
    double end_ticks;
    if (info.stop_delay >= 0) {
      end_ticks = at + info.stop_delay;
    } else {
      // Shown until the next good unit, or to the end of the output.
      end_ticks = 1e18;
      for (size_t j = k + 1; j < units.size(); ++j)
        if (good[j]) {
          end_ticks = unit_at[j] + infos[j].start_delay;
          break;
        }
    }
    const int64_t first = tl.FrameAt(at + info.start_delay);
    const int64_t last = std::min(tl.FrameAt(end_ticks), frames);  // the frame it is gone on
    if (first >= frames || last <= first) continue;
    VobSubEvent e;
    e.time_ms = tl.OutputMs(first);
    e.first_frame = first;
    e.end_frame = last;
    e.unit = units[k].bytes;
    // Dates count from the event's millisecond time, not from its exact tick. Output tick 3003
    // becomes 33 ms, a base of 2970, and the remaining 33 ticks are stored as date 0.
    const double base = static_cast<double>(e.time_ms) * 90.0;
    RetimeSubPicture(e.unit, info, [&](int32_t delay) {
      // Clamping keeps every date within the frames the event covers, even where the source delay
      // points outside them.
      const int64_t f = std::clamp(tl.FrameAt(at + delay), first, last);
      return static_cast<int64_t>(std::floor(tl.OutputTicks(f) - base));
    });
    if (info.forced) ++out.forced;
    out.events.push_back(std::move(e));
  }
  return out;
}

std::vector<Caption> TimeCaptions(const std::vector<Caption>& source, const FrameTimeline& tl) {
  std::vector<Caption> out;
  for (const Caption& c : source) {
    const int64_t first = tl.FrameAt(static_cast<double>(c.start));
    // The end is the frame on which the caption is gone, so its time is that frame's start.
    const int64_t last = std::min(tl.FrameAt(static_cast<double>(c.end)), tl.frames());
    if (first >= tl.frames() || last <= first) continue;
    out.push_back({tl.OutputMs(first), tl.OutputMs(last), c.text});
  }
  return out;
}

}  // namespace kestrel::subtitle
