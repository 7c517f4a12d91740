/*
 * ReferenceRgb24 and ReferenceYuy2 both bring the chroma planes to full-height 4:2:2 with
 * Chroma422, then walk only the rectangle left after clipping, so filters near its edges still see
 * the clipped samples. Luma goes through the gain and offset of Luma. RGB also widens chroma
 * across the row with Chroma444, while YUY2 packs the 4:2:2 samples directly. No state is kept
 * between calls, and planes must be packed at the coded width without padding.
 */
#pragma once

// The conversion of one picture into an output frame, evaluated sample by
// sample from the formulas: luminance filter, 4:2:0 to 4:2:2 (progressive
// and interlaced rules), 4:2:2 to 4:4:4, clip, YUV to bottom-up BGR24 or
// top-down YUY2. Deliberately plain: it is the oracle for the pipeline.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrel::testing {

// The test fills this by position, so the order of the fields matters. Sizes are those before
// clipping; chroma_format is 1 for 4:2:0, 2 for 4:2:2 and 3 for 4:4:4.
struct ReferenceInput {
  int w, h, chroma_format;
  bool progressive_frame;
  int yuvrgb_scale;
  int gain, offset;
  int top, bottom, left, right;
};

inline int Clamp255(int v) { return std::clamp(v, 0, 255); }

// One column of 4:2:0 chroma (n = H/2 samples) to H samples.
inline std::vector<int> Upsample420Column(const std::vector<int>& s, bool progressive) {
  const int n = static_cast<int>(s.size());
  std::vector<int> d(2 * n);
  // Each output row takes three quarters of the nearer sample and one quarter of the next nearest;
  // the outer rows are copied. For {100, 200} this gives 100, 125, 175, 200. At least two samples
  // are needed.
  if (progressive) {
    d[0] = s[0];
    d[1] = (3 * s[0] + s[1] + 2) >> 2;
    for (int r = 1; r <= n - 2; ++r) {
      d[2 * r] = (s[r - 1] + 3 * s[r] + 2) >> 2;
      d[2 * r + 1] = (3 * s[r] + s[r + 1] + 2) >> 2;
    }
    d[2 * n - 2] = (s[n - 2] + 3 * s[n - 1] + 2) >> 2;
    d[2 * n - 1] = s[n - 1];
    return d;
  }
  // Even samples belong to the top field and odd ones to the bottom, so two samples make four rows
  // and inner rows blend only within their own field. Row 1 and the last row have no such
  // neighbour and blend in the other field. An odd n would leave the last two rows at zero.
  const int groups = n / 2;
  for (int k = 0; k < groups; ++k) {
    const bool first = k == 0, last = k == groups - 1;
    if (first) {
      d[0] = s[0];
      d[1] = (3 * s[0] + 5 * s[1] + 4) >> 3;
    } else {
      d[4 * k] = (s[2 * k - 2] + 7 * s[2 * k] + 4) >> 3;
      d[4 * k + 1] = (3 * s[2 * k - 1] + 5 * s[2 * k + 1] + 4) >> 3;
    }
    if (last) {
      d[4 * k + 2] = s[2 * k];
      d[4 * k + 3] = (s[2 * k] + 7 * s[2 * k + 1] + 4) >> 3;
    } else {
      d[4 * k + 2] = (5 * s[2 * k] + 3 * s[2 * k + 2] + 4) >> 3;
      d[4 * k + 3] = (7 * s[2 * k + 1] + s[2 * k + 3] + 4) >> 3;
    }
  }
  return d;
}

// Full-height 4:2:2 chroma (W/2 x H) of a plane in the store's format.
inline std::vector<int> Chroma422(const ReferenceInput& in, const std::vector<uint8_t>& plane) {
  const int cw = in.w / 2;
  std::vector<int> out(size_t(cw) * in.h);
  for (int x = 0; x < cw; ++x) {
    if (in.chroma_format == 1) {
      std::vector<int> col(in.h / 2);
      for (int r = 0; r < in.h / 2; ++r) col[r] = plane[size_t(r) * cw + x];
      std::vector<int> up = Upsample420Column(col, in.progressive_frame);
      for (int r = 0; r < in.h; ++r) out[size_t(r) * cw + x] = up[r];
    } else {
      const int stride = in.chroma_format == 3 ? in.w : cw;
      // For 4:4:4 the even columns are kept and the odd ones dropped, without averaging.
      const int step = in.chroma_format == 3 ? 2 : 1;
      for (int r = 0; r < in.h; ++r) out[size_t(r) * cw + x] = plane[size_t(r) * stride + size_t(x) * step];
    }
  }
  return out;
}

// Chroma of picture row r, column x at full resolution.
inline int Chroma444(const ReferenceInput& in, const std::vector<uint8_t>& plane, const std::vector<int>& c422, int r,
                     int x) {
  if (in.chroma_format == 3) return plane[size_t(r) * in.w + x];
  const int cw = in.w / 2;
  const int i = x / 2;
  const int* row = c422.data() + size_t(r) * cw;
  // Odd columns average two neighbours, except over the last eight chroma samples, which are
  // repeated; this also keeps row[i + 1] inside the row.
  if (x % 2 == 0 || i >= cw - 8) return row[i];
  return (row[i] + row[i + 1] + 1) >> 1;
}

inline int Luma(const ReferenceInput& in, const std::vector<uint8_t>& y, int r, int x) {
  const int v = y[size_t(r) * in.w + x];
  if (in.gain == 128 && in.offset == 0) return v;
  // Gain has 7 fraction bits, so 128 is unity. Clamping comes after the offset: 200 with gain 150
  // and offset -12 gives 234, then 222.
  return Clamp255(((v * in.gain + 64) >> 7) + in.offset);
}

inline std::vector<uint8_t> ReferenceRgb24(const ReferenceInput& in, const std::vector<uint8_t>& y,
                                           const std::vector<uint8_t>& cb, const std::vector<uint8_t>& cr) {
  // Luma offset, cY, cBU, cRV, cGU, cGV.
  const int tv[6] = {0, 8192, 14516, 11485, -2819, -5850};
  // Coefficients are scaled by 8192. Here luma 16 maps to 0 and 235 to 255.
  const int pc[6] = {16, 9539, 16525, 13075, -3209, -6660};
  const int* k = in.yuvrgb_scale == 0 ? tv : pc;
  const std::vector<int> cb422 = Chroma422(in, cb), cr422 = Chroma422(in, cr);
  const int wc = in.w - in.left - in.right, hc = in.h - in.top - in.bottom;
  std::vector<uint8_t> out(size_t(wc) * hc * 3);
  for (int yy = 0; yy < hc; ++yy) {
    const int r = in.top + yy;
    uint8_t* row = out.data() + size_t(hc - 1 - yy) * wc * 3;
    for (int xx = 0; xx < wc; ++xx) {
      const int x = in.left + xx;
      const int y1 = Luma(in, y, r, x) - k[0];
      const int u = Chroma444(in, cb, cb422, r, x) - 128, v = Chroma444(in, cr, cr422, r, x) - 128;
      // Adding 4096, half of 8192, makes the later shift by 13 round to nearest.
      const int base = k[1] * y1 + 4096;
      row[3 * xx + 0] = static_cast<uint8_t>(Clamp255((base + k[2] * u) >> 13));
      row[3 * xx + 1] = static_cast<uint8_t>(Clamp255((base + k[4] * u + k[5] * v) >> 13));
      row[3 * xx + 2] = static_cast<uint8_t>(Clamp255((base + k[3] * v) >> 13));
    }
  }
  return out;
}

inline std::vector<uint8_t> ReferenceYuy2(const ReferenceInput& in, const std::vector<uint8_t>& y,
                                          const std::vector<uint8_t>& cb, const std::vector<uint8_t>& cr) {
  const std::vector<int> cb422 = Chroma422(in, cb), cr422 = Chroma422(in, cr);
  const int wc = in.w - in.left - in.right, hc = in.h - in.top - in.bottom, cw = in.w / 2;
  std::vector<uint8_t> out(size_t(wc) * hc * 2);
  for (int yy = 0; yy < hc; ++yy) {
    const int r = in.top + yy;
    uint8_t* row = out.data() + size_t(yy) * wc * 2;
    // Each step writes two pixels sharing one chroma pair, so the clipped width must be even, and
    // an even left clip keeps luma and chroma aligned.
    for (int xx = 0; xx < wc; xx += 2) {
      const size_t c = size_t(r) * cw + in.left / 2 + xx / 2;
      row[2 * xx + 0] = static_cast<uint8_t>(Luma(in, y, r, in.left + xx));
      row[2 * xx + 1] = static_cast<uint8_t>(cb422[c]);
      row[2 * xx + 2] = static_cast<uint8_t>(Luma(in, y, r, in.left + xx + 1));
      row[2 * xx + 3] = static_cast<uint8_t>(cr422[c]);
    }
  }
  return out;
}

}  // namespace kestrel::testing
