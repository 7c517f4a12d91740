// The hand-over of the window's changes to the interface thread: other
// threads never wait for it, the interface thread applies everything in the
// order it was told, and nothing is applied once the window is gone.

#include "app/interface_tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/run_events.h"
#include "common/test_program.h"
#include "common/ui_headless.h"

namespace kestrel {
namespace {

// A worker hands over many changes while the interface thread is blocked
// joining it (as the window waits for a run): none runs on the worker or
// before the interface thread takes them, all run there in order.
TEST(InterfaceTasks, WorkerNeverWaitsAndTheInterfaceThreadRunsAllInOrder) {
  constexpr int kTasks = 20000;
  HeadlessUi ui;
  InterfaceTasks tasks(ui);
  const std::thread::id interface = std::this_thread::get_id();
  std::vector<int> ran;
  int elsewhere = 0;
  std::thread worker([&] {
    for (int i = 0; i < kTasks; ++i)
      tasks.Run([&, i] {
        if (std::this_thread::get_id() != interface) ++elsewhere;
        ran.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(ran.empty());
  // One wake-up a task; the first drains the queue, the others find it empty.
  EXPECT_EQ(ui.ProcessPendingEvents(), kTasks);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(ran[i], i);
  EXPECT_EQ(elsewhere, 0);
}

// On the interface thread a change is made at once, after what waits; a
// Drain takes what waits without the toolkit's wake-up.
TEST(InterfaceTasks, TheInterfaceThreadTakesWhatWaitsFirst) {
  HeadlessUi ui;
  InterfaceTasks tasks(ui);
  std::string order;
  std::thread worker([&] {
    tasks.Run([&] { order += "a"; });
    tasks.Run([&] { order += "b"; });
  });
  worker.join();
  tasks.Run([&] { order += "c"; });
  EXPECT_EQ(order, "abc");
  std::thread later([&] { tasks.Run([&] { order += "d"; }); });
  later.join();
  tasks.Drain();
  EXPECT_EQ(order, "abcd");
  ui.ProcessPendingEvents();  // the wake-ups find nothing more
  EXPECT_EQ(order, "abcd");
}

// Closed, or gone with wake-ups still queued in the toolkit: nothing runs,
// and the wake-ups are harmless.
TEST(InterfaceTasks, NothingRunsOnceTheWindowIsGone) {
  HeadlessUi ui;
  int ran = 0;
  {
    InterfaceTasks tasks(ui);
    std::thread worker([&] { tasks.Run([&] { ++ran; }); });
    worker.join();
    tasks.Close();
    std::thread after([&] { tasks.Run([&] { ++ran; }); });
    after.join();
    tasks.Run([&] { ++ran; });
  }
  {
    auto tasks = std::make_unique<InterfaceTasks>(ui);
    std::thread worker([&] { tasks->Run([&] { ++ran; }); });
    worker.join();
    tasks.reset();
  }
  ui.ProcessPendingEvents();
  EXPECT_EQ(ran, 0);
}

// Frames a run hands over wait for the interface thread up to a limit of
// bytes; beyond it the oldest are dropped, and the window still ends on the
// run's last frame.
TEST(InterfaceTasks, FramesBeyondTheLimitDropTheOldestAndTheLastIsShown) {
  testing::TestProgram t;
  UiWindowHandler window;
  UiMainWindowDesc desc;
  desc.width = 1100;
  desc.height = 1100;
  ASSERT_TRUE(t.ui.CreateMainWindow(desc, &window));
  constexpr int kSide = 1024;
  constexpr size_t kBytes = size_t{kSide} * kSide * 3;
  const int fits = static_cast<int>(WindowEvents::kWaitingFrameBytes / kBytes);
  struct Case {
    int frames;
    int drawn;
  };
  for (const Case c : {Case{3, 3}, Case{fits + 9, fits}}) {
    SCOPED_TRACE(c.frames);
    const int before = t.ui.FramesDrawn();
    std::thread run([&] {
      std::vector<uint8_t> frame(kBytes);
      for (int n = 0; n < c.frames; ++n) {
        std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(n));
        t.follow_runs.events().FrameToShow(frame.data(), kSide, kSide, OutputColourSpace::kRgb24);
      }
    });
    run.join();
    EXPECT_EQ(t.ui.FramesDrawn(), before);
    t.ui.ProcessPendingEvents();
    EXPECT_EQ(t.ui.FramesDrawn() - before, c.drawn);
    const uint8_t last = static_cast<uint8_t>(c.frames - 1);
    EXPECT_EQ(t.ui.ClientPixel(5, 5), UiRgb(last, last, last));
  }
}

}  // namespace
}  // namespace kestrel
