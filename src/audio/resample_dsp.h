#pragma once

// Inner product of the 48 -> 44.1 kHz polyphase filter. The kernels differ
// in vector width only: each output's two sums are accumulated tap by tap in
// the same order as the scalar form, so every variant gives the same bits.

#include <cstdint>

namespace kestrel {

inline constexpr int kSrcPhases = 147;  // 44100 / gcd(48000, 44100)
inline constexpr int kSrcStep = 160;    // 48000 / gcd(48000, 44100)

// Coefficients regrouped by output phase q = k mod 147. Row q holds, from
// row[1] on, h[|d_q - 147 m|] for m = 0 .. taps[q]-1, where d_q is the
// distance of the output from its first input; row[0] and everything after the
// taps are zeros, so a kernel may run every row to loop_len and a lane that
// starts one input late may use row - 1.
//
// Pair rows serve two consecutive outputs at once, for even phases q: entry
// m holds output k's coefficient for input b+m and output k+1's for input
// b+1+m (the leading zero shifting it when k+1 starts two inputs later).
struct PolyphaseBank {
  const double* rows = nullptr;  // kSrcPhases rows, `stride` doubles apart
  int stride = 0;
  int loop_len = 0;  // >= taps[q] + 1 for every q
  const uint16_t* taps = nullptr;
  const uint8_t* step = nullptr;      // first-input advance after phase q: 1 or 2
  const double* pair_rows = nullptr;  // row q / 2, `pair_stride` doubles apart
  int pair_stride = 0;                // >= 2 x loop_len
};

// Computes `count` outputs starting at phase q whose first input frame is b.
// x holds interleaved left/right doubles indexed by frame; frames b .. b +
// loop_len of every output are read and must be finite. sums receives
// left, right per output.
using ResampleKernelFn = void (*)(const double* x, int64_t b, int q, int count, const PolyphaseBank& bank,
                                  double* sums);

struct ResampleDsp {
  ResampleKernelFn kernel = nullptr;
};

// Fills the table with the scalar kernel, then the vector kernels the
// CpuFlag bits allow.
void InitResampleDsp(ResampleDsp& dsp, unsigned cpu_flags);
// The table for CpuFlags(); filled once, then only read.
const ResampleDsp& DefaultResampleDsp();

// Per-ISA hooks.
void InitResampleDspAvx2(ResampleDsp& dsp);

}  // namespace kestrel
