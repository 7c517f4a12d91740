#pragma once

// Shared between the portable transforms and the SIMD kernels. Data only:
// the SIMD files are compiled for other instruction sets, so any inline
// function here could be merged into baseline code by the linker.

#include <cstdint>

namespace kestrel::idct_detail {

// Row-pass constants per row group: c4, c2, c6, c1, c3, c5, c7
// (about 2^14 * sqrt(2) * cos(k pi / 16), scaled per group).
enum { kC4, kC2, kC6, kC1, kC3, kC5, kC7 };
inline constexpr int16_t kRowConst[4][7] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},   // rows 0, 4
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},  // rows 1, 7
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},  // rows 2, 6
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},  // rows 3, 5
};
inline constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
inline constexpr int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Column-pass constants: tan(pi/16), tan(2pi/16), tan(3pi/16) - 1 in 1/65536,
// cos(pi/4) in 1/32768.
inline constexpr int16_t kT1 = 13036;
inline constexpr int16_t kT2 = 27146;
inline constexpr int16_t kT3 = -21746;
inline constexpr int16_t kK4 = 23170;

// Row pass as a matrix: y[k] = sum over i of x[i] * kRowMatrix[g][i][k] + R,
// one 16 x 16-bit product per term, 32-bit wrapping sums.
struct RowMatrix {
  int16_t m[4][8][8];
};
constexpr RowMatrix MakeRowMatrix() {
  RowMatrix r{};
  for (int g = 0; g < 4; ++g) {
    const int16_t* c = kRowConst[g];
    // Even part a0..a3, odd part b0..b3 as coefficients of x0..x7.
    const int a[4][4] = {{c[kC4], c[kC2], c[kC4], c[kC6]},  // x0 x2 x4 x6
                         {c[kC4], c[kC6], -c[kC4], -c[kC2]},
                         {c[kC4], -c[kC6], -c[kC4], c[kC2]},
                         {c[kC4], -c[kC2], c[kC4], -c[kC6]}};
    const int b[4][4] = {{c[kC1], c[kC3], c[kC5], c[kC7]},  // x1 x3 x5 x7
                         {c[kC3], -c[kC7], -c[kC1], -c[kC5]},
                         {c[kC5], -c[kC1], c[kC7], c[kC3]},
                         {c[kC7], -c[kC5], c[kC3], -c[kC1]}};
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 4; ++i) {
        // y[k] = a[k] + b[k], y[7 - k] = a[k] - b[k]
        r.m[g][2 * i][k] = int16_t(a[k][i]);
        r.m[g][2 * i][7 - k] = int16_t(a[k][i]);
        r.m[g][2 * i + 1][k] = int16_t(b[k][i]);
        r.m[g][2 * i + 1][7 - k] = int16_t(-b[k][i]);
      }
    }
  }
  return r;
}
inline constexpr RowMatrix kRowMatrix = MakeRowMatrix();

// Floating-point transform constants (filled once by InitIdctFloat).
struct FloatConsts {
  // Row pass: K1, K2, K3, K5, K6, K7, K1-K7, K1+K7, K3-K5, K3+K5, K2-K6, K2+K6;
  // column pass: the same divided by 8.
  double row[12];
  double col[12];
  double c4;
};
enum { kF1, kF2, kF3, kF5, kF6, kF7, kF1m7, kF1p7, kF3m5, kF3p5, kF2m6, kF2p6 };
const FloatConsts& FloatTable();

// Reference transform basis c[i][j] = s(i) cos(i (j + 0.5) pi / 8).
const double (&ReferenceTable())[8][8];

// SIMD kernels.
void IdctFixedSse2(int16_t* blk);
void IdctFixedSse2OrderSse2(int16_t* blk);
void IdctReferenceSse2(int16_t* blk);
void IdctFloatSse2(int16_t* blk);
void IdctFixedRow0Sse2(int16_t* blk);
void IdctFixedTop4Sse2(int16_t* blk);
void IdctFixedTop4Avx2(int16_t* blk);
void IdctFixedAvx2(int16_t* blk);
void IdctFixedSse2OrderAvx2(int16_t* blk);
void IdctReferenceAvx2(int16_t* blk);
void IdctFloatAvx2(int16_t* blk);

}  // namespace kestrel::idct_detail
