#pragma once

#include <cstdint>

#include "run/program.h"

namespace kestrel {

struct Program;

// The end of a run, as its top frame does it: the finish code, the AVI
// file closed (after a finish code or an error), then FinishRun.
void CompleteRun(Program& p, RunEnd end);

// Completes the run's outputs and tells the observer (RunFinished); the last step of
// every run, done by the run's top frame. `interrupted`: the run did not
// reach its end (stopped, or stopped by an error).
void FinishRun(Program& p, bool interrupted);

// Reads the next picture's headers (run thread): at an I-picture records its
// position and tells its place. Returns kEndOfRange at an I-picture at or
// beyond the end of the range, kEndOfInput at the end of the input, else
// kNone.
RunEnd FindNextPicture(Program& p);

// Creates the run thread for `mode`, after the previous one has ended. The
// caller has set the output flags. Returns false when a run is still alive
// and `wait` is false.
bool StartRun(Program& p, int32_t mode, bool wait = true);

// Runs the run body on the calling thread until it ends (for tests and
// fuzzing; the interface is not waited for).
void RunOnThisThread(Program& p, int32_t mode);

// For a caller that decodes pictures itself (no frame output): a range run's
// state, and the decoder opened on `sequence` (one a program of the same
// inputs found) or else on the input's first sequence header, its stream
// kind detected, as a first-picture run does but decoding no picture. False
// when the input has none.
bool OpenDecoderOnThisThread(Program& p, const SequenceInfo* sequence);

// Whether a run thread exists and has not ended (the zero-time-out wait).
bool RunAlive(const Program& p);
// Waits without limit until the run thread has ended.
void WaitForRun(Program& p);
// Waits up to `ms` milliseconds; true when no run is alive any more.
bool WaitForRunFor(Program& p, int ms);

// Stop, Pause and Exit as the commands do them.
void RequestStop(Program& p);
void TogglePause(Program& p);

// Called by the run thread between pictures: waits while paused.
void PausePoint(Program& p);

// After every change of the file list; the observer hears of it.
void ResetForNewFileList(Program& p);
// The SelectedRange becomes the whole input and the RunRange follows it.
void SelectWholeInput(Program& p);
// Fills the RunRange and the trackbar selection from the SelectedRange.
void SetRunRangeFromSelection(Program& p);
// The RunRange's end offset in the end file for a range marked to end before
// block `end` there: an I-picture from the block before it on ends the run.
// A range marked to the end of the input has no such I-picture: the input's
// end ends it, so a GOP that starts in its last blocks is kept.
int64_t RangeEndOffset(const InputFileList& fl, StreamLocation end);

// Navigation: the step range (modes 1 and -1, on the run thread) and the
// seek range for a place on the scale 0..kPositionScale.
// StepRange can meet the end of the run while it searches back.
RunEnd StepRange(Program& p, int32_t mode);
void SetSeekRange(Program& p, int position);

// Releases the resampler's buffers before runs (frame output's resize state).
void ReleaseResizer(Program& p);

// Before a range run (interface thread): the observer hears that one starts.
void LockForRangeRun(Program& p);

}  // namespace kestrel
