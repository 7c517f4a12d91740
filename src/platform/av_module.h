#pragma once

// The compressors live in a module of their own (kestrel-av.so), loaded the
// first time they are needed: FFmpeg's libraries and the hundred libraries
// they pull in then cost nothing to the runs that write no AVI.

#include "platform/av_video.h"

namespace kestrel {

using AvWriteResult = AvVideoWriter::WriteResult;

inline constexpr int kAvModuleVersion = 3;

struct AvModuleApi {
  int version;
  std::vector<AvCompressorInfo> (*list_compressors)();
  bool (*compressor_usable)(const std::string& codec, std::string* error);
  void* (*create)(const AvCompressorChoice& choice, AvFrameLayout layout, int32_t width, int32_t height,
                  AvStreamRate rate, AvSampleAspect aspect, std::string* error);
  void (*destroy)(void* writer);
  bool (*open_file)(void* writer, const std::string& path, std::string* error);
  bool (*file_open)(const void* writer);
  bool (*write_frame)(void* writer, const uint8_t* frame, AvWriteResult* result, std::string* error);
  bool (*close_file)(void* writer, AvWriteResult* result, std::string* error);
  uint32_t (*fourcc)(const void* writer);
  bool (*takes_planes)(const void* writer, bool* chroma_420, bool* full_range);
  bool (*write_planes)(void* writer, const uint8_t* const planes[3], const ptrdiff_t strides[3], AvWriteResult* result,
                       std::string* error);
};

// Loads a module that sits beside the executable (or in the build folder)
// and returns its entry symbol; null with the reason when it cannot.
void* LoadKestrelModule(const char* file, const char* symbol, std::string* error);

}  // namespace kestrel
