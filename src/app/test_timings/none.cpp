// The test timings of every build but a test build: none, and the variable is never read.
#include "app/test_timings.h"

namespace parvell::app {

const TestTimings& test_timings() {
  static const TestTimings none;
  return none;
}

bool reads_test_timings() {
  return false;
}

}  // namespace parvell::app
