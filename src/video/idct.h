#pragma once

#include <cstdint>

#include "platform/cpu_features.h"

namespace kestrel {

// All transforms work in place on one block: 64 signed 16-bit values in
// raster order (index = 8 * row + column), 16-byte aligned (the block store
// aligns to 128). Input: coefficients (row = vertical frequency); output:
// sample differences.
using IdctFn = void (*)(int16_t* blk);

// Fill the constant tables of the floating-point and reference transforms.
// Safe to call from any thread, any number of times; the transforms also
// fill them on first use.
void InitIdctFloat();
void InitIdctReference();

// Portable forms; the SIMD kernels match them bit for bit.
// Fixed point, `iDCT_Algorithm` 1 and 2: 32-bit row pass, 16-bit saturating
// column pass; output saturated to 16 bits only.
void IdctFixed(int16_t* blk);
// The same fixed-point transform with the column pass forming
// (x5 * tan(3pi/16) + x5) + x3 in that order, as `iDCT_Algorithm` 5 does;
// differs from IdctFixed only when that sum saturates.
void IdctFixedSse2Order(int16_t* blk);
// `iDCT_Algorithm` 3: double precision, fixed operation order, rounded to
// nearest (ties to even), clamped to [-256, 255].
void IdctFloat(int16_t* blk);
// `iDCT_Algorithm` 4: the IEEE 1180-1990 definition in double precision,
// floor(y + 0.5), clamped to [-256, 255].
void IdctReference(int16_t* blk);

// Equal to IdctFixed and IdctFixedSse2Order for a block whose coefficients
// other than blk[0] are all zero (any value of blk[0]); much cheaper. The
// macroblock layer may call it instead when it knows the block has only a
// DC coefficient (or none: an all-zero block comes out all zero).
void IdctFixedDcOnly(int16_t* blk);

// Kernel table: portable forms, replaced by SIMD ones the processor runs.
struct IdctDsp {
  IdctFn fixed = nullptr;     // iDCT_Algorithm 1, 2
  IdctFn fixed_v5 = nullptr;  // iDCT_Algorithm 5
  IdctFn flt = nullptr;       // iDCT_Algorithm 3
  IdctFn ref = nullptr;       // iDCT_Algorithm 4
  // The fixed-point transform (either m1 order: they agree here) of a block
  // whose rows 1-7 are zero, and of one whose rows 4-7 are zero. The
  // portable entries are IdctFixed itself.
  IdctFn fixed_row0 = nullptr;
  IdctFn fixed_top4 = nullptr;
};

// Fills `dsp` for the given CpuFlag bits (portable forms first, then SSE2,
// then AVX2, stopping at the first level the flags lack).
void InitIdctDsp(IdctDsp& dsp, unsigned cpu_flags);

// The table for CpuFlags(); filled once, then only read.
const IdctDsp& ActiveIdctDsp();

// The routine for an `iDCT_Algorithm` value: 1, 2 -> fixed, 5 -> fixed with
// the variant-5 order, 3 -> float, 4 -> reference. Any other value (an
// edited settings file) falls back to the reference transform rather than
// leaving the coefficients untransformed. Cheap enough to call per
// macroblock.
IdctFn IdctFor(int iDCT_Algorithm);

}  // namespace kestrel
