// The desktop's event loop and its queue to the main thread.
//
// Thread rule: run and quit on the main thread; dispatch and is_main_thread on any.
#pragma once

#include <functional>

namespace parvell::platform {

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Queues a function to the main thread. Functions run in the order they were queued, from
  // whichever threads. Any thread.
  virtual void dispatch(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;

  // Runs the event loop until quit(); `ready` runs once when the loop has started.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
};

}  // namespace parvell::platform
