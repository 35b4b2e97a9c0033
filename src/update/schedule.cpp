/*
 * Keeps the time of the next update check: an ended check moves it one period on or clears it, and
 * wake-ups are tested against it.
 */
#include "update/schedule.h"

namespace parvell::update {

Schedule::Schedule(TimePoint start, std::chrono::milliseconds first_delay,
                   std::chrono::seconds period)
    : period_(period), next_(start + first_delay) {}

void Schedule::check_ended(TimePoint now, Outcome outcome) {
  last_failed_ = outcome == Outcome::Failed;
  if (outcome == Outcome::Unavailable || period_.count() == 0) {
    next_.reset();
    last_failed_ = false;
    return;
  }
  next_ = now + period_;
}

bool Schedule::check_now(TimePoint now, Wake wake) const {
  if (!next_) return false;
  if (now >= *next_) return true;
  // A resume before next_ starts nothing, even after a failed check.
  return wake == Wake::NetworkBack && last_failed_;
}

}  // namespace parvell::update
