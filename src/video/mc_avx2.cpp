// AVX2 form of the 16-wide kernels: two block rows per 256-bit register.
// Same arithmetic as the SSE2 form, so the same bytes as the reference.
#include <immintrin.h>

#include "video/mc.h"
#include "video/mc_simd.h"

namespace kestrel {
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Row p in the low lane, row p + s in the high lane.
inline __m256i Load16x2(const uint8_t* p, ptrdiff_t s) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p)), Load16(p + s), 1);
}
inline void Store16x2(uint8_t* p, ptrdiff_t s, __m256i v) {
  Store16(p, _mm256_castsi256_si128(v));
  Store16(p + s, _mm256_extracti128_si256(v, 1));
}

struct Avx2W16 {
  template <int Mode, bool Avg>
  static void Run(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h) {
    auto load2 = [ss](const uint8_t* p) { return Load16x2(p, ss); };
    int r = 0;
    for (; r + 2 <= h; r += 2, src += 2 * ss, dst += 2 * ds) {
      __m256i p = PredictRows<Mode>(load2, src, ss);
      if constexpr (Avg) p = AvgU8(p, Load16x2(dst, ds));
      Store16x2(dst, ds, p);
    }
    if (r < h) {
      __m128i p = PredictRows<Mode>(Load16, src, ss);
      if constexpr (Avg) p = AvgU8(p, Load16(dst));
      Store16(dst, p);
    }
  }
};

}  // namespace

void McDspInitAvx2(McDsp& dsp) {
  FillKernels<Avx2W16, false>(dsp.put[kMcW16]);
  FillKernels<Avx2W16, true>(dsp.avg[kMcW16]);
}

}  // namespace kestrel
