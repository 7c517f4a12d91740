#pragma once

// Motion-compensated prediction of one macroblock (ISO/IEC 13818-2 7.6):
// frame, field, 16x8 and dual-prime prediction in frame and field pictures,
// the choice of reference field, half-sample interpolation, chroma vector
// scaling and the averaging of forward and backward predictions.
//
// The macroblock layer calls FormPredictions once per non-intra macroblock,
// before it adds the inverse-DCT residual to the same area of the current
// picture: FormPredictions writes the prediction, the residual is added on top.
//
// Plane layout (the frame store): each picture is three byte planes, rows top
// to bottom, Y of W x H samples, Cb and Cr of Wc x Hc (Wc = W/2 unless 4:4:4,
// Hc = H/2 for 4:2:0). Even frame rows form the top field, odd rows the bottom
// field; a field picture lives in its rows of the frame. All plane pointers
// given here are the frame's row 0, also when decoding a bottom field (the
// field offset is applied here from picture_structure).
//
// Bounds: no read leaves the reference planes and no write leaves the current
// planes, whatever the vectors. A vector that would take the source block
// (plus its interpolation column/row) outside the plane is handled by clamping
// the block's source position into the plane, per plane and per prediction;
// the half-sample flags are kept. Vectors of valid streams never reach the
// clamp, so they decode exactly as the standard says. A macroblock whose
// destination lies outside the current picture is refused without writing.

#include <cstddef>
#include <cstdint>

#include "video/headers.h"
#include "video/mc.h"

namespace kestrel {

struct McGeometry {
  int width = 0;                   // coded luminance width W (multiple of 16)
  int height = 0;                  // coded luminance height H, in frame rows
  int chroma_format = kChroma420;  // a ChromaFormat (0 is laid out as 4:2:2)
  ptrdiff_t luma_stride = 0;       // bytes between frame rows of Y
  ptrdiff_t chroma_stride = 0;     // bytes between frame rows of Cb and Cr
};

// The frame store's geometry for a coded size: rows of W and Wc bytes.
McGeometry MakeMcGeometry(int width, int height, int chroma_format);
int McChromaWidth(const McGeometry& g);   // Wc
int McChromaHeight(const McGeometry& g);  // Hc

struct McRefPicture {
  const uint8_t* plane[3] = {};  // Y, Cb, Cr at frame row 0
};
struct McDstPicture {
  uint8_t* plane[3] = {};
};

// What stays the same for every macroblock of a picture.
struct McPicture {
  McRefPicture forward;   // older reference (forward prediction)
  McRefPicture backward;  // newer reference; in the second field of a
                          // P-picture this is the frame being decoded, whose
                          // first field the opposite-parity vectors read
  McDstPicture current;   // the picture being decoded
  McGeometry geometry;
  PictureStructure picture_structure = PictureStructure::kFrame;
  PictureCodingType picture_coding_type = PictureCodingType::kP;  // P or B
  bool second_field = false;                                      // this field picture is the second of its frame
  bool top_field_first = true;                                    // frame pictures: selects the dual-prime formulas
  const McDsp* dsp = nullptr;                                     // kernel table; null means GetMcDsp()
};

// frame_motion_type (frame pictures) and field_motion_type (field pictures);
// 0 is reserved and has no prediction rule.
enum class MotionType : int32_t {
  kReserved = 0,
  kField = 1,  // frame pictures: field prediction; field pictures: field
  kFrame = 2,  // frame pictures only
  k16x8 = 2,   // field pictures only
  kDualPrime = 3,
};

// The macroblock's part, as the macroblock layer leaves it after decoding
// the vectors (for a P-macroblock without forward motion it has already reset
// PMV[·][0] to zero and, in a field picture, set mvfs[0][0] to the current
// parity; this routine then predicts with those values).
struct McMacroblock {
  int bx = 0;  // 16 * macroblock column
  int by = 0;  // 16 * macroblock row: frame rows in a frame picture, field rows in a field picture
  bool motion_forward = false;
  bool motion_backward = false;
  MotionType motion_type = MotionType::kReserved;
  int pmv[2][2][2] = {};  // PMV[r][s][t]: vector r, s 0 forward / 1 backward, t 0 horizontal / 1 vertical
  int mvfs[2][2] = {};    // motion_vertical_field_select[r][s]
  int dmvector[2] = {};
};

// Writes the prediction of one macroblock into the current picture (Y, Cb and
// Cr). Returns false for a macroblock that cannot be predicted: a motion type
// without a rule (reserved, or dual prime backwards), or a destination
// outside the current picture; the prediction may then be incomplete. In a
// P-picture a forward prediction
// is formed even when motion_forward is clear (frame or field motion with the
// given vectors); forward predictions are stored, a backward prediction is
// averaged into a forward one when both are formed.
bool FormPredictions(const McPicture& pic, const McMacroblock& mb);

// The predictions of `count` macroblocks of one row that share mb's modes and
// vectors (a run of skipped macroblocks), the first at (mb.bx, mb.by), each
// exactly as FormPredictions forms it. Only the common kind is taken: a frame
// picture, 4:2:0, frame motion, no source clamping. Returns how many of the
// run it formed, from the first on; FormPredictions takes up the rest.
int FormSkippedRun(const McPicture& pic, const McMacroblock& mb, int count);

// Dual-prime derived vectors (13818-2 7.6.3.6) from the decoded vector
// (mvx, mvy) and dmvector. In a frame picture mvy is the field vector (the
// vertical predictor halved); out[0] predicts the top field from the bottom
// reference field and out[1] the bottom field from the top one. In a field
// picture only out[0] is set: the vector into the opposite-parity field.
void DualPrimeVectors(int out[2][2], const int dmvector[2], int mvx, int mvy, PictureStructure picture_structure,
                      bool top_field_first);

// One plane of a reference, or of the current picture, as the prediction
// primitive sees it: a whole frame (stride = row) or one field of it
// (base at its first row, stride = 2 rows, lines = H / 2).
struct McSrcPlane {
  const uint8_t* base;
  ptrdiff_t stride;
  int width;
  int lines;
};
struct McDstPlane {
  uint8_t* base;
  ptrdiff_t stride;
  int width;
  int lines;
};

// Predicts a w x h block (w 16 or 8) at column x, line y of dst from src at
// the same position displaced by the half-sample vector (dx, dy), stored or
// averaged. The source position is clamped into src (see Bounds above).
// Returns false, writing nothing, when the block does not fit into dst or src.
bool PredictBlock(const McDsp& dsp, const McSrcPlane& src, const McDstPlane& dst, int w, int h, int x, int y, int dx,
                  int dy, bool average);

}  // namespace kestrel
