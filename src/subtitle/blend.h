#pragma once

// A decoded sub-picture drawn onto a frame of three sample planes: each
// pixel code's palette colour over the frame with its contrast as opacity,
// the samples of a subsampled plane blended with the mean opacity of the
// pixels they cover. The palette's bytes 2, 0 and 1 go to planes 0, 1 and 2:
// 0x00YYCrCb to Y, Cb, Cr, or 0xRRGGBB to R, B, G. A plane may be packed
// with others (step: bytes from one sample to the next; stride: from one row
// to the next, negative for rows bottom-up).

#include <cstdint>

#include "subtitle/sub_picture.h"

namespace kestrel::subtitle {

struct PlanarFrame {
  uint8_t* plane[3] = {};  // Y, Cb, Cr
  int32_t stride[3] = {};
  int32_t step[3] = {1, 1, 1};
  int32_t width = 0, height = 0;
  int32_t chroma_shift_x = 1, chroma_shift_y = 1;  // 4:2:0 1,1; 4:2:2 1,0
};

void BlendSubPicture(const SpuBitmap& bitmap, const SpuInfo& info, const uint32_t palette[16], PlanarFrame& frame);

}  // namespace kestrel::subtitle
