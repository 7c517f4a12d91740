// The whole conversion chain as frame output runs it, with clip values from
// a session or project file that are off the dialog's grid: every output
// byte of the Wc x Hc frame is written, and nothing outside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dsp_levels.h"
#include "output/clip_geometry.h"
#include "output/colour_convert.h"
#include "output/luma_filter.h"
#include "output/resize.h"

namespace kestrel {
namespace {

using test::AvailableDspLevels;
using test::RandomBytes;
using test::ScopedDspLevel;

constexpr size_t kGuard = 96;
constexpr uint8_t kCanary = 0xC3;

// A buffer of exactly `size` bytes between two guard zones.
struct Guarded {
  std::vector<uint8_t> bytes;
  size_t size;
  explicit Guarded(size_t n) : bytes(n + 2 * kGuard, kCanary), size(n) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  bool GuardsIntact() const {
    return std::all_of(bytes.begin(), bytes.begin() + kGuard, [](uint8_t b) { return b == kCanary; }) &&
           std::all_of(bytes.end() - kGuard, bytes.end(), [](uint8_t b) { return b == kCanary; });
  }
};

int Clamp(int v) { return std::clamp(v, 0, 255); }

struct Case {
  int32_t ps[6];
};

const Case kCases[] = {
    {{0, 0, 0, 0, 0, 0}},       {{3, 1, 5, 2, 0, 0}},  // odd everything: Wc and Hc odd
    {{1, 2, 7, 0, 3, 5}},                              // and an odd output size
    {{0, 1, 1, 0, -3, 0}},                             // slight enlargement within the coded size
    {{47, 45, 61, 60, 0, 0}},                          // down to a few pixels
    {{-5, 400, 900, -1, 0, 0}},                        // nonsense, kept inside the picture
};

TEST(OffGridClip, ConversionWritesExactlyTheClippedFrame) {
  const int W = 64, H = 48;
  std::mt19937 rng(77);
  const auto y = RandomBytes(rng, W * H);
  const auto cb420 = RandomBytes(rng, W / 2 * H / 2), cr420 = RandomBytes(rng, W / 2 * H / 2);
  for (const auto& level : AvailableDspLevels()) {
    ScopedDspLevel scoped(level.features);
    for (const Case& c : kCases) {
      const PictureGeometry g = ComputePictureGeometry(W, H, c.ps);
      const int wc = g.clipped_width, hc = g.clipped_height;
      ASSERT_GE(wc, 2);
      ASSERT_GE(hc, 2);
      std::vector<uint8_t> cb422(W / 2 * H), cr422(W / 2 * H), cb444(W * H), cr444(W * H), luma(W * H);
      UpsampleChroma420To422(false, cb420.data(), W / 2, cb422.data(), W / 2, W / 2, H / 2);
      UpsampleChroma420To422(false, cr420.data(), W / 2, cr422.data(), W / 2, W / 2, H / 2);
      ApplyLuminance(y.data() + g.top * W, W, luma.data() + g.top * W, W, W, hc, 140, 3);
      UpsampleChroma422To444(cb422.data() + g.top * W / 2, W / 2, cb444.data() + g.top * W, W, W / 2, hc);
      UpsampleChroma422To444(cr422.data() + g.top * W / 2, W / 2, cr444.data() + g.top * W, W, W / 2, hc);

      Guarded rgb(size_t(wc) * hc * 3), yuy2(size_t(wc) * hc * 2);
      for (Field f : {Field::kBottom, Field::kTop}) {
        ConvertFieldToRgb24(f, luma.data() + g.luma_offset, W, cb444.data() + g.luma_offset,
                            cr444.data() + g.luma_offset, W, wc, hc, kYuvRgbPcScale, rgb.data(), wc * 3);
        PackFieldToYuy2(f, luma.data() + g.luma_offset, W, cb422.data() + g.chroma422_offset,
                        cr422.data() + g.chroma422_offset, W / 2, wc, hc, yuy2.data(), wc * 2);
      }
      const std::string what = level.name + " clip " + std::to_string(g.top) + "," + std::to_string(g.bottom) + "," +
                               std::to_string(g.left) + "," + std::to_string(g.right);
      ASSERT_TRUE(rgb.GuardsIntact()) << what;
      ASSERT_TRUE(yuy2.GuardsIntact()) << what;
      for (int r = 0; r < hc; ++r) {
        for (int x = 0; x < wc; ++x) {
          const int sy = g.top + r, sx = g.left + x;
          const int Y = luma[sy * W + sx] - 16, U = cb444[sy * W + sx] - 128, V = cr444[sy * W + sx] - 128;
          const uint8_t* px = rgb.data() + (size_t(hc - 1 - r) * wc + x) * 3;
          ASSERT_EQ(px[0], Clamp((9539 * Y + 4096 + 16525 * U) >> 13)) << what;
          ASSERT_EQ(px[2], Clamp((9539 * Y + 4096 + 13075 * V) >> 13)) << what;
          const uint8_t* q = yuy2.data() + (size_t(r) * wc + x) * 2;
          ASSERT_EQ(q[0], luma[sy * W + sx]) << what;
          // Even pixels carry Cb, odd ones Cr, of 4:2:2 column left/2 + x/2.
          const auto& chroma = x % 2 ? cr422 : cb422;
          ASSERT_EQ(q[1], chroma[sy * W / 2 + g.left / 2 + x / 2]) << what << " r " << r << " x " << x;
        }
      }

      // Then the resampler on the exact-size frame into an exact-size output.
      for (OutputColourSpace cs : {OutputColourSpace::kRgb24, OutputColourSpace::kYuy2}) {
        const int bpp = cs == OutputColourSpace::kRgb24 ? 3 : 2;
        FrameResizer resizer;
        resizer.Build(cs, wc, hc, g.output_width, g.output_height, 1);
        Guarded out(size_t(g.output_width) * g.output_height * bpp);
        Guarded& frame = cs == OutputColourSpace::kRgb24 ? rgb : yuy2;
        const std::vector<uint8_t> before = frame.bytes;
        resizer.Resize(frame.data(), out.data());
        EXPECT_TRUE(out.GuardsIntact()) << what;
        EXPECT_EQ(frame.bytes, before) << what;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
