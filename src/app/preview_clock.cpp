/*
 * Tells the caller whether to show a frame and when, leaving the wait to it. Start sets the period
 * and clears the counts, the first paced Next fixes the time origin, and Resume shifts it. One
 * mutex guards all the state across threads.
 */
#include "app/preview_clock.h"

#include <algorithm>

namespace kestrel {

namespace {
constexpr auto kStall = std::chrono::seconds(1);
}  // namespace

void PreviewClock::Start(double frames_per_second) {
  std::lock_guard lock(m_);
  active_ = frames_per_second > 0;
  period_ = active_
                ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frames_per_second))
                : Clock::duration{};
  started_ = paused_ = false;
  frame_ = shown_ = dropped_ = 0;
}

void PreviewClock::Stop() {
  std::lock_guard lock(m_);
  active_ = false;
}

bool PreviewClock::active() const {
  std::lock_guard lock(m_);
  return active_;
}

PreviewClock::Decision PreviewClock::Next(Clock::time_point now) {
  std::lock_guard lock(m_);
  if (!active_) return {true, now};
  if (!started_) {
    started_ = true;
    start_ = first_ = now;
    frame_ = 0;
  }
  Clock::time_point due = start_ + frame_ * period_;
  if (now - due > kStall) {
    // A stall (the input, the machine): this frame starts the count again.
    start_ = now - frame_ * period_;
    // Without this the old due time would get this frame dropped below.
    due = now;
  }
  ++frame_;
  // At 25 frames a second, frame 10 is due at 400 ms and still shown at 440 ms, but no later.
  if (now > due + period_) {
    ++dropped_;
    return {false, now};
  }
  ++shown_;
  return {true, std::max(due, now)};
}

void PreviewClock::Pause(Clock::time_point now) {
  std::lock_guard lock(m_);
  // A repeated Pause keeps the first time, so Resume counts the whole pause.
  if (paused_) return;
  paused_ = true;
  paused_at_ = now;
}

void PreviewClock::Resume(Clock::time_point now) {
  std::lock_guard lock(m_);
  if (!paused_) return;
  paused_ = false;
  // Before the first frame there is no origin to move.
  if (started_) start_ += now - paused_at_;
}

int64_t PreviewClock::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

int64_t PreviewClock::dropped() const {
  std::lock_guard lock(m_);
  return dropped_;
}

bool PreviewClock::started(Clock::time_point* first) const {
  std::lock_guard lock(m_);
  if (started_ && first) *first = first_;
  return started_;
}

}  // namespace kestrel
