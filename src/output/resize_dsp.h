#pragma once

// Row kernels of the picture resampler. The portable versions are the
// reference; the SIMD versions must give the same bytes for every input.

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"

namespace kestrel {

// One dimension's taps in the vector layout: for target i, `padded_taps`
// 16-bit coefficients at coeff + i * padded_taps (the first `taps` real, the
// rest 0), applied to source samples start[i] + j.
struct ResampleTaps {
  const int32_t* start = nullptr;
  const int16_t* coeff = nullptr;
  int32_t taps = 0;
  int32_t padded_taps = 0;  // multiple of 8
  int32_t count = 0;        // targets
};

struct ResizeDsp {
  // dst[i] = clamp((sum_j coeff[i][j] * src[start[i] + j] + rounding) >> 14)
  // for i < taps.count. The vector forms read src up to
  // start + padded_taps + 8 bytes, so the source row carries that padding.
  void (*resample_row)(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding);
  // The same on BGR24 rows, each of B, G, R on its own, no rounding term:
  // dst pixel i = clamp((sum_j coeff[i][j] * src pixel start[i] + j) >> 14).
  // The vector forms read up to 8 bytes past the last source pixel.
  void (*resample_row_bgr)(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps);
  // A YUY2 row of `pairs` pixel pairs to its Y, Cb and Cr samples.
  void (*split_yuy2)(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, ptrdiff_t pairs);
  // dst[b] = clamp((sum_{j < taps} coeff[j] * rows[start + j][b]) >> 14) for
  // b < bytes, row r at base + r * stride. Reads only those rows and bytes.
  void (*resample_column)(const uint8_t* base, ptrdiff_t stride, int32_t start, const int16_t* coeff, int32_t taps,
                          uint8_t* dst, ptrdiff_t bytes);
};

namespace resize_c {
void ResampleRow(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding);
void ResampleRowBgr(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps);
void SplitYuy2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, ptrdiff_t pairs);
void ResampleColumn(const uint8_t* base, ptrdiff_t stride, int32_t start, const int16_t* coeff, int32_t taps,
                    uint8_t* dst, ptrdiff_t bytes);
}  // namespace resize_c

// Portable versions, then whatever the CpuFlag bits allow on top.
void InitResizeDsp(ResizeDsp& dsp, unsigned cpu_flags);
// The table for CpuFlags(); filled once, then only read.
const ResizeDsp& GetResizeDsp();

void InitResizeDspSse2(ResizeDsp& dsp);
void InitResizeDspAvx2(ResizeDsp& dsp);

}  // namespace kestrel
