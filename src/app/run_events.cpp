/*
 * Turns the callbacks of a run into window updates: found I-pictures move the main window's
 * trackbar, while decoded pictures, cell ids and status texts fill the statistics window.
 * FollowRuns registers its StatisticsEvents as the program's observer and withdraws it on
 * destruction. The rates rest on a baseline kept in the program (last time, last playback count,
 * video bytes since), which PictureDecoded moves on after each refresh.
 */
#include "app/run_events.h"

#include <cstdio>

#include "app/statistics.h"
#include "platform/clock.h"
#include "platform/ui_resources.h"
#include "platform/ui_services.h"
#include "run/program.h"

namespace kestrel {

void StatisticsEvents::RangeRunStarting() { ShowStatistics(p_); }

void StatisticsEvents::IPictureFound(const StreamLocation&, int trackbar) {
  if (trackbar >= 0) p_.ui->SetPosition(kMainWindow, IDC_TRACKBAR, trackbar);
}

void StatisticsEvents::Progress(int64_t) { RefreshStatistics(p_); }

// Every half second of a range run: the picture counts, the rates and the
// AVI file number.
void StatisticsEvents::PictureDecoded(const PictureRecord& record, int frame_number) {
  Program& p = p_;
  OutputState& o = p.out;
  if (p.run.mode.load(std::memory_order_relaxed) != kModeRange) return;
  const uint32_t now = NowMs();
  const uint32_t elapsed = now - o.stats_last_ms;
  // An early return leaves the baseline alone, so the next refresh averages over the whole gap.
  // The unsigned subtraction above stays right when the millisecond clock wraps.
  if (elapsed <= 500 || !p.ui->DialogExists(kStatisticsDialog)) return;
  const int32_t playback = o.pipeline.playback_count();
  char text[64];
  std::snprintf(text, sizeof text, "%d", frame_number + 1);
  SetStatistic(p, kFieldCoded, text);
  std::snprintf(text, sizeof text, "%d", playback);
  SetStatistic(p, kFieldPlayback, text);
  SetStatistic(p, kFieldFrameType, record.progressive_frame == 1 ? "Progressive" : "Interlaced");
  const int32_t emitted = playback - o.stats_last_playback;
  std::snprintf(text, sizeof text, "%.1f fps", emitted * 1000.0 / elapsed);
  SetStatistic(p, kFieldInstFps, text);
  int bar = 0;
  // Bytes per output second, shifted by 7 to give units of 1024 bits: 300000 bytes over 12
  // pictures at 25 fps is 625000 bytes, so the bar gets 4882. Without new pictures it stays 0,
  // which also avoids dividing by zero.
  if (emitted > 0)
    bar = static_cast<int>(
        static_cast<int64_t>(static_cast<double>(p.input.video_bytes) * p.run.output_frame_rate / emitted) >> 7);
  p.ui->SetPosition(kStatisticsDialog, kFieldVideoBitrate, bar);
  if (p.run.avi_output_active.load(std::memory_order_relaxed)) {
    std::snprintf(text, sizeof text, "%d", o.avi.next_file_number - 1);
    SetStatistic(p, kFieldFileNumber, text);
  }
  o.stats_last_ms = now;
  o.stats_last_playback = playback;
  p.input.video_bytes = 0;
}

void StatisticsEvents::Info(const char* text) { SetStatistic(p_, kFieldInfo, text); }

void StatisticsEvents::CellIds(uint16_t vob_id, uint16_t cell_id) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", vob_id);
  SetStatistic(p_, kFieldVobId, text);
  std::snprintf(text, sizeof text, "%d", cell_id);
  SetStatistic(p_, kFieldCellId, text);
}

void StatisticsEvents::RangeFinished() { SetStatistic(p_, kFieldRemaining, "FINISH"); }

FollowRuns::FollowRuns(Program& p) : p_(p), events_(p) { p.observer = &events_; }
FollowRuns::~FollowRuns() {
  // An observer registered later by someone else is left in place.
  if (p_.observer == &events_) p_.observer = nullptr;
}

}  // namespace kestrel
