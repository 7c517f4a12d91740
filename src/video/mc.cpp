/*
 * Interpolates and optionally averages 16- or 8-sample-wide blocks in portable C++, and builds the
 * kernel table GetMcDsp hands out. Width, mode and averaging are template parameters, so choosing
 * the formula costs no branch per sample.
 */
#include "video/mc.h"

#include "platform/cpu_dispatch.h"
#include "video/mc_internal.h"

namespace kestrel {
namespace {

template <int W>
struct CKernels {
  template <int Mode, bool Avg>
  static void Run(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int h) {
    for (int r = 0; r < h; ++r) {
      const uint8_t* s = src;
      const uint8_t* t = src + ((Mode & kMcHalfV) ? src_stride : 0);  // next line, read only when interpolating
      for (int i = 0; i < W; ++i) {
        unsigned p;
        if constexpr (Mode == kMcFull) {
          p = s[i];
        } else if constexpr (Mode == kMcHalfH) {
          p = (s[i] + s[i + 1] + 1u) >> 1;
        } else if constexpr (Mode == kMcHalfV) {
          p = (s[i] + t[i] + 1u) >> 1;
        } else {
          // Rounds once over the four-sample sum: 0, 0, 0, 1 gives 3 >> 2 = 0, where averaging
          // pairs first would give 1.
          p = (s[i] + s[i + 1] + t[i] + t[i + 1] + 2u) >> 2;
        }
        if constexpr (Avg) p = (dst[i] + p + 1u) >> 1;
        dst[i] = static_cast<uint8_t>(p);
      }
      src += src_stride;
      dst += dst_stride;
    }
  }
};

}  // namespace

void InitMcDsp(McDsp& dsp, unsigned cpu_flags) {
  FillKernels<CKernels<16>, false>(dsp.put[kMcW16]);
  FillKernels<CKernels<8>, false>(dsp.put[kMcW8]);
  FillKernels<CKernels<16>, true>(dsp.avg[kMcW16]);
  FillKernels<CKernels<8>, true>(dsp.avg[kMcW8]);
  // The portable entries must already be in place: without SSE2 they are the final table.
  if (!CpuReaches(cpu_flags, kCpuSse2)) return;
  InitMcDspSse2(dsp);
}

const McDsp& GetMcDsp() { return DispatchTable<McDsp, InitMcDsp>(); }

void SelectPredictionRoutine() { (void)GetMcDsp(); }

}  // namespace kestrel
