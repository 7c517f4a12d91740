#pragma once

// Helpers shared by the SIMD kernel files. Everything here has internal
// linkage on purpose: the files are compiled for different instruction sets,
// and a shared inline definition could be merged by the linker into the copy
// built for the wider one.

#include <immintrin.h>

#include "video/mc.h"

namespace kestrel {
namespace {

// Exact (a + b + c + e + 2) >> 2 from ab = pavg(a, b), xab = a ^ b,
// ce = pavg(c, e), xce = c ^ e: the chained average rounds up once too often
// exactly when one pair had an odd sum and the two averages differ in
// parity, which is the bit subtracted.
inline __m128i AvgU8(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
inline __m128i XorV(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

inline __m128i Avg4(__m128i ab, __m128i xab, __m128i ce, __m128i xce) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(xab, xce), _mm_xor_si128(ab, ce)), one);
  return _mm_sub_epi8(_mm_avg_epu8(ab, ce), fix);
}

#ifdef __AVX2__
inline __m256i AvgU8(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }
inline __m256i XorV(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

inline __m256i Avg4(__m256i ab, __m256i xab, __m256i ce, __m256i xce) {
  const __m256i one = _mm256_set1_epi8(1);
  __m256i fix = _mm256_and_si256(_mm256_and_si256(_mm256_or_si256(xab, xce), _mm256_xor_si256(ab, ce)), one);
  return _mm256_sub_epi8(_mm256_avg_epu8(ab, ce), fix);
}
#endif

// The prediction of one register's worth of samples at s, from a loader
// that fills a register from a source address (one or two rows).
template <int Mode, typename Load>
inline auto PredictRows(Load load, const uint8_t* s, ptrdiff_t ss) {
  if constexpr (Mode == kMcFull) {
    return load(s);
  } else if constexpr (Mode == kMcHalfH) {
    return AvgU8(load(s), load(s + 1));
  } else if constexpr (Mode == kMcHalfV) {
    return AvgU8(load(s), load(s + ss));
  } else {
    auto a = load(s), b = load(s + 1), c = load(s + ss), e = load(s + ss + 1);
    return Avg4(AvgU8(a, b), XorV(a, b), AvgU8(c, e), XorV(c, e));
  }
}

// Fills the four half-sample modes of one table row from a kernel family:
// a struct with a static member template Run<Mode, Avg>.
template <typename Family, bool Avg>
inline void FillKernels(McKernel (&k)[4]) {
  k[kMcFull] = &Family::template Run<kMcFull, Avg>;
  k[kMcHalfH] = &Family::template Run<kMcHalfH, Avg>;
  k[kMcHalfV] = &Family::template Run<kMcHalfV, Avg>;
  k[kMcHalfHV] = &Family::template Run<kMcHalfHV, Avg>;
}

}  // namespace
}  // namespace kestrel

