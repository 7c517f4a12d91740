#pragma once

#include <cstdint>

namespace kestrel {

struct Program;

// Ends the run with a finish code: frame output is called with no planes and
// runs the finish routine. Run thread only; does not return.
[[noreturn]] void EndRun(Program& p, int32_t code);

// Completes the run's outputs, restores the interface and ends the run thread
// (by unwinding to its top frame). Does not return.
[[noreturn]] void FinishRun(Program& p);

// Reads the next picture's headers (run thread): at an I-picture records its
// position, moves the trackbar and ends the run at the end of the range; at
// the end of the input ends the run.
void FindNextPicture(Program& p);

// Creates the run thread for `mode`, after the previous one has ended. The
// caller has set the output flags. Returns false when a run is still alive
// and `wait` is false.
bool StartRun(Program& p, int32_t mode, bool wait = true);

// Runs the run body on the calling thread until it ends (for tests and
// fuzzing; the interface is not waited for).
void RunOnThisThread(Program& p, int32_t mode);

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

// After every change of the file list.
void ResetForNewFileList(Program& p);
// The SelectedRange becomes the whole input and the RunRange follows it.
void SelectWholeInput(Program& p);
// Fills the RunRange and the trackbar selection from the SelectedRange.
void SetRunRangeFromSelection(Program& p);

// Navigation: the step range (modes 1 and -1, on the run thread) and the
// seek range for a trackbar position (0..500).
void StepRange(Program& p, int32_t mode);
void SetSeekRange(Program& p, int position);

// Releases the resampler's buffers before runs (frame output's resize state).
void ReleaseResizer(Program& p);

// Interface locking around range runs.
void LockForRangeRun(Program& p);

}  // namespace kestrel
