#pragma once

// AVI files and video compressors, over libavformat and libavcodec. The
// program hands in its output frames as they are (bottom-up BGR24 rows or
// top-down YUY2, rows packed at width * 3 or width * 2 bytes); this layer
// converts them to what a compressor takes, compresses and writes them.
// Nothing of FFmpeg shows through this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

enum class AvFrameLayout : int32_t {
  kBgr24BottomUp = 1,  // `Store_Flag` 1
  kYuy2 = 2,           // `Store_Flag` 2
};

// What the compressor choice sets: the compressor, its key-frame rate, data
// rate and quality, and its own options (the compressor state block).
struct AvCompressorChoice {
  std::string codec = "uncompressed";
  int32_t key_frame_rate = 0;                                // a key frame every n frames; 0: the compressor's default
  int32_t data_rate = 0;                                     // kilobytes per second; 0: none asked for
  int32_t quality = -1;                                      // 0..10000; -1: the compressor's default
  std::vector<std::pair<std::string, std::string>> options;  // libavcodec options, and "pix_fmt"
};

struct AvCompressorInfo {
  std::string name;     // what AvCompressorChoice::codec takes
  std::string encoder;  // the libavcodec encoder behind it; empty for uncompressed
  std::string description;
  bool available = false;  // this build's libavcodec has the encoder
};

// The compressors offered, in the order a choice list shows them.
std::vector<AvCompressorInfo> AvListCompressors();

// Whether `codec` names a compressor that can write AVI (one of the list, or
// any libavcodec video encoder whose format AVI can hold). False with the
// reason.
bool AvCompressorUsable(const std::string& codec, std::string* error);

// The frame rate of an AVI stream: rate / scale frames per second.
struct AvStreamRate {
  int32_t rate = 25000;
  int32_t scale = 1000;
};

// The shape of a frame's samples (width : height), as the frames' source
// gives it; 0:0 when it is not known (written as square samples then).
struct AvSampleAspect {
  int32_t num = 0;
  int32_t den = 0;
};

// The compressor of one run and the AVI file it currently writes. Files are
// written one after the other (numbered parts of one output); the compressor
// settings stay those of the choice for all of them.
class AvVideoWriter {
 public:
  // Opens the compressor for frames of this layout, size and sample aspect
  // (which the compressor and the file's video properties header carry).
  // Null with the reason when the compressor is unknown or refuses the
  // format or options.
  static std::unique_ptr<AvVideoWriter> Create(const AvCompressorChoice& choice, AvFrameLayout layout, int32_t width,
                                               int32_t height, AvStreamRate rate, AvSampleAspect aspect,
                                               std::string* error);
  ~AvVideoWriter();
  AvVideoWriter(const AvVideoWriter&) = delete;
  AvVideoWriter& operator=(const AvVideoWriter&) = delete;

  // Creates the file and its video stream. False with the reason; nothing
  // stays open then.
  bool OpenFile(const std::string& path, std::string* error);
  bool file_open() const;

  struct WriteResult {
    int64_t bytes = 0;       // frame data written to the file by this call
    int32_t key_frames = 0;  // of the samples written by this call
    int32_t samples = 0;     // samples written (0 while a compressor holds frames back)
  };
  // Compresses one frame and writes what the compressor gives out. The frame
  // is only read. False with the reason.
  bool WriteFrame(const uint8_t* frame, WriteResult* result, std::string* error);

  // Whether the compressor takes YUY2 frames as planes made without the
  // scaler (4:2:2, or 4:2:0 from the mean of row pairs; in full-range levels
  // for the JPEG formats), so that a caller can make them on its own
  // threads and hand them in with WritePlanes.
  bool TakesPlanes(bool* chroma_420, bool* full_range) const;
  // One frame as those planes, exactly as they would be made of its YUY2
  // frame. False with the reason.
  bool WritePlanes(const uint8_t* const planes[3], const ptrdiff_t strides[3], WriteResult* result, std::string* error);

  // Writes the frames the compressor still holds, the index and the
  // headers, and closes the file. False with the reason (the file is closed
  // all the same). Does nothing without an open file.
  bool CloseFile(WriteResult* result, std::string* error);

  // The four-character code the stream header names (e.g. "HFYU"; four
  // zero bytes for uncompressed RGB).
  uint32_t fourcc() const;

 private:
  struct Impl;
  explicit AvVideoWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
