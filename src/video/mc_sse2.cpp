// SSE2 forms of the prediction kernels. pavgb is exactly the MPEG-2 two-sample
// rounding (a + b + 1) >> 1; the four-sample rounding is obtained from two
// chained pavgb by subtracting the carry they round up too often.
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "video/mc.h"
#include "video/mc_internal.h"

namespace kestrel {
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Two 8-byte rows in one register: row p in the low half, row p + s in the high half.
inline __m128i Load8x2(const uint8_t* p, ptrdiff_t s) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + s)));
}
inline void Store8x2(uint8_t* p, ptrdiff_t s, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + s), _mm_unpackhi_epi64(v, v));
}
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Exact (a + b + c + e + 2) >> 2 from ab = pavg(a, b), xab = a ^ b,
// ce = pavg(c, e), xce = c ^ e: the chained average rounds up once too often
// exactly when one pair had an odd sum and the two averages differ in
// parity, which is the bit subtracted.
inline __m128i Avg4(__m128i ab, __m128i xab, __m128i ce, __m128i xce) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(xab, xce), _mm_xor_si128(ab, ce)), one);
  return _mm_sub_epi8(_mm_avg_epu8(ab, ce), fix);
}

// The prediction of one register's worth of samples at s, from a loader
// that fills a register from a source address (one or two rows).
template <int Mode, typename Load>
inline auto PredictRows(Load load, const uint8_t* s, ptrdiff_t ss) {
  if constexpr (Mode == kMcFull) {
    return load(s);
  } else if constexpr (Mode == kMcHalfH) {
    return _mm_avg_epu8(load(s), load(s + 1));
  } else if constexpr (Mode == kMcHalfV) {
    return _mm_avg_epu8(load(s), load(s + ss));
  } else {
    auto a = load(s), b = load(s + 1), c = load(s + ss), e = load(s + ss + 1);
    return Avg4(_mm_avg_epu8(a, b), _mm_xor_si128(a, b), _mm_avg_epu8(c, e), _mm_xor_si128(c, e));
  }
}

// Calls row() n times, the counts prediction uses (16 and 8 rows of a frame
// or field macroblock, 8 and 4 of its chroma) unrolled whole: with a row
// step known only at run time, a loop's own counting costs as much as a row
// of a plain copy.
template <typename Row>
[[gnu::always_inline]] inline void ForRows(int n, Row row) {
  auto unrolled = [&]<int... R>(std::integer_sequence<int, R...>) { (((void)R, row()), ...); };
  switch (n) {
    case 16: unrolled(std::make_integer_sequence<int, 16>{}); return;
    case 8: unrolled(std::make_integer_sequence<int, 8>{}); return;
    case 4: unrolled(std::make_integer_sequence<int, 4>{}); return;
    default:
      for (int r = 0; r < n; ++r) row();
  }
}

struct Sse2W16 {
  template <int Mode, bool Avg>
  static void Run(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h) {
    if constexpr (Mode == kMcFull || Mode == kMcHalfH) {
      ForRows(h, [&] {
        __m128i p = Load16(src);
        if constexpr (Mode == kMcHalfH) p = _mm_avg_epu8(p, Load16(src + 1));
        if constexpr (Avg) p = _mm_avg_epu8(p, Load16(dst));
        Store16(dst, p);
        src += ss;
        dst += ds;
      });
    } else if constexpr (Mode == kMcHalfV) {
      __m128i a = Load16(src);
      ForRows(h, [&] {
        __m128i b = Load16(src + ss);
        __m128i p = _mm_avg_epu8(a, b);
        a = b;
        if constexpr (Avg) p = _mm_avg_epu8(p, Load16(dst));
        Store16(dst, p);
        src += ss;
        dst += ds;
      });
    } else {
      // Horizontal pair of the upper row is the lower row's pair of the
      // previous output row.
      __m128i a = Load16(src), b = Load16(src + 1);
      __m128i ab = _mm_avg_epu8(a, b), xab = _mm_xor_si128(a, b);
      ForRows(h, [&] {
        __m128i c = Load16(src + ss), e = Load16(src + ss + 1);
        __m128i ce = _mm_avg_epu8(c, e), xce = _mm_xor_si128(c, e);
        __m128i p = Avg4(ab, xab, ce, xce);
        ab = ce;
        xab = xce;
        if constexpr (Avg) p = _mm_avg_epu8(p, Load16(dst));
        Store16(dst, p);
        src += ss;
        dst += ds;
      });
    }
  }
};

struct Sse2W8 {
  template <int Mode, bool Avg>
  static void Run(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h) {
    if constexpr (Mode == kMcFull && !Avg) {
      // A plain copy: eight bytes a row through the integer registers.
      ForRows(h, [&] {
        uint64_t v;
        std::memcpy(&v, src, 8);
        std::memcpy(dst, &v, 8);
        src += ss;
        dst += ds;
      });
      return;
    }
    // Two rows a register: few enough steps that a loop costs little.
    auto load2s = [ss](const uint8_t* p) { return Load8x2(p, ss); };
    int r = 0;
#pragma GCC unroll 2
    for (; r + 2 <= h; r += 2, src += 2 * ss, dst += 2 * ds) {
      __m128i p = PredictRows<Mode>(load2s, src, ss);
      if constexpr (Avg) p = _mm_avg_epu8(p, Load8x2(dst, ds));
      Store8x2(dst, ds, p);
    }
    if (r < h) {
      __m128i p = PredictRows<Mode>(Load8, src, ss);
      if constexpr (Avg) p = _mm_avg_epu8(p, Load8(dst));
      Store8(dst, p);
    }
  }
};

}  // namespace

void InitMcDspSse2(McDsp& dsp) {
  FillKernels<Sse2W16, false>(dsp.put[kMcW16]);
  FillKernels<Sse2W16, true>(dsp.avg[kMcW16]);
  FillKernels<Sse2W8, false>(dsp.put[kMcW8]);
  FillKernels<Sse2W8, true>(dsp.avg[kMcW8]);
}

}  // namespace kestrel
