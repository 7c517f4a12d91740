// SSE2 forms of the AC-3 inverse transform, for processors without AVX2.
// Two doubles per register, the same operations per value as the scalar
// forms, so the results are identical bit for bit.
//
// The first two radix-2 passes work inside groups of four values; two
// groups are transposed so that each register holds value t of both, which
// makes those passes vertical operations, and transposed back.

#include <emmintrin.h>

#include "audio/ac3_imdct.h"

namespace kestrel::ac3 {

namespace {

// Flips the sign bits by XOR, so +0.0 becomes -0.0 just as a scalar unary minus makes it;
// computing 0 - v would leave +0.0 and break the bit-for-bit match.
inline __m128d Neg(__m128d v) { return _mm_xor_pd(v, _mm_set1_pd(-0.0)); }
inline __m128d Reverse(__m128d v) { return _mm_shuffle_pd(v, v, 1); }

// Pre-twiddle of two outputs p, p + 1 from their coefficient pairs.
inline void Twiddle(__m128d a, __m128d b, __m128d c, __m128d s, double* zr, double* zi) {
  // Complex product (a + ib)(c + is). The aligned stores need zr and zi on 16-byte boundaries;
  // both callers pass alignas(16) arrays advanced by an even p.
  _mm_store_pd(zr, _mm_sub_pd(_mm_mul_pd(a, c), _mm_mul_pd(b, s)));
  _mm_store_pd(zi, _mm_add_pd(_mm_mul_pd(a, s), _mm_mul_pd(b, c)));
}

// Passes with half-size 1 and 2 on groups of four, two groups at a time.
inline void FirstPasses(double* zr, double* zi, int n) {
  // Each turn consumes two groups of four, so n must be a multiple of 8, as 128 and 64 are.
  for (int g = 0; g < n; g += 8) {
    __m128d r[4], im[4];
    auto load = [&](const double* z, __m128d v[4]) {
      const __m128d a0 = _mm_load_pd(z + g), a1 = _mm_load_pd(z + g + 2);
      const __m128d b0 = _mm_load_pd(z + g + 4), b1 = _mm_load_pd(z + g + 6);
      // With z[g..g+7] numbered 0..7, v[0] becomes (0, 4), v[1] (1, 5), v[2] (2, 6) and v[3] (3,
      // 7): the low lane is the first group, the high lane the second.
      v[0] = _mm_unpacklo_pd(a0, b0);
      v[1] = _mm_unpackhi_pd(a0, b0);
      v[2] = _mm_unpacklo_pd(a1, b1);
      v[3] = _mm_unpackhi_pd(a1, b1);
    };
    load(zr, r);
    load(zi, im);
    // Half-size 1 pairs value 0 with 1 and 2 with 3. The twiddle is 1, so no multiplication is
    // needed.
    for (int q = 0; q < 4; q += 2) {
      const __m128d ar = r[q], ai = im[q], br = r[q + 1], bi = im[q + 1];
      r[q] = _mm_add_pd(ar, br);
      im[q] = _mm_add_pd(ai, bi);
      r[q + 1] = _mm_sub_pd(ar, br);
      im[q + 1] = _mm_sub_pd(ai, bi);
    }
    {
      // Half-size 2, first butterfly: values 0 and 2, again with twiddle 1.
      const __m128d ar = r[0], ai = im[0], br = r[2], bi = im[2];
      r[0] = _mm_add_pd(ar, br);
      im[0] = _mm_add_pd(ai, bi);
      r[2] = _mm_sub_pd(ar, br);
      im[2] = _mm_sub_pd(ai, bi);
    }
    {
      // Values 1 and 3 use the twiddle i. Since i(x + iy) = -y + ix, the product is a swap of the
      // parts and one sign change. Both parts must be copied before r[3] and im[3] are
      // overwritten.
      const __m128d ar = r[1], ai = im[1], br = Neg(im[3]), bi = r[3];
      r[1] = _mm_add_pd(ar, br);
      im[1] = _mm_add_pd(ai, bi);
      r[3] = _mm_sub_pd(ar, br);
      im[3] = _mm_sub_pd(ai, bi);
    }
    auto store = [&](const __m128d v[4], double* z) {
      // Undoes the transpose: the low lanes go back to places 0..3 and the high lanes to 4..7.
      _mm_store_pd(z + g, _mm_unpacklo_pd(v[0], v[1]));
      _mm_store_pd(z + g + 2, _mm_unpacklo_pd(v[2], v[3]));
      _mm_store_pd(z + g + 4, _mm_unpackhi_pd(v[0], v[1]));
      _mm_store_pd(z + g + 6, _mm_unpackhi_pd(v[2], v[3]));
    };
    store(r, zr);
    store(im, zi);
  }
}

inline void LaterPasses(double* zr, double* zi, int n, const ImdctTables& t) {
  // Starts at half-size 4 because FirstPasses has done 1 and 2. From here h is a multiple of 4, so
  // stepping k by 2 keeps every load on an aligned pair.
  for (int h = 4; h < n; h *= 2) {
    for (int g = 0; g < n; g += 2 * h) {
      for (int k = 0; k < h; k += 2) {
        const int p = g + k, q = p + h;
        // The twiddles for half-size h sit at entries h..2h - 1 of the table, for example 4..7 for
        // h = 4. They depend on h and not on n, so one table serves both the 128 and the 64 point
        // transforms.
        const __m128d wr = _mm_load_pd(t.wr + h + k), wi = _mm_load_pd(t.wi + h + k);
        const __m128d qr = _mm_load_pd(zr + q), qi = _mm_load_pd(zi + q);
        const __m128d br = _mm_sub_pd(_mm_mul_pd(qr, wr), _mm_mul_pd(qi, wi));
        const __m128d bi = _mm_add_pd(_mm_mul_pd(qr, wi), _mm_mul_pd(qi, wr));
        const __m128d ar = _mm_load_pd(zr + p), ai = _mm_load_pd(zi + p);
        _mm_store_pd(zr + p, _mm_add_pd(ar, br));
        _mm_store_pd(zi + p, _mm_add_pd(ai, bi));
        _mm_store_pd(zr + q, _mm_sub_pd(ar, br));
        _mm_store_pd(zi + q, _mm_sub_pd(ai, bi));
      }
    }
  }
}

// Multiplies each value by c + is, like Twiddle but in natural order, since the passes have
// already undone the permuted input order.
inline void PostTwiddle(const double* zr, const double* zi, const double* c, const double* s, int n, double* yr,
                        double* yi) {
  for (int i = 0; i < n; i += 2) {
    const __m128d r = _mm_load_pd(zr + i), im = _mm_load_pd(zi + i);
    const __m128d cv = _mm_load_pd(c + i), sv = _mm_load_pd(s + i);
    _mm_store_pd(yr + i, _mm_sub_pd(_mm_mul_pd(r, cv), _mm_mul_pd(im, sv)));
    _mm_store_pd(yi + i, _mm_add_pd(_mm_mul_pd(r, sv), _mm_mul_pd(im, cv)));
  }
}

inline void WindowOverlap(const double* pr, const double* pi, const double* qr, const double* qi, double* pcm,
                          double* delay) {
  const ImdctTables& t = GetImdctTables();
  const __m128d two = _mm_set1_pd(2.0);
  for (int n = 0; n < 64; n += 2) {
    // x0..x3 become this block's output and x4..x7 the delay for the next. Odd-numbered terms read
    // their source backwards: at n = 0 the load at pr + 62 fetches entries 62 and 63, and Reverse
    // turns them into 63, 62.
    const __m128d x0 = _mm_mul_pd(Neg(_mm_loadu_pd(pi + n)), _mm_load_pd(t.wn[0] + n));
    const __m128d x1 = _mm_mul_pd(Reverse(_mm_loadu_pd(pr + 62 - n)), _mm_load_pd(t.wn[1] + n));
    const __m128d x2 = _mm_mul_pd(Neg(_mm_loadu_pd(pr + n)), _mm_load_pd(t.wn[2] + n));
    const __m128d x3 = _mm_mul_pd(Reverse(_mm_loadu_pd(pi + 62 - n)), _mm_load_pd(t.wn[3] + n));
    const __m128d x4 = _mm_mul_pd(Neg(_mm_loadu_pd(qr + n)), _mm_load_pd(t.wn[4] + n));
    const __m128d x5 = _mm_mul_pd(Reverse(_mm_loadu_pd(qi + 62 - n)), _mm_load_pd(t.wn[5] + n));
    const __m128d x6 = _mm_mul_pd(_mm_loadu_pd(qi + n), _mm_load_pd(t.wn[6] + n));
    const __m128d x7 = _mm_mul_pd(Neg(Reverse(_mm_loadu_pd(qr + 62 - n))), _mm_load_pd(t.wn[7] + n));
    double* d0 = delay + 2 * n;
    double* d1 = delay + 128 + 2 * n;
    // Interleaves the even and odd terms, so pcm[2n] comes from x0 and pcm[2n + 1] from x1. The
    // old delay must be read here, before the stores below replace it.
    _mm_storeu_pd(pcm + 2 * n, _mm_mul_pd(two, _mm_add_pd(_mm_unpacklo_pd(x0, x1), _mm_loadu_pd(d0))));
    _mm_storeu_pd(pcm + 2 * n + 2, _mm_mul_pd(two, _mm_add_pd(_mm_unpackhi_pd(x0, x1), _mm_loadu_pd(d0 + 2))));
    _mm_storeu_pd(pcm + 128 + 2 * n, _mm_mul_pd(two, _mm_add_pd(_mm_unpacklo_pd(x2, x3), _mm_loadu_pd(d1))));
    _mm_storeu_pd(pcm + 130 + 2 * n, _mm_mul_pd(two, _mm_add_pd(_mm_unpackhi_pd(x2, x3), _mm_loadu_pd(d1 + 2))));
    // The delay is kept without the factor of 2, which is applied once, when the next block adds
    // it to its output. Delay and pcm may be unaligned.
    _mm_storeu_pd(d0, _mm_unpacklo_pd(x4, x5));
    _mm_storeu_pd(d0 + 2, _mm_unpackhi_pd(x4, x5));
    _mm_storeu_pd(d1, _mm_unpacklo_pd(x6, x7));
    _mm_storeu_pd(d1 + 2, _mm_unpackhi_pd(x6, x7));
  }
}

}  // namespace

// One transform of 128 complex points over all 256 coefficients. It writes 256 samples to pcm and
// replaces all 256 values of delay, so blocks of one channel must come in order with the same
// delay buffer.
void ImdctLongSse2(const double* coef, double* pcm, double* delay) {
  const ImdctTables& t = GetImdctTables();
  alignas(16) double zr[128], zi[128];
  for (int p = 0; p < 128; p += 2) {
    // Place p receives the input numbered rev128[p], which lets the passes run in place and end in
    // natural order.
    const int k0 = t.rev128[p], k1 = t.rev128[p + 1];
    // _mm_set_pd takes the high lane first, hence k1 before k0. Input k pairs coef[255 - 2k] with
    // coef[2k]: k = 0 takes 255 and 0, k = 127 takes 1 and 254.
    const __m128d a = _mm_set_pd(coef[255 - 2 * k1], coef[255 - 2 * k0]);
    const __m128d b = _mm_set_pd(coef[2 * k1], coef[2 * k0]);
    const __m128d c = _mm_set_pd(t.cos1[k1], t.cos1[k0]), s = _mm_set_pd(t.sin1[k1], t.sin1[k0]);
    Twiddle(a, b, c, s, zr + p, zi + p);
  }
  FirstPasses(zr, zi, 128);
  LaterPasses(zr, zi, 128, t);
  alignas(16) double yr[128], yi[128];
  PostTwiddle(zr, zi, t.cos1, t.sin1, 128, yr, yi);
  // The halves are crossed: the output uses yr[0..63] with yi[64..127], and the delay uses
  // yr[64..127] with yi[0..63].
  WindowOverlap(yr, yi + 64, yr + 64, yi, pcm, delay);
}

// Two independent 64 point transforms, the first over the even-numbered coefficients and the
// second over the odd. The delay layout matches the long form, so long and short blocks can follow
// each other.
void ImdctShortSse2(const double* coef, double* pcm, double* delay) {
  const ImdctTables& t = GetImdctTables();
  alignas(16) double z1r[64], z1i[64], z2r[64], z2i[64];
  for (int p = 0; p < 64; p += 2) {
    const int k0 = t.rev64[p], k1 = t.rev64[p + 1];
    const __m128d c = _mm_set_pd(t.cos2[k1], t.cos2[k0]), s = _mm_set_pd(t.sin2[k1], t.sin2[k0]);
    // coef[4k], coef[4k + 1] and coef[254 - 4k], coef[255 - 4k] are pairs
    const __m128d lo0 = _mm_loadu_pd(coef + 4 * k0), lo1 = _mm_loadu_pd(coef + 4 * k1);
    const __m128d hi0 = _mm_loadu_pd(coef + 254 - 4 * k0), hi1 = _mm_loadu_pd(coef + 254 - 4 * k1);
    // The low lanes hold the even coefficients and the high lanes the odd. For k = 1 the first
    // transform gets coef[250] and coef[4], the second coef[251] and coef[5].
    Twiddle(_mm_unpacklo_pd(hi0, hi1), _mm_unpacklo_pd(lo0, lo1), c, s, z1r + p, z1i + p);
    Twiddle(_mm_unpackhi_pd(hi0, hi1), _mm_unpackhi_pd(lo0, lo1), c, s, z2r + p, z2i + p);
  }
  FirstPasses(z1r, z1i, 64);
  FirstPasses(z2r, z2i, 64);
  LaterPasses(z1r, z1i, 64, t);
  LaterPasses(z2r, z2i, 64, t);
  alignas(16) double y1r[64], y1i[64], y2r[64], y2i[64];
  PostTwiddle(z1r, z1i, t.cos2, t.sin2, 64, y1r, y1i);
  PostTwiddle(z2r, z2i, t.cos2, t.sin2, 64, y2r, y2i);
  // The first transform supplies the whole output and the second the whole delay, so no halves are
  // split here.
  WindowOverlap(y1r, y1i, y2r, y2i, pcm, delay);
}

}  // namespace kestrel::ac3
