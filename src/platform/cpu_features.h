#pragma once

#include <cstdint>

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

// The same features as bits, the form the test mask and the kernel tables
// use.
enum CpuFlag : unsigned {
  kCpuMmx = 1u << 0,
  kCpuSseFpu = 1u << 1,
  kCpuSseMmx = 1u << 2,
  kCpuSse2 = 1u << 3,
  kCpu3dNow = 1u << 4,
  kCpuSsse3 = 1u << 5,
  kCpuSse41 = 1u << 6,
  kCpuAvx2 = 1u << 7,
};
inline constexpr unsigned kCpuAllFlags = 0xFFu;

// The kernel levels, lowest first. A kernel table takes the portable forms,
// then each level's kernels in this order, and stops at the first level the
// flags lack: a level's kernels may use every instruction set below it.
inline constexpr unsigned kCpuKernelLevels[] = {kCpuSse2, kCpuSsse3, kCpuSse41, kCpuAvx2};
inline constexpr int kCpuKernelLevelCount = 4;

// True when `flags` hold `level` and every level below it: the test each
// table's Init makes before storing that level's kernels.
constexpr bool CpuReaches(unsigned flags, unsigned level) {
  unsigned need = 0;
  for (unsigned l : kCpuKernelLevels) {
    need |= l;
    if (l == level) break;
  }
  return (flags & need) == need;
}

unsigned CpuFlagsOf(const CpuFeatures& cpu);
CpuFeatures CpuFeaturesOf(unsigned flags);

// The number of kernel levels `flags` reaches without a gap (0: portable
// forms only), and the flags of the first `level` levels.
int CpuKernelLevel(unsigned flags);
unsigned CpuKernelFlags(int level);
const char* CpuKernelLevelName(int level);  // "c", "sse2", "ssse3", "sse41", "avx2"

// Raw detection, no caching and no mask.
CpuFeatures QueryCpuFeatures();

// The processor's features, detected once, limited by the test mask.
CpuFeatures DetectCpuFeatures();

// DetectCpuFeatures() as flags: what every kernel table is chosen by.
unsigned CpuFlags();

// `iDCT_Algorithm` before the settings file is read: 5 with SSE2, else 2
// with SSE MMX, else 1.
int DefaultIdctAlgorithm(const CpuFeatures& cpu);

// The processors this process may run on (its affinity mask), at least 1.
int UsableProcessorCount();
// `asked` threads, no more than there are such processors: a thread more
// only waits for a processor and holds up the others' work.
int ThreadsToUse(int asked);

// Tests only: report at most the flags in `mask` (a feature the processor
// lacks is never reported). The kernel tables are filled once per level and
// never change; the mask only chooses which level's table the getters hand
// out, so a later call sees the new level, and a table already fetched keeps
// working.
void SetCpuMaskForTest(unsigned mask);
// The same mask given as features, and back to everything detected.
void OverrideCpuFeaturesForTest(const CpuFeatures& allowed);
void ClearCpuFeaturesOverrideForTest();

}  // namespace kestrel
