/*
 * Does the fixed-point arithmetic of the colour conversion one row at a time and, on top of that,
 * walks whole planes or single fields. The plane functions fetch the kernel table from
 * GetColourDsp and call through it, so the portable kernels here run either as table entries or as
 * the tails of wider ones. Chroma has to be brought to the layout a packer reads before
 * ConvertFieldToRgb24 or PackFieldToYuy2 runs. No state is kept between calls.
 */
#include "output/colour_convert.h"

#include <algorithm>

#include "output/colour_dsp.h"

namespace kestrel {

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

namespace colour_c {

void LuminanceRow(const uint8_t* src, uint8_t* dst, ptrdiff_t n, int32_t gain, int32_t offset) {
  // Gain has 7 fraction bits, so 128 leaves a sample unchanged. Gain 256 turns 200 into 400, which
  // the clamp cuts to 255 when offset is 0.
  for (ptrdiff_t i = 0; i < n; ++i) dst[i] = Clamp255(((src[i] * gain + 64) >> 7) + offset);
}

void BlendRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, ptrdiff_t n, int32_t wa, int32_t shift) {
  const int32_t wb = (1 << shift) - wa;
  const int32_t round = 1 << (shift - 1);
  // The two weights add up to 2^shift, so the result stays within 0..255 without a clamp. With a =
  // 100, b = 200, wa = 3, shift = 2 it is (300 + 200 + 2) >> 2 = 125.
  for (ptrdiff_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + round) >> shift);
}

void ChromaRow444(const uint8_t* c, uint8_t* out, ptrdiff_t interpolated, ptrdiff_t n) {
  ptrdiff_t i = 0;
  for (; i < interpolated; ++i) {
    out[2 * i] = c[i];
    out[2 * i + 1] = static_cast<uint8_t>((c[i] + c[i + 1] + 1) >> 1);
  }
  for (; i < n; ++i) out[2 * i] = out[2 * i + 1] = c[i];
}

void Rgb24Row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, ptrdiff_t n,
              const YuvRgbCoefficients& k) {
  for (ptrdiff_t i = 0; i < n; ++i) {
    const int32_t y1 = y[i] - k.luma_offset;
    const int32_t u = cb[i] - 128;
    const int32_t v = cr[i] - 128;
    // The luma term and the rounding are common to the three channels. At PC scale Y = 235 with
    // neutral chroma gives (219 * 9539 + 4096) >> 13 = 255, and Y = 16 gives 0.
    const int32_t base = k.c_y * y1 + k.rounding;
    bgr[3 * i + 0] = Clamp255((base + k.c_bu * u) >> 13);
    bgr[3 * i + 1] = Clamp255((base + k.c_gu * u + k.c_gv * v) >> 13);
    bgr[3 * i + 2] = Clamp255((base + k.c_rv * v) >> 13);
  }
}

void Yuy2Row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, ptrdiff_t n) {
  ptrdiff_t x = 0;
  for (; x + 1 < n; x += 2) {
    out[2 * x + 0] = y[x];
    out[2 * x + 1] = cb[x / 2];
    out[2 * x + 2] = y[x + 1];
    out[2 * x + 3] = cr[x / 2];
  }
  if (x < n) {
    out[2 * x + 0] = y[x];
    out[2 * x + 1] = cb[x / 2];
  }
}

}  // namespace colour_c

const YuvRgbCoefficients& YuvRgbCoefficientsForScale(int32_t yuvrgb_scale) {
  return yuvrgb_scale == 0 ? kYuvRgbTvScale : kYuvRgbPcScale;
}

void UpsampleChroma420To422(bool progressive_frame, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                            ptrdiff_t dst_stride, int32_t width, int32_t src_rows) {
  if (width <= 0 || src_rows <= 0) return;
  const ColourDsp& dsp = GetColourDsp();
  const int32_t n = src_rows;
  auto s = [&](int32_t r) { return src + r * src_stride; };
  auto d = [&](int32_t r) { return dst + r * dst_stride; };
  auto copy = [&](int32_t to, int32_t from) {
    const uint8_t* a = s(from);
    std::copy(a, a + width, d(to));
  };
  // Weight wa applies to the first row, 2^shift - wa to the second.
  auto blend = [&](int32_t to, int32_t ra, int32_t rb, int32_t wa, int32_t shift) {
    dsp.blend_rows(s(ra), s(rb), d(to), width, wa, shift);
  };

  if (progressive_frame || n < 4 || n % 2 != 0) {
    copy(0, 0);
    // Each output row takes 3/4 of the nearer source row and 1/4 of the other. Two source rows
    // give s0, (3 s0 + s1) / 4, (s0 + 3 s1) / 4, s1; a single row is just copied twice.
    for (int32_t r = 0; r + 1 < n; ++r) blend(2 * r + 1, r, r + 1, 3, 2);
    for (int32_t r = 1; r < n; ++r) blend(2 * r, r - 1, r, 1, 2);
    copy(2 * n - 1, n - 1);
    return;
  }

  // Even source rows are the top field's chroma, odd rows the bottom's.
  const int32_t groups = n / 2;
  copy(0, 0);
  // Row 1 has no earlier odd row to blend with, so row 0 stands in for it.
  blend(1, 0, 1, 3, 3);
  blend(2, 0, 2, 5, 3);
  blend(3, 1, 3, 7, 3);
  // Group k fills output rows 4k to 4k + 3, even ones from even source rows and odd ones from odd,
  // so the fields stay apart. Only the picture's edges differ: the last row takes 1/8 of row 2k
  // because row 2k + 3 does not exist.
  for (int32_t k = 1; k < groups; ++k) {
    blend(4 * k, 2 * k - 2, 2 * k, 1, 3);
    blend(4 * k + 1, 2 * k - 1, 2 * k + 1, 3, 3);
    if (k + 1 < groups) {
      blend(4 * k + 2, 2 * k, 2 * k + 2, 5, 3);
      blend(4 * k + 3, 2 * k + 1, 2 * k + 3, 7, 3);
    } else {
      copy(4 * k + 2, 2 * k);
      blend(4 * k + 3, 2 * k, 2 * k + 1, 1, 3);
    }
  }
}

void UpsampleChroma422To444(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                            int32_t src_width, int32_t rows) {
  if (src_width <= 0 || rows <= 0) return;
  const ColourDsp& dsp = GetColourDsp();
  // The last eight samples of a row are doubled, not interpolated.
  const ptrdiff_t interpolated = src_width > 8 ? src_width - 8 : 0;
  // A 360-sample row interpolates 352 samples and doubles 8, which also keeps the kernel's read of
  // c[interpolated] inside the row.
  for (int32_t r = 0; r < rows; ++r)
    dsp.chroma_row_444(src + r * src_stride, dst + r * dst_stride, interpolated, src_width);
}

void ConvertFieldToRgb24(Field field, const uint8_t* y, ptrdiff_t y_stride, const uint8_t* cb, const uint8_t* cr,
                         ptrdiff_t c_stride, int32_t width, int32_t height, const YuvRgbCoefficients& k, uint8_t* rgb,
                         ptrdiff_t rgb_stride) {
  if (width <= 0 || height <= 0) return;
  const ColourDsp& dsp = GetColourDsp();
  for (int32_t r = static_cast<int32_t>(field); r < height; r += 2) {
    dsp.rgb24_row(y + r * y_stride, cb + r * c_stride, cr + r * c_stride, rgb + (height - 1 - r) * rgb_stride, width,
                  k);
  }
}

void PackFieldToYuy2(Field field, const uint8_t* y, ptrdiff_t y_stride, const uint8_t* cb, const uint8_t* cr,
                     ptrdiff_t c_stride, int32_t width, int32_t height, uint8_t* yuy2, ptrdiff_t yuy2_stride) {
  if (width <= 0 || height <= 0) return;
  const ColourDsp& dsp = GetColourDsp();
  for (int32_t r = static_cast<int32_t>(field); r < height; r += 2) {
    dsp.yuy2_row(y + r * y_stride, cb + r * c_stride, cr + r * c_stride, yuy2 + r * yuy2_stride, width);
  }
}

}  // namespace kestrel
