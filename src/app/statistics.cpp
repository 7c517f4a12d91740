#include "app/statistics.h"

#include "audio/normalize.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/ui_services.h"
#include "run/program.h"

namespace kestrel {

void ShowStatistics(Program& p) {
  p.ui->DestroyDialog(kStatisticsDialog);
  p.ui->CreateModeless(kStatisticsDialog, nullptr);
  p.ui->SetRange(kStatisticsDialog, kFieldVideoBitrate, 0, 10000);
}

void SetStatistic(Program& p, int field, const char* text) { p.ui->SetText(kStatisticsDialog, field, text); }

int RunPercentDone(const Program& p) {
  const RunRange& r = p.run.range;
  int64_t span = r.absolute_end - r.absolute_start;
  int64_t at = p.run.progress_position.load(std::memory_order_relaxed) - r.absolute_start;
  if (span <= 0) return 0;
  if (at < 0) at = 0;
  int64_t pct = at * 100 / span;
  return static_cast<int>(pct > 100 ? 100 : pct);
}

void RefreshStatistics(Program& p) {
  char text[64];
  const SequenceInfo& s = p.video.sequence();
  int ar = s.aspect_ratio_information;
  SetStatistic(p, kFieldAspectRatio, (ar >= 0 && ar <= 4) ? kAspectRatioTexts[ar] : "");
  std::snprintf(text, sizeof text, "%.3f fps", p.run.output_frame_rate);
  SetStatistic(p, kFieldFrameRate, text);

  const int track = p.settings.Track_Number;
  if (track == 255) {
    SetStatistic(p, kFieldFormat, "NONE");
  } else if (track >= 0 && track <= 7) {
    switch (p.demux.track_format[track]) {
      case kTrackAc3: {
        std::string t = Ac3FormatText(p, track);
        SetStatistic(p, kFieldFormat, t.c_str());
        break;
      }
      case kTrackMpa: SetStatistic(p, kFieldFormat, "MPEG Audio"); break;
      case kTrackLpcm: SetStatistic(p, kFieldFormat, "Linear PCM"); break;
      case kTrackDts: SetStatistic(p, kFieldFormat, "DTS"); break;
      default: SetStatistic(p, kFieldFormat, "UNKNOWN"); break;
    }
  }
  if (p.stream_kind != kElementaryStream) {
    SetStatistic(p, kFieldTimestamp, FormatHms(p.demux.audio_pts / 90000).c_str());
  } else {
    SetStatistic(p, kFieldTimestamp, "");
  }

  if (p.run.mode.load(std::memory_order_relaxed) != kModeRange) return;
  FilmCounters fc = FilmDetectorCounters(p);
  if (fc.film != 0 && fc.ntsc != 0) {
    if (fc.ntsc != p.out.stats_last_ntsc)
      std::snprintf(text, sizeof text, "NTSC %2d %%", 100 - fc.film * 100 / (fc.film + fc.ntsc));
    else
      std::snprintf(text, sizeof text, "FILM %2d %%", fc.film * 100 / (fc.film + fc.ntsc));
    SetStatistic(p, kFieldVideoType, text);
  } else if (fc.ntsc != 0) {
    SetStatistic(p, kFieldVideoType, s.frame_rate == 25.0f ? "PAL" : "NTSC");
  } else if (fc.film != 0) {
    SetStatistic(p, kFieldVideoType, "FILM");
  }
  p.out.stats_last_ntsc = fc.ntsc;

  if (p.run.stats_start_ms != 0) {
    uint32_t elapsed = NowMs() - p.run.stats_start_ms;
    int pct = RunPercentDone(p);
    SetStatistic(p, kFieldElapsed, FormatHms(elapsed / 1000).c_str());
    if (pct > 0) {
      SetStatistic(p, kFieldRemaining, FormatHms(static_cast<int64_t>(100 - pct) * elapsed / pct / 1000).c_str());
    }
    if (elapsed != 0) {
      std::snprintf(text, sizeof text, "%.1f fps", p.out.pipeline.playback_count() * 1000.0 / elapsed);
      SetStatistic(p, kFieldAvgFps, text);
    }
  }
}

}  // namespace kestrel
