// Picture geometry, the aspect presets and the Clip & Resize dialog rules.

#include "output/clip_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace kestrel {
namespace {

// Pins down, mostly with tables of literal cases, how six size values become clip amounts, an
// output size and slider positions. AutoSizeForAspect rewrites the array it is given,
// ComputePictureGeometry derives sizes and plane offsets from one, and the dialog functions take a
// whole value set and return a new one that can feed the next step. Ps carries the six numbers
// through the tables, and Values() joins them with an aspect choice for the dialog tests.
struct Ps {
  // In order: top, bottom, left and right clip, then width and height reduction; a negative
  // reduction enlarges. The array sits in a struct because a bare array could not be passed by
  // value to Values().
  int32_t v[6];
};

// The 116.9 for 2.35:1 is 480 * (1 - (16/9) / 2.35). It drops to 112, a multiple of 16, so top and
// bottom get 56 each. The height is 480 * (4/3) / 2.35 = 272.3, cut to 272 as a multiple of 8, and
// the reduction is what remains: 480 - 112 - 272 = 96.
TEST(AutoSizeForAspect, Presets) {
  struct Case {
    int32_t w, h, aspect_ratio_information, choice;
    Ps before;
    // A width reduction of 72 leaves 648 of 720, so 576 lines become 518.4, cut to 512, and the
    // reduction is 64.
    int32_t top, height_reduction;  // bottom equals top
  } cases[] = {
      // 16:9 DVD shown as 4:3: the height shrinks to 360, nothing clipped.
      {720, 480, 3, kAspectTv43, {{0, 0, 0, 0, 0, 0}}, 0, 120},
      // Cinema 2.35:1 from 16:9: x = 116.9 -> 112 clipped, height 272.
      {720, 480, 3, kAspectCinema235, {{0, 0, 0, 0, 0, 0}}, 56, 96},
      // Cinema 1.85:1: x = 18.7 -> 16, y = 345.9 -> 344.
      {720, 480, 3, kAspectCinema185, {{0, 0, 0, 0, 0, 0}}, 8, 120},
      // TV 4:3 on a 4:3 source keeps the full height.
      {720, 576, 2, kAspectTv43, {{0, 0, 0, 0, 0, 0}}, 0, 0},
      // The pending choice acts as TV 4:3.
      {720, 576, 2, kAspectPendingTv43, {{10, 10, 0, 0, 0, 30}}, 0, 0},
      // Width reduction narrows the output, so the height follows.
      {720, 576, 2, kAspectTv43, {{0, 0, 0, 0, 72, 0}}, 0, 64},
      // Old values of top, bottom and height reduction are replaced.
      {720, 480, 3, kAspectCinema235, {{30, 2, 8, 8, 0, 4}}, 56, 104},
      // Clip totals where y comes out a hair below 360 in double arithmetic
      // still give 360 lines.
      {720, 480, 3, kAspectTv43, {{0, 0, 0, 56, 0, 0}}, 0, 120},
      {720, 480, 3, kAspectTv43, {{0, 0, 24, 64, 0, 0}}, 0, 120},
      // Square samples (A = 1) are shown in the picture's own shape, d = W/H:
      // 640x480 is 4:3 already; 1920x1088 comes out as 16:9 does (y = 816.0,
      // and for 2.35:1 x = 271.0 -> 256, y = 617.3 -> 616).
      {640, 480, 1, kAspectTv43, {{0, 0, 0, 0, 0, 0}}, 0, 0},
      {1920, 1088, 1, kAspectTv43, {{0, 0, 0, 0, 0, 0}}, 0, 272},
      {1920, 1088, 3, kAspectTv43, {{0, 0, 0, 0, 0, 0}}, 0, 272},
      {1920, 1088, 1, kAspectCinema235, {{0, 0, 0, 0, 0, 0}}, 128, 216},
      {1920, 1088, 3, kAspectCinema235, {{0, 0, 0, 0, 0, 0}}, 128, 216},
      // A side clip leaves 480x480, a square: x = 120 -> 112, y = 360.
      {640, 480, 1, kAspectTv43, {{0, 0, 80, 80, 0, 0}}, 56, 8},
  };
  for (const Case& c : cases) {
    int32_t ps[6];
    std::copy(std::begin(c.before.v), std::end(c.before.v), ps);
    AutoSizeForAspect(c.w, c.h, c.aspect_ratio_information, c.choice, ps);
    EXPECT_EQ(ps[kClipTop], c.top) << c.w << "x" << c.h << " A " << c.aspect_ratio_information << " choice "
                                   << c.choice;
    EXPECT_EQ(ps[kClipBottom], c.top);
    EXPECT_EQ(ps[kHeightReduction], c.height_reduction) << c.w << "x" << c.h << " choice " << c.choice;
    // The horizontal values are inputs to the presets, not results, so they must come back as they
    // went in.
    for (int i : {kClipLeft, kClipRight, kWidthReduction}) EXPECT_EQ(ps[i], c.before.v[i]);
  }
}

TEST(AutoSizeForAspect, FreeChangesNothing) {
  // Top and bottom differ, and a preset makes them equal, so autosizing under the free choice
  // would show here.
  int32_t ps[6] = {2, 4, 8, 16, 2, 8};
  AutoSizeForAspect(720, 480, 3, kAspectFree, ps);
  const int32_t want[6] = {2, 4, 8, 16, 2, 8};
  EXPECT_TRUE(std::equal(ps, ps + 6, want));
}

TEST(PictureGeometry, SizesAndOffsets) {
  const int32_t ps[6] = {8, 4, 16, 8, 56, 12};
  const PictureGeometry g = ComputePictureGeometry(720, 480, ps);
  EXPECT_FALSE(g.adjusted);
  EXPECT_EQ(g.clipped_width, 696);
  EXPECT_EQ(g.clipped_height, 468);
  EXPECT_EQ(g.output_width, 640);
  EXPECT_EQ(g.output_height, 456);
  EXPECT_EQ(g.luma_offset, 8 * 720 + 16);
  // 4:2:2 chroma has full height but half width: the top clip still skips 8 rows, each 360 bytes
  // long, and the left clip of 16 halves to 8.
  EXPECT_EQ(g.chroma422_offset, 8 * 360 + 8);
}

TEST(PictureGeometry, ValuesFromFilesAreKeptInsideThePicture) {
  struct Case {
    Ps ps;
    // True when a value had to be changed to fit. An odd clip, or an enlargement that ends exactly
    // at 64x32, does not count.
    bool adjusted;
    // At least 2 pixels must survive each way. With left and right both 60, left stays and right
    // drops to 64 - 60 - 2 = 2; a top of 40 drops to 32 - 2 = 30.
    int32_t top, bottom, left, right, wo, ho;
  } cases[] = {
      {{{3, 1, 5, 2, 0, 0}}, false, 3, 1, 5, 2, 57, 28},       // off the grid: kept
      {{{-4, 0, -8, 0, 0, 0}}, true, 0, 0, 0, 0, 64, 32},      // negative clips
      {{{0, 0, 60, 60, 0, 0}}, true, 0, 0, 60, 2, 2, 32},      // nothing left: right gives way
      {{{40, 0, 0, 0, 0, 0}}, true, 30, 0, 0, 0, 64, 2},       // top beyond the picture
      {{{0, 0, 0, 0, -100, -100}}, true, 0, 0, 0, 0, 64, 32},  // enlargement past the buffers
      {{{0, 0, 8, 8, 100, 0}}, true, 0, 0, 8, 8, 2, 32},       // reduction past zero
      {{{0, 2, 8, 8, -16, -2}}, false, 0, 2, 8, 8, 64, 32},    // enlargement within the coded size
  };
  for (const Case& c : cases) {
    const PictureGeometry g = ComputePictureGeometry(64, 32, c.ps.v);
    EXPECT_EQ(g.adjusted, c.adjusted) << c.ps.v[0] << "," << c.ps.v[1] << "," << c.ps.v[2] << "," << c.ps.v[3];
    // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
    EXPECT_EQ((std::array{g.top, g.bottom, g.left, g.right, g.output_width, g.output_height}),
              (std::array{c.top, c.bottom, c.left, c.right, c.wo, c.ho}));
    EXPECT_EQ(g.clipped_width, 64 - g.left - g.right);
    EXPECT_EQ(g.clipped_height, 32 - g.top - g.bottom);
  }
}

// ---- dialog ----

ClipResizeValues Values(Ps ps, int32_t aspect = kAspectFree) {
  ClipResizeValues v;
  std::copy(std::begin(ps.v), std::end(ps.v), v.picture_size);
  v.aspect_choice = aspect;
  return v;
}

// A horizontal move is refused when it would leave an output under 288 wide, a vertical one under
// 128 high; exactly 288 is allowed. Refusal returns the old values. Right at 5 means 40 clipped,
// and 720 - 40 - 400 = 280 is too narrow.
TEST(ClipResizeDialog, AcceptanceRules) {
  struct Case {
    const char* what;
    ClipResizeValues before;
    ClipResizeControl control;
    // Steps differ by control: 8 pixels for left, right and height, 2 for top, bottom and width.
    // Width 160 means 320, so the reduction is 720 - 32 - 320 = 368. For the aspect control this
    // is the choice itself.
    int32_t position;
    bool accepted;
    // Under TV 4:3, width 180 gives 360, half the picture, so the height halves from 360 to 180
    // and is cut to 176: reduction 480 - 176 = 304. A left clip of 8 keeps the reduction at 120,
    // because picture and output narrow alike.
    Ps after;
    // Accepted horizontal moves, an aspect choice and a reset refresh everything; accepted
    // vertical moves and refusals refresh just the control that moved.
    ClipResizeRefresh refresh;
  } cases[] = {
      {"left within limits",
       Values({{0, 0, 0, 0, 0, 0}}),
       ClipResizeControl::kLeft,
       4,
       true,
       {{0, 0, 32, 0, 0, 0}},
       ClipResizeRefresh::kAll},
      // 720 - 256 - 200 = 264 < 288: refused, slider put back.
      {"left below 288",
       Values({{0, 0, 0, 200, 0, 0}}),
       ClipResizeControl::kLeft,
       32,
       false,
       {{0, 0, 0, 200, 0, 0}},
       ClipResizeRefresh::kOwnControl},
      {"left exactly 288",
       Values({{0, 0, 0, 176, 0, 0}}),
       ClipResizeControl::kLeft,
       32,
       true,
       {{0, 0, 256, 176, 0, 0}},
       ClipResizeRefresh::kAll},
      {"right counts the width reduction",
       Values({{0, 0, 0, 0, 400, 0}}),
       ClipResizeControl::kRight,
       5,
       false,
       {{0, 0, 0, 0, 400, 0}},
       ClipResizeRefresh::kOwnControl},
      {"top",
       Values({{0, 0, 0, 0, 0, 0}}),
       ClipResizeControl::kTop,
       10,
       true,
       {{20, 0, 0, 0, 0, 0}},
       ClipResizeRefresh::kOwnControl},
      // 480 - 256 - 100 = 124 < 128.
      {"bottom below 128",
       Values({{100, 0, 0, 0, 0, 0}}),
       ClipResizeControl::kBottom,
       128,
       false,
       {{100, 0, 0, 0, 0, 0}},
       ClipResizeRefresh::kOwnControl},
      {"top while a preset is on",
       Values({{0, 0, 0, 0, 0, 120}}, kAspectTv43),
       ClipResizeControl::kTop,
       4,
       false,
       {{0, 0, 0, 0, 0, 120}},
       ClipResizeRefresh::kOwnControl},
      {"width sets the reduction",
       Values({{0, 0, 16, 16, 0, 0}}),
       ClipResizeControl::kWidth,
       160,
       true,
       {{0, 0, 16, 16, 368, 0}},
       ClipResizeRefresh::kAll},
      {"width below 288",
       Values({{0, 0, 0, 0, 0, 0}}),
       ClipResizeControl::kWidth,
       143,
       false,
       {{0, 0, 0, 0, 0, 0}},
       ClipResizeRefresh::kOwnControl},
      {"height sets the reduction",
       Values({{8, 8, 0, 0, 0, 0}}),
       ClipResizeControl::kHeight,
       40,
       true,
       {{8, 8, 0, 0, 0, 144}},
       ClipResizeRefresh::kOwnControl},
      {"height below 128",
       Values({{0, 0, 0, 0, 0, 0}}),
       ClipResizeControl::kHeight,
       15,
       false,
       {{0, 0, 0, 0, 0, 0}},
       ClipResizeRefresh::kOwnControl},
      // A horizontal move under a preset is followed by the autosize.
      {"left then autosize",
       Values({{0, 0, 0, 0, 0, 120}}, kAspectTv43),
       ClipResizeControl::kLeft,
       1,
       true,
       {{0, 0, 8, 0, 0, 120}},
       ClipResizeRefresh::kAll},
      {"width then autosize",
       Values({{0, 0, 0, 0, 0, 120}}, kAspectTv43),
       ClipResizeControl::kWidth,
       180,
       true,
       {{0, 0, 0, 0, 360, 304}},
       ClipResizeRefresh::kAll},
      {"aspect then autosize",
       Values({{0, 0, 0, 0, 0, 0}}),
       ClipResizeControl::kVideoAspect,
       kAspectCinema235,
       true,
       {{56, 56, 0, 0, 0, 96}},
       ClipResizeRefresh::kAll},
      {"reset",
       Values({{4, 4, 8, 8, 2, 8}}, kAspectCinema185),
       ClipResizeControl::kReset,
       0,
       true,
       {{0, 0, 0, 0, 0, 0}},
       ClipResizeRefresh::kAll},
  };
  for (const Case& c : cases) {
    const ClipResizeOutcome out = ApplyClipResizeControl(c.before, c.control, c.position, 720, 480, 3);
    EXPECT_EQ(out.accepted, c.accepted) << c.what;
    EXPECT_TRUE(std::equal(out.values.picture_size, out.values.picture_size + 6, c.after.v))
        << c.what << ": " << out.values.picture_size[0] << "," << out.values.picture_size[1] << ","
        << out.values.picture_size[2] << "," << out.values.picture_size[3] << "," << out.values.picture_size[4] << ","
        << out.values.picture_size[5];
    EXPECT_EQ(out.refresh, c.refresh) << c.what;
  }
}

TEST(ClipResizeDialog, FilterAndAspectChoices) {
  const ClipResizeValues v = Values({{0, 0, 0, 0, 0, 0}});
  const ClipResizeOutcome f = ApplyClipResizeControl(v, ClipResizeControl::kFilterType, 2, 720, 480, 3);
  EXPECT_EQ(f.values.resize_function, 2);
  EXPECT_EQ(f.refresh, ClipResizeRefresh::kNone);
  // While a preset is on, the vertical controls are disabled, because the preset sets top, bottom
  // and height itself. The reset below starts from this state and must enable them again.
  const ClipResizeOutcome a = ApplyClipResizeControl(v, ClipResizeControl::kVideoAspect, 2, 720, 480, 3);
  EXPECT_EQ(a.values.aspect_choice, kAspectCinema185);
  EXPECT_FALSE(DescribeClipResizeDialog(a.values, 720, 480).vertical_enabled);
  const ClipResizeOutcome r = ApplyClipResizeControl(a.values, ClipResizeControl::kReset, 0, 720, 480, 3);
  EXPECT_EQ(r.values.aspect_choice, kAspectFree);
  EXPECT_TRUE(DescribeClipResizeDialog(r.values, 720, 480).vertical_enabled);
}

TEST(ClipResizeDialog, SliderPositions) {
  // Positions are sizes divided by the step of each control: left 16 / 8 = 2, width 640 / 2 = 320.
  // The maxima leave the reductions out: (720 - 40) / 2 = 340 and (480 - 16) / 8 = 58.
  const ClipResizeSliders s = DescribeClipResizeDialog(Values({{6, 10, 16, 24, 40, 16}}), 720, 480);
  EXPECT_EQ(s.top, 3);
  EXPECT_EQ(s.bottom, 5);
  EXPECT_EQ(s.left, 2);
  EXPECT_EQ(s.right, 3);
  EXPECT_EQ(s.output_width, 640);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.width_max, 340);
  EXPECT_EQ(s.output_height, 448);
  EXPECT_EQ(s.height, 56);
  EXPECT_EQ(s.height_max, 58);
}

TEST(ClipResizeDialog, WidthNeverExceedsTheCodedPicture) {
  // The Width range is set when the dialog opens; a later Left move can
  // leave it too long, and a session can hold a wider output.
  const ClipResizeOutcome out =
      ApplyClipResizeControl(Values({{0, 0, 256, 0, 0, 0}}), ClipResizeControl::kWidth, 10000, 720, 480, 3);
  EXPECT_TRUE(out.accepted);
  // Position 10000 asks for 20000 pixels and is held at 720. With 256 clipped only 464 remain, so
  // the stored reduction is 464 - 720 = -256, an enlargement.
  EXPECT_EQ(720 - 256 - out.values.picture_size[kWidthReduction], 720);
}

}  // namespace
}  // namespace kestrel
