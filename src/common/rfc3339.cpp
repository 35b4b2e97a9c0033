/*
 * Converts RFC 3339 text to calendar fields and back, and those fields to seconds since 1970.
 * Parsing first walks the whole text with a cursor, stopping at the first part of the wrong form,
 * and then checks the date and time fields against calendar and clock. The fields keep the local
 * time as written; the offset is subtracted only to place a leap second or to compute an instant.
 */
#include "common/rfc3339.h"

#include <cstdio>

namespace parvell {

namespace {

bool is_leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12 because it indexes the table, so parse checks the month before the day.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int y, int m, int d) {
  // Years run from March here, which puts the leap day last; January and February count to the
  // year before.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too: -1 gives (-1 - 399) / 400 = -1, so yoe stays within 0 to
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(y - era * 400);
  // March 1 is day 0; January 1 is (153 * 10 + 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end matches no digit or literal that parse expects, so cut-off text fails the
  // ordinary checks.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // Exactly `width` decimal digits.
  Result<int> digits(int width, const char* component) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = peek();
      if (c < '0' || c > '9') {
        return make_error(std::string("the '") + component + "' component could not be parsed");
      }
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }

  Status literal(char expected) {
    if (peek() != expected) {
      return make_error("a character literal was not valid");
    }
    ++pos_;
    return {};
  }

  Status either(char a, char b) {
    if (peek() != a && peek() != b) {
      return make_error("a character literal was not valid");
    }
    ++pos_;
    return {};
  }

  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Error out_of_range(const char* component) {
  return make_error(std::string("the '") + component + "' component is out of range");
}

}  // namespace

Result<Rfc3339> Rfc3339::parse(std::string_view text) {
  Reader r(text);
  Rfc3339 t;
#define PARVELL_TRY_INT(var, width, name) \
  do {                                    \
    auto v_ = r.digits(width, name);      \
    if (!v_) return Error{v_.error()};    \
    (var) = *v_;                          \
  } while (0)
#define PARVELL_TRY(expr)              \
  do {                                 \
    auto s_ = (expr);                  \
    if (!s_) return Error{s_.error()}; \
  } while (0)

  PARVELL_TRY_INT(t.year, 4, "year");
  PARVELL_TRY(r.literal('-'));
  PARVELL_TRY_INT(t.month, 2, "month");
  PARVELL_TRY(r.literal('-'));
  PARVELL_TRY_INT(t.day, 2, "day");
  PARVELL_TRY(r.either('T', 't'));
  PARVELL_TRY_INT(t.hour, 2, "hour");
  PARVELL_TRY(r.literal(':'));
  PARVELL_TRY_INT(t.minute, 2, "minute");
  PARVELL_TRY(r.literal(':'));
  PARVELL_TRY_INT(t.second, 2, "second");

  if (r.peek() == '.') {
    r.skip();
    if (r.peek() < '0' || r.peek() > '9') {
      return make_error("the 'subsecond' component could not be parsed");
    }
    // Digits past the ninth are below a nanosecond and are dropped.
    std::uint32_t ns = 0;
    int count = 0;
    while (r.peek() >= '0' && r.peek() <= '9') {
      if (count < 9) {
        ns = ns * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      }
      ++count;
      r.skip();
    }
    // Scales a short fraction to nanoseconds: ".5" leaves ns = 5 and count = 1, and eight more
    // factors of ten give 500000000.
    for (; count < 9; ++count) {
      ns *= 10;
    }
    t.nanosecond = ns;
  }

  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.skip();
  } else if (r.peek() == '+' || r.peek() == '-') {
    const int sign = r.peek() == '-' ? -1 : 1;
    r.skip();
    int oh = 0;
    int om = 0;
    PARVELL_TRY_INT(oh, 2, "offset hour");
    PARVELL_TRY(r.literal(':'));
    PARVELL_TRY_INT(om, 2, "offset minute");
    if (oh > 23) {
      return out_of_range("offset hour");
    }
    if (om > 59) {
      return out_of_range("offset minute");
    }
    t.offset_minutes = sign * (oh * 60 + om);
  } else {
    return make_error("the 'offset hour' component could not be parsed");
  }
  if (!r.at_end()) {
    return make_error("unexpected trailing characters; the end of input was expected");
  }
#undef PARVELL_TRY_INT
#undef PARVELL_TRY

  if (t.month < 1 || t.month > 12) {
    return out_of_range("month");
  }
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return out_of_range("day");
  }
  if (t.hour > 23) {
    return out_of_range("hour");
  }
  if (t.minute > 59) {
    return out_of_range("minute");
  }
  if (t.second == 60) {
    // A leap second exists only at the end of a UTC day.
    const int utc_minutes = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59) {
      return out_of_range("second");
    }
    t.second = 59;
    t.nanosecond = 999'999'999;
  } else if (t.second > 59) {
    return out_of_range("second");
  }
  return t;
}

std::int64_t Rfc3339::unix_seconds() const {
  // Offsets count east of UTC, so they are subtracted: 1970-01-01T02:00:00+02:00 gives 7200 - 120
  // * 60 = 0.
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         static_cast<std::int64_t>(offset_minutes) * 60;
}

std::string Rfc3339::to_string() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                second);
  std::string out = buf;
  if (nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09u", nanosecond);
    std::string frac = buf;
    while (frac.back() == '0') {
      frac.pop_back();
    }
    out += frac;
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    // Splits the magnitude, since / and % of a negative number would each carry a sign: -90 prints
    // as "-01:30".
    const int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    out += buf;
  }
  return out;
}

}  // namespace parvell
