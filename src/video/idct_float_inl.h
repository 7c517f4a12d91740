#pragma once

// The two passes of the floating-point transform, written once for a scalar
// double and for SIMD vectors of doubles so every form performs the same
// operations in the same order (each lane is one row or one column). The
// vector type needs +, - and * between vectors and with a double constant.
// Internal linkage: each kernel file gets its own copy for its instruction
// set.

#include "video/idct_internal.h"

namespace kestrel::idct_detail {
namespace {

// x[0..7]: coefficients of one row, o[0..7]: its eight results (unscaled).
template <class V>
inline void FloatRowPass(const V* x, V* o, const double* K, double C4) {
  const V s17 = (x[7] + x[1]) * K[kF7];
  const V d1 = x[1] * K[kF1m7] + s17;
  const V s35 = (x[3] + x[5]) * K[kF3];
  const V g5 = s35 - x[5] * K[kF3m5];
  const V l3 = s35 - x[3] * K[kF3p5];
  const V c7 = s17 - x[7] * K[kF1p7];
  const V w = x[0] + x[4];
  const V v = x[0] - x[4];
  const V A = (x[2] + x[6]) * K[kF6];
  const V B = x[2] * K[kF2m6] + A;
  const V A2 = A - x[6] * K[kF2p6];
  const V delta = d1 - g5;
  const V sigma = c7 + l3;
  const V D = d1 + g5;
  o[0] = D + (w + B);
  o[7] = (w + B) - D;
  o[3] = (w - B) + sigma;
  o[4] = (w - B) - sigma;
  const V F = ((c7 - l3) + delta) * C4;
  o[1] = (v + A2) + F;
  o[6] = (v + A2) - F;
  const V E = (delta - (c7 - l3)) * C4;
  o[2] = (v - A2) + E;
  o[5] = (v - A2) - E;
}

// x[0..7]: the row results of one column (rows 0..7), y[0..7]: its samples
// before rounding. Q: the constants divided by 8.
template <class V>
inline void FloatColumnPass(const V* x, V* y, const double* Q, double C4) {
  const V s17 = (x[7] + x[1]) * Q[kF7];
  const V b1 = x[1] * Q[kF1m7] + s17;
  const V s35 = (x[3] + x[5]) * Q[kF3];
  const V e5 = s35 - x[5] * Q[kF3m5];
  const V delta = b1 - e5;
  const V c7 = s17 - x[7] * Q[kF1p7];
  const V f3 = s35 - x[3] * Q[kF3p5];
  const V p = c7 + f3;
  const V P = ((c7 - f3) + delta) * C4;
  const V u = b1 + e5;
  const V w = x[0] * 0.125 + x[4] * 0.125;
  const V A = (x[6] + x[2]) * Q[kF6];
  const V B = A + x[2] * Q[kF2m6];
  y[0] = u + (w + B);
  y[7] = (w + B) - u;
  y[3] = (w - B) + p;
  y[4] = (w - B) - p;
  const V v = x[0] * 0.125 - x[4] * 0.125;
  const V A2 = A - x[6] * Q[kF2p6];
  y[1] = (v + A2) + P;
  y[6] = (v + A2) - P;
  const V T = (delta - (c7 - f3)) * C4;
  y[2] = (v - A2) + T;
  y[5] = (v - A2) - T;
}

}  // namespace
}  // namespace kestrel::idct_detail
