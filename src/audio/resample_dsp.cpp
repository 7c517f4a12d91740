/*
 * Turns input frames into weighted left/right sums for consecutive outputs, and picks the kernel
 * that does it. Both kernels walk the bank the same way: take row q for the output that starts at
 * frame b, advance b by step[q], then move to the next phase. The dispatch table starts at the
 * scalar kernel and is raised as far as the CPU flags reach.
 */
#include "audio/resample_dsp.h"

#include <emmintrin.h>

#include "platform/cpu_dispatch.h"

namespace kestrel {
namespace {

inline int NextPhase(int q) { return q + 1 == kSrcPhases ? 0 : q + 1; }

// The reference: exactly the taps of each output, in input order.
void KernelC(const double* x, int64_t b, int q, int count, const PolyphaseBank& bank, double* sums) {
  for (int i = 0; i < count; ++i) {
    // The + 1 skips the row's leading zero, so r[0] weighs frame b.
    const double* r = bank.rows + q * bank.stride + 1;
    const double* p = x + 2 * b;
    double left = 0.0, right = 0.0;
    for (int m = 0, n = bank.taps[q]; m < n; ++m) {
      left += p[2 * m] * r[m];
      right += p[2 * m + 1] * r[m];
    }
    sums[2 * i] = left;
    sums[2 * i + 1] = right;
    b += bank.step[q];
    q = NextPhase(q);
  }
}

// One output as a left/right vector; the zero taps past the row's end add
// +-0 to the sums, which changes nothing.
inline __m128d DotSse2(const double* p, const double* r, int len) {
  __m128d acc = _mm_setzero_pd();
  // The aligned load needs x on a 16-byte boundary; a frame is two doubles, so every later frame
  // is then aligned too.
  for (int m = 0; m < len; ++m) acc = _mm_add_pd(acc, _mm_mul_pd(_mm_load_pd(p + 2 * m), _mm_load1_pd(r + m)));
  return acc;
}

// Four outputs at once: four independent chains hide the adder's latency.
void KernelSse2(const double* x, int64_t b, int q, int count, const PolyphaseBank& bank, double* sums) {
  const int len = bank.loop_len;
  for (; count >= 4; count -= 4, sums += 8) {
    const double* p[4];
    const double* r[4];
    // Each start depends on the steps before it, so all four are fixed before summing. With b = 10
    // and steps 1, 1, 2, 1 they are frames 10, 11, 12 and 14, and b ends at 15.
    for (int j = 0; j < 4; ++j) {
      p[j] = x + 2 * b;
      r[j] = bank.rows + q * bank.stride + 1;
      b += bank.step[q];
      q = NextPhase(q);
    }
    __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    for (int m = 0; m < len; ++m) {
      a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_load_pd(p[0] + 2 * m), _mm_load1_pd(r[0] + m)));
      a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_load_pd(p[1] + 2 * m), _mm_load1_pd(r[1] + m)));
      a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_load_pd(p[2] + 2 * m), _mm_load1_pd(r[2] + m)));
      a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_load_pd(p[3] + 2 * m), _mm_load1_pd(r[3] + m)));
    }
    _mm_storeu_pd(sums, a0);
    _mm_storeu_pd(sums + 2, a1);
    _mm_storeu_pd(sums + 4, a2);
    _mm_storeu_pd(sums + 6, a3);
  }
  for (; count > 0; --count, sums += 2) {
    _mm_storeu_pd(sums, DotSse2(x + 2 * b, bank.rows + q * bank.stride + 1, len));
    b += bank.step[q];
    q = NextPhase(q);
  }
}

}  // namespace

void InitResampleDsp(ResampleDsp& dsp, unsigned cpu_flags) {
  dsp.kernel = KernelC;
  if (!CpuReaches(cpu_flags, kCpuSse2)) return;
  dsp.kernel = KernelSse2;
  if (!CpuReaches(cpu_flags, kCpuAvx2)) return;
  InitResampleDspAvx2(dsp);
}

const ResampleDsp& DefaultResampleDsp() { return DispatchTable<ResampleDsp, InitResampleDsp>(); }

}  // namespace kestrel
