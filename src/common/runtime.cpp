/*
 * Runs detached tasks on two thread pools, each with its own queue, and passes delayed tasks to
 * the blocking pool from one timer thread. Tasks run with no runtime lock held, so they may spawn
 * or cancel others. Nothing catches an exception that leaves a task, so it would end the process.
 */
#include "common/runtime.h"

#include <algorithm>

namespace parvell {

Runtime& Runtime::global() {
  // Leaked on purpose: detached tasks may still run while static destructors do.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

// hardware_concurrency() may answer 0; the minimum keeps two workers even then.
Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency()), /*grows=*/false),
      blocking_(0, /*grows=*/true) {}

void Runtime::spawn(Task task) {
  workers_.push(std::move(task));
}

void Runtime::spawn_blocking(Task task) {
  blocking_.push(std::move(task));
}

Runtime::TimerId Runtime::spawn_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(timers_mutex_);
  const TimerId id = next_timer_++;
  // The id in the key keeps tasks with equal deadlines apart, and the map's order puts the
  // earliest deadline first.
  timers_.emplace(std::pair(std::chrono::steady_clock::now() + delay, id), std::move(task));
  if (!timer_thread_started_) {
    timer_thread_started_ = true;
    std::thread([this] { run_timers(); }).detach();
  }
  // The new task may be due before the one the timer thread is waiting for, so the thread must
  // look again.
  timers_changed_.notify_one();
  return id;
}

bool Runtime::cancel(TimerId id) {
  std::lock_guard lock(timers_mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void Runtime::run_timers() {
  std::unique_lock lock(timers_mutex_);
  for (;;) {
    if (timers_.empty()) {
      timers_changed_.wait(lock);
      continue;
    }
    const auto first = timers_.begin();
    // A copy: the wait lets go of the lock, and a cancel may remove the entry meanwhile.
    const Deadline deadline = first->first.first;
    if (std::chrono::steady_clock::now() < deadline) {
      timers_changed_.wait_until(lock, deadline);
      continue;
    }
    // Taken out under the lock, so a concurrent cancel() either removes the entry first or no
    // longer finds it and answers false.
    Task task = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    spawn_blocking(std::move(task));
    lock.lock();
  }
}

Runtime::Pool::Pool(unsigned fixed_threads, bool grows) : grows_(grows) {
  for (unsigned i = 0; i < fixed_threads; ++i) std::thread([this] { work(); }).detach();
}

void Runtime::Pool::push(Task task) {
  bool start_thread = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Compared with the queue length, not with zero: a woken thread still counts as idle until it
    // runs. With one idle thread, a second quick push sees two queued tasks and starts another
    // thread.
    if (grows_ && idle_ < queue_.size()) start_thread = true;
  }
  if (start_thread) std::thread([this] { work(); }).detach();
  wake_.notify_one();
}

void Runtime::Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !queue_.empty(); });
    --idle_;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Destroys the task's captures before the lock is taken again; a destructor that pushes to
    // this pool would otherwise deadlock.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace parvell
