// How long to wait before trying again after a run of failures: the first failure is retried at
// once, every further one in the same run waits twice as long as the one before, up to a cap.
// A run ends once the thing retried has stayed up for a while after its last retry.
//
// Pure logic: the caller hands in the time, so tests need no clock. Not thread-safe; one owner.
#pragma once

#include <chrono>

namespace parvell {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    // The wait after the second failure of a run; each later one doubles it.
    std::chrono::milliseconds first_wait{1000};
    std::chrono::milliseconds max_wait{60000};
    // Up this long after its last retry, the thing counts as recovered: the next failure
    // starts a new run.
    std::chrono::milliseconds recovered_after{60000};
  };

  Backoff() = default;
  explicit Backoff(Policy policy) : policy_(policy) {}

  // Records a failure at `now` and answers how long to wait before the retry (zero for the
  // first failure of a run).
  std::chrono::milliseconds on_failure(Clock::time_point now);

  // Failures in the current run so far.
  int failures() const { return failures_; }

 private:
  Policy policy_;
  int failures_ = 0;
  // When the last retry was due.
  Clock::time_point last_retry_{};
};

}  // namespace parvell
