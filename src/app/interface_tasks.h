#pragma once

// Work handed to the interface thread: the window's state is touched there
// alone. Other threads (a run, Process WAV) post what they have to tell and
// go on at once; the interface thread runs the tasks in the order they were
// posted, when the toolkit wakes it or whenever it asks (Drain), so that
// after waiting for a run it sees everything that run told.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/ui_services.h"

namespace kestrel {

class InterfaceTasks {
 public:
  // The calling thread is the interface thread.
  explicit InterfaceTasks(UiServices& ui);
  // Tasks still waiting are dropped; wake-ups already posted find nothing.
  ~InterfaceTasks();
  InterfaceTasks(const InterfaceTasks&) = delete;
  InterfaceTasks& operator=(const InterfaceTasks&) = delete;

  // On the interface thread: what waits runs first, then `task`. On any
  // other thread: queued behind what waits, and the toolkit is asked to
  // wake the interface thread; never waits for it.
  void Run(std::function<void()> task);
  // Runs every task posted so far (interface thread).
  void Drain();
  // From now on tasks are dropped (the window is gone).
  void Close();
  bool OnInterfaceThread() const { return std::this_thread::get_id() == owner_; }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
  };
  static void DrainQueue(Queue& q);

  UiServices& ui_;
  std::thread::id owner_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace kestrel
