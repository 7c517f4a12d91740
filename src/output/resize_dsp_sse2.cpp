// SSE2 resampler kernels; byte-exact with resize_c in resize.cpp.

#include <emmintrin.h>

#include <cstring>

#include "output/resize_dsp.h"

namespace kestrel {

namespace {

inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Builds the coefficient pair that madd expects in each lane; lo is masked because a negative
// value would otherwise set all of hi's bits. For lo = 3, hi = -1 each lane is 0xFFFF0003.
inline __m128i Pair(int32_t lo, int32_t hi) {
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

// Sum of the four lanes of each of a, b, c, d, as one vector.
inline __m128i HorizontalSums(__m128i a, __m128i b, __m128i c, __m128i d) {
  // SSE2 has no horizontal add, hence the unpacks. ab holds a0+a2, b0+b2, a1+a3, b1+b3, and cd the
  // same for c and d; the last step adds the halves, giving the totals in the order a, b, c, d.
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// kTaps: the padded tap count when known at compile time (0: from taps).
template <int kTaps>
void ResampleRowSse2(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(rounding);
  const int32_t np = kTaps ? kTaps : taps.padded_taps;
  int32_t i = 0;
  for (; i + 4 <= taps.count; i += 4) {
    __m128i acc[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* s = src + taps.start[i + k];
      const int16_t* c = taps.coeff + size_t(i + k) * np;
      __m128i sum = _mm_setzero_si128();
      // The padded count is a multiple of 8, so no step reads past a target's coefficients;
      // samples beyond the real taps are read too but meet zero coefficients.
      for (int32_t j = 0; j < np; j += 8) {
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(Load8(s + j), zero), Load16(c + j)));
      }
      acc[k] = sum;
    }
    __m128i r = _mm_srai_epi32(_mm_add_epi32(HorizontalSums(acc[0], acc[1], acc[2], acc[3]), round), 14);
    r = _mm_packs_epi32(r, r);
    // Packing r with itself leaves the four clamped bytes in the low 32 bits; copying just these
    // keeps the write inside the four targets.
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
    std::memcpy(dst + i, &four, 4);
  }
  ResampleTaps rest = taps;
  rest.start += i;
  rest.coeff += size_t(i) * np;
  rest.count -= i;
  resize_c::ResampleRow(src, dst + i, rest, rounding);
}

// Partial sums [B, G, R, x] of one BGR24 target; taps go in pairs, the
// odd one out pairs with a zero coefficient. kPairs: the pair count when
// known at compile time (0: `pairs`).
template <int kPairs>
inline __m128i BgrTarget(const uint8_t* s, const int16_t* c, int32_t runtime_pairs) {
  const int32_t pairs = kPairs ? kPairs : runtime_pairs;
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int32_t p = 0; p < pairs; ++p) {
    const __m128i px = _mm_unpacklo_epi8(Load8(s + 6 * p), zero);      // B0 G0 R0 B1 G1 R1 B2 G2
    // Shifting by three 16-bit lanes brings the second pixel beside the first. The top two lanes
    // end up as B1 and B2, so the fourth sum is meaningless and the caller has to mask it.
    const __m128i pr = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 6));  // B0 B1 G0 G1 R0 R1 . .
    int32_t k;
    std::memcpy(&k, c + 2 * p, 4);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(pr, _mm_set1_epi32(k)));
  }
  return _mm_srai_epi32(sum, 14);
}

// Four 32-bit pixels B G R 0 to twelve bytes B G R ... in the low bytes.
inline __m128i PackBgr4(__m128i x) {
  // The mask picks pixels 0 and 2. The odd pixels move down one byte to sit right behind them,
  // then the upper six bytes move down beside the lower six. The fourth byte of each pixel must be
  // zero on entry, since the pieces are joined by OR and it could land on the next pixel's B.
  const __m128i even_dwords = _mm_set_epi32(0, -1, 0, -1);
  const __m128i a = _mm_and_si128(x, even_dwords);
  const __m128i b = _mm_srli_epi64(_mm_andnot_si128(even_dwords, x), 8);
  const __m128i c = _mm_or_si128(a, b);
  return _mm_or_si128(_mm_move_epi64(c), _mm_slli_si128(_mm_srli_si128(c, 8), 6));
}

template <int kPairs>
void ResampleRowBgrSse2(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps) {
  const int32_t np = taps.padded_taps, pairs = (taps.taps + 1) / 2;
  const __m128i low3 = _mm_set1_epi32(0x00FFFFFF);
  int32_t i = 0;
  for (; i + 4 <= taps.count; i += 4) {
    __m128i t[4];
    for (int k = 0; k < 4; ++k)
      t[k] = BgrTarget<kPairs>(src + 3 * taps.start[i + k], taps.coeff + size_t(i + k) * np, pairs);
    // The mask clears the leftover fourth lane of BgrTarget, which the packs have clamped to one
    // byte per pixel, before PackBgr4 relies on it being zero.
    const __m128i px = _mm_and_si128(_mm_packus_epi16(_mm_packs_epi32(t[0], t[1]), _mm_packs_epi32(t[2], t[3])), low3);
    const __m128i twelve = PackBgr4(px);
    // Eight bytes and then four make exactly the twelve of four pixels, so a row without spare
    // room at its end is not overrun.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * i), twelve);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(twelve, 8));
    std::memcpy(dst + 3 * i + 8, &last, 4);
  }
  ResampleTaps rest = taps;
  rest.start += i;
  rest.coeff += size_t(i) * np;
  rest.count -= i;
  resize_c::ResampleRowBgr(src, dst + 3 * i, rest);
}

// Short patterns, the usual case, get the tap loop unrolled.
void ResampleRowSse2Any(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding) {
  if (taps.padded_taps == 8) {
    ResampleRowSse2<8>(src, dst, taps, rounding);
  } else {
    ResampleRowSse2<0>(src, dst, taps, rounding);
  }
}

void ResampleRowBgrSse2Any(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps) {
  switch ((taps.taps + 1) / 2) {
    case 1: ResampleRowBgrSse2<1>(src, dst, taps); break;
    case 2: ResampleRowBgrSse2<2>(src, dst, taps); break;
    case 3: ResampleRowBgrSse2<3>(src, dst, taps); break;
    case 4: ResampleRowBgrSse2<4>(src, dst, taps); break;
    default: ResampleRowBgrSse2<0>(src, dst, taps); break;
  }
}

void SplitYuy2Sse2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, ptrdiff_t pairs) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  ptrdiff_t p = 0;
  // Eight pairs are 32 source bytes in the order Y0 Cb Y1 Cr, giving 16 luma samples and eight of
  // each chroma.
  for (; p + 8 <= pairs; p += 8) {
    const __m128i v0 = Load16(src + 4 * p), v1 = Load16(src + 4 * p + 16);
    // Luma is the low byte of each 16-bit lane. Clearing the chroma above it matters, since packus
    // saturates: an unmasked 0x4010 would become 255 rather than 0x10.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * p),
                     _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
    const __m128i c = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));  // Cb Cr Cb Cr ...
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + p), _mm_packus_epi16(_mm_and_si128(c, low), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + p), _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
  }
  // One pair advances src by 4, y by 2 and the chroma pointers by 1: with 13 pairs, p is 8 and
  // five are left, starting at src + 32 and y + 16.
  resize_c::SplitYuy2(src + 4 * p, y + 2 * p, cb + p, cr + p, pairs - p);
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
      // The row after an odd last tap may not exist, so it is replaced by zeros rather than loaded
      // and multiplied by zero.
      const __m128i rb = pair ? Load16(first + (j + 1) * stride + x) : zero;
      const __m128i k = Pair(coeff[j], pair ? coeff[j + 1] : 0);
      const __m128i lo = _mm_unpacklo_epi8(ra, rb);
      const __m128i hi = _mm_unpackhi_epi8(ra, rb);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), k));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), k));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), k));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), k));
    }
    // Each accumulator holds the sums of four neighbouring bytes, a0 the first four, so packing a0
    // to a3 in order restores the byte order of the row.
    const __m128i p01 = _mm_packs_epi32(_mm_srai_epi32(a0, 14), _mm_srai_epi32(a1, 14));
    const __m128i p23 = _mm_packs_epi32(_mm_srai_epi32(a2, 14), _mm_srai_epi32(a3, 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(p01, p23));
  }
  resize_c::ResampleColumn(base + x, stride, start, coeff, taps, dst + x, bytes - x);
}

}  // namespace

void InitResizeDspSse2(ResizeDsp& dsp) {
  dsp.resample_row = ResampleRowSse2Any;
  dsp.resample_row_bgr = ResampleRowBgrSse2Any;
  dsp.split_yuy2 = SplitYuy2Sse2;
  dsp.resample_column = ResampleColumnSse2;
}

}  // namespace kestrel
