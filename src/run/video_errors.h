#pragma once

// The numbers and the mark the user sees for the decoder's damage reports.

#include <cstdint>

#include "video/picture.h"

namespace kestrel {

inline constexpr const char* kVideoErrorMark = "V.E.!";

// The video error code of a damage kind (1..10).
constexpr int32_t VideoErrorCode(VideoError e) {
  switch (e) {
    case VideoError::kNone: return 0;
    case VideoError::kCoefficient: return 1;
    case VideoError::kMacroblockType: return 2;
    case VideoError::kCodedBlockPattern: return 3;
    case VideoError::kAddressIncrement: return 4;
    case VideoError::kMotionType: return 5;
    case VideoError::kMotionCode: return 10;
    case VideoError::kPictureCut: return 10;
  }
  return 0;
}

}  // namespace kestrel
