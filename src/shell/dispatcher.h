// The application's way to the main thread: work queued from any thread runs there in the order
// it was asked for, and work asked for before the desktop exists waits for it and then runs
// first.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace parvell::shell {

class Dispatcher {
 public:
  // The thread that makes it is the main thread.
  Dispatcher() : main_thread_(std::this_thread::get_id()) {}

  // The desktop's queue to the main thread; what was queued before goes to it now, in order.
  // Main thread, once.
  void attach(platform::MainLoop& loop);

  // ---- any thread ----
  // Queues work to the main thread; the order of requests is kept.
  void dispatch(std::function<void()> fn);
  // Runs work on the main thread and waits for it (at once when called on the main thread).
  void run_on_main(const std::function<void()>& fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  const std::thread::id main_thread_;
  std::mutex mutex_;
  platform::MainLoop* loop_ = nullptr;
  std::vector<std::function<void()>> early_queue_;
};

}  // namespace parvell::shell
