#include "shell/dispatcher.h"

#include <condition_variable>

namespace parvell::shell {

void Dispatcher::attach(platform::MainLoop& loop) {
  std::lock_guard lock(mutex_);
  loop_ = &loop;
  for (auto& fn : early_queue_) loop_->dispatch(std::move(fn));
  early_queue_.clear();
}

void Dispatcher::dispatch(std::function<void()> fn) {
  platform::MainLoop* loop = nullptr;
  {
    // Work queued while the build is still going (a hand-over that arrives before the desktop
    // is open) waits until the platform exists, then runs first, in order.
    std::lock_guard lock(mutex_);
    if (loop_ == nullptr) {
      early_queue_.push_back(std::move(fn));
      return;
    }
    loop = loop_;
  }
  loop->dispatch(std::move(fn));
}

void Dispatcher::run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  dispatch([&] {
    fn();
    std::lock_guard lock(mutex);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock lock(mutex);
  done_cv.wait(lock, [&] { return done; });
}

}  // namespace parvell::shell
