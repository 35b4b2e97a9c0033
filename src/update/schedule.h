// When the update task checks for a release while the program runs: the first check a little
// after start-up, then again a fixed period after each check ends. A machine that slept past the
// time of a check checks when it wakes, and a check that failed (as it does while the network is
// down) is made again when the network comes back, without waiting for the rest of the period.
//
// Pure logic on a clock that counts through sleep (the caller hands in the time). Not
// thread-safe: the update task owns it.
#pragma once

#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace parvell::update {

class Schedule {
 public:
  using TimePoint = platform::BootClock::time_point;

  enum class Outcome {
    Done,         // the endpoint answered (whatever it said)
    Failed,       // the check could not be made or the endpoint did not answer properly
    Unavailable,  // the updater cannot work in this run: no further checks
  };
  enum class Wake { Resumed, NetworkBack };

  // `period` zero: one check per run.
  Schedule(TimePoint start, std::chrono::milliseconds first_delay, std::chrono::seconds period);

  // When the next check is due; nullopt when no further check comes in this run.
  std::optional<TimePoint> next_check() const { return next_; }

  // A check ended at `now`.
  void check_ended(TimePoint now, Outcome outcome);

  // The machine woke from sleep, or the network came back, at `now`: whether a check should
  // start at once. It does when one is due by now, or, on the network's return, when the last
  // check failed.
  bool check_now(TimePoint now, Wake wake) const;

 private:
  std::chrono::seconds period_;
  std::optional<TimePoint> next_;
  bool last_failed_ = false;
};

}  // namespace parvell::update
