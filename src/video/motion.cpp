#include "video/motion.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kestrel {
namespace {

// Keeps the sample span [pos, pos + n - 1 + half] inside [0, extent - 1].
// A plane too small for the interpolation sample loses the half step.
inline bool ClampAxis(int64_t& pos, int& half, int n, int extent) {
  if (n > extent) return false;
  if (n + half > extent) half = 0;
  pos = std::clamp<int64_t>(pos, 0, extent - n - half);
  return true;
}

int SaturateInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// 13818-2's "//" by two of v and of 3v: halves round away from zero.
int64_t HalfRounded(int64_t v) { return (v + (v > 0 ? 1 : 0)) >> 1; }
int64_t ThreeHalvesRounded(int64_t v) { return (3 * v + (v > 0 ? 1 : 0)) >> 1; }

constexpr int kFrame = -1;  // "field" argument meaning the whole frame

// PredictBlock for a block width known here, inlined into the prediction of
// each macroblock. Positions that need no clamping (all of a valid stream's)
// go straight to the kernel.
template <int W>
[[gnu::always_inline]] inline bool PredictBlockW(const McDsp& dsp, const McSrcPlane& src, const McDstPlane& dst, int h,
                                                 int x, int y, int dx, int dy, bool average) {
  if (h < 1) return false;
  if (x < 0 || y < 0 || x > dst.width - W || y > dst.lines - h) return false;
  int xh = dx & 1, yh = dy & 1;
  int64_t sx = int64_t{x} + (dx >> 1), sy = int64_t{y} + (dy >> 1);
  const bool inside = sx >= 0 && sy >= 0 && sx <= int64_t{src.width} - W - xh && sy <= int64_t{src.lines} - h - yh;
  if (!inside) [[unlikely]] {
    if (!ClampAxis(sx, xh, W, src.width) || !ClampAxis(sy, yh, h, src.lines)) return false;
  }
  const McKernel(&table)[2][4] = average ? dsp.avg : dsp.put;
  const McKernel k = table[W == 16 ? kMcW16 : kMcW8][xh | (yh << 1)];
  k(dst.base + y * dst.stride + x, dst.stride, src.base + sy * src.stride + sx, src.stride, h);
  return true;
}

class Predictor {
 public:
  Predictor(const McPicture& pic) : pic_(pic), dsp_(pic.dsp ? *pic.dsp : GetMcDsp()) {
    const McGeometry& g = pic.geometry;
    width_[0] = g.width;
    height_[0] = g.height;
    stride_[0] = g.luma_stride;
    width_[1] = width_[2] = McChromaWidth(g);
    height_[1] = height_[2] = McChromaHeight(g);
    stride_[1] = stride_[2] = g.chroma_stride;
    chroma_half_w_ = g.chroma_format != kChroma444;
    chroma_half_h_ = g.chroma_format == kChroma420;
  }

  // One prediction of a w16 x h luminance area and its chroma: from field
  // src_field (or the frame) of ref into field dst_field (or the frame) of
  // the current picture, at luminance position (x, y) in those lines.
  bool Predict(const McRefPicture& ref, int src_field, int dst_field, int h, int x, int y, int dx, int dy,
               bool average) {
    bool ok = PredictBlockW<16>(dsp_, Src(ref, 0, src_field), Dst(0, dst_field), h, x, y, dx, dy, average);
    int ch = h;
    if (chroma_half_w_) x /= 2, dx /= 2;  // vectors truncate toward zero here
    if (chroma_half_h_) ch /= 2, y /= 2, dy /= 2;
    for (int c = 1; c < 3; ++c) {
      if (chroma_half_w_)
        ok &= PredictBlockW<8>(dsp_, Src(ref, c, src_field), Dst(c, dst_field), ch, x, y, dx, dy, average);
      else
        ok &= PredictBlockW<16>(dsp_, Src(ref, c, src_field), Dst(c, dst_field), ch, x, y, dx, dy, average);
    }
    return ok;
  }

  // Frame motion of a whole macroblock of a 4:2:0 frame picture whose
  // position (bx, by) lies inside the picture, as Predict(ref, kFrame,
  // kFrame, 16, ...) forms it; the common case, with every test folded into
  // one bounds check. Anything else goes through Predict.
  bool FrameMacroblock(const McRefPicture& ref, int bx, int by, int dx, int dy, bool average) {
    if (!chroma_half_w_ || !chroma_half_h_) return Predict(ref, kFrame, kFrame, 16, bx, by, dx, dy, average);
    const int64_t sx = int64_t{bx} + (dx >> 1), sy = int64_t{by} + (dy >> 1);
    const int cdx = dx / 2, cdy = dy / 2;  // toward zero
    const int cx = bx / 2, cy = by / 2;
    const int64_t scx = int64_t{cx} + (cdx >> 1), scy = int64_t{cy} + (cdy >> 1);
    const int xh = dx & 1, yh = dy & 1, cxh = cdx & 1, cyh = cdy & 1;
    const bool inside = sx >= 0 && sy >= 0 && sx <= int64_t{width_[0]} - 16 - xh &&
                        sy <= int64_t{height_[0]} - 16 - yh && scx >= 0 && scy >= 0 &&
                        scx <= int64_t{width_[1]} - 8 - cxh && scy <= int64_t{height_[1]} - 8 - cyh;
    if (!inside) [[unlikely]]
      return Predict(ref, kFrame, kFrame, 16, bx, by, dx, dy, average);
    const McKernel(&table)[2][4] = average ? dsp_.avg : dsp_.put;
    const ptrdiff_t ys = stride_[0], cs = stride_[1];
    table[kMcW16][xh | (yh << 1)](pic_.current.plane[0] + by * ys + bx, ys, ref.plane[0] + sy * ys + sx, ys, 16);
    const McKernel k = table[kMcW8][cxh | (cyh << 1)];
    const ptrdiff_t cdst = cy * cs + cx, csrc = scy * cs + scx;
    k(pic_.current.plane[1] + cdst, cs, ref.plane[1] + csrc, cs, 8);
    k(pic_.current.plane[2] + cdst, cs, ref.plane[2] + csrc, cs, 8);
    return true;
  }

 private:
  McSrcPlane Src(const McRefPicture& ref, int c, int field) const {
    if (field == kFrame) return {ref.plane[c], stride_[c], width_[c], height_[c]};
    return {ref.plane[c] + field * stride_[c], 2 * stride_[c], width_[c], height_[c] / 2};
  }
  McDstPlane Dst(int c, int field) const {
    uint8_t* p = pic_.current.plane[c];
    if (field == kFrame) return {p, stride_[c], width_[c], height_[c]};
    return {p + field * stride_[c], 2 * stride_[c], width_[c], height_[c] / 2};
  }

  const McPicture& pic_;
  const McDsp& dsp_;
  int width_[3], height_[3];
  ptrdiff_t stride_[3];
  bool chroma_half_w_, chroma_half_h_;
};

// Frame picture: one direction's predictions. Dual prime only comes forward.
bool FramePictureDirection(Predictor& p, const McPicture& pic, const McRefPicture& ref, const McMacroblock& mb, int s,
                           MotionType motion_type, bool average) {
  const int bx = mb.bx, by = mb.by;
  const int(&v0)[2] = mb.pmv[0][s];
  const int(&v1)[2] = mb.pmv[1][s];
  switch (motion_type) {
    case MotionType::kFrame:  // both fields at once, interpolating with the next frame row
      return p.FrameMacroblock(ref, bx, by, v0[0], v0[1], average);
    case MotionType::kField:  // one vector per field of the macroblock
      return p.Predict(ref, mb.mvfs[0][s], 0, 8, bx, by / 2, v0[0], v0[1] >> 1, average) &
             p.Predict(ref, mb.mvfs[1][s], 1, 8, bx, by / 2, v1[0], v1[1] >> 1, average);
    case MotionType::kDualPrime: {
      if (s != 0) return false;
      const int mvx = v0[0], mvy = v0[1] >> 1;
      int dmv[2][2];
      DualPrimeVectors(dmv, mb.dmvector, mvx, mvy, PictureStructure::kFrame, pic.top_field_first);
      bool ok = p.Predict(ref, 0, 0, 8, bx, by / 2, mvx, mvy, false);
      ok &= p.Predict(ref, 1, 0, 8, bx, by / 2, dmv[0][0], dmv[0][1], true);
      ok &= p.Predict(ref, 1, 1, 8, bx, by / 2, mvx, mvy, false);
      ok &= p.Predict(ref, 0, 1, 8, bx, by / 2, dmv[1][0], dmv[1][1], true);
      return ok;
    }
    default: return false;
  }
}

bool FramePicture(Predictor& p, const McPicture& pic, const McMacroblock& mb) {
  bool ok = true, formed = false;
  if (mb.motion_forward || pic.picture_coding_type == PictureCodingType::kP) {
    const MotionType mt = mb.motion_forward ? mb.motion_type : MotionType::kFrame;
    ok = FramePictureDirection(p, pic, pic.forward, mb, 0, mt, false);
    formed = true;
  }
  if (ok && mb.motion_backward) ok = FramePictureDirection(p, pic, pic.backward, mb, 1, mb.motion_type, formed);
  return ok;
}

bool FieldPicture(Predictor& p, const McPicture& pic, const McMacroblock& mb) {
  const int cur = pic.picture_structure == PictureStructure::kBottomField ? 1 : 0;
  const int bx = mb.bx, by = mb.by;
  // The second field of a P-frame reaches the opposite-parity field in the
  // first field of its own frame, which was decoded into the backward slot.
  auto forward_ref = [&](int field) -> const McRefPicture& {
    return pic.picture_coding_type == PictureCodingType::kP && pic.second_field && field != cur ? pic.backward
                                                                                                : pic.forward;
  };
  bool ok = true, formed = false;
  if (mb.motion_forward || pic.picture_coding_type == PictureCodingType::kP) {
    const int(&v0)[2] = mb.pmv[0][0];
    const int(&v1)[2] = mb.pmv[1][0];
    const int f0 = mb.mvfs[0][0], f1 = mb.mvfs[1][0];
    switch (mb.motion_forward ? mb.motion_type : MotionType::kField) {
      case MotionType::kField: ok = p.Predict(forward_ref(f0), f0, cur, 16, bx, by, v0[0], v0[1], false); break;
      case MotionType::k16x8:
        ok = p.Predict(forward_ref(f0), f0, cur, 8, bx, by, v0[0], v0[1], false);
        ok &= p.Predict(forward_ref(f1), f1, cur, 8, bx, by + 8, v1[0], v1[1], false);
        break;
      case MotionType::kDualPrime: {
        int dmv[2][2];
        DualPrimeVectors(dmv, mb.dmvector, v0[0], v0[1], pic.picture_structure, pic.top_field_first);
        const McRefPicture& opposite = pic.second_field ? pic.backward : pic.forward;
        ok = p.Predict(pic.forward, cur, cur, 16, bx, by, v0[0], v0[1], false);
        ok &= p.Predict(opposite, 1 - cur, cur, 16, bx, by, dmv[0][0], dmv[0][1], true);
        break;
      }
      default: ok = false;
    }
    formed = true;
  }
  if (ok && mb.motion_backward) {
    const int(&v0)[2] = mb.pmv[0][1];
    const int(&v1)[2] = mb.pmv[1][1];
    const int f0 = mb.mvfs[0][1], f1 = mb.mvfs[1][1];
    switch (mb.motion_type) {
      case MotionType::kField: ok = p.Predict(pic.backward, f0, cur, 16, bx, by, v0[0], v0[1], formed); break;
      case MotionType::k16x8:
        ok = p.Predict(pic.backward, f0, cur, 8, bx, by, v0[0], v0[1], formed);
        ok &= p.Predict(pic.backward, f1, cur, 8, bx, by + 8, v1[0], v1[1], formed);
        break;
      default: ok = false;
    }
  }
  return ok;
}

}  // namespace

McGeometry MakeMcGeometry(int width, int height, int chroma_format) {
  McGeometry g;
  g.width = width;
  g.height = height;
  g.chroma_format = chroma_format;
  g.luma_stride = width;
  g.chroma_stride = McChromaWidth(g);
  return g;
}

int McChromaWidth(const McGeometry& g) { return g.chroma_format == kChroma444 ? g.width : g.width / 2; }
int McChromaHeight(const McGeometry& g) { return g.chroma_format == kChroma420 ? g.height / 2 : g.height; }

void DualPrimeVectors(int out[2][2], const int dmvector[2], int mvx, int mvy, PictureStructure picture_structure,
                      bool top_field_first) {
  const int64_t hx = HalfRounded(mvx) + dmvector[0], hy = HalfRounded(mvy) + dmvector[1];
  if (picture_structure != PictureStructure::kFrame) {
    out[0][0] = SaturateInt(hx);
    out[0][1] = SaturateInt(hy + (picture_structure == PictureStructure::kTopField ? -1 : 1));
    return;
  }
  const int64_t gx = ThreeHalvesRounded(mvx) + dmvector[0], gy = ThreeHalvesRounded(mvy) + dmvector[1];
  // The reference field nearer in time gets the halved vector.
  const int64_t near_x = top_field_first ? hx : gx, near_y = top_field_first ? hy : gy;
  const int64_t far_x = top_field_first ? gx : hx, far_y = top_field_first ? gy : hy;
  out[0][0] = SaturateInt(near_x);
  out[0][1] = SaturateInt(near_y - 1);
  out[1][0] = SaturateInt(far_x);
  out[1][1] = SaturateInt(far_y + 1);
}

bool PredictBlock(const McDsp& dsp, const McSrcPlane& src, const McDstPlane& dst, int w, int h, int x, int y, int dx,
                  int dy, bool average) {
  if (w == 16) return PredictBlockW<16>(dsp, src, dst, h, x, y, dx, dy, average);
  if (w == 8) return PredictBlockW<8>(dsp, src, dst, h, x, y, dx, dy, average);
  return false;
}

namespace {

// One prediction of a 4:2:0 frame picture's macroblock at (bx, y) with
// vector (dx, dy), all in the line system of the reference and destination
// planes given (the frame, or one field of each: rows `step` apart, `lines`
// of them): 16 x h luminance samples and 8 x h/2 of each chroma; false when
// the source needs clamping (nothing is written then). Vectors of any value
// stay in int: bx, y and the halved vectors cannot overflow it.
[[gnu::always_inline]] inline bool Motion420(const McPicture& pic, const uint8_t* const ref[3], uint8_t* const dst[3],
                                             ptrdiff_t luma_step, ptrdiff_t chroma_step, int lines, int h, int bx,
                                             int y, int dx, int dy, bool average) {
  const McGeometry& g = pic.geometry;
  const int sx = bx + (dx >> 1), sy = y + (dy >> 1);
  const int cdx = dx / 2, cdy = dy / 2;  // toward zero
  const int cx = bx / 2, cy = y / 2;
  const int scx = cx + (cdx >> 1), scy = cy + (cdy >> 1);
  const int xh = dx & 1, yh = dy & 1, cxh = cdx & 1, cyh = cdy & 1;
  const int ch = h / 2;
  const bool inside = sx >= 0 && sy >= 0 && sx <= g.width - 16 - xh && sy <= lines - h - yh && scx >= 0 && scy >= 0 &&
                      scx <= g.width / 2 - 8 - cxh && scy <= lines / 2 - ch - cyh;
  if (!inside) [[unlikely]]
    return false;
  const McDsp& dsp = *pic.dsp;
  const McKernel(&table)[2][4] = average ? dsp.avg : dsp.put;
  table[kMcW16][xh | (yh << 1)](dst[0] + y * luma_step + bx, luma_step, ref[0] + sy * luma_step + sx, luma_step, h);
  const McKernel k = table[kMcW8][cxh | (cyh << 1)];
  const ptrdiff_t cdst = cy * chroma_step + cx, csrc = scy * chroma_step + scx;
  k(dst[1] + cdst, chroma_step, ref[1] + csrc, chroma_step, ch);
  k(dst[2] + cdst, chroma_step, ref[2] + csrc, chroma_step, ch);
  return true;
}

// Frame motion of a whole macroblock of a 4:2:0 frame picture inside the
// picture, as Predictor::FrameMacroblock forms it; false when the source
// needs clamping (the caller then takes the general path).
[[gnu::always_inline]] inline bool FrameMotion420(const McPicture& pic, const McRefPicture& ref, int bx, int by, int dx,
                                                  int dy, bool average) {
  const McGeometry& g = pic.geometry;
  return Motion420(pic, ref.plane, pic.current.plane, g.luma_stride, g.chroma_stride, g.height, 16, bx, by, dx, dy,
                   average);
}

// Field motion of a macroblock of a 4:2:0 frame picture: each field of the
// macroblock from the reference field its select names, as
// FramePictureDirection forms it; false when a source needs clamping (a
// first field may then be written).
[[gnu::always_inline]] inline bool FieldMotion420(const McPicture& pic, const McRefPicture& ref, const McMacroblock& mb,
                                                  int s, bool average) {
  const McGeometry& g = pic.geometry;
  const ptrdiff_t ys = g.luma_stride, cs = g.chroma_stride;
  for (int f = 0; f < 2; ++f) {
    const int sel = mb.mvfs[f][s];
    const uint8_t* const src[3] = {ref.plane[0] + sel * ys, ref.plane[1] + sel * cs, ref.plane[2] + sel * cs};
    uint8_t* const dst[3] = {pic.current.plane[0] + f * ys, pic.current.plane[1] + f * cs,
                             pic.current.plane[2] + f * cs};
    const int(&v)[2] = mb.pmv[f][s];
    if (!Motion420(pic, src, dst, 2 * ys, 2 * cs, g.height / 2, 8, mb.bx, mb.by / 2, v[0], v[1] >> 1, average))
      return false;
  }
  return true;
}

// One direction of the common macroblock, frame or field motion.
[[gnu::always_inline]] inline bool Direction420(const McPicture& pic, const McRefPicture& ref, const McMacroblock& mb,
                                                int s, MotionType mt, bool average) {
  if (mt == MotionType::kFrame)
    return FrameMotion420(pic, ref, mb.bx, mb.by, mb.pmv[0][s][0], mb.pmv[0][s][1], average);
  return FieldMotion420(pic, ref, mb, s, average);
}

// One direction of a 4:2:0 field picture's macroblock with field or 16x8
// motion, as FieldPicture forms it; false when a source needs clamping.
[[gnu::always_inline]] inline bool FieldPictureDirection420(const McPicture& pic, const McMacroblock& mb, int s,
                                                            MotionType mt, bool average) {
  const McGeometry& g = pic.geometry;
  const ptrdiff_t ys = g.luma_stride, cs = g.chroma_stride;
  const int cur = pic.picture_structure == PictureStructure::kBottomField ? 1 : 0;
  uint8_t* const dst[3] = {pic.current.plane[0] + cur * ys, pic.current.plane[1] + cur * cs,
                           pic.current.plane[2] + cur * cs};
  const int parts = mt == MotionType::k16x8 ? 2 : 1;
  const int h = 16 / parts;
  for (int r = 0; r < parts; ++r) {
    const int sel = mb.mvfs[r][s];
    // The second field of a P-frame reaches the opposite-parity field in the
    // first field of its own frame, which was decoded into the backward slot.
    const bool own_frame = s == 0 && pic.picture_coding_type == PictureCodingType::kP && pic.second_field && sel != cur;
    const McRefPicture& ref = s == 1 || own_frame ? pic.backward : pic.forward;
    const uint8_t* const src[3] = {ref.plane[0] + sel * ys, ref.plane[1] + sel * cs, ref.plane[2] + sel * cs};
    const int(&v)[2] = mb.pmv[r][s];
    if (!Motion420(pic, src, dst, 2 * ys, 2 * cs, g.height / 2, h, mb.bx, mb.by + h * r, v[0], v[1], average))
      return false;
  }
  return true;
}

// One direction s of a common macroblock (below).
template <bool kFramePicture>
[[gnu::always_inline]] inline bool CommonDirection(const McPicture& pic, const McMacroblock& mb, int s, MotionType mt,
                                                   bool average) {
  if constexpr (kFramePicture)
    return Direction420(pic, s == 0 ? pic.forward : pic.backward, mb, s, mt, average);
  else
    return FieldPictureDirection420(pic, mb, s, mt, average);
}

// The common macroblock: 4:2:0, frame or field motion in a frame picture,
// field or 16x8 motion in a field picture, in every direction it predicts
// from, no source clamping. Returns false when the macroblock is not of that
// kind or needs clamping; the general path then forms it whole (what was
// already stored is stored again).
template <bool kFramePicture>
inline bool CommonMacroblock(const McPicture& pic, const McMacroblock& mb) {
  if ((pic.picture_structure == PictureStructure::kFrame) != kFramePicture ||
      pic.geometry.chroma_format != kChroma420 || pic.dsp == nullptr)
    return false;
  // kWhole is also the motion of a P-macroblock without forward motion.
  constexpr MotionType kWhole = kFramePicture ? MotionType::kFrame : MotionType::kField;
  constexpr MotionType kSplit = kFramePicture ? MotionType::kField : MotionType::k16x8;
  const bool forward = mb.motion_forward || pic.picture_coding_type == PictureCodingType::kP;
  const MotionType mt = mb.motion_type;
  const bool common_type = mt == kWhole || mt == kSplit;
  if (forward && mb.motion_forward && !common_type) return false;
  if (mb.motion_backward && !common_type) return false;
  if (forward && !CommonDirection<kFramePicture>(pic, mb, 0, mb.motion_forward ? mt : kWhole, false)) return false;
  if (mb.motion_backward && !CommonDirection<kFramePicture>(pic, mb, 1, mt, forward)) return false;
  return true;
}

// A P-picture's skipped macroblocks: the forward reference's samples at the
// same place, copied a whole run's width a row.
void CopyRun(const McPicture& pic, int bx, int by, int count) {
  const McGeometry& g = pic.geometry;
  const ptrdiff_t ys = g.luma_stride, cs = g.chroma_stride;
  const size_t luma = size_t{16} * static_cast<size_t>(count), chroma = luma / 2;
  for (int r = 0; r < 16; ++r) {
    const ptrdiff_t at = (by + r) * ys + bx;
    std::memcpy(pic.current.plane[0] + at, pic.forward.plane[0] + at, luma);
  }
  for (int k = 1; k < 3; ++k)
    for (int r = 0; r < 8; ++r) {
      const ptrdiff_t at = (by / 2 + r) * cs + bx / 2;
      std::memcpy(pic.current.plane[k] + at, pic.forward.plane[k] + at, chroma);
    }
}

}  // namespace

int FormSkippedRun(const McPicture& pic, const McMacroblock& mb, int count) {
  const McGeometry& g = pic.geometry;
  if (count < 1 || pic.picture_structure != PictureStructure::kFrame || g.chroma_format != kChroma420 ||
      pic.dsp == nullptr)
    return 0;
  if (mb.bx < 0 || mb.by < 0 || mb.by > g.height - 16 || mb.bx > g.width - 16 * count) return 0;
  const bool forward = mb.motion_forward || pic.picture_coding_type == PictureCodingType::kP;
  if (forward && mb.motion_forward && mb.motion_type != MotionType::kFrame) return 0;
  if (mb.motion_backward && mb.motion_type != MotionType::kFrame) return 0;
  if (forward && !mb.motion_backward && mb.pmv[0][0][0] == 0 && mb.pmv[0][0][1] == 0) {
    CopyRun(pic, mb.bx, mb.by, count);
    return count;
  }
  for (int k = 0; k < count; ++k) {
    const int bx = mb.bx + 16 * k;
    if (forward && !FrameMotion420(pic, pic.forward, bx, mb.by, mb.pmv[0][0][0], mb.pmv[0][0][1], false)) return k;
    if (mb.motion_backward && !FrameMotion420(pic, pic.backward, bx, mb.by, mb.pmv[0][1][0], mb.pmv[0][1][1], forward))
      return k;
  }
  return count;
}

bool FormPredictions(const McPicture& pic, const McMacroblock& mb) {
  const McGeometry& g = pic.geometry;
  const bool frame = pic.picture_structure == PictureStructure::kFrame;
  const int lines = frame ? g.height : g.height / 2;
  if (mb.bx < 0 || mb.by < 0 || mb.bx > g.width - 16 || mb.by > lines - 16) return false;
  if (frame ? CommonMacroblock<true>(pic, mb) : CommonMacroblock<false>(pic, mb)) return true;
  Predictor p(pic);
  return frame ? FramePicture(p, pic, mb) : FieldPicture(p, pic, mb);
}

}  // namespace kestrel
