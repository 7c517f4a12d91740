// The C interface of libkestrel over FrameSource.

#include <cstdio>
#include <cstring>
#include <new>

#include "kestrel/kestrel.h"
#include "lib/frame_source.h"

// The handle holds the source and a copy of its info in the C struct, so kestrel_get_info can
// return a pointer that lives as long as the handle. The copy is only as fresh as the last
// FillInfo.
struct kestrel_source {
  kestrel::FrameSource source;
  kestrel_info info{};
};

namespace {

// Cuts the text to size - 1 bytes so that the terminator fits: with size 4, "success" arrives as
// "suc". A null buffer or a size of 0 means the caller wants no message.
void CopyMessage(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Has to run again whenever the source's info may have changed, or callers keep reading the old
// sizes and format.
void FillInfo(kestrel_source* s) {
  const kestrel::ServeInfo& i = s->source.info();
  kestrel_info& o = s->info;
  o.width = i.width;
  o.height = i.height;
  o.fps_num = i.fps_num;
  o.fps_den = i.fps_den;
  o.frame_count = i.frame_count;
  o.pixel_format = static_cast<int32_t>(i.format);
  o.field_order = static_cast<int32_t>(i.field_order);
  o.display_aspect_num = i.dar_num;
  o.display_aspect_den = i.dar_den;
  o.sample_aspect_num = i.sar_num;
  o.sample_aspect_den = i.sar_den;
  o.coded_width = i.coded_width;
  o.coded_height = i.coded_height;
}

}  // namespace

extern "C" {

int kestrel_version(void) { return KESTREL_VERSION; }

const char* kestrel_error_string(int code) {
  switch (code) {
    case KESTREL_OK: return "success";
    case KESTREL_ERROR_ARGUMENT: return "invalid argument";
    case KESTREL_ERROR_IO: return "the project file cannot be read";
    case KESTREL_ERROR_PROJECT: return "not a project file, or a damaged one";
    case KESTREL_ERROR_INPUT: return "an input file of the project cannot be opened";
    case KESTREL_ERROR_INPUT_CHANGED: return "an input file changed since the project was written";
    case KESTREL_ERROR_DECODE: return "the video cannot be decoded where the project says";
    case KESTREL_ERROR_RANGE: return "frame number out of range";
    case KESTREL_ERROR_MEMORY: return "out of memory";
    default: return "unknown error";
  }
}

kestrel_source* kestrel_open(const char* project_path, char* error, size_t error_size) {
  if (!project_path) {
    CopyMessage("no project path given", error, error_size);
    return nullptr;
  }
  kestrel_source* s = new (std::nothrow) kestrel_source;
  if (!s) {
    CopyMessage("out of memory", error, error_size);
    return nullptr;
  }
  try {
    if (s->source.Open(project_path) != kestrel::kServeOk) {
      // The message lives inside the source, so it is copied out before the handle is deleted.
      CopyMessage(s->source.error(), error, error_size);
      delete s;
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    CopyMessage("out of memory", error, error_size);
    delete s;
    return nullptr;
  }
  FillInfo(s);
  // Leaves an empty string on success, so the caller's buffer holds no stale text.
  CopyMessage("", error, error_size);
  return s;
}

int kestrel_set_format(kestrel_source* source, int32_t pixel_format) {
  if (!source) return KESTREL_ERROR_ARGUMENT;
  // The program's own forms are not part of the interface: they count as unknown.
  const bool offered = pixel_format >= KESTREL_PIXEL_YUV422P && pixel_format <= KESTREL_PIXEL_RGB24;
  // 0 is no ServeFormat, so a request for 101, say, reaches SetFormat as 0 and not as kYuy2Packed.
  const int rc = source->source.SetFormat(static_cast<kestrel::ServeFormat>(offered ? pixel_format : 0));
  // Refreshed on failure too, so the copy matches whatever state SetFormat left.
  FillInfo(source);
  return rc;
}

// The pointer stays the same across kestrel_set_format, but the values behind it change; it ends
// with kestrel_close.
const kestrel_info* kestrel_get_info(const kestrel_source* source) { return source ? &source->info : nullptr; }

int kestrel_get_frame(kestrel_source* source, int64_t n, uint8_t* const planes[], const ptrdiff_t strides[]) {
  if (!source) return KESTREL_ERROR_ARGUMENT;
  // A C caller cannot catch exceptions, so running out of memory becomes a return code here.
  try {
    return source->source.GetFrame(n, planes, strides);
  } catch (const std::bad_alloc&) {
    return KESTREL_ERROR_MEMORY;
  }
}

const char* kestrel_last_error(const kestrel_source* source) {
  // The text belongs to the source: it must be copied if it is needed after a later call or after
  // kestrel_close.
  return source ? source->source.error().c_str() : "no source";
}

void kestrel_close(kestrel_source* source) { delete source; }

}  // extern "C"
