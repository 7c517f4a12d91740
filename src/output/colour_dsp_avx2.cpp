// AVX2 row kernels; byte-exact with the portable ones in colour_convert.cpp.
// Rows shorter than a vector, and the tails, go to the portable code.
// No standard-library templates here: an out-of-line copy compiled for AVX2
// could be the one the linker keeps for every caller.

#include <immintrin.h>

#include "output/colour_convert.h"
#include "output/colour_dsp.h"

namespace kestrel {

namespace {

// Unaligned loads and stores throughout, since a row may start at any byte, for instance after an
// odd left clip.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Fills each 32-bit lane with two 16-bit factors for _mm256_madd_epi16, lo meeting the first of
// two interleaved samples and hi the second. Without the mask the sign bits of a negative lo would
// overwrite hi.
inline __m256i Pair(int32_t lo, int32_t hi) {
  return _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

// Works in 16 bits because the largest sum, 255 * 256 + 64 = 65344, still fits when read as
// unsigned; hence the logical shift. What it leaves, at most 510, is small enough for the signed
// add of the offset, and the unsigned pack does the clamp. Sample 200 with gain 128 and offset -10
// gives 25664 >> 7 = 200, then 190.
void LuminanceRowAvx2(const uint8_t* src, uint8_t* dst, ptrdiff_t n, int32_t gain, int32_t offset) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i g = _mm256_set1_epi16(static_cast<int16_t>(gain));
  const __m256i off = _mm256_set1_epi16(static_cast<int16_t>(offset));
  const __m256i r64 = _mm256_set1_epi16(64);
  ptrdiff_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = Load32(src + i);
    // In-lane unpack and pack: the byte order comes back unchanged.
    __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), g), r64), 7);
    __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), g), r64), 7);
    Store32(dst + i, _mm256_packus_epi16(_mm256_add_epi16(lo, off), _mm256_add_epi16(hi, off)));
  }
  colour_c::LuminanceRow(src + i, dst + i, n - i, gain, offset);
}

void BlendRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, ptrdiff_t n, int32_t wa, int32_t shift) {
  // The weights fit signed bytes (at most 8), so one pmaddubsw on the rows'
  // interleaved bytes forms a * wa + b * wb: 255 * 8 fits its 16 bits.
  const int32_t wb = (1 << shift) - wa;
  // The low byte weights a and the high byte b, matching the a, b order of the unpacked bytes.
  // With wa 3 and shift 2, samples 100 and 60 give (300 + 60 + 2) >> 2 = 90.
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>((wb << 8) | wa));
  const __m256i round = _mm256_set1_epi16(static_cast<int16_t>(1 << (shift - 1)));
  const __m128i count = _mm_cvtsi32_si128(shift);
  ptrdiff_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i va = Load32(a + i);
    const __m256i vb = Load32(b + i);
    // In-lane unpack and pack: the byte order comes back unchanged.
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), w);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), w);
    Store32(dst + i, _mm256_packus_epi16(_mm256_srl_epi16(_mm256_add_epi16(lo, round), count),
                                         _mm256_srl_epi16(_mm256_add_epi16(hi, round), count)));
  }
  // A DVD's 360-sample chroma rows end in 8: one half-width step for them.
  if (i + 8 <= n) {
    const __m128i ab = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(ab, _mm256_castsi256_si128(w)), _mm256_castsi256_si128(round));
    Store8(dst + i, _mm_packus_epi16(_mm_srl_epi16(sum, count), _mm_setzero_si128()));
    i += 8;
  }
  // At most 23 samples are left here; a row of 360 is eleven full vectors plus the step of 8,
  // which leaves none.
  colour_c::BlendRows(a + i, b + i, dst + i, n - i, wa, shift);
}

void ChromaRow444Avx2(const uint8_t* c, uint8_t* out, ptrdiff_t interpolated, ptrdiff_t n) {
  ptrdiff_t i = 0;
  auto store_pairs = [&](__m256i a, __m256i m) {
    const __m256i lo = _mm256_unpacklo_epi8(a, m);  // samples 0..7 | 16..23
    const __m256i hi = _mm256_unpackhi_epi8(a, m);  // samples 8..15 | 24..31
    // The unpacks work within 128-bit lanes, so the low lanes of both are joined for samples 0..15
    // and the high lanes for 16..31.
    Store32(out + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store32(out + 2 * i + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
  };
  for (; i + 32 <= interpolated; i += 32) {
    const __m256i a = Load32(c + i);
    // The load one sample ahead reaches c[interpolated] at the furthest, which is inside the row
    // because interpolated is less than n. The average rounds up: 10 and 13 give 12.
    store_pairs(a, _mm256_avg_epu8(a, Load32(c + i + 1)));
  }
  // Doubling may start only when no interpolated sample is left over; otherwise the portable row
  // takes both the remaining interpolated samples and the doubled ones. With interpolated 352 and
  // n 360 the first loop ends at 352 and the last 8 go to the portable row.
  if (i >= interpolated) {
    for (; i + 32 <= n; i += 32) {
      const __m256i a = Load32(c + i);
      store_pairs(a, a);
    }
  }
  colour_c::ChromaRow444(c + i, out + 2 * i, interpolated > i ? interpolated - i : 0, n - i);
}

// pshufb masks that spread the B|G bytes and the R bytes of eight pixels
// (one 128-bit lane) over 24 output bytes: the first 16, then 8.
struct Bgr24Masks {
  int8_t bg_a[32], r_a[32], bg_b[32], r_b[32];
};

constexpr Bgr24Masks MakeBgr24Masks() {
  Bgr24Masks m{};
  for (int lane = 0; lane < 2; ++lane) {
    for (int j = 0; j < 16; ++j) {
      for (int part = 0; part < 2; ++part) {
        const int k = part * 16 + j;  // output byte within the lane's 24
        // A mask byte with its top bit set makes the shuffle write zero, so the B|G and R results
        // can be merged with a plain OR. Output byte 4 is the green of pixel 1 and takes index 9;
        // byte 5 is its red and takes index 1 of the R mask.
        int8_t bg = -128, r = -128;
        if (k < 24) {
          const int pixel = k / 3, comp = k % 3;
          if (comp == 0) bg = static_cast<int8_t>(pixel);
          if (comp == 1) bg = static_cast<int8_t>(8 + pixel);
          if (comp == 2) r = static_cast<int8_t>(pixel);
        }
        (part == 0 ? m.bg_a : m.bg_b)[lane * 16 + j] = bg;
        (part == 0 ? m.r_a : m.r_b)[lane * 16 + j] = r;
      }
    }
  }
  return m;
}

constexpr Bgr24Masks kBgr24Masks = MakeBgr24Masks();

inline __m256i LoadMask(const int8_t (&m)[32]) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)); }

void Rgb24RowAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, ptrdiff_t n,
                  const YuvRgbCoefficients& k) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i y_off = _mm256_set1_epi16(static_cast<int16_t>(k.luma_offset));
  const __m256i c128 = _mm256_set1_epi16(128);
  // Each channel is the sum of two madds, Y and Cb with the first pair, Cr and the constant one
  // with the second, so the rounding term needs no separate add. A zero marks a chroma sample the
  // channel does not use.
  const __m256i kb1 = Pair(k.c_y, k.c_bu), kb2 = Pair(0, k.rounding);
  const __m256i kg1 = Pair(k.c_y, k.c_gu), kg2 = Pair(k.c_gv, k.rounding);
  const __m256i kr1 = Pair(k.c_y, 0), kr2 = Pair(k.c_rv, k.rounding);
  const __m256i m_bg_a = LoadMask(kBgr24Masks.bg_a), m_r_a = LoadMask(kBgr24Masks.r_a);
  const __m256i m_bg_b = LoadMask(kBgr24Masks.bg_b), m_r_b = LoadMask(kBgr24Masks.r_b);
  ptrdiff_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i y1 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(y + i)), y_off);
    const __m256i u = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(cb + i)), c128);
    const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(cr + i)), c128);
    const __m256i yu_lo = _mm256_unpacklo_epi16(y1, u), yu_hi = _mm256_unpackhi_epi16(y1, u);
    const __m256i v1_lo = _mm256_unpacklo_epi16(v, one), v1_hi = _mm256_unpackhi_epi16(v, one);
    auto channel = [&](__m256i k1, __m256i k2) {
      // The shift is arithmetic because sums can be negative; the two saturating packs then clamp
      // to 0..255. In PC scale, Y 235 with neutral chroma gives (219 * 9539 + 4096) >> 13 = 255.
      const __m256i lo =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu_lo, k1), _mm256_madd_epi16(v1_lo, k2)), 13);
      const __m256i hi =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu_hi, k1), _mm256_madd_epi16(v1_hi, k2)), 13);
      return _mm256_packs_epi32(lo, hi);  // pixel order restored within each lane
    };
    const __m256i bg = _mm256_packus_epi16(channel(kb1, kb2), channel(kg1, kg2));  // per lane B0..7 G0..7
    const __m256i r16 = channel(kr1, kr2);
    const __m256i rr = _mm256_packus_epi16(r16, r16);
    const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(bg, m_bg_a), _mm256_shuffle_epi8(rr, m_r_a));
    const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(bg, m_bg_b), _mm256_shuffle_epi8(rr, m_r_b));
    uint8_t* o = bgr + 3 * i;
    // Each lane holds eight pixels as 16 + 8 bytes, so one step writes exactly 48 bytes and
    // nothing beyond its sixteen pixels.
    Store16(o, _mm256_castsi256_si128(a));
    Store8(o + 16, _mm256_castsi256_si128(b));
    Store16(o + 24, _mm256_extracti128_si256(a, 1));
    Store8(o + 40, _mm256_extracti128_si256(b, 1));
  }
  colour_c::Rgb24Row(y + i, cb + i, cr + i, bgr + 3 * i, n - i, k);
}

}  // namespace

// Replaces four entries and leaves yuy2_row as it was, so the table must already be filled when
// this runs.
void InitColourDspAvx2(ColourDsp& dsp) {
  dsp.luminance_row = LuminanceRowAvx2;
  dsp.blend_rows = BlendRowsAvx2;
  dsp.chroma_row_444 = ChromaRow444Avx2;
  dsp.rgb24_row = Rgb24RowAvx2;
}

}  // namespace kestrel
