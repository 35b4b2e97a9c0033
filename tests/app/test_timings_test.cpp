// The end-to-end tests' timings: what the variable's text may say, and that only a test build
// reads the variable at all.
#include "app/test_timings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace parvell::app {
namespace {

using std::chrono::seconds;

TEST(TestTimingsTest, ReadsEachTimingByName) {
  auto all = parse_test_timings("first-check=2,recheck=3,stall-limit=5,probation=10,start-limit=6");
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->first_check, seconds(2));
  EXPECT_EQ(all->recheck, seconds(3));
  EXPECT_EQ(all->stall_limit, seconds(5));
  EXPECT_EQ(all->probation, seconds(10));
  EXPECT_EQ(all->start_limit, seconds(6));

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
        "first-check=2,first-check=3", "first-check=2,", " first-check=2"}) {
    EXPECT_FALSE(parse_test_timings(text).ok()) << text;
  }
}

TEST(TestTimingsTest, OnlyATestBuildReadsTheVariable) {
  // The variable is read once, the first time it is asked for: set before that.
  setenv(kTestTimingsVariable, "first-check=2", 1);
  const TestTimings& timings = test_timings();
#if PARVELL_TEST_TIMINGS_BUILD
  EXPECT_TRUE(reads_test_timings());
  EXPECT_EQ(timings.first_check, seconds(2));
#else
  EXPECT_FALSE(reads_test_timings());
  EXPECT_TRUE(timings.empty());
#endif
  unsetenv(kTestTimingsVariable);
}

}  // namespace
}  // namespace parvell::app
