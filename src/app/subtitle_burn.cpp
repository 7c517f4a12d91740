/*
 * Draws the units of a sub-picture stream onto served frames, in the frame's own byte layout.
 * Prepare times the units over the range and decodes their bitmaps; SetOutput scales them to the
 * output size and works out plane offsets and palette; Draw blends those shown on a given frame.
 * The calls go in that order. SetOutput starts again from the decoded units, so a change of output
 * needs no new Prepare, but a new Prepare needs a new SetOutput.
 */
#include "app/subtitle_burn.h"

#include <algorithm>
#include <cmath>

#include "app/subtitle_output.h"
#include "output/clip_geometry.h"
#include "subtitle/timeline.h"
#include "subtitle/vobsub_writer.h"

namespace kestrel {

using namespace subtitle;

bool SubtitleBurner::Prepare(const ServeProject& project, int stream, std::string* error, bool picture_frames) {
  InputFileList files;
  RangeSource r;
  if (!RangeOfProject(project, &files, &r, error)) return *error += " for --burn", false;
  // Set after RangeOfProject, which resets the whole RangeSource. `r` points to the local file
  // list, which lives until the other Prepare has returned; the burner keeps decoded units, not
  // the inputs.
  r.picture_frames = picture_frames;
  return Prepare(r, stream, project.picture_size, error);
}

bool SubtitleBurner::Prepare(const RangeSource& r, int stream, const int32_t picture_size[6], std::string* error) {
  units_.clear();
  damaged_ = 0;
  SubtitleTimes t;
  TimeRange(r, &t);
  const ScannedStream& s = t.scan.streams[stream & 31];
  // An empty order must end here, as UnitTicks reads t.order[0].
  if (t.order.empty() || s.packets == 0)
    return *error = "no sub-picture stream " + std::to_string(stream) + " in the project's range", false;
  const TimedSubPictures timed = TimeSubPictures(s.units, UnitTicks(t, s), t.timeline);
  // Adds up the units damaged in the scan and in the timing; the loop adds those that fail to
  // decode, and goes on with the rest.
  damaged_ = s.damaged + timed.damaged;
  for (const VobSubEvent& e : timed.events) {
    Shown u;
    if (ParseSubPicture(e.unit, &u.info) != SpuError::kNone ||
        DecodeSubPictureBitmap(e.unit, u.info, &u.bitmap) != SpuError::kNone) {
      ++damaged_;
      continue;
    }
    u.first = e.first_frame;
    u.end = e.end_frame;
    units_.push_back(std::move(u));
  }
  std::copy(picture_size, picture_size + 6, picture_size_);
  return true;
}

namespace {

// Studio-range YCrCb to the full range of JPEG.
uint32_t FullRange(uint32_t e) {
  // Luma 235 gives 219 * 255 / 219 = 255. Chroma stretches about its middle: 128 stays 128, and
  // 240 gives 127 + 128 = 255 in whole numbers.
  auto y = [](int v) { return static_cast<uint32_t>(std::clamp((v - 16) * 255 / 219, 0, 255)); };
  auto c = [](int v) { return static_cast<uint32_t>(std::clamp((v - 128) * 255 / 224 + 128, 0, 255)); };
  return (y((e >> 16) & 0xFF) << 16) | (c((e >> 8) & 0xFF) << 8) | c(e & 0xFF);
}

}  // namespace

void SubtitleBurner::SetOutput(const ServeInfo& info) {
  const int32_t w = info.width, h = info.height;
  PlanarFrame& v = view_;
  v = PlanarFrame{};
  v.width = w, v.height = h;
  // Plane pointers hold offsets from the frame's first byte until Draw.
  auto at = [](ptrdiff_t offset) { return reinterpret_cast<uint8_t*>(offset); };
  for (int k = 0; k < 16; ++k) palette_[k] = kDefaultPalette[k];
  switch (info.format) {
    case ServeFormat::kYuy2Packed:  // Y0 Cb Y1 Cr
      v.plane[0] = at(0), v.plane[1] = at(1), v.plane[2] = at(3);
      v.step[0] = 2, v.step[1] = v.step[2] = 4;
      v.stride[0] = v.stride[1] = v.stride[2] = 2 * w;
      v.chroma_shift_x = 1, v.chroma_shift_y = 0;
      break;
    case ServeFormat::kRgb24:  // R G B, rows top-down
    case ServeFormat::kBgr24BottomUp: {
      const bool bgr = info.format == ServeFormat::kBgr24BottomUp;
      // Bottom-up, the picture's top row is the last in memory, so the planes start there and the
      // stride is negative: 720x480 starts at 479 * 720 * 3 = 1034640 and goes back 2160 bytes a
      // row.
      const ptrdiff_t first = bgr ? static_cast<ptrdiff_t>(h - 1) * w * 3 : 0;
      v.plane[0] = at(first + (bgr ? 2 : 0)), v.plane[1] = at(first + (bgr ? 0 : 2)), v.plane[2] = at(first + 1);
      v.step[0] = v.step[1] = v.step[2] = 3;
      v.stride[0] = v.stride[1] = v.stride[2] = bgr ? -3 * w : 3 * w;
      v.chroma_shift_x = v.chroma_shift_y = 0;
      for (int k = 0; k < 16; ++k) palette_[k] = RgbOfYcrcb(kDefaultPalette[k]);
      break;
    }
    default: {  // planes, 4:2:2 or 4:2:0
      const PlaneLayout l = LayoutOf(info.format, w, h);
      ptrdiff_t offset = 0;
      for (int k = 0; k < 3; ++k) {
        v.plane[k] = at(offset);
        v.stride[k] = l.width[k];
        // Planes follow one another without gaps: 720x480 with 360x240 chroma has them at 0,
        // 345600 and 432000.
        offset += static_cast<ptrdiff_t>(l.width[k]) * l.height[k];
      }
      v.chroma_shift_x = 1;
      v.chroma_shift_y = l.height[1] < h ? 1 : 0;
      if (info.format == ServeFormat::kCompressor422Full || info.format == ServeFormat::kCompressor420Full)
        for (int k = 0; k < 16; ++k) palette_[k] = FullRange(kDefaultPalette[k]);
      break;
    }
  }
  const PictureGeometry g = ComputePictureGeometry(info.coded_width, info.coded_height, picture_size_);
  const double sx = static_cast<double>(info.width) / g.clipped_width;
  const double sy = static_cast<double>(info.height) / g.clipped_height;
  scaled_.clear();
  for (const Shown& u : units_) {
    // Nearest neighbours of the unit's pixels on the output grid.
    Shown o = u;
    // Edges round outwards, so a partly covered output pixel still belongs to the unit. With left
    // = 8 and sx = 0.5, a unit at x = 108, 101 wide, gives x0 = 50 and x1 = ceil(100.5) = 101: 51
    // columns.
    const int x0 = static_cast<int>(std::floor((u.info.x - g.left) * sx));
    const int y0 = static_cast<int>(std::floor((u.info.y - g.top) * sy));
    const int x1 = static_cast<int>(std::ceil((u.info.x + u.info.width - g.left) * sx));
    const int y1 = static_cast<int>(std::ceil((u.info.y + u.info.height - g.top) * sy));
    o.info.x = x0, o.info.y = y0, o.info.width = std::max(x1 - x0, 0), o.info.height = std::max(y1 - y0, 0);
    o.bitmap.width = o.info.width, o.bitmap.height = o.info.height;
    o.bitmap.codes.assign(static_cast<size_t>(o.info.width) * static_cast<size_t>(o.info.height), 0);
    for (int y = 0; y < o.info.height; ++y) {
      const int by =
          std::clamp(static_cast<int>(std::floor((y0 + y + 0.5) / sy + g.top)) - u.info.y, 0, u.bitmap.height - 1);
      for (int x = 0; x < o.info.width; ++x) {
        // Output pixel centres are mapped back to the bitmap. The clamp holds those that the
        // outward rounding put past its edge: the last column of the example gives 201 + 8 - 108 =
        // 101, held at 100.
        const int bx =
            std::clamp(static_cast<int>(std::floor((x0 + x + 0.5) / sx + g.left)) - u.info.x, 0, u.bitmap.width - 1);
        o.bitmap.codes[static_cast<size_t>(y) * static_cast<size_t>(o.info.width) + static_cast<size_t>(x)] =
            u.bitmap.codes[static_cast<size_t>(by) * static_cast<size_t>(u.bitmap.width) + static_cast<size_t>(bx)];
      }
    }
    scaled_.push_back(std::move(o));
  }
}

void SubtitleBurner::Draw(int64_t n, uint8_t* frame) const {
  PlanarFrame f = view_;
  // The offsets become addresses in a copy of view_, so the stored ones stay good for the next
  // frame.
  for (uint8_t*& p : f.plane) p = frame + reinterpret_cast<ptrdiff_t>(p);
  for (const Shown& u : scaled_)
    if (u.first <= n && n < u.end) BlendSubPicture(u.bitmap, u.info, palette_, f);
}

}  // namespace kestrel
