// SSE2 resampler kernels; byte-exact with resize_c in resize.cpp.

#include <emmintrin.h>

#include <cstring>

#include "output/resize_dsp.h"

namespace kestrel {

namespace {

inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

inline __m128i Pair(int32_t lo, int32_t hi) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

// Sum of the four lanes of each of a, b, c, d, as one vector.
inline __m128i HorizontalSums(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

void ResampleRowSse2(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(rounding);
  const int32_t np = taps.padded_taps;
  int32_t i = 0;
  for (; i + 4 <= taps.count; i += 4) {
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* s = src + taps.start[i + k];
      const int16_t* c = taps.coeff + size_t(i + k) * np;
      __m128i sum = _mm_setzero_si128();
      for (int32_t j = 0; j < np; j += 8) {
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(Load8(s + j), zero), Load16(c + j)));
      }
      acc[k] = sum;
    }
    __m128i r = _mm_srai_epi32(_mm_add_epi32(HorizontalSums(acc[0], acc[1], acc[2], acc[3]), round), 14);
    r = _mm_packs_epi32(r, r);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
    std::memcpy(dst + i, &four, 4);
  }
  ResampleTaps rest = taps;
  rest.start += i;
  rest.coeff += size_t(i) * np;
  rest.count -= i;
  resize_c::ResampleRow(src, dst + i, rest, rounding);
}

void ResampleColumnSse2(const uint8_t* base, ptrdiff_t stride, int32_t start, const int16_t* coeff, int32_t taps,
                        uint8_t* dst, ptrdiff_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* first = base + start * stride;
  ptrdiff_t x = 0;
  for (; x + 16 <= bytes; x += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t j = 0; j < taps; j += 2) {
      // Two rows interleaved byte by byte, widened to (row j, row j+1) pairs;
      // an odd last tap pairs with zeros.
      const bool pair = j + 1 < taps;
      const __m128i ra = Load16(first + j * stride + x);
      const __m128i rb = pair ? Load16(first + (j + 1) * stride + x) : zero;
      const __m128i k = Pair(coeff[j], pair ? coeff[j + 1] : 0);
      const __m128i lo = _mm_unpacklo_epi8(ra, rb);
      const __m128i hi = _mm_unpackhi_epi8(ra, rb);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), k));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), k));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), k));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), k));
    }
    const __m128i p01 = _mm_packs_epi32(_mm_srai_epi32(a0, 14), _mm_srai_epi32(a1, 14));
    const __m128i p23 = _mm_packs_epi32(_mm_srai_epi32(a2, 14), _mm_srai_epi32(a3, 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(p01, p23));
  }
  resize_c::ResampleColumn(base + x, stride, start, coeff, taps, dst + x, bytes - x);
}

}  // namespace

void InitResizeDspSse2(ResizeDsp& dsp) {
  dsp.resample_row = ResampleRowSse2;
  dsp.resample_column = ResampleColumnSse2;
}

}  // namespace kestrel
