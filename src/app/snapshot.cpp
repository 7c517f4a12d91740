#include "app/snapshot.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/output_file.h"
#include "run/program.h"

namespace kestrel {

namespace {

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

}  // namespace

std::string SnapshotFileName(const std::string& folder, const std::tm& local) {
  char name[64];
  std::snprintf(name, sizeof name, "KESTREL %02d%02d%02d%02d%02d.bmp", (local.tm_mon + 1) % 100, local.tm_mday % 100,
                local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
  return folder + name;
}

bool SaveSnapshot(const Program& p, const std::string& folder, std::string* path, std::string* error) {
  const FramePipeline& o = p.out.pipeline;
  // The frame buffer holds the picture at the geometry of the run that
  // converted it; the clip settings may have moved on since, so that
  // geometry, not the settings, gives the size (it never exceeds the buffer).
  const int32_t wc = o.geometry().clipped_width, hc = o.geometry().clipped_height;
  if (!o.rgb_frame() || o.colour_space() != OutputColourSpace::kRgb24 || wc <= 0 || hc <= 0 || wc > o.buffer_width() ||
      hc > o.buffer_height()) {
    if (error) *error = "no RGB picture is shown";
    return false;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string name = SnapshotFileName(folder, local);
  if (path) *path = name;

  // Rows of a bitmap start on four-byte boundaries; the frame buffer's rows
  // lie packed, so each is written with its padding.
  const uint32_t row = static_cast<uint32_t>(wc) * 3, padded_row = (row + 3) & ~3u;
  const uint32_t pixels = padded_row * static_cast<uint32_t>(hc);
  const uint32_t n = 54 + pixels;
  const uint32_t tail = n % 4;  // the file's own length stays a multiple of four
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, n + tail);  // the whole file, or readers refuse it
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(wc));
  Put32(header + 22, static_cast<uint32_t>(hc));
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 34, pixels);
  Put32(header + 38, 2834);
  Put32(header + 42, 2834);
  const uint8_t pad[4] = {};

  OutputFile f;
  if (!f.Create(name)) {
    if (error) *error = f.error();
    return false;
  }
  f.Write(header, sizeof header);
  for (int32_t y = 0; y < hc; ++y) {
    f.Write(o.rgb_frame() + static_cast<size_t>(y) * row, row);
    f.Write(pad, padded_row - row);
  }
  f.Write(pad, tail);
  if (!f.Commit()) {
    if (error) *error = f.error();
    return false;
  }
  return true;
}

}  // namespace kestrel
