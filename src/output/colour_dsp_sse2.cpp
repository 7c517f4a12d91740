// SSE2 row kernels; byte-exact with the portable ones in colour_convert.cpp.

#include <emmintrin.h>

#include "output/colour_convert.h"
#include "output/colour_dsp.h"

namespace kestrel {

namespace {

// Converts rows 16 samples at a time, or 8 pixels for RGB, using SSE2 alone, and lets the portable
// kernels finish each row. Samples are widened to 16 or 32 bits for the arithmetic and narrowed
// with saturating packs, which take the place of the portable clamp. SSE2 has no byte shuffle, so
// Rgb24RowSse2 builds four-byte pixels and PackBgr4 squeezes out the spare byte. InitColourDspSse2
// replaces all five slots of the table.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Two 16-bit factors for pmaddwd: `lo` multiplies the even lane, `hi` the odd.
inline __m128i Pair(int32_t lo, int32_t hi) {
  // Only lo needs the mask: the shift already clears the low half under hi, while a negative lo
  // would spill its sign bits into the upper half.
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

void LuminanceRowSse2(const uint8_t* src, uint8_t* dst, ptrdiff_t n, int32_t gain, int32_t offset) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i g = _mm_set1_epi16(static_cast<int16_t>(gain));
  const __m128i off = _mm_set1_epi16(static_cast<int16_t>(offset));
  const __m128i r64 = _mm_set1_epi16(64);
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = Load16(src + i);
    // Y * gain + 64 < 65536: the low 16 bits are the whole unsigned value.
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), g), r64), 7);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), g), r64), 7);
    // The sums are signed, so the pack clamps at both ends: sample 10 with gain 128 and offset -20
    // gives -10 and is stored as 0.
    Store16(dst + i, _mm_packus_epi16(_mm_add_epi16(lo, off), _mm_add_epi16(hi, off)));
  }
  colour_c::LuminanceRow(src + i, dst + i, n - i, gain, offset);
}

void BlendRowsSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, ptrdiff_t n, int32_t wa, int32_t shift) {
  const __m128i zero = _mm_setzero_si128();
  // With a and b interleaved, one madd gives a * wa + b * wb in a 32-bit lane. For a = 100, b =
  // 200, wa = 5, shift = 3 that is 1100, and (1100 + 4) >> 3 = 138.
  const __m128i k = Pair(wa, (1 << shift) - wa);
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = Load16(a + i);
    const __m128i vb = Load16(b + i);
    const __m128i ab_lo = _mm_unpacklo_epi8(va, vb);  // a0 b0 a1 b1 ...
    const __m128i ab_hi = _mm_unpackhi_epi8(va, vb);
    __m128i s0 = _mm_madd_epi16(_mm_unpacklo_epi8(ab_lo, zero), k);
    __m128i s1 = _mm_madd_epi16(_mm_unpackhi_epi8(ab_lo, zero), k);
    __m128i s2 = _mm_madd_epi16(_mm_unpacklo_epi8(ab_hi, zero), k);
    __m128i s3 = _mm_madd_epi16(_mm_unpackhi_epi8(ab_hi, zero), k);
    s0 = _mm_srl_epi32(_mm_add_epi32(s0, round), count);
    s1 = _mm_srl_epi32(_mm_add_epi32(s1, round), count);
    s2 = _mm_srl_epi32(_mm_add_epi32(s2, round), count);
    s3 = _mm_srl_epi32(_mm_add_epi32(s3, round), count);
    // The two packing stages undo the two unpacking stages, so the samples come out in order
    // 0..15. The values are at most 255 by now, and neither stage saturates.
    Store16(dst + i, _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3)));
  }
  colour_c::BlendRows(a + i, b + i, dst + i, n - i, wa, shift);
}

void ChromaRow444Sse2(const uint8_t* c, uint8_t* out, ptrdiff_t interpolated, ptrdiff_t n) {
  ptrdiff_t i = 0;
  // pavgb is exactly (a + b + 1) >> 1.
  for (; i + 16 <= interpolated; i += 16) {
    const __m128i a = Load16(c + i);
    const __m128i m = _mm_avg_epu8(a, Load16(c + i + 1));
    Store16(out + 2 * i, _mm_unpacklo_epi8(a, m));
    Store16(out + 2 * i + 16, _mm_unpackhi_epi8(a, m));
  }
  // One half-width step reduces what the portable loop has to interpolate: with interpolated = 24
  // the loop above does 16 and this does the last 8.
  if (i + 8 <= interpolated) {
    const __m128i a = Load8(c + i);
    Store16(out + 2 * i, _mm_unpacklo_epi8(a, _mm_avg_epu8(a, Load8(c + i + 1))));
    i += 8;
  }
  // If interpolated samples are still left, the doubling steps must be skipped, and the portable
  // call finishes both kinds in order.
  if (i >= interpolated) {
    for (; i + 16 <= n; i += 16) {
      const __m128i a = Load16(c + i);
      Store16(out + 2 * i, _mm_unpacklo_epi8(a, a));
      Store16(out + 2 * i + 16, _mm_unpackhi_epi8(a, a));
    }
    // A 360-sample row gets here with i = 352 and ends with this step.
    if (i + 8 <= n) {
      const __m128i a = Load8(c + i);
      Store16(out + 2 * i, _mm_unpacklo_epi8(a, a));
      i += 8;
    }
  }
  colour_c::ChromaRow444(c + i, out + 2 * i, interpolated > i ? interpolated - i : 0, n - i);
}

// Four 32-bit pixels B G R 0 to twelve bytes B G R ... in the low bytes.
inline __m128i PackBgr4(__m128i x) {
  const __m128i even_dwords = _mm_set_epi32(0, -1, 0, -1);
  // The mask keeps pixels 0 and 2 in place. Shifting each 64-bit half right by 8 bits moves pixels
  // 1 and 3 down one byte, onto the zero fourth byte of their neighbour, so the OR loses nothing.
  const __m128i a = _mm_and_si128(x, even_dwords);                        // p0 @0, p2 @8
  const __m128i b = _mm_srli_epi64(_mm_andnot_si128(even_dwords, x), 8);  // p1 @3, p3 @11
  const __m128i c = _mm_or_si128(a, b);                                   // 6 bytes @0, 6 bytes @8
  // Moves the upper six bytes from offset 8 to offset 6, next to the lower six. The top four bytes
  // end up zero, and the caller relies on that when it merges the next pixels there.
  return _mm_or_si128(_mm_move_epi64(c), _mm_slli_si128(_mm_srli_si128(c, 8), 6));
}

void Rgb24RowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, ptrdiff_t n,
                  const YuvRgbCoefficients& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i y_off = _mm_set1_epi16(static_cast<int16_t>(k.luma_offset));
  const __m128i c128 = _mm_set1_epi16(128);
  // Each channel is madd(Y1:U, k1) + madd(V:1, k2); the second holds the rounding term.
  const __m128i kb1 = Pair(k.c_y, k.c_bu), kb2 = Pair(0, k.rounding);
  const __m128i kg1 = Pair(k.c_y, k.c_gu), kg2 = Pair(k.c_gv, k.rounding);
  const __m128i kr1 = Pair(k.c_y, 0), kr2 = Pair(k.c_rv, k.rounding);
  ptrdiff_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i y1 = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(y + i), zero), y_off);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(cb + i), zero), c128);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(cr + i), zero), c128);
    const __m128i yu_lo = _mm_unpacklo_epi16(y1, u), yu_hi = _mm_unpackhi_epi16(y1, u);
    const __m128i v1_lo = _mm_unpacklo_epi16(v, one), v1_hi = _mm_unpackhi_epi16(v, one);
    auto channel = [&](__m128i k1, __m128i k2) {
      const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu_lo, k1), _mm_madd_epi16(v1_lo, k2)), 13);
      const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu_hi, k1), _mm_madd_epi16(v1_hi, k2)), 13);
      // At PC scale blue can run from -277 to 534. That passes this signed pack unchanged, and the
      // later unsigned pack clamps it to 0..255.
      return _mm_packs_epi32(lo, hi);
    };
    const __m128i bg = _mm_packus_epi16(channel(kb1, kb2), channel(kg1, kg2));  // B0..7 G0..7
    const __m128i r = _mm_packus_epi16(channel(kr1, kr2), zero);
    // Gives B0 G0 B1 G1 and so on; interleaving these pairs with the zero-extended R values makes
    // the B G R 0 pixels that PackBgr4 expects.
    const __m128i bg_pairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
    const __m128i r0 = _mm_unpacklo_epi8(r, zero);
    const __m128i lo = PackBgr4(_mm_unpacklo_epi16(bg_pairs, r0));
    const __m128i hi = PackBgr4(_mm_unpackhi_epi16(bg_pairs, r0));
    // The 12 bytes of lo and the first 4 of hi fill this store, and the other 8 bytes of hi go in
    // the next, so 8 pixels write exactly 24 bytes.
    Store16(bgr + 3 * i, _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
    Store8(bgr + 3 * i + 16, _mm_srli_si128(hi, 4));
  }
  colour_c::Rgb24Row(y + i, cb + i, cr + i, bgr + 3 * i, n - i, k);
}

void Yuy2RowSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, ptrdiff_t n) {
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i vy = Load16(y + i);
    // Sixteen pixels use eight samples of each chroma plane. Interleaved as Cb0 Cr0 Cb1 Cr1, they
    // fall between the luma bytes as Y0 Cb0 Y1 Cr0.
    const __m128i c = _mm_unpacklo_epi8(Load8(cb + i / 2), Load8(cr + i / 2));
    Store16(out + 2 * i, _mm_unpacklo_epi8(vy, c));
    Store16(out + 2 * i + 16, _mm_unpackhi_epi8(vy, c));
  }
  // i is a multiple of 16, so i / 2 is exact and the tail starts on a Cb byte as the portable
  // kernel assumes.
  colour_c::Yuy2Row(y + i, cb + i / 2, cr + i / 2, out + 2 * i, n - i);
}

}  // namespace

void InitColourDspSse2(ColourDsp& dsp) {
  dsp.luminance_row = LuminanceRowSse2;
  dsp.blend_rows = BlendRowsSse2;
  dsp.chroma_row_444 = ChromaRow444Sse2;
  dsp.rgb24_row = Rgb24RowSse2;
  dsp.yuy2_row = Yuy2RowSse2;
}

}  // namespace kestrel
