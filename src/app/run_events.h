#pragma once

// The window's side of a run: what the run tells, the window applies. Its
// menus, controls, caption and picture follow the runs, the trackbar the
// I-pictures, the statistics window the run's progress. What a call tells is
// taken from the program on the thread that calls (the run's), and the
// window is changed on the interface thread (InterfaceTasks): the run never
// waits for the window.

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/interface_tasks.h"
#include "app/preview_clock.h"
#include "app/subtitle_burn.h"
#include "app/ui_services.h"
#include "input/disc.h"
#include "run/run_observer.h"

namespace kestrel {

struct Program;

class WindowEvents : public RunObserver {
 public:
  // Made on the interface thread.
  WindowEvents(Program& p, UiServices& ui) : p_(p), ui_(ui), tasks_(ui) {}
  void FileListReset(bool has_files) override;
  void RangeRunStarting() override;
  void StreamOpened(int coded_width, int coded_height) override;
  void IPictureFound(const StreamLocation& position, int place) override;
  void Progress(int64_t absolute) override;
  void FirstPicture(int width, int height) override;
  void FrameToShow(const uint8_t* frame, int width, int height, OutputColourSpace space) override;
  void PictureDecoded(const PictureRecord& record, int frame_number) override;
  void Info(const char* text) override;
  void CellIds(uint16_t vob_id, uint16_t cell_id) override;
  void FramesWritten(int percent, int64_t frames) override;
  void SoundDecoded(const int16_t* pairs, size_t frames) override;
  void PrescaleDecided(bool decided) override;
  void RunFinished(int32_t mode, bool interrupted) override;

  // Applies what the runs told so far (interface thread): after waiting for
  // a run, the window shows all of it.
  void Drain() { tasks_.Drain(); }
  // The window is gone: what is still to be applied is dropped.
  void Close() { tasks_.Close(); }
  // Other threads of the window's own (Process WAV) hand their changes on here.
  InterfaceTasks& tasks() { return tasks_; }

  // Whether the display has its YUY2 overlay (made when the first input
  // opens, again by the next input after a failure; interface thread).
  bool overlay() const { return overlay_; }
  // The overlay where the window now stands, over the picture of the last
  // first picture (interface thread).
  void PlaceOverlayAgain();
  // The next range run that shows its frames shows them at the stream's
  // own rate (late ones dropped), with its sound when `sound` (interface
  // thread, before the run starts).
  void PreviewAtStreamRate(bool on, bool sound);
  // The run was paused or goes on: the clock, the sound, the Pause mark and
  // the caption follow (interface thread).
  void Paused(bool paused);
  const PreviewClock& clock() const { return clock_; }
  // Frames given to the window and not yet drawn are kept up to this many
  // bytes; beyond it the oldest waiting is dropped (the window shows the
  // latest).
  static constexpr size_t kWaitingFrameBytes = size_t{64} << 20;
  // The sub-picture stream drawn over the frames shown from the next first
  // picture on, -1 for none (interface thread, between runs). The frames
  // handed to the saved outputs stay as they are.
  void ShowSubPictures(int stream);
  int sub_pictures() const { return sub_stream_.load(); }
  // A disc title's sub-picture streams: their languages in the Subtitles
  // menu until the file list changes (interface thread).
  void NameSubPictureStreams(const std::vector<DiscSubtitle>& streams);
  // A disc title's audio streams: each Track Number item names the
  // languages and formats of the streams it takes (the track's AC-3, DTS,
  // linear PCM and MPEG streams) until the file list changes (interface
  // thread).
  void NameAudioTracks(const std::vector<DiscAudio>& streams);

 private:
  struct Frame {
    uint64_t number = 0;
    int width = 0, height = 0;
    OutputColourSpace space = OutputColourSpace::kRgb24;
    std::vector<uint8_t> bytes;
  };
  // The frames waiting for the interface thread, and spare buffers.
  struct FrameQueue {
    std::mutex mutex;
    std::deque<Frame> waiting;
    size_t waiting_bytes = 0;
    std::vector<std::vector<uint8_t>> spare;
    uint64_t next = 0;
  };
  // Interface thread: the frame numbered `number`, unless it was dropped.
  void DrawWaitingFrame(uint64_t number);
  void DrawFrame(const Frame& f);
  // The chosen stream timed to the run's frames, from its first I-picture.
  void PrepareSubPictures();

  Program& p_;
  UiServices& ui_;
  InterfaceTasks tasks_;
  // The run's thread (or the interface thread's redraw, when no run lives).
  PreviewClock clock_;
  std::atomic<bool> real_time_{false};
  std::atomic<bool> sound_{false};
  bool sound_started_ = false;
  std::atomic<int> sub_stream_{-1};
  bool streams_listed_ = false;  // for the current file list
  SubtitleBurner burner_;
  bool burning_ = false;
  bool tell_damage_ = false;  // the count of damaged units is still to be shown
  FrameQueue frames_;
  // Interface thread.
  bool overlay_ = false;
  struct {
    OutputColourSpace space = OutputColourSpace::kRgb24;
    int width = 0, height = 0;
  } shown_;                     // the frames of the last first picture
  bool streams_named_ = false;  // the Subtitles menu shows languages
  bool tracks_named_ = false;   // the Track Number menu shows them
  std::string caption_;
  bool paused_ = false;
};

// Follows the runs of `p` for as long as it lives: the window on `ui`
// applies what they tell.
class FollowRuns {
 public:
  FollowRuns(Program& p, UiServices& ui);
  ~FollowRuns();
  FollowRuns(const FollowRuns&) = delete;
  FollowRuns& operator=(const FollowRuns&) = delete;
  bool overlay() const { return events_.overlay(); }
  WindowEvents& events() { return events_; }
  // Waits for the run thread, then applies all it told (interface thread).
  void AwaitRun();

 private:
  Program& p_;
  WindowEvents events_;
};

// The main window's caption for the first picture of a run.
std::string FrameTitle(const Program& p);

// The main window around a picture of `width` x `height`, the control row
// below it.
void FitWindowToPicture(UiServices& ui, int width, int height);
// The overlay over a YUY2 picture of `width` x `height` where the client
// area stands on the screen, clipped to the screen; nothing for RGB.
void PlaceOverlay(UiServices& ui, OutputColourSpace space, int width, int height);
// A bottom-up BGR frame of the current output size (none: nothing).
void ShowFrameRgb(const Program& p, UiServices& ui, const uint8_t* frame);

}  // namespace kestrel
