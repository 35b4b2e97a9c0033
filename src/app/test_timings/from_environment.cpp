// The test timings of a test build (-DPARVELL_TEST_TIMINGS=ON): read once from the environment.
#include <cstdlib>
#include <string>

#include "app/test_timings.h"
#include "shell/shell.h"

namespace parvell::app {

const TestTimings& test_timings() {
  static const TestTimings timings = [] {
    const char* text = std::getenv(kTestTimingsVariable);
    if (text == nullptr) return TestTimings{};
    auto parsed = parse_test_timings(text);
    if (!parsed) shell::fatal(std::string(kTestTimingsVariable) + ": " + parsed.error());
    return *parsed;
  }();
  return timings;
}

bool reads_test_timings() {
  return true;
}

}  // namespace parvell::app
