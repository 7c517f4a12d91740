/*
 * Fills the resampler's kernel table with the portable functions, then lets the SSE2 and AVX2
 * setups overwrite entries as far as the CPU flags reach; a slot that a later step leaves alone
 * keeps its earlier kernel.
 */
#include "output/resize_dsp.h"

#include "platform/cpu_dispatch.h"

namespace kestrel {

void InitResizeDsp(ResizeDsp& dsp, unsigned cpu_flags) {
  dsp.resample_row = resize_c::ResampleRow;
  dsp.resample_row_bgr = resize_c::ResampleRowBgr;
  dsp.split_yuy2 = resize_c::SplitYuy2;
  dsp.resample_column = resize_c::ResampleColumn;
#if defined(__x86_64__) || defined(__i386__)
  if (!CpuReaches(cpu_flags, kCpuSse2)) return;
  InitResizeDspSse2(dsp);
  if (!CpuReaches(cpu_flags, kCpuAvx2)) return;
  InitResizeDspAvx2(dsp);
#else
  (void)cpu_flags;
#endif
}

const ResizeDsp& GetResizeDsp() { return DispatchTable<ResizeDsp, InitResizeDsp>(); }

}  // namespace kestrel
