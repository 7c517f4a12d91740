#pragma once

// What the user sees of the errors a run meets: the marks of the statistics
// window's Info field, and the numbers of the decoder's damage kinds.

#include <cstdint>

#include "video/picture.h"

namespace kestrel {

inline constexpr const char* kVideoErrorMark = "V.E.!";  // a damaged slice or picture
inline constexpr const char* kIndexErrorMark = "P.E.!";  // an index entry of an unexpected picture type
inline constexpr const char* kAudioErrorMark = "A.E.!";  // an AC-3 frame error
inline constexpr const char* kFileErrorMark = "F.E.!";   // an output file that could not be written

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
