// RFC 3339 time stamps ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00.5+02:00"): a strict
// parser and the matching printer. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell {

struct Rfc3339 {
  // The local date and time as written, and the offset from UTC that was written with it.
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC; "Z" is 0

  // Strict parse of RFC 3339's date-time: a full date, "T", a full time with optional
  // fraction and a "Z" or numeric offset. The letters T and Z may be lower case. A leap
  // second (:60) is accepted only at 23:59:60 UTC and kept as the last nanosecond of :59.
  static Result<Rfc3339> parse(std::string_view text);

  // Seconds since 1970-01-01T00:00:00Z.
  std::int64_t unix_seconds() const;

  // RFC 3339 text with the written offset ("Z" for UTC) and the fraction without trailing
  // zeros, e.g. "2024-05-01T10:00:00Z", "2024-05-01T12:00:00.5+02:00".
  std::string to_string() const;

  // Same instant, regardless of the offset it was written with.
  friend bool operator==(const Rfc3339& a, const Rfc3339& b) {
    return a.unix_seconds() == b.unix_seconds() && a.nanosecond == b.nanosecond;
  }
};

}  // namespace parvell
