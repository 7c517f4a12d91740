#pragma once

// Colour conversion of a decoded picture into the output frame: chroma
// upsampling (4:2:0 -> 4:2:2 -> 4:4:4), then one field at a time either
// 24-bit RGB (rows bottom-up, bytes B, G, R) or packed YUY2 (rows top-down,
// bytes Y0, Cb, Y1, Cr). All arithmetic is 8-bit samples with fixed-point
// integers; every function writes only the rows and columns it is given.
//
// Strides are in bytes. Nothing here allocates.

#include <cstddef>
#include <cstdint>

namespace kestrel {

// Factors with 13 fraction bits.
struct YuvRgbCoefficients {
  int32_t luma_offset;  // subtracted from Y
  int32_t c_y;
  int32_t c_bu;  // Cb to blue
  int32_t c_rv;  // Cr to red
  int32_t c_gu;  // Cb to green
  int32_t c_gv;  // Cr to green
  int32_t rounding;
};

// TV scale keeps video levels; PC scale stretches 16..235 to 0..255.
inline constexpr YuvRgbCoefficients kYuvRgbTvScale{0, 8192, 14516, 11485, -2819, -5850, 4096};
inline constexpr YuvRgbCoefficients kYuvRgbPcScale{16, 9539, 16525, 13075, -3209, -6660, 4096};

// `YUVRGB_Scale`: 0 TV scale, any other value PC scale.
const YuvRgbCoefficients& YuvRgbCoefficientsForScale(int32_t yuvrgb_scale);

// Field selector for the per-field conversions: the top field is the even
// rows of the clipped area, the bottom field the odd rows.
enum class Field : int32_t { kTop = 0, kBottom = 1 };

// One chroma plane of a 4:2:0 picture to 4:2:2: `width` samples per row,
// `src_rows` source rows (H / 2) into 2 * src_rows destination rows. The
// interlaced rule treats even and odd source rows as the two fields' chroma;
// it needs src_rows to be a multiple of 2 and at least 4 (true for any
// interlaced coded picture) and otherwise falls back to the progressive rule.
void UpsampleChroma420To422(bool progressive_frame, const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                            ptrdiff_t dst_stride, int32_t width, int32_t src_rows);

// One chroma plane of 4:2:2 rows to 4:4:4: each row of `src_width` samples
// (the full chroma width W / 2, not the clipped one) becomes 2 * src_width
// samples. The last eight samples of a row are doubled instead of
// interpolated. Callers pass the rows of the clipped area: src at row top of
// the 4:2:2 plane, dst at row top of the 4:4:4 plane, rows = Hc.
void UpsampleChroma422To444(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                            int32_t src_width, int32_t rows);

// One field of the clipped area to bottom-up BGR24. y, cb, cr point at the
// clipped area's top-left sample (luma / 4:4:4 offset top * W + left);
// width x height is Wc x Hc. Clipped row r goes to stored row height-1-r of
// `rgb`, whose row stride is normally width * 3.
void ConvertFieldToRgb24(Field field, const uint8_t* y, ptrdiff_t y_stride, const uint8_t* cb, const uint8_t* cr,
                         ptrdiff_t c_stride, int32_t width, int32_t height, const YuvRgbCoefficients& k, uint8_t* rgb,
                         ptrdiff_t rgb_stride);

// One field of the clipped area to top-down YUY2. y points at the clipped
// top-left luma sample; cb, cr at the 4:2:2 sample of the same row and column
// left / 2 (offset top * W / 2 + left / 2). With an odd width the last pixel
// of a row gets only its Y and Cb bytes, so exactly width * 2 bytes are
// written per row.
void PackFieldToYuy2(Field field, const uint8_t* y, ptrdiff_t y_stride, const uint8_t* cb, const uint8_t* cr,
                     ptrdiff_t c_stride, int32_t width, int32_t height, uint8_t* yuy2, ptrdiff_t yuy2_stride);

}  // namespace kestrel
