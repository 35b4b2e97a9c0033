// The background runtime: detached tasks on worker threads, and a pool for blocking work
// (sleeps, socket accepts, file and network waits) that never holds up the main thread.
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace parvell {

class Runtime {
 public:
  using Task = std::function<void()>;

  // The process-wide runtime, created on first use. Its threads are never joined: tasks are
  // detached and end with the process.
  static Runtime& global();

  // Runs a short task on a worker thread. Nothing waits for it.
  void spawn(Task task);

  // Runs a task that may block for long (a sleep, an accept loop, a download) on the pool for
  // blocking work, which grows a thread whenever none is idle.
  void spawn_blocking(Task task);

  // A task waiting for its time, until it has been handed to the pool or cancelled.
  using TimerId = std::uint64_t;

  // Runs `task` on the blocking pool after `delay`. Nothing holds a thread while it waits: one
  // timer thread keeps every delayed task and hands each to the pool when its time has come.
  TimerId spawn_after(std::chrono::milliseconds delay, Task task);

  // Takes a delayed task back before it runs. Answers whether it did: false when the task has
  // already been handed to the pool (it runs, or has run) or was cancelled before.
  bool cancel(TimerId id);

 private:
  class Pool {
   public:
    Pool(unsigned fixed_threads, bool grows);
    void push(Task task);

   private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    unsigned idle_ = 0;
    bool grows_;
  };

  Runtime();
  void run_timers();

  Pool workers_;
  Pool blocking_;

  using Deadline = std::chrono::steady_clock::time_point;
  std::mutex timers_mutex_;
  std::condition_variable timers_changed_;
  std::map<std::pair<Deadline, TimerId>, Task> timers_;
  TimerId next_timer_ = 1;
  bool timer_thread_started_ = false;
};

}  // namespace parvell
