// AVX2 resampler kernels; byte-exact with resize_c in resize.cpp.

#include <immintrin.h>

#include "output/resize_dsp.h"

namespace kestrel {

namespace {

inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Repeats one coefficient pair in every 32-bit lane, lo in the low half. The mask keeps the sign
// bits of a negative lo out of hi's half: lo = -1, hi = 2 gives 0x0002FFFF.
inline __m256i Pair(int32_t lo, int32_t hi) {
  return _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu)));
}

// Partial sums of targets a (low lane) and b (high lane). kTaps is the
// padded tap count when known at compile time (0: read it from t).
template <int kTaps>
inline __m256i TwoTargets(const uint8_t* src, const ResampleTaps& t, int32_t a, int32_t b) {
  const int32_t np = kTaps ? kTaps : t.padded_taps;
  const uint8_t* sa = src + t.start[a];
  const uint8_t* sb = src + t.start[b];
  const int16_t* ca = t.coeff + size_t(a) * np;
  const int16_t* cb = t.coeff + size_t(b) * np;
  __m256i sum = _mm256_setzero_si256();
  // Steps over the padded count, so five real taps still read eight samples; the three zero
  // coefficients cancel the extras.
  for (int32_t j = 0; j < np; j += 8) {
    // Samples of a fill the low lane and samples of b the high lane, in step with the coefficients
    // below, so madd multiplies each sample by its own coefficient and adds neighbours into 32-bit
    // sums.
    const __m256i px = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(sa + j), Load8(sb + j)));
    const __m256i k = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(ca + j)), Load16(cb + j), 1);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(px, k));
  }
  return sum;
}

// TwoTargets leaves four partial sums per target, and two rounds of horizontal adds bring them
// down to one. Targets beyond the last full group of eight go to the portable kernel.
template <int kTaps>
void ResampleRowAvx2(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding) {
  const __m256i round = _mm256_set1_epi32(rounding);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i + 8 <= taps.count; i += 8) {
    const __m256i s01 = TwoTargets<kTaps>(src, taps, i + 0, i + 1);
    const __m256i s23 = TwoTargets<kTaps>(src, taps, i + 2, i + 3);
    const __m256i s45 = TwoTargets<kTaps>(src, taps, i + 4, i + 5);
    const __m256i s67 = TwoTargets<kTaps>(src, taps, i + 6, i + 7);
    // Lanes end up as [t0 t2 t4 t6 | t1 t3 t5 t7]; the permute puts them in order.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s01, s23), _mm256_hadd_epi32(s45, s67));
    // Rounding has to be added before the shift, which drops the 14 fraction bits and rounds down.
    // A sum of 24576, or 1.5, gives 2 with rounding 8192 and 1 with rounding 0.
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(_mm256_permutevar8x32_epi32(h, order), round), 14);
    // The two saturating packs do the clamp: 300 passes the first and becomes 255 in the second,
    // and -5 becomes 0.
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(w, w));
  }
  // start holds offsets from src itself, so the tail moves start, coeff and dst but leaves src
  // alone. With count 19, i is 16 and three targets remain.
  ResampleTaps rest = taps;
  rest.start += i;
  rest.coeff += size_t(i) * taps.padded_taps;
  rest.count -= i;
  resize_c::ResampleRow(src, dst + i, rest, rounding);
}

// Partial sums [B, G, R, 0] of targets a (low lane) and b (high lane).
// kPairs: the tap-pair count when known at compile time (0: runtime_pairs).
template <int kPairs>
inline __m256i BgrTwoTargets(const uint8_t* src, const ResampleTaps& t, int32_t a, int32_t b, int32_t runtime_pairs) {
  const int32_t pairs = kPairs ? kPairs : runtime_pairs;
  // Per lane: bytes B0 B1 G0 G1 R0 R1 of a tap pair, widened to 16 bits.
  const __m256i spread = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                          0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const uint8_t* sa = src + 3 * t.start[a];
  const uint8_t* sb = src + 3 * t.start[b];
  // Coefficient rows are padded_taps apart even though only 2 * pairs entries are used. With an
  // odd tap count the last pair takes its second coefficient from the zero padding.
  const int16_t* ca = t.coeff + size_t(a) * t.padded_taps;
  const int16_t* cb = t.coeff + size_t(b) * t.padded_taps;
  __m256i sum = _mm256_setzero_si256();
  for (int32_t p = 0; p < pairs; ++p) {
    // Eight bytes are loaded for a six-byte tap pair, so the last load runs two bytes past its
    // pair; the shuffle drops them.
    const __m256i raw = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(sa + 6 * p)), Load8(sb + 6 * p), 1);
    int32_t ka, kb;
    // Two 16-bit coefficients travel as one 32-bit value, the first in the low half, where the
    // shuffle puts the first pixel's samples. memcpy makes this valid at any alignment.
    __builtin_memcpy(&ka, ca + 2 * p, 4);
    __builtin_memcpy(&kb, cb + 2 * p, 4);
    const __m256i k = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(ka)), _mm_set1_epi32(kb), 1);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(raw, spread), k));
  }
  return _mm256_srai_epi32(sum, 14);
}

template <int kPairs>
void ResampleRowBgrAvx2(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps) {
  const int32_t pairs = (taps.taps + 1) / 2;
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Each 32-bit pixel is B G R 0 when this is applied; closing the gaps leaves twelve packed bytes
  // at the bottom of each lane.
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t i = 0;
  for (; i + 8 <= taps.count; i += 8) {
    const __m256i t01 = BgrTwoTargets<kPairs>(src, taps, i + 0, i + 1, pairs);
    const __m256i t23 = BgrTwoTargets<kPairs>(src, taps, i + 2, i + 3, pairs);
    const __m256i t45 = BgrTwoTargets<kPairs>(src, taps, i + 4, i + 5, pairs);
    const __m256i t67 = BgrTwoTargets<kPairs>(src, taps, i + 6, i + 7, pairs);
    // Pixels come out as [t0 t2 t4 t6 | t1 t3 t5 t7]; the permute restores the order.
    const __m256i px = _mm256_packus_epi16(_mm256_packs_epi32(t01, t23), _mm256_packs_epi32(t45, t67));
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(px, order), squeeze);
    uint8_t* d = dst + 3 * i;
    // Writes 16 bytes of which 12 are pixels; the store at d + 12 must come later to replace the
    // four zero bytes. Together the three stores cover exactly 24 bytes, so nothing past the
    // eighth pixel is touched.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
    const __m128i hi = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), hi);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(hi, 8));
    __builtin_memcpy(d + 20, &last, 4);
  }
  ResampleTaps rest = taps;
  rest.start += i;
  rest.coeff += size_t(i) * taps.padded_taps;
  rest.count -= i;
  resize_c::ResampleRowBgr(src, dst + 3 * i, rest);
}

// Up to eight taps covers every enlargement and reductions down to about
// half size, the usual case.
void ResampleRowAvx2Any(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding) {
  if (taps.padded_taps == 8) {
    ResampleRowAvx2<8>(src, dst, taps, rounding);
  } else {
    ResampleRowAvx2<0>(src, dst, taps, rounding);
  }
}

void ResampleRowBgrAvx2Any(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps) {
  // Chosen by real taps, not padded ones: five or six taps take three pairs, where the padded
  // count would cost four.
  switch ((taps.taps + 1) / 2) {
    case 1: ResampleRowBgrAvx2<1>(src, dst, taps); break;
    case 2: ResampleRowBgrAvx2<2>(src, dst, taps); break;
    case 3: ResampleRowBgrAvx2<3>(src, dst, taps); break;
    case 4: ResampleRowBgrAvx2<4>(src, dst, taps); break;
    default: ResampleRowBgrAvx2<0>(src, dst, taps); break;
  }
}

void ResampleColumnAvx2(const uint8_t* base, ptrdiff_t stride, int32_t start, const int16_t* coeff, int32_t taps,
                        uint8_t* dst, ptrdiff_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const uint8_t* first = base + start * stride;
  ptrdiff_t x = 0;
  for (; x + 32 <= bytes; x += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t j = 0; j < taps; j += 2) {
      // An odd last tap is paired with zeros, so the row after the last one is not loaded.
      const bool pair = j + 1 < taps;
      const __m256i ra = Load32(first + j * stride + x);
      const __m256i rb = pair ? Load32(first + (j + 1) * stride + x) : zero;
      const __m256i k = Pair(coeff[j], pair ? coeff[j + 1] : 0);
      const __m256i lo = _mm256_unpacklo_epi8(ra, rb);
      const __m256i hi = _mm256_unpackhi_epi8(ra, rb);
      // Interleaving puts the samples of row j and row j + 1 side by side, so each madd lane
      // yields both rows' products summed for one output byte.
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), k));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), k));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), k));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), k));
    }
    // All unpacks and packs stay within lanes, so the byte order comes back.
    const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(a0, 14), _mm256_srai_epi32(a1, 14));
    const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(a2, 14), _mm256_srai_epi32(a3, 14));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(p01, p23));
  }
  // Only x moves for the tail; start and coeff select rows and stay as they are. With 100 bytes,
  // three blocks cover 96 and four are left.
  resize_c::ResampleColumn(base + x, stride, start, coeff, taps, dst + x, bytes - x);
}

}  // namespace

// Leaves split_yuy2 untouched, so the table must be filled beforehand, as InitResizeDsp does.
void InitResizeDspAvx2(ResizeDsp& dsp) {
  dsp.resample_row = ResampleRowAvx2Any;
  dsp.resample_row_bgr = ResampleRowBgrAvx2Any;
  dsp.resample_column = ResampleColumnAvx2;
}

}  // namespace kestrel
