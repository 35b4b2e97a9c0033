#include "common/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace parvell {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(Backoff, FailuresInARowWaitLongerUpToTheCap) {
  Backoff backoff;
  auto now = Backoff::Clock::time_point{} + 1h;
  std::vector<milliseconds> waits;
  for (int i = 0; i < 10; ++i) {
    // Each failure comes right after the retry it waited for.
    milliseconds wait = backoff.on_failure(now);
    waits.push_back(wait);
    now += wait + 100ms;
  }
  std::vector<milliseconds> expected{0ms,     1000ms,  2000ms,  4000ms,  8000ms,
                                     16000ms, 32000ms, 60000ms, 60000ms, 60000ms};
  EXPECT_EQ(waits, expected);
  EXPECT_EQ(backoff.failures(), 10);
}

TEST(Backoff, ARunEndsOnceTheRetryHasStayedUp) {
  Backoff backoff;
  auto now = Backoff::Clock::time_point{} + 1h;
  EXPECT_EQ(backoff.on_failure(now), 0ms);
  EXPECT_EQ(backoff.on_failure(now + 1s), 1000ms);
  // The retry was due at +2 s; up for just under a minute after it: still the same run.
  now += 2s + 59s;
  EXPECT_EQ(backoff.on_failure(now), 2000ms);
  // Up for a full minute after the retry at now + 2 s: a new run starts with an instant retry.
  now += 2s + 60s;
  EXPECT_EQ(backoff.on_failure(now), 0ms);
  EXPECT_EQ(backoff.failures(), 1);
}

TEST(Backoff, ThePolicyIsTheCallers) {
  Backoff backoff({.first_wait = 250ms, .max_wait = 600ms, .recovered_after = 5s});
  auto now = Backoff::Clock::time_point{};
  EXPECT_EQ(backoff.on_failure(now), 0ms);
  EXPECT_EQ(backoff.on_failure(now), 250ms);
  EXPECT_EQ(backoff.on_failure(now), 500ms);
  EXPECT_EQ(backoff.on_failure(now), 600ms);
}

}  // namespace
}  // namespace parvell
