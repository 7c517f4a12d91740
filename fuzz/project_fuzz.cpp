// Feeds arbitrary project files to the reader that libkestrel and `kestrel
// serve` open them with, beside a small stream that their inputs can name
// (see fuzz_files.h): a project that opens serves its first, middle and
// last frames in every pixel format, and is cut into GOP-aligned chunks.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "kestrel/kestrel.h"
#include "lib/frame_source.h"
#include "lib/serve_project.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path;
  if (!fuzz::WriteFileBesideStream(data, size, "p.kpf", &path)) return 0;
  {
    FrameSource source;  // as `kestrel chunks` opens it
    if (source.Open(path) == kServeOk) GopAlignedChunks(source.project(), 3);
  }
  char error[256];
  kestrel_source* s = kestrel_open(path.c_str(), error, sizeof error);
  if (!s) return 0;
  for (int32_t format : {KESTREL_PIXEL_YUV422P, KESTREL_PIXEL_YUV420P, KESTREL_PIXEL_RGB24}) {
    if (kestrel_set_format(s, format) != 0) continue;
    const kestrel_info* info = kestrel_get_info(s);
    if (info->width <= 0 || info->height <= 0 || info->width > 4096 || info->height > 4096) break;
    const size_t w = static_cast<size_t>(info->width), h = static_cast<size_t>(info->height);
    std::vector<uint8_t> plane[3];
    uint8_t* planes[3];
    ptrdiff_t strides[3];
    for (int i = 0; i < 3; ++i) {
      const size_t row = format == KESTREL_PIXEL_RGB24 && i == 0 ? w * 3 : w;
      plane[i].resize(row * h);
      planes[i] = plane[i].data();
      strides[i] = static_cast<ptrdiff_t>(row);
    }
    const int64_t n = info->frame_count;
    for (int64_t f : {int64_t{0}, n / 2, n - 1})
      if (f >= 0 && f < n) kestrel_get_frame(s, f, planes, strides);
  }
  kestrel_close(s);
  return 0;
}
