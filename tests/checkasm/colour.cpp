// Row kernels of the colour conversion and the luminance filter.

#include <string>
#include <vector>

#include "checkasm.h"
#include "output/colour_convert.h"
#include "output/colour_dsp.h"

namespace kestrel::checkasm {
namespace {

// Lengths around every vector width and tail, plus real row widths.
const int kLengths[] = {0,  1,  2,  3,  5,  7,  8,  9,  15,  16,  17,  23,  24,
                        31, 32, 33, 47, 48, 63, 64, 65, 100, 360, 704, 720, 1920};

// A row of uniform bytes, or one in four only of the values next to the
// ends and the middle, where sums and averages carry or clamp. Allocated to
// its exact size, so a sanitizer build sees any read past it.
std::vector<uint8_t> Random(Rng& g, size_t n) {
  static constexpr uint8_t kExtremes[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
  // Drawn once per row, not per byte, so that neighbouring bytes are extreme together and sums
  // over several of them reach their limits.
  const bool extreme = g.Below(4) == 0;
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = extreme ? g.Pick(kExtremes) : g.Byte();
  return b;
}

// Each setting is a gain and an offset, as the failure text labels them. With 26 lengths and 9
// settings this makes 234 comparisons, each on a new random row.
void LuminanceRow(Checker& c, const ColourDsp& ref, const ColourDsp& dsp) {
  const int32_t settings[][2] = {{128, 0},  {0, 0},    {256, 0},   {256, -256}, {0, 256},
                                 {200, 17}, {77, -40}, {129, 255}, {1, -1}};
  for (int n : kLengths)
    for (const auto& s : settings) {
      const auto src = Random(c.rng(), n);
      // The output is exactly n bytes between guards and starts as zeros, so a store past the tail
      // hits a guard, and a tail left unwritten differs wherever the portable form wrote a nonzero
      // byte.
      CompareOutputs(c, ref.luminance_row, dsp.luminance_row, n,
                     "n=" + std::to_string(n) + " gain=" + std::to_string(s[0]) + " offset=" + std::to_string(s[1]),
                     [&](auto f, uint8_t* out) { f(src.data(), out, n, s[0], s[1]); });
    }
  // Source and output are set up outside the timed call, so the benchmark measures the kernel
  // alone.
  const auto src = Random(c.rng(), 720);
  Buffer<uint8_t> out(720);
  c.Bench(ref.luminance_row, dsp.luminance_row, [&](auto f) { f(src.data(), out.data(), 720, 200, 17); });
}

void BlendRows(Checker& c, const ColourDsp& ref, const ColourDsp& dsp) {
  // Pairs of wa and shift. Each weight is odd and below 1 << shift: 1 and 3 for shift 2, then 1,
  // 3, 5 and 7 for shift 3. Keep new pairs below that limit as well.
  const int32_t weights[][2] = {{1, 2}, {3, 2}, {1, 3}, {3, 3}, {5, 3}, {7, 3}};
  for (int n : kLengths)
    for (const auto& w : weights) {
      const auto a = Random(c.rng(), n), b = Random(c.rng(), n);
      CompareOutputs(c, ref.blend_rows, dsp.blend_rows, n,
                     "n=" + std::to_string(n) + " wa=" + std::to_string(w[0]) + " shift=" + std::to_string(w[1]),
                     [&](auto f, uint8_t* out) { f(a.data(), b.data(), out, n, w[0], w[1]); });
    }
  const auto a = Random(c.rng(), 360), b = Random(c.rng(), 360);
  Buffer<uint8_t> out(360);
  c.Bench(ref.blend_rows, dsp.blend_rows, [&](auto f) { f(a.data(), b.data(), out.data(), 360, 3, 2); });
}

void ChromaRow444(Checker& c, const ColourDsp& ref, const ColourDsp& dsp) {
  for (int n : kLengths) {
    // An empty row has no valid split, since interpolated must stay below n and n - 1 would be -1.
    if (n == 0) continue;
    // The real split (n - 8) and a few others, all with interpolated < n.
    for (int interpolated : {n > 8 ? n - 8 : 0, 0, n - 1, n / 2, n > 17 ? 17 : 0}) {
      // For n = 9 the splits tried are 1, 0, 8, 4 and 0. Short rows repeat some splits, but each
      // repeat gets new random bytes.
      const auto src = Random(c.rng(), n);
      CompareOutputs(c, ref.chroma_row_444, dsp.chroma_row_444, 2 * size_t(n),
                     "n=" + std::to_string(n) + " interpolated=" + std::to_string(interpolated),
                     [&](auto f, uint8_t* out) { f(src.data(), out, interpolated, n); });
    }
  }
  const auto src = Random(c.rng(), 360);
  Buffer<uint8_t> out(720);
  // 352 of 360 is the n - 8 split from the list above, and the output takes two bytes per source
  // byte.
  c.Bench(ref.chroma_row_444, dsp.chroma_row_444, [&](auto f) { f(src.data(), out.data(), 352, 360); });
}

void Rgb24Row(Checker& c, const ColourDsp& ref, const ColourDsp& dsp) {
  for (const YuvRgbCoefficients* k : {&kYuvRgbTvScale, &kYuvRgbPcScale}) {
    // Comparing addresses is enough here, because k points at one of the two global tables and not
    // at a copy.
    const std::string scale = k == &kYuvRgbPcScale ? " pc scale" : " tv scale";
    for (int n : kLengths) {
      // All three planes have n samples: this kernel takes chroma already at full horizontal
      // resolution.
      const auto y = Random(c.rng(), n), cb = Random(c.rng(), n), cr = Random(c.rng(), n);
      CompareOutputs(c, ref.rgb24_row, dsp.rgb24_row, 3 * size_t(n), "n=" + std::to_string(n) + scale,
                     [&](auto f, uint8_t* out) { f(y.data(), cb.data(), cr.data(), out, n, *k); });
    }
    // Every corner of the Y/Cb/Cr cube, where the sums saturate either way.
    const uint8_t values[] = {0, 1, 15, 16, 17, 127, 128, 129, 235, 240, 254, 255};
    // 12 values per component give 12 * 12 * 12 = 1728 pixels and 5184 output bytes. 1728 is a
    // multiple of 64, so a kernel working in blocks of 16 or 32 pixels has no tail here; tails are
    // left to the lengths above.
    const size_t n = std::size(values) * std::size(values) * std::size(values);
    std::vector<uint8_t> y(n), cb(n), cr(n);
    size_t i = 0;
    // Cr changes fastest: pixel i takes y from values[i / 144], cb from values[i / 12 % 12] and cr
    // from values[i % 12]. Pixel 13, for example, is (0, 1, 1).
    for (uint8_t a : values)
      for (uint8_t b : values)
        for (uint8_t e : values) y[i] = a, cb[i] = b, cr[i] = e, ++i;
    CompareOutputs(c, ref.rgb24_row, dsp.rgb24_row, 3 * n, "extremes" + scale,
                   [&](auto f, uint8_t* out) { f(y.data(), cb.data(), cr.data(), out, ptrdiff_t(n), *k); });
  }
  const auto y = Random(c.rng(), 720), cb = Random(c.rng(), 720), cr = Random(c.rng(), 720);
  Buffer<uint8_t> out(3 * 720);
  c.Bench(ref.rgb24_row, dsp.rgb24_row,
          [&](auto f) { f(y.data(), cb.data(), cr.data(), out.data(), 720, kYuvRgbTvScale); });
}

void Yuy2Row(Checker& c, const ColourDsp& ref, const ColourDsp& dsp) {
  for (int n : kLengths) {
    // Two luma samples share one chroma pair, rounded up for odd rows: n = 5 needs 3 Cb and 3 Cr
    // samples, and the last pair serves a single luma sample. The output is still 2 * n bytes, 10
    // in this case.
    const auto y = Random(c.rng(), n), cb = Random(c.rng(), (n + 1) / 2), cr = Random(c.rng(), (n + 1) / 2);
    CompareOutputs(c, ref.yuy2_row, dsp.yuy2_row, 2 * size_t(n), "n=" + std::to_string(n),
                   [&](auto f, uint8_t* out) { f(y.data(), cb.data(), cr.data(), out, n); });
  }
  const auto y = Random(c.rng(), 720), cb = Random(c.rng(), 360), cr = Random(c.rng(), 360);
  Buffer<uint8_t> out(2 * 720);
  c.Bench(ref.yuy2_row, dsp.yuy2_row, [&](auto f) { f(y.data(), cb.data(), cr.data(), out.data(), 720); });
}

}  // namespace

// Flags of 0 fill the table of portable forms that serves as the reference at each level.
void CheckColour(Checker& c) {
  ColourDsp dsp, ref;
  InitColourDsp(dsp, c.flags());
  InitColourDsp(ref, 0);
  c.CheckTable(GetColourDsp(), dsp);
  // A kernel added to ColourDsp needs a row here. CheckTable only shows that the dispatch picked
  // the expected table, not that the kernel's output is right.
  const Entry<ColourDsp> entries[] = {
      {"colour.luminance_row", Address(dsp.luminance_row), LuminanceRow},
      {"colour.blend_rows", Address(dsp.blend_rows), BlendRows},
      {"colour.chroma_row_444", Address(dsp.chroma_row_444), ChromaRow444},
      {"colour.rgb24_row", Address(dsp.rgb24_row), Rgb24Row},
      {"colour.yuy2_row", Address(dsp.yuy2_row), Yuy2Row},
  };
  CheckEntries(c, ref, dsp, entries);
}

}  // namespace kestrel::checkasm
