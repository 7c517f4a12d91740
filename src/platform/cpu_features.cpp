/*
 * Finds out which SIMD extensions the processor and operating system support, and how many
 * processors the process may use. Detection runs once and is cached as flag bits; CpuFlags()
 * combines them with a replaceable mask on each call, so a changed mask takes effect without
 * detecting again. Kernel levels are derived from those flags as an unbroken run from the lowest
 * level up.
 */
#include "platform/cpu_features.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KESTREL_X86 1
#endif

namespace kestrel {

namespace {

#ifdef KESTREL_X86
struct Regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Regs Cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  Regs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// XCR0 through xgetbv; inline assembly so this file needs no -mxsave.
uint64_t ReadXcr0() {
  uint32_t lo = 0, hi = 0;
  // ECX = 0 selects XCR0, returned in EDX:EAX. The instruction faults unless the OS has enabled
  // it, so the OSXSAVE bit must be tested before calling this.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

bool Bit(uint32_t v, int n) { return (v >> n) & 1u; }
#endif

unsigned DetectedFlags() {
  static const unsigned flags = CpuFlagsOf(QueryCpuFeatures());
  return flags;
}

// The one piece of mutable state: the test mask. Everything that reads it
// reads it whole, so no lock is needed.
std::atomic<unsigned> g_mask{kCpuAllFlags};

}  // namespace

unsigned CpuFlagsOf(const CpuFeatures& f) {
  return (f.mmx ? kCpuMmx : 0u) | (f.sse_fpu ? kCpuSseFpu : 0u) | (f.sse_mmx ? kCpuSseMmx : 0u) |
         (f.sse2 ? kCpuSse2 : 0u) | (f.three_dnow ? kCpu3dNow : 0u) | (f.ssse3 ? kCpuSsse3 : 0u) |
         (f.sse41 ? kCpuSse41 : 0u) | (f.avx2 ? kCpuAvx2 : 0u);
}

// Inverse of CpuFlagsOf. DetectCpuFeatures goes through both, so a feature missing from either one
// would be lost there.
CpuFeatures CpuFeaturesOf(unsigned flags) {
  CpuFeatures f;
  f.mmx = flags & kCpuMmx;
  f.sse_fpu = flags & kCpuSseFpu;
  f.sse_mmx = flags & kCpuSseMmx;
  f.sse2 = flags & kCpuSse2;
  f.three_dnow = flags & kCpu3dNow;
  f.ssse3 = flags & kCpuSsse3;
  f.sse41 = flags & kCpuSse41;
  f.avx2 = flags & kCpuAvx2;
  return f;
}

int CpuKernelLevel(unsigned flags) {
  int level = 0;
  while (level < kCpuKernelLevelCount && (flags & kCpuKernelLevels[level])) ++level;
  return level;
}

unsigned CpuKernelFlags(int level) {
  unsigned flags = 0;
  for (int i = 0; i < level && i < kCpuKernelLevelCount; ++i) flags |= kCpuKernelLevels[i];
  return flags;
}

const char* CpuKernelLevelName(int level) {
  static const char* const names[kCpuKernelLevelCount + 1] = {"c", "sse2", "ssse3", "sse41", "avx2"};
  return level >= 0 && level <= kCpuKernelLevelCount ? names[level] : "?";
}

CpuFeatures QueryCpuFeatures() {
  CpuFeatures f;
#ifdef KESTREL_X86
  const uint32_t max_leaf = Cpuid(0).eax;
  if (max_leaf >= 1) {
    const Regs l1 = Cpuid(1);
    f.mmx = Bit(l1.edx, 23);
    if (Bit(l1.edx, 25)) {
      f.sse_mmx = true;
      f.sse_fpu = true;
      f.sse2 = Bit(l1.edx, 26);
    }
    f.ssse3 = Bit(l1.ecx, 9);
    f.sse41 = Bit(l1.ecx, 19);
    // AVX2 needs the OS to save the YMM state: OSXSAVE and AVX, then XCR0
    // bits 1 (SSE) and 2 (AVX).
    const bool osxsave = Bit(l1.ecx, 27);
    const bool avx = Bit(l1.ecx, 28);
    // Leaf 7 may be read only if the processor reports it. Both state bits are required: an XCR0
    // of 3 gives 3 & 6 = 2 and leaves AVX2 off.
    if (max_leaf >= 7 && osxsave && avx && (ReadXcr0() & 6u) == 6u) {
      f.avx2 = Bit(Cpuid(7, 0).ebx, 5);
    }
  }
  const uint32_t max_ext = Cpuid(0x80000000u).eax;
  if (max_ext >= 0x80000001u) {
    const Regs e1 = Cpuid(0x80000001u);
    f.three_dnow = Bit(e1.edx, 31);
    // AMD's MMX extensions bit: such a processor can have sse_mmx without sse_fpu.
    if (Bit(e1.edx, 22)) f.sse_mmx = true;
  }
#endif
  return f;
}

// The AND lets a mask hide detected features but never add one the processor lacks.
unsigned CpuFlags() { return DetectedFlags() & g_mask.load(std::memory_order_relaxed); }

CpuFeatures DetectCpuFeatures() { return CpuFeaturesOf(CpuFlags()); }

int DefaultIdctAlgorithm(const CpuFeatures& cpu) {
  // Detection sets sse2 only together with sse_mmx, so testing sse_mmx first would hide this case.
  if (cpu.sse2) return 5;
  if (cpu.sse_mmx) return 2;
  return 1;
}

void SetCpuMaskForTest(unsigned mask) { g_mask.store(mask, std::memory_order_relaxed); }

void OverrideCpuFeaturesForTest(const CpuFeatures& allowed) { SetCpuMaskForTest(CpuFlagsOf(allowed)); }

void ClearCpuFeaturesOverrideForTest() { SetCpuMaskForTest(kCpuAllFlags); }

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors in the affinity mask, which can be fewer than the machine has. If the
  // call fails, hardware_concurrency() may return 0, hence the minimum of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Zero or negative requests give 1; asking for 16 with 8 usable gives 8.
int ThreadsToUse(int asked) { return std::clamp(asked, 1, UsableProcessorCount()); }

}  // namespace kestrel
