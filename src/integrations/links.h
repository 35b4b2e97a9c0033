// What the program hands to the desktop's default handlers: an address checked and written anew
// before any scope check or handler sees it, and a limit on how many handlers a page may start.
// Pure logic; the limiter is used from the main thread only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::integrations {

// The address as the handler gets it: parsed by the access table's URL parser and written anew
// from its parts, so that what the scope check matched is exactly what is started. Refused, with
// the reason, when it is not UTF-8, when it holds a NUL, a control character, white space or a
// bidirectional formatting character anywhere (each one makes the text that a user or a handler
// reads differ from what was checked), when it cannot be parsed, or when an http(s) address
// carries user information (which makes it read as one host and go to another). A mailto:
// address loses its "attach" and "attachment" fields, with which a mail program would attach a
// local file of the user's. Bytes beyond ASCII in the
// path, query or fragment come out percent-encoded.
Result<std::string> rewrite_open_url(std::string_view url);

// The text of a URL for an error message or a log record: control, white-space and
// bidirectional characters shown as \u{...}, cut after `limit` bytes.
std::string printable_url(std::string_view url, std::size_t limit = 256);

// A token bucket: `burst` launches at once, then one more every `interval`. A page that asks for
// fifty handlers in a second starts a handful; one that opens a link now and then is never held.
class LaunchLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  LaunchLimiter(int burst, Clock::duration interval) : burst_(burst), interval_(interval) {}

  // Takes one launch if one is left at `now`; false when the page must wait.
  bool try_take(Clock::time_point now);

 private:
  int burst_;
  Clock::duration interval_;
  // The moment at which the bucket is full again; launches take `interval_` each from it.
  Clock::time_point full_at_{};
};

}  // namespace parvell::integrations
