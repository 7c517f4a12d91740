#pragma once

// Luminance filter: gain 0..256 (128 is unity) and offset -256..256 on the
// luma bytes, Y' = clamp(((Y * gain + 64) >> 7) + offset, 0, 255).

#include <cstddef>
#include <cstdint>

namespace kestrel {

inline constexpr int32_t kLuminanceUnityGain = 128;

// False for gain 128 and offset 0: then the decoded Y plane is used as it is.
constexpr bool LuminanceFilterActive(int32_t gain, int32_t offset) {
  return gain != kLuminanceUnityGain || offset != 0;
}

// Filters `rows` rows of `width` bytes. The frame output passes the Hc rows
// starting at row top, over the full coded width W. src and dst may be the
// same buffer. Gain and offset are clamped to their ranges.
void ApplyLuminance(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                    int32_t rows, int32_t gain, int32_t offset);

}  // namespace kestrel
