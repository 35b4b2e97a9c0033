// The background runtime: detached tasks on worker threads, and a pool for blocking work
// (sleeps, socket accepts, file and network waits) that never holds up the main thread.
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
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

  // Runs `task` on the blocking pool after `delay`.
  void spawn_after(std::chrono::milliseconds delay, Task task);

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
  Pool workers_;
  Pool blocking_;
};

}  // namespace parvell
