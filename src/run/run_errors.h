#pragma once

// What the user sees of the errors a run meets: the marks of the statistics
// window's Info field.

namespace kestrel {

inline constexpr const char* kVideoErrorMark = "V.E.!";       // a damaged slice or picture
inline constexpr const char* kIndexErrorMark = "P.E.!";       // an index entry of an unexpected picture type
inline constexpr const char* kAudioErrorMark = "A.E.!";       // an AC-3 frame error
inline constexpr const char* kSubPictureErrorMark = "S.E.!";  // damaged sub-picture units (with their count)
inline constexpr const char* kFileErrorMark = "F.E.!";        // an output file that could not be written

}  // namespace kestrel
