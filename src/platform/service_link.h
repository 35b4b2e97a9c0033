// Whether the window shows the service, and if not, why: the causes of a failed load of the
// service's main document in words for the user and the log, and the state that decides when to
// try again and what to log about it.
//
// Pure logic: the caller hands in the time and the jitter, so tests need no clock. Not
// thread-safe; one owner (the window, on the main thread).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace parvell::platform {

enum class FailureCause {
  NoNetwork,        // this machine has no network
  NameNotResolved,  // the host name could not be resolved
  Refused,          // the host refused the connection
  TimedOut,         // the host did not answer in time
  Untrusted,        // the certificate is not trusted
  HttpStatus,       // the service answered with an error status
  Unreachable,      // any other failure of the connection
};

struct LoadFailure {
  FailureCause cause = FailureCause::Unreachable;
  // The address that failed, as printable_address() makes it: no query, fragment or login.
  std::string address;
  std::string host;
  // Untrusted: who issued the certificate that was presented (empty when unknown).
  std::string issuer;
  // HttpStatus: the status and its reason phrase.
  int status = 0;
  std::string reason;
  // Unreachable: the engine's own words.
  std::string detail;

  bool operator==(const LoadFailure&) const = default;
};

// Whether an answer of the service's main document with `status` is a failure to show as one
// (a gateway or server error, a timeout or a rate limit) rather than the page it carries.
bool is_failure_status(int status);

// `url` without its query, fragment and login, short enough for a line of the log.
std::string printable_address(std::string_view url);

// How the words of a failure are given: as they stand (the log), or in the user's language.
using Translate = std::string (*)(const char* text);
std::string untranslated(const char* text);

// A short form for the log and the tray: "connection refused by app.example", "the service
// answered 502 Bad Gateway".
std::string failure_summary(const LoadFailure& failure, Translate text = &untranslated);
// One or two sentences for the window's own page.
std::string failure_sentence(const LoadFailure& failure);

// The waits between the tries of a service that cannot be shown: the wait before the first
// retry, doubled for each later one up to the longest.
struct RetryWaits {
  std::chrono::milliseconds first{1500};
  std::chrono::milliseconds longest{60000};
};

class ServiceLink {
 public:
  using Clock = std::chrono::steady_clock;

  // A first wait under a millisecond is taken as one, so that the retries never come at once, and
  // the longest is never shorter than the first.
  explicit ServiceLink(RetryWaits waits = {});
  // A wait is drawn from this fraction around its value, so that many clients that lost the
  // service at the same moment do not come back in step.
  static constexpr double kJitter = 0.2;

  struct Retry {
    std::chrono::milliseconds wait{0};
    // The failure changed the state (the service was shown, or failed for another cause): the
    // change is worth one log record, the retries of the same failure are not.
    bool changed = false;
  };

  // Records a failure at `now`; `random` in [0, 1) draws the jitter.
  Retry on_failure(const LoadFailure& failure, Clock::time_point now, double random);
  // Records that the service's page was shown at `now`; answers for how long it was away when it
  // had failed before.
  std::optional<std::chrono::milliseconds> on_shown(Clock::time_point now);

  const std::optional<LoadFailure>& failure() const { return failure_; }
  const RetryWaits& waits() const { return waits_; }
  // Since when the service has not been shown (the first failure of the current run).
  std::optional<Clock::time_point> away_since() const { return away_since_; }

 private:
  RetryWaits waits_;
  std::optional<LoadFailure> failure_;
  std::optional<Clock::time_point> away_since_;
  int retries_ = 0;
};

// "1.5 s", "2 min 5 s": a duration for a log line.
std::string spoken_duration(std::chrono::milliseconds duration);

}  // namespace parvell::platform
