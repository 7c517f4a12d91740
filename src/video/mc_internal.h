#pragma once

// Shared by the kernel files.

#include "video/mc.h"

namespace kestrel {
namespace {

// Fills the four half-sample modes of one table row from a kernel family:
// a struct with a static member template Run<Mode, Avg>.
template <typename Family, bool Avg>
inline void FillKernels(McKernel (&k)[4]) {
  k[kMcFull] = &Family::template Run<kMcFull, Avg>;
  k[kMcHalfH] = &Family::template Run<kMcHalfH, Avg>;
  k[kMcHalfV] = &Family::template Run<kMcHalfV, Avg>;
  k[kMcHalfHV] = &Family::template Run<kMcHalfHV, Avg>;
}

}  // namespace
}  // namespace kestrel
