#pragma once

// Row kernels behind the colour conversion and the luminance filter. The
// portable versions are the reference; the SIMD versions must give the same
// bytes for every input.

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"

namespace kestrel {

struct YuvRgbCoefficients;

struct ColourDsp {
  // dst[i] = clamp(((src[i] * gain + 64) >> 7) + offset), gain 0..256,
  // offset -256..256.
  void (*luminance_row)(const uint8_t* src, uint8_t* dst, ptrdiff_t n, int32_t gain, int32_t offset);
  // dst[i] = (a[i] * wa + b[i] * (2^shift - wa) + 2^(shift-1)) >> shift,
  // shift 2 or 3, 0 < wa < 2^shift.
  void (*blend_rows)(const uint8_t* a, const uint8_t* b, uint8_t* dst, ptrdiff_t n, int32_t wa, int32_t shift);
  // One chroma row to double width: the first `interpolated` samples give
  // c[i], avg(c[i], c[i+1]); the remaining ones up to `n` give c[i], c[i].
  // Reads c[interpolated] when interpolated > 0, so interpolated < n.
  void (*chroma_row_444)(const uint8_t* c, uint8_t* out, ptrdiff_t interpolated, ptrdiff_t n);
  // n pixels of full-resolution Y, Cb, Cr to B, G, R bytes.
  void (*rgb24_row)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, ptrdiff_t n,
                    const YuvRgbCoefficients& k);
  // n pixels to Y0 Cb Y1 Cr; cb and cr have (n + 1) / 2 samples. An odd
  // last pixel gets only its Y and Cb bytes.
  void (*yuy2_row)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, ptrdiff_t n);
};

// The portable reference kernels (also the tails of the SIMD rows).
namespace colour_c {
void LuminanceRow(const uint8_t* src, uint8_t* dst, ptrdiff_t n, int32_t gain, int32_t offset);
void BlendRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, ptrdiff_t n, int32_t wa, int32_t shift);
void ChromaRow444(const uint8_t* c, uint8_t* out, ptrdiff_t interpolated, ptrdiff_t n);
void Rgb24Row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, ptrdiff_t n,
              const YuvRgbCoefficients& k);
void Yuy2Row(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, ptrdiff_t n);
}  // namespace colour_c

// Portable versions, then whatever the CpuFlag bits allow on top.
void InitColourDsp(ColourDsp& dsp, unsigned cpu_flags);

// The table for CpuFlags(); filled once, then only read.
const ColourDsp& GetColourDsp();

void InitColourDspSse2(ColourDsp& dsp);
void InitColourDspAvx2(ColourDsp& dsp);

}  // namespace kestrel
