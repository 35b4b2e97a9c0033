/*
 * Parses comma-separated name=seconds pairs into a TestTimings. A table ties each name to a
 * pointer to the member it sets, so one path serves them all. The first bad item ends the parse
 * with an error quoting the offending part, and the timings read before it are dropped.
 */
#include "app/test_timings.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <utility>

namespace parvell::app {
namespace {

using Timing = std::optional<std::chrono::seconds> TestTimings::*;

// Each timing by the name the variable gives it.
constexpr std::pair<std::string_view, Timing> kTimings[] = {
    {"first-check", &TestTimings::first_check},     {"recheck", &TestTimings::recheck},
    {"stall-limit", &TestTimings::stall_limit},     {"probation", &TestTimings::probation},
    {"start-limit", &TestTimings::start_limit},     {"retry-first", &TestTimings::retry_first},
    {"retry-longest", &TestTimings::retry_longest}, {"not-connected", &TestTimings::not_connected},
    {"unresponsive", &TestTimings::unresponsive},
};

}  // namespace

Result<TestTimings> parse_test_timings(std::string_view text) {
  constexpr std::int64_t kMaxSeconds = 24 * 60 * 60;
  TestTimings timings;
  // An empty text yields no timings, while a trailing comma, as in "recheck=3,", leaves one more,
  // empty item that fails for want of an equals sign.
  for (bool more = !text.empty(); more;) {
    const auto comma = text.find(',');
    more = comma != std::string_view::npos;
    const std::string_view item = text.substr(0, comma);
    text = more ? text.substr(comma + 1) : std::string_view();
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      return make_error("`" + std::string(item) + "` is not name=seconds");
    }
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    std::int64_t seconds = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Overflow shows in `ec`, and the end check refuses trailing characters as in "5s". from_chars
    // takes a minus sign, hence the lower bound; zero passes.
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 0 ||
        seconds > kMaxSeconds) {
      return make_error("`" + std::string(value) + "` is not a whole number of seconds up to " +
                        std::to_string(kMaxSeconds));
    }
    const auto known = std::find_if(std::begin(kTimings), std::end(kTimings),
                                    [name](const auto& timing) { return timing.first == name; });
    if (known == std::end(kTimings)) {
      return make_error("unknown timing `" + std::string(name) + "`");
    }
    // A filled slot doubles as the mark that the name was seen, so "recheck=0,recheck=3" fails
    // too.
    std::optional<std::chrono::seconds>& slot = timings.*(known->second);
    if (slot) return make_error("`" + std::string(name) + "` is given twice");
    slot = std::chrono::seconds(seconds);
  }
  return timings;
}

}  // namespace parvell::app
