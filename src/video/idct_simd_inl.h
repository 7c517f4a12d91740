#pragma once

// 128-bit pieces shared by the SSE2 and AVX2 kernel files. Everything here
// has internal linkage: each file gets its own copy compiled for its own
// instruction set, and the linker cannot mix them.

#include <emmintrin.h>

#include <cstdint>

#include "video/idct_internal.h"

namespace kestrel::idct_detail {
namespace {

// Row-pass constants for pmaddwd. The row is split into the dword pairs
// (x0,x1) (x2,x3) (x4,x5) (x6,x7); each pair is broadcast and multiplied
// with [m(2p,k), m(2p+1,k)] for k = 0..3 (lo) and k = 4..7 (hi).
// No constant is -32768, so a pmaddwd sum of two products never overflows
// (|c * x| <= 31521 * 32768 < 2^30); the remaining sums wrap in 32 bits as
// the portable form's do.
struct alignas(16) RowTables {
  int16_t k[4][4][2][8];  // group, pair, half, words
};
constexpr RowTables MakeRowTables() {
  RowTables t{};
  for (int g = 0; g < 4; ++g)
    for (int p = 0; p < 4; ++p)
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 4; ++k) {
          t.k[g][p][h][2 * k] = kRowMatrix.m[g][2 * p][4 * h + k];
          t.k[g][p][h][2 * k + 1] = kRowMatrix.m[g][2 * p + 1][4 * h + k];
        }
  return t;
}
alignas(16) constexpr RowTables kTables = MakeRowTables();

inline __m128i Ld(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Fixed-point column pass over eight columns at once; x[r] holds row r.
// Every step is the 16-bit saturating operation the portable form uses.
template <bool kSse2Order>
inline void ColumnPass(__m128i x[8]) {
  const __m128i t1 = _mm_set1_epi16(kT1);
  const __m128i t2 = _mm_set1_epi16(kT2);
  const __m128i t3 = _mm_set1_epi16(kT3);
  const __m128i k4 = _mm_set1_epi16(kK4);
  const __m128i m0 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(t3, x[3]), x[3]), x[5]);
  const __m128i h5 = _mm_mulhi_epi16(t3, x[5]);
  const __m128i m1 =
      kSse2Order ? _mm_adds_epi16(_mm_adds_epi16(h5, x[5]), x[3]) : _mm_adds_epi16(_mm_adds_epi16(h5, x[3]), x[5]);
  const __m128i m4 = _mm_adds_epi16(_mm_mulhi_epi16(t1, x[7]), x[1]);
  const __m128i m2 = _mm_subs_epi16(_mm_mulhi_epi16(t1, x[1]), x[7]);
  const __m128i b0 = _mm_adds_epi16(m4, m1);
  const __m128i b3 = _mm_subs_epi16(m2, m0);
  const __m128i n4 = _mm_subs_epi16(m4, m1);
  const __m128i n2 = _mm_adds_epi16(m2, m0);
  const __m128i s = _mm_adds_epi16(n4, n2);
  const __m128i d = _mm_subs_epi16(n4, n2);
  const __m128i q0 = _mm_subs_epi16(_mm_mulhi_epi16(t2, x[2]), x[6]);
  const __m128i q7 = _mm_adds_epi16(_mm_mulhi_epi16(t2, x[6]), x[2]);
  __m128i b1 = _mm_mulhi_epi16(s, k4);
  b1 = _mm_adds_epi16(b1, b1);
  __m128i b2 = _mm_mulhi_epi16(d, k4);
  b2 = _mm_adds_epi16(b2, b2);
  const __m128i e = _mm_adds_epi16(x[0], x[4]);
  const __m128i f = _mm_subs_epi16(x[0], x[4]);
  const __m128i e0 = _mm_adds_epi16(e, q7);
  const __m128i e1 = _mm_subs_epi16(e, q7);
  const __m128i f1 = _mm_adds_epi16(f, q0);
  const __m128i f2 = _mm_subs_epi16(f, q0);
  x[0] = _mm_srai_epi16(_mm_adds_epi16(e0, b0), 6);
  x[7] = _mm_srai_epi16(_mm_subs_epi16(e0, b0), 6);
  x[1] = _mm_srai_epi16(_mm_adds_epi16(f1, b1), 6);
  x[6] = _mm_srai_epi16(_mm_subs_epi16(f1, b1), 6);
  x[2] = _mm_srai_epi16(_mm_adds_epi16(f2, b2), 6);
  x[5] = _mm_srai_epi16(_mm_subs_epi16(f2, b2), 6);
  x[3] = _mm_srai_epi16(_mm_adds_epi16(e1, b3), 6);
  x[4] = _mm_srai_epi16(_mm_subs_epi16(e1, b3), 6);
}

// The column pass when rows 4-7 of the row-pass output are zero (their input
// rows were zero: rounders 0, 120, 512, 512 leave nothing after >> 11). Each
// step is the full pass's with the zero operands dropped; an addition or
// subtraction of zero saturates to the same value.
inline void ColumnPassTop4(__m128i x[8]) {
  const __m128i t1 = _mm_set1_epi16(kT1);
  const __m128i t2 = _mm_set1_epi16(kT2);
  const __m128i t3 = _mm_set1_epi16(kT3);
  const __m128i k4 = _mm_set1_epi16(kK4);
  const __m128i m0 = _mm_adds_epi16(_mm_mulhi_epi16(t3, x[3]), x[3]);
  const __m128i m1 = x[3];  // both orders: (0 + x3) + 0
  const __m128i m4 = x[1];
  const __m128i m2 = _mm_mulhi_epi16(t1, x[1]);
  const __m128i b0 = _mm_adds_epi16(m4, m1);
  const __m128i b3 = _mm_subs_epi16(m2, m0);
  const __m128i n4 = _mm_subs_epi16(m4, m1);
  const __m128i n2 = _mm_adds_epi16(m2, m0);
  const __m128i s = _mm_adds_epi16(n4, n2);
  const __m128i d = _mm_subs_epi16(n4, n2);
  const __m128i q0 = _mm_mulhi_epi16(t2, x[2]);
  const __m128i q7 = x[2];
  __m128i b1 = _mm_mulhi_epi16(s, k4);
  b1 = _mm_adds_epi16(b1, b1);
  __m128i b2 = _mm_mulhi_epi16(d, k4);
  b2 = _mm_adds_epi16(b2, b2);
  const __m128i e0 = _mm_adds_epi16(x[0], q7);
  const __m128i e1 = _mm_subs_epi16(x[0], q7);
  const __m128i f1 = _mm_adds_epi16(x[0], q0);
  const __m128i f2 = _mm_subs_epi16(x[0], q0);
  x[0] = _mm_srai_epi16(_mm_adds_epi16(e0, b0), 6);
  x[7] = _mm_srai_epi16(_mm_subs_epi16(e0, b0), 6);
  x[1] = _mm_srai_epi16(_mm_adds_epi16(f1, b1), 6);
  x[6] = _mm_srai_epi16(_mm_subs_epi16(f1, b1), 6);
  x[2] = _mm_srai_epi16(_mm_adds_epi16(f2, b2), 6);
  x[5] = _mm_srai_epi16(_mm_subs_epi16(f2, b2), 6);
  x[3] = _mm_srai_epi16(_mm_adds_epi16(e1, b3), 6);
  x[4] = _mm_srai_epi16(_mm_subs_epi16(e1, b3), 6);
}

// The whole transform when input rows 1-7 are zero, from v, the row pass of
// row 0: rows 1 and 2 of the row pass are 1 (their rounders), rows 3-7 are
// 0, and the column pass reduces as in IdctFixedDcOnly, now per column.
inline void StoreRow0Only(__m128i v, int16_t* blk) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i e0 = _mm_adds_epi16(v, one);
  const __m128i mid = _mm_srai_epi16(v, 6);
  const __m128i y34 = _mm_srai_epi16(_mm_subs_epi16(v, one), 6);
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  _mm_store_si128(p + 0, _mm_srai_epi16(_mm_adds_epi16(e0, one), 6));
  _mm_store_si128(p + 1, mid);
  _mm_store_si128(p + 2, mid);
  _mm_store_si128(p + 3, y34);
  _mm_store_si128(p + 4, y34);
  _mm_store_si128(p + 5, mid);
  _mm_store_si128(p + 6, mid);
  _mm_store_si128(p + 7, _mm_srai_epi16(_mm_subs_epi16(e0, one), 6));
}

// All zero, or only coefficient 63 = +1: the floating-point forms give zero.
inline bool ZeroResult(const int16_t* blk) {
  const __m128i* p = reinterpret_cast<const __m128i*>(blk);
  __m128i acc = _mm_or_si128(_mm_or_si128(p[0], p[1]), _mm_or_si128(p[2], p[3]));
  acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(p[4], p[5]), p[6]));
  acc = _mm_or_si128(acc, _mm_and_si128(p[7], _mm_set_epi16(0, -1, -1, -1, -1, -1, -1, -1)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(acc, _mm_setzero_si128())) == 0xFFFF && (blk[63] == 0 || blk[63] == 1);
}

inline void Clear(int16_t* blk) {
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  for (int r = 0; r < 8; ++r) _mm_store_si128(p + r, _mm_setzero_si128());
}

// 8 x 8 transpose of 16-bit values: out[c] = column c (rows 0..7).
inline void Transpose8x8(const int16_t* blk, __m128i out[8]) {
  const __m128i* p = reinterpret_cast<const __m128i*>(blk);
  __m128i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi16(p[2 * i], p[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(p[2 * i], p[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {                                     // rows 0-3 from a[0..3], rows 4-7 from a[4..7]
    b[4 * h + 0] = _mm_unpacklo_epi32(a[4 * h + 0], a[4 * h + 2]);  // columns 0, 1
    b[4 * h + 1] = _mm_unpackhi_epi32(a[4 * h + 0], a[4 * h + 2]);  // 2, 3
    b[4 * h + 2] = _mm_unpacklo_epi32(a[4 * h + 1], a[4 * h + 3]);  // 4, 5
    b[4 * h + 3] = _mm_unpackhi_epi32(a[4 * h + 1], a[4 * h + 3]);  // 6, 7
  }
  for (int q = 0; q < 4; ++q) {
    out[2 * q] = _mm_unpacklo_epi64(b[q], b[4 + q]);
    out[2 * q + 1] = _mm_unpackhi_epi64(b[q], b[4 + q]);
  }
}

}  // namespace
}  // namespace kestrel::idct_detail
