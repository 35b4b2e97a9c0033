// Timings that a test build lets the end-to-end tests choose when they start the program, so
// that no test waits out a delay meant for a person (the first update check, the period between
// checks, the time an update transfer may stall, an installed version's probation, the waits
// between the tries of a service that cannot be shown, the tray's notice that it is away, the
// end of a page that does not answer).
//
// Only a build configured with -DPARVELL_TEST_TIMINGS=ON reads them, from the environment
// variable PARVELL_TEST_TIMINGS ("first-check=2,recheck=3,stall-limit=5,probation=10,
// start-limit=5,retry-first=1,retry-longest=2,not-connected=4,unresponsive=5", whole seconds,
// each optional).
// Every other build, a release among them, links the reader that answers nothing and never looks at
// the variable: its own constants hold.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace parvell::app {

inline constexpr const char* kTestTimingsVariable = "PARVELL_TEST_TIMINGS";

struct TestTimings {
  std::optional<std::chrono::seconds> first_check;
  std::optional<std::chrono::seconds> recheck;
  std::optional<std::chrono::seconds> stall_limit;
  // An installed version's probation, and the time it has to load its first page.
  std::optional<std::chrono::seconds> probation;
  std::optional<std::chrono::seconds> start_limit;
  // The wait before the first retry of a service that cannot be shown, and the longest one.
  std::optional<std::chrono::seconds> retry_first;
  std::optional<std::chrono::seconds> retry_longest;
  // How long the service is away before the tray icon says that it is not connected.
  std::optional<std::chrono::seconds> not_connected;
  // How long a page may not answer before its web process is ended.
  std::optional<std::chrono::seconds> unresponsive;

  bool empty() const {
    return !first_check && !recheck && !stall_limit && !probation && !start_limit && !retry_first &&
           !retry_longest && !not_connected && !unresponsive;
  }
};

// Reads the variable's text: comma-separated name=seconds pairs. An unknown name, a repeated
// one or a value that is not a whole number of seconds (at most a day) is an error.
Result<TestTimings> parse_test_timings(std::string_view text);

// This build's test timings: none, unless this is a test build started with the variable set.
// A test build started with a malformed variable ends at once (status 101), naming it.
const TestTimings& test_timings();

// Whether this build reads PARVELL_TEST_TIMINGS.
bool reads_test_timings();

}  // namespace parvell::app
