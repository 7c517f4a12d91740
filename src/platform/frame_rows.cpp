/*
 * Splits packed YUY2 rows into planes, stretches video levels to full range and swaps BGR to RGB.
 * Yuy2RowsToPlanes ties the first two together: it unpacks row by row, averages chroma over row
 * pairs for 4:2:0, then rescales the finished planes in place. The SSE2 paths work on whole blocks
 * and leave what remains to the scalar forms, which give the same results.
 */
#include "platform/frame_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel {

void UnpackYuy2RowScalar(const uint8_t* s, int32_t width, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  for (int32_t x = 0; x < width; ++x) y[x] = s[2 * x];
  for (int32_t x = 0; 2 * x < width; ++x) {
    cb[x] = s[4 * x + 1];
    // With width 3 the second pair has only Y and Cb, and s[7] would lie past the row's 6 bytes.
    cr[x] = 2 * x + 1 < width ? s[4 * x + 3] : 128;
  }
}

void UnpackYuy2Row(const uint8_t* s, int32_t width, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  int32_t x = 0;
#if defined(__SSE2__)
  // 32 pixels a step: the even bytes are luma, the odd ones Cb, Cr in turn.
  const __m128i low = _mm_set1_epi16(0x00FF);
  // The last step overlaps the one before it instead of leaving the pixel
  // pairs after it to the scalar form.
  const int32_t pairs = width & ~1;
  // Width 50 takes steps at x = 0 and x = 18, writing pixels 18 to 31 twice with equal values. As
  // pairs is even, x stays even and Cb and Cr keep their places.
  for (; width >= 32; x += 32) {
    if (x + 32 > pairs) {
      if (x >= pairs) break;
      x = pairs - 32;
    }
    const __m128i* in = reinterpret_cast<const __m128i*>(s + 2 * x);
    const __m128i a0 = _mm_loadu_si128(in), a1 = _mm_loadu_si128(in + 1);
    const __m128i a2 = _mm_loadu_si128(in + 2), a3 = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                     _mm_packus_epi16(_mm_and_si128(a0, low), _mm_and_si128(a1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x + 16),
                     _mm_packus_epi16(_mm_and_si128(a2, low), _mm_and_si128(a3, low)));
    // The high bytes are Cb, Cr, Cb, Cr; splitting them into even and odd bytes once more
    // separates the two.
    const __m128i c0 = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
    const __m128i c1 = _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2),
                     _mm_packus_epi16(_mm_and_si128(c0, low), _mm_and_si128(c1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2),
                     _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
  }
#endif
  // Takes whole rows under 32 pixels, or the last pixel of an odd width.
  if (x < width) UnpackYuy2RowScalar(s + 2 * x, width - x, y + x, cb + x / 2, cr + x / 2);
}

namespace {
// 255 / 219 and 127 / 112 with 14 fraction bits.
constexpr int32_t kLumaScale = 19077, kChromaScale = 18578;
}  // namespace

void VideoToFullRangeScalar(uint8_t* s, int32_t count, bool chroma) {
  const int32_t centre = chroma ? 128 : 16, scale = chroma ? kChromaScale : kLumaScale, base = chroma ? 128 : 0;
  for (int32_t i = 0; i < count; ++i) {
    // Luma 235 gives (219 * 19077 + 8192) >> 14 = 255; chroma 16 gives 128 - 127 = 1. Luma below
    // 16 goes negative and is clamped to 0.
    const int32_t v = base + (((s[i] - centre) * scale + 8192) >> 14);
    s[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

void VideoToFullRange(uint8_t* s, int32_t count, bool chroma) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i centre = _mm_set1_epi16(chroma ? 128 : 16);
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(chroma ? kChromaScale : kLumaScale));
  const __m128i round = _mm_set1_epi32(8192);
  const __m128i base = _mm_set1_epi16(chroma ? 128 : 0);
  // The 32-bit products from their low and high halves, 8 samples at a time.
  auto scaled = [&](__m128i t) {
    const __m128i lo = _mm_mullo_epi16(t, scale), hi = _mm_mulhi_epi16(t, scale);
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 14);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 14);
    // Results run from -145 to 278 before the base is added, so they fit 16 bits; the clamp to
    // 0..255 is left to the final unsigned pack.
    return _mm_add_epi16(_mm_packs_epi32(a, b), base);
  };
  for (; i + 16 <= count; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(s + i);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), centre);
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), centre);
    _mm_storeu_si128(at, _mm_packus_epi16(scaled(lo), scaled(hi)));
  }
#endif
  // The tail cannot overlap the last block as in UnpackYuy2Row: samples are changed in place and
  // would be scaled twice.
  VideoToFullRangeScalar(s + i, count - i, chroma);
}

// The two rows must not be the same buffer, as red is written over blue before blue is read.
void BgrToRgbRow(const uint8_t* bgr, int32_t width, uint8_t* rgb) {
  for (int32_t x = 0; x < width; ++x) {
    rgb[3 * x] = bgr[3 * x + 2];
    rgb[3 * x + 1] = bgr[3 * x + 1];
    rgb[3 * x + 2] = bgr[3 * x];
  }
}

void Yuy2RowsToPlanes(const uint8_t* const rows[], int32_t width, int32_t height, bool chroma_420, bool full_range,
                      uint8_t* const planes[3], const ptrdiff_t strides[3], uint8_t* chroma_rows) {
  // Expects an even width: an odd one would make UnpackYuy2Row write one more chroma sample than
  // cw.
  const int32_t cw = width / 2;
  for (int32_t y = 0; y < height; ++y) {
    // For 4:2:0, even rows fill the first half of chroma_rows and odd rows the second, each as cw
    // bytes of Cb and then cw of Cr.
    uint8_t* cb = chroma_420 ? chroma_rows + (y & 1) * width : planes[1] + y * strides[1];
    uint8_t* cr = chroma_420 ? cb + cw : planes[2] + y * strides[2];
    UnpackYuy2Row(rows[y], width, planes[0] + y * strides[0], cb, cr);
    if (chroma_420 && ((y & 1) || y == height - 1)) {
      // The mean of the pair of rows (the last row alone stands for itself).
      const uint8_t* a = chroma_rows;
      // With height 5, row 4 is averaged with itself, which leaves it unchanged, and becomes
      // chroma row 2.
      const uint8_t* b = (y & 1) ? a + width : a;
      uint8_t* ocb = planes[1] + (y / 2) * strides[1];
      uint8_t* ocr = planes[2] + (y / 2) * strides[2];
      for (int32_t x = 0; x < cw; ++x) {
        ocb[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        ocr[x] = static_cast<uint8_t>((a[cw + x] + b[cw + x] + 1) >> 1);
      }
    }
  }
  if (!full_range) return;
  for (int p = 0; p < 3; ++p) {
    // Counts the chroma rows written above: height 5 gives 3 in 4:2:0.
    const int32_t n = p == 0 || !chroma_420 ? height : (height + 1) / 2;
    for (int32_t y = 0; y < n; ++y) VideoToFullRange(planes[p] + y * strides[p], p == 0 ? width : cw, p != 0);
  }
}

}  // namespace kestrel
