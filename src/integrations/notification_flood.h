// How many notifications one page may put on the desktop: a burst, then one a second. What a
// page sends beyond that is held back and summed up in one notification, shown when the page's
// turn comes again, so that a flood neither buries the desktop nor gets lost. Pure logic with
// the time given; one per page; not thread-safe (the facility uses it on the main thread).
#pragma once

#include <chrono>
#include <cstddef>

namespace parvell::integrations {

class FloodGate {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kBurst = 10;
  static constexpr std::chrono::milliseconds kInterval{1000};

  explicit FloodGate(std::size_t burst = kBurst, std::chrono::milliseconds interval = kInterval);

  // Whether a notification that arrives at `now` may go out now, which takes a turn. While
  // notifications are held back (`holding`), the next ones wait behind them, so that the
  // desktop sees them in the order the page sent them.
  bool admit(Clock::time_point now, bool holding);
  // Takes a turn for the summary of those held back, when there is one at `now`.
  bool take_turn(Clock::time_point now);
  // When the next turn comes (`now` when there is one).
  Clock::time_point next_turn(Clock::time_point now);

 private:
  void refill(Clock::time_point now);

  double burst_;
  std::chrono::milliseconds interval_;
  double turns_;
  Clock::time_point last_{};
  bool started_ = false;
};

}  // namespace parvell::integrations
