#pragma once

// Raw picture output of `kestrel decode`: every decoded picture in display
// order as planar Y, Cb, Cr at the coded size, optionally as YUV4MPEG2.

#include <cstdint>
#include <string>

#include "platform/output_file.h"
#include "video/headers.h"

namespace kestrel {

struct Program;

class DecodedFrameWriter {
 public:
  // path "-" is standard output; a name ending in ".y4m" gets YUV4MPEG2.
  // The file appears under its name at Close.
  bool Open(const std::string& path, std::string* error);
  // Completes the file; false with the reason when a write failed (nothing
  // appears under the name then).
  bool Close(std::string* error);
  // Drops the file: nothing appears under its name.
  void Discard() { file_.Discard(); }

  // Installs itself as the program's frame sink.
  void Attach(Program& p);
  void Write(const Program& p, const uint8_t* const planes[3], const PictureRecord& record);

  // Only pictures first .. first + count - 1 of those handed in are written
  // (count -1: all from first on), the rest are passed over.
  void SetWindow(int64_t first, int64_t count) {
    window_first_ = first;
    window_count_ = count;
  }

  int64_t frames() const { return frames_; }
  bool failed() const { return !file_.ok(); }

 private:
  void WriteHeader(const Program& p, const PictureRecord& first);

  OutputFile file_;
  bool y4m_ = false;
  bool header_done_ = false;
  int64_t frames_ = 0;
  int64_t handed_ = 0;
  int64_t window_first_ = 0, window_count_ = -1;
};

// "F30000:1001"-style rate and "A8:9"-style sample aspect of the sequence.
std::string Y4mRate(const SequenceInfo& s);
std::string Y4mSampleAspect(const SequenceInfo& s);

}  // namespace kestrel
