#include "common/backoff.h"

#include <algorithm>

namespace parvell {

std::chrono::milliseconds Backoff::on_failure(Clock::time_point now) {
  if (failures_ > 0 && now - last_retry_ >= policy_.recovered_after) failures_ = 0;
  ++failures_;
  std::chrono::milliseconds wait{0};
  if (failures_ > 1) {
    wait = policy_.first_wait;
    // Doubling stops at the cap, long before the count could overflow the shift.
    for (int i = 2; i < failures_ && wait < policy_.max_wait; ++i) wait *= 2;
    wait = std::min(wait, policy_.max_wait);
  }
  last_retry_ = now + wait;
  return wait;
}

}  // namespace parvell
