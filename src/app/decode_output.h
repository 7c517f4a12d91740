#pragma once

// Raw picture output of `kestrel decode`: every decoded picture in display
// order as planar Y, Cb, Cr at the coded size, optionally as YUV4MPEG2.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/serve_project.h"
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
  // A picture the frame output shows `times` times (0 to 2 under Forced FILM).
  void Write(const Program& p, const uint8_t* const planes[3], const PictureRecord& record, int times);

  // Only the pictures of output frames first .. first + count - 1 (count -1:
  // all from first on) are written, the rest are passed over. The frames are
  // those frame output pairs (after pulldown and Forced FILM); a picture
  // belongs to the frame its first field is shown in, one never shown to the
  // next frame.
  void SetWindow(int64_t first, int64_t count) {
    window_first_ = first;
    window_count_ = count;
  }

  int64_t frames() const { return frames_; }
  bool failed() const { return !file_.ok(); }
  // Standard output was a pipe that its reader closed.
  bool closed_pipe() const { return file_.error_code() == EPIPE; }

 private:
  void WriteHeader(const Program& p, const PictureRecord& first);

  OutputFile file_;
  bool y4m_ = false;
  bool header_done_ = false;
  int64_t frames_ = 0;
  std::optional<FieldPairing> pairing_;
  int64_t pictures_ = 0, shown_ = 0;
  int64_t window_first_ = 0, window_count_ = -1;
};

// "F30000:1001"-style rate and "A8:9"-style sample aspect of the sequence.
std::string Y4mRate(const SequenceInfo& s);
std::string Y4mSampleAspect(const SequenceInfo& s);

}  // namespace kestrel
