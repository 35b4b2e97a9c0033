/*
 * Checks how failed loads of a service become retry waits, reported changes and words to show. The
 * tests hand each ServiceLink its failures together with a time and a jitter value, so nothing
 * here sleeps. The link keeps state between calls: failures in a row lengthen the wait until
 * on_shown ends the run, so the order of calls matters. The last test needs no link and covers the
 * functions that word failures, addresses and durations and sort status codes.
 */
#include "platform/service_link.h"

#include <gtest/gtest.h>

#include <vector>

namespace parvell::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

LoadFailure refused() {
  LoadFailure f;
  f.cause = FailureCause::Refused;
  f.host = "app.example";
  f.address = "https://app.example/";
  return f;
}

LoadFailure status(int code, const char* reason) {
  LoadFailure f = refused();
  f.cause = FailureCause::HttpStatus;
  f.status = code;
  f.reason = reason;
  return f;
}

TEST(ServiceLink, RetriesWaitFromOneAndAHalfSecondsDoublingToAMinuteWithJitter) {
  ServiceLink link;
  auto now = ServiceLink::Clock::time_point{} + 1h;
  std::vector<milliseconds> waits;
  // A jitter of 0.5 leaves the wait as it is. Five doublings take 1500 ms to 48000 ms; the next
  // would be 96000 ms and is cut to 60000 ms.
  for (int i = 0; i < 8; ++i) waits.push_back(link.on_failure(refused(), now, 0.5).wait);
  EXPECT_EQ(waits, (std::vector<milliseconds>{1500ms, 3000ms, 6000ms, 12000ms, 24000ms, 48000ms,
                                              60000ms, 60000ms}));
  // The jitter stays within a tenth either way.
  ServiceLink early, late;
  EXPECT_EQ(early.on_failure(refused(), now, 0.0).wait, 1350ms);
  EXPECT_GE(late.on_failure(refused(), now, 0.999999).wait, 1649ms);

  // However the jitter falls, no more than 8 tries (the first failure and its retries) fit in
  // the first minute of a fault.
  ServiceLink quick;
  // Jitter 0.0 gives the shortest waits. With each a tenth shorter they are 1350, 2700, 5400,
  // 10800 and 21600 ms, 41850 ms in all; the next, 43200 ms, passes the minute, so 6 tries are
  // counted.
  milliseconds elapsed{0};
  int tries = 1;
  while (true) {
    elapsed += quick.on_failure(refused(), now + elapsed, 0.0).wait;
    if (elapsed > 60s) break;
    ++tries;
  }
  EXPECT_LE(tries, 8);
}

TEST(ServiceLink, OtherWaitsDoubleFromTheirFirstUpToTheirLongestAndNeverComeAtOnce) {
  struct Case {
    RetryWaits waits;
    std::vector<milliseconds> expected;
  };
  // A longest wait below the first gives way to it, so 3000 ms stays 3000 ms. A zero wait is
  // raised to 1 ms, which keeps retries from spinning.
  for (const auto& [waits, expected] : std::vector<Case>{
           {{1000ms, 2000ms}, {1000ms, 2000ms, 2000ms, 2000ms}},
           {{1000ms, 5000ms}, {1000ms, 2000ms, 4000ms, 5000ms}},
           {{3000ms, 1000ms}, {3000ms, 3000ms, 3000ms, 3000ms}},
           {{0ms, 0ms}, {1ms, 1ms, 1ms, 1ms}},
       }) {
    ServiceLink link(waits);
    auto now = ServiceLink::Clock::time_point{} + 1h;
    std::vector<milliseconds> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      seen.push_back(link.on_failure(refused(), now, 0.5).wait);
    }
    EXPECT_EQ(seen, expected) << waits.first.count() << " ms to " << waits.longest.count() << " ms";
  }
}

TEST(ServiceLink, AChangeIsReportedOnceAndTheRecoverySaysHowLongItWasAway) {
  ServiceLink link;
  auto start = ServiceLink::Clock::time_point{} + 1h;
  EXPECT_FALSE(link.on_shown(start).has_value()) << "shown without a failure before";
  EXPECT_TRUE(link.on_failure(refused(), start, 0.5).changed);
  EXPECT_FALSE(link.on_failure(refused(), start + 2s, 0.5).changed);
  EXPECT_TRUE(link.on_failure(status(502, "Bad Gateway"), start + 5s, 0.5).changed);
  EXPECT_FALSE(link.on_failure(status(502, "Bad Gateway"), start + 9s, 0.5).changed);
  // The cause is the same as before, but another status code counts as a change too.
  EXPECT_TRUE(link.on_failure(status(503, "Service Unavailable"), start + 20s, 0.5).changed);
  EXPECT_EQ(link.away_since(), start);
  EXPECT_EQ(link.on_shown(start + 42s), milliseconds(42s));
  EXPECT_FALSE(link.failure().has_value());
  // A new run starts from the first wait again.
  auto retry = link.on_failure(refused(), start + 50s, 0.5);
  EXPECT_TRUE(retry.changed);
  // Five failures came before; had on_shown not ended their run, this wait would be 48000 ms.
  EXPECT_EQ(retry.wait, 1500ms);
}

TEST(ServiceLink, FailuresInWordsAndAddressesWithoutSecrets) {
  struct Case {
    LoadFailure failure;
    const char* summary;
  };
  LoadFailure untrusted = refused();
  untrusted.cause = FailureCause::Untrusted;
  untrusted.issuer = "CN=Inspecting Proxy";
  LoadFailure no_name = refused();
  no_name.cause = FailureCause::NameNotResolved;
  LoadFailure offline = refused();
  offline.cause = FailureCause::NoNetwork;
  for (const auto& c : std::vector<Case>{
           {refused(), "connection refused by app.example"},
           {status(502, "Bad Gateway"), "the service answered 502 Bad Gateway"},
           {untrusted,
            "the certificate of app.example is not trusted (issued by CN=Inspecting "
            "Proxy)"},
           {no_name, "the name app.example could not be resolved"},
           {offline, "no network"},
       }) {
    EXPECT_EQ(failure_summary(c.failure), c.summary);
    EXPECT_FALSE(failure_sentence(c.failure).empty());
  }
  EXPECT_NE(failure_sentence(untrusted).find("CN=Inspecting Proxy"), std::string::npos);

  EXPECT_EQ(printable_address("https://user:pw@app.example/a/b?token=secret#x"),
            "https://app.example/a/b");
  // Text that is no URL still loses what follows its question mark, and its spaces are escaped.
  EXPECT_EQ(printable_address("not a url?session=1"), "not%20a%20url");
  EXPECT_EQ(printable_address("https://app.example/\n"), "https://app.example/%0A");

  // 408 and 429 are the only codes below 500 here that count as failures; 499 and 600 lie just
  // outside the 5xx range.
  for (int code : {500, 502, 503, 504, 599, 408, 429}) EXPECT_TRUE(is_failure_status(code));
  for (int code : {200, 204, 301, 404, 403, 401, 499, 600}) EXPECT_FALSE(is_failure_status(code));

  EXPECT_EQ(spoken_duration(1500ms), "1.5 s");
  EXPECT_EQ(spoken_duration(125s), "2 min 5 s");
}

}  // namespace
}  // namespace parvell::platform
