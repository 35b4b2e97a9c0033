// What a restart starts: the executable and arguments this process was started with (read at
// start-up, before anything may replace the executable), the descriptor it hands down, and
// whoever replaces the plain start of the next process (an installed update watches its start).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace parvell::shell {

// The descriptor at which a restarted process finds the descriptor handed down to it
// (Relauncher::hand_down): the single instance's listening socket.
inline constexpr int kInheritedListenerFd = 3;

class Relauncher {
 public:
  struct NextProcess {
    std::string executable;
    std::vector<std::string> arguments;
    int hand_down = -1;
  };
  using Start = std::function<void(const NextProcess&)>;

  // Reads the executable and the arguments of this process.
  Relauncher();

  // An argument that applies to this launch only: the next process is not given it. Main
  // thread, before the loop runs.
  void drop_argument(std::string_view argument);
  // The descriptor handed down to the next process. Main thread, during the build.
  void hand_down(int fd) { hand_down_ = fd; }
  // Replaces how the next process is started. Any thread.
  void replace_start(Start start);

  // Starts the next process, through the replacement when there is one; failures are logged.
  // Main thread, once the loop has ended.
  void start_next() const;

 private:
  std::string executable_;
  std::vector<std::string> arguments_;
  int hand_down_ = -1;
  mutable std::mutex mutex_;
  Start start_;
};

}  // namespace parvell::shell
