#include "platform/cpu_features.h"

#include <atomic>
#include <cstdint>
#include <mutex>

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
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

bool Bit(uint32_t v, int n) { return (v >> n) & 1u; }
#endif

std::mutex g_mutex;
CpuFeatures g_detected;
CpuFeatures g_reported;
bool g_have_detected = false;
std::atomic<unsigned> g_generation{0};

CpuFeatures Intersect(const CpuFeatures& a, const CpuFeatures& b) {
  CpuFeatures r;
  r.mmx = a.mmx && b.mmx;
  r.sse_fpu = a.sse_fpu && b.sse_fpu;
  r.sse_mmx = a.sse_mmx && b.sse_mmx;
  r.sse2 = a.sse2 && b.sse2;
  r.three_dnow = a.three_dnow && b.three_dnow;
  r.ssse3 = a.ssse3 && b.ssse3;
  r.sse41 = a.sse41 && b.sse41;
  r.avx2 = a.avx2 && b.avx2;
  return r;
}

void EnsureDetectedLocked() {
  if (!g_have_detected) {
    g_detected = QueryCpuFeatures();
    g_reported = g_detected;
    g_have_detected = true;
  }
}

}  // namespace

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
    if (max_leaf >= 7 && osxsave && avx && (ReadXcr0() & 6u) == 6u) {
      f.avx2 = Bit(Cpuid(7, 0).ebx, 5);
    }
  }
  const uint32_t max_ext = Cpuid(0x80000000u).eax;
  if (max_ext >= 0x80000001u) {
    const Regs e1 = Cpuid(0x80000001u);
    f.three_dnow = Bit(e1.edx, 31);
    if (Bit(e1.edx, 22)) f.sse_mmx = true;
  }
#endif
  return f;
}

const CpuFeatures& DetectCpuFeatures() {
  std::lock_guard<std::mutex> lock(g_mutex);
  EnsureDetectedLocked();
  return g_reported;
}

int DefaultIdctAlgorithm(const CpuFeatures& cpu) {
  if (cpu.sse2) return 5;
  if (cpu.sse_mmx) return 2;
  return 1;
}

void OverrideCpuFeaturesForTest(const CpuFeatures& allowed) {
  std::lock_guard<std::mutex> lock(g_mutex);
  EnsureDetectedLocked();
  g_reported = Intersect(g_detected, allowed);
  g_generation.fetch_add(1, std::memory_order_release);
}

void ClearCpuFeaturesOverrideForTest() {
  std::lock_guard<std::mutex> lock(g_mutex);
  EnsureDetectedLocked();
  g_reported = g_detected;
  g_generation.fetch_add(1, std::memory_order_release);
}

unsigned CpuFeaturesGeneration() { return g_generation.load(std::memory_order_acquire); }

}  // namespace kestrel
