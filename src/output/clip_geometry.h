#pragma once

// Picture geometry of the output: the clip values and reductions of the
// `Picture_Size` setting, the aspect presets, and the acceptance rules of the
// Clip & Resize dialog as plain functions of the values.

#include <cstddef>
#include <cstdint>

namespace kestrel {

// Indices into `Settings::Picture_Size`.
enum PictureSizeIndex : int {
  kClipTop = 0,
  kClipBottom = 1,
  kClipLeft = 2,
  kClipRight = 3,
  kWidthReduction = 4,
  kHeightReduction = 5,
};

// Aspect choice of the Clip & Resize dialog.
enum AspectChoice : int32_t {
  kAspectFree = 0,
  kAspectTv43 = 1,
  kAspectCinema185 = 2,
  kAspectCinema235 = 3,
  kAspectPendingTv43 = 4,  // set by opening a file list; becomes TV 4:3 at the next first picture
};

// The sizes frame output fixes at the first picture of a run, with the clip
// values it must use. Values from a session or project file can be anything:
// negative values count as 0, clips that would leave less than two columns
// or lines are cut down (right and bottom first), and the output size is kept
// within 2 .. coded size, which is what the work buffers hold. Values that
// stay inside those limits pass unchanged, including ones off the dialog's
// grid (odd top, left not a multiple of 8).
struct PictureGeometry {
  int32_t coded_width = 0, coded_height = 0;         // W x H
  int32_t top = 0, bottom = 0, left = 0, right = 0;  // clip as used
  int32_t clipped_width = 0, clipped_height = 0;     // Wc x Hc
  int32_t output_width = 0, output_height = 0;       // Wo x Ho
  ptrdiff_t luma_offset = 0;                         // top * W + left: Y, filtered luma and 4:4:4 chroma
  ptrdiff_t chroma422_offset = 0;                    // top * W / 2 + left / 2: 4:2:2 chroma
  bool adjusted = false;                             // some value had to be changed
};

PictureGeometry ComputePictureGeometry(int32_t coded_width, int32_t coded_height, const int32_t (&picture_size)[6]);

// num:den in lowest terms within 32 bits; 0:0 unless both are positive.
void ReduceRatio(int64_t num, int64_t den, int32_t* out_num, int32_t* out_den);

// The sample aspect of the output frames: the coded picture's, from the
// display aspect an MPEG-2 sequence gives (aspect_ratio_information 1..4)
// and its display size, carried through clip and resize. 0:0 when the
// stream does not say (MPEG-1, a reserved code).
void OutputSampleAspect(int32_t aspect_ratio_information, bool mpeg2, int32_t horizontal_size, int32_t vertical_size,
                        const PictureGeometry& g, int32_t* num, int32_t* den);

// Recomputes top, bottom and the height reduction of `picture_size` from the
// aspect choice, the horizontal values and the sequence's
// aspect_ratio_information. Does nothing for kAspectFree; the pending value
// counts as TV 4:3.
void AutoSizeForAspect(int32_t coded_width, int32_t coded_height, int32_t aspect_ratio_information,
                       int32_t aspect_choice, int32_t (&picture_size)[6]);

// ---- Clip & Resize dialog ----

inline constexpr int32_t kMinOutputWidth = 288;
inline constexpr int32_t kMinOutputHeight = 128;

struct ClipResizeValues {
  int32_t picture_size[6] = {0, 0, 0, 0, 0, 0};
  int32_t aspect_choice = kAspectFree;
  int32_t resize_function = 0;
};

enum class ClipResizeControl {
  kLeft,         // slider 1049, 0..32, 8 columns per step
  kRight,        // slider 1048, as Left
  kTop,          // slider 1044, 0..128, 2 lines per step
  kBottom,       // slider 1045, as Top
  kWidth,        // slider 1054, position = output width / 2
  kHeight,       // slider 1053, position = output height / 8
  kFilterType,   // list 1057, position = `Resize_Function`
  kVideoAspect,  // list 1058, position = aspect choice 0..3
  kReset,        // button 1059, position unused
};

enum class ClipResizeRefresh {
  kNone,        // filter selection
  kOwnControl,  // the moved slider and its text (also: put back after a refusal)
  kAll,         // every control from the stored values
};

struct ClipResizeOutcome {
  ClipResizeValues values;
  bool accepted = false;
  ClipResizeRefresh refresh = ClipResizeRefresh::kNone;
};

// Applies one control change. W, H and the aspect_ratio_information are those
// of the current sequence (used by the autosize after Left, Right, Width and
// an aspect selection). Positions outside a slider's range are taken as its
// nearest end; Top, Bottom and Height are refused while an aspect preset
// (1..3) is chosen, as those sliders are disabled then. Whatever the
// outcome, the caller then releases the resizers and redraws.
ClipResizeOutcome ApplyClipResizeControl(const ClipResizeValues& current, ClipResizeControl control, int32_t position,
                                         int32_t coded_width, int32_t coded_height, int32_t aspect_ratio_information);

// What the dialog shows for the stored values.
struct ClipResizeSliders {
  int32_t left = 0, right = 0, top = 0, bottom = 0;  // positions
  int32_t width = 0, height = 0;                     // positions (output width / 2, output height / 8)
  int32_t width_max = 0, height_max = 0;             // ranges of Width and Height, set when the dialog opens
  int32_t output_width = 0, output_height = 0;       // the Width and Height texts
  bool vertical_enabled = true;                      // Top, Bottom, Height
};

ClipResizeSliders DescribeClipResizeDialog(const ClipResizeValues& values, int32_t coded_width, int32_t coded_height);

}  // namespace kestrel
