#include "output/luma_filter.h"

#include <algorithm>

#include "output/colour_dsp.h"

namespace kestrel {

void ApplyLuminance(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int32_t width,
                    int32_t rows, int32_t gain, int32_t offset) {
  if (width <= 0 || rows <= 0) return;
  // Outside these ranges the 16-bit lanes of the vector forms would overflow;
  // session files can carry anything.
  gain = std::clamp(gain, 0, 256);
  offset = std::clamp(offset, -256, 256);
  const ColourDsp& dsp = GetColourDsp();
  for (int32_t r = 0; r < rows; ++r) dsp.luminance_row(src + r * src_stride, dst + r * dst_stride, width, gain, offset);
}

}  // namespace kestrel
