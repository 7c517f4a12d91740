// Colour conversion and luminance filter: the worked values, the rules
// evaluated independently here, and every dispatch level.

#include "output/colour_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "dsp_levels.h"
#include "output/clip_geometry.h"
#include "output/luma_filter.h"

namespace kestrel {
namespace {

using test::AvailableDspLevels;
using test::RandomBytes;
using test::ScopedDspLevel;

// Checks colour conversion, chroma upsampling, YUY2 packing and the luminance filter against rules
// restated in the test code. Formula and Upsample420 compute a single expected sample, while the
// tests run the real calls on rows or planes and compare the results. Several tests repeat this
// for each available dispatch level. Output buffers are often prefilled with 0xEE, so a byte
// written by mistake can be told from one left alone. Random input comes from fixed seeds, so a
// failure can be repeated.
struct Bgr {
  // Same order as the bytes of a stored pixel, blue first.
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgr& p) { return os << "(" << p.b << "," << p.g << "," << p.r << ")"; }

// The conversion of one pixel, written from the coefficient definitions
// (factor / 8192, floored) rather than with shifts.
Bgr Formula(int y, int cb, int cr, bool pc) {
  // Factors are scaled by 8192: 9539 / 8192 = 1.1644 is 255/219, and 16525 / 8192 = 2.0172 is
  // 1.772 * 255/224.
  const double cy = pc ? 9539 : 8192, bu = pc ? 16525 : 14516, rv = pc ? 13075 : 11485;
  const double gu = pc ? -3209 : -2819, gv = pc ? -6660 : -5850;
  const double y1 = y - (pc ? 16 : 0), u = cb - 128, v = cr - 128;
  auto ch = [](double sum) { return std::clamp(static_cast<int>(std::floor(sum / 8192)), 0, 255); };
  // Adding 4096, half of 8192, rounds to nearest. PC white: 9539 * 219 + 4096 = 2093137, and
  // divided by 8192 that is 255.5, floored to 255.
  return {ch(cy * y1 + 4096 + bu * u), ch(cy * y1 + 4096 + gu * u + gv * v), ch(cy * y1 + 4096 + rv * v)};
}

Bgr ConvertOne(int y, int cb, int cr, int32_t scale) {
  const uint8_t Y[2] = {uint8_t(y), uint8_t(y)}, U[2] = {uint8_t(cb), uint8_t(cb)}, V[2] = {uint8_t(cr), uint8_t(cr)};
  uint8_t out[6] = {};
  // A 1x1 picture. Its single row is row 0, which belongs to the top field; with Field::kBottom
  // nothing would be written and the result would stay zero.
  ConvertFieldToRgb24(Field::kTop, Y, 1, U, V, 1, 1, 1, YuvRgbCoefficientsForScale(scale), out, 3);
  return {out[0], out[1], out[2]};
}

TEST(YuvRgb, WorkedValues) {
  struct Case {
    int y, cb, cr;
    int32_t scale;
    Bgr want;
  } cases[] = {
      {16, 128, 128, 0, {16, 16, 16}},      // TV keeps video black
      {235, 128, 128, 0, {235, 235, 235}},  // and video white
      {16, 128, 128, 1, {0, 0, 0}},         // PC stretches black to 0
      {235, 128, 128, 1, {255, 255, 255}},  // and white to 255
      {0, 128, 128, 1, {0, 0, 0}},          // below black clamps
      {255, 128, 128, 0, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertOne(c.y, c.cb, c.cr, c.scale), c.want)
        << c.y << " " << c.cb << " " << c.cr << " scale " << c.scale;
  }
}

TEST(YuvRgb, NegativeBlueClampsOnItsOwn) {
  // Strong yellow-red: the blue sum is far below zero.
  const int y = 120, cb = 16, cr = 200;
  // With TV factors blue is (120 * 8192 + 4096 - 112 * 14516) / 8192, about -78, while green is
  // 107 and red 221, so just one channel clamps.
  for (int32_t scale : {0, 1}) {
    const Bgr alone = ConvertOne(y, cb, cr, scale);
    EXPECT_EQ(alone.b, 0);
    EXPECT_EQ(alone, Formula(y, cb, cr, scale == 1));
    EXPECT_GT(alone.g, 0);
    EXPECT_GT(alone.r, 0);
    // Inside a row of grey pixels it changes nothing next to it, at every
    // position within a vector.
    for (int pos = 0; pos < 40; ++pos) {
      // The row is 40 pixels long and the coloured pixel visits every position, so a sum that
      // leaked into a neighbouring lane would alter a grey pixel.
      std::vector<uint8_t> Y(40, 100), U(40, 128), V(40, 128), out(40 * 3);
      Y[pos] = y, U[pos] = cb, V[pos] = cr;
      ConvertFieldToRgb24(Field::kTop, Y.data(), 40, U.data(), V.data(), 40, 40, 1, YuvRgbCoefficientsForScale(scale),
                          out.data(), 120);
      for (int x = 0; x < 40; ++x) {
        const Bgr got{out[3 * x], out[3 * x + 1], out[3 * x + 2]};
        ASSERT_EQ(got, x == pos ? alone : Formula(100, 128, 128, scale == 1)) << "pos " << pos << " x " << x;
      }
    }
  }
}

TEST(YuvRgb, CloseToTheRealValuedMatrix) {
  // The fixed-point factors approximate BT.601; away from clamping each
  // channel is within one step of the real-valued result.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(0, 255);
  for (int i = 0; i < 20000; ++i) {
    const int y = d(rng), cb = d(rng), cr = d(rng);
    for (int32_t scale : {0, 1}) {
      const double ys = scale ? 1.164 * (y - 16) : y;
      // PC scale: luma times 255/219, chroma times 255/224.
      const double kc = scale ? 255.0 / 224.0 : 1.0;
      const double b = ys + 1.772 * kc * (cb - 128);
      const double g = ys - 0.344136 * kc * (cb - 128) - 0.714136 * kc * (cr - 128);
      const double r = ys + 1.402 * kc * (cr - 128);
      const Bgr got = ConvertOne(y, cb, cr, scale);
      // Where the real value leaves 0..255 the result must sit exactly on the limit; the one-step
      // tolerance applies only inside the range.
      auto near = [](int v, double want) {
        return want < 0 ? v == 0 : want > 255 ? v == 255 : std::abs(v - want) <= 1.0;
      };
      ASSERT_TRUE(near(got.b, b) && near(got.g, g) && near(got.r, r))
          << y << " " << cb << " " << cr << " scale " << scale << " got " << got << " want " << b << "," << g << ","
          << r;
    }
  }
}

// A random picture converted field by field through the public calls, with
// the clipped area anywhere, checked pixel by pixel against the formula and
// the bottom-up row order.
TEST(YuvRgb, FieldsLandBottomUpAtEveryLevel) {
  const int W = 48, H = 20;
  const int32_t ps[6] = {3, 1, 5, 2, 0, 0};  // off the dialog's grid on purpose
  const PictureGeometry g = ComputePictureGeometry(W, H, ps);
  ASSERT_FALSE(g.adjusted);
  std::mt19937 rng(99);
  const auto Y = RandomBytes(rng, W * H), U = RandomBytes(rng, W * H), V = RandomBytes(rng, W * H);
  for (const auto& level : AvailableDspLevels()) {
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the conversions run.
    ScopedDspLevel scoped(level.features);
    for (int32_t scale : {0, 1}) {
      const size_t frame = size_t(g.clipped_width) * g.clipped_height * 3;
      std::vector<uint8_t> rgb(frame + 64, 0xEE);
      const auto& k = YuvRgbCoefficientsForScale(scale);
      // U and V are 4:4:4 here, as large as luma, so the luma offset and stride serve all three
      // planes.
      ConvertFieldToRgb24(Field::kTop, Y.data() + g.luma_offset, W, U.data() + g.luma_offset, V.data() + g.luma_offset,
                          W, g.clipped_width, g.clipped_height, k, rgb.data(), g.clipped_width * 3);
      // Only the top field's rows are written so far.
      for (int r = 1; r < g.clipped_height; r += 2) {
        // Fields are counted from the first clipped row, not from the picture: with a top clip of
        // 3, the top field starts at picture row 3. Row r is stored at height - 1 - r.
        const uint8_t* row = &rgb[size_t(g.clipped_height - 1 - r) * g.clipped_width * 3];
        ASSERT_TRUE(std::all_of(row, row + g.clipped_width * 3, [](uint8_t b) { return b == 0xEE; })) << r;
      }
      ConvertFieldToRgb24(Field::kBottom, Y.data() + g.luma_offset, W, U.data() + g.luma_offset,
                          V.data() + g.luma_offset, W, g.clipped_width, g.clipped_height, k, rgb.data(),
                          g.clipped_width * 3);
      for (int r = 0; r < g.clipped_height; ++r) {
        for (int x = 0; x < g.clipped_width; ++x) {
          const size_t src = size_t(g.top + r) * W + g.left + x;
          const uint8_t* px = &rgb[(size_t(g.clipped_height - 1 - r) * g.clipped_width + x) * 3];
          ASSERT_EQ((Bgr{px[0], px[1], px[2]}), Formula(Y[src], U[src], V[src], scale == 1))
              << level.name << " row " << r << " x " << x;
        }
      }
      EXPECT_TRUE(std::all_of(rgb.begin() + frame, rgb.end(), [](uint8_t b) { return b == 0xEE; })) << level.name;
    }
  }
}

TEST(YuvRgb, UnclippedFirstStoredRowIsTheBottomPictureRow) {
  const int W = 16, H = 4;
  std::vector<uint8_t> Y(W * H), U(W * H, 128), V(W * H, 128), rgb(W * H * 3);
  // Each row gets its own grey, 50 to 80. With neutral chroma and TV scale the output equals luma,
  // so the bytes tell which picture row landed where.
  for (int r = 0; r < H; ++r) std::fill_n(&Y[r * W], W, uint8_t(50 + 10 * r));
  for (Field f : {Field::kTop, Field::kBottom})
    ConvertFieldToRgb24(f, Y.data(), W, U.data(), V.data(), W, W, H, kYuvRgbTvScale, rgb.data(), W * 3);
  EXPECT_EQ(rgb[0], 50 + 10 * (H - 1));
  EXPECT_EQ(rgb[size_t(H - 1) * W * 3], 50);
}

// ---- chroma upsampling ----

// 4:2:0 -> 4:2:2 output row `r` from the rules, source rows s[0..n-1].
int Upsample420(bool progressive, const std::vector<uint8_t>& s, int w, int n, int r, int x) {
  auto S = [&](int row) { return int(s[size_t(row) * w + x]); };
  // Output rows 2k and 2k + 1 take 3/4 from source row k and 1/4 from the neighbour on their side:
  // row 2 mixes S(0) + 3 * S(1), row 3 mixes 3 * S(1) + S(2). The first and last rows lack that
  // neighbour and are copies.
  if (progressive) {
    if (r == 0) return S(0);
    if (r == 2 * n - 1) return S(n - 1);
    const int k = r / 2;
    return r % 2 ? (3 * S(k) + S(k + 1) + 2) >> 2 : (S(k - 1) + 3 * S(k) + 2) >> 2;
  }
  // Source rows work in pairs, 2k for the top field and 2k + 1 for the bottom one, and each pair
  // yields four output rows. The weights add up to 8 and the 4 rounds. With n = 4, row 5 has k = 1
  // and gives (3 * S(1) + 5 * S(3) + 4) >> 3.
  const int k = r / 4, groups = n / 2;
  switch (r % 4) {
    case 0: return k == 0 ? S(0) : (S(2 * k - 2) + 7 * S(2 * k) + 4) >> 3;
    // Group 0 has no earlier bottom-field row, since 2k - 1 would be -1, so it borrows S(0) from
    // the other field.
    case 1: return k == 0 ? (3 * S(0) + 5 * S(1) + 4) >> 3 : (3 * S(2 * k - 1) + 5 * S(2 * k + 1) + 4) >> 3;
    case 2: return k == groups - 1 ? S(2 * k) : (5 * S(2 * k) + 3 * S(2 * k + 2) + 4) >> 3;
    default:
      // The last group has no row 2k + 3 and borrows S(2k) instead; for n = 4, row 7 is (S(2) + 7
      // * S(3) + 4) >> 3.
      return k == groups - 1 ? (S(2 * k) + 7 * S(2 * k + 1) + 4) >> 3 : (7 * S(2 * k + 1) + S(2 * k + 3) + 4) >> 3;
  }
}

TEST(ChromaUpsampling, Rule420To422AtEveryLevel) {
  std::mt19937 rng(5);
  for (const auto& level : AvailableDspLevels()) {
    ScopedDspLevel scoped(level.features);
    for (int w : {8, 40, 360}) {
      for (int n : {4, 8, 16, 24}) {
        const auto s = RandomBytes(rng, size_t(w) * n);
        for (bool progressive : {true, false}) {
          std::vector<uint8_t> d(size_t(w) * 2 * n + 32, 0xEE);
          UpsampleChroma420To422(progressive, s.data(), w, d.data(), w, w, n);
          for (int r = 0; r < 2 * n; ++r)
            for (int x = 0; x < w; ++x)
              ASSERT_EQ(d[size_t(r) * w + x], Upsample420(progressive, s, w, n, r, x))
                  << level.name << " w " << w << " n " << n << " progressive " << progressive << " row " << r;
          EXPECT_EQ(d[size_t(w) * 2 * n], 0xEE);
        }
      }
    }
  }
}

TEST(ChromaUpsampling, InterlacedKeepsTheFieldsApart) {
  // Changing only the bottom field's chroma (odd source rows) leaves the
  // top field's output rows 4k and 4k+2 alone; the first group's row 2 and
  // every middle group's rows qualify (row 1 and the last row of the last
  // group mix both fields by rule).
  const int w = 16, n = 16;
  std::mt19937 rng(11);
  auto s = RandomBytes(rng, w * n);
  std::vector<uint8_t> a(w * 2 * n), b(w * 2 * n);
  UpsampleChroma420To422(false, s.data(), w, a.data(), w, w, n);
  // XOR with a non-zero constant changes every sample of the odd rows, whatever its value.
  for (int r = 1; r < n; r += 2)
    for (int x = 0; x < w; ++x) s[r * w + x] ^= 0x5A;
  UpsampleChroma420To422(false, s.data(), w, b.data(), w, w, n);
  for (int r = 0; r < 2 * n; r += 2)
    EXPECT_TRUE(std::equal(&a[r * w], &a[r * w] + w, &b[r * w])) << "top-field row " << r;
  for (int r = 3; r < 2 * n - 1; r += 2)
    EXPECT_FALSE(std::equal(&a[r * w], &a[r * w] + w, &b[r * w])) << "bottom-field row " << r;
}

TEST(ChromaUpsampling, TinyPlanesFallBackWithoutReadingOutside) {
  for (int n : {1, 2, 3, 5}) {
    // On a constant plane every weighted mean gives 77 again, and the output starts at zero, so
    // this shows that all 2n rows are written, whichever rule handles so few rows.
    std::vector<uint8_t> s(8 * n, 77), d(16 * n);
    UpsampleChroma420To422(false, s.data(), 8, d.data(), 8, 8, n);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](uint8_t v) { return v == 77; })) << n;
  }
}

TEST(ChromaUpsampling, Rule422To444AndTheLastEightSamples) {
  std::mt19937 rng(3);
  for (const auto& level : AvailableDspLevels()) {
    ScopedDspLevel scoped(level.features);
    for (int w : {4, 8, 9, 16, 40, 360, 960}) {
      const int rows = 3;
      const auto c = RandomBytes(rng, size_t(w) * rows);
      std::vector<uint8_t> o(size_t(2 * w) * rows + 32, 0xEE);
      UpsampleChroma422To444(c.data(), w, o.data(), 2 * w, w, rows);
      for (int r = 0; r < rows; ++r) {
        const uint8_t* ci = &c[size_t(r) * w];
        const uint8_t* oi = &o[size_t(r) * 2 * w];
        for (int i = 0; i < w; ++i) {
          ASSERT_EQ(oi[2 * i], ci[i]);
          // The last eight samples are copied rather than averaged. With w = 9 only i = 0 takes
          // (c[0] + c[1] + 1) >> 1, and i = 1 to 8 repeat themselves; widths 4 and 8 have no
          // average at all.
          const int odd = i < w - 8 ? (ci[i] + ci[i + 1] + 1) >> 1 : ci[i];
          ASSERT_EQ(oi[2 * i + 1], odd) << level.name << " w " << w << " i " << i;
        }
        // The last 16 output columns come in equal pairs.
        for (int x = std::max(0, 2 * w - 16); x < 2 * w; x += 2) ASSERT_EQ(oi[x], oi[x + 1]);
      }
      EXPECT_EQ(o[size_t(2 * w) * rows], 0xEE);
    }
  }
}

// ---- YUY2 ----

TEST(Yuy2, PacksOneFieldAtATime) {
  const int W = 32, H = 6;
  std::vector<uint8_t> Y(W * H), U(W / 2 * H), V(W / 2 * H);
  // Luma reaches 191, Cb 195 and Cr 200 at most, and no value repeats within a plane. A wrong row
  // or column shows, and none can pass for the 0xEE fill.
  for (int i = 0; i < W * H; ++i) Y[i] = uint8_t(i);
  for (int i = 0; i < W / 2 * H; ++i) U[i] = uint8_t(100 + i), V[i] = uint8_t(200 - i);
  std::vector<uint8_t> out(W * H * 2, 0xEE);
  PackFieldToYuy2(Field::kBottom, Y.data(), W, U.data(), V.data(), W / 2, W, H, out.data(), W * 2);
  for (int r = 0; r < H; ++r) {
    const uint8_t* row = &out[r * W * 2];
    if (r % 2 == 0) {
      EXPECT_TRUE(std::all_of(row, row + W * 2, [](uint8_t b) { return b == 0xEE; })) << r;
      continue;
    }
    // Two pixels share four bytes, Y Cb Y Cr, so column x / 2 of both chroma planes serves the
    // pair. Rows are stored top-down, unlike RGB.
    for (int x = 0; x < W; x += 2) {
      EXPECT_EQ(row[2 * x], Y[r * W + x]);
      EXPECT_EQ(row[2 * x + 1], U[r * W / 2 + x / 2]);
      EXPECT_EQ(row[2 * x + 2], Y[r * W + x + 1]);
      EXPECT_EQ(row[2 * x + 3], V[r * W / 2 + x / 2]);
    }
  }
}

// ---- luminance ----

TEST(Luminance, RuleForAllSamples) {
  // Gain 128 is unity. Gain 64 with offset 30 turns 3 into floor(1.5 + 0.5) + 30 = 32; with gain
  // 1, samples 0 to 63 become 0 and 64 becomes 1.
  const int32_t settings[][2] = {{128, 0}, {0, 0}, {128, 256}, {256, 0}, {256, -256}, {64, 30}, {200, -17}, {1, 0}};
  std::vector<uint8_t> src(256);
  for (int i = 0; i < 256; ++i) src[i] = uint8_t(i);
  for (const auto& level : AvailableDspLevels()) {
    ScopedDspLevel scoped(level.features);
    for (const auto& s : settings) {
      std::vector<uint8_t> dst(256);
      ApplyLuminance(src.data(), 256, dst.data(), 256, 256, 1, s[0], s[1]);
      for (int y = 0; y < 256; ++y) {
        // Rounded gain (unity 128), then the offset, then the clamp.
        const int want = std::clamp(int(std::floor(y * s[0] / 128.0 + 0.5)) + s[1], 0, 255);
        ASSERT_EQ(dst[y], want) << level.name << " gain " << s[0] << " offset " << s[1] << " y " << y;
      }
    }
  }
}

TEST(Luminance, EdgeSettings) {
  EXPECT_FALSE(LuminanceFilterActive(128, 0));
  EXPECT_TRUE(LuminanceFilterActive(127, 0));
  EXPECT_TRUE(LuminanceFilterActive(128, -1));
  std::vector<uint8_t> src(64 * 3), dst(64 * 3);
  std::mt19937 rng(1);
  src = RandomBytes(rng, src.size());
  ApplyLuminance(src.data(), 64, dst.data(), 64, 64, 3, 0, 0);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0; }));
  ApplyLuminance(src.data(), 64, dst.data(), 64, 64, 3, 128, 256);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 255; }));
  // A session file can hold values outside the ranges; they act as the
  // nearest end.
  std::vector<uint8_t> wild(64 * 3), edge(64 * 3);
  ApplyLuminance(src.data(), 64, wild.data(), 64, 64, 3, 1000, -1000);
  // Gain 256 with offset -256 maps y to 2y - 256, so samples above 128 still differ and the
  // comparison is not between two constant planes.
  ApplyLuminance(src.data(), 64, edge.data(), 64, 64, 3, 256, -256);
  EXPECT_EQ(wild, edge);
}

TEST(Luminance, FiltersOnlyTheRowsItIsGiven) {
  const int W = 32, H = 8, top = 3, rows = 4;
  std::vector<uint8_t> y(W * H, 100), out(W * H, 0xEE);
  // Gain 0 with offset 10 writes 10 wherever it runs. The caller moves both pointers to the first
  // row; rows 0 to 2 and 7 must keep 0xEE.
  ApplyLuminance(y.data() + top * W, W, out.data() + top * W, W, W, rows, 0, 10);
  for (int r = 0; r < H; ++r) EXPECT_EQ(out[r * W + 5], (r >= top && r < top + rows) ? 10 : 0xEE) << r;
}

}  // namespace
}  // namespace kestrel
