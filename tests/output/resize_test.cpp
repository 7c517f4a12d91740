// Resampler: pattern building, and both passes against the sums evaluated
// here on the packed frames, at every instruction-set level.

#include "output/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dsp_levels.h"
#include "output/resize_dsp.h"

namespace kestrel {
namespace {

using test::AvailableDspLevels;
using test::RandomBytes;
using test::ScopedDspLevel;

// Maps the kernel numbers used throughout these tests to filters: 0 is bilinear, 1 soft bicubic,
// and any other value precise bicubic. The filters are static because the reference returned must
// outlive the call. The cast gives the conditional a common type, since the triangle and cubic
// classes do not convert to each other.
const ResamplingFilter& Filter(int kernel) {
  static const TriangleFilter tri;
  static const CubicFilter soft = CubicFilter::Soft(), precise = CubicFilter::Precise();
  return kernel == 0 ? static_cast<const ResamplingFilter&>(tri) : kernel == 1 ? soft : precise;
}

TEST(ResamplingFilters, KnownValues) {
  const TriangleFilter tri;
  EXPECT_DOUBLE_EQ(tri.Evaluate(0), 1);
  EXPECT_DOUBLE_EQ(tri.Evaluate(-0.25), 0.75);
  EXPECT_DOUBLE_EQ(tri.Evaluate(1), 0);
  // Mitchell-Netravali at 0 and 1: (6 - 2B) / 6 and B / 6.
  EXPECT_NEAR(CubicFilter::Soft().Evaluate(0), 8.0 / 9.0, 1e-15);
  // Both soft values fit B = 1/3: (6 - 2/3) / 6 = 8/9 and (1/3) / 6 = 1/18.
  EXPECT_NEAR(CubicFilter::Soft().Evaluate(1), 1.0 / 18.0, 1e-15);
  EXPECT_NEAR(CubicFilter::Precise().Evaluate(0), 1, 1e-15);
  EXPECT_NEAR(CubicFilter::Precise().Evaluate(-1), 0, 1e-15);
  // The outer lobe is negative. With B = 0 it is -C(x - 1)(2 - x)^2, and C = 0.75 gives -0.75 *
  // 0.5 * 0.25 = -0.09375. This is why the passes must clamp their sums to 0..255.
  EXPECT_NEAR(CubicFilter::Precise().Evaluate(1.5), -0.09375, 1e-15);
  EXPECT_EQ(CubicFilter::Precise().Evaluate(2), 0);
}

TEST(ResamplingPattern, TapCounts) {
  // The expected counts are the filter's full width (2 for the triangle, 4 for the cubics) times
  // the reduction ratio, rounded up. For 720 to 640 the ratio is 1.125, so 2.25 becomes 3 and 4.5
  // becomes 5. An enlargement keeps the plain width, and 3 to 1 would need 12 but is held to the 3
  // samples there are.
  struct Case {
    int32_t from, to, kernel, taps;
  } cases[] = {
      {720, 640, 0, 3}, {720, 640, 1, 5},  {720, 640, 2, 5},  // the worked reduction
      {360, 720, 0, 2}, {360, 720, 1, 4},  {360, 720, 2, 4},  // any enlargement
      {100, 101, 0, 2}, {100, 101, 2, 4},  {480, 360, 0, 3},
      {480, 360, 1, 6}, {720, 288, 2, 10}, {3, 1, 2, 3},  // never more taps than samples
  };
  for (const Case& c : cases) {
    const ResamplingPattern p = BuildResamplingPattern(c.from, c.to, Filter(c.kernel));
    EXPECT_EQ(p.taps, c.taps) << c.from << "->" << c.to << " kernel " << c.kernel;
    // Rows of coefficients are stored at a multiple of eight, so a pattern of 3 taps takes at
    // least 8 places.
    EXPECT_EQ(p.padded_taps % 8, 0);
    EXPECT_GE(p.padded_taps, p.taps);
  }
}

TEST(ResamplingPattern, DoublingWithBilinear) {
  const ResamplingPattern p = BuildResamplingPattern(360, 720, Filter(0));
  // The centre of target i falls at i/2 - 0.25 in source samples. Target 1 is at 0.25, so samples
  // 0 and 1 get 0.75 and 0.25 of 16384, or 12288 and 4096; target 2 is at 0.75 and gets the same
  // two weights swapped.
  ASSERT_EQ(p.taps, 2);
  EXPECT_EQ(p.start[0], 0);
  EXPECT_EQ(p.Coefficient(0, 0), 16384);  // the first target is the first sample
  EXPECT_EQ(p.Coefficient(0, 1), 0);
  for (int i = 1; i < 719; ++i) {
    // Interior targets lie a quarter of a sample from one neighbour.
    const int32_t a = p.Coefficient(i, 0), b = p.Coefficient(i, 1);
    EXPECT_TRUE((a == 12288 && b == 4096) || (a == 4096 && b == 12288)) << i << ": " << a << " " << b;
    EXPECT_EQ(p.start[i], (i - 1) / 2) << i;
  }
  // Target 719 lies at 359.25, beyond the last sample. Its window is moved back to start at 358 so
  // that both taps stay inside the row, and the whole weight falls on the second one.
  EXPECT_EQ(p.start[719] + 1, 359);
  EXPECT_EQ(p.Coefficient(719, 1), 16384);  // and the last the last
}

TEST(ResamplingPattern, EveryPatternIsSoundForTheVectorPasses) {
  // Each of the 19 lengths is paired with each other and with itself for three kernels, 1083
  // patterns in all. The very short lengths force windows narrower than the filter, where clipping
  // at both ends meets.
  const int32_t lengths[] = {1, 2, 3, 4, 7, 16, 100, 128, 287, 288, 352, 360, 480, 576, 640, 704, 720, 1080, 1920};
  for (int kernel = 0; kernel < 3; ++kernel) {
    for (int32_t from : lengths) {
      for (int32_t to : lengths) {
        const ResamplingPattern p = BuildResamplingPattern(from, to, Filter(kernel));
        ASSERT_LE(p.taps, from);
        for (int32_t i = 0; i < to; ++i) {
          // The window must lie wholly inside the source, because a pass reads taps samples from
          // start without checking the edges.
          ASSERT_GE(p.start[i], 0);
          ASSERT_LE(p.start[i] + p.taps, from) << from << "->" << to << " target " << i;
          int32_t sum = 0;
          for (int32_t j = 0; j < p.padded_taps; ++j) {
            // The places after the last tap must hold zero, so that a pass working through the
            // padded row adds nothing for them.
            const int32_t c = j < p.taps ? p.Coefficient(i, j) : 0;
            ASSERT_EQ(p.packed[size_t(i) * p.padded_taps + j], c);
            // A coefficient has to fit a signed 16-bit value.
            ASSERT_GE(c, -32768);
            ASSERT_LE(c, 32767);
            sum += c;
          }
          // The sum must be exact, not merely close: a flat value v then gives v * 16384, which
          // divides back to v. One unit less would make the floor division return v - 1.
          ASSERT_EQ(sum, 16384) << from << "->" << to << " kernel " << kernel << " target " << i;
        }
      }
    }
  }
}

// Every SIMD kernel against its portable form: tests/checkasm.

// ---- the passes on whole frames ----

uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Floor division of a sum by 16384, as the RGB and vertical passes define it.
int64_t FloorDiv(int64_t sum) { return sum >= 0 ? sum / 16384 : -((-sum + 16383) / 16384); }

// The expected result written directly from the pass definitions on the
// packed rows.
std::vector<uint8_t> ExpectedResize(const std::vector<uint8_t>& frame, OutputColourSpace cs, int wc, int hc, int wo,
                                    int ho, int kernel) {
  // The horizontal pass runs first and the vertical pass works on its already clamped bytes. The
  // order matters for the comparison, since rounding and clamping happen after each pass and
  // swapping them would change some results.
  const int bpp = cs == OutputColourSpace::kRgb24 ? 3 : 2;
  // Starting from the input lets the vertical pass read h whether or not the width changes.
  std::vector<uint8_t> h = frame;
  if (wc != wo) {
    h.assign(size_t(wo) * hc * bpp, 0);
    const ResamplingPattern p = BuildResamplingPattern(wc, wo, Filter(kernel));
    if (cs == OutputColourSpace::kRgb24) {
      for (int r = 0; r < hc; ++r)
        for (int x = 0; x < wo; ++x)
          for (int comp = 0; comp < 3; ++comp) {
            // The RGB sum starts at zero and is floored, so 16383 gives 0. The horizontal YUY2
            // sums below start at 8192, half the divisor, and round to nearest.
            int64_t sum = 0;
            for (int j = 0; j < p.taps; ++j)
              sum += int64_t(p.Coefficient(x, j)) * frame[(size_t(r) * wc + p.start[x] + j) * 3 + comp];
            h[(size_t(r) * wo + x) * 3 + comp] = Clamp(FloorDiv(sum));
          }
    } else {
      // Two YUY2 pixels share one Cb and one Cr, so chroma has half as many samples per row and
      // needs a pattern of its own.
      const ResamplingPattern pc = BuildResamplingPattern(wc / 2, wo / 2, Filter(kernel));
      for (int r = 0; r < hc; ++r) {
        const uint8_t* s = &frame[size_t(r) * wc * 2];
        uint8_t* d = &h[size_t(r) * wo * 2];
        for (int x = 0; x < wo; ++x) {
          int64_t sum = 8192;
          // Luma sits in the even bytes, hence the step of 2.
          for (int j = 0; j < p.taps; ++j) sum += int64_t(p.Coefficient(x, j)) * s[2 * (p.start[x] + j)];
          d[2 * x] = Clamp(sum >> 14);
        }
        for (int q = 0; q < wo / 2; ++q)
          for (int off : {1, 3}) {
            int64_t sum = 8192;
            // Each pair of pixels takes four bytes, with Cb at offset 1 and Cr at offset 3. For
            // start 5, tap 1 and offset 3 the byte read is 4 * 6 + 3 = 27.
            for (int j = 0; j < pc.taps; ++j) sum += int64_t(pc.Coefficient(q, j)) * s[4 * (pc.start[q] + j) + off];
            d[4 * q + off] = Clamp(sum >> 14);
          }
      }
    }
  }
  if (hc == ho) return h;
  const ResamplingPattern p = BuildResamplingPattern(hc, ho, Filter(kernel));
  // Vertically a byte is combined only with bytes of the same column, which hold the same
  // component in both formats. One pattern and one loop therefore serve luma, chroma and RGB
  // alike.
  const size_t row = size_t(wo) * bpp;
  std::vector<uint8_t> v(row * ho);
  for (int i = 0; i < ho; ++i)
    for (size_t b = 0; b < row; ++b) {
      int64_t sum = 0;
      for (int j = 0; j < p.taps; ++j) sum += int64_t(p.Coefficient(i, j)) * h[(size_t(p.start[i]) + j) * row + b];
      v[i * row + b] = Clamp(FloorDiv(sum));
    }
  return v;
}

// Random content with hard 0/255 edges, where the bicubic lobes overshoot.
std::vector<uint8_t> TestFrame(std::mt19937& rng, size_t bytes, int row_bytes) {
  // The row is cut into bands of 24 bytes, and the second of every three is overwritten with 0 or
  // 255, changing every four rows. Bytes 24 to 47 are 0 in rows 0 to 3 and 255 in rows 4 to 7;
  // bytes 168 to 191 start with 255 instead.
  auto f = RandomBytes(rng, bytes);
  for (size_t i = 0; i < bytes; ++i)
    if ((i % row_bytes) / 24 % 3 == 1) f[i] = ((i / row_bytes) / 4 + (i % row_bytes) / 48) % 2 ? 255 : 0;
  return f;
}

// Source width and height, then target width and height.
struct FrameCase {
  int wc, hc, wo, ho;
};

// All widths are even, because ExpectedResize handles YUY2 chroma in whole pairs only. The last
// case enlarges the width, 48 to 58, while reducing the height, 40 to 32.
const FrameCase kFrameCases[] = {
    {64, 48, 48, 36},  // both passes
    {64, 48, 48, 48},  // horizontal only
    {64, 48, 64, 24},  // vertical only
    {40, 16, 80, 32},  // enlargement
    {72, 30, 46, 22}, {48, 40, 290 / 5, 128 / 4},
};

TEST(FrameResizer, PassesMatchTheirDefinitionAtEveryLevel) {
  // One generator with a fixed seed runs through all the loops, so a run is repeatable but each
  // combination gets a different frame.
  std::mt19937 rng(31);
  for (const auto& level : AvailableDspLevels()) {
    ScopedDspLevel scoped(level.features);
    for (OutputColourSpace cs : {OutputColourSpace::kRgb24, OutputColourSpace::kYuy2}) {
      const int bpp = cs == OutputColourSpace::kRgb24 ? 3 : 2;
      for (int kernel = 0; kernel < 3; ++kernel) {
        for (const FrameCase& c : kFrameCases) {
          const auto frame = TestFrame(rng, size_t(c.wc) * c.hc * bpp, c.wc * bpp);
          const auto before = frame;
          FrameResizer resizer;
          resizer.Build(cs, c.wc, c.hc, c.wo, c.ho, kernel);
          EXPECT_EQ(resizer.has_horizontal(), c.wc != c.wo);
          EXPECT_EQ(resizer.has_vertical(), c.hc != c.ho);
          const size_t out_bytes = size_t(c.wo) * c.ho * bpp;
          // The 64 bytes behind the picture are a guard: a vector store that runs past the end
          // changes the 0xEE.
          std::vector<uint8_t> out(out_bytes + 64, 0xEE);
          const uint8_t* result = resizer.Resize(frame.data(), out.data());
          // Each case changes at least one dimension, so the result must be in the caller's buffer
          // and not the frame itself.
          ASSERT_EQ(result, out.data());
          const auto want = ExpectedResize(frame, cs, c.wc, c.hc, c.wo, c.ho, kernel);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin()))
              << level.name << " " << int(cs) << " kernel " << kernel << " " << c.wc << "x" << c.hc << "->" << c.wo
              << "x" << c.ho;
          EXPECT_TRUE(std::all_of(out.begin() + out_bytes, out.end(), [](uint8_t b) { return b == 0xEE; }));
          // The frame buffer keeps the field the next frame pairs with.
          EXPECT_EQ(frame, before);
        }
      }
    }
  }
}

// Rests on the coefficients of each target adding up to exactly 16384. The floored sum gives v *
// 16384 / 16384 = v, and the rounded one (v * 16384 + 8192) >> 14 = v, so no tolerance is needed
// even at the edges.
TEST(FrameResizer, FlatAreasStayExact) {
  for (OutputColourSpace cs : {OutputColourSpace::kRgb24, OutputColourSpace::kYuy2}) {
    const int bpp = cs == OutputColourSpace::kRgb24 ? 3 : 2;
    // RGB: B, G, R; YUY2: one luma value, one Cb, one Cr.
    const uint8_t pixel[4] = {17, 200, cs == OutputColourSpace::kRgb24 ? uint8_t(254) : uint8_t(17), 1};
    for (int kernel = 0; kernel < 3; ++kernel) {
      for (const FrameCase& c : kFrameCases) {
        std::vector<uint8_t> frame(size_t(c.wc) * c.hc * bpp);
        for (size_t i = 0; i < frame.size(); ++i)
          frame[i] = cs == OutputColourSpace::kRgb24 ? pixel[i % 3] : pixel[i % 4];
        FrameResizer resizer;
        resizer.Build(cs, c.wc, c.hc, c.wo, c.ho, kernel);
        std::vector<uint8_t> out(size_t(c.wo) * c.ho * bpp);
        resizer.Resize(frame.data(), out.data());
        for (size_t i = 0; i < out.size(); ++i)
          ASSERT_EQ(out[i], cs == OutputColourSpace::kRgb24 ? pixel[i % 3] : pixel[i % 4])
              << int(cs) << " kernel " << kernel << " byte " << i;
      }
    }
  }
}

TEST(FrameResizer, SameSizeShowsTheFrameItself) {
  FrameResizer resizer;
  // Both passes are set up first, so that the second Build has something to remove.
  resizer.Build(OutputColourSpace::kRgb24, 64, 48, 48, 36, 2);
  resizer.Build(OutputColourSpace::kRgb24, 64, 48, 64, 48, 2);  // the passes go
  EXPECT_FALSE(resizer.has_horizontal());
  EXPECT_FALSE(resizer.has_vertical());
  // Sixteen bytes are enough for out only because nothing may be written: with no pass, Resize
  // returns the frame's own pointer.
  std::vector<uint8_t> frame(64 * 48 * 3, 9), out(16, 0xEE);
  EXPECT_EQ(resizer.Resize(frame.data(), out.data()), frame.data());
  EXPECT_EQ(out[0], 0xEE);
}

TEST(FrameResizer, RebuildsWhenTheSizesChange) {
  // A resizer left over from other sizes must not be reused.
  FrameResizer resizer;
  resizer.Build(OutputColourSpace::kYuy2, 64, 48, 48, 36, 0);
  // Every size and the kernel differ from the first Build, so a pattern left from it would show in
  // the comparison below.
  resizer.Build(OutputColourSpace::kYuy2, 80, 40, 40, 20, 1);
  std::mt19937 rng(4);
  const auto frame = RandomBytes(rng, 80 * 40 * 2);
  std::vector<uint8_t> out(40 * 20 * 2);
  resizer.Resize(frame.data(), out.data());
  EXPECT_EQ(out, ExpectedResize(frame, OutputColourSpace::kYuy2, 80, 40, 40, 20, 1));
  resizer.Release();
  EXPECT_FALSE(resizer.has_horizontal() || resizer.has_vertical());
}

TEST(FrameResizer, OddWidthsWriteOnlyTheirBytes) {
  // Session values off the grid can make the YUY2 widths odd: a lone last
  // pixel has Y and Cb only.
  std::mt19937 rng(8);
  for (const auto& level : AvailableDspLevels()) {
    ScopedDspLevel scoped(level.features);
    // Covers an odd source, an odd target, both odd, and two widths smaller than the bicubic
    // filter. A source of one pixel does not hold even one complete chroma pair.
    for (auto [wc, wo] : {std::pair{57, 40}, std::pair{40, 33}, std::pair{57, 31}, std::pair{3, 2}, std::pair{1, 5}}) {
      // The height changes too, so the vertical pass also runs over the odd row lengths.
      const int hc = 10, ho = 7;
      auto frame = RandomBytes(rng, size_t(wc) * hc * 2);
      FrameResizer resizer;
      resizer.Build(OutputColourSpace::kYuy2, wc, hc, wo, ho, 2);
      // Random frames are checked only for their extent here. ExpectedResize leaves the chroma
      // byte of a lone last pixel at zero, so it cannot serve as the reference for odd widths.
      std::vector<uint8_t> out(size_t(wo) * ho * 2 + 64, 0xEE);
      resizer.Resize(frame.data(), out.data());
      EXPECT_TRUE(std::all_of(out.begin() + size_t(wo) * ho * 2, out.end(), [](uint8_t b) { return b == 0xEE; }))
          << level.name << " " << wc << "->" << wo;
      // A flat picture still comes out flat, the lone pixels included.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? 128 : 60;
      // Luma is 60 and both chroma components 128, so the expected byte depends only on whether
      // its position is even or odd.
      resizer.Resize(frame.data(), out.data());
      for (size_t i = 0; i < size_t(wo) * ho * 2; ++i) ASSERT_EQ(out[i], i % 2 ? 128 : 60) << wc << "->" << wo;
    }
  }
}

// The numbers must agree with those Filter takes above.
TEST(ResizeKernelTags, TitleTags) {
  EXPECT_STREQ(ResizeKernelTitleTag(0), " [Bilinear]");
  EXPECT_STREQ(ResizeKernelTitleTag(1), " [Soft Bicubic]");
  EXPECT_STREQ(ResizeKernelTitleTag(2), " [Precise Bicubic]");
}

}  // namespace
}  // namespace kestrel
