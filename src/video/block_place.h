#pragma once

// Placement of reconstructed 8x8 blocks into a picture: intra blocks store
// clamp(x + 128, 0, 255), non-intra blocks clamp(prediction + x, 0, 255).
// The macroblock layer calls these per block, so they are inline; SSE2 is
// part of the x86-64 baseline, so no dispatch is needed. The portable
// references are what tests compare them with, byte for byte.
//
// The DC forms take a block whose only coefficient is blk[0] and place what
// the fixed-point transform (IdctFixedDcOnly) makes of it, without forming
// the 64 samples: its rows are constant.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel::place {

inline int Sat16(int v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Row values of the fixed-point transform of a DC-only block (see
// IdctFixedDcOnly): rows 0, 1, 3 and 7; rows 2, 5, 6 equal row 1 and row 4
// equals row 3.
struct DcRows {
  int r0, mid, r34, r7;
};
inline DcRows DcRowValues(int16_t dc) {
  const int v = Sat16(8 * dc + 32);
  const int e0 = Sat16(v + 1);
  return {Sat16(e0 + 1) >> 6, v >> 6, Sat16(v - 1) >> 6, Sat16(e0 - 1) >> 6};
}

// ---- portable references ----------------------------------------------------

inline void PutIntraRef(const int16_t* blk, uint8_t* dst, ptrdiff_t step) {
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) dst[r * step + k] = ClampByte(Sat16(blk[8 * r + k] + 128));
}

inline void AddNonIntraRef(const int16_t* blk, uint8_t* dst, ptrdiff_t step) {
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) dst[r * step + k] = ClampByte(Sat16(blk[8 * r + k] + dst[r * step + k]));
}

// ---- SSE2 forms ---------------------------------------------------------------

inline void PutIntra(const int16_t* blk, uint8_t* dst, ptrdiff_t step) {
  const __m128i offset = _mm_set1_epi16(128);
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    __m128i a = _mm_adds_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blk + 8 * r)), offset);
    __m128i b = _mm_adds_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blk + 8 * r + 8)), offset);
    __m128i packed = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * step), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * step), _mm_srli_si128(packed, 8));
  }
}

inline void AddNonIntra(const int16_t* blk, uint8_t* dst, ptrdiff_t step) {
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + r * step)), zero);
    __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + (r + 1) * step)), zero);
    __m128i a = _mm_adds_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blk + 8 * r)), p0);
    __m128i b = _mm_adds_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blk + 8 * r + 8)), p1);
    __m128i packed = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * step), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * step), _mm_srli_si128(packed, 8));
  }
}

// Intra DC-only block: eight rows of one byte each.
inline void PutDc(int16_t dc, uint8_t* dst, ptrdiff_t step) {
  const DcRows v = DcRowValues(dc);
  constexpr uint64_t kBytes = 0x0101010101010101ull;
  const uint64_t r0 = ClampByte(v.r0 + 128) * kBytes, mid = ClampByte(v.mid + 128) * kBytes;
  const uint64_t r34 = ClampByte(v.r34 + 128) * kBytes, r7 = ClampByte(v.r7 + 128) * kBytes;
  const uint64_t rows[8] = {r0, mid, mid, r34, r34, mid, mid, r7};
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) std::memcpy(dst + r * step, &rows[r], 8);
}

// Non-intra DC-only block: a constant c per row. Adding c with 16-bit
// saturation and clamping equals an unsigned saturating add of max(c, 0)
// followed by an unsigned saturating subtraction of max(-c, 0), each bounded
// by 255 (|c| <= 512 here, and past 255 both saturate alike).
inline void AddDc(int16_t dc, uint8_t* dst, ptrdiff_t step) {
  const DcRows v = DcRowValues(dc);
  auto up = [](int c) { return c <= 0 ? 0 : (c > 255 ? 255 : c); };
  auto down = [](int c) { return c >= 0 ? 0 : (c < -255 ? 255 : -c); };
  // Row pairs (0,1) (2,3) (4,5) (6,7): low and high halves of a register.
  auto pair = [](int lo, int hi) {
    return _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(lo)), _mm_set1_epi8(static_cast<char>(hi)));
  };
  const __m128i add[4] = {pair(up(v.r0), up(v.mid)), pair(up(v.mid), up(v.r34)), pair(up(v.r34), up(v.mid)),
                          pair(up(v.mid), up(v.r7))};
  const __m128i sub[4] = {pair(down(v.r0), down(v.mid)), pair(down(v.mid), down(v.r34)), pair(down(v.r34), down(v.mid)),
                          pair(down(v.mid), down(v.r7))};
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    uint8_t* d0 = dst + 2 * q * step;
    uint8_t* d1 = d0 + step;
    __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1)));
    x = _mm_subs_epu8(_mm_adds_epu8(x, add[q]), sub[q]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_unpackhi_epi64(x, x));
  }
}

}  // namespace kestrel::place
