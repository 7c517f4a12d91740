#pragma once

#include <cstdint>

namespace kestrel {

struct Program;
class UiServices;

// Fields of the statistics window (dialog 135).
enum StatisticsField : int {
  kFieldCoded = 1016,
  kFieldPlayback = 1017,
  kFieldFrameRate = 1018,
  kFieldVobId = 1019,
  kFieldCellId = 1020,
  kFieldVideoType = 1021,
  kFieldFrameType = 1022,
  kFieldAspectRatio = 1024,
  kFieldRemaining = 1025,
  kFieldElapsed = 1026,
  kFieldSize = 1027,
  kFieldFileNumber = 1028,
  kFieldInstFps = 1029,
  kFieldFormat = 1030,
  kFieldTimestamp = 1031,
  kFieldAviBitrate = 1032,
  kFieldInfo = 1033,
  kFieldVideoBitrate = 1034,
  kFieldProjectedSize = 1035,
  kFieldAvgFps = 1036,
  kFieldBitsPerPixel = 1037,
  kFieldKeyframeRatio = 1038,
};

// Opens the statistics window anew (all fields empty), as range runs do,
// and places it beside the main window.
void ShowStatistics(Program& p);

// Moves an open statistics window beside the main window: its left edge at
// the main window's right edge, its top level with the client area's.
void PlaceStatistics(UiServices& ui);

// Writes one statistics field (from either thread).
void SetStatistic(Program& p, int field, const char* text);

// The refresh the header parser runs at every I-picture: stream properties,
// and in range runs the progress, times and (while saving AVI) the AVI file's
// figures; a run of another kind empties the progress fields once.
void RefreshStatistics(Program& p);

// Percent of the run's range read so far (0..100), from the position the
// header parser last saw.
int RunPercentDone(const Program& p);

}  // namespace kestrel
