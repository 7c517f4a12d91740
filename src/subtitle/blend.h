#pragma once

// A decoded sub-picture drawn onto a planar YUV frame: each pixel code's
// palette colour (0x00YYCrCb) over the frame with its contrast as opacity,
// the chroma of a subsampled frame blended with the mean opacity of the
// pixels it covers.

#include <cstdint>

#include "subtitle/sub_picture.h"

namespace kestrel::subtitle {

struct PlanarFrame {
  uint8_t* plane[3] = {};  // Y, Cb, Cr
  int32_t stride[3] = {};
  int32_t width = 0, height = 0;
  int32_t chroma_shift_x = 1, chroma_shift_y = 1;  // 4:2:0 1,1; 4:2:2 1,0
};

void BlendSubPicture(const SpuBitmap& bitmap, const SpuInfo& info, const uint32_t palette[16], PlanarFrame& frame);

}  // namespace kestrel::subtitle
