/*
 * Draws a sub-picture onto a frame in two passes, full-size plane 0 first and then the two
 * possibly subsampled planes. Both passes use the same clipped rectangle and the same four-entry
 * tables of opacity and colour. Opacity runs from 0 to 15, and the frame is changed in place.
 */
#include "subtitle/blend.h"

#include <algorithm>

namespace kestrel::subtitle {

void BlendSubPicture(const SpuBitmap& bitmap, const SpuInfo& info, const uint32_t palette[16], PlanarFrame& f) {
  int alpha[4], value[3][4];
  for (int c = 0; c < 4; ++c) {
    alpha[c] = info.alpha[c] & 15;
    const uint32_t e = palette[info.colour[c] & 15];
    value[0][c] = static_cast<int>((e >> 16) & 0xFF);
    value[2][c] = static_cast<int>((e >> 8) & 0xFF);  // Cr
    value[1][c] = static_cast<int>(e & 0xFF);         // Cb
  }
  // The rectangle common to bitmap and frame, with x1 and y1 exclusive; code_at may only be called
  // inside it.
  const int x0 = std::max(info.x, 0), y0 = std::max(info.y, 0);
  const int x1 = std::min(info.x + bitmap.width, f.width), y1 = std::min(info.y + bitmap.height, f.height);
  if (x0 >= x1 || y0 >= y1) return;
  auto code_at = [&](int x, int y) {
    return bitmap
        .codes[static_cast<size_t>(y - info.y) * static_cast<size_t>(bitmap.width) + static_cast<size_t>(x - info.x)];
  };
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = f.plane[0] + static_cast<ptrdiff_t>(y) * f.stride[0];
    for (int x = x0; x < x1; ++x) {
      const int c = code_at(x, y), a = alpha[c];
      uint8_t& s = row[static_cast<ptrdiff_t>(x) * f.step[0]];
      // Adding 7 rounds to nearest: colour 235 at opacity 5 over 16 gives (1175 + 160 + 7) / 15 =
      // 89. Opacity 15 gives the colour exactly.
      if (a) s = static_cast<uint8_t>((value[0][c] * a + s * (15 - a) + 7) / 15);
    }
  }
  const int sx = f.chroma_shift_x, sy = f.chroma_shift_y;
  // Rounded up, so an odd width or height keeps its last chroma sample.
  const int cw = (f.width + (1 << sx) - 1) >> sx, ch = (f.height + (1 << sy) - 1) >> sy;
  for (int cy = y0 >> sy; cy <= (y1 - 1) >> sy && cy < ch; ++cy) {
    for (int cx = x0 >> sx; cx <= (x1 - 1) >> sx && cx < cw; ++cx) {
      // Opacity and colour summed over the luma pixels the sample covers.
      int a_sum = 0, n = 0, v_sum[3] = {0, 0, 0};
      for (int y = cy << sy; y < ((cy + 1) << sy); ++y)
        for (int x = cx << sx; x < ((cx + 1) << sx); ++x) {
          ++n;
          // Pixels outside the rectangle are counted in n but add no opacity, so edge samples are
          // blended more weakly.
          if (x < x0 || x >= x1 || y < y0 || y >= y1) continue;
          const int c = code_at(x, y), a = alpha[c];
          a_sum += a;
          v_sum[1] += a * value[1][c];
          v_sum[2] += a * value[2][c];
        }
      if (a_sum == 0) continue;
      // Total weight of a fully opaque sample, 60 for 4:2:0. One opaque pixel of value 200 over a
      // sample of 128 gives (3000 + 128 * 45 + 30) / 60 = 146.
      const int full = 15 * n;
      for (int pl = 1; pl <= 2; ++pl) {
        uint8_t* s = f.plane[pl] + static_cast<ptrdiff_t>(cy) * f.stride[pl] + static_cast<ptrdiff_t>(cx) * f.step[pl];
        *s = static_cast<uint8_t>((v_sum[pl] + *s * (full - a_sum) + full / 2) / full);
      }
    }
  }
}

}  // namespace kestrel::subtitle
