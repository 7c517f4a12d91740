/*
 * Turns 8x8 blocks of DCT coefficients into sample differences in place, rows first and then
 * columns. There are three kinds of arithmetic: saturating fixed point, a factorised
 * double-precision form, and the plain matrix definition. InitIdctDsp fills a table with the
 * portable routines and swaps in SIMD ones the processor supports; IdctFor picks from that table
 * by setting. The portable routines define the exact output bits, so the order of their saturating
 * and floating-point steps must not change. The constant tables are built once and shared with the
 * SIMD kernels.
 */
#include "video/idct.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cpu_dispatch.h"
#include "video/idct_float_inl.h"
#include "video/idct_internal.h"

namespace kestrel {

using namespace idct_detail;

namespace {

// ---- fixed point -----------------------------------------------------------

// 32-bit two's-complement arithmetic, done unsigned so wrapping is defined.
uint32_t Mul(int32_t c, int32_t x) { return uint32_t(c * x); }  // |c*x| < 2^31

int16_t Sat16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
int16_t Adds(int16_t a, int16_t b) { return Sat16(int32_t(a) + b); }
int16_t Subs(int16_t a, int16_t b) { return Sat16(int32_t(a) - b); }
// Keeps the high half of the product, rounding toward minus infinity: 1 * -1 gives -1, not 0. As a
// factor, b / 65536 stays below one half in the positive range.
int16_t Mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }
int16_t Shr6(int16_t a) { return int16_t(a >> 6); }

// Even inputs form a0 to a3, odd ones b0 to b3; each sum and difference then yields two mirrored
// outputs. The inputs are copied first because x is overwritten. The rounder sits in the a terms,
// so it reaches both outputs of a pair with the same sign.
void FixedRow(int16_t* x, const int16_t* c, int32_t rounder) {
  const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const int32_t x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
  const int32_t c4 = c[kC4], c2 = c[kC2], c6 = c[kC6], c1 = c[kC1];
  const int32_t c3 = c[kC3], c5 = c[kC5], c7 = c[kC7];
  const uint32_t r = uint32_t(rounder);
  const uint32_t a0 = Mul(c4, x0) + Mul(c4, x4) + Mul(c2, x2) + Mul(c6, x6) + r;
  const uint32_t a1 = Mul(c4, x0) - Mul(c4, x4) + Mul(c6, x2) - Mul(c2, x6) + r;
  const uint32_t a2 = Mul(c4, x0) - Mul(c4, x4) - Mul(c6, x2) + Mul(c2, x6) + r;
  const uint32_t a3 = Mul(c4, x0) + Mul(c4, x4) - Mul(c2, x2) - Mul(c6, x6) + r;
  const uint32_t b0 = Mul(c1, x1) + Mul(c3, x3) + Mul(c5, x5) + Mul(c7, x7);
  const uint32_t b1 = Mul(c3, x1) - Mul(c7, x3) - Mul(c1, x5) - Mul(c5, x7);
  const uint32_t b2 = Mul(c5, x1) - Mul(c1, x3) + Mul(c7, x5) + Mul(c3, x7);
  const uint32_t b3 = Mul(c7, x1) - Mul(c5, x3) + Mul(c3, x5) - Mul(c1, x7);
  // Back to signed before the shift, so that negative sums keep their sign. The shifted value can
  // still need 21 bits, hence the saturation. In row 0 with only x0 = 8: (131072 + 65536) >> 11 =
  // 96.
  auto out = [](uint32_t v) { return Sat16(int32_t(v) >> 11); };
  x[0] = out(a0 + b0);
  x[1] = out(a1 + b1);
  x[2] = out(a2 + b2);
  x[3] = out(a3 + b3);
  x[4] = out(a3 - b3);
  x[5] = out(a2 - b2);
  x[6] = out(a1 - b1);
  x[7] = out(a0 - b0);
}

// One column, stride 8. kSse2Order picks variant 5's order for m1.
template <bool kSse2Order>
void FixedColumn(int16_t* col) {
  const int16_t x0 = col[0], x1 = col[8], x2 = col[16], x3 = col[24];
  const int16_t x4 = col[32], x5 = col[40], x6 = col[48], x7 = col[56];
  // Adding x3 to the product makes the factor 1 + kT3 / 65536, which Mulhi can't reach alone with
  // a 16-bit constant.
  const int16_t m0 = Subs(Adds(Mulhi(kT3, x3), x3), x5);
  // Saturating sums depend on their order. With a product of -10000, x5 = 30000 and x3 = -30000,
  // the first order gives -10000, while the second clips at -32768 and ends at -2768.
  const int16_t m1 = kSse2Order ? Adds(Adds(Mulhi(kT3, x5), x5), x3) : Adds(Adds(Mulhi(kT3, x5), x3), x5);
  const int16_t m4 = Adds(Mulhi(kT1, x7), x1);
  const int16_t m2 = Subs(Mulhi(kT1, x1), x7);
  const int16_t b0 = Adds(m4, m1);
  const int16_t b3 = Subs(m2, m0);
  const int16_t n4 = Subs(m4, m1);
  const int16_t n2 = Adds(m2, m0);
  const int16_t s = Adds(n4, n2);
  const int16_t d = Subs(n4, n2);
  const int16_t q0 = Subs(Mulhi(kT2, x2), x6);
  const int16_t q7 = Adds(Mulhi(kT2, x6), x2);
  // Doubling after Mulhi gives a factor of kK4 / 32768. The bit lost in the product stays lost, so
  // b1 is even unless it saturates; a more precise multiply would change the output.
  int16_t b1 = Mulhi(s, kK4);
  b1 = Adds(b1, b1);
  int16_t b2 = Mulhi(d, kK4);
  b2 = Adds(b2, b2);
  const int16_t e = Adds(x0, x4);
  const int16_t f = Subs(x0, x4);
  const int16_t e0 = Adds(e, q7);
  const int16_t e1 = Subs(e, q7);
  const int16_t f1 = Adds(f, q0);
  const int16_t f2 = Subs(f, q0);
  // No rounding term is added here: the row 0 rounder has already left 32, half of the divisor 64,
  // in the values.
  col[0] = Shr6(Adds(e0, b0));
  col[56] = Shr6(Subs(e0, b0));
  col[8] = Shr6(Adds(f1, b1));
  col[48] = Shr6(Subs(f1, b1));
  col[16] = Shr6(Adds(f2, b2));
  col[40] = Shr6(Subs(f2, b2));
  col[24] = Shr6(Adds(e1, b3));
  col[32] = Shr6(Subs(e1, b3));
}

template <bool kSse2Order>
void Fixed(int16_t* blk) {
  // The row constants differ by row and prepare the values for the column pass, so the two passes
  // can't be swapped.
  for (int r = 0; r < 8; ++r) FixedRow(blk + 8 * r, kRowConst[kRowGroup[r]], kRowRounder[r]);
  for (int c = 0; c < 8; ++c) FixedColumn<kSse2Order>(blk + c);
}

// ---- shortcuts shared by the floating-point forms ---------------------------

// All zero, or nothing but coefficient 63 = +1: the result is all zero.
bool ZeroResult(const int16_t* blk) {
  for (int i = 0; i < 63; ++i)
    if (blk[i] != 0) return false;
  // MPEG-2 mismatch control leaves a lone 1 here in an otherwise empty block. Its largest output
  // is about 0.49 * 0.49 = 0.24, which rounds to 0 in both floating-point forms.
  return blk[63] == 0 || blk[63] == 1;
}

void Clear(int16_t* blk) {
  for (int i = 0; i < 64; ++i) blk[i] = 0;
}

int16_t ClampSample(double y) {
  // Clamping before rounding gives the same result: both bounds are integers.
  if (y < -256.0) y = -256.0;
  if (y > 255.0) y = 255.0;
  // Uses the current rounding mode; by default ties go to even, so 2.5 becomes 2.
  return int16_t(std::nearbyint(y));
}

FloatConsts BuildFloatConsts() {
  FloatConsts t{};
  const double pi = 3.14159265358979323846;
  double k[8];
  for (int i = 1; i < 8; ++i) k[i] = std::sqrt(2.0) * std::cos(i * pi / 16.0);
  // The passes address these by position, so the order is fixed. k[4] is missing because sqrt(2) *
  // cos(pi / 4) is 1.
  const double vals[12] = {k[1],        k[2],        k[3],        k[5],        k[6],        k[7],
                           k[1] - k[7], k[1] + k[7], k[3] - k[5], k[3] + k[5], k[2] - k[6], k[2] + k[6]};
  for (int i = 0; i < 12; ++i) {
    t.row[i] = vals[i];
    // The column constants also carry the 1/8 scale of the whole 2-D transform.
    t.col[i] = vals[i] * 0.125;
  }
  t.c4 = 0.7071067811865476;
  return t;
}

struct RefTable {
  double c[8][8];
};

// c[i][j] is the weight of frequency i at position j. The smaller factor for i = 0 makes the basis
// orthonormal: a lone DC of 8 gives 8 * 0.125 = 1. Computing in long double leaves the rounding to
// double for last.
RefTable BuildRefTable() {
  RefTable t{};
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int i = 0; i < 8; ++i) {
    const long double s = i == 0 ? std::sqrt(0.125L) : 0.5L;
    for (int j = 0; j < 8; ++j) t.c[i][j] = double(s * std::cos(i * (j + 0.5L) * pi / 8.0L));
  }
  return t;
}

}  // namespace

namespace idct_detail {

const FloatConsts& FloatTable() {
  // A function-local static is built once even when threads race here, and the returned reference
  // stays valid.
  static const FloatConsts t = BuildFloatConsts();
  return t;
}

const double (&ReferenceTable())[8][8] {
  static const RefTable t = BuildRefTable();
  return t.c;
}

}  // namespace idct_detail

void InitIdctFloat() { (void)FloatTable(); }
void InitIdctReference() { (void)ReferenceTable(); }

void IdctFixed(int16_t* blk) { Fixed<false>(blk); }
void IdctFixedSse2Order(int16_t* blk) { Fixed<true>(blk); }

void IdctFixedDcOnly(int16_t* blk) {
  // With only x0 in row 0, the row pass gives v = sat16(8 * x0 + 32) in every
  // column of row 0 (16384 = 2^14, 65536 >> 11 = 32, no 32-bit wrap for any
  // 16-bit x0); rows 1 and 2 keep their rounders' 1, the others 0. Every
  // column is then the same, and the column pass reduces to (m4 = b0 = n4 =
  // s = d = q7 = 1; m0 = m1 = m2 = b3 = n2 = q0 = b1 = b2 = 0; e = f = v):
  //   y0 = sat(sat(v + 1) + 1) >> 6, y7 = sat(sat(v + 1) - 1) >> 6,
  //   y1 = y2 = y5 = y6 = v >> 6, y3 = y4 = sat(v - 1) >> 6.
  // Both m1 orders agree since x3 = x5 = 0. The test checks every x0.
  static_assert(kRowRounder[1] >> 11 == 1 && kRowRounder[2] >> 11 == 1 && kRowRounder[3] >> 11 == 0 &&
                    kRowRounder[4] >> 11 == 0 && kRowRounder[5] >> 11 == 0 && kRowRounder[6] >> 11 == 0 &&
                    kRowRounder[7] >> 11 == 0 && kRowRounder[0] == 65536 && kRowConst[0][kC4] == 16384,
                "the closed form below assumes these constants");
  // The result need not be flat: blk[0] = 4 gives v = 64, so rows 3 and 4 become 63 >> 6 = 0 while
  // the others become 1.
  const int16_t v = Sat16(8 * int32_t(blk[0]) + 32);
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi16(1);
  const __m128i vv = _mm_set1_epi16(v);
  const __m128i e0 = _mm_adds_epi16(vv, one);
  const __m128i mid = _mm_srai_epi16(vv, 6);
  const __m128i y34 = _mm_srai_epi16(_mm_subs_epi16(vv, one), 6);
  __m128i* p = reinterpret_cast<__m128i*>(blk);
  // The aligned stores fault unless blk is 16-byte aligned.
  _mm_store_si128(p + 0, _mm_srai_epi16(_mm_adds_epi16(e0, one), 6));
  _mm_store_si128(p + 1, mid);
  _mm_store_si128(p + 2, mid);
  _mm_store_si128(p + 3, y34);
  _mm_store_si128(p + 4, y34);
  _mm_store_si128(p + 5, mid);
  _mm_store_si128(p + 6, mid);
  _mm_store_si128(p + 7, _mm_srai_epi16(_mm_subs_epi16(e0, one), 6));
#else
  const int16_t e0 = Adds(v, 1);
  int16_t y[8];
  y[0] = Shr6(Adds(e0, 1));
  y[7] = Shr6(Subs(e0, 1));
  y[1] = y[2] = y[5] = y[6] = Shr6(v);
  y[3] = y[4] = Shr6(Subs(v, 1));
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) blk[8 * r + c] = y[r];
#endif
}

void IdctFloat(int16_t* blk) {
  if (ZeroResult(blk)) {
    Clear(blk);
    return;
  }
  const FloatConsts& k = FloatTable();
  double t[8][8];
  for (int r = 0; r < 8; ++r) {
    const int16_t* in = blk + 8 * r;
    double x[8];
    for (int i = 0; i < 8; ++i) x[i] = in[i];
    // With DC alone, each output of the row equals x[0]; the 1/8 scale follows in the column pass.
    if (in[1] == 0 && in[2] == 0 && in[3] == 0 && in[4] == 0 && in[5] == 0 && in[6] == 0 && in[7] == 0) {
      for (int j = 0; j < 8; ++j) t[r][j] = x[0];
      continue;
    }
    FloatRowPass(x, t[r], k.row, k.c4);
  }
  for (int c = 0; c < 8; ++c) {
    double x[8], y[8];
    for (int i = 0; i < 8; ++i) x[i] = t[i][c];
    FloatColumnPass(x, y, k.col, k.c4);
    for (int r = 0; r < 8; ++r) blk[8 * r + c] = ClampSample(y[r]);
  }
}

void IdctReference(int16_t* blk) {
  if (ZeroResult(blk)) {
    Clear(blk);
    return;
  }
  const double(&c)[8][8] = ReferenceTable();
  double tmp[8][8];
  for (int r = 0; r < 8; ++r) {
    const int16_t* F = blk + 8 * r;
    bool dc_only = true;
    for (int i = 1; i < 8; ++i) dc_only = dc_only && F[i] == 0;
    for (int j = 0; j < 8; ++j) {
      if (dc_only) {
        // c[0][j] is the same for every j, so this equals the full sum.
        tmp[r][j] = F[0] * c[0][0];
        continue;
      }
      double s = 0.0;
      for (int i = 0; i < 8; ++i) s += F[i] * c[i][j];
      tmp[r][j] = s;
    }
  }
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 8; ++k) {
      double s = 0.0;
      for (int i = 0; i < 8; ++i) s += tmp[i][j] * c[i][k];
      // Adding 0.5 before floor sends ties upward, 2.5 to 3 and -2.5 to -2, unlike ClampSample.
      // Clamping in between is harmless because both bounds are integers.
      double y = s + 0.5;
      if (y < -256.0) y = -256.0;
      if (y > 255.0) y = 255.0;
      blk[8 * k + j] = int16_t(std::floor(y));
    }
  }
}

// ---- dispatch ----------------------------------------------------------------

void InitIdctDsp(IdctDsp& dsp, unsigned cpu_flags) {
  InitIdctFloat();
  InitIdctReference();
  dsp.fixed = IdctFixed;
  dsp.fixed_v5 = IdctFixedSse2Order;
  dsp.flt = IdctFloat;
  dsp.ref = IdctReference;
  // Without a cheaper kernel the full transform serves sparse blocks too, so callers needn't test
  // for null.
  dsp.fixed_row0 = IdctFixed;
  dsp.fixed_top4 = IdctFixed;
#if defined(__x86_64__)
  // Returning early keeps the entries set so far. The AVX2 step below replaces fixed_top4 but
  // leaves fixed_row0 on its SSE2 kernel.
  if (!CpuReaches(cpu_flags, kCpuSse2)) return;
  dsp.fixed_row0 = IdctFixedRow0Sse2;
  dsp.fixed_top4 = IdctFixedTop4Sse2;
  dsp.fixed = IdctFixedSse2;
  dsp.fixed_v5 = IdctFixedSse2OrderSse2;
  dsp.ref = IdctReferenceSse2;
  dsp.flt = IdctFloatSse2;
  if (!CpuReaches(cpu_flags, kCpuAvx2)) return;
  dsp.fixed_top4 = IdctFixedTop4Avx2;
  dsp.fixed = IdctFixedAvx2;
  dsp.fixed_v5 = IdctFixedSse2OrderAvx2;
  dsp.ref = IdctReferenceAvx2;
  dsp.flt = IdctFloatAvx2;
#else
  (void)cpu_flags;
#endif
}

const IdctDsp& ActiveIdctDsp() { return DispatchTable<IdctDsp, InitIdctDsp>(); }

IdctFn IdctFor(int iDCT_Algorithm) {
  const IdctDsp& d = ActiveIdctDsp();
  switch (iDCT_Algorithm) {
    case 1:
    case 2: return d.fixed;
    case 5: return d.fixed_v5;
    case 3: return d.flt;
    default:  // 4, and values only an edited settings file can hold
      return d.ref;
  }
}

}  // namespace kestrel
