// Every SIMD row kernel against the portable one on random rows, byte for
// byte, including that nothing is written past the row.

#include <gtest/gtest.h>

#include <random>

#include "dsp_levels.h"
#include "output/colour_convert.h"
#include "output/colour_dsp.h"

namespace kestrel {
namespace {

using test::AvailableDspLevels;
using test::RandomBytes;

// Runs row kernels twice on the same input, once through a table built with CPU flags 0 and once
// through a table for each available level, and demands identical output. Each output buffer
// carries 64 extra bytes of a known value, and comparing whole vectors covers the pixels and those
// bytes in one step. The fixture owns the reference table and the random source, while each test
// builds the table under test locally. Expected values come from the reference alone, so the
// arithmetic itself is not judged here.
constexpr int kGuard = 64;
constexpr uint8_t kCanary = 0xA5;

// Lengths around every vector width and tail, plus real row widths.
const int kLengths[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 48, 63, 64, 65, 100, 360, 704, 720, 1920};

// Both buffers start with the same fill, so they differ only where the two kernels wrote
// differently. For n = 0 just the 64 guard bytes are compared.
struct Rows {
  std::vector<uint8_t> out_ref, out;
  explicit Rows(size_t n) : out_ref(n + kGuard, kCanary), out(n + kGuard, kCanary) {}
};

class ColourDspTest : public ::testing::Test {
 protected:
  // Flags 0 select no CPU extension, which makes this the portable table.
  void SetUp() override { InitColourDsp(ref_, 0); }
  ColourDsp ref_{};
  // gtest builds a new fixture for each test, so every test starts from the same seed and does not
  // depend on which tests ran before.
  std::mt19937 rng_{12345};
};

TEST_F(ColourDspTest, LuminanceRowMatchesPortable) {
  const int32_t settings[][2] = {{128, 0}, {0, 0}, {256, 0}, {256, -256}, {0, 256}, {200, 17}, {77, -40}, {129, 255}, {1, -1}};
  for (const auto& level : AvailableDspLevels()) {
    ColourDsp dsp{};
    InitColourDsp(dsp, CpuFlagsOf(level.features));
    for (int n : kLengths) {
      for (const auto& s : settings) {
        const auto src = RandomBytes(rng_, n + kGuard);
        Rows r(n);
        ref_.luminance_row(src.data(), r.out_ref.data(), n, s[0], s[1]);
        dsp.luminance_row(src.data(), r.out.data(), n, s[0], s[1]);
        ASSERT_EQ(r.out, r.out_ref) << level.name << " n=" << n << " gain=" << s[0] << " offset=" << s[1];
      }
    }
  }
}

TEST_F(ColourDspTest, BlendRowsMatchesPortable) {
  // Weight of the first row and shift: 1/4, 3/4, 1/8, 3/8, 5/8 and 7/8, the fractions that occur
  // in the 4:2:0 upsampling rules.
  const int32_t weights[][2] = {{1, 2}, {3, 2}, {1, 3}, {3, 3}, {5, 3}, {7, 3}};
  for (const auto& level : AvailableDspLevels()) {
    ColourDsp dsp{};
    InitColourDsp(dsp, CpuFlagsOf(level.features));
    for (int n : kLengths) {
      for (const auto& w : weights) {
        const auto a = RandomBytes(rng_, n), b = RandomBytes(rng_, n);
        Rows r(n);
        ref_.blend_rows(a.data(), b.data(), r.out_ref.data(), n, w[0], w[1]);
        dsp.blend_rows(a.data(), b.data(), r.out.data(), n, w[0], w[1]);
        ASSERT_EQ(r.out, r.out_ref) << level.name << " n=" << n << " wa=" << w[0] << " shift=" << w[1];
      }
    }
  }
}

TEST_F(ColourDspTest, ChromaRow444MatchesPortable) {
  for (const auto& level : AvailableDspLevels()) {
    ColourDsp dsp{};
    InitColourDsp(dsp, CpuFlagsOf(level.features));
    for (int n : kLengths) {
      // An empty row cannot satisfy interpolated < n: n - 1 would be -1.
      if (n == 0) continue;
      // The real split (n - 8) and a few others, all with interpolated < n.
      for (int interpolated : {n > 8 ? n - 8 : 0, 0, n - 1, n / 2, n > 17 ? 17 : 0}) {
        const auto c = RandomBytes(rng_, n);
        Rows r(2 * n);
        // Samples below the split are averaged with the next one, so the largest split, n - 1,
        // still needs nothing beyond c[n - 1].
        ref_.chroma_row_444(c.data(), r.out_ref.data(), interpolated, n);
        dsp.chroma_row_444(c.data(), r.out.data(), interpolated, n);
        ASSERT_EQ(r.out, r.out_ref) << level.name << " n=" << n << " interpolated=" << interpolated;
      }
    }
  }
}

TEST_F(ColourDspTest, Rgb24RowMatchesPortable) {
  for (const auto& level : AvailableDspLevels()) {
    ColourDsp dsp{};
    InitColourDsp(dsp, CpuFlagsOf(level.features));
    for (const YuvRgbCoefficients* k : {&kYuvRgbTvScale, &kYuvRgbPcScale}) {
      for (int n : kLengths) {
        const auto y = RandomBytes(rng_, n), cb = RandomBytes(rng_, n), cr = RandomBytes(rng_, n);
        Rows r(3 * n);
        ref_.rgb24_row(y.data(), cb.data(), cr.data(), r.out_ref.data(), n, *k);
        dsp.rgb24_row(y.data(), cb.data(), cr.data(), r.out.data(), n, *k);
        ASSERT_EQ(r.out, r.out_ref) << level.name << " n=" << n << " pc=" << (k == &kYuvRgbPcScale);
      }
    }
  }
}

TEST_F(ColourDspTest, Rgb24RowMatchesPortableOnExtremes) {
  // Every corner of the Y/Cb/Cr cube, where the sums saturate either way.
  const uint8_t values[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 240, 254, 255};
  std::vector<uint8_t> y, cb, cr;
  for (uint8_t a : values)
    for (uint8_t b : values)
      for (uint8_t c : values) y.push_back(a), cb.push_back(b), cr.push_back(c);
  // 12 values for each of three planes give 1728 pixels in one row. Cr changes fastest, so
  // neighbouring pixels in a vector differ.
  const int n = static_cast<int>(y.size());
  for (const auto& level : AvailableDspLevels()) {
    ColourDsp dsp{};
    InitColourDsp(dsp, CpuFlagsOf(level.features));
    for (const YuvRgbCoefficients* k : {&kYuvRgbTvScale, &kYuvRgbPcScale}) {
      Rows r(3 * n);
      ref_.rgb24_row(y.data(), cb.data(), cr.data(), r.out_ref.data(), n, *k);
      dsp.rgb24_row(y.data(), cb.data(), cr.data(), r.out.data(), n, *k);
      ASSERT_EQ(r.out, r.out_ref) << level.name;
    }
  }
}

TEST_F(ColourDspTest, Yuy2RowMatchesPortable) {
  for (const auto& level : AvailableDspLevels()) {
    ColourDsp dsp{};
    InitColourDsp(dsp, CpuFlagsOf(level.features));
    for (int n : kLengths) {
      // Odd widths round the chroma up: 7 pixels need 4 Cb samples, as the last pixel, number 6,
      // is even and takes Cb from column 3.
      const auto y = RandomBytes(rng_, n), cb = RandomBytes(rng_, (n + 1) / 2), cr = RandomBytes(rng_, (n + 1) / 2);
      Rows r(2 * n);
      ref_.yuy2_row(y.data(), cb.data(), cr.data(), r.out_ref.data(), n);
      dsp.yuy2_row(y.data(), cb.data(), cr.data(), r.out.data(), n);
      ASSERT_EQ(r.out, r.out_ref) << level.name << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace kestrel
