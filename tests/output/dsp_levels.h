#pragma once

// The instruction-set levels this processor can run, for checking every
// SIMD form against the portable one.

#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"

namespace kestrel::test {

struct DspLevel {
  std::string name;
  CpuFeatures features;
};

inline std::vector<DspLevel> AvailableDspLevels() {
  const CpuFeatures cpu = QueryCpuFeatures();
  std::vector<DspLevel> levels;
  levels.push_back({"c", CpuFeatures{}});
  if (cpu.sse2) {
    CpuFeatures f;
    f.sse2 = true;
    levels.push_back({"sse2", f});
    if (cpu.avx2) {
      f.ssse3 = cpu.ssse3;
      f.sse41 = cpu.sse41;
      f.avx2 = true;
      levels.push_back({"avx2", f});
    }
  }
  return levels;
}

// Limits the dispatch tables to one level for the scope.
class ScopedDspLevel {
 public:
  explicit ScopedDspLevel(const CpuFeatures& f) { OverrideCpuFeaturesForTest(f); }
  ~ScopedDspLevel() { ClearCpuFeaturesOverrideForTest(); }
  ScopedDspLevel(const ScopedDspLevel&) = delete;
  ScopedDspLevel& operator=(const ScopedDspLevel&) = delete;
};

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(d(rng));
  return v;
}

}  // namespace kestrel::test
