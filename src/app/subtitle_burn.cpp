#include "app/subtitle_burn.h"

#include <algorithm>
#include <cmath>

#include "app/subtitle_output.h"
#include "output/clip_geometry.h"
#include "subtitle/timeline.h"
#include "subtitle/vobsub_writer.h"

namespace kestrel {

using namespace subtitle;

bool SubtitleBurner::Prepare(const ServeProject& project, int stream, std::string* error) {
  InputFileList files;
  for (const std::string& name : project.inputs) {
    std::string path;
    int64_t offset = 0, extent = 0;
    const bool ok = ParsePieceName(name, &path, &offset, &extent) ? AppendFilePiece(files, path, offset, extent)
                                                                  : AppendFile(files, name);
    if (!ok) return *error = "cannot open " + name + " for --burn", false;
  }
  RangeSource r;
  r.files = &files;
  r.stream_kind = project.stream_kind;
  r.video_pid = project.transport_pid[0];
  r.field_operation = project.field_operation;
  r.start = project.range_start;
  r.end = project.range_end;
  SubtitleTimes t;
  TimeRange(r, &t);
  const ScannedStream& s = t.scan.streams[stream & 31];
  if (t.order.empty() || s.packets == 0)
    return *error = "no sub-picture stream " + std::to_string(stream) + " in the project's range", false;
  const TimedSubPictures timed = TimeSubPictures(s.units, UnitTicks(t, s), t.timeline);
  for (const VobSubEvent& e : timed.events) {
    Shown u;
    if (ParseSubPicture(e.unit, &u.info) != SpuError::kNone ||
        DecodeSubPictureBitmap(e.unit, u.info, &u.bitmap) != SpuError::kNone)
      continue;
    u.first = e.first_frame;
    u.end = e.end_frame;
    units_.push_back(std::move(u));
  }
  std::copy(project.picture_size, project.picture_size + 6, picture_size_);
  return true;
}

bool SubtitleBurner::SetOutput(const ServeInfo& info) {
  if (info.format == ServeFormat::kRgb24) return false;
  layout_ = LayoutOf(info.format, info.width, info.height);
  chroma_shift_y_ = info.format == ServeFormat::kYuv420p ? 1 : 0;
  const PictureGeometry g = ComputePictureGeometry(info.coded_width, info.coded_height, picture_size_);
  const double sx = static_cast<double>(info.width) / g.clipped_width;
  const double sy = static_cast<double>(info.height) / g.clipped_height;
  scaled_.clear();
  for (const Shown& u : units_) {
    // Nearest neighbours of the unit's pixels on the output grid.
    Shown o = u;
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
        const int bx =
            std::clamp(static_cast<int>(std::floor((x0 + x + 0.5) / sx + g.left)) - u.info.x, 0, u.bitmap.width - 1);
        o.bitmap.codes[static_cast<size_t>(y) * static_cast<size_t>(o.info.width) + static_cast<size_t>(x)] =
            u.bitmap.codes[static_cast<size_t>(by) * static_cast<size_t>(u.bitmap.width) + static_cast<size_t>(bx)];
      }
    }
    scaled_.push_back(std::move(o));
  }
  return true;
}

void SubtitleBurner::Draw(int64_t n, uint8_t* frame) const {
  PlanarFrame f;
  uint8_t* p = frame;
  for (int k = 0; k < 3; ++k) {
    f.plane[k] = p;
    f.stride[k] = layout_.width[k];
    p += static_cast<ptrdiff_t>(layout_.width[k]) * layout_.height[k];
  }
  f.width = layout_.width[0], f.height = layout_.height[0];
  f.chroma_shift_x = 1, f.chroma_shift_y = chroma_shift_y_;
  for (const Shown& u : scaled_)
    if (u.first <= n && n < u.end) BlendSubPicture(u.bitmap, u.info, kDefaultPalette, f);
}

}  // namespace kestrel
