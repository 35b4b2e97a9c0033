#include "shell/relauncher.h"

#include <algorithm>

#include "logging/log.h"
#include "platform/process.h"
#include "platform/system.h"

namespace parvell::shell {
namespace {

// The running executable's path. Read at start-up: once an update has swapped the bundle, it
// names the old file, moved away or deleted.
std::string own_executable() {
  auto path = platform::executable_path();
  return path ? path->string() : std::string();
}

}  // namespace

Relauncher::Relauncher()
    : executable_(own_executable()), arguments_(platform::program_arguments()) {}

void Relauncher::drop_argument(std::string_view argument) {
  // The program's name stays; "--" ends the options, and what follows it is not looked at.
  const auto first = arguments_.begin() + (arguments_.empty() ? 0 : 1);
  auto end = std::find(first, arguments_.end(), "--");
  arguments_.erase(std::remove(first, end, argument), end);
}

void Relauncher::replace_start(Start start) {
  std::lock_guard lock(mutex_);
  start_ = std::move(start);
}

void Relauncher::start_next() const {
  Start start;
  {
    std::lock_guard lock(mutex_);
    start = start_;
  }
  if (start) {
    start({executable_, arguments_, hand_down_});
    return;
  }
  // The executable with the arguments, the descriptor handed down (if any) at
  // kInheritedListenerFd, and nothing else of this process's descriptors but the standard
  // streams.
  if (executable_.empty()) {
    logging::error(logging::kAppTarget, "failed to restart app: the program's own path is unknown");
    return;
  }
  auto started =
      platform::start_process(executable_, arguments_, {{hand_down_, kInheritedListenerFd}});
  if (!started) logging::error(logging::kAppTarget, "failed to restart app: " + started.error());
}

}  // namespace parvell::shell
