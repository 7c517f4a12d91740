// AVX2 forms of the AC-3 inverse transform. Four doubles per register, the
// same operations per value as the scalar forms (no fused multiply-add), so
// the results are identical bit for bit.
//
// Layout: the FFT input is in bit-reversed order z[p]. The first two radix-2
// passes combine the four values of a group p = 4m .. 4m+3; the
// pre-twiddle produces, for each t = 0..3, one register holding z[4m + t] of
// four groups m, so those passes are plain vertical operations. A 4x4
// transpose then gives the natural order z[4m .. 4m+3] for the later passes.

#include <immintrin.h>

#include "audio/ac3_imdct.h"

namespace kestrel::ac3 {

namespace {

int Rev(int v, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
  return r;
}

// Group m of the register lanes j = 0..3 in block i: m = i + 8j for the
// 128-point FFT, m = i + 4j for the 64-point one. Their bit-reversed
// coefficient indices k come out as base + {0, 2, 1, 3}.
constexpr int kLane[4] = {0, 2, 1, 3};

struct Avx2Tables {
  alignas(32) double lc[8][4][4], ls[8][4][4];  // long: cos1, sin1 of each lane
  int lbase[8][4];                              // long: k of lane 0
  alignas(32) double sc[4][4][4], ss[4][4][4];  // short: cos2, sin2 of each lane
  alignas(16) int32_t sk4[4][4][4];             // short: 4k of each lane

  Avx2Tables() {
    const ImdctTables& t = GetImdctTables();
    static constexpr int kOff128[4] = {0, 64, 32, 96};
    for (int i = 0; i < 8; ++i) {
      for (int q = 0; q < 4; ++q) {
        const int base = Rev(i, 3) * 4 + kOff128[q];
        lbase[i][q] = base;
        for (int j = 0; j < 4; ++j) {
          const int k = base + kLane[j];
          // check: this lane is z[4m + q] with m = i + 8j
          lc[i][q][j] = t.cos1[k];
          ls[i][q][j] = t.sin1[k];
        }
      }
    }
    static constexpr int kOff64[4] = {0, 32, 16, 48};
    for (int i = 0; i < 4; ++i) {
      for (int q = 0; q < 4; ++q) {
        const int base = Rev(i, 2) * 4 + kOff64[q];
        for (int j = 0; j < 4; ++j) {
          const int k = base + kLane[j];
          sc[i][q][j] = t.cos2[k];
          ss[i][q][j] = t.sin2[k];
          sk4[i][q][j] = 4 * k;
        }
      }
    }
  }
};

const Avx2Tables& Tables() {
  static const Avx2Tables tables;
  return tables;
}

inline __m256d Neg(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }
inline __m256d Reverse(__m256d v) { return _mm256_permute4x64_pd(v, 0x1B); }
inline __m256d Gather(const double* base, __m128i index) {
  // the masked form, with a defined source, keeps GCC from warning
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// Passes 0 and 1 on the four registers v[t] = z[4m + t], then the transpose
// to natural order, stored at z + 4 * m for the four groups m_j.
inline void FirstPassesAndStore(__m256d r[4], __m256d im[4], double* zr, double* zi, const int m[4]) {
  for (int q = 0; q < 4; q += 2) {
    const __m256d ar = r[q], ai = im[q], br = r[q + 1], bi = im[q + 1];
    r[q] = _mm256_add_pd(ar, br);
    im[q] = _mm256_add_pd(ai, bi);
    r[q + 1] = _mm256_sub_pd(ar, br);
    im[q + 1] = _mm256_sub_pd(ai, bi);
  }
  {
    const __m256d ar = r[0], ai = im[0], br = r[2], bi = im[2];
    r[0] = _mm256_add_pd(ar, br);
    im[0] = _mm256_add_pd(ai, bi);
    r[2] = _mm256_sub_pd(ar, br);
    im[2] = _mm256_sub_pd(ai, bi);
  }
  {
    const __m256d ar = r[1], ai = im[1], br = Neg(im[3]), bi = r[3];
    r[1] = _mm256_add_pd(ar, br);
    im[1] = _mm256_add_pd(ai, bi);
    r[3] = _mm256_sub_pd(ar, br);
    im[3] = _mm256_sub_pd(ai, bi);
  }
  auto transpose_store = [&](const __m256d v[4], double* z) {
    const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]);
    const __m256d t1 = _mm256_unpackhi_pd(v[0], v[1]);
    const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]);
    const __m256d t3 = _mm256_unpackhi_pd(v[2], v[3]);
    _mm256_store_pd(z + 4 * m[0], _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_store_pd(z + 4 * m[1], _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_store_pd(z + 4 * m[2], _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_store_pd(z + 4 * m[3], _mm256_permute2f128_pd(t1, t3, 0x31));
  };
  transpose_store(r, zr);
  transpose_store(im, zi);
}

// Radix-2 passes with half-size 4 .. n/2 in natural order.
inline void LaterPasses(double* zr, double* zi, int n, const ImdctTables& t) {
  for (int h = 4; h < n; h *= 2) {
    for (int g = 0; g < n; g += 2 * h) {
      for (int k = 0; k < h; k += 4) {
        const int p = g + k, q = p + h;
        const __m256d wr = _mm256_load_pd(t.wr + h + k), wi = _mm256_load_pd(t.wi + h + k);
        const __m256d qr = _mm256_load_pd(zr + q), qi = _mm256_load_pd(zi + q);
        const __m256d br = _mm256_sub_pd(_mm256_mul_pd(qr, wr), _mm256_mul_pd(qi, wi));
        const __m256d bi = _mm256_add_pd(_mm256_mul_pd(qr, wi), _mm256_mul_pd(qi, wr));
        const __m256d ar = _mm256_load_pd(zr + p), ai = _mm256_load_pd(zi + p);
        _mm256_store_pd(zr + p, _mm256_add_pd(ar, br));
        _mm256_store_pd(zi + p, _mm256_add_pd(ai, bi));
        _mm256_store_pd(zr + q, _mm256_sub_pd(ar, br));
        _mm256_store_pd(zi + q, _mm256_sub_pd(ai, bi));
      }
    }
  }
}

inline void PostTwiddle(const double* zr, const double* zi, const double* c, const double* s, int n, double* yr,
                        double* yi) {
  for (int i = 0; i < n; i += 4) {
    const __m256d r = _mm256_load_pd(zr + i), im = _mm256_load_pd(zi + i);
    const __m256d cv = _mm256_load_pd(c + i), sv = _mm256_load_pd(s + i);
    _mm256_store_pd(yr + i, _mm256_sub_pd(_mm256_mul_pd(r, cv), _mm256_mul_pd(im, sv)));
    _mm256_store_pd(yi + i, _mm256_add_pd(_mm256_mul_pd(r, sv), _mm256_mul_pd(im, cv)));
  }
}

// Interleaves a[n..n+3] and b[n..n+3] into eight values a0 b0 a1 b1 ...
inline void Interleave(__m256d a, __m256d b, __m256d* lo, __m256d* hi) {
  const __m256d u = _mm256_unpacklo_pd(a, b), v = _mm256_unpackhi_pd(a, b);
  *lo = _mm256_permute2f128_pd(u, v, 0x20);
  *hi = _mm256_permute2f128_pd(u, v, 0x31);
}

inline void WindowOverlap(const double* pr, const double* pi, const double* qr, const double* qi, double* pcm,
                          double* delay) {
  const ImdctTables& t = GetImdctTables();
  const __m256d two = _mm256_set1_pd(2.0);
  for (int n = 0; n < 64; n += 4) {
    const __m256d x0 = _mm256_mul_pd(Neg(_mm256_loadu_pd(pi + n)), _mm256_load_pd(t.wn[0] + n));
    const __m256d x1 = _mm256_mul_pd(Reverse(_mm256_loadu_pd(pr + 60 - n)), _mm256_load_pd(t.wn[1] + n));
    const __m256d x2 = _mm256_mul_pd(Neg(_mm256_loadu_pd(pr + n)), _mm256_load_pd(t.wn[2] + n));
    const __m256d x3 = _mm256_mul_pd(Reverse(_mm256_loadu_pd(pi + 60 - n)), _mm256_load_pd(t.wn[3] + n));
    const __m256d x4 = _mm256_mul_pd(Neg(_mm256_loadu_pd(qr + n)), _mm256_load_pd(t.wn[4] + n));
    const __m256d x5 = _mm256_mul_pd(Reverse(_mm256_loadu_pd(qi + 60 - n)), _mm256_load_pd(t.wn[5] + n));
    const __m256d x6 = _mm256_mul_pd(_mm256_loadu_pd(qi + n), _mm256_load_pd(t.wn[6] + n));
    const __m256d x7 = _mm256_mul_pd(Neg(Reverse(_mm256_loadu_pd(qr + 60 - n))), _mm256_load_pd(t.wn[7] + n));
    double* d0 = delay + 2 * n;
    double* d1 = delay + 128 + 2 * n;
    __m256d a, b;
    Interleave(x0, x1, &a, &b);
    _mm256_storeu_pd(pcm + 2 * n, _mm256_mul_pd(two, _mm256_add_pd(a, _mm256_loadu_pd(d0))));
    _mm256_storeu_pd(pcm + 2 * n + 4, _mm256_mul_pd(two, _mm256_add_pd(b, _mm256_loadu_pd(d0 + 4))));
    Interleave(x2, x3, &a, &b);
    _mm256_storeu_pd(pcm + 128 + 2 * n, _mm256_mul_pd(two, _mm256_add_pd(a, _mm256_loadu_pd(d1))));
    _mm256_storeu_pd(pcm + 132 + 2 * n, _mm256_mul_pd(two, _mm256_add_pd(b, _mm256_loadu_pd(d1 + 4))));
    Interleave(x4, x5, &a, &b);
    _mm256_storeu_pd(d0, a);
    _mm256_storeu_pd(d0 + 4, b);
    Interleave(x6, x7, &a, &b);
    _mm256_storeu_pd(d1, a);
    _mm256_storeu_pd(d1 + 4, b);
  }
}

}  // namespace

void ImdctLongAvx2(const double* coef, double* pcm, double* delay) {
  const ImdctTables& t = GetImdctTables();
  const Avx2Tables& v = Tables();
  alignas(32) double zr[128], zi[128];
  for (int i = 0; i < 8; ++i) {
    __m256d r[4], im[4];
    for (int q = 0; q < 4; ++q) {
      const int base = v.lbase[i][q];
      // b = coef[2k], a = coef[255 - 2k] for k = base + {0, 2, 1, 3}
      const __m256d l0 = _mm256_loadu_pd(coef + 2 * base), l1 = _mm256_loadu_pd(coef + 2 * base + 4);
      const __m256d b = _mm256_unpacklo_pd(l0, l1);
      const double* h = coef + 248 - 2 * base;
      const __m256d h0 = _mm256_loadu_pd(h), h1 = _mm256_loadu_pd(h + 4);
      const __m256d a = _mm256_permute4x64_pd(_mm256_unpackhi_pd(h1, h0), 0x4E);
      const __m256d c = _mm256_load_pd(v.lc[i][q]), s = _mm256_load_pd(v.ls[i][q]);
      r[q] = _mm256_sub_pd(_mm256_mul_pd(a, c), _mm256_mul_pd(b, s));
      im[q] = _mm256_add_pd(_mm256_mul_pd(a, s), _mm256_mul_pd(b, c));
    }
    const int m[4] = {i, i + 8, i + 16, i + 24};
    FirstPassesAndStore(r, im, zr, zi, m);
  }
  LaterPasses(zr, zi, 128, t);
  alignas(32) double yr[128], yi[128];
  PostTwiddle(zr, zi, t.cos1, t.sin1, 128, yr, yi);
  WindowOverlap(yr, yi + 64, yr + 64, yi, pcm, delay);
}

void ImdctShortAvx2(const double* coef, double* pcm, double* delay) {
  const ImdctTables& t = GetImdctTables();
  const Avx2Tables& v = Tables();
  alignas(32) double z1r[64], z1i[64], z2r[64], z2i[64];
  const __m128i k254 = _mm_set1_epi32(254), k255 = _mm_set1_epi32(255), k1 = _mm_set1_epi32(1);
  for (int i = 0; i < 4; ++i) {
    __m256d r1[4], i1[4], r2[4], i2[4];
    for (int q = 0; q < 4; ++q) {
      const __m128i k4 = _mm_load_si128(reinterpret_cast<const __m128i*>(v.sk4[i][q]));
      const __m256d a1 = Gather(coef, _mm_sub_epi32(k254, k4));
      const __m256d b1 = Gather(coef, k4);
      const __m256d a2 = Gather(coef, _mm_sub_epi32(k255, k4));
      const __m256d b2 = Gather(coef, _mm_add_epi32(k4, k1));
      const __m256d c = _mm256_load_pd(v.sc[i][q]), s = _mm256_load_pd(v.ss[i][q]);
      r1[q] = _mm256_sub_pd(_mm256_mul_pd(a1, c), _mm256_mul_pd(b1, s));
      i1[q] = _mm256_add_pd(_mm256_mul_pd(a1, s), _mm256_mul_pd(b1, c));
      r2[q] = _mm256_sub_pd(_mm256_mul_pd(a2, c), _mm256_mul_pd(b2, s));
      i2[q] = _mm256_add_pd(_mm256_mul_pd(a2, s), _mm256_mul_pd(b2, c));
    }
    const int m[4] = {i, i + 4, i + 8, i + 12};
    FirstPassesAndStore(r1, i1, z1r, z1i, m);
    FirstPassesAndStore(r2, i2, z2r, z2i, m);
  }
  LaterPasses(z1r, z1i, 64, t);
  LaterPasses(z2r, z2i, 64, t);
  alignas(32) double y1r[64], y1i[64], y2r[64], y2i[64];
  PostTwiddle(z1r, z1i, t.cos2, t.sin2, 64, y1r, y1i);
  PostTwiddle(z2r, z2i, t.cos2, t.sin2, 64, y2r, y2i);
  WindowOverlap(y1r, y1i, y2r, y2i, pcm, delay);
}

}  // namespace kestrel::ac3
