/*
 * Checks when a Schedule lets an update check run, with every instant passed in, so no test waits
 * or reads a clock. Each test builds a Schedule from a start, a first delay and a period, and most
 * report the end of a check through check_ended. They then ask next_check for the planned instant,
 * or check_now whether a wake should start a check at once. The outcome reported last decides
 * whether a returning network may bring the next check forward, and whether there is a next check.
 */
#include "update/schedule.h"

#include <gtest/gtest.h>

namespace parvell::update {
namespace {

using namespace std::chrono_literals;
using Outcome = Schedule::Outcome;
using Wake = Schedule::Wake;

const Schedule::TimePoint kStart = Schedule::TimePoint{} + 100h;

TEST(UpdateSchedule, FirstCheckAfterTheDelayThenAPeriodAfterEachEnd) {
  Schedule schedule(kStart, 15000ms, 43200s);
  EXPECT_EQ(schedule.next_check(), kStart + 15s);
  // The period counts from the end of a check, however long the check took.
  schedule.check_ended(kStart + 75s, Outcome::Done);
  EXPECT_EQ(schedule.next_check(), kStart + 75s + 12h);
  schedule.check_ended(kStart + 75s + 12h + 2s, Outcome::Failed);
  // The second check ended at start + 12h + 77s, so the next is due at start + 24h + 77s. A
  // failure leaves the period as it is.
  EXPECT_EQ(schedule.next_check(), kStart + 75s + 24h + 2s);
}

TEST(UpdateSchedule, APeriodOfZeroChecksOncePerRun) {
  for (Outcome outcome : {Outcome::Done, Outcome::Failed}) {
    Schedule schedule(kStart, 15000ms, 0s);
    schedule.check_ended(kStart + 16s, outcome);
    EXPECT_EQ(schedule.next_check(), std::nullopt);
    // Even 48 hours later a wake starts nothing, because no next check is planned. This holds
    // after a failure too.
    EXPECT_FALSE(schedule.check_now(kStart + 48h, Wake::Resumed));
    EXPECT_FALSE(schedule.check_now(kStart + 48h, Wake::NetworkBack));
  }
}

TEST(UpdateSchedule, AnUnavailableUpdaterEndsTheChecks) {
  Schedule schedule(kStart, 15000ms, 20s);
  schedule.check_ended(kStart + 15s, Outcome::Unavailable);
  EXPECT_EQ(schedule.next_check(), std::nullopt);
  EXPECT_FALSE(schedule.check_now(kStart + 1h, Wake::NetworkBack));
}

TEST(UpdateSchedule, WakingChecksOnlyWhatIsOverdue) {
  struct Case {
    const char* what;
    Outcome last;
    std::chrono::seconds woke_after_end;
    Wake wake;
    bool check;
  };
  const Case cases[] = {
      {"resumed before the period is over", Outcome::Done, 3h, Wake::Resumed, false},
      {"resumed after sleeping past the check", Outcome::Done, 14h, Wake::Resumed, true},
      {"network back, last check answered", Outcome::Done, 3h, Wake::NetworkBack, false},
      {"network back, last check failed", Outcome::Failed, 3h, Wake::NetworkBack, true},
      {"resumed, last check failed, not due", Outcome::Failed, 3h, Wake::Resumed, false},
      {"network back long after the period", Outcome::Done, 13h, Wake::NetworkBack, true},
  };
  for (const Case& c : cases) {
    Schedule schedule(kStart, 15000ms, 43200s);
    // The end at 20s plus the 12h period puts the next check at 12h + 20s. Waking 3h after the end
    // is early, waking after 13h or 14h is overdue. Only a failed check with the network back is
    // let through early.
    schedule.check_ended(kStart + 20s, c.last);
    EXPECT_EQ(schedule.check_now(kStart + 20s + c.woke_after_end, c.wake), c.check) << c.what;
  }
  // Before the first check has even run, a wake does not start it early.
  Schedule fresh(kStart, 15000ms, 43200s);
  EXPECT_FALSE(fresh.check_now(kStart + 5s, Wake::NetworkBack));
  // The first check is due at exactly start + 15s, so the boundary itself counts as due.
  EXPECT_TRUE(fresh.check_now(kStart + 15s, Wake::Resumed));
}

}  // namespace
}  // namespace parvell::update
