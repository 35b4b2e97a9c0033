/*
 * A bucket of fractional turns: time that passes adds them, up to the burst, and each notification
 * let out takes one. take_turn and next_turn first bring the count up to date through refill;
 * admit does so only when nothing is held back.
 */
#include "integrations/notification_flood.h"

#include <algorithm>
#include <cmath>

namespace parvell::integrations {
namespace {

// Turns are counted in fractions; this much short of a whole one is rounding, not waiting.
constexpr double kSlack = 1e-9;

}  // namespace

FloodGate::FloodGate(std::size_t burst, std::chrono::milliseconds interval)
    : burst_(static_cast<double>(burst)), interval_(interval), turns_(burst_) {}

void FloodGate::refill(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    last_ = now;
    return;
  }
  // A time at or before the last one changes nothing, so no stretch of time is counted twice.
  if (now <= last_) return;
  const std::chrono::duration<double, std::milli> passed = now - last_;
  turns_ = std::min(burst_, turns_ + passed.count() / static_cast<double>(interval_.count()));
  last_ = now;
}

bool FloodGate::admit(Clock::time_point now, bool holding) {
  return !holding && take_turn(now);
}

bool FloodGate::take_turn(Clock::time_point now) {
  refill(now);
  if (turns_ < 1 - kSlack) return false;
  turns_ = std::max(0.0, turns_ - 1);
  return true;
}

FloodGate::Clock::time_point FloodGate::next_turn(Clock::time_point now) {
  refill(now);
  if (turns_ >= 1 - kSlack) return now;
  // Rounded up to whole milliseconds, so that the turn is there when the wait ends: with 0.25
  // turns and 1000 ms, 750 ms.
  const double wait = std::ceil((1 - turns_) * static_cast<double>(interval_.count()));
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(wait));
}

}  // namespace parvell::integrations
