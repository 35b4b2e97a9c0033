// A clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME on Linux), for waits
// measured in hours: the steady clock stops during a suspend, so a wait of twelve hours on it
// would run twelve hours of uptime, however long the machine slept in between. Each platform
// implements it (platform/linux/clock_linux.cpp).
#pragma once

#include <chrono>

namespace parvell::platform {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  // Any thread.
  static time_point now() noexcept;
};

}  // namespace parvell::platform
