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
  // The network's addresses or routes changed in another way (an interface came up, a route
  // was added) without the monitor seeing a network where there was none: on a machine whose
  // only network has no default route, the service may be reachable again all the same.
  NetworkChanged,
};

class SystemEvents {
 public:
  virtual ~SystemEvents() = default;
};

// Starts watching; the events reach `listener` until the watcher is destroyed.
std::unique_ptr<SystemEvents> watch_system_events(std::function<void(SystemEvent)> listener);

}  // namespace parvell::platform
