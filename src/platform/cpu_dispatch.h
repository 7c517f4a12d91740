#pragma once

// The one dispatch shared by every kernel family (inverse DCTs, prediction,
// colour, resize, audio resampling, the AC-3 transform). Each family has a
// table of function pointers and an Init(table, flags) that stores the
// portable forms and then, level by level (kCpuKernelLevels), the SIMD forms
// the flags allow, stopping at the first level they lack.
//
// DispatchTable<Table, Init>() fills one table per level the first time it
// is used (a function-local static, so threads cannot race on it) and never
// writes them again; each call only reads CpuFlags() to pick the level. Two
// decoders on two threads therefore share nothing mutable, and the test mask
// (SetCpuMaskForTest) reaches every family at its next call.
//
// Instantiate only from baseline code: an instance in a file compiled for
// AVX2 could be the one the linker keeps.

#include <array>

#include "platform/cpu_features.h"

namespace kestrel {

template <typename Table, void (*Init)(Table&, unsigned)>
const Table& DispatchTable() {
  static const std::array<Table, kCpuKernelLevelCount + 1> tables = [] {
    std::array<Table, kCpuKernelLevelCount + 1> t{};
    for (int level = 0; level <= kCpuKernelLevelCount; ++level) Init(t[level], CpuKernelFlags(level));
    return t;
  }();
  return tables[CpuKernelLevel(CpuFlags())];
}

}  // namespace kestrel
