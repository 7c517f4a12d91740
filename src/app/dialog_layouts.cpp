/*
 * Builds the layouts of the program's dialogs in one table and hands out pointers into it by
 * dialog id. The table is filled on the first call of FindTemplate and left unchanged from then
 * on, so a returned pointer stays good until the program ends. The statistics window computes its
 * rows from two lists; the other dialogs are written out as literal positions. An entry holds its
 * dialog's id, caption, size and controls, a control being id, kind, text, x, y, width and height.
 */
#include "app/dialog_layouts.h"

#include "app/ui_resources.h"

namespace kestrel {

namespace {

// Statistics rows: a label and a value field.
struct StatRow {
  // Kept as a bare pointer and copied as such into the control, so it has to be a string literal
  // or other text that outlives the table.
  const char* label;
  // Id of the value field. The label's id is derived from it by negation, so it must be positive
  // for the label to count as one.
  int id;
};

// Lays out two columns of label and value pairs with a running y, then a bar across both. Rows are
// 24 apart from y = 8: nine rows on the left plus the cell row, ten on the right, so both columns
// have their last row at 224 and end at 244, clear of the bar at 260.
DialogTemplate StatisticsTemplate() {
  using K = UiControlKind;
  // The order here is the order on screen, top to bottom. A row added to this list pushes the cell
  // row down by 24, to 248, where it would run into the bar at 260.
  static const StatRow left[] = {{"Aspect Ratio", IDC_STAT_ASPECT_RATIO},
                                 {"Frame Rate", IDC_STAT_FRAME_RATE},
                                 {"Video Type", IDC_STAT_VIDEO_TYPE},
                                 {"Frame Type", IDC_STAT_FRAME_TYPE},
                                 {"Coded #", IDC_STAT_CODED_NUMBER},
                                 {"Playback #", IDC_STAT_PLAYBACK_NUMBER},
                                 {"Format", IDC_STAT_AUDIO_FORMAT},
                                 {"Timestamp", IDC_STAT_TIMESTAMP},
                                 {"Info", IDC_STAT_INFO}};
  // Ten rows fill the column; an eleventh would start at 248 and overlap the bar, unless the bar
  // and the dialog's height move too.
  static const StatRow right[] = {{"File #", IDC_STAT_FILE_NUMBER},
                                  {"Size", IDC_STAT_AVI_SIZE},
                                  {"Projected Size", IDC_STAT_PROJECTED_SIZE},
                                  {"Avg. Bitrate", IDC_STAT_AVI_BITRATE},
                                  {"Keyframe Ratio", IDC_STAT_KEYFRAME_RATIO},
                                  {"Avg Bits/Pixel", IDC_STAT_BITS_PER_PIXEL},
                                  {"Elapsed Time", IDC_STAT_ELAPSED},
                                  {"Remaining", IDC_STAT_REMAINING},
                                  {"Inst. FPS", IDC_STAT_INST_FPS},
                                  {"Avg FPS", IDC_STAT_AVG_FPS}};
  // The width leaves a margin of 8 after the right column, which ends at 280 + 84 = 364.
  DialogTemplate t{kStatisticsDialog, "Statistics Window", 372, 290, {}};
  int y = 8;
  for (const StatRow& r : left) {
    // The negated id ties a label to its field and keeps it from answering to the field's own id.
    t.controls.push_back({-r.id, K::kStatic, r.label, 8, y, 84, 20});
    t.controls.push_back({r.id, K::kStatic, "", 92, y, 86, 20});
    y += 24;
  }
  // y has come to 8 + 9 * 24 = 224 here. This row has two value fields instead of one: 92 to 132
  // and 136 to 178, the second ending where the single fields above it end.
  t.controls.push_back({-IDC_STAT_VOB_ID, K::kStatic, "Vob Cell ID", 8, y, 84, 20});
  t.controls.push_back({IDC_STAT_VOB_ID, K::kStatic, "", 92, y, 40, 20});
  t.controls.push_back({IDC_STAT_CELL_ID, K::kStatic, "", 136, y, 42, 20});
  // The right column starts again at the top.
  y = 8;
  for (const StatRow& r : right) {
    // Shifted by a further 10000 from the plain negation used on the left: a field id n gives -(n
    // + 10000), still negative and so still a label.
    t.controls.push_back({-r.id - 10000, K::kStatic, r.label, 184, y, 96, 20});
    t.controls.push_back({r.id, K::kStatic, "", 280, y, 84, 20});
    y += 24;
  }
  // The bar spans from the left value column to the right column's edge, 92 + 272 = 364. It is 2
  // lower and 4 shorter than its label, which centres it on the text.
  t.controls.push_back({-IDC_STAT_BITRATE_BAR, K::kStatic, "Avg. Bitrate", 8, 260, 84, 20});
  t.controls.push_back({IDC_STAT_BITRATE_BAR, K::kProgressBar, "", 92, 262, 272, 16});
  return t;
}

}  // namespace

// Searches the table in order, so the first entry would win if an id were listed twice. The table
// keeps ownership of what is returned.
const DialogTemplate* FindTemplate(int dialog) {
  using K = UiControlKind;
  // A local static is initialised once, even with several threads calling. Pushing entries may
  // move earlier ones, which is harmless here because no pointer is given out until the lambda has
  // returned.
  static const std::vector<DialogTemplate> templates = [] {
    std::vector<DialogTemplate> t;
    t.push_back(StatisticsTemplate());
    t.push_back({kFileListDialog,
                 "File List",
                 420,
                 220,
                 {{IDC_FILE_LIST, K::kListBox, "", 8, 8, 404, 170},
                  {IDC_FILE_ADD, K::kButton, "ADD", 8, 186, 80, 26},
                  {IDC_FILE_DEL, K::kButton, "DEL", 96, 186, 80, 26},
                  {kIdOk, K::kButton, "OK", 332, 186, 80, 26}}});
    // The trailing true centres a label over its full width; without it the text would start at
    // the left. The icon is centred by position: 176 + 48 / 2 is half of 400.
    t.push_back({kAboutDialog,
                 "KESTREL 1.83",
                 400,
                 150,
                 {{-3, K::kIcon, "", 176, 8, 48, 48},
                  {-1, K::kStatic, "KESTREL: MPEG-2 to project files and AVI", 8, 62, 384, 20, true},
                  {-2, K::kStatic, "Decoder, demultiplexers and audio by the KESTREL team", 8, 84, 384, 20, true},
                  {kIdOk, K::kButton, "OK", 160, 114, 80, 26}}});
    // Label ids start again at -1 in each of these written-out dialogs, so they identify a label
    // only together with its dialog.
    t.push_back({kNormalizationDialog,
                 "Normalization",
                 260,
                 90,
                 {{-1, K::kStatic, "Volume", 8, 10, 60, 20},
                  {IDC_NORM_VOLUME, K::kTrackbar, "", 64, 8, 150, 24},
                  {IDC_NORM_VALUE, K::kStatic, "0", 218, 10, 36, 20},
                  {IDC_NORM_APPLY, K::kCheckBox, "Apply settings", 64, 50, 150, 22}}});
    t.push_back({kDelayDialog,
                 "Delay Compensation",
                 300,
                 100,
                 {{-1, K::kStatic, "Input the DELAY value from filename", 8, 10, 284, 20},
                  {IDC_DELAY_EDIT, K::kEdit, "0", 60, 38, 150, 24},
                  {-2, K::kStatic, "ms", 216, 40, 30, 20},
                  {kIdOk, K::kButton, "OK", 110, 68, 80, 26}}});
    t.push_back({kLuminanceDialog,
                 "Luminance Filter",
                 300,
                 120,
                 {{-1, K::kStatic, "Gain", 8, 10, 50, 20},
                  {IDC_LUM_GAIN, K::kTrackbar, "", 60, 8, 180, 24},
                  {IDC_LUM_GAIN_TEXT, K::kStatic, "0", 246, 10, 46, 20},
                  {-2, K::kStatic, "Offset", 8, 42, 50, 20},
                  {IDC_LUM_OFFSET, K::kTrackbar, "", 60, 40, 180, 24},
                  {IDC_LUM_OFFSET_TEXT, K::kStatic, "0", 246, 42, 46, 20},
                  {IDC_LUM_RESET, K::kButton, "Reset", 110, 82, 80, 26}}});
    // Six slider rows, 30 apart, share one pattern: label, trackbar, value text. The trackbar sits
    // 2 above its texts because it is 4 taller, which keeps their middles level.
    t.push_back({kClipResizeDialog,
                 "Clip & Resize",
                 330,
                 330,
                 {{-1, K::kStatic, "Left", 8, 10, 50, 20},
                  {IDC_CLIP_LEFT, K::kTrackbar, "", 60, 8, 200, 24},
                  {IDC_CLIP_LEFT_TEXT, K::kStatic, "0", 266, 10, 56, 20},
                  {-2, K::kStatic, "Right", 8, 40, 50, 20},
                  {IDC_CLIP_RIGHT, K::kTrackbar, "", 60, 38, 200, 24},
                  {IDC_CLIP_RIGHT_TEXT, K::kStatic, "0", 266, 40, 56, 20},
                  {-3, K::kStatic, "Top", 8, 70, 50, 20},
                  {IDC_CLIP_TOP, K::kTrackbar, "", 60, 68, 200, 24},
                  {IDC_CLIP_TOP_TEXT, K::kStatic, "0", 266, 70, 56, 20},
                  {-4, K::kStatic, "Bottom", 8, 100, 50, 20},
                  {IDC_CLIP_BOTTOM, K::kTrackbar, "", 60, 98, 200, 24},
                  {IDC_CLIP_BOTTOM_TEXT, K::kStatic, "0", 266, 100, 56, 20},
                  {-5, K::kStatic, "Width", 8, 130, 50, 20},
                  {IDC_CLIP_WIDTH, K::kTrackbar, "", 60, 128, 200, 24},
                  {IDC_CLIP_WIDTH_TEXT, K::kStatic, "0", 266, 130, 56, 20},
                  {-6, K::kStatic, "Height", 8, 160, 50, 20},
                  {IDC_CLIP_HEIGHT, K::kTrackbar, "", 60, 158, 200, 24},
                  {IDC_CLIP_HEIGHT_TEXT, K::kStatic, "0", 266, 160, 56, 20},
                  {-7, K::kStatic, "Filter type", 8, 196, 80, 20},
                  {IDC_CLIP_FILTER, K::kComboBox, "", 96, 194, 226, 24},
                  {-8, K::kStatic, "Video aspect", 8, 228, 80, 20},
                  {IDC_CLIP_ASPECT, K::kComboBox, "", 96, 226, 226, 24},
                  {IDC_CLIP_RESET, K::kButton, "Reset", 125, 290, 80, 26}}});
    // Quality starts empty while the other two fields start at "0": as the label beside it says,
    // empty has a meaning of its own, so a "0" here would be a different request.
    t.push_back({kCompressorDialog,
                 "Video Compression",
                 380,
                 300,
                 {{-1, K::kStatic, "Compressor", 8, 8, 200, 20},
                  {IDC_CODEC_LIST, K::kListBox, "", 8, 30, 364, 150},
                  {-2, K::kStatic, "Key frame every", 8, 190, 120, 20},
                  {IDC_CODEC_KEYFRAME, K::kEdit, "0", 136, 188, 80, 24},
                  {-3, K::kStatic, "frames", 222, 190, 60, 20},
                  {-4, K::kStatic, "Data rate", 8, 218, 120, 20},
                  {IDC_CODEC_DATARATE, K::kEdit, "0", 136, 216, 80, 24},
                  {-5, K::kStatic, "KB/sec", 222, 218, 60, 20},
                  {-6, K::kStatic, "Quality (0..10000)", 8, 246, 120, 20},
                  {IDC_CODEC_QUALITY, K::kEdit, "", 136, 244, 80, 24},
                  {-7, K::kStatic, "empty: the compressor's own", 222, 246, 150, 20},
                  {kIdOk, K::kButton, "OK", 204, 268, 80, 26},
                  {kIdCancel, K::kButton, "Cancel", 292, 268, 80, 26}}});
    // Chapters and angle start empty, which the dialog's handler accepts as the whole title and
    // angle 1.
    t.push_back({kDiscDialog,
                 "Open Disc",
                 520,
                 280,
                 {{-1, K::kStatic, "Titles", 8, 8, 200, 20},
                  {IDC_DISC_TITLES, K::kListBox, "", 8, 30, 504, 170},
                  {-2, K::kStatic, "Chapters (2 or 2-4; empty: all)", 8, 212, 200, 20},
                  {IDC_DISC_CHAPTERS, K::kEdit, "", 212, 210, 80, 24},
                  {-3, K::kStatic, "Angle (empty: 1)", 304, 212, 110, 20},
                  {IDC_DISC_ANGLE, K::kEdit, "", 418, 210, 60, 24},
                  {kIdOk, K::kButton, "OK", 344, 246, 80, 26},
                  {kIdCancel, K::kButton, "Cancel", 432, 246, 80, 26}}});
    t.push_back({kUnsupportedWavDialog,
                 "Unsupported WAV Format",
                 300,
                 90,
                 {{-1, K::kStatic, "Support 16-bit 48/44.1KHz Stereo LPCM Only !", 8, 16, 284, 20, true},
                  {kIdOk, K::kButton, "OK", 110, 52, 80, 26}}});
    return t;
  }();
  for (const DialogTemplate& t : templates)
    if (t.dialog == dialog) return &t;
  // No entry carries this id, so callers have to check for null before using the layout.
  return nullptr;
}

}  // namespace kestrel
