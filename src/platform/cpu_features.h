#pragma once

namespace kestrel {

// What the processor can run. The first five are the flags the user sees
// (Help > "SIMD Technology" and the inverse DCT menu); the rest only pick
// faster kernels.
struct CpuFeatures {
  bool mmx = false;         // leaf 1 EDX bit 23
  bool sse_fpu = false;     // leaf 1 EDX bit 25
  bool sse_mmx = false;     // SSE, or AMD's MMX extensions (leaf 0x80000001 EDX bit 22)
  bool sse2 = false;        // leaf 1 EDX bit 26, looked at only with SSE
  bool three_dnow = false;  // leaf 0x80000001 EDX bit 31
  bool ssse3 = false;       // leaf 1 ECX bit 9
  bool sse41 = false;       // leaf 1 ECX bit 19
  bool avx2 = false;        // leaf 7 EBX bit 5, with AVX state enabled by the OS
};

// Asks the processor once and caches the answer. While a test override is
// in force the answer is the detected features limited to the override.
const CpuFeatures& DetectCpuFeatures();

// Raw detection, no caching and no override.
CpuFeatures QueryCpuFeatures();

// `iDCT_Algorithm` before the settings file is read: 5 with SSE2, else 2
// with SSE MMX, else 1.
int DefaultIdctAlgorithm(const CpuFeatures& cpu);

// Tests only: limit what DetectCpuFeatures reports to `allowed` (a feature
// the processor lacks is never reported), so the portable and lower-level
// kernels can be driven through the normal dispatch. Not to be called while
// another thread decodes. Dispatch tables notice the change through
// CpuFeaturesGeneration().
void OverrideCpuFeaturesForTest(const CpuFeatures& allowed);
void ClearCpuFeaturesOverrideForTest();

// Changes whenever the reported features change (override set or cleared).
unsigned CpuFeaturesGeneration();

}  // namespace kestrel
