// AVX2 kernels. Bit-exact with the portable forms.

#if defined(__x86_64__)

#include <immintrin.h>

#include "video/idct.h"
#include "video/idct_float_inl.h"
#include "video/idct_internal.h"
#include "video/idct_simd_inl.h"

namespace kestrel::idct_detail {

namespace {

// Rows 0/4, 1/7, 2/6 and 3/5 share their constants, so each such pair goes
// through the row pass in one 256-bit register (row a low, row b high).
// The 128-bit tables doubled, so the constants are plain 256-bit loads.
struct alignas(32) PairTables {
  int16_t k[4][4][2][16];  // group, pair of coefficients, half, words
  int32_t rounder[4][8];   // per row pair: row a x4, row b x4
};
constexpr int kPairs[4][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}};
constexpr PairTables MakePairTables() {
  PairTables t{};
  for (int g = 0; g < 4; ++g)
    for (int p = 0; p < 4; ++p)
      for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 16; ++w) t.k[g][p][h][w] = kTables.k[g][p][h][w & 7];
  for (int q = 0; q < 4; ++q)
    for (int w = 0; w < 8; ++w) t.rounder[q][w] = kRowRounder[kPairs[q][w >> 2]];
  return t;
}
alignas(32) constexpr PairTables kPairTables = MakePairTables();

inline __m256i Ld256(const void* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// Row pass of the two rows in x's lanes with the lanes' constants k and
// rounders rnd.
inline __m256i RowPass256(__m256i x, const int16_t (*k)[2][16], const int32_t* rounders) {
  // Kept opaque, so the constants are read as operands of the multiplies
  // rather than each loaded into a register first.
  asm("" : "+r"(k), "+r"(rounders));
  const __m256i p01 = _mm256_shuffle_epi32(x, 0x00);
  const __m256i p23 = _mm256_shuffle_epi32(x, 0x55);
  const __m256i p45 = _mm256_shuffle_epi32(x, 0xAA);
  const __m256i p67 = _mm256_shuffle_epi32(x, 0xFF);
  const __m256i rnd = Ld256(rounders);
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(p01, Ld256(k[0][0])), _mm256_madd_epi16(p23, Ld256(k[1][0])));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(p01, Ld256(k[0][1])), _mm256_madd_epi16(p23, Ld256(k[1][1])));
  lo = _mm256_add_epi32(lo, _mm256_add_epi32(_mm256_madd_epi16(p45, Ld256(k[2][0])), rnd));
  hi = _mm256_add_epi32(hi, _mm256_add_epi32(_mm256_madd_epi16(p45, Ld256(k[2][1])), rnd));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(p67, Ld256(k[3][0])));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(p67, Ld256(k[3][1])));
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11));
}

inline __m256i RowPassPair(const int16_t* blk, int q) {
  const int a = kPairs[q][0], b = kPairs[q][1];
  const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(Ld(blk + 8 * a)), Ld(blk + 8 * b), 1);
  return RowPass256(x, kPairTables.k[kRowGroup[a]], kPairTables.rounder[q]);
}

// Rows 0/1 and 2/3 in one register each, for blocks whose rows 4-7 are
// zero: the two lanes take their own row's constants.
struct alignas(32) LowPairTables {
  int16_t k[2][4][2][16];  // pair (0/1, 2/3), pair of coefficients, half, words
  int32_t rounder[2][8];
};
constexpr LowPairTables MakeLowPairTables() {
  LowPairTables t{};
  for (int q = 0; q < 2; ++q)
    for (int p = 0; p < 4; ++p)
      for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 16; ++w) t.k[q][p][h][w] = kTables.k[kRowGroup[2 * q + (w >> 3)]][p][h][w & 7];
  for (int q = 0; q < 2; ++q)
    for (int w = 0; w < 8; ++w) t.rounder[q][w] = kRowRounder[2 * q + (w >> 2)];
  return t;
}
alignas(32) constexpr LowPairTables kLowPairTables = MakeLowPairTables();

inline __m256i RowPassLowPair(const int16_t* blk, int q) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 16 * q));
  return RowPass256(x, kLowPairTables.k[q], kLowPairTables.rounder[q]);
}

template <bool kSse2Order>
inline void Fixed(int16_t* blk) {
  __m128i x[8];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    const __m256i y = RowPassPair(blk, q);
    x[kPairs[q][0]] = _mm256_castsi256_si128(y);
    x[kPairs[q][1]] = _mm256_extracti128_si256(y, 1);
  }
  ColumnPass<kSse2Order>(x);
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, x[r]);
}

// Four doubles with the operators the shared float passes need.
struct V4 {
  __m256d v;
};
inline V4 operator+(V4 a, V4 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline V4 operator*(V4 a, double k) { return {_mm256_mul_pd(a.v, _mm256_set1_pd(k))}; }

// a[m] holds four rows of column m; returns them as four columns of row m.
inline void Transpose4(const V4* a, V4* o) {
  const __m256d t0 = _mm256_unpacklo_pd(a[0].v, a[1].v);
  const __m256d t1 = _mm256_unpackhi_pd(a[0].v, a[1].v);
  const __m256d t2 = _mm256_unpacklo_pd(a[2].v, a[3].v);
  const __m256d t3 = _mm256_unpackhi_pd(a[2].v, a[3].v);
  o[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
  o[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
  o[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
  o[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Eight int16 rows -> column c as doubles, rows 0-3 in lo and 4-7 in hi.
inline void TransposeToDoubles(const int16_t* blk, V4 lo[8], V4 hi[8]) {
  __m128i c[8];
  Transpose8x8(blk, c);
  for (int m = 0; m < 8; ++m) {
    lo[m].v = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(c[m]));
    hi[m].v = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_srli_si128(c[m], 8)));
  }
}

}  // namespace

void IdctFixedAvx2(int16_t* blk) { Fixed<false>(blk); }
void IdctFixedSse2OrderAvx2(int16_t* blk) { Fixed<true>(blk); }

void IdctFixedTop4Avx2(int16_t* blk) {
  __m128i x[8];
  const __m256i a = RowPassLowPair(blk, 0), b = RowPassLowPair(blk, 1);
  x[0] = _mm256_castsi256_si128(a);
  x[1] = _mm256_extracti128_si256(a, 1);
  x[2] = _mm256_castsi256_si128(b);
  x[3] = _mm256_extracti128_si256(b, 1);
  ColumnPassTop4(x);
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, x[r]);
}

void IdctFloatAvx2(int16_t* blk) {
  if (ZeroResult(blk)) {
    Clear(blk);
    return;
  }
  const FloatConsts& k = FloatTable();
  // Row pass with one row per lane (the portable form's shortcut for rows
  // with only a DC coefficient gives the same numbers as the full pass).
  V4 in_lo[8], in_hi[8], t_lo[8], t_hi[8];
  TransposeToDoubles(blk, in_lo, in_hi);
  FloatRowPass(in_lo, t_lo, k.row, k.c4);
  FloatRowPass(in_hi, t_hi, k.row, k.c4);
  // t_lo[m] / t_hi[m]: column m of rows 0-3 / 4-7. Transpose to rows with
  // one column per lane: x_lo[r] columns 0-3 of row r, x_hi[r] columns 4-7.
  V4 x_lo[8], x_hi[8];
  Transpose4(t_lo, x_lo);      // rows 0-3, columns 0-3
  Transpose4(t_lo + 4, x_hi);  // rows 0-3, columns 4-7
  Transpose4(t_hi, x_lo + 4);  // rows 4-7, columns 0-3
  Transpose4(t_hi + 4, x_hi + 4);
  V4 y_lo[8], y_hi[8];
  FloatColumnPass(x_lo, y_lo, k.col, k.c4);
  FloatColumnPass(x_hi, y_hi, k.col, k.c4);
  const __m256d lo_bound = _mm256_set1_pd(-256.0), hi_bound = _mm256_set1_pd(255.0);
  for (int r = 0; r < 8; ++r) {
    // Clamp (integer bounds, so before rounding is the same), then round
    // with the current mode, nearest-even as for the portable nearbyint.
    const __m128i a = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(y_lo[r].v, lo_bound), hi_bound));
    const __m128i b = _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(y_hi[r].v, lo_bound), hi_bound));
    _mm_store_si128(reinterpret_cast<__m128i*>(blk + 8 * r), _mm_packs_epi32(a, b));
  }
}

void IdctReferenceAvx2(int16_t* blk) {
  if (ZeroResult(blk)) {
    Clear(blk);
    return;
  }
  const double(&c)[8][8] = ReferenceTable();
  // Lanes run over the position j in both passes (see the SSE2 form).
  __m256d tmp[8][2];
  for (int r = 0; r < 8; ++r) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (int i = 0; i < 8; ++i) {
      const __m256d f = _mm256_set1_pd(double(blk[8 * r + i]));
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(f, _mm256_loadu_pd(&c[i][0])));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(f, _mm256_loadu_pd(&c[i][4])));
    }
    tmp[r][0] = s0;
    tmp[r][1] = s1;
  }
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d lo_bound = _mm256_set1_pd(-256.0), hi_bound = _mm256_set1_pd(255.0);
  for (int k = 0; k < 8; ++k) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (int i = 0; i < 8; ++i) {
      const __m256d ck = _mm256_set1_pd(c[i][k]);
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(tmp[i][0], ck));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(tmp[i][1], ck));
    }
    s0 = _mm256_floor_pd(_mm256_min_pd(_mm256_max_pd(_mm256_add_pd(s0, half), lo_bound), hi_bound));
    s1 = _mm256_floor_pd(_mm256_min_pd(_mm256_max_pd(_mm256_add_pd(s1, half), lo_bound), hi_bound));
    _mm_store_si128(reinterpret_cast<__m128i*>(blk + 8 * k),
                    _mm_packs_epi32(_mm256_cvtpd_epi32(s0), _mm256_cvtpd_epi32(s1)));
  }
}

}  // namespace kestrel::idct_detail

#endif
