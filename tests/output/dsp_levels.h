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

// The levels that carry kernels of their own: portable, SSE2, AVX2.
inline std::vector<DspLevel> AvailableDspLevels() {
  const int top = CpuKernelLevel(CpuFlagsOf(QueryCpuFeatures()));
  std::vector<DspLevel> levels;
  for (int level : {0, 1, kCpuKernelLevelCount}) {
    if (level <= top) levels.push_back({CpuKernelLevelName(level), CpuFeaturesOf(CpuKernelFlags(level))});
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
