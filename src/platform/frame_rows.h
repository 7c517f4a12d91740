#pragma once

// Rows of Save AVI's frames in the forms the frame server hands out and the
// planar and JPEG compressors take.

#include <cstddef>
#include <cstdint>

namespace kestrel {

// One YUY2 row of `width` pixels (Y0 Cb Y1 Cr ...) into planar Y, Cb, Cr;
// with an odd width the last Cr is 128 (the row holds none).
void UnpackYuy2Row(const uint8_t* yuy2, int32_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);
void UnpackYuy2RowScalar(const uint8_t* yuy2, int32_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);

// Video levels to the full range of JPEG, in place: luma 16..235 to 0..255,
// chroma 16..240 to 1..255 around 128 (fixed point with 14 fraction bits,
// rounded, clamped).
void VideoToFullRange(uint8_t* samples, int32_t count, bool chroma);
void VideoToFullRangeScalar(uint8_t* samples, int32_t count, bool chroma);

// A YUY2 frame (its rows top-down) as the planes a planar compressor takes:
// 4:2:2 as it is, or 4:2:0 from the mean of each pair of rows (the last row
// of an odd height stands for itself), in full-range levels for the JPEG
// formats. `chroma_rows` holds 2 * width bytes.
void Yuy2RowsToPlanes(const uint8_t* const rows[], int32_t width, int32_t height, bool chroma_420, bool full_range,
                      uint8_t* const planes[3], const ptrdiff_t strides[3], uint8_t* chroma_rows);

// One BGR24 row into R, G, B order.
void BgrToRgbRow(const uint8_t* bgr, int32_t width, uint8_t* rgb);

}  // namespace kestrel
