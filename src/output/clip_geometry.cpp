/*
 * Turns a coded picture size and the clip and reduction values into the sizes and plane offsets of
 * the output, and applies single dialog changes to those same values. ComputePictureGeometry
 * bounds the values itself, so they may arrive unchecked, and OutputSampleAspect works from the
 * geometry it returns. ApplyClipResizeControl edits a copy of the caller's values, with
 * AutoSizeForAspect run after horizontal and aspect changes, and DescribeClipResizeDialog maps
 * stored values to slider positions. No state is kept between calls.
 */
#include "output/clip_geometry.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace kestrel {

namespace {

constexpr int32_t kMinClippedSize = 2;

// Integer part of a value that is meant to be exact: with some clip totals
// (h - x) * p / d lands a hair below a whole number (359.99999999999994 for
// 360), and plain truncation would lose a whole step of lines.
int32_t WholePart(double v) { return static_cast<int32_t>(v + 1e-6); }

}  // namespace

void ReduceRatio(int64_t num, int64_t den, int32_t* out_num, int32_t* out_den) {
  if (num <= 0 || den <= 0) {
    *out_num = *out_den = 0;
    return;
  }
  // Dividing by the common factor first keeps the ratio exact where it fits; the halving below
  // gives up precision just for terms still above 32 bits.
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  while (num > INT32_MAX || den > INT32_MAX) num /= 2, den /= 2;
  *out_num = static_cast<int32_t>(num);
  *out_den = static_cast<int32_t>(den);
}

void OutputSampleAspect(int32_t aspect_ratio_information, bool mpeg2, int32_t horizontal_size, int32_t vertical_size,
                        const PictureGeometry& g, int32_t* num, int32_t* den) {
  static const int32_t kDisplay[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
  const int32_t ar = aspect_ratio_information;
  *num = *den = 0;
  if (!mpeg2 || ar < 1 || ar > 4 || horizontal_size <= 0 || vertical_size <= 0 || g.output_width <= 0 ||
      g.output_height <= 0)
    return;
  int64_t sn = ar == 1 ? 1 : int64_t{kDisplay[ar][0]} * vertical_size;
  int64_t sd = ar == 1 ? 1 : int64_t{kDisplay[ar][1]} * horizontal_size;
  // Clipping leaves the sample shape alone, while resizing scales it by clipped over output size
  // on each axis. For 720x480 at 4:3, 1920:2160 is 8:9; reducing the width to 640 multiplies that
  // by 720/640 and gives 1:1.
  sn *= int64_t{g.clipped_width} * g.output_height;
  sd *= int64_t{g.output_width} * g.clipped_height;
  ReduceRatio(sn, sd, num, den);
}

PictureGeometry ComputePictureGeometry(int32_t coded_width, int32_t coded_height, const int32_t (&picture_size)[6]) {
  PictureGeometry g;
  g.coded_width = std::max(coded_width, 0);
  g.coded_height = std::max(coded_height, 0);
  const int32_t w = g.coded_width, h = g.coded_height;
  // With a picture smaller than the minimum nothing can be clipped.
  const int32_t keep_w = std::min(kMinClippedSize, w), keep_h = std::min(kMinClippedSize, h);

  auto limit = [&](int32_t value, int32_t max) {
    const int32_t v = std::clamp(value, 0, std::max(max, 0));
    if (v != value) g.adjusted = true;
    return v;
  };
  g.left = limit(picture_size[kClipLeft], w - keep_w);
  // Left is settled by now, so right gets what remains: at width 720, a left and right of 400
  // become 400 and 318, leaving two columns.
  g.right = limit(picture_size[kClipRight], w - keep_w - g.left);
  g.top = limit(picture_size[kClipTop], h - keep_h);
  g.bottom = limit(picture_size[kClipBottom], h - keep_h - g.top);
  g.clipped_width = w - g.left - g.right;
  g.clipped_height = h - g.top - g.bottom;

  // 64-bit so that a wild reduction cannot overflow.
  auto output = [&](int32_t clipped, int32_t reduction, int32_t coded, int32_t keep) {
    const int64_t wanted = int64_t{clipped} - reduction;
    // A negative reduction enlarges, at most to the coded size. keep never exceeds coded, as
    // std::clamp needs ordered bounds.
    const int64_t v = std::clamp<int64_t>(wanted, keep, coded);
    if (v != wanted) g.adjusted = true;
    return static_cast<int32_t>(v);
  };
  g.output_width = output(g.clipped_width, picture_size[kWidthReduction], w, keep_w);
  g.output_height = output(g.clipped_height, picture_size[kHeightReduction], h, keep_h);

  g.luma_offset = ptrdiff_t{g.top} * w + g.left;
  // 4:2:2 chroma has half the columns but all the lines, so top is not halved; an odd left of 5
  // gives chroma column 2.
  g.chroma422_offset = ptrdiff_t{g.top} * (w / 2) + g.left / 2;
  return g;
}

void AutoSizeForAspect(int32_t coded_width, int32_t coded_height, int32_t aspect_ratio_information,
                       int32_t aspect_choice, int32_t (&picture_size)[6]) {
  if (aspect_choice == kAspectFree || coded_width <= 0 || coded_height <= 0) return;
  const double w = coded_width, h = coded_height;
  const double left = picture_size[kClipLeft], right = picture_size[kClipRight];
  const double width_reduction = picture_size[kWidthReduction];

  // Shape of the output width on a 4:3 screen: the full coded width gives 4/3, half of it 2/3.
  const double p = (w - width_reduction - right - left) / w * 4 / 3;
  double d = 1;
  switch (aspect_ratio_information) {
    case 1: d = (w - right - left) / h; break;  // square samples: the picture's own shape
    case 2: d = (w - right - left) / w * (4.0 / 3.0); break;
    case 3: d = (w - right - left) / w * (16.0 / 9.0); break;
    case 4: d = (w - right - left) / w * 2.21; break;
    default: break;
  }
  double t = 1;
  switch (aspect_choice) {
    case kAspectTv43:
    case kAspectPendingTv43: t = 4.0 / 3.0; break;
    case kAspectCinema185: t = 1.85; break;
    case kAspectCinema235: t = 2.35; break;
    default: break;
  }
  // Lines to cut so that the rest has shape t: 720x480 with code 2 and the 1.85 preset gives 480 -
  // 480 * 1.333 / 1.85 = 134.05. A picture already wider than t gives a negative x and loses no
  // lines.
  double x = h - h * d / t;
  if (x < 0) x = 0;
  // Rounding down to a multiple of 16 makes each half a multiple of 8: 134 becomes 128, so top and
  // bottom are 64.
  const int32_t x16 = WholePart(x) & ~15;
  const int32_t top = x16 / 2;
  // Taken from the unrounded x: in the 1.85 case 345.95 lines become 344, and the reduction is 480
  // - 128 - 344 = 8. With code 3 and the 4:3 preset x is 0 and y is 360.
  const double y = (h - x) * p / d;
  const int32_t output_height = WholePart(y) & ~7;
  picture_size[kClipTop] = top;
  picture_size[kClipBottom] = top;
  picture_size[kHeightReduction] = coded_height - 2 * top - output_height;
}

namespace {

int32_t OutputWidth(const int32_t (&ps)[6], int32_t w) {
  return w - ps[kClipLeft] - ps[kClipRight] - ps[kWidthReduction];
}
int32_t OutputHeight(const int32_t (&ps)[6], int32_t h) {
  return h - ps[kClipTop] - ps[kClipBottom] - ps[kHeightReduction];
}

}  // namespace

ClipResizeOutcome ApplyClipResizeControl(const ClipResizeValues& current, ClipResizeControl control, int32_t position,
                                         int32_t coded_width, int32_t coded_height, int32_t aspect_ratio_information) {
  ClipResizeOutcome out;
  out.values = current;
  int32_t(&ps)[6] = out.values.picture_size;
  const int32_t w = coded_width, h = coded_height;
  // The pending value 4 lies outside the preset range, so the vertical controls still work under
  // it.
  const bool vertical_enabled = current.aspect_choice < kAspectTv43 || current.aspect_choice > kAspectCinema235;
  auto autosize = [&] { AutoSizeForAspect(w, h, aspect_ratio_information, out.values.aspect_choice, ps); };

  // A horizontal change is kept when the output width stays >= 288 and then
  // autosized; a vertical one when the output height stays >= 128.
  auto horizontal = [&](int index, int32_t value) {
    const int32_t before = ps[index];
    ps[index] = value;
    // Tested before the autosize, which writes no horizontal entry, so the width accepted here
    // still holds afterwards.
    if (OutputWidth(ps, w) < kMinOutputWidth) {
      ps[index] = before;
      out.refresh = ClipResizeRefresh::kOwnControl;
      return;
    }
    out.accepted = true;
    autosize();
    out.refresh = ClipResizeRefresh::kAll;
  };
  auto vertical = [&](int index, int32_t value) {
    out.refresh = ClipResizeRefresh::kOwnControl;
    if (!vertical_enabled) return;
    const int32_t before = ps[index];
    ps[index] = value;
    if (OutputHeight(ps, h) < kMinOutputHeight) {
      ps[index] = before;
      return;
    }
    out.accepted = true;
  };

  switch (control) {
    case ClipResizeControl::kLeft: horizontal(kClipLeft, std::clamp(position, 0, 32) * 8); break;
    case ClipResizeControl::kRight: horizontal(kClipRight, std::clamp(position, 0, 32) * 8); break;
    case ClipResizeControl::kTop: vertical(kClipTop, std::clamp(position, 0, 128) * 2); break;
    case ClipResizeControl::kBottom: vertical(kClipBottom, std::clamp(position, 0, 128) * 2); break;
    case ClipResizeControl::kWidth: {
      // Never wider than the coded picture: that is what the buffers hold.
      const int32_t output_width = std::clamp(position, 0, std::max(w, 0) / 2) * 2;
      // The slider gives a final width but the setting stores a difference: 720 columns with 8
      // clipped on each side and position 320 give 720 - 16 - 640 = 64. A position beyond the
      // clipped width stores a negative reduction.
      horizontal(kWidthReduction, w - ps[kClipLeft] - ps[kClipRight] - output_width);
      break;
    }
    case ClipResizeControl::kHeight: {
      const int32_t output_height = std::clamp(position, 0, std::max(h, 0) / 8) * 8;
      vertical(kHeightReduction, h - ps[kClipTop] - ps[kClipBottom] - output_height);
      break;
    }
    case ClipResizeControl::kFilterType:
      out.values.resize_function = std::clamp(position, 0, 2);
      out.accepted = true;
      out.refresh = ClipResizeRefresh::kNone;
      break;
    case ClipResizeControl::kVideoAspect:
      // The pending value cannot be chosen here. Going back to the free aspect keeps the preset's
      // last vertical values, as the autosize then returns at once.
      out.values.aspect_choice = std::clamp(position, 0, 3);
      out.accepted = true;
      autosize();
      out.refresh = ClipResizeRefresh::kAll;
      break;
    case ClipResizeControl::kReset:
      for (int32_t& v : ps) v = 0;
      out.values.aspect_choice = kAspectFree;
      out.accepted = true;
      out.refresh = ClipResizeRefresh::kAll;
      break;
  }
  return out;
}

ClipResizeSliders DescribeClipResizeDialog(const ClipResizeValues& values, int32_t coded_width, int32_t coded_height) {
  const int32_t(&ps)[6] = values.picture_size;
  ClipResizeSliders s;
  // Values off the slider grid are truncated to the step below, so a left of 12 shows as 1, while
  // the two output sizes stay exact.
  s.left = ps[kClipLeft] / 8;
  s.right = ps[kClipRight] / 8;
  s.top = ps[kClipTop] / 2;
  s.bottom = ps[kClipBottom] / 2;
  s.output_width = OutputWidth(ps, coded_width);
  s.output_height = OutputHeight(ps, coded_height);
  s.width = s.output_width / 2;
  s.height = s.output_height / 8;
  s.width_max = (coded_width - ps[kClipRight] - ps[kClipLeft]) / 2;
  s.height_max = (coded_height - ps[kClipBottom] - ps[kClipTop]) / 8;
  s.vertical_enabled = values.aspect_choice < kAspectTv43 || values.aspect_choice > kAspectCinema235;
  return s;
}

}  // namespace kestrel
