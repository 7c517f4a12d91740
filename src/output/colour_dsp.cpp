/*
 * Fills the kernel table in layers, portable first, so a slot that a wider instruction set does
 * not replace keeps the earlier kernel, as yuy2_row keeps its SSE2 version under AVX2.
 */
#include "output/colour_dsp.h"

#include "platform/cpu_dispatch.h"

namespace kestrel {

void InitColourDsp(ColourDsp& dsp, unsigned cpu_flags) {
  dsp.luminance_row = colour_c::LuminanceRow;
  dsp.blend_rows = colour_c::BlendRows;
  dsp.chroma_row_444 = colour_c::ChromaRow444;
  dsp.rgb24_row = colour_c::Rgb24Row;
  dsp.yuy2_row = colour_c::Yuy2Row;
#if defined(__x86_64__) || defined(__i386__)
  if (!CpuReaches(cpu_flags, kCpuSse2)) return;
  InitColourDspSse2(dsp);
  if (!CpuReaches(cpu_flags, kCpuAvx2)) return;
  InitColourDspAvx2(dsp);
#else
  (void)cpu_flags;
#endif
}

const ColourDsp& GetColourDsp() { return DispatchTable<ColourDsp, InitColourDsp>(); }

}  // namespace kestrel
