/*
 * Works out the figures of the statistics dialog and shows them there. RunStatistics and
 * WrittenFrameStatistics read the program state and collect texts in a StatisticsUpdate without
 * touching the dialog; ApplyStatistics then puts that update on the screen. Both also keep the
 * previous counts in p.out, so what they report depends on the call before. The remaining
 * functions create, place and clear the dialog.
 */
#include "app/statistics.h"

#include <algorithm>
#include <cstdio>

#include "app/ui_services.h"
#include "audio/normalize.h"
#include "platform/clock.h"
#include "run/program.h"

namespace kestrel {

namespace {

// The fields of a range run's progress; a run of another kind empties them.
constexpr int kRunProgressFields[] = {kFieldVideoType,  kFieldFrameType,    kFieldCoded,         kFieldPlayback,
                                      kFieldFileNumber, kFieldSize,         kFieldElapsed,       kFieldRemaining,
                                      kFieldAviBitrate, kFieldBitsPerPixel, kFieldProjectedSize, kFieldInstFps,
                                      kFieldAvgFps};

// `format` must take exactly one double.
void SetNumber(StatisticsUpdate& u, int field, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  u.Set(field, text);
}

// Size, bit rate, key frames and bits per pixel of the AVI file being written.
void AviFields(const Program& p, StatisticsUpdate& u, int percent) {
  const AviOutput& a = p.out.avi;
  const double bytes = static_cast<double>(a.bytes_written);
  const double mb = bytes / (1 << 20);
  SetNumber(u, kFieldSize, "%.1f Mb", mb);
  // Frame count and byte count are both divisors or factors below, so nothing but the size is
  // shown until both are non-zero.
  const int32_t frames = a.frame_index;
  if (a.bytes_written == 0 || frames == 0) return;
  const double per_frame = bytes / frames;
  // Mean bytes per frame times frames per second times 8, in thousands: 30000 bytes at 30 fps give
  // 7200 kbps.
  SetNumber(u, kFieldAviBitrate, "%.0f kbps", per_frame * p.run.output_frame_rate * 8 * 0.001);
  if (a.key_frame_count > 0) {
    char text[32];
    // Whole-number division: 300 frames with 20 key frames show 1:15.
    std::snprintf(text, sizeof text, "1:%d", frames / a.key_frame_count);
    u.Set(kFieldKeyframeRatio, text);
  } else {
    u.Set(kFieldKeyframeRatio, "N/A");
  }
  const int32_t wo = a.width(), ho = a.height();
  // 30000 bytes a frame at 640 x 480 give 240000 / 307200, shown as 0.78.
  if (wo > 0 && ho > 0) SetNumber(u, kFieldBitsPerPixel, "%.2f b/p", per_frame * 8 / wo / ho);
  // Extends the present size to the whole range: 50 Mb at 25 percent projects 200 Mb. At 0 percent
  // there is nothing to divide by.
  if (percent != 0) SetNumber(u, kFieldProjectedSize, "%.1f Mb", mb / (percent * 0.01));
}

}  // namespace

void ShowStatistics(UiServices& ui) {
  // An old dialog is removed first, so calling this again starts with empty fields and one dialog.
  ui.DestroyDialog(kStatisticsDialog);
  ui.CreateModeless(kStatisticsDialog, nullptr);
  // The bar counts units of 1024 bits per second. WrittenFrameStatistics gets there by shifting
  // bytes per second right by 7: 750000 becomes 5859.
  ui.SetRange(kStatisticsDialog, kFieldVideoBitrate, 0, 10000);
  PlaceStatistics(ui);
}

// Left edge at the main window's right edge; the top where the client area
// starts below the caption and menu (frame height less half the frame width).
UiRect StatisticsPlace(UiServices& ui, int width, int height) {
  const UiRect w = ui.WindowRect(kMainWindow), c = ui.ClientRect(kMainWindow);
  const UiRect area = ui.WorkArea();
  // With a window of 820 x 680 around a client area of 800 x 600, the top lies 80 - 10 = 70 below
  // the window's top.
  int x = w.right, y = w.top + (w.Height() - c.Height()) - (w.Width() - c.Width()) / 2;
  // The left and top limits are applied last, so a dialog larger than the work area keeps its
  // top-left corner visible.
  x = std::max(area.left, std::min(x, area.right - width));
  y = std::max(area.top, std::min(y, area.bottom - height));
  return {x, y, x + width, y + height};
}

void ClearStatistics(UiServices& ui) {
  if (!ui.DialogExists(kStatisticsDialog)) return;
  for (int field :
       {kFieldCoded,     kFieldPlayback,     kFieldFrameRate,    kFieldVobId,      kFieldCellId, kFieldVideoType,
        kFieldFrameType, kFieldAspectRatio,  kFieldRemaining,    kFieldElapsed,    kFieldSize,   kFieldFileNumber,
        kFieldInstFps,   kFieldFormat,       kFieldTimestamp,    kFieldAviBitrate, kFieldInfo,   kFieldProjectedSize,
        kFieldAvgFps,    kFieldBitsPerPixel, kFieldKeyframeRatio})
    ui.SetText(kStatisticsDialog, field, "");
  // The bar holds a position and not a text, so the loop does not reset it.
  ui.SetPosition(kStatisticsDialog, kFieldVideoBitrate, 0);
}

void PlaceStatistics(UiServices& ui) {
  if (!ui.DialogExists(kStatisticsDialog)) return;
  // Moving keeps the dialog's present size; only its corner is computed.
  const UiRect s = ui.WindowRect(kStatisticsDialog);
  const UiRect at = StatisticsPlace(ui, s.Width(), s.Height());
  ui.MoveWindow(kStatisticsDialog, at.left, at.top, s.Width(), s.Height());
}

void SetStatistic(UiServices& ui, int field, const char* text) { ui.SetText(kStatisticsDialog, field, text); }

// The text is copied into the list, so callers may reuse their buffer straight away.
void StatisticsUpdate::Set(int field, const char* text) { fields.emplace_back(field, text); }

void ApplyStatistics(UiServices& ui, const StatisticsUpdate& u) {
  // A filled Elapsed field is the sign that a range run's figures are still showing. Once cleared,
  // later refreshes skip the work.
  if (u.clear_progress && !ui.GetText(kStatisticsDialog, kFieldElapsed).empty()) {
    for (int field : kRunProgressFields) SetStatistic(ui, field, "");
    ui.SetPosition(kStatisticsDialog, kFieldVideoBitrate, 0);
  }
  // Comes after the clearing, so that a field in both lists ends up with its new text.
  for (const auto& [field, text] : u.fields) SetStatistic(ui, field, text.c_str());
  // A negative value means the update has nothing for the bar, which then stays as it is.
  if (u.bitrate_bar >= 0) ui.SetPosition(kStatisticsDialog, kFieldVideoBitrate, u.bitrate_bar);
}

int RunPercentDone(const Program& p) {
  const RunRange& r = p.run.range;
  int64_t span = r.absolute_end - r.absolute_start;
  int64_t at = p.run.progress_position.load(std::memory_order_relaxed) - r.absolute_start;
  // Tested before the division below; an empty or reversed range counts as 0 percent.
  if (span <= 0) return 0;
  if (at < 0) at = 0;
  // From 1000 to 5000, position 2000 gives 1000 * 100 / 4000 = 25. A position outside the range is
  // held to 0 or 100.
  int64_t pct = at * 100 / span;
  return static_cast<int>(pct > 100 ? 100 : pct);
}

StatisticsUpdate RunStatistics(Program& p) {
  StatisticsUpdate u;
  char text[64];
  const SequenceInfo& s = p.video.sequence();
  int ar = s.aspect_ratio_information;
  // The range test guards the table index; other codes show an empty field.
  u.Set(kFieldAspectRatio, (ar >= 0 && ar <= 4) ? kAspectRatioTexts[ar] : "");
  std::snprintf(text, sizeof text, "%.3f fps", p.run.output_frame_rate);
  u.Set(kFieldFrameRate, text);

  const int track = p.settings.Track_Number;
  if (track == 255) {
    u.Set(kFieldFormat, "NONE");
  } else if (track >= 0 && track <= 7) {
    switch (p.demux.track_format[track]) {
      case kTrackAc3: {
        std::string t = Ac3FormatText(p, track);
        u.Set(kFieldFormat, t.c_str());
        break;
      }
      case kTrackMpa: u.Set(kFieldFormat, "MPEG Audio"); break;
      case kTrackLpcm: u.Set(kFieldFormat, "Linear PCM"); break;
      case kTrackDts: u.Set(kFieldFormat, "DTS"); break;
      default: u.Set(kFieldFormat, "UNKNOWN"); break;
    }
  }
  // Read once, so both tests below judge the same mode even if it changes meanwhile.
  const int32_t mode = p.run.mode.load(std::memory_order_relaxed);
  if (p.stream_kind != kElementaryStream && mode != kModeFirstPicture) {
    // Presentation time stamps run at 90000 ticks a second, so 8100000 is 90 seconds.
    u.Set(kFieldTimestamp, FormatHms(p.demux.audio_pts / 90000).c_str());
  } else {
    u.Set(kFieldTimestamp, "");
  }

  if (mode != kModeRange) {
    // Outside a range run the progress figures are stale; ApplyStatistics empties them on this
    // flag.
    u.clear_progress = true;
    return u;
  }
  FilmCounters fc = FilmDetectorCounters(p);
  if (fc.film != 0 && fc.ntsc != 0) {
    // With both kinds counted, the text names NTSC if its counter moved since the last call and
    // FILM otherwise. For 80 film and 20 ntsc that is "NTSC 20 %" or "FILM 80 %".
    if (fc.ntsc != p.out.stats_last_ntsc)
      std::snprintf(text, sizeof text, "NTSC %2d %%", 100 - fc.film * 100 / (fc.film + fc.ntsc));
    else
      std::snprintf(text, sizeof text, "FILM %2d %%", fc.film * 100 / (fc.film + fc.ntsc));
    u.Set(kFieldVideoType, text);
  } else if (fc.ntsc != 0) {
    u.Set(kFieldVideoType, s.frame_rate == 25.0f ? "PAL" : "NTSC");
  } else if (fc.film != 0) {
    u.Set(kFieldVideoType, "FILM");
  }
  // Must follow the comparison above, which needs the count of the previous call.
  p.out.stats_last_ntsc = fc.ntsc;

  // Zero means that no start time has been taken, so there is no elapsed time to work from.
  if (p.run.stats_start_ms != 0) {
    uint32_t elapsed = NowMs() - p.run.stats_start_ms;
    int pct = RunPercentDone(p);
    u.Set(kFieldElapsed, FormatHms(elapsed / 1000).c_str());
    if (pct > 0) {
      // Assumes the rest goes at the same pace: 30 seconds for 25 percent leave 75 * 30000 / 25 /
      // 1000 = 90 seconds. The 64-bit product keeps long runs from overflowing.
      u.Set(kFieldRemaining, FormatHms(static_cast<int64_t>(100 - pct) * elapsed / pct / 1000).c_str());
    }
    if (p.run.avi_output_active.load(std::memory_order_relaxed)) AviFields(p, u, pct);
    if (elapsed != 0) {
      std::snprintf(text, sizeof text, "%.1f fps", p.out.pipeline.playback_count() * 1000.0 / elapsed);
      u.Set(kFieldAvgFps, text);
    }
  }
  return u;
}

// The caller supplies percentage and frame count here, where RunStatistics takes them from the
// run's own position and pipeline.
StatisticsUpdate WrittenFrameStatistics(Program& p, int percent, int64_t frames) {
  StatisticsUpdate u;
  if (p.run.stats_start_ms == 0) return u;
  const uint32_t elapsed = NowMs() - p.run.stats_start_ms;
  u.Set(kFieldElapsed, FormatHms(elapsed / 1000).c_str());
  if (percent > 0)
    u.Set(kFieldRemaining, FormatHms(static_cast<int64_t>(100 - percent) * elapsed / percent / 1000).c_str());
  char text[64];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(frames));
  u.Set(kFieldPlayback, text);
  // Every frame written was coded once; the rate since the last refresh.
  u.Set(kFieldCoded, text);
  OutputState& o = p.out;
  const uint32_t now = NowMs();
  // Needs both time and frames to have advanced. Otherwise the field keeps its last rate, and a
  // division by zero is avoided.
  if (now != o.stats_last_ms && frames > o.stats_last_playback)
    SetNumber(u, kFieldInstFps, "%.1f fps", (frames - o.stats_last_playback) * 1000.0 / (now - o.stats_last_ms));
  // Stored after the rate is worked out, as the starting point for the next refresh.
  o.stats_last_ms = now;
  o.stats_last_playback = static_cast<int32_t>(frames);
  if (elapsed != 0) SetNumber(u, kFieldAvgFps, "%.1f fps", frames * 1000.0 / elapsed);
  // A negative value leaves the field as it was.
  if (o.written_progressive >= 0) u.Set(kFieldFrameType, o.written_progressive == 1 ? "Progressive" : "Interlaced");
  // The frames come from workers in any order: the bar shows the range's
  // mean video rate, on the scale a run's bar has.
  if (o.written_video_bytes_per_frame > 0)
    u.bitrate_bar = static_cast<int>(
        static_cast<int64_t>(static_cast<double>(o.written_video_bytes_per_frame) * p.run.output_frame_rate) >> 7);
  if (p.run.avi_output_active.load(std::memory_order_relaxed)) {
    // The counter already names the next file, so the one being written is one less.
    std::snprintf(text, sizeof text, "%d", p.out.avi.next_file_number - 1);
    u.Set(kFieldFileNumber, text);
    AviFields(p, u, percent);
  }
  return u;
}

}  // namespace kestrel
