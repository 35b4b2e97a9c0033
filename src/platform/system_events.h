// Events of the machine that long-running background work cares about: the machine woke from
// sleep, and the network came back after being gone. The GTK build hears the first from
// logind's PrepareForSleep signal on the system bus and the second from GIO's network monitor.
// Either source may be missing (no system bus, no logind): the watcher then reports only what it
// can and logs what it cannot.
//
// Thread rule: create and destroy on the main thread; the listener is called there.
#pragma once

#include <functional>
#include <memory>

namespace parvell::platform {

enum class SystemEvent {
  Resumed,      // the machine is back from a suspend or hibernation
  NetworkBack,  // a network is available again after there was none
};

class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
};

// Starts watching; the events reach `listener` until the watcher is destroyed.
std::unique_ptr<SystemEvents> watch_system_events(std::function<void(SystemEvent)> listener);

}  // namespace parvell::platform
