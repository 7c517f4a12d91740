#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/ui_resources.h"

namespace kestrel {

struct Program;
class UiServices;

// Fields of the statistics window (dialog 135), by their control ids.
enum StatisticsField : int {
  kFieldCoded = IDC_STAT_CODED_NUMBER,
  kFieldPlayback = IDC_STAT_PLAYBACK_NUMBER,
  kFieldFrameRate = IDC_STAT_FRAME_RATE,
  kFieldVobId = IDC_STAT_VOB_ID,
  kFieldCellId = IDC_STAT_CELL_ID,
  kFieldVideoType = IDC_STAT_VIDEO_TYPE,
  kFieldFrameType = IDC_STAT_FRAME_TYPE,
  kFieldAspectRatio = IDC_STAT_ASPECT_RATIO,
  kFieldRemaining = IDC_STAT_REMAINING,
  kFieldElapsed = IDC_STAT_ELAPSED,
  kFieldSize = IDC_STAT_AVI_SIZE,
  kFieldFileNumber = IDC_STAT_FILE_NUMBER,
  kFieldInstFps = IDC_STAT_INST_FPS,
  kFieldFormat = IDC_STAT_AUDIO_FORMAT,
  kFieldTimestamp = IDC_STAT_TIMESTAMP,
  kFieldAviBitrate = IDC_STAT_AVI_BITRATE,
  kFieldInfo = IDC_STAT_INFO,
  kFieldVideoBitrate = IDC_STAT_BITRATE_BAR,
  kFieldProjectedSize = IDC_STAT_PROJECTED_SIZE,
  kFieldAvgFps = IDC_STAT_AVG_FPS,
  kFieldBitsPerPixel = IDC_STAT_BITS_PER_PIXEL,
  kFieldKeyframeRatio = IDC_STAT_KEYFRAME_RATIO,
};

// Opens the statistics window anew (all fields empty), as range runs do,
// and places it beside the main window.
void ShowStatistics(UiServices& ui);

// Moves an open statistics window beside the main window: its left edge at
// the main window's right edge, its top level with the client area's.
void PlaceStatistics(UiServices& ui);
// Where a statistics window of that outer size goes: beside the main window,
// moved onto the work area as far as it takes to show all of it.
UiRect StatisticsPlace(UiServices& ui, int width, int height);

// Empties every field of an open statistics window.
void ClearStatistics(UiServices& ui);

// Writes one statistics field.
void SetStatistic(UiServices& ui, int field, const char* text);

// Fields worked out where a run's figures are (its thread), written to the
// window on the interface thread (ApplyStatistics).
struct StatisticsUpdate {
  std::vector<std::pair<int, std::string>> fields;
  int bitrate_bar = -1;         // the video bit-rate bar's position; -1: left as it is
  bool clear_progress = false;  // the progress fields are emptied, once, before the fields
  void Set(int field, const char* text);
};
void ApplyStatistics(UiServices& ui, const StatisticsUpdate& update);

// The refresh at every I-picture: stream properties, and in range runs the
// progress, times and (while saving AVI) the AVI file's figures; a run of
// another kind empties the progress fields once.
StatisticsUpdate RunStatistics(Program& p);

// The progress fields while the frames of an indexed range are decoded on
// several threads: `percent` of them and `frames` written so far.
StatisticsUpdate WrittenFrameStatistics(Program& p, int percent, int64_t frames);

// Percent of the run's range read so far (0..100), from the position the
// header parser last saw.
int RunPercentDone(const Program& p);

}  // namespace kestrel
