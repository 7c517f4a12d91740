/*
 * Converts pixel rows one at a time: YUY2 is split into separate Y, Cb and Cr rows, and BGR
 * triples are reordered to RGB. The YUY2 path takes blocks of 32 pixels with SSE2 where that is
 * compiled in, then hands the remaining pixels to the scalar routine, which does the whole row
 * otherwise.
 */
#include "lib/unpack.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel {

// An odd width ends on half a pixel pair: width 5 gives three Cb and three Cr, and the last Cr is
// set to 128 because its source byte would lie past the 10-byte row.
void UnpackYuy2RowScalar(const uint8_t* s, int32_t width, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  for (int32_t x = 0; x < width; ++x) y[x] = s[2 * x];
  for (int32_t x = 0; 2 * x < width; ++x) {
    cb[x] = s[4 * x + 1];
    cr[x] = 2 * x + 1 < width ? s[4 * x + 3] : 128;
  }
}

void UnpackYuy2Row(const uint8_t* s, int32_t width, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  int32_t x = 0;
#if defined(__SSE2__)
  // 32 pixels a step: the even bytes are luma, the odd ones Cb, Cr in turn.
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; x + 32 <= width; x += 32) {
    const __m128i* in = reinterpret_cast<const __m128i*>(s + 2 * x);
    const __m128i a0 = _mm_loadu_si128(in), a1 = _mm_loadu_si128(in + 1);
    const __m128i a2 = _mm_loadu_si128(in + 2), a3 = _mm_loadu_si128(in + 3);
    // Masking leaves 0..255 in each 16-bit lane, so the saturating pack changes no value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(_mm_and_si128(a0, low), _mm_and_si128(a1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x + 16),
                     _mm_packus_epi16(_mm_and_si128(a2, low), _mm_and_si128(a3, low)));
    const __m128i c0 = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
    const __m128i c1 = _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2),
                     _mm_packus_epi16(_mm_and_si128(c0, low), _mm_and_si128(c1, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2),
                     _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
  }
#endif
  // x is a multiple of 32 here, so x / 2 is exact: with width 70 the tail starts at luma 64 and
  // chroma 32.
  UnpackYuy2RowScalar(s + 2 * x, width - x, y + x, cb + x / 2, cr + x / 2);
}

// The two rows must not be the same buffer, since the first store would destroy the blue byte that
// the third one reads.
void BgrToRgbRow(const uint8_t* bgr, int32_t width, uint8_t* rgb) {
  for (int32_t x = 0; x < width; ++x) {
    rgb[3 * x] = bgr[3 * x + 2];
    rgb[3 * x + 1] = bgr[3 * x + 1];
    rgb[3 * x + 2] = bgr[3 * x];
  }
}

}  // namespace kestrel
