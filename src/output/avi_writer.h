#pragma once

// Save AVI: the output frames of a range run go through the chosen
// compressor into numbered files "<base>.NN.avi". A file is closed when its
// frame data reaches the split size; the next frame opens the next number
// with the same compressor settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output/frame_output.h"
#include "platform/av_video.h"

namespace kestrel {

inline constexpr int64_t kAviSplitBytes = 2073600000;

// The compressor choice dialog: gets the run's frame format and size and
// fills the choice; false when the user cancels.
using AviCompressorChooser =
    std::function<bool(AvFrameLayout layout, int32_t width, int32_t height, AvCompressorChoice& choice)>;

// A frame sink; a failed call leaves the reason in `error` (or `cancelled`
// set) and the caller ends the run.
class AviOutput : public FrameSink {
 public:
  int32_t new_file_pending = 0;
  int32_t next_file_number = 1;  // the file being written is one less
  int64_t bytes_written = 0;     // frame data in the current file
  int32_t frame_index = 0;       // position of the next frame in the current file
  int32_t key_frame_count = 0;   // key frames written in the YUY2 path
  int64_t split_bytes = kAviSplitBytes;
  std::string base;  // output path without ".avi"

  // The choice as it stands before the dialog and as the dialog left it.
  AvCompressorChoice choice;
  // Null: no dialog, `choice` is taken as it is.
  AviCompressorChooser choose;

  std::unique_ptr<AvVideoWriter> writer;  // the compressor of the run and its open file
  AvFrameLayout layout = AvFrameLayout::kBgr24BottomUp;
  bool cancelled = false;  // the last run's choice was cancelled
  std::string error;       // why the last run's AVI output failed; empty when it did not

  AviOutput();
  ~AviOutput() override;

  // The first picture of a run: the frames' format and the stream rate; the
  // next output opens file 1.
  void Start(OutputColourSpace colour_space, int32_t width, int32_t height, AvStreamRate rate,
             AvSampleAspect sample_aspect);
  // Opens the next file when one is pending. Frame number 0 (or no
  // compressor yet) first makes the compressor choice.
  bool BeginOutput(int frame_number) override;
  // One emitted frame (width x height, in the run's colour space).
  bool Frame(const uint8_t* frame) override;
  // The same frame as the planes the compressor takes (AvVideoWriter::TakesPlanes).
  bool FramePlanes(const uint8_t* const planes[3], const ptrdiff_t strides[3]);
  // After a picture: closes the file when it has reached the split size
  // (releasing the compressor too when the run is ending).
  bool SplitIfFull(bool run_ending);
  // Closes the current file; while the run is ending also releases the
  // compressor. False with `error` set when the file could not be completed.
  bool CloseFile(bool run_ending);
  // Closes whatever is open, releases the compressor and records `why`.
  void Fail(const std::string& why);

  // The frames' size since Start.
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  // One frame through `write`, counted into the file's figures.
  bool Write(const std::function<bool(AvVideoWriter::WriteResult*, std::string*)>& write);

  int32_t width_ = 0, height_ = 0;
  AvStreamRate rate_;
  AvSampleAspect sample_aspect_;
};

// "%s.%02d.avi".
std::string AviFileName(const std::string& base, int32_t number);
// The Save AVI dialog's name with a trailing ".avi" (any case) cut off.
std::string AviBaseName(const std::string& chosen);

// Stream rate: the integer part of the sequence's frame rate times 800 under
// Forced FILM, else times 1000 (in single precision), over 1000. A frame
// rate that gives no positive rate counts as 25 frames per second.
AvStreamRate AviStreamRate(float sequence_frame_rate, bool forced_film);

}  // namespace kestrel
