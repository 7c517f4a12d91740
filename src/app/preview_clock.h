#pragma once

// The clock of a preview at the stream's own rate: frame n of a run is due
// n frame periods after the first one was shown. A frame that comes early
// waits for its time; one that comes more than a period after its time is
// not shown (decoding goes on), so a slow display never makes the preview
// fall behind. A pause moves the start by its length; a stall of more than
// a second starts the count again from the frame that ends it.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kestrel {

class PreviewClock {
 public:
  using Clock = std::chrono::steady_clock;
  struct Decision {
    bool show = true;      // false: too late, not shown
    Clock::time_point at;  // when to show it
  };

  // Paces the next run's frames at `frames_per_second`; 0 or less: frames
  // are shown as they come.
  void Start(double frames_per_second);
  void Stop();
  bool active() const;

  // For every frame to show, in order (the run's thread).
  Decision Next(Clock::time_point now);
  // The run was paused and goes on (either thread).
  void Pause(Clock::time_point now);
  void Resume(Clock::time_point now);

  // Frames shown and dropped since Start; when the first was shown.
  int64_t shown() const;
  int64_t dropped() const;
  bool started(Clock::time_point* first) const;

 private:
  mutable std::mutex m_;
  bool active_ = false;
  Clock::duration period_{};
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point first_;
  int64_t frame_ = 0;
  bool paused_ = false;
  Clock::time_point paused_at_;
  int64_t shown_ = 0, dropped_ = 0;
};

}  // namespace kestrel
