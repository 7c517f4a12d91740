#include <immintrin.h>

#include "audio/resample_dsp.h"

namespace kestrel {
namespace {

inline int NextPhase(int q) { return q + 1 == kSrcPhases ? 0 : q + 1; }

// Two consecutive outputs k, k+1 share one vector: lanes 0-1 are output k's
// left/right, lanes 2-3 output k+1's. One load at frame b+m brings frames b+m
// and b+m+1; when output k+1 starts two frames later than k, its row is read
// from one place earlier, where the leading zero sits, so each lane still sums
// its own taps in order.
// From an even phase the pair's two coefficients sit side by side in the
// pair rows (one load); from an odd one they come from the two rows.
struct Pair {
  const double* x;
  const double* lo;
  const double* hi;
  const double* pair;  // null from an odd phase
};

inline Pair MakePair(const double* x, int64_t& b, int& q, const PolyphaseBank& bank) {
  Pair p;
  p.x = x + 2 * b;
  p.lo = bank.rows + q * bank.stride + 1;
  p.pair = q % 2 == 0 ? bank.pair_rows + q / 2 * bank.pair_stride : nullptr;
  const int s = bank.step[q];
  b += s;
  q = NextPhase(q);
  p.hi = bank.rows + q * bank.stride + 1 - (s - 1);
  b += bank.step[q];
  q = NextPhase(q);
  return p;
}

inline __m256d PairedCoef(const double* pair, int m) {
  // [lo, hi, lo, hi] -> [lo, lo, hi, hi]
  return _mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(pair + 2 * m)), 0xC);
}

inline __m256d SplitCoef(const Pair& p, int m) {
  return _mm256_blend_pd(_mm256_broadcast_sd(p.lo + m), _mm256_broadcast_sd(p.hi + m), 0xC);
}

inline __m256d Term(const Pair& p, int m) { return _mm256_mul_pd(_mm256_loadu_pd(p.x + 2 * m), SplitCoef(p, m)); }

inline __m256d PairedTerm(const Pair& p, int m) {
  return _mm256_mul_pd(_mm256_loadu_pd(p.x + 2 * m), PairedCoef(p.pair, m));
}

void KernelAvx2(const double* x, int64_t b, int q, int count, const PolyphaseBank& bank, double* sums) {
  const int len = bank.loop_len;
  // Eight outputs per pass: four chains.
  for (; count >= 8; count -= 8, sums += 16) {
    const Pair p0 = MakePair(x, b, q, bank);
    const Pair p1 = MakePair(x, b, q, bank);
    const Pair p2 = MakePair(x, b, q, bank);
    const Pair p3 = MakePair(x, b, q, bank);
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    if (p0.pair && p1.pair && p2.pair && p3.pair) {  // not across the phase wrap
      for (int m = 0; m < len; ++m) {
        a0 = _mm256_add_pd(a0, PairedTerm(p0, m));
        a1 = _mm256_add_pd(a1, PairedTerm(p1, m));
        a2 = _mm256_add_pd(a2, PairedTerm(p2, m));
        a3 = _mm256_add_pd(a3, PairedTerm(p3, m));
      }
    } else {
      for (int m = 0; m < len; ++m) {
        a0 = _mm256_add_pd(a0, Term(p0, m));
        a1 = _mm256_add_pd(a1, Term(p1, m));
        a2 = _mm256_add_pd(a2, Term(p2, m));
        a3 = _mm256_add_pd(a3, Term(p3, m));
      }
    }
    _mm256_storeu_pd(sums, a0);
    _mm256_storeu_pd(sums + 4, a1);
    _mm256_storeu_pd(sums + 8, a2);
    _mm256_storeu_pd(sums + 12, a3);
  }
  for (; count >= 2; count -= 2, sums += 4) {
    const Pair p0 = MakePair(x, b, q, bank);
    __m256d a0 = _mm256_setzero_pd();
    if (p0.pair) {
      for (int m = 0; m < len; ++m) a0 = _mm256_add_pd(a0, PairedTerm(p0, m));
    } else {
      for (int m = 0; m < len; ++m) a0 = _mm256_add_pd(a0, Term(p0, m));
    }
    _mm256_storeu_pd(sums, a0);
  }
  if (count) {
    const double* p = x + 2 * b;
    const double* r = bank.rows + q * bank.stride + 1;
    __m128d acc = _mm_setzero_pd();
    for (int m = 0; m < len; ++m) acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(p + 2 * m), _mm_set1_pd(r[m])));
    _mm_storeu_pd(sums, acc);
  }
}

}  // namespace

void InitResampleDspAvx2(ResampleDsp& dsp) { dsp.kernel = KernelAvx2; }

}  // namespace kestrel
