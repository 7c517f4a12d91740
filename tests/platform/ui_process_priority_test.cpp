#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/process_priority.h"

namespace kestrel {
namespace {

int NiceOf(pid_t tid) {
  errno = 0;
  int n = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? n : 1000;
}

// Runs in a child process so the test binary keeps its own priority. A thread
// started before the change, like a running worker, must follow it too.
void ChildChecksPriorities() {
  std::atomic<pid_t> worker_tid{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    worker_tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (worker_tid == 0) std::this_thread::yield();
  int status = 0;
  if (!ApplyProcessPriority(3)) status |= 1;
  if (NiceOf(static_cast<pid_t>(syscall(SYS_gettid))) != kNiceIdle) status |= 2;
  if (NiceOf(worker_tid) != kNiceIdle) status |= 4;
  if (ApplyProcessPriority(0) || ApplyProcessPriority(4)) status |= 8;  // not codes
  if (NiceOf(worker_tid) != kNiceIdle) status |= 16;
  // Going back up needs privileges; without them the call fails quietly and
  // leaves the priority as it was.
  bool raised = ApplyProcessPriority(1);
  int want = raised ? kNiceHigh : kNiceIdle;
  if (NiceOf(worker_tid) != want) status |= 32;
  stop = true;
  worker.join();
  std::_Exit(status);
}

TEST(ProcessPriorityTest, AppliesToEveryThreadOfTheProcess) {
  EXPECT_EXIT(ChildChecksPriorities(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrel
