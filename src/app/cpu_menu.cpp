/*
 * Fits the menus to the processor's flags: one pass at start-up checks and deletes items, and a
 * repeatable refresh corrects the stored inverse DCT choice before marking it.
 */
#include "app/cpu_menu.h"

#include "app/ui_resources.h"

namespace kestrel {

int ApplyProcessorMenu(UiServices& ui, const CpuFeatures& cpu) {
  ui.CheckMenuItem(IDM_SIMD_MMX, cpu.mmx);
  ui.CheckMenuItem(IDM_SIMD_3DNOW, cpu.three_dnow);
  ui.CheckMenuItem(IDM_SIMD_SSEFPU, cpu.sse_fpu);
  // SSE2 is tested first, so a processor with both flags takes this branch.
  if (cpu.sse2) {
    ui.CheckMenuItem(IDM_IDCT_SSE2MMX, true);
    ui.DeleteMenuItem(IDM_IDCT_SSEMMX);
    ui.DeleteMenuItem(IDM_IDCT_MMX);
  } else if (cpu.sse_mmx) {
    // Only processors without SSE2 show "SSE MMX" checked.
    ui.CheckMenuItem(IDM_SIMD_SSEMMX, true);
    ui.DeleteMenuItem(IDM_IDCT_SSE2MMX);
    ui.DeleteMenuItem(IDM_IDCT_MMX);
  } else {
    ui.DeleteMenuItem(IDM_IDCT_SSEMMX);
    ui.DeleteMenuItem(IDM_IDCT_SSE2MMX);
  }
  return DefaultIdctAlgorithm(cpu);
}

int ConsistentIdctAlgorithm(int idct, const CpuFeatures& cpu) {
  if (cpu.sse_mmx && idct == 1) return 2;
  if (!cpu.sse_mmx && idct == 2) return 1;
  return idct;
}

void RefreshIdctMenu(UiServices& ui, Settings& settings, const CpuFeatures& cpu) {
  // The correction is kept in settings, not just shown: with sse_mmx, a stored 1 becomes 2.
  settings.iDCT_Algorithm = ConsistentIdctAlgorithm(settings.iDCT_Algorithm, cpu);
  CheckMenuChoice(ui, kIdctChoices, settings.iDCT_Algorithm);
}

}  // namespace kestrel
