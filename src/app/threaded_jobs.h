#pragma once

// Save AVI on several threads. An indexing pass first (a project run into
// memory, which reads the range without decoding slices and extracts the
// audio as the single-thread run does), then the frames of that index decoded
// GOP by GOP on the workers of the frame server and written in order: the
// same bytes as one thread writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrel {

struct Program;
struct ProjectIndex;

// The index of the indexing pass, kept in memory: the project run fills it
// as it would write the project file, and writes no file.
class IndexingRun {
 public:
  // Readies `p` for the indexing run of its range: the index here, the
  // audio files named after `audio_base` as the run would name them. The
  // automatic sizing of a new input is done now, as the first picture of a
  // Save AVI run would do it.
  void Prepare(Program& p, const std::string& audio_base);
  // The index as the run left it; null when the reader would refuse it
  // (with the reason in *error).
  std::shared_ptr<const ProjectIndex> Take(const Program& p, std::string* error) const;

 private:
  std::shared_ptr<ProjectIndex> index_;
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
// `burn`: a sub-picture stream drawn onto the frames, -1 for none.
bool ServeAviFrames(Program& p, std::shared_ptr<const ProjectIndex> index, int threads, const StopAsked& stop,
                    const FrameProgress& progress, std::string* error, int burn = -1);

// The window's Save AVI on `threads` workers: readies the range run that
// `p` starts next (p.out.avi set up as for one thread) to index the range
// and then, on the run thread, to write the frames, with the statistics,
// Pause and Stop working as in a one-thread run.
void ArrangeThreadedAvi(Program& p, int threads);

}  // namespace kestrel
