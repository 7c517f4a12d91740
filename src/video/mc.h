#pragma once

// Pixel kernels of motion compensation: copy a block from a reference plane
// with MPEG-2 half-sample interpolation, either storing it ("put") or
// averaging it into what the destination holds ("avg", the second
// prediction of a bidirectional or dual-prime macroblock).
//
// One kernel covers a block of fixed width (16 or 8) and any height >= 1.
// src_stride is both the row step of the block and the distance to the row
// used for vertical interpolation, so a field of a frame is read with
// stride 2 * row and the frame itself with stride row. The kernel reads
// width + xh columns and h + yh rows of the source; keeping that inside the
// plane is the caller's job (motion.h clamps).
//
// Arithmetic, on unsigned 8-bit samples s (row r) and t (row r + 1):
//   full          p = s[i]
//   horizontal    p = (s[i] + s[i+1] + 1) >> 1
//   vertical      p = (s[i] + t[i] + 1) >> 1
//   both          p = (s[i] + s[i+1] + t[i] + t[i+1] + 2) >> 2
//   put: d[i] = p        avg: d[i] = (d[i] + p + 1) >> 1
// Every SIMD form produces exactly these bytes.

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"

namespace kestrel {

using McKernel = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int h);

// Half-sample mode of a kernel: bit 0 horizontal half, bit 1 vertical half.
enum McMode : int { kMcFull = 0, kMcHalfH = 1, kMcHalfV = 2, kMcHalfHV = 3 };
// Width index of a kernel.
enum McWidth : int { kMcW16 = 0, kMcW8 = 1 };

struct McDsp {
  McKernel put[2][4];  // [McWidth][McMode]
  McKernel avg[2][4];
};

// Fills dsp with the portable reference kernels, then replaces them with the
// SIMD forms that the CpuFlag bits allow. Only SSE2 forms exist: a 16-sample row is one
// SSE register, and packing two rows into an AVX2 register costs as much in
// lane inserts as it saves (measured with bench/mc_bench).
void InitMcDsp(McDsp& dsp, unsigned cpu_flags);

// The table for CpuFlags(), filled once and then only read. The picture
// decoder fetches it once per picture (McPicture::dsp).
// SelectPredictionRoutine() fills it at start-up.
const McDsp& GetMcDsp();
void SelectPredictionRoutine();

// Per-ISA initialiser (overwrites the entries it implements).
void InitMcDspSse2(McDsp& dsp);

}  // namespace kestrel
