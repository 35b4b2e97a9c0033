/*
 * Puts load failures of the service into words and decides how long to wait before each retry. A
 * LoadFailure passed to ServiceLink::on_failure is compared with the one kept from the previous
 * try, and the answer carries the next wait and whether the failure is news; on_shown ends the
 * outage, answers its length and starts the waits afresh. The time and the random number come from
 * the caller, so the same calls give the same answers. The remaining functions keep no state: they
 * bound and escape addresses, word a failure briefly or as full sentences, and format durations.
 */
#include "platform/service_link.h"

#include <algorithm>
#include <cstdio>

#include "common/i18n.h"
#include "config/url_pattern.h"

namespace parvell::platform {
namespace {

// Checked after each byte is added, so a result can run slightly over: 199 characters plus one
// escape make 202, and the dots bring it to 205.
constexpr std::size_t kMaxAddressLength = 200;

// Printable ASCII stays as it is; every other byte is written as %XX, so an address can neither
// break a log line nor hide what it is.
std::string printable_ascii(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte > 0x20 && byte < 0x7f) {
      out += ch;
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    }
    if (out.size() >= kMaxAddressLength) {
      out += "...";
      break;
    }
  }
  return out;
}

}  // namespace

// Besides the 5xx range, 408 (request timeout) and 429 (too many requests) count, as both can pass
// with time; a 404 does not.
bool is_failure_status(int status) {
  return (status >= 500 && status <= 599) || status == 408 || status == 429;
}

std::string printable_address(std::string_view url) {
  auto parsed = config::parse_url(url);
  if (!parsed) {
    // Whatever it is, the part after the first '?' or '#' may hold a secret.
    return printable_ascii(url.substr(0, url.find_first_of("?#")));
  }
  // Only the scheme and path are put back together here, and below only the origin and path, so
  // the query and fragment stay out of the result.
  if (!parsed->has_authority) return printable_ascii(parsed->scheme + ":" + parsed->path);
  return printable_ascii(parsed->origin() + parsed->path);
}

// Stands in for a translating function, so that failure_summary keeps the wording of the source.
std::string untranslated(const char* text) {
  return text;
}

std::string failure_summary(const LoadFailure& failure, Translate text) {
  // Status 503 with the reason "Service Unavailable" gives "503 Service Unavailable"; without a
  // reason, just "503".
  const std::string status =
      std::to_string(failure.status) + (failure.reason.empty() ? "" : " " + failure.reason);
  switch (failure.cause) {
    case FailureCause::NoNetwork:
      return text(N_("no network"));
    case FailureCause::NameNotResolved:
      return fill(text(N_("the name {host} could not be resolved")), {{"host", failure.host}});
    case FailureCause::Refused:
      return fill(text(N_("connection refused by {host}")), {{"host", failure.host}});
    case FailureCause::TimedOut:
      return fill(text(N_("{host} did not answer in time")), {{"host", failure.host}});
    case FailureCause::Untrusted:
      return failure.issuer.empty()
                 ? fill(text(N_("the certificate of {host} is not trusted")),
                        {{"host", failure.host}})
                 : fill(text(N_("the certificate of {host} is not trusted (issued by {issuer})")),
                        {{"host", failure.host}, {"issuer", failure.issuer}});
    case FailureCause::HttpStatus:
      return fill(text(N_("the service answered {status}")), {{"status", status}});
    case FailureCause::Unreachable:
      return failure.detail.empty()
                 ? fill(text(N_("{host} cannot be reached")), {{"host", failure.host}})
                 : fill(text(N_("{host} cannot be reached ({reason})")),
                        {{"host", failure.host}, {"reason", failure.detail}});
  }
  // Reached for a cause that no case handles. Leaving out a default lets compilers warn when a new
  // cause is missing above.
  return text(N_("the service cannot be reached"));
}

// Branches on the same causes as failure_summary, so a new cause needs wording in both. This one
// is always translated and adds advice where the cause suggests some.
std::string failure_sentence(const LoadFailure& failure) {
  const std::string status =
      std::to_string(failure.status) + (failure.reason.empty() ? "" : " " + failure.reason);
  switch (failure.cause) {
    case FailureCause::NoNetwork:
      return tr("This computer is not connected to a network.");
    case FailureCause::NameNotResolved:
      return fill(tr("The name {host} could not be resolved (DNS)."), {{"host", failure.host}});
    case FailureCause::Refused:
      return fill(tr("{host} refused the connection: the service is not running there."),
                  {{"host", failure.host}});
    case FailureCause::TimedOut:
      return fill(tr("{host} did not answer in time: the network or the service may be down."),
                  {{"host", failure.host}});
    case FailureCause::Untrusted:
      return (failure.issuer.empty()
                  ? fill(tr("The certificate of {host} is not trusted."), {{"host", failure.host}})
                  : fill(tr("The certificate of {host} is not trusted: it was issued by {issuer}."),
                         {{"host", failure.host}, {"issuer", failure.issuer}})) +
             " " + tr("A proxy or firewall may be intercepting the connection.");
    case FailureCause::HttpStatus:
      return fill(tr("The service answered with an error: {status}."), {{"status", status}});
    case FailureCause::Unreachable:
      return (failure.detail.empty()
                  ? fill(tr("{host} cannot be reached."), {{"host", failure.host}})
                  : fill(tr("{host} cannot be reached: {reason}."),
                         {{"host", failure.host}, {"reason", failure.detail}})) +
             " " + tr("Check the network connection.");
  }
  return tr("The service cannot be reached.");
}

ServiceLink::ServiceLink(RetryWaits waits) : waits_(waits) {
  // Doubling a wait of zero would stay at zero, hence at least 1 ms. This comes first because the
  // next line raises the longest wait to the corrected first one.
  waits_.first = std::max(waits_.first, std::chrono::milliseconds(1));
  waits_.longest = std::max(waits_.longest, waits_.first);
}

ServiceLink::Retry ServiceLink::on_failure(const LoadFailure& failure, Clock::time_point now,
                                           double random) {
  // Comparing summaries catches what the cause alone misses: a 502 followed by a 503 has the same
  // cause but counts as changed.
  Retry retry;
  // Only a change of the cause is news; the address may differ from try to try (a redirect).
  retry.changed = !failure_ || failure_->cause != failure.cause ||
                  failure_summary(*failure_) != failure_summary(failure);
  // Set only by the first failure of an outage, so on_shown measures from there and not from the
  // latest retry.
  if (!away_since_) away_since_ = now;
  failure_ = failure;
  auto wait = waits_.first;
  // With a first wait of 5 s and a longest of 60 s, successive failures give 5, 10, 20, 40 and 60
  // s. Stopping at the longest wait also keeps the doubling from overflowing, however many retries
  // there were.
  for (int i = 0; i < retries_ && wait < waits_.longest; ++i) wait *= 2;
  wait = std::min(wait, waits_.longest);
  ++retries_;
  // Spreads the wait evenly around its value: random 0 gives 1 - kJitter / 2, 0.5 gives exactly 1,
  // and 1 gives 1 + kJitter / 2. It is applied after the cap, so the result can exceed the longest
  // wait.
  double factor = 1.0 + kJitter * (std::clamp(random, 0.0, 1.0) * 2.0 - 1.0) / 2.0;
  retry.wait =
      std::chrono::milliseconds(static_cast<long long>(static_cast<double>(wait.count()) * factor));
  return retry;
}

// Answers nothing when no failure came before, so an ordinary page load is not taken for a
// recovery.
std::optional<std::chrono::milliseconds> ServiceLink::on_shown(Clock::time_point now) {
  std::optional<std::chrono::milliseconds> away;
  if (failure_ && away_since_) {
    away = std::chrono::duration_cast<std::chrono::milliseconds>(now - *away_since_);
  }
  failure_.reset();
  away_since_.reset();
  retries_ = 0;
  return away;
}

std::string spoken_duration(std::chrono::milliseconds duration) {
  // A negative duration counts as zero. The long long type is also what the %lld formats below
  // require.
  auto ms = std::max<long long>(0, duration.count());
  char text[64];
  if (ms < 60000) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  } else if (ms < 3600000) {
    std::snprintf(text, sizeof text, "%lld min %lld s", ms / 60000, (ms % 60000) / 1000);
  } else {
    // Smaller units are cut off, not rounded: 3,725,000 ms gives "1 h 2 min", while 125,000 ms
    // gives "2 min 5 s" above.
    std::snprintf(text, sizeof text, "%lld h %lld min", ms / 3600000, (ms % 3600000) / 60000);
  }
  return text;
}

}  // namespace parvell::platform
