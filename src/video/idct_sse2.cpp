// SSE2 kernels (baseline x86-64). Bit-exact with the portable forms.

#if defined(__x86_64__)

#include <emmintrin.h>

#include "video/idct.h"
#include "video/idct_float_inl.h"
#include "video/idct_internal.h"
#include "video/idct_simd_inl.h"

namespace kestrel::idct_detail {

namespace {

inline __m128i RowPass(__m128i x, int r) {
  const int16_t(*k)[2][8] = kTables.k[kRowGroup[r]];
  // Kept opaque, so the constants are read as operands of the multiplies
  // rather than each loaded into a register first.
  asm("" : "+r"(k));
  const __m128i p01 = _mm_shuffle_epi32(x, 0x00);
  const __m128i p23 = _mm_shuffle_epi32(x, 0x55);
  const __m128i p45 = _mm_shuffle_epi32(x, 0xAA);
  const __m128i p67 = _mm_shuffle_epi32(x, 0xFF);
  const __m128i rnd = _mm_set1_epi32(kRowRounder[r]);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(p01, Ld(k[0][0])), _mm_madd_epi16(p23, Ld(k[1][0])));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(p01, Ld(k[0][1])), _mm_madd_epi16(p23, Ld(k[1][1])));
  lo = _mm_add_epi32(lo, _mm_add_epi32(_mm_madd_epi16(p45, Ld(k[2][0])), rnd));
  hi = _mm_add_epi32(hi, _mm_add_epi32(_mm_madd_epi16(p45, Ld(k[2][1])), rnd));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(p67, Ld(k[3][0])));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(p67, Ld(k[3][1])));
  return _mm_packs_epi32(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11));
}

template <bool kSse2Order>
inline void Fixed(int16_t* blk) {
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  __m128i x[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) x[r] = RowPass(_mm_load_si128(p + r), r);
  ColumnPass<kSse2Order>(x);
  for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, x[r]);
}

// floor(y + 0.5) clamped to [-256, 255], two lanes; y already has the 0.5.
inline __m128i FloorClamp(__m128d y) {
  y = _mm_min_pd(_mm_max_pd(y, _mm_set1_pd(-256.0)), _mm_set1_pd(255.0));
  __m128i t = _mm_cvttpd_epi32(y);
  const __m128d back = _mm_cvtepi32_pd(t);
  // Truncation rounded a negative fraction up: take one off.
  const __m128i up = _mm_castpd_si128(_mm_cmpgt_pd(back, y));
  return _mm_add_epi32(t, _mm_shuffle_epi32(up, 0x08));  // 64-bit masks -> low dwords
}

// Two doubles with the operators the shared float passes need.
struct V2 {
  __m128d v;
};
inline V2 operator+(V2 a, V2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline V2 operator-(V2 a, V2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline V2 operator*(V2 a, double k) { return {_mm_mul_pd(a.v, _mm_set1_pd(k))}; }

// Column c of the int16 block as doubles: col[c][p] holds rows 2p, 2p+1.
inline void TransposeToDoublePairs(const int16_t* blk, V2 col[8][4]) {
  __m128i c[8];
  Transpose8x8(blk, c);
  for (int m = 0; m < 8; ++m) {
    // Sign-extend to 32 bits: rows 0-3 and 4-7.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(c[m], c[m]), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(c[m], c[m]), 16);
    col[m][0].v = _mm_cvtepi32_pd(lo);
    col[m][1].v = _mm_cvtepi32_pd(_mm_shuffle_epi32(lo, 0x0E));
    col[m][2].v = _mm_cvtepi32_pd(hi);
    col[m][3].v = _mm_cvtepi32_pd(_mm_shuffle_epi32(hi, 0x0E));
  }
}

}  // namespace

void IdctFixedSse2(int16_t* blk) { Fixed<false>(blk); }
void IdctFixedSse2OrderSse2(int16_t* blk) { Fixed<true>(blk); }

void IdctFixedRow0Sse2(int16_t* blk) { StoreRow0Only(RowPass(Ld(blk), 0), blk); }

void IdctFixedTop4Sse2(int16_t* blk) {
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  __m128i x[8];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) x[r] = RowPass(_mm_load_si128(p + r), r);
  ColumnPassTop4(x);
  for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, x[r]);
}

void IdctReferenceSse2(int16_t* blk) {
  if (ZeroResult(blk)) {
    Clear(blk);
    return;
  }
  const double(&c)[8][8] = ReferenceTable();
  // Lanes run over the position j in both passes, so each lane sums in the
  // order i = 0..7 as the portable form does. The row shortcut of the
  // portable form gives the same numbers as the full sum.
  __m128d tmp[8][4];
  for (int r = 0; r < 8; ++r) {
    __m128d s[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (int i = 0; i < 8; ++i) {
      const __m128d f = _mm_set1_pd(double(blk[8 * r + i]));
      for (int q = 0; q < 4; ++q) s[q] = _mm_add_pd(s[q], _mm_mul_pd(f, _mm_loadu_pd(&c[i][2 * q])));
    }
    for (int q = 0; q < 4; ++q) tmp[r][q] = s[q];
  }
  for (int k = 0; k < 8; ++k) {
    __m128d s[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (int i = 0; i < 8; ++i) {
      const __m128d ck = _mm_set1_pd(c[i][k]);
      for (int q = 0; q < 4; ++q) s[q] = _mm_add_pd(s[q], _mm_mul_pd(tmp[i][q], ck));
    }
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_unpacklo_epi64(FloorClamp(_mm_add_pd(s[0], half)), FloorClamp(_mm_add_pd(s[1], half)));
    const __m128i hi = _mm_unpacklo_epi64(FloorClamp(_mm_add_pd(s[2], half)), FloorClamp(_mm_add_pd(s[3], half)));
    _mm_store_si128(reinterpret_cast<__m128i*>(blk + 8 * k), _mm_packs_epi32(lo, hi));
  }
}

void IdctFloatSse2(int16_t* blk) {
  if (ZeroResult(blk)) {
    Clear(blk);
    return;
  }
  const FloatConsts& k = FloatTable();
  // Row pass with one row per lane, two rows at a time (the portable form's
  // shortcut for rows with only a DC coefficient gives the same numbers).
  V2 col[8][4];
  TransposeToDoublePairs(blk, col);
  V2 t[4][8];  // t[p][m]: column m of rows 2p, 2p+1
  for (int p = 0; p < 4; ++p) {
    V2 x[8];
    for (int m = 0; m < 8; ++m) x[m] = col[m][p];
    FloatRowPass(x, t[p], k.row, k.c4);
  }
  // Column pass with one column per lane, two columns at a time.
  __m128i out[8][4];  // out[row][q]: columns 2q, 2q+1 in the low dwords
  const __m128d lo_bound = _mm_set1_pd(-256.0), hi_bound = _mm_set1_pd(255.0);
  for (int q = 0; q < 4; ++q) {
    V2 x[8], y[8];
    for (int p = 0; p < 4; ++p) {
      x[2 * p].v = _mm_unpacklo_pd(t[p][2 * q].v, t[p][2 * q + 1].v);
      x[2 * p + 1].v = _mm_unpackhi_pd(t[p][2 * q].v, t[p][2 * q + 1].v);
    }
    FloatColumnPass(x, y, k.col, k.c4);
    // Clamp (integer bounds, so before rounding is the same), then round
    // with the current mode, nearest-even as for the portable nearbyint.
    for (int r = 0; r < 8; ++r) out[r][q] = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(y[r].v, lo_bound), hi_bound));
  }
  for (int r = 0; r < 8; ++r) {
    const __m128i lo = _mm_unpacklo_epi64(out[r][0], out[r][1]);
    const __m128i hi = _mm_unpacklo_epi64(out[r][2], out[r][3]);
    _mm_store_si128(reinterpret_cast<__m128i*>(blk + 8 * r), _mm_packs_epi32(lo, hi));
  }
}

}  // namespace kestrel::idct_detail

#endif
