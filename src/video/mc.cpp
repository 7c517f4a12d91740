#include "video/mc.h"

#include <atomic>
#include <mutex>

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

void InitMcDsp(McDsp& dsp, const CpuFeatures& cpu) {
  FillKernels<CKernels<16>, false>(dsp.put[kMcW16]);
  FillKernels<CKernels<8>, false>(dsp.put[kMcW8]);
  FillKernels<CKernels<16>, true>(dsp.avg[kMcW16]);
  FillKernels<CKernels<8>, true>(dsp.avg[kMcW8]);
  if (cpu.sse2) InitMcDspSse2(dsp);
}

const McDsp& GetMcDsp() {
  static McDsp table;
  static std::atomic<unsigned> generation{~0u};
  static std::mutex mutex;
  const unsigned gen = CpuFeaturesGeneration();
  if (generation.load(std::memory_order_acquire) != gen) {
    std::lock_guard<std::mutex> lock(mutex);
    if (generation.load(std::memory_order_relaxed) != gen) {
      InitMcDsp(table, DetectCpuFeatures());
      generation.store(gen, std::memory_order_release);
    }
  }
  return table;
}

void SelectPredictionRoutine() { (void)GetMcDsp(); }

}  // namespace kestrel
