#pragma once

// What the processor flags do to the menus: the check marks of Help >
// "SIMD Technology", the inverse DCT items the processor cannot run, and a
// stored inverse DCT choice kept in line with the processor.

#include "app/ui_services.h"
#include "platform/cpu_features.h"
#include "run/settings.h"

namespace kestrel {

// Once at start-up, before the settings file is read: checks "MMX",
// "3D Now!", "SSE FPU" as detected, and by the best of SSE2 / SSE MMX /
// neither checks "64-bit SSE2 MMX" / "SSE MMX" and deletes the two other
// processor-specific inverse DCT items. Returns the default iDCT_Algorithm.
int ApplyProcessorMenu(UiServices& ui, const CpuFeatures& cpu);

// 1 becomes 2 with SSE MMX, 2 becomes 1 without it; every other value stays
// (5 stays 5 without SSE2: its portable form runs anywhere).
int ConsistentIdctAlgorithm(int idct, const CpuFeatures& cpu);

// Whenever the menu is refreshed from the settings: makes the stored choice
// consistent, then checks its item and clears the other four (a deleted item
// shows no mark).
void RefreshIdctMenu(UiServices& ui, Settings& settings, const CpuFeatures& cpu);

}  // namespace kestrel
