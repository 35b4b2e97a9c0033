#include "app/test_timings.h"

#include <charconv>
#include <string>

namespace parvell::app {

Result<TestTimings> parse_test_timings(std::string_view text) {
  constexpr std::int64_t kMaxSeconds = 24 * 60 * 60;
  TestTimings timings;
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
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 0 ||
        seconds > kMaxSeconds) {
      return make_error("`" + std::string(value) + "` is not a whole number of seconds up to " +
                        std::to_string(kMaxSeconds));
    }
    std::optional<std::chrono::seconds>* slot = nullptr;
    if (name == "first-check") {
      slot = &timings.first_check;
    } else if (name == "recheck") {
      slot = &timings.recheck;
    } else if (name == "stall-limit") {
      slot = &timings.stall_limit;
    } else if (name == "probation") {
      slot = &timings.probation;
    } else if (name == "start-limit") {
      slot = &timings.start_limit;
    } else {
      return make_error("unknown timing `" + std::string(name) + "`");
    }
    if (*slot) return make_error("`" + std::string(name) + "` is given twice");
    *slot = std::chrono::seconds(seconds);
  }
  return timings;
}

}  // namespace parvell::app
