#pragma once

// Save AVI on several threads. An indexing pass first (a project
// run, which reads the range without decoding slices and extracts the audio
// as the single-thread run does), then the frames of that project decoded
// GOP by GOP on the workers of the frame server and written in order: the
// same bytes as one thread writes.

#include <cstdint>
#include <functional>
#include <string>

namespace kestrel {

struct Program;

// The project file of the indexing pass, in a folder of its own that goes
// with it.
class IndexFile {
 public:
  IndexFile() = default;
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Readies `p` for the indexing run of its range: the project file here,
  // the audio files named after `audio_base` as the run would name them. The
  // automatic sizing of a new input is done now, as the first picture of a
  // Save AVI run would do it. False with the reason.
  bool Prepare(Program& p, const std::string& audio_base, std::string* error);
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// The number of workers when none is asked for: one a processor the
// process may use.
int DefaultThreadCount();

// How far the decoding got, for the progress shown; asked between frames
// whether to stop.
using FrameProgress = std::function<void(int64_t done, int64_t total)>;
using StopAsked = std::function<bool()>;

// Writes the frames of the indexed project through the program's AVI output
// (p.out.avi, set up as for the run: base, choice or chooser) on `threads`
// workers, with the program's Store_Flag, iDCT and resize settings. Stops
// between frames when `stop` says so; the files are closed as a stopped run
// closes them. False when the output failed (the reason in p.out.avi.error)
// or the decoding failed (in *error).
bool ServeAviFrames(Program& p, const std::string& project, int threads, const StopAsked& stop,
                    const FrameProgress& progress, std::string* error);

// The window's Save AVI on `threads` workers: readies the range run that
// `p` starts next (p.out.avi set up as for one thread) to index the range
// and then, on the run thread, to write the frames, with the statistics,
// Pause and Stop working as in a one-thread run. False with the reason.
bool ArrangeThreadedAvi(Program& p, int threads, std::string* error);

}  // namespace kestrel
