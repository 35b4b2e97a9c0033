// The end-to-end tests' timings: what the variable's text may say, and that only a test build
// reads the variable at all.
#include "app/test_timings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/program.h"

namespace parvell::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TestTimingsTest, ReadsEachTimingByName) {
  auto all = parse_test_timings(
      "first-check=2,recheck=3,stall-limit=5,probation=10,start-limit=6,retry-first=1,"
      "retry-longest=4,not-connected=7,unresponsive=8");
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->first_check, seconds(2));
  EXPECT_EQ(all->recheck, seconds(3));
  EXPECT_EQ(all->stall_limit, seconds(5));
  EXPECT_EQ(all->probation, seconds(10));
  EXPECT_EQ(all->start_limit, seconds(6));
  EXPECT_EQ(all->retry_first, seconds(1));
  EXPECT_EQ(all->retry_longest, seconds(4));
  EXPECT_EQ(all->not_connected, seconds(7));
  EXPECT_EQ(all->unresponsive, seconds(8));

  auto one = parse_test_timings("recheck=0");
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_FALSE(one->first_check);
  EXPECT_FALSE(one->probation);
  EXPECT_EQ(one->recheck, seconds(0));
  EXPECT_FALSE(one->stall_limit);

  auto none = parse_test_timings("");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(TestTimingsTest, RefusesWhatIsNotAWholeNumberOfSecondsOfAKnownTiming) {
  for (const char* text :
       {"first-check", "first-check=", "first-check=2s", "first-check=-1", "first-check=1.5",
        "first-check=86401", "first-check=99999999999999999999", "later=2", "start_limit=10",
        "first-check=2,first-check=3", "first-check=2,", " first-check=2", "retry_first=1",
        "not-connected=1,not-connected=1", "retry-longest=2m"}) {
    EXPECT_FALSE(parse_test_timings(text).ok()) << text;
  }
}

TEST(TestTimingsTest, OnlyATestBuildReadsTheVariable) {
  // The variable is read once, the first time it is asked for: set before that.
  setenv(kTestTimingsVariable,
         "first-check=2,retry-first=1,retry-longest=3,not-connected=4,unresponsive=5", 1);
  const TestTimings& timings = test_timings();
  const SetupTimes times = build_setup_times();
  const platform::ViewTimings view = build_view_timings();
  const platform::RetryWaits& retry = view.service_retry;
#if PARVELL_TEST_TIMINGS_BUILD
  EXPECT_TRUE(reads_test_timings());
  EXPECT_EQ(timings.first_check, seconds(2));
  EXPECT_EQ(times.first_check, seconds(2));
  EXPECT_EQ(times.not_connected_notice, seconds(4));
  EXPECT_EQ(retry.first, seconds(1));
  EXPECT_EQ(retry.longest, seconds(3));
  EXPECT_EQ(view.unresponsive_limit, seconds(5));
#else
  // What users run: the tray says that the service is away after a minute, the window tries it
  // again after 1.5 s, doubling up to a minute, and ends a page that has not answered for 30 s.
  EXPECT_FALSE(reads_test_timings());
  EXPECT_TRUE(timings.empty());
  EXPECT_EQ(times.not_connected_notice, seconds(60));
  EXPECT_EQ(retry.first, milliseconds(1500));
  EXPECT_EQ(retry.longest, seconds(60));
  EXPECT_EQ(view.unresponsive_limit, seconds(30));
#endif
  unsetenv(kTestTimingsVariable);
}

}  // namespace
}  // namespace parvell::app
