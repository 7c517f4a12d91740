#include "app/interface_tasks.h"

#include <utility>

namespace kestrel {

InterfaceTasks::InterfaceTasks(UiServices& ui)
    : ui_(ui), owner_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {}

InterfaceTasks::~InterfaceTasks() { Close(); }

void InterfaceTasks::Run(std::function<void()> task) {
  if (OnInterfaceThread()) {
    DrainQueue(*queue_);
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->closed) return;
    }
    task();
    return;
  }
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return;
    queue_->tasks.push_back(std::move(task));
  }
  // The wake-up holds the queue, not this object: it may come after the
  // window has gone, and then finds the queue closed.
  ui_.PostTask([weak = std::weak_ptr<Queue>(queue_)] {
    if (const std::shared_ptr<Queue> q = weak.lock()) DrainQueue(*q);
  });
}

void InterfaceTasks::Drain() { DrainQueue(*queue_); }

void InterfaceTasks::Close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue_->mutex);
  queue_->closed = true;
  dropped.swap(queue_->tasks);
}

// One task at a time, without the lock: a task may open a modal dialog whose
// loop drains the queue further, in order.
void InterfaceTasks::DrainQueue(Queue& q) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(q.mutex);
      if (q.tasks.empty() || q.closed) return;
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
}

}  // namespace kestrel
