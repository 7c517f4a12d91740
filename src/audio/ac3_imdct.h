#pragma once

// AC-3 inverse transform: pre-twiddle, bit-reversed radix-2 complex inverse
// FFT (seven passes for 512 samples, two six-pass FFTs for the 256-sample
// pair), post-twiddle, windowing and overlap-add. Every form computes each
// output with the same double operations in the same order, so the SIMD
// kernels match the scalar ones bit for bit.

#include <cstdint>

namespace kestrel::ac3 {

struct ImdctTables {
  alignas(64) double cos1[128];  // -cos((8k + 1) * 2pi / 4096)
  alignas(64) double sin1[128];  // -sin((8k + 1) * 2pi / 4096)
  alignas(64) double cos2[64];   // -cos((8k + 1) * 2pi / 2048)
  alignas(64) double sin2[64];
  // FFT twiddles: pass with half-size h uses entries h..2h-1, exp(+j*pi*k/h)
  alignas(64) double wr[128];
  alignas(64) double wi[128];
  alignas(64) double window[256];
  // the window entries of the overlap-add's eight products x0..x7, by n,
  // for the vector forms
  alignas(64) double wn[8][64];
  uint8_t rev128[128];
  uint8_t rev64[64];
};

// Built once per process; safe to call from any thread.
const ImdctTables& GetImdctTables();

// coef: 256 transform coefficients. pcm: 256 output samples (the standard's
// factor of 2 applied). delay: the channel's 256-sample overlap, updated.
// coef and pcm may be the same array.
using ImdctFn = void (*)(const double* coef, double* pcm, double* delay);

struct ImdctDsp {
  ImdctFn long_block;    // blksw 0: one 512-sample transform
  ImdctFn short_blocks;  // blksw 1: two 256-sample transforms
};

// Fills the scalar forms, then overrides them with the kernels the CpuFlag
// bits allow.
void InitImdctDsp(ImdctDsp& dsp, unsigned cpu_flags);
// The table for CpuFlags(); filled once, then only read.
const ImdctDsp& GetImdctDsp();

void ImdctLongC(const double* coef, double* pcm, double* delay);
void ImdctShortC(const double* coef, double* pcm, double* delay);
void ImdctLongSse2(const double* coef, double* pcm, double* delay);
void ImdctShortSse2(const double* coef, double* pcm, double* delay);
void ImdctLongAvx2(const double* coef, double* pcm, double* delay);
void ImdctShortAvx2(const double* coef, double* pcm, double* delay);

}  // namespace kestrel::ac3
